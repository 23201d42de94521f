// Preloaded into a run of kolv (or of a test) by the tests (LD_PRELOAD) in
// place of the global operator new and delete, to make memory run out at a
// chosen point: once the bytes asked for add up past ALLOCFAIL_LIMIT, every
// later request fails the way the standard library's does when the system
// has no more (the new handler, else std::bad_alloc); a single request of
// more than ALLOCFAIL_LARGEST bytes fails alone, as one larger than the
// system could ever give. ALLOCFAIL_REPORT names a file that gets the bytes
// asked for in all when the run ends normally.
//
// A sanitizer build's own operator new never throws: it reports and ends
// the process, so an address-space limit cannot show there what a real
// shortage does. Memory itself comes from malloc, which the sanitizer still
// checks.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_asked{0};

std::size_t Setting(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : SIZE_MAX;
}

std::size_t Limit() {
  static const std::size_t limit = Setting("ALLOCFAIL_LIMIT");
  return limit;
}

std::size_t Largest() {
  static const std::size_t largest = Setting("ALLOCFAIL_LARGEST");
  return largest;
}

// Counts n against the limit; once a request does not fit, none does again.
bool Counted(std::size_t n) {
  const std::size_t limit = Limit();
  std::size_t asked = g_asked.load();
  for (;;) {
    if (asked > limit || n > limit - asked) {
      g_asked.store(limit + (limit < SIZE_MAX ? 1 : 0));
      return false;
    }
    if (g_asked.compare_exchange_weak(asked, asked + n)) return true;
  }
}

void* Take(std::size_t n, std::size_t align, bool nothrow) {
  if (n == 0) n = 1;
  for (;;) {
    if (n <= Largest() && Counted(n)) {
      void* p = nullptr;
      if (align <= alignof(std::max_align_t)) {
        p = std::malloc(n);
      } else if (::posix_memalign(&p, align, n) != 0) {
        p = nullptr;
      }
      if (p != nullptr) return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    handler();
  }
}

struct Report {
  ~Report() {
    const char* path = std::getenv("ALLOCFAIL_REPORT");
    if (path == nullptr) return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%zu\n", g_asked.load());
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, text, static_cast<std::size_t>(n));
    ::close(fd);
  }
} g_report;

}  // namespace

void* operator new(std::size_t n) { return Take(n, 0, false); }
void* operator new[](std::size_t n) { return Take(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Take(n, 0, true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return Take(n, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return Take(n, static_cast<std::size_t>(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return Take(n, static_cast<std::size_t>(a), true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
