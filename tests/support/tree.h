#pragma once
// Test support: what a directory tree holds, to show that an operation
// changed the one place it should and nothing else.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tests::support {

// Every path below top, relative to it, with what it is: "dir", "link
// <target>" or "file <mode in decimal> <bytes>". Nothing below the
// directories in skip is listed.
inline std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& top,
                                                       const std::set<std::string>& skip = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(top).string();
    if (skip.count(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      out[rel] = "file " + std::to_string(static_cast<unsigned>(st.permissions())) + " " + bytes.str();
    }
  }
  return out;
}

// What changed from before to after: "+path what;" for a new path, "~path
// what;" for one that changed, then "-path;" for each one gone.
inline std::string TreeChanges(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, what] : after) {
    auto was = before.find(path);
    if (was == before.end()) {
      out += "+" + path + " " + what + ";";
    } else if (was->second != what) {
      out += "~" + path + " " + what + ";";
    }
  }
  for (const auto& [path, what] : before) {
    if (!after.count(path)) out += "-" + path + ";";
  }
  return out;
}

// The paths that TreeChanges names, in path order.
inline std::vector<std::string> ChangedPaths(const std::map<std::string, std::string>& before,
                                             const std::map<std::string, std::string>& after) {
  std::set<std::string> paths;
  for (const auto& [path, what] : after) {
    auto was = before.find(path);
    if (was == before.end() || was->second != what) paths.insert(path);
  }
  for (const auto& [path, what] : before) {
    if (!after.count(path)) paths.insert(path);
  }
  return {paths.begin(), paths.end()};
}

}  // namespace tests::support
