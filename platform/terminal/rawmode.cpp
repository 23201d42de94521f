#include "platform/terminal/rawmode.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::terminal {
namespace {

// However the process ends while the terminal is raw (a signal from kill, a
// closed pipe on standard output, an abort, exit from another thread), the
// user's shell must get its echo and line editing back. The handlers are
// async-signal-safe: they only put the saved mode back and re-raise.
volatile sig_atomic_t g_active = 0;
int g_fd = -1;
termios g_saved{};

// Every signal whose default action ends the process.
constexpr int kRawSignals[] = {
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
constexpr std::size_t kRawSignalCount = sizeof kRawSignals / sizeof kRawSignals[0];
struct sigaction g_previous[kRawSignalCount];
bool g_replaced[kRawSignalCount];

void RawPutBack() {
  if (g_active) ::tcsetattr(g_fd, TCSANOW, &g_saved);
}

void RawOnSignal(int sig) {
  const int saved_errno = errno;
  RawPutBack();
  g_active = 0;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Blocked while the handler runs: delivered with the default action as
  // soon as it returns (a fault re-runs its instruction and faults again).
  ::raise(sig);
  errno = saved_errno;
}

void RawAtExit() { RawPutBack(); }

void RawInstall(int fd, const termios& saved) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(RawAtExit); });
  g_fd = fd;
  g_saved = saved;
  g_active = 1;
  struct sigaction sa {};
  sa.sa_handler = RawOnSignal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < kRawSignalCount; ++i) {
    // Only default dispositions are taken over; a handler or an ignore set
    // by someone else (a sanitizer's, say) stays as it is.
    g_replaced[i] = ::sigaction(kRawSignals[i], nullptr, &g_previous[i]) == 0 && g_previous[i].sa_handler == SIG_DFL &&
                    (g_previous[i].sa_flags & SA_SIGINFO) == 0;
    if (g_replaced[i]) ::sigaction(kRawSignals[i], &sa, nullptr);
  }
}

void RawUninstall() {
  g_active = 0;
  for (std::size_t i = 0; i < kRawSignalCount; ++i) {
    if (g_replaced[i]) ::sigaction(kRawSignals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
}

}  // namespace

Result<RawMode> RawMode::Enter(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return Fail(std::string("terminal: ") + std::strerror(errno));
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  RawInstall(fd, saved);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int e = errno;
    RawUninstall();
    return Fail(std::string("terminal: ") + std::strerror(e));
  }
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }

RawMode::~RawMode() { Restore(); }

void RawMode::Restore() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  RawUninstall();
  fd_ = -1;
}

}  // namespace platform::terminal
