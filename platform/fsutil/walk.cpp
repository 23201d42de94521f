#include "platform/fsutil/walk.h"

#include <vector>

#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

// One directory the walk is in: its path and the entries still to visit.
struct Frame {
  std::string path;
  std::vector<DirEntry> entries;
  std::size_t next = 0;
};

// Visits path and, for a directory, what lies below it, with a stack of its
// own so that depth never costs the thread's stack.
Result<WalkAction> Walk(const std::string& start, const DirEntry& start_entry, const WalkDirFunc& fn) {
  std::vector<Frame> stack;
  // Reports one path and goes into it when it is a directory; false when the
  // walk must end.
  auto visit = [&](const std::string& path, const DirEntry& d) -> Result<bool> {
    auto act = fn(path, &d, nullptr);
    if (!act) return std::unexpected(act.error());
    if (*act == WalkAction::kSkipAll) return false;
    if (!d.IsDir()) {
      // A file asked to skip its siblings.
      if (*act == WalkAction::kSkipDir && !stack.empty()) stack.back().next = stack.back().entries.size();
      return true;
    }
    if (*act == WalkAction::kSkipDir) return true;
    auto entries = ReadDir(path);
    if (!entries) {
      auto again = fn(path, &d, &entries.error());
      if (!again) return std::unexpected(again.error());
      return *again != WalkAction::kSkipAll;
    }
    stack.push_back(Frame{path, std::move(*entries)});
    return true;
  };
  auto first = visit(start, start_entry);
  if (!first) return std::unexpected(first.error());
  if (!*first) return WalkAction::kSkipAll;
  while (!stack.empty()) {
    Frame& dir = stack.back();
    if (dir.next == dir.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry e = dir.entries[dir.next++];
    auto go = visit(Join({dir.path, e.name}), e);
    if (!go) return std::unexpected(go.error());
    if (!*go) return WalkAction::kSkipAll;
  }
  return WalkAction::kContinue;
}

}  // namespace

Status WalkDir(const std::string& root, const WalkDirFunc& fn) {
  auto info = Lstat(root);
  Result<WalkAction> r;
  if (!info) {
    r = fn(root, nullptr, &info.error());
  } else {
    DirEntry d;
    d.name = Base(root);
    d.type = info->type;
    r = Walk(root, d, fn);
  }
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace platform::fsutil
