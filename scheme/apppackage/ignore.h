#pragma once
// The ignore file: ".kolvignore" at the extension root and in each plugin
// directory lists what must not be packaged or uploaded, one pattern a line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/match.h"

namespace platform::fsutil {
class Root;
}

namespace scheme::apppackage {

inline constexpr const char* kIgnoreFileName = ".kolvignore";
// Longest line, its line end included.
inline constexpr std::size_t kMaxIgnoreLine = 65536;
// Longest ignore file read; the lines before the bound count.
inline constexpr std::uint64_t kMaxIgnoreFileBytes = 4 << 20;
// Directory entries the wildcard patterns of all the ignore files of one
// command may read in all while they are expanded.
inline constexpr std::size_t kMaxGlobEntries = 100000;

// Payload of the "file not found at %s" error, which every caller treats as
// "no patterns".
struct IgnoreFileNotFound {};

// Receives warnings that must not stop the caller.
using Warn = std::function<void(const std::string&)>;
// Writes "Warning: <text>" to standard error.
void WarnOnStderr(const std::string& text);

// The patterns of the ignore file at rel below root, in file order. Empty
// lines and lines starting with "#" are skipped; blanks are kept; a carriage
// return before the line feed is dropped. A line longer than kMaxIgnoreLine
// is skipped with a warning and the lines after it still count, so one bad
// line never hides the rest. A missing file fails with "file not found at
// <path>"; a file that cannot be opened or read whole (no permission, a loop
// of links, a FIFO, a device, more than kMaxIgnoreFileBytes) fails with the
// error that names it. The file is opened without waiting, and read through
// a link wherever the link leads: patterns only keep files back, and never
// leave the machine.
platform::Result<std::vector<std::string>> GetIgnorePatterns(const platform::fsutil::Root& root,
                                                             const std::string& rel, const Warn& warn = WarnOnStderr);
// What every flow that packages, validates or sends files reads: no
// patterns for a missing file; for one that exists but cannot be read, the
// user message "Error: Trouble reading ignore file: <error>. Make it a
// readable file or remove it." (the error names the file), so that nothing
// is packaged or sent as if it were absent.
platform::Result<std::vector<std::string>> ReadIgnoreFile(const platform::fsutil::Root& root, const std::string& rel,
                                                          const Warn& warn = WarnOnStderr);

// Whether the path (as a directory walk gives it) is covered by a pattern:
// each pattern, and each path its glob expansion (relative patterns expand
// against the working directory) yields, is compared with the whole path,
// with the path's extension, with its base name, and with its trailing
// elements. An expansion never enters a directory through a symbolic link,
// and the expansions of the list stop after kMaxGlobEntries entries in all.
// For one path; many paths go through one IgnoreMatcher.
bool ShouldIgnore(const std::string& path, const std::vector<std::string>& patterns);

// Entries (patterns or the paths they expand to) as sets, so that a path is
// matched in time linear in its length however many entries there are.
class IgnoreIndex {
 public:
  // What a path can meet: an entry's text (equal texts share one) or its
  // cleaned form (equal forms share one).
  using Key = std::uint32_t;
  // The keys of the entry's text and of its cleaned form.
  std::pair<Key, Key> Add(const std::string& entry);
  // The four comparisons of ShouldIgnore for a path, its extension, its base
  // name and its cleaned form. With take, only the keys it takes cover.
  bool Covers(const std::string& path, const std::string& ext, const std::string& base, const std::string& cleaned,
              const std::function<bool(Key)>& take = nullptr) const;

 private:
  static Key TextKey(std::uint32_t id) { return id << 1; }
  static Key NodeKey(std::uint32_t node) { return node << 1 | 1; }
  // Entries whole, compared with the path, its extension and its base name.
  std::unordered_map<std::string, std::uint32_t> whole_;
  // Each entry cleaned after a separator, as a trie of its elements from the
  // last: a path whose trailing elements reach an end is covered. An edge is
  // keyed by the node it leaves (four bytes) and its element.
  static std::string Edge(std::uint32_t node, std::string_view element);
  std::unordered_map<std::string, std::uint32_t> edges_;
  std::vector<bool> ends_{false};  // per node; node 0 is the root
};

// What the wildcard patterns of one command's ignore files reach: each
// distinct pattern is expanded once, whichever files hold it (relative
// patterns expand against the working directory, the same for the whole
// command), and every path it reached is kept once with the patterns that
// reached it.
struct IgnoreExpansions {
  // Pattern to its number; kFailed for one that could not be expanded.
  static constexpr std::uint32_t kFailed = 0xFFFFFFFF;
  std::unordered_map<std::string, std::uint32_t> patterns;
  std::uint32_t count = 0;  // patterns numbered so far
  IgnoreIndex index;
  // The first pattern behind each key of index (kFailed for none), and,
  // for the few keys that more patterns reached, the others ascending.
  std::vector<std::uint32_t> first;
  std::unordered_map<IgnoreIndex::Key, std::vector<std::uint32_t>> more;
};

// The glob budget and the expansions that the matchers of every ignore file
// of one command share, so that many files with the same wildcard cost no
// more than one: the budget counts only what no file expanded before.
struct IgnoreBudget {
  platform::fsutil::GlobBudget glob;
  std::size_t total = 0;
  bool used = false;    // some expansion has drawn on it
  bool warned = false;  // the pattern that spent it has been named
  // A command that sends what it does not ignore cannot go on once the
  // budget is spent: its later patterns would keep nothing back. Then the
  // pattern that spent it is not warned of but named here.
  bool strict = false;
  std::string spent;
  IgnoreExpansions expansions;
};
// A fresh budget of glob_entries entries (tests make it small).
std::shared_ptr<IgnoreBudget> MakeIgnoreBudget(std::size_t glob_entries = kMaxGlobEntries);

// ShouldIgnore for many paths against one list: each pattern is cleaned and
// indexed once, the wildcard patterns are expanded on first need within the
// budget (a pattern some matcher of the budget expanded before is not
// expanded again), and the pattern whose expansion exhausted the budget is
// named through warn, once per budget.
class IgnoreMatcher {
 public:
  // With a budget of its own of glob_entries entries.
  explicit IgnoreMatcher(std::vector<std::string> patterns, Warn warn = nullptr,
                         std::size_t glob_entries = kMaxGlobEntries);
  // Drawing on a budget shared with the command's other matchers.
  IgnoreMatcher(std::vector<std::string> patterns, Warn warn, std::shared_ptr<IgnoreBudget> budget);
  bool ShouldIgnore(const std::string& path) const;
  const std::vector<std::string>& Patterns() const { return patterns_; }
  // With a strict budget: the failure that ends the command when the
  // wildcard patterns spent it (expanding them first); nothing otherwise.
  platform::Status Spent() const;
  // IgnoredOnTheWay below: each directory on the way is judged once per
  // matcher and root, however many targets lie below it.
  bool IgnoredOnTheWay(const platform::fsutil::Root& root, const std::string& rel) const;

 private:
  void Expand() const;
  // Whether a key of the shared expansions came from one of our patterns.
  bool Takes(IgnoreIndex::Key key) const;
  std::vector<std::string> patterns_;
  Warn warn_;
  std::shared_ptr<IgnoreBudget> budget_;
  IgnoreIndex given_;
  mutable bool expanded_ = false;
  mutable std::vector<std::uint32_t> sources_;  // our wildcard patterns' numbers, ascending
  mutable std::unordered_map<IgnoreIndex::Key, bool> taken_;  // of the keys more patterns reached
  // The verdicts of the directories judged on the way to targets below one
  // root, as a tree of their names.
  struct Verdicts {
    std::string root;
    std::unordered_map<std::string, std::uint32_t> children;  // node (four bytes) and name to node
    std::vector<char> ignored{0};                              // per node; node 0 is the root
  };
  mutable std::optional<Verdicts> verdicts_;
};

// Whether a walk of root under matcher would leave rel ("/"-separated,
// below root, clean as Root::Located gives it) out: rel, or a directory on
// the way to it, is ignored. A link is followed only to a target that passes
// this, as the link itself did. Each directory on the way is judged once
// per matcher, so a target costs the length of its path, not its depth
// times that.
bool IgnoredOnTheWay(const IgnoreMatcher& matcher, const platform::fsutil::Root& root, const std::string& rel);

}  // namespace scheme::apppackage
