/*
 * Maps each of the 51 document numbers to its embedded text, its schema identifier or its layout
 * path. A compile-time table gives the path and kind of every number except 20 to 39, which are
 * the plugin-type layouts and take their names from the plugin-type list. On first use, one static
 * set of tables pairs each number with the text of its embedded file and maps each plugin type
 * name to its layout number; GetRawMessage and GetPluginTypeSchema read from it. The scope list
 * parses the shared document once and keeps the result for the rest of the run.
 */
#include "scheme/schema.h"

#include <array>
#include <map>
#include <string>

#include "platform/jsonlib/json.h"

#include "scheme/documents.h"
#include "platform/gofmt/gofmt.h"

namespace scheme {
namespace {

// schema_document picks the directory and the naming: true means a JSON Schema file under
// documents/ named by the base address, false a layout under layouts/.
struct Entry {
  std::string_view path;  // file path below the base address (or bare, for layouts)
  bool schema_document;
};

// The order fixes the numbers: entry k is layout document 20 + k, so "actions_task" at index 1 is
// number 21.
constexpr std::array<std::string_view, 20> kPluginTypes = {
    "actions_event",     "actions_task",     "agent",
    "custom_block",      "data_connector",   "distributions",
    "embed_insights",    "end_user_app_definition", "externaldata_ingest",
    "licensed_data",     "project_tool",     "project_type",
    "prototype",         "purpose_built_app", "reporting_widget",
    "solution",          "survey_question",  "survey_webservice",
    "workflows_event",   "workflows_task",
};

// First plugin-type layout number; the layouts run for kPluginTypes.size(), that is 20, numbers,
// up to 39.
constexpr int kFirstPluginLayout = 20;

// The documents in number order; 20 to 39 are filled from kPluginTypes.
constexpr std::array<Entry, kSchemaCount> MakeEntries() {
  // Value-initialised, so numbers 20 to 39, never assigned below, hold an empty path and false;
  // their paths come from kPluginTypes instead.
  std::array<Entry, kSchemaCount> e{};
  e[0] = {"accountinputvalidation.scheme.json", true};
  e[1] = {"plugin-type/actions_task.scheme.json", true};
  e[2] = {"plugin-type/agent_config.scheme.json", true};
  e[3] = {"app.scheme.json", false};
  e[4] = {"appbrandscopedconfiguration.scheme.json", true};
  e[5] = {"appinstance.scheme.json", true};
  e[6] = {"appinstance.setting.scheme.json", true};
  e[7] = {"appmanifest.scheme.json", true};
  e[8] = {"appprofile.scheme.json", true};
  e[9] = {"appscopedconfiguration.scheme.json", true};
  e[10] = {"appversionconfiguration.scheme.json", true};
  e[11] = {"appversionprofile.scheme.json", true};
  e[12] = {"plugin-type/custom_block.scheme.json", true};
  e[13] = {"defaultFieldOverrideItem.scheme.json", true};
  e[14] = {"extensiontranslations.scheme.json", true};
  e[15] = {"externalextensionmanifest.scheme.json", true};
  e[16] = {"externalpluginconfig.scheme.json", true};
  e[17] = {"externalplugintype.scheme.json", true};
  e[18] = {"licensed_data_config.scheme.json", true};
  e[19] = {"oauth2clientconnection.scheme.json", true};
  e[40] = {"pluginconfig.scheme.json", true};
  e[41] = {"plugintranslations.scheme.json", true};
  e[42] = {"plugintype.scheme.json", true};
  e[43] = {"plugin-type/project_tool_config.scheme.json", true};
  e[44] = {"plugin-type/project_type_config.scheme.json", true};
  e[45] = {"plugin-type/purpose_built_app.scheme.json", true};
  e[46] = {"plugin-type/purpose_built_app_shared.scheme.json", true};
  e[47] = {"shared.scheme.json", true};
  e[48] = {"plugin-type/solution_catalogConfig.scheme.json", true};
  e[49] = {"plugin-type/solution_config.scheme.json", true};
  e[50] = {"plugin-type/solution_solutionExecution.scheme.json", true};
  return e;
}

// MakeEntries is constexpr, so this table is fixed at compile time and nothing is built for it at
// run time.
constexpr std::array<Entry, kSchemaCount> kEntries = MakeEntries();

// The tables built once: document number to raw text, and plugin type to its
// layout document.
struct Tables {
  // Views into the embedded file texts, indexed by document number; an entry stays empty if its
  // file is not among them.
  std::array<std::string_view, kSchemaCount> raw{};
  // Bare layout paths, set only for layout numbers (3 and 20 to 39); empty for schema documents.
  std::array<std::string, kSchemaCount> layout_paths{};
  // std::less<> lets a string_view name be looked up without building a std::string.
  std::map<std::string, Schema, std::less<>> plugin_type_layouts;

  Tables() {
    // Indexes the embedded files by path once, so each of the 51 lookups below is a map search
    // rather than a scan.
    std::map<std::string_view, std::string_view> files;
    for (std::size_t i = 0; i < documents::kFileCount; ++i) {
      files.emplace(documents::kFiles[i].path, documents::kFiles[i].Text());
    }
    for (int i = 0; i < kSchemaCount; ++i) {
      std::string file;
      // Plugin-type layout: number 21 gives "plugin-type/actions_task.scheme.json", read from
      // "layouts/plugin-type/actions_task.scheme.json". Schema 1 has the same path but lives under
      // "documents/", so the two texts differ.
      if (i >= kFirstPluginLayout && i < kFirstPluginLayout + static_cast<int>(kPluginTypes.size())) {
        layout_paths[i] = "plugin-type/" + std::string(kPluginTypes[i - kFirstPluginLayout]) + ".scheme.json";
        plugin_type_layouts.emplace(std::string(kPluginTypes[i - kFirstPluginLayout]), Schema(i));
        file = "layouts/" + layout_paths[i];
      } else if (kEntries[i].schema_document) {
        // Schema documents are read from documents/ with the path from kEntries.
        file = "documents/" + std::string(kEntries[i].path);
      } else {
        // The only other layout, App (3), keeps its bare path "app.scheme.json".
        layout_paths[i] = std::string(kEntries[i].path);
        file = "layouts/" + layout_paths[i];
      }
      auto it = files.find(file);
      // A missing file is a build fault; the empty text then fails to compile loudly.
      if (it != files.end()) raw[i] = it->second;
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// True for 0 to 50. Every public method checks this before indexing a table, since a Schema can
// hold any int.
bool InSet(int v) { return v >= 0 && v < kSchemaCount; }

}  // namespace

platform::Result<std::string_view> Schema::GetRawMessage() const {
  // Out of range, Schema(51) fails with "unknown schema ID 51". In range, it returns the view
  // stored once, so every call sees the same data pointer.
  if (!InSet(value_)) return platform::Fail("unknown schema ID " + std::to_string(value_));
  return tables().raw[value_];
}

bool Schema::IsSchemaDocument() const {
  if (!InSet(value_)) return false;
  // Numbers 20 to 39 are layouts whatever kEntries holds for them.
  if (value_ >= kFirstPluginLayout && value_ < kFirstPluginLayout + static_cast<int>(kPluginTypes.size())) return false;
  return kEntries[value_].schema_document;
}

std::string Schema::ID() const {
  // Layouts and out-of-range numbers give an empty identifier. IsSchemaDocument checks the range
  // first, so kEntries is never indexed outside it.
  if (!IsSchemaDocument()) return "";
  return std::string(kSchemaBaseAddress) + std::string(kEntries[value_].path);
}

std::string Schema::String() const {
  if (!InSet(value_)) return "";
  // A schema document is named by its full identifier, a layout by its bare path.
  if (IsSchemaDocument()) return ID();
  return tables().layout_paths[value_];
}

std::span<const Schema> AllSchemas() {
  // Built once on the first call; the static array outlives every span returned.
  static const auto all = [] {
    std::array<Schema, kSchemaCount> a{};
    for (int i = 0; i < kSchemaCount; ++i) a[i] = Schema(i);
    return a;
  }();
  return all;
}

std::span<const std::string_view> PluginTypes() { return kPluginTypes; }

platform::Result<std::string_view> GetPluginTypeSchema(std::string_view plugin_type) {
  const auto& layouts = tables().plugin_type_layouts;
  // Exact, case-sensitive match: "WORKFLOWS_TASK" finds nothing.
  auto it = layouts.find(plugin_type);
  // Quote renders the name in Go's %q form, so a quote or line feed in it appears escaped and the
  // message stays on one line.
  if (it == layouts.end()) return platform::Fail("no schema for plugin type " + platform::gofmt::Quote(plugin_type));
  return it->second.GetRawMessage();
}

const std::vector<std::string>& CorvantisScopes() {
  // Computed once and kept: a failure at any step leaves an empty list for the rest of the run.
  static const std::vector<std::string> scopes = [] {
    std::vector<std::string> out;
    auto raw = Shared.GetRawMessage();
    if (!raw) return out;
    // With exceptions off, malformed text yields a discarded value instead of a throw.
    auto doc = nlohmann::json::parse(*raw, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return out;
    const auto* node = &doc;
    // Walks definitions, then corvantisScope, then enum; a missing key, or a step that is not an
    // object, ends with the empty list.
    for (const char* key : {"definitions", "corvantisScope", "enum"}) {
      if (!node->is_object() || !node->contains(key)) return out;
      node = &(*node)[key];
    }
    for (const auto& v : *node) {
      // Enum entries that are not strings are skipped rather than failing the whole list.
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
  }();
  return scopes;
}

}  // namespace scheme
