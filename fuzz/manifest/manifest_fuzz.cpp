// The decoders of manifest.json, a plugin's config.json and the translation
// files: the schema library's strict records, the tool's own manifest record
// with its writer, and the plugin config the tool reads and rewrites.
//
// Holds for every input: each decoder gives a record or an error; a record
// written out decodes again to the same bytes; the records decode alike from
// either parsed form (keys in file order or sorted); the manifest writer
// leaves a JSON object that keeps every key the record does not model; a
// plugin config written back reads back as the same record, its metadata
// the same value (or the same text, where it holds a number too large).

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/common/fuzz.h"
#include "fuzz/common/json.h"
#include "internal/entities/entities.h"
#include "internal/server/pluginconfig.h"
#include "platform/fsutil/root.h"
#include "platform/gojson/gojson.h"
#include "scheme/internal/schemas/records.h"

namespace kolv::fuzz::manifest_target {

namespace gojson = platform::gojson;
namespace schemas = scheme::internal::schemas;

template <class R>
void CheckRecord(std::string_view text, const platform::Result<gojson::OrderedJson>& parsed) {
  R record;
  const bool ok = record.UnmarshalJSON(text).has_value();
  if (parsed) {
    R ordered, sorted;
    KOLV_FUZZ_CHECK(ordered.Decode(*parsed).has_value() == ok);
    KOLV_FUZZ_CHECK(sorted.Decode(ToMap(*parsed)).has_value() == ok);
  }
  if (!ok) return;
  auto written = gojson::Marshal(record.ToJSON());
  KOLV_FUZZ_CHECK(written.has_value());
  R again;
  KOLV_FUZZ_CHECK(again.UnmarshalJSON(*written).has_value());
  auto rewritten = gojson::Marshal(again.ToJSON());
  KOLV_FUZZ_CHECK(rewritten && *rewritten == *written);
}

// Keys the tool's manifest record models; every other key of the file
// survives a write.
const std::set<std::string>& ModelledKeys() {
  static const std::set<std::string> keys = {"id",       "info",  "version", "settings",    "connections",
                                             "metadata", "appID", "appInfo", "validDomains"};
  return keys;
}

// The manifest writer and plugin-config reader take a path, or the file
// below the extension root that the file policy opens; both forms are met.
template <class Manifest>
platform::Status WriteManifest(const Manifest& manifest, const std::filesystem::path& path) {
  if constexpr (requires { manifest.WriteExtensionManifest(path.string()); }) {
    return manifest.WriteExtensionManifest(path.string());
  } else {
    auto root = platform::fsutil::Root::Open(path.parent_path().string());
    KOLV_FUZZ_CHECK(root.has_value());
    return manifest.WriteExtensionManifest(*root, path.filename().string());
  }
}

template <class Path>
auto ReadPluginConfig(const Path& path) {
  if constexpr (requires { internal::server::GetPluginConfig(path.string()); }) {
    return internal::server::GetPluginConfig(path.string());
  } else {
    auto root = platform::fsutil::Root::Open(path.parent_path().string());
    KOLV_FUZZ_CHECK(root.has_value());
    return internal::server::GetPluginConfig(*root, path.filename().string());
  }
}

std::string Float64Form(const gojson::OrderedJson& value) {
  auto text = gojson::Marshal(gojson::SortKeys(value), {.float64_numbers = true});
  KOLV_FUZZ_CHECK(text.has_value());
  return *text;
}

void CheckManifest(std::string_view text, const platform::Result<gojson::OrderedJson>& parsed) {
  namespace entities = internal::entities;
  entities::ExtensionManifest manifest;
  if (parsed) (void)entities::FromJSON(*parsed, manifest);
  (void)manifest.GetExtensionID();
  (void)manifest.GetConnections();

  auto written = gojson::Marshal(entities::ToJSON(manifest));
  KOLV_FUZZ_CHECK(written.has_value());
  auto reparsed = gojson::Parse(*written);
  KOLV_FUZZ_CHECK(reparsed.has_value());
  entities::ExtensionManifest again;
  KOLV_FUZZ_CHECK(entities::FromJSON(*reparsed, again).has_value());
  auto rewritten = gojson::Marshal(entities::ToJSON(again));
  KOLV_FUZZ_CHECK(rewritten && *rewritten == *written);

  const auto path = kolv::fuzz::ScratchDir() / "manifest.json";
  kolv::fuzz::WriteFile(path, text);
  auto st = WriteManifest(manifest, path);
  const bool mergeable = parsed && (parsed->is_object() || parsed->is_null());
  KOLV_FUZZ_CHECK(st.has_value() == mergeable);
  if (!st) return;
  auto after = gojson::Parse(kolv::fuzz::ReadFile(path));
  KOLV_FUZZ_CHECK(after && after->is_object());
  if (!parsed->is_object()) return;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (ModelledKeys().count(it.key())) continue;
    auto kept = after->find(it.key());
    KOLV_FUZZ_CHECK(kept != after->end());
    KOLV_FUZZ_CHECK(Float64Form(*kept) == Float64Form(it.value()));
  }
}

void CheckPluginConfig(std::string_view text) {
  namespace server = internal::server;
  const auto path = kolv::fuzz::ScratchDir() / "config.json";
  kolv::fuzz::WriteFile(path, text);
  auto config = ReadPluginConfig(path);
  if (!config) return;
  auto bytes = server::MarshalPluginConfig(*config);
  KOLV_FUZZ_CHECK(bytes.has_value());
  auto shape = gojson::Parse(*bytes);
  KOLV_FUZZ_CHECK(shape && shape->is_object() && shape->size() == 5);

  kolv::fuzz::WriteFile(path, *bytes);
  auto back = ReadPluginConfig(path);
  KOLV_FUZZ_CHECK(back.has_value());
  KOLV_FUZZ_CHECK(back->ID == config->ID && back->Type == config->Type && back->Version == config->Version);
  KOLV_FUZZ_CHECK(back->Credentials == config->Credentials);
  KOLV_FUZZ_CHECK(back->Metadata.has_value() == config->Metadata.has_value());
  if (config->Metadata) {
    // The same value, or the same number that no float64 holds.
    auto before = gojson::Parse(*config->Metadata);
    auto now = gojson::Parse(*back->Metadata);
    KOLV_FUZZ_CHECK(before.has_value() == now.has_value());
    KOLV_FUZZ_CHECK(before ? *before == *now : before.error().Text() == now.error().Text());
  }
  auto again = server::MarshalPluginConfig(*back);
  KOLV_FUZZ_CHECK(again && *again == *bytes);
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Text(data, size);
  const auto parsed = gojson::Parse(text);
  CheckRecord<schemas::ExternalExtensionManifest>(text, parsed);
  CheckRecord<schemas::ExternalPluginConfig>(text, parsed);
  CheckRecord<schemas::ExtensionTranslations>(text, parsed);
  CheckRecord<schemas::PluginTranslations>(text, parsed);
  CheckManifest(text, parsed);
  CheckPluginConfig(text);
  return 0;
}

const Register registered("manifest", TestOneInput);

}  // namespace kolv::fuzz::manifest_target
