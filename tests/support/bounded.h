#pragma once
// Test support for cost: runs a body in a child process under a memory
// budget and a limit of processor time, so that a test of a hostile input
// fails in seconds and megabytes when the code under test is quadratic,
// instead of taking minutes or the machine. The limit counts the child's
// own processor time, not the clock, so a loaded machine does not fail it;
// the clock only ends a body that waits (ten times the limit). The body
// runs in the child: GoogleTest assertions inside it do not reach the
// parent, so it returns whether its result was right and the parent asserts
// the outcome.
//
// The budget is what the body may add to the memory the process already
// holds. Sanitizer builds count the bytes the allocator hands out (address
// space there is reserved by the terabyte); other builds limit the address
// space.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <ostream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const void* p);
}
#endif

namespace tests::support {

struct Bound {
  std::size_t memory_mib = 256;
  unsigned seconds = 60;
};

enum class Outcome { kPassed, kFailed, kOverMemory, kOverTime, kCrashed };

inline const char* ToString(Outcome o) {
  switch (o) {
    case Outcome::kPassed: return "passed";
    case Outcome::kFailed: return "wrong result";
    case Outcome::kOverMemory: return "over the memory budget";
    case Outcome::kOverTime: return "over the time limit";
    case Outcome::kCrashed: return "crashed";
  }
  return "?";
}

inline void PrintTo(Outcome o, std::ostream* os) { *os << ToString(o); }

namespace bounded_detail {

inline constexpr int kOverMemoryExit = 86;

#if defined(__SANITIZE_ADDRESS__)
inline std::atomic<std::int64_t> live{0};
inline std::int64_t cap = 0;

inline void OnMalloc(const volatile void*, std::size_t size) {
  if (live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size) >
      cap) {
    static const char msg[] = "bounded: memory budget exceeded\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(kOverMemoryExit);
  }
}

inline void OnFree(const volatile void* p) {
  live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))),
                 std::memory_order_relaxed);
}

inline void LimitMemory(std::size_t bytes) {
  cap = static_cast<std::int64_t>(bytes);
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}
#else
inline void LimitMemory(std::size_t bytes) {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  struct rlimit limit {now + bytes, now + bytes};
  ::setrlimit(RLIMIT_AS, &limit);
}
#endif

}  // namespace bounded_detail

inline Outcome RunBounded(const Bound& bound, const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return Outcome::kCrashed;
  if (pid == 0) {
    struct rlimit cpu {bound.seconds, bound.seconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::alarm(bound.seconds * 10);
    bounded_detail::LimitMemory(bound.memory_mib << 20);
    int code = 1;
    try {
      code = body() ? 0 : 1;
    } catch (const std::bad_alloc&) {
      code = bounded_detail::kOverMemoryExit;
    } catch (...) {
      code = 2;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Outcome::kCrashed;
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return sig == SIGXCPU || sig == SIGALRM ? Outcome::kOverTime : Outcome::kCrashed;
  }
  if (!WIFEXITED(status)) return Outcome::kCrashed;
  switch (WEXITSTATUS(status)) {
    case 0: return Outcome::kPassed;
    case 1: return Outcome::kFailed;
    case bounded_detail::kOverMemoryExit: return Outcome::kOverMemory;
    default: return Outcome::kCrashed;
  }
}

}  // namespace tests::support
