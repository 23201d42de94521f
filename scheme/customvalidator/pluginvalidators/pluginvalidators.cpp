/*
 * Implements the two plugin checks over files read through a platform::fsutil::Root, and the
 * process-wide documentation base address that their messages cite. The task check decodes
 * config.json into ActionsTaskConfigJson once for the worker step and again for the tag and
 * schema-file step, and it reports both failures. The survey-question check compares the client
 * package's apiVersion with config.json's metadata.apiVersion, and only when node_modules exists.
 * Type mismatches are worded the way Go's JSON decoder words them, so messages read the same as
 * Go's.
 */
#include "scheme/customvalidator/pluginvalidators/pluginvalidators.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/gofmt/gofmt.h"
#include "platform/table/printable.h"
#include "platform/gojson/gojson.h"

namespace scheme::customvalidator::pluginvalidators {
namespace {

using platform::gofmt::Sprintf;
using Json = platform::gojson::OrderedJson;

constexpr std::string_view kDefaultDocumentationBase = "https://developer.veyla.corvantis.com";
constexpr std::string_view kTaskDocumentationPath =
    "/developer/portal/documentation/4d4a457173a30-workflows-task#choosing-the-input-and-output-fields-present-in-workflows-run-history";
constexpr std::string_view kConfigFile = "config.json";
constexpr std::string_view kWorkerFile = "worker.js";
constexpr std::string_view kSchemaFile = "public/schemas/schema.json";
constexpr std::string_view kSchematizedTag = "wf-schematized";
constexpr std::string_view kClientPackageFile = "node_modules/@corvantis/plover-client/package.json";

// The mutex lets SetDocumentationBase and the readers of base run on different threads.
struct DocumentationSetting {
  std::mutex mu;
  std::string base{kDefaultDocumentationBase};
};

DocumentationSetting& Documentation() {
  // A function-local static is built on first use, so no other static's initialization order
  // matters.
  static DocumentationSetting s;
  return s;
}

// What the standard decoder says when a value does not fit its field.
platform::Error TypeError(const Json& value, std::string_view field, std::string_view type) {
  // Any value that is not a string, bool, array or object is named "number".
  std::string kind = value.is_string()    ? "string"
                     : value.is_boolean() ? "bool"
                     : value.is_array()   ? "array"
                     : value.is_object()  ? "object"
                                          : "number";
  // An empty field gives the wording for a whole value. Otherwise the struct-field wording
  // applies, for example "json: cannot unmarshal number into Go struct field
  // ConfigJson.metadata.apiVersion of type string".
  if (field.empty()) return platform::Error(Sprintf("json: cannot unmarshal %s into Go value of type %s", kind, type));
  return platform::Error(Sprintf("json: cannot unmarshal %s into Go struct field %s of type %s", kind, field, type));
}

// Reads a file of the plugin directory beneath the extension's root: never
// through a link that leads outside it (a cloned extension must not make the
// checks read files elsewhere on the machine), never waiting on a FIFO or
// device, and never more than a bound.
platform::Result<std::string> ReadInside(const platform::fsutil::Root& root, const std::string& dir,
                                         std::string_view rel) {
  return root.ReadFile(platform::fsutil::Join({dir, rel}));
}

// The top-level object of a JSON file, standard decoding: null counts as an
// empty object.
platform::Result<Json> ReadObject(const platform::fsutil::Root& root, const std::string& dir, std::string_view rel,
                                  std::string_view type) {
  auto bytes = ReadInside(root, dir, rel);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = platform::gojson::Parse(*bytes);
  if (!value) return std::unexpected(value.error());
  // A top-level null counts as an empty object, so every member lookup then finds nothing.
  if (value->is_null()) return Json::object();
  if (!value->is_object()) return std::unexpected(TypeError(*value, "", type));
  return *value;
}

// A text member of an object, empty when absent or null.
platform::Result<std::string> TextMember(const Json& object, std::string_view key, std::string_view field) {
  auto it = object.find(key);
  // Absent and null both give "", so callers treat them the same as an explicit empty string,
  // meaning no version.
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(TypeError(*it, field, "string"));
  return it->get<std::string>();
}

platform::Error Wrapped(std::string_view format, const platform::Error& cause) {
  // The cause is formatted through PrintableLine, because reader and decoder text may quote file
  // content and paths. The cause stays attached as the wrapped error.
  return platform::Error(platform::gofmt::SprintfShown(&platform::table::PrintableLine, format, cause), cause);
}

// No failures means success. Otherwise the texts are joined in order with "; ", for example
// "<worker text>; <tag text>".
platform::Status JoinFailures(const std::vector<platform::Error>& failures) {
  if (failures.empty()) return {};
  std::string text;
  for (const auto& f : failures) {
    if (!text.empty()) text += "; ";
    text += f.Text();
  }
  return platform::Fail(std::move(text));
}

}  // namespace

void SetDocumentationBase(std::string base) {
  std::lock_guard lock(Documentation().mu);
  Documentation().base = std::move(base);
}

std::string DocumentationBase() {
  std::lock_guard lock(Documentation().mu);
  return Documentation().base;
}

// Built on each call, so a later SetDocumentationBase shows in new messages.
std::string TaskDocumentationAddress() { return DocumentationBase() + std::string(kTaskDocumentationPath); }

platform::Status validator::Validate() {
  std::vector<platform::Error> failures;
  // Both steps always run, so one Validate can report two failures, the worker's first.
  if (auto s = validateVeylaFunctionConfiguration(); !s) failures.push_back(s.error());
  if (auto s = verifyExecutionHistorySchematization(); !s) failures.push_back(s.error());
  return JoinFailures(failures);
}

platform::Status validator::validateVeylaFunctionConfiguration() { return verifyWorkerFile(getHasWorker()); }

bool validator::getHasWorker() {
  auto config = getActionsTaskConfig();
  // An unreadable or malformed config counts as having no worker. The read failure is reported by
  // verifyExecutionHistorySchematization instead, so it appears once.
  return config && config->Metadata && config->Metadata->HasWorker;
}

platform::Status validator::verifyWorkerFile(bool hasWorker) {
  if (!hasWorker) return {};
  // Judged beneath the extension root as the packager reads it: a worker
  // reached by a link that leads out is not there for the package.
  auto info = root.Stat(platform::fsutil::Join({path, kWorkerFile}));
  if (info) return {};
  // Only a missing worker gets the specific message; any other Stat failure gets the generic read
  // message.
  if (platform::fsutil::IsNotExist(info.error())) {
    return platform::Fail("Plugin config.json with 'hasWorker' set to true is missing the 'worker.js' file.");
  }
  return platform::Fail("Error attempting to read plugin's 'worker.js' file.");
}

platform::Status validator::verifyExecutionHistorySchematization() {
  auto config = getActionsTaskConfig();
  if (!config) return platform::Fail(Sprintf("Error attempting to read plugin's %s file.", kConfigFile));
  // The tag must match exactly. When metadata is absent the config counts as untagged, so
  // {"id":"x"} gets the tag message.
  const bool tagged = config->Metadata && std::find(config->Metadata->Tags.begin(), config->Metadata->Tags.end(),
                                                    kSchematizedTag) != config->Metadata->Tags.end();
  if (!tagged) {
    return platform::Fail(Sprintf(
        "Actions Task Plugins must include the '%s' tag in metadata.tags in config.json and a workflow execution history schematization file. Reference the Developer Portal Documentation for more information.\n\n%s\n",
        kSchematizedTag, TaskDocumentationAddress()));
  }
  // The schema file is read rather than stat'ed, so a FIFO or a link that leads out fails here.
  // Its content is not parsed.
  auto schema = ReadInside(root, path, kSchemaFile);
  if (schema) return {};
  // Only absence gets the schema message. Other read failures, such as a FIFO or an escaping link,
  // get the generic one.
  if (platform::fsutil::IsNotExist(schema.error())) {
    return platform::Fail(Sprintf(
        "Actions Task Plugins must include a '%s' file in the plugin directory. Reference the Developer Portal Documentation for more information.\n\n%s\n",
        kSchemaFile, TaskDocumentationAddress()));
  }
  return platform::Fail(Sprintf("Error attempting to read plugin's %s file.", kSchemaFile));
}

platform::Result<ActionsTaskConfigJson> validator::getActionsTaskConfig() {
  // The type name is used only in the error text of a non-object document.
  auto object = ReadObject(root, path, kConfigFile, "pluginvalidators.ActionsTaskConfigJson");
  if (!object) return std::unexpected(object.error());
  ActionsTaskConfigJson out;
  auto metadata = object->find("metadata");
  // When metadata is missing or null, Metadata stays empty, which counts as no worker and no tags.
  if (metadata == object->end() || metadata->is_null()) return out;
  if (!metadata->is_object()) {
    return std::unexpected(TypeError(*metadata, "ActionsTaskConfigJson.metadata", "pluginvalidators.ActionsTaskMetadata"));
  }
  ActionsTaskMetadata m;
  // A null hasWorker leaves the default false.
  if (auto v = metadata->find("hasWorker"); v != metadata->end() && !v->is_null()) {
    if (!v->is_boolean()) return std::unexpected(TypeError(*v, "ActionsTaskConfigJson.metadata.hasWorker", "bool"));
    m.HasWorker = v->get<bool>();
  }
  if (auto v = metadata->find("tags"); v != metadata->end() && !v->is_null()) {
    if (!v->is_array()) return std::unexpected(TypeError(*v, "ActionsTaskConfigJson.metadata.tags", "[]string"));
    // A single non-string tag fails the whole config read, not just that tag.
    for (const auto& tag : *v) {
      if (!tag.is_string()) return std::unexpected(TypeError(tag, "ActionsTaskConfigJson.metadata.tags", "string"));
      m.Tags.push_back(tag.get<std::string>());
    }
  }
  // Any metadata object, even {}, sets Metadata.
  out.Metadata = std::move(m);
  return out;
}

platform::Status ApiVersionValidator::Validate() { return validateApiVersion(); }

platform::Status ApiVersionValidator::validateApiVersion() {
  // Without node_modules nothing is checked, whatever config.json asks for.
  if (!doesNodeModulesExist()) return {};
  auto package = getPackageJsonApiVersion();
  auto config = getConfigApiVersion();
  // Both files are read before deciding, so that "missing" can be told apart from other failures
  // for each one.
  const bool packageMissing = !package && platform::fsutil::IsNotExist(package.error());
  const bool configMissing = !config && platform::fsutil::IsNotExist(config.error());
  if (packageMissing && configMissing) return {};
  // What a reader or decoder says may quote the files and name their paths.
  if (!package && !packageMissing) return std::unexpected(Wrapped("error reading package.json: %w", package.error()));
  if (!config && !configMissing) return std::unexpected(Wrapped("error reading config.json: %w", config.error()));
  if (packageMissing) {
    // A missing package fails only when config.json asks for a version.
    if (!config->empty()) return platform::Fail("package not found, please install the plover-client package to use this plugin");
    return {};
  }
  const std::string& p = *package;
  if (configMissing) {
    if (!p.empty()) {
      return platform::Fail(Sprintf("config.json not found, please add metadata.apiVersion: %q to match the plover-client package", p));
    }
    return {};
  }
  const std::string& c = *config;
  // Once both versions are read: a set package version that differs from the config's asks for
  // that version; an empty package version with a set config version asks for removal; equal
  // values pass. For example, package "2" with config "1" gives "should be set to \"2\"".
  if (!p.empty() && c != p) {
    return platform::Fail(Sprintf("config.json metadata.apiVersion should be set to %q to match the plover-client package", p));
  }
  if (p.empty() && !c.empty()) {
    return platform::Fail(Sprintf(
        "config.json metadata.apiVersion %q should be removed as it's not compatible with current version of the plover-client package",
        c));
  }
  return {};
}

platform::Result<std::string> ApiVersionValidator::getPackageJsonApiVersion() {
  auto object = ReadObject(root, path, kClientPackageFile, "pluginvalidators.PackageJson");
  if (!object) return std::unexpected(object.error());
  // An absent apiVersion gives ""; a value that is not a string fails with the struct-field
  // wording.
  return TextMember(*object, "apiVersion", "PackageJson.apiVersion");
}

platform::Result<std::string> ApiVersionValidator::getConfigApiVersion() {
  auto object = ReadObject(root, path, kConfigFile, "pluginvalidators.ConfigJson");
  if (!object) return std::unexpected(object.error());
  auto metadata = object->find("metadata");
  // With no metadata the config counts as present but asking no version, unlike a missing
  // config.json.
  if (metadata == object->end() || metadata->is_null()) return std::string();
  if (!metadata->is_object()) return std::unexpected(TypeError(*metadata, "ConfigJson.metadata", "pluginvalidators.ConfigMetadata"));
  return TextMember(*metadata, "apiVersion", "ConfigJson.metadata.apiVersion");
}

bool ApiVersionValidator::doesNodeModulesExist() {
  // Lstat does not follow a node_modules link. Any error other than not-exist also counts as
  // existing, so the version check still runs and reports its read failures.
  auto info = root.Lstat(platform::fsutil::Join({path, "node_modules"}));
  return info || !platform::fsutil::IsNotExist(info.error());
}

}  // namespace scheme::customvalidator::pluginvalidators
