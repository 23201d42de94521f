#include "platform/fsutil/walk.h"

#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

Result<WalkAction> Walk(const std::string& path, const DirEntry& d, const WalkDirFunc& fn) {
  auto act = fn(path, &d, nullptr);
  if (!act) return act;
  if (!d.IsDir()) return *act;
  if (*act == WalkAction::kSkipDir) return WalkAction::kContinue;
  if (*act == WalkAction::kSkipAll) return act;

  auto entries = ReadDir(path);
  if (!entries) {
    auto again = fn(path, &d, &entries.error());
    if (!again) return again;
    if (*again == WalkAction::kSkipDir) return WalkAction::kContinue;
    if (*again == WalkAction::kSkipAll) return again;
    return WalkAction::kContinue;
  }
  for (const DirEntry& e : *entries) {
    auto r = Walk(Join({path, e.name}), e, fn);
    if (!r) return r;
    if (*r == WalkAction::kSkipDir) break;  // a file asked to skip its siblings
    if (*r == WalkAction::kSkipAll) return r;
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
