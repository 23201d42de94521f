/*
 * Finds, opens and caches the extension root for the running command, reads its manifest through
 * that opened root, and normalises session values and user answers. Relative paths are joined to
 * the working directory and cleaned lexically. loadPath either opens the path it is given or
 * searches upward from the working directory for manifest.json. Successful opens are kept in a
 * process-wide, mutex-guarded map keyed by absolute path, which rememberExtensionRoot can also
 * seed. The remaining functions read the environment and configuration, or map short answers to
 * canonical names.
 */
#include "cmd/kolv/commands/helpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "cmd/kolv/commands/settings.h"
#include "internal/controller/utils.h"
#include "internal/entities/rules.h"
#include "platform/config/config.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/root.h"

namespace cmd::kolv::commands {
namespace {
namespace fs = std::filesystem;

std::string lower(std::string s) {
  // Each char is passed as unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Like Go's filepath.Abs: joined with the working directory (by the name the
// shell gave it, links unresolved, while it names this directory) and
// cleaned.
platform::Result<std::string> absolute(const std::string& path) {
  fs::path p(path);
  if (p.is_relative()) {
    auto cwd = internal::controller::workingDirectory();
    if (!cwd) return std::unexpected(cwd.error());
    p = fs::path(*cwd) / p;
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool holdsManifest(const fs::path& dir) {
  struct stat st {};
  // Only existence is tested, so a manifest.json that is a directory or unreadable still marks the
  // directory as a root.
  return ::stat((dir / "manifest.json").c_str(), &st) == 0;
}

constexpr const char* kOutside = "the extension root";

// The roots this command has opened, by their absolute paths. Only opened
// roots are kept: a directory that is missing now may be made later by the
// command.
struct OpenedRoots {
  std::mutex mu;
  std::map<std::string, platform::fsutil::OpenedRoot> byPath;
};
OpenedRoots& openedRoots() {
  static OpenedRoots roots;
  return roots;
}

// The lock is held across Open, so two threads asking for the same key share one opened root
// instead of opening it twice.
platform::fsutil::OpenedRoot openOnce(const std::string& key, const std::string& dir) {
  auto& roots = openedRoots();
  std::lock_guard lock(roots.mu);
  if (auto it = roots.byPath.find(key); it != roots.byPath.end()) return it->second;
  auto opened = platform::fsutil::OpenedRoot::Open(dir, kOutside);
  if (opened) roots.byPath.emplace(key, opened);
  return opened;
}

}  // namespace

platform::Result<platform::fsutil::OpenedRoot> loadPath(const std::string& path) {
  if (!path.empty()) {
    auto abs = absolute(path);
    if (!abs) return platform::Fail("Error: Invalid path. Try running command again.");
    // As given: the paths the command prints are the user's. Files are
    // reached through the root's policy, which judges links where they lead.
    return openOnce(*abs, *abs);
  }
  // With no path given, the search starts at the working directory. On failure, root is that
  // absolute directory, which the error message names.
  auto [root, found] = findExtensionRootDir(".");
  if (!found) {
    return platform::Fail("Error: Invalid path: " + root + "; command must be run within an extension directory.");
  }
  return openOnce(root, root);
}

platform::fsutil::OpenedRoot openWorkingDirectory() { return platform::fsutil::OpenedRoot::Open("", kOutside); }

platform::Result<std::string> absolutePath(const std::string& path) {
  auto abs = absolute(path);
  if (!abs) return platform::Fail("Error: Invalid path. Try running command again.");
  return *abs;
}

void rememberExtensionRoot(const platform::fsutil::OpenedRoot& root) {
  if (!root) return;
  // Keyed by the absolute form of the root's own path, so it matches the key loadPath computes for
  // that directory. insert_or_assign replaces any root already cached there.
  auto abs = absolute(root.Path());
  if (!abs) return;
  auto& roots = openedRoots();
  std::lock_guard lock(roots.mu);
  roots.byPath.insert_or_assign(*abs, root);
}

std::pair<std::string, bool> findExtensionRootDir(const std::string& start) {
  auto abs = absolute(start);
  if (!abs) return {start, false};
  fs::path dir(*abs);
  if (holdsManifest(dir)) return {dir.string(), true};
  fs::path cur = dir;
  // Tries at most kExtensionRootSearchDepth ancestors. E.g. from /a/b/c/d it tries /a/b/c, /a/b,
  // /a and /, then stops because the parent of "/" is "/" itself.
  for (int level = 0; level < kExtensionRootSearchDepth; ++level) {
    fs::path parent = cur.parent_path();
    if (parent == cur || parent.empty()) break;
    cur = parent;
    if (holdsManifest(cur)) return {cur.string(), true};
  }
  return {dir.string(), false};
}

std::string manifestTroubleHint() { return internal::entities::ManifestSupportHint(); }

platform::Result<std::string> readExtensionManifestFromRootDir(const platform::fsutil::OpenedRoot& root) {
  std::string file = (fs::path(root.Path()) / "manifest.json").string();
  // Every failure names the manifest's full path and ends with the support hint.
  auto trouble = [&](const std::string& reason) {
    return platform::Fail("Error: Trouble reading extension manifest at " + file + ": " + reason + ". " +
                          manifestTroubleHint());
  };
  // The read goes through the opened root rather than by path, so the file read is the one below
  // the root this command opened.
  auto dir = root.For("manifest.json");
  if (!dir) return trouble(dir.error().Text());
  auto content = (*dir)->ReadFile("manifest.json");
  if (!content) return trouble(content.error().Text());
  return *content;
}

std::string getDataCenter() {
  if (const char* v = std::getenv("KOLV_DATA_CENTER")) return v;
  return platform::config::Default().GetString("datacenter");
}

std::string getUserID() {
  auto& store = platform::config::Default();
  std::string sub = store.GetString("veylaconnect.claims.sub");
  // Falls back to ldap.user, which handleLdapLogin stores, only when the claim subject is empty.
  return sub.empty() ? store.GetString("ldap.user") : sub;
}

platform::Result<std::string> getValidParty(const std::string& answer) {
  std::string a = lower(answer);
  // Lower-casing first makes "F", "First_Party" and "FIRST_PARTY" all map to first_party.
  if (a == "f" || a == "first_party") return std::string("first_party");
  if (a == "t" || a == "third_party") return std::string("third_party");
  return platform::Fail("Error: Invalid value for party; must be first_party or third_party. Try running command again.");
}

platform::Result<std::string> getValidBusinessScenario(const std::string& answer) {
  std::string a = lower(answer);
  // Unlike getValidParty, an empty answer is accepted and returned empty.
  if (a.empty()) return std::string();
  if (a == "i" || a == "integration") return std::string("integration");
  // Here "f" means feature_innovation, whereas in getValidParty it means first_party.
  if (a == "f" || a == "feature_innovation") return std::string("feature_innovation");
  return platform::Fail(
      "Error: Invalid value for business scenario; must be integration or feature_innovation. Try running command "
      "again.");
}

}  // namespace cmd::kolv::commands
