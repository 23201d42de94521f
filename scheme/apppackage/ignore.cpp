/*
 * Reads ignore files into pattern lists and matches paths against them. IgnoreMatcher first checks
 * a path against an IgnoreIndex of its literal patterns, and only on a miss expands its wildcard
 * patterns once, through a budget and expansions shared with the command's other matchers. Keys in
 * the shared index remember which patterns reached them, so each matcher accepts only keys its own
 * patterns produced. IgnoredOnTheWay caches directory verdicts per root so shared prefixes are
 * judged once.
 */
#include "scheme/apppackage/ignore.h"

#include <unistd.h>

#include <algorithm>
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
    // A last line with no line feed takes the rest of the data.
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    // A line and its line feed must fit in kMaxIgnoreLine bytes.
    if (line.size() >= kMaxIgnoreLine) {
      if (warn) {
        warn("line " + std::to_string(line_no) + " of " + path + " is longer than " +
             std::to_string(kMaxIgnoreLine) + " bytes; it was skipped");
      }
      continue;
    }
    // The carriage return is dropped after the length check, so it counts toward the bound; a line
    // of just "\r" becomes empty and is skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only fully empty lines are skipped: a line of blanks stays a pattern.
    if (!line.empty() && line[0] != '#') patterns.emplace_back(line);
  }
  return patterns;
}

}  // namespace

platform::Result<std::vector<std::string>> GetIgnorePatterns(const fsutil::Root& root, const std::string& rel,
                                                             const Warn& warn) {
  // The full path is built only for messages.
  const std::string path = root.Full(rel);
  auto data = root.ReadFileAnywhere(rel, kMaxIgnoreFileBytes);
  if (!data) {
    if (fsutil::IsNotExist(data.error())) {
      // The payload lets ReadIgnoreFile tell a missing file from one that cannot be read without
      // parsing the message.
      return platform::Fail(platform::Error("file not found at " + path).With(IgnoreFileNotFound{}));
    }
    // Any other read error is passed on unchanged.
    return std::unexpected(data.error());
  }
  return ParsePatterns(*data, path, warn);
}

platform::Result<std::vector<std::string>> ReadIgnoreFile(const fsutil::Root& root, const std::string& rel,
                                                          const Warn& warn) {
  auto patterns = GetIgnorePatterns(root, rel, warn);
  if (patterns) return patterns;
  // A missing file means no patterns; anything else is wrapped in the user message with the cause
  // kept beneath it.
  if (platform::Is<IgnoreFileNotFound>(patterns.error())) return std::vector<std::string>{};
  return platform::Fail(platform::Error(
      "Error: Trouble reading ignore file: " + patterns.error().Text() + ". Make it a readable file or remove it.",
      patterns.error()));
}

std::string IgnoreIndex::Edge(std::uint32_t node, std::string_view element) {
  // The node's four raw bytes form a fixed-length prefix, so node and element can never blur into
  // one another.
  std::string key(reinterpret_cast<const char*>(&node), sizeof node);
  key += element;
  return key;
}

std::pair<IgnoreIndex::Key, IgnoreIndex::Key> IgnoreIndex::Add(const std::string& entry) {
  // A new text takes the next id; a repeated text keeps the id it first got.
  const auto text = whole_.try_emplace(entry, static_cast<std::uint32_t>(whole_.size())).first->second;
  std::string sep_entry(1, fsutil::kSeparator);
  sep_entry += entry;
  // Cleaning after a leading separator keeps ".." from climbing above it: "a/b/" becomes "/a/b"
  // and ".." becomes just the separator.
  const std::string cleaned = fsutil::Clean(sep_entry);
  // A cleaned path that starts with the separator: its elements, last first.
  std::uint32_t node = 0;
  std::size_t end = cleaned.size();
  // For "/a/b": element "b" leads from node 0 to a node, then "a" leads on to a node marked as an
  // end. An entry that cleans to the separator alone marks node 0.
  while (end > 1) {
    const std::size_t sep = cleaned.rfind(fsutil::kSeparator, end - 1);
    auto [it, added] = edges_.try_emplace(Edge(node, std::string_view(cleaned).substr(sep + 1, end - sep - 1)),
                                          static_cast<std::uint32_t>(ends_.size()));
    if (added) ends_.push_back(false);
    node = it->second;
    end = sep;
  }
  ends_[node] = true;
  // Text keys are even and node keys odd, so both kinds share one key space without colliding.
  return {TextKey(text), NodeKey(node)};
}

bool IgnoreIndex::Covers(const std::string& path, const std::string& ext, const std::string& base,
                         const std::string& cleaned, const std::function<bool(Key)>& take) const {
  // Whole-text matches: the path itself, its extension or its base name equal to an entry.
  for (const std::string* s : {&path, &ext, &base}) {
    auto it = whole_.find(*s);
    if (it != whole_.end() && (!take || take(TextKey(it->second)))) return true;
  }
  // The cleaned path ends with an entry's separator and elements: walk its
  // elements from the last, each one preceded by a separator.
  if (ends_[0] && cleaned.ends_with(fsutil::kSeparator) && (!take || take(NodeKey(0)))) return true;
  std::uint32_t node = 0;
  std::size_t end = cleaned.size();
  // For cleaned "x/a/b" and entry "a/b", "b" then "a" reach the end node, so the path is covered;
  // "xa/b" is not, since elements only split at separators. A first element with no separator
  // before it is never matched here. With take, an end it refuses lets the walk go on to longer
  // entries.
  while (end > 0 && !edges_.empty()) {
    const std::size_t sep = cleaned.rfind(fsutil::kSeparator, end - 1);
    if (sep == std::string::npos) return false;
    auto it = edges_.find(Edge(node, std::string_view(cleaned).substr(sep + 1, end - sep - 1)));
    if (it == edges_.end()) return false;
    node = it->second;
    if (ends_[node] && (!take || take(NodeKey(node)))) return true;
    end = sep;
  }
  return false;
}

std::shared_ptr<IgnoreBudget> MakeIgnoreBudget(std::size_t glob_entries) {
  auto budget = std::make_shared<IgnoreBudget>();
  budget->glob.left = glob_entries;
  // total keeps the starting size for messages while glob.left runs down.
  budget->total = glob_entries;
  return budget;
}

IgnoreMatcher::IgnoreMatcher(std::vector<std::string> patterns, Warn warn, std::size_t glob_entries)
    : IgnoreMatcher(std::move(patterns), std::move(warn), MakeIgnoreBudget(glob_entries)) {}

IgnoreMatcher::IgnoreMatcher(std::vector<std::string> patterns, Warn warn, std::shared_ptr<IgnoreBudget> budget)
    : patterns_(std::move(patterns)), warn_(std::move(warn)), budget_(std::move(budget)) {
  // Literal patterns are indexed at once; nothing touches the file system until a path misses
  // them.
  for (const auto& p : patterns_) given_.Add(p);
}

void IgnoreMatcher::Expand() const {
  // Set first so that every later call skips expansion, whatever happens below.
  expanded_ = true;
  // A pattern without meta characters expands to itself or to nothing, so
  // only wildcard patterns need the file system. Each is expanded once for
  // every matcher of the budget: a pattern another file expanded before
  // costs nothing more.
  IgnoreBudget& budget = *budget_;
  IgnoreExpansions& expansions = budget.expansions;
  for (const auto& p : patterns_) {
    if (!fsutil::HasMeta(p)) continue;
    if (auto known = expansions.patterns.find(p); known != expansions.patterns.end()) {
      // A pattern that failed before is skipped, not retried.
      if (known->second != IgnoreExpansions::kFailed) sources_.push_back(known->second);
      continue;
    }
    // Once the budget is exhausted, later new wildcard patterns are not recorded and reach
    // nothing.
    if (budget.glob.exhausted) continue;
    auto globbed = fsutil::GlobBounded(p, budget.glob);
    if (!globbed) {
      expansions.patterns.emplace(p, IgnoreExpansions::kFailed);
      continue;
    }
    // Under a strict budget only the first pattern to run past the bound is named; later ones
    // leave the message alone.
    if (globbed->truncated && budget.strict && budget.spent.empty()) {
      budget.spent = "the ignore pattern \"" + p + "\" reaches more than " + std::to_string(budget.total) + " entries" +
                     (budget.used ? " with the patterns before it" : "") +
                     ", past which what the ignore files keep back cannot be told; narrow the pattern";
    }
    // A non-strict budget warns once for all of its matchers.
    if (globbed->truncated && !budget.strict && !budget.warned && warn_) {
      budget.warned = true;
      warn_("the ignore pattern \"" + p + "\" reaches more than " + std::to_string(budget.total) + " entries" +
            (budget.used ? " with the patterns before it" : "") +
            "; only the paths found before that are ignored through it or any later wildcard pattern");
    }
    budget.used = true;
    const std::uint32_t number = expansions.count++;
    expansions.patterns.emplace(p, number);
    sources_.push_back(number);
    for (const auto& e : globbed->matches) {
      const auto [text, cleaned] = expansions.index.Add(e);
      for (const auto key : {text, cleaned}) {
        // New keys are filled with kFailed so that the first pattern that reaches a key claims it.
        if (key >= expansions.first.size()) expansions.first.resize(key + 1, IgnoreExpansions::kFailed);
        std::uint32_t& first = expansions.first[key];
        if (first == IgnoreExpansions::kFailed) {
          first = number;
        } else if (first != number) {
          auto& more = expansions.more[key];
          // Numbers only grow, so each list ascends; the back check stops one pattern from being
          // listed twice when two of its matches share a key.
          if (more.empty() || more.back() != number) more.push_back(number);
        }
      }
    }
  }
  // Patterns may repeat or be known from earlier matchers in any order, so the list is sorted and
  // deduplicated for binary search.
  std::sort(sources_.begin(), sources_.end());
  sources_.erase(std::unique(sources_.begin(), sources_.end()), sources_.end());
}

bool IgnoreMatcher::Takes(IgnoreIndex::Key key) const {
  const IgnoreExpansions& expansions = budget_->expansions;
  // Every key the index passes here was added by Expand, so first has an entry for it.
  if (std::binary_search(sources_.begin(), sources_.end(), expansions.first[key])) return true;
  auto more = expansions.more.find(key);
  if (more == expansions.more.end()) return false;
  // Only keys reached by several patterns are memoised, since only they need the longer search.
  auto [memo, fresh] = taken_.try_emplace(key, false);
  if (!fresh) return memo->second;
  // Both lists ascend: each of the shorter is looked for in the longer.
  const auto& from = more->second;
  // Searching the shorter list in the longer costs the shorter's size times the log of the
  // longer's.
  const auto& shorter = from.size() < sources_.size() ? from : sources_;
  const auto& longer = from.size() < sources_.size() ? sources_ : from;
  memo->second = std::any_of(shorter.begin(), shorter.end(), [&](std::uint32_t n) {
    return std::binary_search(longer.begin(), longer.end(), n);
  });
  return memo->second;
}

bool IgnoreMatcher::ShouldIgnore(const std::string& path) const {
  // An empty list ignores nothing and never expands.
  if (patterns_.empty()) return false;
  const std::string ext = fsutil::Ext(path);
  const std::string base = fsutil::Base(path);
  const std::string cleaned = fsutil::Clean(path);
  if (given_.Covers(path, ext, base, cleaned)) return true;
  if (!expanded_) Expand();
  // No wildcard pattern of ours reached anything.
  if (sources_.empty()) return false;
  const IgnoreExpansions& expansions = budget_->expansions;
  // A matcher that holds every pattern expanded takes every key.
  if (sources_.size() == expansions.count) return expansions.index.Covers(path, ext, base, cleaned);
  return expansions.index.Covers(path, ext, base, cleaned, [this](IgnoreIndex::Key key) { return Takes(key); });
}

platform::Status IgnoreMatcher::Spent() const {
  // A non-strict budget never fails and is not expanded here.
  if (!budget_->strict) return {};
  if (!expanded_) Expand();
  // The message is shared, so any matcher of a budget whose wildcard patterns spent it reports it.
  if (budget_->spent.empty()) return {};
  return platform::Fail(budget_->spent);
}

bool IgnoreMatcher::IgnoredOnTheWay(const fsutil::Root& root, const std::string& rel) const {
  // Located gives clean paths below the root; any other is judged prefix by
  // prefix, as the walk would name each.
  if (rel == "." || rel.empty() || rel != fsutil::Clean(rel) || fsutil::IsAbs(rel) || rel == ".." ||
      rel.starts_with("../")) {
    // Each prefix is judged in turn: for "a/../b", "a", then "a/..", then "a/../b". The search
    // starts one byte in, so a leading "/" does not yield an empty first prefix.
    std::size_t end = 0;
    while (end != std::string::npos) {
      end = rel.find('/', end + 1);
      if (ShouldIgnore(root.Full(rel.substr(0, end)))) return true;
    }
    return false;
  }
  // Verdicts hold for one root name at a time; a different root starts the tree afresh.
  if (!verdicts_ || verdicts_->root != root.Name()) verdicts_.emplace(Verdicts{root.Name(), {}, {0}});
  Verdicts& v = *verdicts_;
  std::uint32_t node = 0;
  for (std::size_t start = 0;;) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string key(reinterpret_cast<const char*>(&node), sizeof node);
    key.append(rel, start, end - start);
    auto [it, fresh] = v.children.try_emplace(std::move(key), static_cast<std::uint32_t>(v.ignored.size()));
    // Each prefix is judged once: after "a/b/c", a call for "a/b/d" reuses the verdicts for "a"
    // and "a/b" and only judges "a/b/d".
    if (fresh) v.ignored.push_back(ShouldIgnore(root.Full(std::string_view(rel).substr(0, end))) ? 1 : 0);
    node = it->second;
    // The first ignored directory on the way settles the answer.
    if (v.ignored[node] != 0) return true;
    if (end == rel.size()) return false;
    start = end + 1;
  }
}

bool IgnoredOnTheWay(const IgnoreMatcher& matcher, const fsutil::Root& root, const std::string& rel) {
  return matcher.IgnoredOnTheWay(root, rel);
}

bool ShouldIgnore(const std::string& path, const std::vector<std::string>& patterns) {
  // A fresh matcher per call: its own full budget, no warnings, nothing cached across calls.
  return IgnoreMatcher(patterns).ShouldIgnore(path);
}

}  // namespace scheme::apppackage
