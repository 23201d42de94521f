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
#include "platform/fsutil/root.h"
#include "platform/fsutil/temp.h"
#include "platform/fsutil/walk.h"
#include "platform/gofmt/gofmt.h"
#include "platform/table/utf8.h"
#include "platform/gojson/gojson.h"
#include "scheme/internal/schemas/records.h"

namespace cmd::kolv::commands {
namespace {

namespace fsutil = platform::fsutil;
namespace gojson = platform::gojson;
using OrderedJson = nlohmann::ordered_json;
using platform::gofmt::Sprintf;

constexpr const char* kNotUTF8Name = "its name is not valid UTF-8, which the upload cannot send as it is";
constexpr const char* kBackslashName = "its name holds a backslash, which the upload takes for a directory separator";

// Hashing reads this much at a time, whatever the part size.
constexpr std::size_t kReadChunk = 1 << 20;

std::string backslashesToSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The manifest members that the schema record models, by key.
const std::vector<std::string>& modelledManifestKeys() {
  static const std::vector<std::string> keys = {
      "adminControls", "configurations",  "connections", "eventHooks", "id", "info", "pluginTypeTranslationKeys",
      "corvantisScopes", "validDomains", "version"};
  return keys;
}

gojson::Options copyOptions() { return gojson::Options{.escape_html = true, .float64_numbers = true}; }

// A new private file "<temp>/<prefix><random>" with bytes; it stays
// registered with the process's ways out until its reader takes it.
platform::Result<std::string> writeCopy(const std::string& prefix, const std::string& bytes,
                                        const std::string& createFailure) {
  auto f = fsutil::CreateTemp(fsutil::TempDir(), prefix + "*", 0600);
  if (!f) return platform::Fail(createFailure);
  auto written = f->file.WriteAll(bytes);
  if (written) written = f->file.Close();
  if (!written) return platform::Fail(Sprintf("error writing JSON file: %v", written.error().Text()));
  return f->path.Release();
}

}  // namespace

platform::Result<std::pair<OrderedJson, std::string>> getPluginConfigType(const fsutil::Root& root,
                                                                         const std::string& rel) {
  const std::string configPath = root.Full(rel);
  auto text = root.ReadFile(rel);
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

PluginConfigPaths pluginConfigPaths(const fsutil::Root& root) {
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

platform::Result<std::pair<std::string, bool>> formatJsonWorkaround(const fsutil::Root& root, const std::string& rel,
                                                                    const PluginConfigPaths& configs) {
  const std::string path = root.Full(rel);
  if (isPluginConfig(configs, path)) {
    auto config = getPluginConfigType(root, rel);
    if (!config) return std::unexpected(config.error());
    auto bytes = normalisedPluginConfig(std::move(config->first));
    if (!bytes) return platform::Fail(Sprintf("error marshaling JSON: %v", bytes.error().Text()));
    auto copy = writeCopy("tempConfig", *bytes, "error comparing plugin configs");
    if (!copy) return std::unexpected(copy.error());
    return std::pair{*copy, true};
  }
  if (fsutil::Clean(rel) == "manifest.json") {
    auto text = root.ReadFile(rel);
    if (!text) return platform::Fail(Sprintf("error reading JSON file: %v", text.error().Text()));
    auto bytes = normalisedManifest(*text);
    if (!bytes) return std::unexpected(bytes.error());
    auto copy = writeCopy("tempJsonFile.json", *bytes, "error creating temp file");
    if (!copy) return std::unexpected(copy.error());
    return std::pair{*copy, true};
  }
  return std::pair{path, false};
}

platform::Result<std::string> calculateS3ETag(const fsutil::Root& root, const std::string& rel,
                                              std::uint64_t partSize, const PluginConfigPaths& configs,
                                              fsutil::File* opened) {
  if (partSize == 0) return platform::Fail("invalid part size 0");
  auto target = formatJsonWorkaround(root, rel, configs);
  if (!target) return std::unexpected(target.error());
  platform::exits::TempPath copy;
  if (target->second) copy = platform::exits::Take(target->first, platform::exits::Kind::kFile);

  // The extension's own file is read through its root: never a FIFO, never
  // through a link that leads out. A copy lies in the temporary directory.
  platform::Result<fsutil::File> file = target->second ? fsutil::Open(target->first, {.non_blocking = true})
                                        : opened != nullptr ? platform::Result<fsutil::File>(std::move(*opened))
                                                            : root.OpenFile(rel);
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

SyncIgnore::SyncIgnore(std::vector<std::string> rootPatterns) {
  auto budget = scheme::apppackage::MakeIgnoreBudget();
  budget->strict = true;
  root_ = std::make_shared<const internal::packager::IgnoreMatcher>(std::move(rootPatterns), nullptr, budget);
  for (const auto& p : root_->Patterns()) wildcards_ = wildcards_ || fsutil::HasMeta(p);
}

platform::Result<SyncIgnore> SyncIgnore::Read(const fsutil::Root& root, const scheme::apppackage::Warn& warn) {
  auto files = internal::packager::ReadIgnoreFiles(root, warn);
  if (!files) return std::unexpected(files.error());
  // One budget for every file, strict: past it the later patterns would keep
  // nothing back, and what they name would be sent.
  auto budget = scheme::apppackage::MakeIgnoreBudget();
  budget->strict = true;
  SyncIgnore ignore({});
  ignore.root_ = std::make_shared<const internal::packager::IgnoreMatcher>(std::move(files->root), warn, budget);
  (void)ignore.root_->Spent();  // expanded now; the scan reports a spent budget
  for (const auto& p : ignore.root_->Patterns()) ignore.wildcards_ = ignore.wildcards_ || fsutil::HasMeta(p);
  for (auto& [name, patterns] : files->plugins) {
    if (patterns.empty()) continue;
    auto matcher = std::make_shared<const internal::packager::IgnoreMatcher>(std::move(patterns), warn, budget);
    (void)matcher->Spent();
    for (const auto& p : matcher->Patterns()) ignore.wildcards_ = ignore.wildcards_ || fsutil::HasMeta(p);
    ignore.plugins_.emplace(name, std::move(matcher));
  }
  return ignore;
}

std::string_view SyncIgnore::PluginOf(std::string_view rel) {
  const std::string_view plugins = internal::packager::kPluginsDir;
  if (!rel.starts_with(plugins) || rel.size() <= plugins.size() || rel[plugins.size()] != '/') return {};
  rel.remove_prefix(plugins.size() + 1);
  return rel.substr(0, rel.find('/'));
}

bool SyncIgnore::Ignores(const std::string& full, const std::string& rel) const {
  if (rel == internal::packager::kPackagesDir) return true;
  if (root_->ShouldIgnore(full)) return true;
  // A plugin's file judges its own directory too, as the packager's walk of
  // that directory does.
  const std::string_view plugin = PluginOf(rel);
  if (plugin.empty()) return false;
  auto own = plugins_.find(plugin);
  return own != plugins_.end() && own->second->ShouldIgnore(full);
}

bool SyncIgnore::Excludes(const fsutil::Root& root, const std::string& rel) const {
  const std::string dir = "/" + rel;
  if (dir.find("/node_modules/") != std::string::npos) return true;
  const std::string_view packages = internal::packager::kPackagesDir;
  if (rel == packages || (rel.starts_with(packages) && rel[packages.size()] == '/')) return true;
  // Each matcher judges the directories on the way once, however many
  // paths below them are asked about: a deep link target costs its length.
  if (root_->IgnoredOnTheWay(root, rel)) return true;
  const std::string_view plugin = PluginOf(rel);
  if (plugin.empty()) return false;
  auto own = plugins_.find(plugin);
  return own != plugins_.end() && own->second->IgnoredOnTheWay(root, rel);
}

bool SyncIgnore::StillSends(const fsutil::Root& root, const std::string& rel) const {
  const scheme::apppackage::Warn quiet = [](const std::string&) {};
  auto now = internal::packager::ReadIgnoreFile(root, internal::packager::kIgnoreFileName, quiet);
  if (!now) return false;
  const std::string_view plugin = PluginOf(rel);
  std::vector<std::string> pluginNow;
  // Only a plugin's directory has an ignore file of its own, not a file
  // standing in "plugins".
  if (!plugin.empty() && rel.size() > std::string_view(internal::packager::kPluginsDir).size() + 1 + plugin.size()) {
    auto own = internal::packager::ReadIgnoreFile(
        root, fsutil::Join({internal::packager::kPluginsDir, std::string(plugin), internal::packager::kIgnoreFileName}),
        quiet);
    if (!own) return false;
    pluginNow = std::move(*own);
  }
  auto held = plugin.empty() ? plugins_.end() : plugins_.find(plugin);
  const std::vector<std::string> none;
  const std::vector<std::string>& pluginThen = held == plugins_.end() ? none : held->second->Patterns();
  // Unchanged: rel was judged by these very patterns already.
  if (*now == root_->Patterns() && pluginNow == pluginThen) return !Excludes(root, rel);
  auto budget = scheme::apppackage::MakeIgnoreBudget();
  budget->strict = true;
  SyncIgnore fresh({});
  fresh.root_ = std::make_shared<const internal::packager::IgnoreMatcher>(std::move(*now), nullptr, budget);
  if (!fresh.root_->Spent()) return false;
  if (!pluginNow.empty()) {
    auto matcher = std::make_shared<const internal::packager::IgnoreMatcher>(std::move(pluginNow), nullptr, budget);
    if (!matcher->Spent()) return false;
    fresh.plugins_.emplace(std::string(plugin), std::move(matcher));
  }
  return !fresh.Excludes(root, rel);
}

platform::Result<fsutil::File> openForSync(const fsutil::Root& root, const std::string& rel, const SyncIgnore& ignore,
                                           std::string* located) {
  auto file = root.OpenFile(rel);
  if (!file) return std::unexpected(file.error());
  auto where = root.Located(*file);
  if (!where) return std::unexpected(where.error());
  // Where it lies is rel itself unless a link led elsewhere: the scan judged
  // rel, so only another place is judged again.
  if (*where != fsutil::Clean(rel) && ignore.Excludes(root, *where)) {
    return platform::Fail(platform::Error("it points to an ignored path").With(IgnoredTarget{}));
  }
  if (located != nullptr) *located = std::move(*where);
  return file;
}

platform::Result<LocalEtags> getLocalEtags(const fsutil::Root& root, const std::vector<std::string>& patterns,
                                           int repeat, std::vector<UnsendableFile>* unsendable) {
  return scanLocalEtags(root, SyncIgnore(patterns), repeat, unsendable);
}

platform::Result<LocalEtags> scanLocalEtags(const fsutil::Root& root, const SyncIgnore& ignore, int repeat,
                                            std::vector<UnsendableFile>* unsendable) {
  // Past the budget the later wildcards would keep nothing back.
  if (auto spent = ignore.Spent(); !spent) return std::unexpected(spent.error());
  for (;; ++repeat) {
    LocalEtags etags;
    std::vector<UnsendableFile> unsent;
    const PluginConfigPaths configs = pluginConfigPaths(root);
    bool vanished = false;
    auto walked = root.Walk(".", [&](const std::string& path, const std::string& rel, const fsutil::DirEntry* entry,
                                     const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
      if (err != nullptr) {
        if (fsutil::IsNotExist(*err) && repeat <= 1) {
          vanished = true;
          return platform::Fail(kRepeatScan);
        }
        return platform::Fail(*err);
      }
      if (ignore.Ignores(path, rel)) {
        return entry->IsDir() ? fsutil::WalkAction::kSkipDir : fsutil::WalkAction::kContinue;
      }
      if (entry->IsDir()) {
        return entry->name == "node_modules" && rel != "." ? fsutil::WalkAction::kSkipDir
                                                           : fsutil::WalkAction::kContinue;
      }
      if (entry->type == fsutil::FileType::kOther) return fsutil::WalkAction::kContinue;
      // A link is followed once, to a regular file inside the extension that
      // the ignore rules would have sent too: a link must not carry a secret
      // the extension's own .kolvignore keeps back. What is hashed is what
      // was judged, however the tree changes meanwhile.
      auto target = openForSync(root, rel, ignore);
      if (!target && entry->type == fsutil::FileType::kSymlink) return fsutil::WalkAction::kContinue;
      std::uint64_t size = 0;
      if (target) {
        auto info = target->Stat();
        if (!info || !info->IsRegular()) return fsutil::WalkAction::kContinue;
        size = info->size;
      } else if (platform::Is<IgnoredTarget>(target.error()) || platform::Is<fsutil::OutsideRoot>(target.error()) ||
                 platform::Is<fsutil::NotRegular>(target.error())) {
        // Exchanged since it was listed for what the scan must not send.
        return fsutil::WalkAction::kContinue;
      }
      const std::string name = "/" + rel;
      // The upload names files with backslashes for separators: a backslash
      // that is part of a name here cannot be told from one. The request is
      // JSON text, which turns bytes that are not UTF-8 into U+FFFD: two such
      // names would meet in one key.
      if (fsutil::kSeparator != '\\' && rel.find('\\') != std::string::npos) {
        unsent.push_back({name, kBackslashName});
        return fsutil::WalkAction::kContinue;
      }
      if (!platform::table::ValidUTF8(rel)) {
        unsent.push_back({name, kNotUTF8Name});
        return fsutil::WalkAction::kContinue;
      }
      // Too large for any upload or package: hashing it would cost its whole
      // size on every sync for nothing.
      if (size > fsutil::kMaxFileBytes) {
        unsent.push_back(
            {name, "it is larger than the limit of " + std::to_string(fsutil::kMaxFileBytes) + " bytes", true});
        return fsutil::WalkAction::kContinue;
      }
      auto etag = target ? calculateS3ETag(root, rel, kPartSize, configs, &*target)
                         : platform::Result<std::string>(std::unexpected(target.error()));
      etags[name] = etag ? *etag : std::string();
      if (!etag) {
        // A file saved by rename, or deleted, between the listing and the
        // read is a moved entry like any other.
        if (auto gone = root.Lstat(rel); !gone && fsutil::IsNotExist(gone.error()) && repeat <= 1) {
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
    if (walked) {
      if (unsendable != nullptr) *unsendable = std::move(unsent);
      return etags;
    }
    if (!vanished) return std::unexpected(walked.error());
  }
}

}  // namespace cmd::kolv::commands
