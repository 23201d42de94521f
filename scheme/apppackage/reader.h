#pragma once
// The package reader: reads one extension directory, checks it against the
// layout documents, the JSON schemas, the record decoders and the package
// rules, and returns the decoded package with every finding.
//
// All file access of a read goes through one reader, which remembers the last
// path it touched (findings and warnings name it) and never reads through a
// symbolic link that leads outside the extension root.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/opened.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "scheme/app_package.h"
#include "scheme/apppackage/findings.h"
#include "scheme/apppackage/schema_cache.h"
#include "scheme/internal/schemas/records.h"

namespace scheme::apppackage {

using JsonObject = nlohmann::ordered_json;

// A fix hook rewrites the top-level object of a file in place.
using FixHook = std::function<MaybeError(JsonObject& object)>;

// What one read yields: the package (filled as far as reading got), every
// finding in order (warnings last), and the first fatal one.
struct ReadResult {
  scheme::AppPackage package;
  std::vector<platform::Error> findings;
  MaybeError fatal;
};

// Reads and checks the extension at root. Changes nothing on disk except the
// names of plugin translation files, which follow the extension's own
// language-code standard afterwards.
ReadResult ReadFromFile(const platform::fsutil::OpenedRoot& root);

// One required file of a layout document.
struct fileSchema {
  std::string path;
  std::string fallbackPath;
  std::string contentType;
};

// A layout document: required files and a schema per JSON file.
struct validationSchema {
  std::vector<fileSchema> files;
  JsonObject schema = JsonObject::object();  // relative path -> raw schema
};

// Decodes a layout document.
platform::Result<validationSchema> decodeValidationSchema(std::string_view bytes);

class reader {
 public:
  explicit reader(platform::fsutil::OpenedRoot root);

  const std::string& Root() const { return root_; }
  // The path, relative to the root, opened, read or listed last.
  const std::string& CurrentFile() const { return current_; }
  const std::vector<platform::Error>& Warnings() const { return warnings_; }

  // File access relative to the root; each records its argument as the
  // current file first.
  platform::Result<std::string> ReadFile(const std::string& rel);
  platform::Result<std::vector<platform::fsutil::DirEntry>> ReadDir(const std::string& rel);
  platform::Result<platform::fsutil::File> Open(const std::string& rel);

  // A Warning naming the current file: "<current>: <text>", or the text
  // alone before the first access.
  void addWarning(const std::string& text);

  // The whole read, step by step.
  ReadResult Read();

  // Layout checks.
  MaybeError validateAppPackage();
  MaybeError warnOnMissingIgnorePatterns();
  MaybeError validateDirectoryUsingSchema(const std::string& dir, std::string_view layout);
  MaybeError validateFiles(const std::string& dir, const std::vector<fileSchema>& files);
  MaybeError validateFile(const std::string& dir, const std::string& path, const std::string& fallbackPath,
                          const std::string& contentType);
  MaybeError validateJSONFiles(const std::string& dir, const JsonObject& schema);
  MaybeError validateWildcardFiles(const JsonObject& rawSchema, const std::string& dir, const std::string& key);
  MaybeError validateJSONFileWithRawSchema(const std::string& rel, const JsonObject& rawSchema);
  MaybeError validateJSONFile(const std::string& rel, const CompiledSchema& schema);

  // Records. readStructFromFile reads, fixes (with a hook), checks and
  // decodes one file; it gives the fixed bytes when nothing fatal was found.
  template <class Record>
  std::pair<std::optional<std::string>, MaybeError> readStructFromFile(Record& target, const std::string& rel,
                                                                       const CompiledSchema& schema,
                                                                       const FixHook* hook);
  std::pair<std::optional<internal::schemas::ExternalExtensionManifest>, MaybeError> readExternalExtensionManifest();
  struct PluginConfigRead {
    std::optional<internal::schemas::ExternalPluginConfig> config;
    std::optional<std::string> raw;
    MaybeError findings;
  };
  PluginConfigRead readExternalPluginConfig(const std::string& rel);

  // Fix hooks bound to this reader (their warnings land here).
  MaybeError fixManifest(JsonObject& object);
  MaybeError fixPluginConfig(JsonObject& object);

  // Plugins and translations.
  MaybeError readPlugins(scheme::AppPackage& package);
  PluginConfigRead readPlugin(const std::string& rel);
  MaybeError getLocalizationData(scheme::AppPackage& package);
  std::pair<std::optional<std::map<std::string, internal::schemas::ExtensionTranslations>>, MaybeError>
  readExtensionTranslations();
  std::pair<std::map<std::string, std::map<std::string, internal::schemas::PluginTranslations>>, MaybeError>
  readPluginsTranslations();

 private:
  // The extension root's descriptor; null when the root could not be
  // opened (every access then fails as the open did).
  const platform::fsutil::Root* dir() const { return opened_.Get(); }
  platform::Error unreachable(const std::string& rel) const { return opened_.ErrorFor(rel); }
  // Something is at rel (a link counts as itself).
  bool exists(const std::string& rel);

  platform::fsutil::OpenedRoot opened_;
  std::string root_;
  std::vector<platform::Error> warnings_;
  std::string current_;
};

// The schema findings of one JSON document; name (may be empty) prefixes
// each finding.
MaybeError validateJSONDocument(std::string_view name, std::string_view bytes, const CompiledSchema& schema);
// The same for a document already parsed by platform::jsonschema::ParseText.
MaybeError validateJSONValue(std::string_view name, const nlohmann::json& value, const CompiledSchema& schema);

// Runs a hook over a JSON object text and gives the compact, key-sorted text
// of the result; without a hook the bytes come back unchanged.
struct Transformed {
  std::optional<std::string> bytes;  // absent when the findings hold a fatal one
  MaybeError findings;
};
Transformed TransformBytes(std::string_view bytes, const FixHook* hook);

// The fix hooks bound to a reader, or to none (then they add no warnings).
MaybeError fixManifest(reader* r, JsonObject& object);
MaybeError fixPluginConfig(reader* r, JsonObject& object);

template <class Record>
std::pair<std::optional<std::string>, MaybeError> reader::readStructFromFile(Record& target, const std::string& rel,
                                                                             const CompiledSchema& schema,
                                                                             const FixHook* hook) {
  auto bytes = ReadFile(rel);
  if (!bytes) {
    return {std::nullopt, platform::Error("unable to read " + platform::fsutil::Base(rel) + ": " + bytes.error().Text(),
                                          bytes.error())};
  }
  if (hook == nullptr || !*hook) {
    // Unfixed files are parsed once: the schema checks the value and the
    // record is decoded from it. The value's keys are sorted; the records
    // read this way (translations) decode alike in any key order once their
    // schema has passed.
    auto value = platform::jsonschema::ParseText(*bytes);
    if (!value) return {std::nullopt, NewFinding(rel + ": failed to parse JSON", "", Severity::Error)};
    MaybeError findings = validateJSONValue(rel, *value, schema);
    if (firstError(findings)) return {std::nullopt, std::move(findings)};
    if (auto decoded = target.Decode(static_cast<const nlohmann::json&>(*value)); !decoded) {
      return {std::nullopt, Append(std::move(findings), decoded.error())};
    }
    return {std::move(*bytes), std::move(findings)};
  }
  Transformed fixed = TransformBytes(*bytes, hook);
  MaybeError findings = std::move(fixed.findings);
  if (!fixed.bytes) return {std::nullopt, std::move(findings)};
  findings = Append(std::move(findings), validateJSONDocument(rel, *fixed.bytes, schema));
  if (firstError(findings)) return {std::nullopt, std::move(findings)};
  if (auto decoded = target.UnmarshalJSON(*fixed.bytes); !decoded) {
    return {std::nullopt, Append(std::move(findings), decoded.error())};
  }
  return {std::move(fixed.bytes), std::move(findings)};
}

}  // namespace scheme::apppackage
