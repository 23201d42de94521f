#include "scheme/apppackage/ignore.h"

#include <cerrno>
#include <iostream>
#include <string_view>
#include <unordered_set>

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

}  // namespace

platform::Result<std::vector<std::string>> GetIgnorePatterns(const fsutil::Root& root, const std::string& rel,
                                                             const Warn& warn) {
  const std::string path = root.Full(rel);
  auto data = root.ReadFileAnywhere(rel, kMaxIgnoreFileBytes);
  if (!data) {
    if (fsutil::IsNotExist(data.error())) {
      return platform::Fail(platform::Error("file not found at " + path).With(IgnoreFileNotFound{}));
    }
    return std::unexpected(data.error());
  }
  return ParsePatterns(*data, path, warn);
}

platform::Result<std::vector<std::string>> ReadIgnoreFile(const fsutil::Root& root, const std::string& rel,
                                                          const Warn& warn) {
  auto patterns = GetIgnorePatterns(root, rel, warn);
  if (patterns) return patterns;
  if (platform::Is<IgnoreFileNotFound>(patterns.error())) return std::vector<std::string>{};
  return platform::Fail(platform::Error(
      "Error: Trouble reading ignore file: " + patterns.error().Text() + ". Make it a readable file or remove it.",
      patterns.error()));
}

std::string IgnoreIndex::Edge(std::uint32_t node, std::string_view element) {
  std::string key(reinterpret_cast<const char*>(&node), sizeof node);
  key += element;
  return key;
}

void IgnoreIndex::Add(const std::string& entry) {
  whole_.insert(entry);
  std::string sep_entry(1, fsutil::kSeparator);
  sep_entry += entry;
  const std::string cleaned = fsutil::Clean(sep_entry);
  // A cleaned path that starts with the separator: its elements, last first.
  std::uint32_t node = 0;
  std::size_t end = cleaned.size();
  while (end > 1) {
    const std::size_t sep = cleaned.rfind(fsutil::kSeparator, end - 1);
    auto [it, added] = edges_.try_emplace(Edge(node, std::string_view(cleaned).substr(sep + 1, end - sep - 1)),
                                          static_cast<std::uint32_t>(ends_.size()));
    if (added) ends_.push_back(false);
    node = it->second;
    end = sep;
  }
  ends_[node] = true;
}

bool IgnoreIndex::Covers(const std::string& path, const std::string& ext, const std::string& base,
                         const std::string& cleaned) const {
  if (whole_.contains(path) || whole_.contains(ext) || whole_.contains(base)) return true;
  // The cleaned path ends with an entry's separator and elements: walk its
  // elements from the last, each one preceded by a separator.
  if (ends_[0] && cleaned.ends_with(fsutil::kSeparator)) return true;
  std::uint32_t node = 0;
  std::size_t end = cleaned.size();
  while (end > 0 && !edges_.empty()) {
    const std::size_t sep = cleaned.rfind(fsutil::kSeparator, end - 1);
    if (sep == std::string::npos) return false;
    auto it = edges_.find(Edge(node, std::string_view(cleaned).substr(sep + 1, end - sep - 1)));
    if (it == edges_.end()) return false;
    node = it->second;
    if (ends_[node]) return true;
    end = sep;
  }
  return false;
}

std::shared_ptr<IgnoreBudget> MakeIgnoreBudget(std::size_t glob_entries) {
  auto budget = std::make_shared<IgnoreBudget>();
  budget->glob.left = glob_entries;
  budget->total = glob_entries;
  return budget;
}

IgnoreMatcher::IgnoreMatcher(std::vector<std::string> patterns, Warn warn, std::size_t glob_entries)
    : IgnoreMatcher(std::move(patterns), std::move(warn), MakeIgnoreBudget(glob_entries)) {}

IgnoreMatcher::IgnoreMatcher(std::vector<std::string> patterns, Warn warn, std::shared_ptr<IgnoreBudget> budget)
    : patterns_(std::move(patterns)), warn_(std::move(warn)), budget_(std::move(budget)) {
  for (const auto& p : patterns_) given_.Add(p);
}

void IgnoreMatcher::Expand() const {
  expanded_.emplace();
  // A pattern without meta characters expands to itself or to nothing, so
  // only wildcard patterns need the file system. They share the budget with
  // every other matcher of the command, and a repeated pattern is expanded
  // once.
  IgnoreBudget& budget = *budget_;
  std::unordered_set<std::string_view> seen;
  for (const auto& p : patterns_) {
    if (budget.glob.exhausted) break;
    if (!fsutil::HasMeta(p) || !seen.insert(p).second) continue;
    auto globbed = fsutil::GlobBounded(p, budget.glob);
    if (!globbed) continue;
    if (globbed->truncated && budget.strict && budget.spent.empty()) {
      budget.spent = "the ignore pattern \"" + p + "\" reaches more than " + std::to_string(budget.total) + " entries" +
                     (budget.used ? " with the patterns before it" : "") +
                     ", past which what the ignore files keep back cannot be told; narrow the pattern";
    }
    if (globbed->truncated && !budget.strict && !budget.warned && warn_) {
      budget.warned = true;
      warn_("the ignore pattern \"" + p + "\" reaches more than " + std::to_string(budget.total) + " entries" +
            (budget.used ? " with the patterns before it" : "") +
            "; only the paths found before that are ignored through it or any later wildcard pattern");
    }
    budget.used = true;
    for (const auto& e : globbed->matches) expanded_->Add(e);
  }
}

bool IgnoreMatcher::ShouldIgnore(const std::string& path) const {
  if (patterns_.empty()) return false;
  const std::string ext = fsutil::Ext(path);
  const std::string base = fsutil::Base(path);
  const std::string cleaned = fsutil::Clean(path);
  if (given_.Covers(path, ext, base, cleaned)) return true;
  if (!expanded_) Expand();
  return expanded_->Covers(path, ext, base, cleaned);
}

platform::Status IgnoreMatcher::Spent() const {
  if (!budget_->strict) return {};
  if (!expanded_) Expand();
  if (budget_->spent.empty()) return {};
  return platform::Fail(budget_->spent);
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
