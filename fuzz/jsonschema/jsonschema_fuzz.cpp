// The JSON Schema validator over the project's own schemas, and the quick
// JSON reader in front of it. The first byte chooses one of the documents
// compiled at start-up (the manifest, plugin configs, translations, plugin
// types, ...); the rest is the instance.
//
// Holds for every input: the quick reader gives what the library's parser
// gives, or nothing; the text is JSON exactly when the library's parser
// says so; validating gives the same violations each time, in either parsed
// form (keys in order or sorted) as a set, and none exactly when IsValid;
// an instance nested too deeply gets the one "too_deep" violation.

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/common/fuzz.h"
#include "platform/jsonschema/jsonschema.h"
#include "platform/jsonschema/parse.h"
#include "scheme/apppackage/schema_cache.h"

namespace kolv::fuzz::jsonschema_target {

namespace js = platform::jsonschema;

std::vector<js::Schema> LoadSchemas() {
  std::vector<js::Schema> out;
  if (!scheme::apppackage::LoadValidationSchemas()) kolv::fuzz::Broken("the schemas do not compile", __FILE__, __LINE__);
  for (scheme::Schema s : scheme::apppackage::StartupSchemas()) {
    auto compiled = scheme::apppackage::GetPreloadedSchema(s);
    if (!compiled) kolv::fuzz::Broken("a start-up schema is missing", __FILE__, __LINE__);
    out.push_back(*compiled);
  }
  return out;
}

using Seen = std::set<std::tuple<std::string, std::string, std::string>>;

Seen AsSet(const std::vector<js::Violation>& violations) {
  Seen out;
  for (const auto& v : violations) {
    KOLV_FUZZ_CHECK(!v.kind.empty() && !v.field.empty() && !v.description.empty());
    KOLV_FUZZ_CHECK(v.Text() == v.field + ": " + v.description);
    out.emplace(v.kind, v.field, v.description);
  }
  return out;
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<js::Schema> schemas = LoadSchemas();
  if (size == 0) return 0;
  const js::Schema& schema = schemas[data[0] % schemas.size()];
  const std::string_view text = Text(data + 1, size - 1);

  std::optional<nlohmann::json> library;
  try {
    library = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
  }
  if (auto quick = js::detail::QuickParse(text)) {
    KOLV_FUZZ_CHECK(library.has_value());
    KOLV_FUZZ_CHECK(*quick == *library);
  }

  auto violations = schema.ValidateText(text);
  KOLV_FUZZ_CHECK(violations.has_value() == library.has_value());
  if (!violations) return 0;
  const Seen seen = AsSet(*violations);
  KOLV_FUZZ_CHECK(schema.IsValid(*library) == violations->empty());
  KOLV_FUZZ_CHECK(AsSet(schema.Validate(*library)) == seen);
  for (const auto& v : *violations) {
    if (v.kind == "too_deep") KOLV_FUZZ_CHECK(violations->size() == 1 && v.field == "(root)");
  }

  const auto ordered = nlohmann::ordered_json::parse(text);
  KOLV_FUZZ_CHECK(AsSet(schema.Validate(ordered)) == seen);
  KOLV_FUZZ_CHECK(schema.IsValid(ordered) == violations->empty());
  return 0;
}

const Register registered("jsonschema", TestOneInput);

}  // namespace kolv::fuzz::jsonschema_target
