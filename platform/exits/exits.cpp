#include "platform/exits/exits.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/exits/remove.h"

namespace platform::exits {
namespace {

using detail::Identity;

// A slot goes Free -> Filling (one registering thread writes it) -> Armed
// -> Free again through its owner, or -> Claimed by a way out, which then
// removes it and leaves it so for good.
enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2, kClaimed = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<bool> owned{false};  // false once released, until taken
  Kind kind = Kind::kFile;
  pid_t pid = 0;
  Identity id;
  char path[kMaxTempPathBytes] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

// Constant-initialised (all zero, so it takes no page of the file): a
// constructor run at start would touch each of its 64 pages before main.
constinit Slot g_slots[kMaxTempPaths];
// Slots filled at least once, from the first: a way out reads none beyond
// them (each is a page of its own, which a read would fault in).
std::atomic<std::size_t> g_slots_used{0};
// Threads between making a path and registering it.
std::atomic<int> g_making{0};
// Set when a way out begins: nothing is made after it.
std::atomic<bool> g_ending{false};

// The terminal to put back: two mode buffers, so that a signal never reads
// one being written.
std::atomic<int> g_term_fd{-1};
std::atomic<pid_t> g_term_pid{0};
std::atomic<int> g_term_index{0};
termios g_term_modes[2];

// The console descriptors saved while standard output and error point
// elsewhere; whoever takes one out puts it back.
std::mutex g_streams_mu;
bool g_streams_closed = false;  // guarded by g_streams_mu
std::atomic<int> g_saved_out{-1};
std::atomic<int> g_saved_err{-1};
std::atomic<pid_t> g_streams_pid{0};

std::atomic<bool> g_forwarding{false};
std::atomic<pid_t> g_child{0};
// Signals held for a child not yet known, one bit each (1 << (sig - 1)).
std::atomic<std::uint64_t> g_held{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && NSIG - 1 <= 64);

alignas(16) char g_signal_stack[64 * 1024];

constexpr std::string_view kOutOfMemory = "Error: kolv ran out of memory. Try running command again.\n";

sigset_t g_start_ignored;
sigset_t g_start_mask;
std::terminate_handler g_previous_terminate = nullptr;

// Every signal whose default action ends the process.
constexpr int kFatalSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Those whose default action also dumps core: passed on as an exit code.
constexpr int kCoreSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};
// Those raised by a fault of the thread itself.
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// Calls f with every signal whose default action ends the process: the
// named ones, then the real-time signals, which end it too.
template <class F>
void ForEachFatal(F f) {
  for (int sig : kFatalSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

sigset_t FatalSet() {
  sigset_t s;
  sigemptyset(&s);
  ForEachFatal([&](int sig) { sigaddset(&s, sig); });
  return s;
}

// --- async-signal-safe part -------------------------------------------------

void RestoreTerminalRaw() {
  const int fd = g_term_fd.load();
  if (fd >= 0 && g_term_pid.load() == ::getpid()) ::tcsetattr(fd, TCSANOW, &g_term_modes[g_term_index.load()]);
}

void RestoreStreamsRaw() {
  if (g_streams_pid.load() != ::getpid()) return;
  if (const int out = g_saved_out.exchange(-1); out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
  }
  if (const int err = g_saved_err.exchange(-1); err >= 0) {
    ::dup2(err, STDERR_FILENO);
    ::close(err);
  }
}

int RemoveRaw(const char* path, Kind kind, const Identity& id) {
  switch (kind) {
    case Kind::kFile: return detail::RemoveFileRaw(path, id);
    case Kind::kTree: return detail::RemoveTreeRaw(path, id);
    case Kind::kFileAndSiblings: return detail::RemoveSiblingsRaw(path);
  }
  return 0;
}

void WaitForMakers() {
  for (int waited = 0; g_making.load() > 0 && waited < kMakeWaitMilliseconds; ++waited) {
    timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
}

void RemoveRegisteredRaw() {
  const pid_t me = ::getpid();
  const std::size_t used = g_slots_used.load();
  for (std::size_t i = 0; i < used; ++i) {
    Slot& s = g_slots[i];
    if (s.state.load() != kArmed || s.pid != me) continue;
    int armed = kArmed;
    if (!s.state.compare_exchange_strong(armed, kClaimed)) continue;
    RemoveRaw(s.path, s.kind, s.id);
  }
}

void WriteRaw(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void EndChild();

// What every way out does: a child doing this process's work ends first,
// then the console is put back, then the paths go.
void EndingCleanUp(std::string_view last_words = {}) {
  g_ending.store(true);
  EndChild();
  RestoreTerminalRaw();
  RestoreStreamsRaw();
  WriteRaw(last_words);
  WaitForMakers();
  RemoveRegisteredRaw();
}

// Whether a signal that came while a child does this process's work is the
// child's: every one but a fault of this process's own thread, which the
// kernel raises (a fault sent by kill is a signal like any other).
bool ForChild(int sig, const siginfo_t* info) {
  if (info == nullptr || info->si_code <= 0) return true;
  for (int fault : kFaultSignals) {
    if (fault == sig) return false;
  }
  return true;
}

constexpr std::uint64_t Bit(int sig) { return std::uint64_t{1} << (sig - 1); }

void ForwardHeld(pid_t child) {
  const std::uint64_t held = g_held.exchange(0);
  for (int sig = 1; sig < NSIG; ++sig) {
    if ((held & Bit(sig)) != 0) ::kill(child, sig);
  }
}

void Forward(int sig) {
  pid_t child = g_child.load();
  if (child > 0) {
    ::kill(child, sig);
    return;
  }
  // Held until the child is known; when it became known meanwhile, whoever
  // sees the held bit passes it on.
  g_held.fetch_or(Bit(sig));
  child = g_child.load();
  if (child > 0) ForwardHeld(child);
}

// A way out of this process's own while a child does its work (a fault, an
// exit, a signal that was not passed on) ends the child first: the command
// ends once, and no run of it is left reading the terminal. The child gets
// SIGTERM, so that it puts its own things back, and SIGKILL when it has not
// ended by kMakeWaitMilliseconds.
void EndChild() {
  if (!g_forwarding.load()) return;
  const pid_t child = g_child.exchange(0);
  if (child <= 0) return;
  ::kill(child, SIGTERM);
  for (int waited = 0; waited < kMakeWaitMilliseconds; ++waited) {
    const pid_t got = ::waitpid(child, nullptr, WNOHANG);
    if (got == child || (got < 0 && errno == ECHILD)) return;
    timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  ::kill(child, SIGKILL);
}

void DefaultAction(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

void OnSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (g_forwarding.load() && ForChild(sig, info)) {
    Forward(sig);
    errno = saved_errno;
    return;
  }
  EndingCleanUp();
  DefaultAction(sig);
  // Blocked while the handler runs: delivered with the default action as
  // soon as it returns (a fault re-runs its instruction and faults again).
  ::raise(sig);
  errno = saved_errno;
}

// --- normal context ---------------------------------------------------------

void AtExit() { EndingCleanUp(); }

// Whether the exception that ends the process is std::bad_alloc (or one
// derived from it). Asked without allocating: the rethrow reuses it.
bool EndedByBadAlloc() {
  if (std::current_exception() == nullptr) return false;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

void OnTerminate() {
  // Memory that could not be had, on any thread, is a failure of the
  // command like any other: it says so and ends with 1, not with an abort.
  // Nothing here allocates. A second thread that gets here waits for the
  // first to end the process.
  static std::atomic<bool> first{true};
  if (!first.exchange(false)) {
    for (;;) ::pause();
  }
  if (EndedByBadAlloc()) Exit(1, kOutOfMemory);
  // The reason is printed by the previous handler: onto the console.
  EndingCleanUp();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  return (cwd / path).string();
}

Identity Identify(const std::string& path, Kind kind) {
  Identity id;
  if (kind == Kind::kFileAndSiblings) return id;  // its writer replaces the file itself
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

int Fill(const std::string& absolute, Kind kind) {
  if (absolute.size() >= kMaxTempPathBytes) return -1;
  const Identity id = Identify(absolute, kind);
  for (std::size_t i = 0; i < kMaxTempPaths; ++i) {
    Slot& s = g_slots[i];
    int free = kFree;
    if (!s.state.compare_exchange_strong(free, kFilling)) continue;
    std::memcpy(s.path, absolute.c_str(), absolute.size() + 1);
    s.kind = kind;
    s.pid = ::getpid();
    s.id = id;
    s.owned.store(true);
    // Counted before it is armed, so a way out that sees it armed reads it.
    for (std::size_t used = g_slots_used.load(); used <= i && !g_slots_used.compare_exchange_weak(used, i + 1);) {
    }
    s.state.store(kArmed);
    return static_cast<int>(i);
  }
  return -1;
}


}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigemptyset(&g_start_ignored);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) {
        sigaddset(&g_start_ignored, sig);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, nullptr, &g_start_mask);

    // A stack of its own for the handler on this thread (the main one), so
    // that a stack overflow still puts the console back; another's stays.
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
      stack_t own {};
      own.ss_sp = g_signal_stack;
      own.ss_size = sizeof g_signal_stack;
      ::sigaltstack(&own, nullptr);
    }

    struct sigaction sa {};
    sa.sa_sigaction = OnSignal;
    sa.sa_mask = FatalSet();
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    ForEachFatal([&](int sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) return;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
      ::sigaction(sig, &sa, nullptr);
    });
    std::atexit(AtExit);
    g_previous_terminate = std::set_terminate(OnTerminate);
  });
}

Critical::Critical() {
  Install();
  sigset_t held = FatalSet();
  for (int sig : kFaultSignals) sigdelset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &old_);
  g_making.fetch_add(1);
}

Critical::~Critical() {
  g_making.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool Critical::Ending() const { return g_ending.load(); }

TempPath::TempPath(TempPath&& o) noexcept : path_(std::move(o.path_)), kind_(o.kind_), slot_(o.slot_) {
  o.path_.clear();
  o.slot_ = -1;
}

TempPath& TempPath::operator=(TempPath&& o) noexcept {
  if (this != &o) {
    Remove();
    path_ = std::move(o.path_);
    kind_ = o.kind_;
    slot_ = o.slot_;
    o.path_.clear();
    o.slot_ = -1;
  }
  return *this;
}

void TempPath::Remove() {
  if (path_.empty()) return;
  if (slot_ >= 0) {
    Slot& s = g_slots[slot_];
    // Still registered while it goes: a way out meanwhile removes the rest.
    RemoveRaw(s.path, kind_, s.id);
    int armed = kArmed;
    s.state.compare_exchange_strong(armed, kFree);
  } else {
    RemoveRaw(Absolute(path_).c_str(), kind_, Identity{});
  }
  path_.clear();
  slot_ = -1;
}

std::string TempPath::Keep() {
  if (slot_ >= 0) {
    int armed = kArmed;
    g_slots[slot_].state.compare_exchange_strong(armed, kFree);
  }
  std::string path = std::move(path_);
  path_.clear();
  slot_ = -1;
  return path;
}

std::string TempPath::Release() {
  if (slot_ >= 0) g_slots[slot_].owned.store(false);
  std::string path = std::move(path_);
  path_.clear();
  slot_ = -1;
  return path;
}

std::expected<TempPath, int> Make(Kind kind, const std::function<std::expected<std::string, int>()>& make) {
  Critical section;
  if (section.Ending()) return std::unexpected(ECANCELED);
  auto made = make();
  if (!made) return std::unexpected(made.error());
  const int slot = Fill(Absolute(*made), kind);
  return TempPath(std::move(*made), kind, slot);
}

TempPath Adopt(std::string path, Kind kind) {
  auto adopted = Make(kind, [&]() -> std::expected<std::string, int> { return path; });
  if (adopted) return std::move(*adopted);
  return TempPath(std::move(path), kind, -1);  // the process is ending: its owner still removes it
}

TempPath Take(const std::string& path, Kind kind) {
  const std::string absolute = Absolute(path);
  const pid_t me = ::getpid();
  for (std::size_t i = 0; i < kMaxTempPaths; ++i) {
    Slot& s = g_slots[i];
    if (s.state.load() != kArmed || s.pid != me || s.owned.load()) continue;
    if (std::strcmp(s.path, absolute.c_str()) != 0) continue;
    bool released = false;
    if (!s.owned.compare_exchange_strong(released, true)) continue;
    return TempPath(path, s.kind, static_cast<int>(i));
  }
  return Adopt(path, kind);
}

int RemoveTree(const std::string& path) { return detail::RemoveTreeRaw(Absolute(path).c_str(), Identity{}); }

void RememberTerminal(int fd, const termios& mode) {
  Install();
  const int next = 1 - g_term_index.load();
  g_term_modes[next] = mode;
  g_term_index.store(next);
  g_term_pid.store(::getpid());
  g_term_fd.store(fd);
}

void ForgetTerminal() { g_term_fd.store(-1); }

StandardStreamsTo::StandardStreamsTo(int fd) {
  Install();
  std::lock_guard<std::mutex> lock(g_streams_mu);
  if (g_streams_closed || g_saved_out.load() >= 0 || g_saved_err.load() >= 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return;
  }
  // Published before the descriptors move: a way out from here on puts
  // them back.
  g_streams_pid.store(::getpid());
  g_saved_out.store(out);
  g_saved_err.store(err);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  active_ = true;
}

void StandardStreamsTo::End() {
  if (!active_) return;
  active_ = false;
  std::lock_guard<std::mutex> lock(g_streams_mu);
  std::fflush(stdout);
  std::fflush(stderr);
  RestoreStreamsRaw();
}

void RestoreConsole() {
  RestoreTerminalRaw();
  std::lock_guard<std::mutex> lock(g_streams_mu);
  g_streams_closed = true;
  std::fflush(stdout);
  std::fflush(stderr);
  RestoreStreamsRaw();
}

void Exit(int code, std::string_view last_words) {
  EndingCleanUp(last_words);
  ::_exit(code);
}

void ExitBySignal(int sig) {
  EndingCleanUp();
  bool core = false;
  for (int c : kCoreSignals) core = core || c == sig;
  if (!core) {
    DefaultAction(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
  }
  ::_exit(128 + sig);
}

ForwardSignals::ForwardSignals() {
  Install();
  g_child.store(0);
  g_held.store(0);
  g_forwarding.store(true);
}

void ForwardSignals::Child(pid_t pid) {
  g_child.store(pid);
  ForwardHeld(pid);
}

ForwardSignals::~ForwardSignals() {
  g_forwarding.store(false);
  g_child.store(0);
  const std::uint64_t held = g_held.exchange(0);
  for (int sig = 1; sig < NSIG; ++sig) {
    if ((held & Bit(sig)) != 0) ::raise(sig);
  }
}

void ChildSignals(sigset_t* defaults, sigset_t* mask) {
  Install();
  sigfillset(defaults);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&g_start_ignored, sig) == 1) sigdelset(defaults, sig);
  }
  *mask = g_start_mask;
}

void InitChildSpawnAttr(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t defaults, mask;
  ChildSignals(&defaults, &mask);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setsigmask(attr, &mask);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace platform::exits
