#pragma once
// Opening an address in the user's web browser. The address is always one
// argument of a started program, never text for a shell.

#include <chrono>
#include <string>

#include "platform/error/error.h"

namespace internal::browser {

struct Options {
  // How long a started candidate is given to fail before it counts as a
  // browser that took the address.
  std::chrono::milliseconds wait{3000};
};

// Tries the system opener, then "chrome", "google-chrome", "chromium" and
// "firefox"; true when one of them started and did not fail within the wait.
bool Open(const std::string& address, const Options& options = {});

// Starts the system opener for the address and returns at once; the error is
// only that of starting it.
platform::Status OpenBrowser(const std::string& address);

}  // namespace internal::browser
