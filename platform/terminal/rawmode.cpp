#include "platform/terminal/rawmode.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::terminal {
namespace {

// A signal that ends the process while the terminal is raw must still leave
// the user's shell usable, so the handlers put the mode back first.
volatile sig_atomic_t g_active = 0;
int g_fd = -1;
termios g_saved{};
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
bool g_replaced[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int sig) {
  if (g_active) ::tcsetattr(g_fd, TCSANOW, &g_saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void Install(int fd, const termios& saved) {
  g_fd = fd;
  g_saved = saved;
  g_active = 1;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    // Only default dispositions are taken over; a handler or an ignore set
    // by someone else stays as it is.
    g_replaced[i] = ::sigaction(kSignals[i], nullptr, &g_previous[i]) == 0 && g_previous[i].sa_handler == SIG_DFL &&
                    (g_previous[i].sa_flags & SA_SIGINFO) == 0;
    if (g_replaced[i]) ::sigaction(kSignals[i], &sa, nullptr);
  }
}

void Uninstall() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (g_replaced[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
  g_active = 0;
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
  Install(fd, saved);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int e = errno;
    Uninstall();
    return Fail(std::string("terminal: ") + std::strerror(e));
  }
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }

RawMode::~RawMode() { Restore(); }

void RawMode::Restore() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  Uninstall();
  fd_ = -1;
}

}  // namespace platform::terminal
