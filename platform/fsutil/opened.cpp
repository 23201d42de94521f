/*
 * Opens a Root once and shares it among copies of OpenedRoot as a const shared_ptr, or keeps the
 * open's error so that later lookups fail naming the path as given. For hands out the shared root
 * or builds the failure for one relative name, and WithOutside gives a Root on a duplicated
 * close-on-exec descriptor with another outside label.
 */
#include "platform/fsutil/opened.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"

namespace platform::fsutil {

OpenedRoot::OpenedRoot() : error_(PathError("open", ".", ENOENT)) {}

OpenedRoot OpenedRoot::Open(const std::string& dir, std::string outside) {
  auto root = Root::Open(dir.empty() ? "." : dir, std::move(outside));
  if (!root) return OpenedRoot(dir, nullptr, root.error());
  auto shared = std::make_shared<const Root>(std::move(*root));
  // Where the root really lies is found now, before threads share it.
  if (auto self = shared->OpenFile(".")) (void)shared->Located(*self);
  return OpenedRoot(dir, std::move(shared), Error());
}

Result<Root> Root::WithOutside(std::string outside) const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(PathError("open", name_, errno));
  return Root(fd, name_, std::move(outside));
}

Error OpenedRoot::ErrorFor(std::string_view rel) const {
  const SysErrno* code = error_.Find<SysErrno>();
  // The errno is taken from the kept failure, or ENOENT when it carries none; an empty path names
  // rel alone.
  return PathError("open", path_.empty() ? std::string(rel) : Join({path_, rel}), code != nullptr ? code->code : ENOENT);
}

Result<const Root*> OpenedRoot::For(std::string_view rel) const {
  if (root_) return root_.get();
  return Fail(ErrorFor(rel));
}

}  // namespace platform::fsutil
