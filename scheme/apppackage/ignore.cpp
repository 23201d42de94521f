#include "scheme/apppackage/ignore.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string_view>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/match.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/table/printable.h"

namespace scheme::apppackage {

namespace fsutil = platform::fsutil;

// Warnings name paths of the extension, which may hold any byte.
void WarnOnStderr(const std::string& text) { std::cerr << "Warning: " << platform::table::PrintableLine(text) << '\n'; }

namespace {

// The patterns of an ignore file's bytes.
std::vector<std::string> ParsePatterns(std::string_view data, const std::string& path, const Warn& warn) {
  std::vector<std::string> patterns;
  size_t line_no = 0;
  while (!data.empty()) {
    ++line_no;
    const size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    // A line and its line feed must fit in kMaxIgnoreLine bytes.
    if (line.size() >= kMaxIgnoreLine) {
      if (warn) {
        warn("line " + std::to_string(line_no) + " of " + path + " is longer than " +
             std::to_string(kMaxIgnoreLine) + " bytes; it was skipped");
      }
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] != '#') patterns.emplace_back(line);
  }
  return patterns;
}

platform::Result<std::vector<std::string>> FromRead(platform::Result<std::string> data, const std::string& path,
                                                    const Warn& warn) {
  if (!data) {
    if (fsutil::IsNotExist(data.error())) {
      return platform::Fail(platform::Error("file not found at " + path).With(IgnoreFileNotFound{}));
    }
    if (!platform::Is<fsutil::TooLarge>(data.error())) return std::unexpected(data.error());
    return platform::Fail(data.error());
  }
  return ParsePatterns(*data, path, warn);
}

}  // namespace

platform::Result<std::vector<std::string>> GetIgnorePatterns(const fsutil::Root& root, const std::string& rel,
                                                             const Warn& warn) {
  const std::string path = root.Full(rel);
  auto data = root.ReadFile(rel, kMaxIgnoreFileBytes);
  if (!data && platform::Is<fsutil::TooLarge>(data.error())) {
    // The lines within the bound still count.
    auto file = root.OpenFile(rel);
    if (!file) return std::unexpected(file.error());
    std::string head(kMaxIgnoreFileBytes, '\0');
    auto n = file->ReadAt(head.data(), head.size(), 0);
    if (!n) return std::unexpected(n.error());
    head.resize(*n);
    if (auto cut = head.rfind('\n'); cut != std::string::npos) head.resize(cut + 1);
    if (warn) warn("reading " + path + " stopped after " + std::to_string(kMaxIgnoreFileBytes) + " bytes");
    return ParsePatterns(head, path, warn);
  }
  return FromRead(std::move(data), path, warn);
}

platform::Result<std::vector<std::string>> GetIgnorePatterns(const std::string& path, const Warn& warn) {
  // Any place may be named here; only the waiting, the file type and the
  // size are guarded.
  std::string abs = path;
  if (!fsutil::IsAbs(abs)) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return platform::Fail(fsutil::PathError("getwd", path, errno));
    abs = fsutil::Join({cwd, path});
  }
  auto root = fsutil::Root::Open("/");
  if (!root) return std::unexpected(root.error());
  auto patterns = GetIgnorePatterns(*root, abs.substr(1), warn);
  if (!patterns && platform::Is<IgnoreFileNotFound>(patterns.error())) {
    return platform::Fail(platform::Error("file not found at " + path).With(IgnoreFileNotFound{}));
  }
  return patterns;
}

namespace {

bool Matches(const std::string& entry, const std::string& path, const std::string& ext, const std::string& base,
             const std::string& cleaned) {
  if (entry == path || entry == ext || entry == base) return true;
  std::string sep_entry(1, fsutil::kSeparator);
  sep_entry += entry;
  return cleaned.ends_with(fsutil::Clean(sep_entry));
}

}  // namespace

IgnoreMatcher::IgnoreMatcher(std::vector<std::string> patterns, Warn warn)
    : patterns_(std::move(patterns)), warn_(std::move(warn)) {}

void IgnoreMatcher::Expand() const {
  expanded_.emplace();
  // A pattern without meta characters expands to itself or to nothing, so
  // only wildcard patterns need the file system.
  for (const auto& p : patterns_) {
    if (!fsutil::HasMeta(p)) continue;
    auto globbed = fsutil::GlobBounded(p, kMaxGlobEntries);
    if (!globbed) continue;
    if (globbed->truncated && warn_) {
      warn_("the ignore pattern \"" + p + "\" reaches more than " + std::to_string(kMaxGlobEntries) +
            " entries; only the paths found before that are ignored through it");
    }
    for (auto& e : globbed->matches) expanded_->push_back(std::move(e));
  }
}

bool IgnoreMatcher::ShouldIgnore(const std::string& path) const {
  if (patterns_.empty()) return false;
  const std::string ext = fsutil::Ext(path);
  const std::string base = fsutil::Base(path);
  const std::string cleaned = fsutil::Clean(path);
  for (const auto& p : patterns_) {
    if (Matches(p, path, ext, base, cleaned)) return true;
  }
  if (!expanded_) Expand();
  for (const auto& e : *expanded_) {
    if (Matches(e, path, ext, base, cleaned)) return true;
  }
  return false;
}

bool IgnoredOnTheWay(const IgnoreMatcher& matcher, const fsutil::Root& root, const std::string& rel) {
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = rel.find('/', end + 1);
    if (matcher.ShouldIgnore(root.Full(rel.substr(0, end)))) return true;
  }
  return false;
}

bool ShouldIgnore(const std::string& path, const std::vector<std::string>& patterns) {
  return IgnoreMatcher(patterns).ShouldIgnore(path);
}

}  // namespace scheme::apppackage
