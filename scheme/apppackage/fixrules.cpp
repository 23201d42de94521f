// The fix rules: deprecated keys of manifest.json and config.json rewritten
// on every read and every write.
#include <cstdint>

#include "platform/gofmt/utf8.h"
#include "platform/gojson/gojson.h"
#include "scheme/apppackage/reader.h"

namespace scheme::apppackage {
namespace {

namespace gojson = platform::gojson;

struct Rule {
  const char* key;
  const char* replacement;  // null: the key is only removed
  const char* warning;
};

constexpr Rule kManifestRules[] = {
    {"appID", "id", "\"appID\" is deprecated. Use \"id\" instead."},
    {"appId", "id", "\"appId\" is deprecated. Use \"id\" instead."},
    {"appInfo", "info", "\"appInfo\" is deprecated. Use \"info\" instead."},
    {"entitlementKey", nullptr, "\"entitlementKey\" is deprecated. Please remove it from your manifest."},
};

constexpr Rule kPluginConfigRules[] = {
    {"pluginID", "id", "\"pluginID\" is deprecated. Use \"id\" instead."},
    {"pluginId", "id", "\"pluginId\" is deprecated. Use \"id\" instead."},
};

template <std::size_t N>
MaybeError Apply(const Rule (&rules)[N], reader* r, JsonObject& object) {
  if (!object.is_object()) return std::nullopt;
  for (const Rule& rule : rules) {
    auto it = object.find(rule.key);
    if (it == object.end()) continue;
    JsonObject value = std::move(*it);
    object.erase(it);
    if (rule.replacement != nullptr && !object.contains(rule.replacement)) object[rule.replacement] = std::move(value);
    if (r != nullptr) r->addWarning(rule.warning);
  }
  return std::nullopt;
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t rune = 0;
    const std::size_t n = platform::gofmt::DecodeRune(s, i, &rune);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// What Go's decoder says when a JSON value is not an object.
std::string KindOf(const JsonObject& j) {
  switch (j.type()) {
    case JsonObject::value_t::string: return "string";
    case JsonObject::value_t::boolean: return "bool";
    case JsonObject::value_t::array: return "array";
    default: return "number";
  }
}

}  // namespace

MaybeError fixManifest(reader* r, JsonObject& object) { return Apply(kManifestRules, r, object); }
MaybeError fixPluginConfig(reader* r, JsonObject& object) { return Apply(kPluginConfigRules, r, object); }
MaybeError reader::fixManifest(JsonObject& object) { return apppackage::fixManifest(this, object); }
MaybeError reader::fixPluginConfig(JsonObject& object) { return apppackage::fixPluginConfig(this, object); }

Transformed TransformBytes(std::string_view bytes, const FixHook* hook) {
  if (hook == nullptr || !*hook) return {std::string(bytes), std::nullopt};
  // Rewritten files must keep every byte the author wrote: text that is not
  // UTF-8 would come back with replacement characters, so it is refused.
  if (!ValidUTF8(bytes)) return {std::nullopt, platform::Error("invalid UTF-8 in JSON text")};
  auto parsed = gojson::Parse(bytes);
  if (!parsed) return {std::nullopt, parsed.error()};
  // null decodes into an empty map that encodes as null again.
  if (parsed->is_null()) return {std::string("null"), std::nullopt};
  if (!parsed->is_object()) {
    return {std::nullopt, platform::Error("json: cannot unmarshal " + KindOf(*parsed) +
                                          " into Go value of type map[string]interface {}")};
  }
  MaybeError findings = (*hook)(*parsed);
  if (firstError(findings)) return {std::nullopt, std::move(findings)};
  auto encoded = gojson::Marshal(gojson::SortKeys(*parsed), {.escape_html = true, .float64_numbers = true});
  if (!encoded) return {std::nullopt, Append(std::move(findings), encoded.error())};
  return {std::move(*encoded), std::move(findings)};
}

}  // namespace scheme::apppackage
