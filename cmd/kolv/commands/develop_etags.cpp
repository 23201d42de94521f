// Local ETags and the normalised copies of the manifest and plugin configs.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "cmd/kolv/commands/develop.h"
#include "cmd/kolv/commands/creator.h"
#include "internal/entities/entities.h"
#include "internal/packager/packager.h"
#include "platform/crypto/crypto.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/walk.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"
#include "scheme/internal/schemas/records.h"

namespace cmd::kolv::commands {
namespace {

namespace fsutil = platform::fsutil;
namespace gojson = platform::gojson;
using OrderedJson = nlohmann::ordered_json;
using platform::gofmt::Sprintf;

// Hashing reads this much at a time, whatever the part size.
constexpr std::size_t kReadChunk = 1 << 20;

std::string backslashesToSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// The manifest members that the schema record models, by key.
const std::vector<std::string>& modelledManifestKeys() {
  static const std::vector<std::string> keys = {
      "adminControls", "configurations",  "connections", "eventHooks", "id", "info", "pluginTypeTranslationKeys",
      "corvantisScopes", "validDomains", "version"};
  return keys;
}

gojson::Options copyOptions() { return gojson::Options{.escape_html = true, .float64_numbers = true}; }

// A new private file "<temp>/<prefix><random>".
platform::Result<fsutil::File> createTempCopy(const std::string& prefix, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto random = platform::crypto::RandomBytes(8);
    if (!random) return std::unexpected(random.error());
    name = fsutil::Join({fsutil::TempDir(), prefix + platform::crypto::HexEncode(*random)});
    auto f = fsutil::CreateExclusive(name, 0600);
    if (f) return f;
    if (!fsutil::Exists(name)) return std::unexpected(f.error());
  }
  return platform::Fail("no free temporary name");
}

platform::Result<std::string> writeCopy(const std::string& prefix, const std::string& bytes,
                                        const std::string& createFailure) {
  std::string name;
  auto f = createTempCopy(prefix, name);
  if (!f) return platform::Fail(createFailure);
  auto written = f->WriteAll(bytes);
  if (written) written = f->Close();
  if (!written) {
    (void)fsutil::RemoveAll(name);
    return platform::Fail(Sprintf("error writing JSON file: %v", written.error().Text()));
  }
  return name;
}

}  // namespace

platform::Result<std::pair<OrderedJson, std::string>> getPluginConfigType(const std::string& configPath) {
  auto text = fsutil::ReadFile(configPath);
  if (!text) return std::unexpected(text.error());
  auto parsed = gojson::Parse(*text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) {
    return platform::Fail(Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}",
                                  parsed->is_array() ? "array" : parsed->is_string() ? "string"
                                                             : parsed->is_number() ? "number"
                                                             : parsed->is_boolean() ? "bool" : "null"));
  }
  auto type = parsed->find("type");
  if (type == parsed->end() || !type->is_string()) {
    return platform::Fail(Sprintf("%s missing required property 'type'", configPath));
  }
  std::string t = type->get<std::string>();
  return std::pair{std::move(*parsed), t};
}

platform::Result<std::string> normalisedPluginConfig(OrderedJson config) {
  if (auto t = config.find("type"); t != config.end() && t->is_string()) {
    auto registry = internal::entities::PluginTypeRegistryNames.find(t->get<std::string>());
    if (registry != internal::entities::PluginTypeRegistryNames.end()) *t = registry->second;
  }
  return gojson::MarshalIndent(gojson::SortKeys(config), "", "\t", copyOptions());
}

platform::Result<std::string> normalisedManifest(std::string_view text) {
  auto parsed = gojson::Parse(text);
  if (!parsed) return platform::Fail(Sprintf("error unmarshaling JSON: %v", parsed.error().Text()));
  if (!parsed->is_object()) {
    return platform::Fail("error unmarshaling JSON: the manifest's top level is not a JSON object");
  }
  OrderedJson out = gojson::SortKeys(*parsed);
  // A manifest the record rejects keeps its members as read; the validation
  // of the update or the submission reports it.
  scheme::internal::schemas::ExternalExtensionManifest record;
  if (record.Decode(*parsed)) {
    const OrderedJson fields = record.ToJSON();
    for (const auto& key : modelledManifestKeys()) {
      auto at = out.find(key);
      if (at == out.end()) continue;
      if (auto f = fields.find(key); f != fields.end()) {
        *at = *f;
      } else if (at->is_array()) {
        *at = OrderedJson::array();  // an empty list stays a list
      } else if (at->is_object()) {
        *at = OrderedJson::object();
      }
    }
  }
  auto bytes = gojson::MarshalIndent(out, "", "\t", copyOptions());
  if (!bytes) return platform::Fail(Sprintf("error formatting JSON: %v", bytes.error().Text()));
  return bytes;
}

PluginConfigPaths pluginConfigPaths(const std::string& root) {
  PluginConfigPaths configs;
  auto plugins = getPluginNamesAndPaths(root);
  if (!plugins) return configs;
  for (const auto& dir : plugins->paths) configs.insert(backslashesToSlashes(dir) + "/config.json");
  return configs;
}

bool isPluginConfig(const PluginConfigPaths& configs, const std::string& path) {
  const std::string p = backslashesToSlashes(path);
  return p.ends_with("/config.json") && configs.contains(p);
}

platform::Result<std::pair<std::string, bool>> formatJsonWorkaround(const std::string& root, const std::string& path,
                                                                    const PluginConfigPaths& configs) {
  if (isPluginConfig(configs, path)) {
    auto config = getPluginConfigType(path);
    if (!config) return std::unexpected(config.error());
    auto bytes = normalisedPluginConfig(std::move(config->first));
    if (!bytes) return platform::Fail(Sprintf("error marshaling JSON: %v", bytes.error().Text()));
    auto copy = writeCopy("tempConfig", *bytes, "error comparing plugin configs");
    if (!copy) return std::unexpected(copy.error());
    return std::pair{*copy, true};
  }
  if (backslashesToSlashes(path) == backslashesToSlashes(root + "/manifest.json")) {
    auto text = fsutil::ReadFile(path);
    if (!text) return platform::Fail(Sprintf("error reading JSON file: %v", text.error().Text()));
    auto bytes = normalisedManifest(*text);
    if (!bytes) return std::unexpected(bytes.error());
    auto copy = writeCopy("tempJsonFile.json", *bytes, "error creating temp file");
    if (!copy) return std::unexpected(copy.error());
    return std::pair{*copy, true};
  }
  return std::pair{path, false};
}

platform::Result<std::string> calculateS3ETag(const std::string& root, const std::string& path,
                                              std::uint64_t partSize, const PluginConfigPaths& configs) {
  if (partSize == 0) return platform::Fail("invalid part size 0");
  auto target = formatJsonWorkaround(root, path, configs);
  if (!target) return std::unexpected(target.error());
  struct Removal {
    std::string path;
    ~Removal() {
      if (!path.empty()) (void)fsutil::RemoveAll(path);
    }
  } removal{target->second ? target->first : std::string()};

  // Never waits on a FIFO; the caller has made sure this is a regular file
  // (or a link to one inside the extension).
  auto file = fsutil::Open(target->first, {.non_blocking = true});
  if (!file) return std::unexpected(file.error());
  auto info = file->Stat();
  if (!info) return std::unexpected(info.error());
  if (!info->IsRegular()) return platform::Fail(target->first + " is not a regular file");
  ::posix_fadvise(file->Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  platform::crypto::Hasher part(platform::crypto::Algorithm::Md5);
  std::string digests;  // binary part digests, 16 bytes each
  std::uint64_t inPart = 0;
  std::uint64_t parts = 0;
  // One buffer per thread for every file: a scan reads thousands of files.
  thread_local std::vector<char> buf(kReadChunk);
  for (;;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), partSize - inPart));
    auto n = file->Read(buf.data(), want);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    part.Update(std::string_view(buf.data(), *n));
    inPart += *n;
    if (inPart == partSize) {
      digests += part.Finish();
      ++parts;
      inPart = 0;
    }
  }
  if (inPart > 0) {
    digests += part.Finish();
    ++parts;
  }
  if (parts == 0) return "\"" + platform::crypto::HexEncode(platform::crypto::Md5("")) + "\"";
  if (parts == 1) return "\"" + platform::crypto::HexEncode(digests) + "\"";
  return "\"" + platform::crypto::HexEncode(platform::crypto::Md5(digests)) + "-" + std::to_string(parts) + "\"";
}

platform::Result<LocalEtags> getLocalEtags(const std::string& root, const std::vector<std::string>& patterns,
                                           int repeat) {
  const internal::packager::IgnoreMatcher matcher(patterns);
  for (;; ++repeat) {
    LocalEtags etags;
    const PluginConfigPaths configs = pluginConfigPaths(root);
    bool vanished = false;
    auto walked = fsutil::WalkDir(root, [&](const std::string& path, const fsutil::DirEntry* entry,
                                            const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
      if (err != nullptr) {
        if (fsutil::IsNotExist(*err) && repeat <= 1) {
          vanished = true;
          return platform::Fail(kRepeatScan);
        }
        return platform::Fail(*err);
      }
      if (matcher.ShouldIgnore(path)) {
        return entry->IsDir() ? fsutil::WalkAction::kSkipDir : fsutil::WalkAction::kContinue;
      }
      if (entry->IsDir()) {
        return entry->name == "node_modules" && path != root ? fsutil::WalkAction::kSkipDir
                                                             : fsutil::WalkAction::kContinue;
      }
      if (entry->type == fsutil::FileType::kOther) return fsutil::WalkAction::kContinue;
      if (entry->type == fsutil::FileType::kSymlink) {
        auto target = fsutil::RealPath(path);
        auto realRoot = fsutil::RealPath(root);
        if (!target || !realRoot || !within(*target, *realRoot)) return fsutil::WalkAction::kContinue;
        auto info = fsutil::Stat(*target);
        if (!info || !info->IsRegular()) return fsutil::WalkAction::kContinue;
      }
      const std::string name = backslashesToSlashes(path.substr(root.size()));
      auto etag = calculateS3ETag(root, path, kPartSize, configs);
      etags[name] = etag ? *etag : std::string();
      if (!etag) {
        // A file saved by rename, or deleted, between the listing and the
        // read is a moved entry like any other.
        if (!fsutil::Exists(path) && repeat <= 1) {
          vanished = true;
          return platform::Fail(kRepeatScan);
        }
        return platform::Fail(userError(Sprintf("Trouble determining etags for file at %v: %v", name,
                                                etag.error().Text()),
                                        "Try rerunning 'kolv develop extension'."));
      }
      if (etags.size() > kMaxLocalFiles) {
        return platform::Fail(
            userError(Sprintf("Trouble packaging extension; %d exceeds the limit of %d.", etags.size(), kMaxLocalFiles),
                      "Consider adding entries to the .kolvignore file to ignore unnecessary files."));
      }
      return fsutil::WalkAction::kContinue;
    });
    if (walked) return etags;
    if (!vanished) return std::unexpected(walked.error());
  }
}

}  // namespace cmd::kolv::commands
