#pragma once
// The fixed set of 51 documents the app-package library carries: 30 JSON
// Schema documents and 21 layout documents (what an extension root or a
// plugin directory of one type must hold).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace scheme {

// Prefix of every schema identifier, every absolute reference between the
// documents and every raw-schema identifier. Never fetched: references resolve
// only among the documents held in memory.
inline constexpr std::string_view kSchemaBaseAddress =
    "https://schemas.veyla.corvantis.com/app-package/";

inline constexpr int kSchemaCount = 51;

// One document of the set, numbered 0 to 50. Other numbers can be held but
// name no document.
class Schema {
 public:
  constexpr Schema() = default;
  constexpr explicit Schema(int value) : value_(value) {}
  constexpr int Value() const { return value_; }

  // The document's bytes (the same bytes on every call); "unknown schema ID
  // %d" outside the set.
  platform::Result<std::string_view> GetRawMessage() const;
  // The identifier of a schema document; empty for layout documents and
  // values outside the set.
  std::string ID() const;
  // The identifier of a schema document, the bare file path of a layout
  // document, empty outside the set.
  std::string String() const;
  // Whether this is one of the 30 schema documents.
  bool IsSchemaDocument() const;

  friend constexpr bool operator==(Schema a, Schema b) { return a.value_ == b.value_; }
  friend constexpr auto operator<=>(Schema a, Schema b) { return a.value_ <=> b.value_; }

 private:
  int value_ = 0;
};

inline constexpr Schema AccountInputValidation{0};
inline constexpr Schema ActionsTaskConfig{1};
inline constexpr Schema AgentConfig{2};
inline constexpr Schema App{3};
inline constexpr Schema AppBrandScopedConfiguration{4};
inline constexpr Schema AppInstance{5};
inline constexpr Schema AppInstanceSetting{6};
inline constexpr Schema AppManifest{7};
inline constexpr Schema AppProfile{8};
inline constexpr Schema AppScopedConfiguration{9};
inline constexpr Schema AppVersionConfiguration{10};
inline constexpr Schema AppVersionProfile{11};
inline constexpr Schema CustomBlockConfig{12};
inline constexpr Schema DefaultFieldOverrideItem{13};
inline constexpr Schema ExtensionTranslations{14};
inline constexpr Schema ExternalExtensionManifest{15};
inline constexpr Schema ExternalPluginConfig{16};
inline constexpr Schema ExternalPluginType{17};
inline constexpr Schema LicensedDataConfig{18};
inline constexpr Schema OAuth2ClientConnection{19};
// Layout documents of the plugin types, in the order of PluginTypes().
inline constexpr Schema PluginTypeActionsEvent{20};
inline constexpr Schema PluginTypeActionsTask{21};
inline constexpr Schema PluginTypeAgent{22};
inline constexpr Schema PluginTypeCustomBlock{23};
inline constexpr Schema PluginTypeDataConnector{24};
inline constexpr Schema PluginTypeDistributions{25};
inline constexpr Schema PluginTypeEmbedInsights{26};
inline constexpr Schema PluginTypeEndUserAppDefinition{27};
inline constexpr Schema PluginTypeExternaldataIngest{28};
inline constexpr Schema PluginTypeLicensedData{29};
inline constexpr Schema PluginTypeProjectTool{30};
inline constexpr Schema PluginTypeProjectType{31};
inline constexpr Schema PluginTypePrototype{32};
inline constexpr Schema PluginTypePurposeBuiltApp{33};
inline constexpr Schema PluginTypeReportingWidget{34};
inline constexpr Schema PluginTypeSolution{35};
inline constexpr Schema PluginTypeSurveyQuestion{36};
inline constexpr Schema PluginTypeSurveyWebservice{37};
inline constexpr Schema PluginTypeWorkflowsEvent{38};
inline constexpr Schema PluginTypeWorkflowsTask{39};
inline constexpr Schema PluginConfig{40};
inline constexpr Schema PluginTranslations{41};
inline constexpr Schema PluginType{42};
inline constexpr Schema ProjectToolConfig{43};
inline constexpr Schema ProjectTypeConfig{44};
inline constexpr Schema PurposeBuiltAppConfig{45};
inline constexpr Schema PurposeBuiltAppShared{46};
inline constexpr Schema Shared{47};
inline constexpr Schema SolutionCatalogConfig{48};
inline constexpr Schema SolutionConfig{49};
inline constexpr Schema SolutionSolutionExecution{50};

// Every document, 0 to 50.
std::span<const Schema> AllSchemas();

// The 20 plugin types that have a layout document, in document order.
std::span<const std::string_view> PluginTypes();

// The layout document of a plugin type (exact, case-sensitive name); "no
// schema for plugin type %q" for any other text.
platform::Result<std::string_view> GetPluginTypeSchema(std::string_view plugin_type);

// The public-API scope names a manifest may ask for: the enum of the shared
// "corvantisScope" definition, which is the one table of them.
const std::vector<std::string>& CorvantisScopes();

}  // namespace scheme
