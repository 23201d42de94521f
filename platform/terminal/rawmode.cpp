#include "platform/terminal/rawmode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exits/exits.h"

namespace platform::terminal {

// However the process ends while the terminal is raw (a signal, a closed
// pipe on standard output, an abort, an exit from another thread), the
// user's shell must get its echo and line editing back: the saved mode is
// left with the process's ways out, which put it back first.
Result<RawMode> RawMode::Enter(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return Fail(std::string("terminal: ") + std::strerror(errno));
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  exits::RememberTerminal(fd, saved);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int e = errno;
    exits::ForgetTerminal();
    return Fail(std::string("terminal: ") + std::strerror(e));
  }
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }

RawMode::~RawMode() { Restore(); }

void RawMode::Restore() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  exits::ForgetTerminal();
  fd_ = -1;
}

}  // namespace platform::terminal
