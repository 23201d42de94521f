// The deep sync: local ETags against the registry's, then an incremental
// update or a quiet resubmission, and the reload broadcast.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cmd/kolv/commands/develop.h"
#include "cmd/kolv/commands/creator.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "internal/controller/utils.h"
#include "internal/server/pluginconfig.h"
#include "internal/packager/packager.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/table/printable.h"
#include "platform/table/utf8.h"
#include "platform/gofmt/gofmt.h"

namespace cmd::kolv::commands {
namespace {

namespace fsutil = platform::fsutil;
namespace entities = internal::entities;
using platform::gofmt::Sprintf;

constexpr const char* kResubmit = "resubmit";

std::unexpected<platform::Error> resubmit() { return platform::Fail(platform::Error(kResubmit).With(NeedsResubmission{})); }
// Quiet submissions in a row within one sync before the user is asked: a
// file that keeps changing must not resubmit without end.
constexpr int kMaxResubmissionsInARow = 3;

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// path.Join of a storage prefix and a relative name.
std::string joinKey(const std::string& prefix, const std::string& name) {
  if (prefix.empty()) return name.empty() ? std::string() : fsutil::Clean(name);
  return fsutil::Clean(prefix + "/" + name);
}

std::vector<std::string> fields(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The private root (the last private prefix with exactly one "/") and the
// plugins' private prefixes relative to it, each with a leading "/".
std::pair<std::string, std::vector<std::string>> privatePrefixes(const entities::DevelopContext& context) {
  std::string root;
  for (const auto& p : context.PrivatePrefixes) {
    if (std::count(p.begin(), p.end(), '/') == 1) root = p;
  }
  std::vector<std::string> plugins;
  for (const auto& p : context.PrivatePrefixes) {
    if (p == root) continue;
    plugins.push_back("/" + (!root.empty() && p.starts_with(root) ? p.substr(root.size()) : p));
  }
  return {root, plugins};
}

// Refuses a context that lists more than a sync can need: its keys would be
// built and sent for every stored file.
platform::Status withinStorageBounds(const entities::DevelopContext& context) {
  if (context.S3KeyToEtag.size() > kMaxStoredFiles) {
    return platform::Fail(Sprintf("the develop context lists %d stored files, more than the limit of %d",
                                  context.S3KeyToEtag.size(), kMaxStoredFiles));
  }
  for (const auto* list : {&context.PrivatePrefixes, &context.PublicPrefixes}) {
    if (list->size() > kMaxStoredFiles) {
      return platform::Fail(Sprintf("the develop context lists %d storage prefixes, more than the limit of %d",
                                    list->size(), kMaxStoredFiles));
    }
    for (const auto& prefix : *list) {
      if (prefix.size() > kMaxStoragePrefixBytes) {
        return platform::Fail(Sprintf(
            "the develop context holds a storage prefix of %d bytes, more than the limit of %d", prefix.size(),
            kMaxStoragePrefixBytes));
      }
    }
  }
  return {};
}

// The public prefixes of a context, sorted: those that begin with an id are
// next to each other, found by binary search, and the last of them in the
// context's order by a range maximum, whatever the number of prefixes and
// plugins.
class PublicPrefixes {
 public:
  explicit PublicPrefixes(const std::vector<std::string>& prefixes) : prefixes_(prefixes) {
    for (std::size_t i = 0; i < prefixes.size(); ++i) sorted_.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return prefixes_[a] < prefixes_[b]; });
    // latest_[k][i]: the last index among sorted_[i] to sorted_[i + 2^k - 1].
    latest_.push_back(sorted_);
    for (std::size_t width = 2; width <= sorted_.size(); width *= 2) {
      const auto& below = latest_.back();
      std::vector<std::uint32_t> level(sorted_.size() - width + 1);
      for (std::size_t i = 0; i < level.size(); ++i) level[i] = std::max(below[i], below[i + width / 2]);
      latest_.push_back(std::move(level));
    }
  }

  const std::string* LastBeginningWith(std::string_view id) const {
    const auto begins = [&](std::uint32_t i) { return std::string_view(prefixes_[i]).substr(0, id.size()) < id; };
    const auto first = std::partition_point(sorted_.begin(), sorted_.end(), begins);
    const auto end = std::partition_point(first, sorted_.end(),
                                          [&](std::uint32_t i) { return prefixes_[i].starts_with(id); });
    if (first == end) return nullptr;
    const std::size_t lo = static_cast<std::size_t>(first - sorted_.begin());
    const std::size_t count = static_cast<std::size_t>(end - first);
    std::size_t k = 0;
    while ((std::size_t{2} << k) <= count) ++k;
    const std::uint32_t last = std::max(latest_[k][lo], latest_[k][lo + count - (std::size_t{1} << k)]);
    return &prefixes_[last];
  }

 private:
  const std::vector<std::string>& prefixes_;
  std::vector<std::uint32_t> sorted_;
  std::vector<std::vector<std::uint32_t>> latest_;
};

// A file the sync could not send, and why.
struct Unsent {
  std::string name, reason;
};

// Names each file the sync could not send, one warning line each.
void warnUnsent(Logger& logger, const std::vector<Unsent>& unsent) {
  for (const auto& u : unsent) {
    // A name that is not UTF-8 is shown with its bytes escaped, so that two
    // such names never look alike.
    const std::string name =
        platform::table::ValidUTF8(u.name) ? platform::table::PrintableLine(u.name) : Sprintf("%q", u.name);
    logger.Info("Warning: " + name + " was not synced: " +
                platform::table::PrintableLine(u.reason));
  }
}

// The upload reads each file as the scan did: through the root, a link only
// to a file inside that the ignore rules let through, and not at all once an
// ignore file written meanwhile covers it. A file it cannot read is
// recorded, with the reason.
std::function<platform::Result<std::string>(const std::string&)> uploadReader(
    const fsutil::OpenedRoot& dir, SyncIgnore ignore, std::shared_ptr<std::vector<Unsent>> unsent) {
  return [dir, ignore = std::move(ignore), unsent](const std::string& name) -> platform::Result<std::string> {
    auto fail = [&](const platform::Error& e) -> platform::Result<std::string> {
      unsent->push_back({name, e.Text()});
      return std::unexpected(e);
    };
    if (!dir) return fail(dir.error());
    const fsutil::Root& r = *dir;
    const std::string rel = name.substr(name.find_first_not_of('/') == std::string::npos ? name.size()
                                                                                         : name.find_first_not_of('/'));
    std::string where;
    auto file = openForSync(r, rel, ignore, &where);
    if (!file) return fail(file.error());
    auto data = fsutil::ReadOpened(*file);
    if (!data) return fail(data.error());
    // Judged after the read: an ignore file written before the content was
    // is seen.
    if (!ignore.StillSends(r, rel) || (where != fsutil::Clean(rel) && !ignore.StillSends(r, where))) {
      return fail(platform::Error("an ignore file came to cover it while the sync ran"));
    }
    return data;
  };
}

}  // namespace

bool needsResubmission(const std::string& root, const std::string& name, const PluginConfigPaths& configs) {
  return name.find("/assets/") != std::string::npos || name.find("/translations/") != std::string::npos ||
         name.find("/images/") != std::string::npos || isPluginConfig(configs, fsutil::Join({root, name})) ||
         name == "/manifest.json" || name.ends_with("/worker.js");
}

platform::Status addToFilenameToS3Mapping(DevelopKeysMap& keys, const std::map<std::string, std::string>& publicDirs,
                                          const std::string& name, const std::string& privateRoot) {
  std::string privateKey = joinKey(privateRoot, name);
  std::string publicKey;
  auto parts = fields(name, '/');
  if (name.starts_with("/plugins/") && parts.size() > 3 && parts[3] == "public") {
    // The one local public directory that can begin the name is its own
    // plugin's: a lookup, not a scan of every plugin for every name.
    auto match = publicDirs.find("/plugins/" + parts[2] + "/public");
    if (match == publicDirs.end()) return resubmit();
    std::string replaced = name;
    replaced.replace(0, match->first.size(), match->second);
    publicKey = fsutil::Clean(replaced);
    if (privateKey.empty() || publicKey.empty()) return resubmit();
  }
  keys[slashes(name)] = entities::DevelopKeys{slashes(privateKey), slashes(publicKey)};
  return {};
}

platform::Result<DevelopKeysMap> getFilenamesToS3Keys(const fsutil::OpenedRoot& opened, LocalEtags local,
                                                      LocalEtags remote, const entities::DevelopContext& context) {
  const std::string& root = opened.Path();
  auto dir = opened.For("plugins");
  auto plugins = dir ? getPluginNamesAndPaths(**dir) : platform::Result<PluginListing>(std::unexpected(dir.error()));
  if (!plugins) {
    return platform::Fail(
        userError(Sprintf("Trouble getting plugin names and/or paths: %v.", plugins.error().Text()), ""));
  }
  // Every key of a sync is made from a prefix and a name, and sent.
  if (auto st = withinStorageBounds(context); !st) return std::unexpected(st.error());
  const auto* dirs = &plugins->paths;
  auto [privateRoot, pluginPrefixes] = privatePrefixes(context);
  const std::unordered_set<std::string_view> privateDirs(pluginPrefixes.begin(), pluginPrefixes.end());
  const PublicPrefixes publicPrefixes(context.PublicPrefixes);
  std::map<std::string, std::string> publicDirs;
  const std::string slashRoot = slashes(root);
  for (const auto& plugin : *dirs) {
    auto config = internal::server::GetPluginConfig(**dir, plugin + "/config.json");
    if (!config) return std::unexpected(config.error());
    // Of the public prefixes that begin with the plugin's id the last one
    // counts.
    const std::string* prefix = publicPrefixes.LastBeginningWith(config->ID);
    if (prefix == nullptr) continue;
    std::string rel = slashes(plugin);
    if (rel.starts_with(slashRoot)) rel = rel.substr(slashRoot.size());
    rel += "/";
    publicDirs[rel + "public"] = *prefix;
    // Some private plugin prefix must begin the plugin's directory.
    bool known = false;
    for (std::size_t n = 0; n <= rel.size() && !known; ++n) {
      known = privateDirs.contains(std::string_view(rel).substr(0, n));
    }
    if (!known) return resubmit();
  }
  DevelopKeysMap keys;
  for (const auto& [name, etag] : local) {
    remote.erase(name);
    if (auto s = addToFilenameToS3Mapping(keys, publicDirs, name, privateRoot); !s) return std::unexpected(s.error());
  }
  for (const auto& [name, etag] : remote) {
    if (auto s = addToFilenameToS3Mapping(keys, publicDirs, name, privateRoot); !s) return std::unexpected(s.error());
  }
  return keys;
}

platform::Result<std::pair<DevelopKeysMap, std::vector<entities::DevelopKeys>>> compareFileHashMaps(
    const LocalEtags& local, LocalEtags remote, const DevelopKeysMap& keys) {
  DevelopKeysMap upload;
  for (const auto& [name, etag] : local) {
    auto key = keys.find(name);
    if (key == keys.end()) {
      return platform::Fail(userError(Sprintf("Unknown file: %v, found in extension directory.", name),
                                      "Try running command again."));
    }
    auto stored = remote.find(name);
    if (stored == remote.end()) {
      upload[name] = key->second;
    } else {
      if (stored->second != etag) upload[name] = key->second;
      remote.erase(stored);
    }
  }
  // remote is a sorted map: the delete list comes out in byte order.
  std::vector<entities::DevelopKeys> deletes;
  for (const auto& [name, etag] : remote) {
    auto key = keys.find(name);
    if (key != keys.end()) deletes.push_back(key->second);
  }
  return std::pair{std::move(upload), std::move(deletes)};
}

FlowResult Develop::deepSync(const internal::transaction::Context& ctx) const {
  Develop self = *this;  // works on its own copy
  int resubmissions = 0;
  // Each retry and each resubmission is the next turn of this loop.
  for (;;) {
    auto root = self.extensionRoot ? platform::Result<fsutil::OpenedRoot>(*self.extensionRoot) : loadPath(flags::path);
    if (!root) return FlowResult{root.error().Text(), root.error()};
    auto opened = internal::controller::OpenExtensionRoot(*root);
    if (!opened) return FlowResult{opened.error().Text(), opened.error()};
    const fsutil::Root* dir = *opened;
    auto manifest = internal::controller::ReadManifestContentsFromFile(*dir);
    if (!manifest) return FlowResult{manifest.error().Text(), manifest.error()};
    if (manifest->Version != self.version) {
      const std::string text =
          userError("Manifest version updated;", "rerun 'kolv develop extension' to continue developing.");
      return FlowResult{text, platform::Error(text)};
    }
    // What the package leaves out is never sent: the root's ignore file,
    // every plugin's and the top-level "packages".
    auto ignore = SyncIgnore::Read(*dir);
    if (!ignore) return FlowResult{ignore.error().Text(), ignore.error()};
    self.ignorePatterns = ignore->RootPatterns();

    // A failure offered to the user: Continue starts over, Pause ends.
    auto retry = [&](const std::string& text) -> std::optional<FlowResult> {
      if (auto answer = self.promptToContinue(text); !answer) {
        return FlowResult{answer.error().Text(), answer.error()};
      }
      return std::nullopt;
    };
    bool resubmit = false;

    std::vector<UnsendableFile> unsendable;
    auto local = scanLocalEtags(*dir, *ignore, 0, &unsendable);
    if (!local) {
      if (auto end = retry("Error getting hashes:\n" + local.error().Text())) return *end;
      continue;
    }
    // What cannot be sent under its own name is named, never deleted at the
    // registry as if it were gone, and keeps the sync from counting as done.
    auto unsent = std::make_shared<std::vector<Unsent>>();
    LocalEtags remote(developContext->S3KeyToEtag.begin(), developContext->S3KeyToEtag.end());
    // A file too large for any package is never hashed, yet it is a change:
    // the trial package judges it (unless the ignore files keep it back) and
    // fails the sync at once, as it would fail the next submission.
    bool tooLarge = false;
    for (auto& u : unsendable) {
      remote.erase(u.name);
      tooLarge = tooLarge || u.tooLarge;
      unsent->push_back({std::move(u.name), std::move(u.reason)});
    }
    auto keys = getFilenamesToS3Keys(*root, *local, remote, *developContext);
    DevelopKeysMap upload;
    std::vector<entities::DevelopKeys> deletes;
    if (!keys) {
      if (!platform::Is<NeedsResubmission>(keys.error())) {
        if (auto end = retry(Sprintf("Error identifying changed files: %v", keys.error().Text()))) return *end;
        continue;
      }
      logger->Info("Detected a new or deleted plugin. Syncing extension...");
      resubmit = true;
    } else {
      auto diff = compareFileHashMaps(*local, remote, *keys);
      if (!diff) {
        if (auto end = retry("Error identifying changed files")) return *end;
        continue;
      }
      upload = std::move(diff->first);
      deletes = std::move(diff->second);
      if (upload.empty() && deletes.empty() && !tooLarge) {
        warnUnsent(*logger, *unsent);
        return FlowResult::Ok();
      }
      if (!upload.empty()) {
        logger->Info("\nFiles to upload:\n");
        const PluginConfigPaths configs = pluginConfigPaths(*dir);
        for (const auto& [name, keysOfName] : upload) {
          const bool full = needsResubmission(root->Path(), name, configs);
          // One line per file, whatever its name holds.
          const std::string shown = platform::table::PrintableLine(name);
          logger->Info(full ? shown + "*" : shown);
          resubmit = resubmit || full;
        }
        if (resubmit) logger->Info("\n*Files will take longer to upload");
      }
    }

    if (resubmit) {
      if (++resubmissions > kMaxResubmissionsInARow) {
        resubmissions = 0;
        if (auto end = retry(Sprintf("The extension was resubmitted %d times in a row and still differs from the "
                                     "registry's copy; files may be changing during the submission.",
                                     kMaxResubmissionsInARow))) {
          return *end;
        }
        continue;
      }
      if (auto submitted = self.submitExtensionHook(true); !submitted.ok()) {
        if (auto end = retry(submitted.message)) return *end;
        continue;
      }
      auto fresh = developController.DevelopService->Get(ctx, manifest->ID, self.version);
      if (!fresh) return FlowResult{fresh.error().Text(), fresh.error()};
      *developContext = std::move(*fresh);
      watchingForChangesMessage(unsent->empty());
      continue;
    }

    entities::DevelopRequest request{.ExtensionID = manifest->ID, .Version = self.version};
    request.FilesToUpload = upload;
    request.FileKeysToDelete = deletes;
    request.ReadUpload = uploadReader(*root, *ignore, unsent);
    auto updated = developController.DevelopPrereleaseExtension(ctx, *root, request);
    if (!updated) {
      if (auto end = retry(Sprintf("Error syncing extension updates: %v", updated.error().Text()))) return *end;
      continue;
    }
    *developContext = std::move(*updated);
    const bool publicFiles =
        std::any_of(upload.begin(), upload.end(), [](const auto& entry) { return !entry.second.Public.empty(); });
    if (publicFiles) broadcastSse("iframe", eventClients());
    warnUnsent(*logger, *unsent);
    watchingForChangesMessage(unsent->empty());
    return FlowResult::Ok();
  }
}

}  // namespace cmd::kolv::commands
