#pragma once
// Test support: runs a function in a forked child in which one system call
// fails the way an older kernel or an unlucky moment makes it fail. A
// seccomp filter makes it fail, so the code under test needs no seam of its
// own; the filter ends with the child.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tests::support {

#if defined(__x86_64__)
inline constexpr __u32 kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr __u32 kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

struct FailingSyscall {
  long nr = -1;       // the call (SYS_...)
  int error = 0;      // the error number it fails with
  int arg = -1;       // when 0 or more: only calls whose argument of this index
  __u32 value = 0;    // is this (its low 32 bits)
};

// Makes the call fail in this thread and every process it starts from now
// on; false when the kernel refuses the filter.
inline bool FailFromNowOn(const FailingSyscall& f) {
  const auto load = [](std::size_t offset) { return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(offset)); };
  std::vector<sock_filter> prog = {
      load(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      load(offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(f.nr), 0, static_cast<__u8>(f.arg >= 0 ? 3 : 1)),
  };
  if (f.arg >= 0) {
    prog.push_back(load(offsetof(seccomp_data, args) + sizeof(__u64) * static_cast<std::size_t>(f.arg)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.value, 0, 1));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(f.error) & SECCOMP_RET_DATA)));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// Runs fn in a forked child (where failing fails, when given) and gives what
// fn gave; "no filter" when the filter was refused, "child failed" when the
// child ended otherwise.
inline std::string InChild(const std::function<std::string()>& fn,
                           const std::optional<FailingSyscall>& failing = std::nullopt) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = failing && !FailFromNowOn(*failing) ? std::string("no filter") : fn();
    for (std::size_t off = 0; off < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed";
  }
  return out;
}

}  // namespace tests::support
