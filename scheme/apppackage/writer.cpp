/*
 * Writes JSON records back to files below an extension root, in the text form Go's JSON encoder
 * gives. WriteStructToFile reads the current file, lays the record's top-level keys over it,
 * marshals that compactly, passes the bytes through TransformBytes with the caller's hook, then
 * re-parses and writes the result as sorted, tab-indented text through MarshalMarshalTidy.
 * WriteToFile runs this for a package's manifest and then for each plugin config, making
 * plugins/<name> first. It collects failures instead of stopping at the first one.
 */
#include "scheme/apppackage/writer.h"

#include <sys/stat.h>

#include <cstdint>

#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/gojson/gojson.h"

namespace scheme::apppackage {
namespace {

namespace fs = platform::fsutil;
namespace gojson = platform::gojson;

constexpr mode_t kRecordFilePerm = 0777;
// The compact pass and the indented pass both use these options, so the bytes given to the hook
// and the final text share one escaping and one number form.
constexpr gojson::Options kGoOptions{.escape_html = true, .float64_numbers = true};

// The top-level object of a JSON text, as Go decodes it into a map.
platform::Result<JsonObject> ParseObject(std::string_view bytes) {
  auto parsed = gojson::Parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  // A file that holds only null merges like an empty file, as Go leaves a map empty when it
  // decodes null.
  if (parsed->is_null()) return JsonObject::object();
  if (!parsed->is_object()) {
    // Null and object are already handled here, so any value that is not an array, string or bool
    // is named "number".
    const char* kind = parsed->is_array()     ? "array"
                       : parsed->is_string()  ? "string"
                       : parsed->is_boolean() ? "bool"
                                              : "number";
    return platform::Fail(std::string("json: cannot unmarshal ") + kind +
                          " into Go value of type map[string]interface {}");
  }
  return std::move(*parsed);
}

}  // namespace

platform::Result<std::string> MarshalTidy(const JsonObject& value) {
  // Keys are sorted before indenting, so the written order does not depend on insertion order. The
  // prefix is empty and each level is indented by one tab.
  return gojson::MarshalIndent(gojson::SortKeys(value), "", "\t", kGoOptions);
}

platform::Status WriteStructToFile(const fs::Root& root, const std::string& rel, const JsonObject& record,
                                   const FixHook* hook) {
  // Starts empty so that a missing or unreadable file, whose error is neither a parse failure nor
  // OutsideRoot, yields just the record.
  JsonObject merged = JsonObject::object();
  if (auto bytes = root.ReadFile(rel)) {
    auto existing = ParseObject(*bytes);
    if (!existing) {
      return platform::Fail(platform::Error("error unmarshaling document: " + existing.error().Text(),
                                            existing.error()));
    }
    merged = std::move(*existing);
  } else if (platform::Is<fs::OutsideRoot>(bytes.error())) {
    return platform::Fail(platform::Error("refusing to write " + root.Full(rel) +
                                          ": it leads outside the extension root", bytes.error()));
  }
  if (record.is_object()) {
    // The record replaces values at the top level only; nested objects are not merged. For
    // example, a file {"a":1,"b":{"x":1}} with a record {"b":{"y":2}} becomes {"a":1,"b":{"y":2}}.
    for (const auto& [key, value] : record.items()) merged[key] = value;
  }
  auto compact = gojson::Marshal(merged, kGoOptions);
  if (!compact) return std::unexpected(compact.error());
  // A null bytes result means the hook could not fix the text. The first error finding is reported
  // if there is one, otherwise a generic message naming the file.
  Transformed fixed = TransformBytes(*compact, hook);
  if (!fixed.bytes) {
    if (auto first = firstError(fixed.findings)) return std::unexpected(*first);
    return platform::Fail("unable to fix " + root.Full(rel));
  }
  // Parsed again so that MarshalTidy can sort and indent the text the hook produced.
  auto decoded = gojson::Parse(*fixed.bytes);
  if (!decoded) return std::unexpected(decoded.error());
  auto text = MarshalTidy(*decoded);
  if (!text) return std::unexpected(text.error());
  auto written = root.WriteFile(rel, *text, kRecordFilePerm);
  // Only an escaping-link failure is reworded; any other write error is returned as it is.
  if (!written && platform::Is<fs::OutsideRoot>(written.error())) {
    return platform::Fail(platform::Error("refusing to write " + root.Full(rel) +
                                          ": it leads outside the extension root", written.error()));
  }
  return written;
}

MaybeError WriteToFile(const fs::Root& dir, const scheme::AppPackage& package) {
  const fs::Root* root = &dir;
  // This Stat checks that the root is reachable and supplies the permission bits used for every
  // plugins/<name> directory below.
  auto info = root->Stat(".");
  if (!info) return info.error();
  // Without a manifest nothing is written, not even the plugin configs.
  if (!package.ExternalExtensionManifest) return platform::Error("no manifest to write");

  MaybeError errors;
  const FixHook manifest_hook = [](JsonObject& o) { return fixManifest(nullptr, o); };
  if (auto w = WriteStructToFile(*root, "manifest.json", JsonObject(package.ExternalExtensionManifest->ToJSON()),
                                 &manifest_hook);
      !w) {
    // Assigned rather than appended, so the manifest's failure always comes first in the joined
    // errors.
    errors = w.error();
  }

  const FixHook plugin_hook = [](JsonObject& o) { return fixPluginConfig(nullptr, o); };
  for (const auto& [name, config] : package.PluginConfigs) {
    if (auto made = root->MkdirAll(fs::Join({"plugins", name}), info->perm); !made) {
      // A directory that cannot be made skips only that plugin's config; the loop goes on to the
      // rest.
      errors = Append(std::move(errors), made.error());
      continue;
    }
    if (auto w = WriteStructToFile(*root, fs::Join({"plugins", name, "config.json"}), JsonObject(config.ToJSON()),
                                   &plugin_hook);
        !w) {
      errors = Append(std::move(errors), w.error());
    }
  }
  return errors;
}

}  // namespace scheme::apppackage
