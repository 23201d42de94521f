#include "internal/packager/ignore.h"

#include <iostream>
#include <string_view>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/match.h"
#include "platform/fsutil/path.h"

namespace internal::packager {

namespace fsutil = platform::fsutil;

void WarnOnStderr(const std::string& text) { std::cerr << "Warning: " << text << '\n'; }

platform::Result<std::vector<std::string>> GetIgnorePatterns(const std::string& path, const Warn& warn) {
  if (!fsutil::Exists(path)) {
    return platform::Fail(platform::Error("file not found at " + path).With(IgnoreFileNotFound{}));
  }
  auto file = fsutil::Open(path);
  if (!file) return std::unexpected(file.error());

  std::vector<std::string> patterns;
  std::string pending;  // the line read so far
  size_t line_no = 0;
  bool too_long = false;
  auto finish_line = [&] {
    ++line_no;
    if (too_long) {
      warn("line " + std::to_string(line_no) + " of " + path + " is longer than " + std::to_string(kMaxIgnoreLine) +
           " bytes; it was skipped");
    } else {
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (!pending.empty() && pending[0] != '#') patterns.push_back(pending);
    }
    pending.clear();
    too_long = false;
  };
  auto take = [&](std::string_view part) {
    if (too_long) return;
    // A line and its line feed must fit in kMaxIgnoreLine bytes.
    if (pending.size() + part.size() >= kMaxIgnoreLine) {
      too_long = true;
      pending.clear();
      return;
    }
    pending.append(part);
  };

  std::string buf(1 << 16, '\0');
  while (true) {
    auto n = file->Read(buf.data(), buf.size());
    if (!n) {
      warn("reading " + path + " stopped early: " + n.error().Text());
      break;
    }
    if (*n == 0) break;
    std::string_view chunk(buf.data(), *n);
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      take(chunk.substr(0, nl));
      finish_line();
      chunk.remove_prefix(nl + 1);
    }
    take(chunk);
  }
  if (!pending.empty() || too_long) finish_line();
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

bool ShouldIgnore(const std::string& path, const std::vector<std::string>& patterns) {
  const std::string ext = fsutil::Ext(path);
  const std::string base = fsutil::Base(path);
  const std::string cleaned = fsutil::Clean(path);
  for (const auto& p : patterns) {
    if (Matches(p, path, ext, base, cleaned)) return true;
  }
  // A pattern without meta characters expands to itself or to nothing, so
  // only wildcard patterns need the file system.
  for (const auto& p : patterns) {
    if (!fsutil::HasMeta(p)) continue;
    auto expanded = fsutil::Glob(p);
    if (!expanded) continue;
    for (const auto& e : *expanded) {
      if (Matches(e, path, ext, base, cleaned)) return true;
    }
  }
  return false;
}

}  // namespace internal::packager
