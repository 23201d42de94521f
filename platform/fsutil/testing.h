#pragma once
// Test support: runs a function as an unprivileged user, so that permission
// failures can be provoked even when the tests run as root (as CI does).

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/fsutil/fs.h"

namespace platform::fsutil::testing {

inline constexpr uid_t kNobody = 65534;

// A new private directory, removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& pattern = "kolv-test-*") {
    if (auto d = MkdirTemp("", pattern)) path_ = *d;
  }
  ~ScratchDir() {
    if (!path_.empty()) (void)RemoveAll(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The user whose permissions count in RunUnprivileged.
inline uid_t UnprivilegedUid() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

// Hands a tree to the unprivileged user (a no-op when not root).
inline void GiveAway(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  if (::lchown(root.c_str(), kNobody, kNobody) != 0) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    (void)::lchown(e.path().c_str(), kNobody, kNobody);
  }
}

// Runs fn in a child process that has dropped root (or in this process
// when not root) and returns what fn returned.
inline std::string RunUnprivileged(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    const std::string out = fn();
    size_t off = 0;
    while (off < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

}  // namespace platform::fsutil::testing
