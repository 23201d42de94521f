/*
 * Checks the document set as a whole. Each of the 51 texts must parse; schema documents must carry
 * their own identifier and the draft-07 meta-schema; layouts must carry a file list and a
 * path-to-schema map; absolute references must stay under the base address. Further tests pin
 * names and identifiers, behaviour outside 0 to 50, the plugin-type lookup with its shared texts
 * and quoted errors, the file lists of several layouts, and the scope list.
 */
#include "scheme/schema.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include "platform/jsonlib/json.h"

#include "platform/gofmt/gofmt.h"

namespace scheme {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so a document that is not JSON fails whichever test reads
// it.
json Parse(Schema s) {
  auto raw = s.GetRawMessage();
  EXPECT_TRUE(raw.has_value()) << s.Value();
  return json::parse(*raw);
}

// Every "$ref" anywhere below a value.
void CollectRefs(const json& j, std::vector<std::string>& out) {
  // Recurses into every member and element, so a $ref at any depth, inside arrays too, is
  // collected.
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      if (k == "$ref" && v.is_string()) out.push_back(v.get<std::string>());
      CollectRefs(v, out);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) CollectRefs(v, out);
  }
}

TEST(SchemaSet, BaseAddressIsAbsoluteAndEndsInSlash) {
  EXPECT_TRUE(kSchemaBaseAddress.starts_with("https://"));
  EXPECT_TRUE(kSchemaBaseAddress.ends_with("/"));
}

// Every document is visited; the counts pin the split at 30 schema documents and 21 layouts.
TEST(SchemaSet, EveryDocumentIsJsonWithItsOwnIdentifier) {
  int schemas = 0, layouts = 0;
  for (Schema s : AllSchemas()) {
    json doc = Parse(s);
    ASSERT_TRUE(doc.is_object()) << s.String();
    if (s.IsSchemaDocument()) {
      ++schemas;
      EXPECT_EQ(doc.value("$schema", ""), "http://json-schema.org/draft-07/schema#") << s.String();
      EXPECT_EQ(doc.value("$id", ""), s.ID());
      EXPECT_EQ(s.String(), s.ID());
      EXPECT_TRUE(s.ID().starts_with(kSchemaBaseAddress));
      EXPECT_TRUE(doc.contains("title")) << s.String();
    } else {
      ++layouts;
      EXPECT_EQ(s.ID(), "");
      EXPECT_FALSE(doc.contains("$id")) << s.String();
      EXPECT_TRUE(doc["files"].is_array()) << s.String();
      EXPECT_TRUE(doc["schema"].is_object()) << s.String();
    }
  }
  EXPECT_EQ(schemas, 30);
  EXPECT_EQ(layouts, 21);
}

TEST(SchemaSet, AbsoluteReferencesUseTheBaseAddress) {
  for (Schema s : AllSchemas()) {
    std::vector<std::string> refs;
    CollectRefs(Parse(s), refs);
    for (const auto& ref : refs) {
      // Only references with a scheme are absolute. Relative ones, such as the one in the App
      // layout, are checked by the layout test below.
      if (ref.find("://") != std::string::npos) {
        EXPECT_TRUE(ref.starts_with(kSchemaBaseAddress)) << s.String() << ": " << ref;
      }
    }
  }
}

TEST(SchemaSet, PluginLayoutsReferToAbsoluteIdentifiersAndTheAppLayoutRelatively) {
  // Steps through numbers 20 to 39 with Value() + 1, relying on the <=> comparison for the bound.
  for (Schema s = PluginTypeActionsEvent; s <= PluginTypeWorkflowsTask; s = Schema(s.Value() + 1)) {
    const json doc = Parse(s);
    for (const auto& [path, schema] : doc["schema"].items()) {
      // A layout entry is either a lone $ref to a schema identifier or an inline draft-07 schema.
      if (schema.size() == 1 && schema.contains("$ref")) {
        EXPECT_TRUE(schema["$ref"].get<std::string>().starts_with(kSchemaBaseAddress)) << s.String();
      } else {
        EXPECT_EQ(schema.value("$schema", ""), "http://json-schema.org/draft-07/schema#") << s.String() << " " << path;
      }
    }
  }
  // The App layout, unlike the plugin layouts, names its translation schema by a bare relative
  // path.
  EXPECT_EQ(Parse(App)["schema"]["assets/translations/*.json"], json({{"$ref", "extensiontranslations.scheme.json"}}));
}

TEST(SchemaSet, NamesAndIdentifiers) {
  EXPECT_EQ(Shared.ID(), std::string(kSchemaBaseAddress) + "shared.scheme.json");
  EXPECT_EQ(ActionsTaskConfig.ID(), std::string(kSchemaBaseAddress) + "plugin-type/actions_task.scheme.json");
  EXPECT_EQ(App.String(), "app.scheme.json");
  EXPECT_EQ(PluginTypeActionsTask.String(), "plugin-type/actions_task.scheme.json");
  EXPECT_EQ(PluginTypeWorkflowsTask.String(), "plugin-type/workflows_task.scheme.json");
  // Same path as the schema document, kept apart by the base address.
  EXPECT_NE(PluginTypeActionsTask.String(), ActionsTaskConfig.String());
  // Same path, different files: the layout and the schema document are read from different
  // directories.
  EXPECT_NE(*PluginTypeActionsTask.GetRawMessage(), *ActionsTaskConfig.GetRawMessage());
}

TEST(SchemaSet, ValuesOutsideTheSet) {
  for (int v : {-1, 51, 1000}) {
    auto raw = Schema(v).GetRawMessage();
    ASSERT_FALSE(raw.has_value());
    // The message carries the number as given, negative ones included.
    EXPECT_EQ(raw.error().Text(), "unknown schema ID " + std::to_string(v));
    EXPECT_EQ(Schema(v).ID(), "");
    EXPECT_EQ(Schema(v).String(), "");
  }
}

TEST(SchemaSet, RawTextIsTheSameBytesOnEveryCall) {
  auto a = Shared.GetRawMessage();
  auto b = Shared.GetRawMessage();
  // Compares pointers, not contents: both calls must return views of one stored text.
  EXPECT_EQ(a->data(), b->data());
}

TEST(PluginTypeSchema, SharedLayoutTexts) {
  auto task = GetPluginTypeSchema("actions_task");
  auto wf = GetPluginTypeSchema("workflows_task");
  ASSERT_TRUE(task && wf);
  // Distinct plugin types share byte-identical layout texts.
  EXPECT_EQ(*task, *wf);
  EXPECT_EQ(*GetPluginTypeSchema("actions_event"), *GetPluginTypeSchema("embed_insights"));
  EXPECT_EQ(*GetPluginTypeSchema("actions_event"), *GetPluginTypeSchema("workflows_event"));
  EXPECT_EQ(*GetPluginTypeSchema("distributions"), *GetPluginTypeSchema("reporting_widget"));
  // The smallest layout: no files and no schemas.
  EXPECT_EQ(*GetPluginTypeSchema("data_connector"), "{\n  \"files\": [],\n  \"schema\": {}\n}\n");
  EXPECT_EQ(*GetPluginTypeSchema("prototype"), "{\n  \"files\": [],\n  \"schema\": {}\n}\n");
  EXPECT_EQ(PluginTypes().size(), 20u);
  for (auto type : PluginTypes()) EXPECT_TRUE(GetPluginTypeSchema(type)) << type;
}

TEST(PluginTypeSchema, UnknownNamesFail) {
  // Case variants, the empty name and a name holding a quote and a line feed are all refused.
  for (std::string name : {"WORKFLOWS_TASK", "Actions_task", "", "nope", "a\"b\n"}) {
    auto r = GetPluginTypeSchema(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().Text(), "no schema for plugin type " + platform::gofmt::Quote(name));
  }
  // The quote and the line feed appear escaped, so the message stays on one line.
  EXPECT_EQ(GetPluginTypeSchema("a\"b\n").error().Text(), "no schema for plugin type \"a\\\"b\\n\"");
}

TEST(PluginTypeSchema, LayoutFilesListThePathsOfEachType) {
  auto files = [](std::string_view type) {
    std::vector<std::string> out;
    const json doc = json::parse(*GetPluginTypeSchema(type));
    // Each file entry's path converts from JSON to std::string.
    for (const auto& f : doc["files"]) out.push_back(f["path"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(files("actions_task"), (V{"config.json", "public/index.html", "public/translations/en.json", "public/schemas/schema.json"}));
  EXPECT_EQ(files("externaldata_ingest"), (V{"config.json", "public/index.html", "public/translations/en.json", "adapter.js", "schema.json"}));
  EXPECT_EQ(files("solution"), (V{"config.json", "src/catalogConfig.json", "src/solutionExecution.json", "public/translations/en.json"}));
  EXPECT_EQ(files("survey_question"), (V{"config.json"}));
  EXPECT_EQ(files("licensed_data"), (V{"config.json"}));
  EXPECT_EQ(files("agent"), (V{"config.json", "public/translations/en.json", "graph.py"}));
  auto app = Parse(App)["files"];
  // App file entries may carry a content type or a fallback path beside the path.
  EXPECT_EQ(app[0], json({{"path", "assets/images/logo.svg"}, {"contentType", "image/svg+xml"}}));
  EXPECT_EQ(app[1], json({{"path", "assets/translations/en.json"}, {"fallbackPath", "assets/translations/EN.json"}}));
}

TEST(CorvantisScopes, OneTableOfSeventyTwoUniqueNames) {
  const auto& scopes = CorvantisScopes();
  EXPECT_EQ(scopes.size(), 72u);
  // The set is as large as the list only if no name repeats.
  EXPECT_EQ(std::set<std::string>(scopes.begin(), scopes.end()).size(), 72u);
  EXPECT_EQ(scopes.front(), "manage:all");
  for (const auto& s : scopes) {
    EXPECT_TRUE(s.starts_with("read:") || s.starts_with("write:") || s.starts_with("manage:")) << s;
  }
}

}  // namespace
}  // namespace scheme
