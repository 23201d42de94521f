// Runs the JSON Schema test suite's draft 7 cases. The suite's remote
// documents are loaded into the Loader under the addresses the cases use.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/jsonschema/jsonschema.h"

namespace platform::jsonschema {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// KOLV_JSON_SCHEMA_TEST_SUITE and KOLV_SOURCE_DIR come from outside this file; the meta-schema
// copy is read from this source tree.
const fs::path kSuite = KOLV_JSON_SCHEMA_TEST_SUITE;
const fs::path kMetaSchema = fs::path(KOLV_SOURCE_DIR) / "platform/jsonschema/testdata/draft-07-schema.json";

// Every required draft 7 file, and the optional format files whose formats
// are built in.
const char* const kRequiredFiles[] = {
    "additionalItems.json",
    "additionalProperties.json",
    "allOf.json",
    "anyOf.json",
    "boolean_schema.json",
    "const.json",
    "contains.json",
    "default.json",
    "definitions.json",
    "dependencies.json",
    "enum.json",
    "exclusiveMaximum.json",
    "exclusiveMinimum.json",
    "if-then-else.json",
    "items.json",
    "maxItems.json",
    "maxLength.json",
    "maxProperties.json",
    "maximum.json",
    "minItems.json",
    "minLength.json",
    "minProperties.json",
    "minimum.json",
    "multipleOf.json",
    "not.json",
    "oneOf.json",
    "pattern.json",
    "patternProperties.json",
    "properties.json",
    "propertyNames.json",
    "ref.json",
    "refRemote.json",
    "required.json",
    "type.json",
    "uniqueItems.json",
};
const char* const kOptionalFiles[] = {"optional/format/uri.json", "optional/format/email.json"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

json ReadJson(const fs::path& path) {
  std::string text = ReadFile(path);
  // With exceptions turned off, text that is not JSON gives a discarded value, which then fails
  // RunFile's is_array check instead of throwing.
  json doc = json::parse(text, nullptr, false);
  return doc;
}

void LoadRemotes(Loader& loader) {
  const fs::path remotes = kSuite / "remotes";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(remotes)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Sorting makes the order in which documents are added the same on every run, since directory
  // iteration order is unspecified.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string uri = "http://localhost:1234/" + fs::relative(file, remotes).generic_string();
    ASSERT_TRUE(loader.AddText(uri, ReadFile(file))) << uri;
  }
  // Schemas that refer to the draft 7 meta-schema by its URI resolve to this local copy.
  auto meta = loader.AddText("http://json-schema.org/draft-07/schema", ReadFile(kMetaSchema));
  ASSERT_TRUE(meta) << meta.error().Text();
}

void RunFile(const std::string& name) {
  const fs::path path = kSuite / "tests/draft7" / name;
  ASSERT_TRUE(fs::is_regular_file(path)) << "missing test suite file " << path
                                         << " (install the json-schema-test-suite package)";
  json groups = ReadJson(path);
  ASSERT_TRUE(groups.is_array()) << path;
  size_t cases = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const json& group = groups[g];
    SCOPED_TRACE(name + ": " + group.value("description", ""));
    // A fresh Loader for each group keeps the documents added for one group from reaching another;
    // the remotes are loaded again every time.
    Loader loader;
    LoadRemotes(loader);
    const std::string uri = "http://suite.test/" + name + "/" + std::to_string(g) + ".json";
    auto added = loader.Add(uri, group["schema"]);
    ASSERT_TRUE(added) << added.error().Text();
    auto schema = loader.Compile(uri);
    ASSERT_TRUE(schema) << schema.error().Text();
    for (const json& test : group["tests"]) {
      SCOPED_TRACE(test.value("description", ""));
      const bool expected = test["valid"].get<bool>();
      const json& data = test["data"];
      // Validate and IsValid must both match the expected result, for json and again for
      // ordered_json, whose objects keep members in text order.
      auto violations = schema->Validate(data);
      EXPECT_EQ(violations.empty(), expected) << data.dump() << "\n"
                                              << (violations.empty() ? "" : violations.front().Text());
      EXPECT_EQ(schema->IsValid(data), expected) << data.dump();
      // Re-parsing the dump gives the same data as an ordered_json value.
      nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(data.dump());
      EXPECT_EQ(schema->IsValid(ordered), expected) << data.dump();
      EXPECT_EQ(schema->Validate(ordered).empty(), expected) << data.dump();
      ++cases;
    }
  }
  EXPECT_GT(cases, 0u) << path;
}

class JsonSchemaSuite : public testing::TestWithParam<const char*> {};

TEST_P(JsonSchemaSuite, EveryCase) { RunFile(GetParam()); }

std::string FileTestName(const testing::TestParamInfo<const char*>& info) {
  std::string out;
  // Test names may hold only letters, digits and underscores, so optional/format/uri.json becomes
  // optional_format_uri_json.
  for (const char* c = info.param; *c != '\0'; ++c) out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Required, JsonSchemaSuite, testing::ValuesIn(kRequiredFiles), FileTestName);
INSTANTIATE_TEST_SUITE_P(Formats, JsonSchemaSuite, testing::ValuesIn(kOptionalFiles), FileTestName);

// A newer suite may bring files this list does not name yet; they must not go
// unnoticed.
TEST(JsonSchemaDraftSevenSuiteFiles, EveryRequiredFileIsRun) {
  const fs::path dir = kSuite / "tests/draft7";
  ASSERT_TRUE(fs::is_directory(dir)) << "missing test suite folder " << dir
                                     << " (install the json-schema-test-suite package)";
  std::set<std::string> listed(std::begin(kRequiredFiles), std::end(kRequiredFiles));
  // Only the top folder is scanned, so files under optional need not be listed.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path() << " is not run";
  }
}

}  // namespace
}  // namespace platform::jsonschema
