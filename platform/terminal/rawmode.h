#pragma once
// Character-at-a-time input on a terminal for as long as the object lives.

#include <termios.h>

#include "platform/error/error.h"

namespace platform::terminal {

class RawMode {
 public:
  // Switches the terminal at fd to raw input (no echo, no line editing, no
  // signals from keys) and keeps output processing as it was.
  static Result<RawMode> Enter(int fd);
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  ~RawMode();
  // Puts the saved mode back now; later calls do nothing.
  void Restore();

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_ = -1;
  termios saved_{};
};

}  // namespace platform::terminal
