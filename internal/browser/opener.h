#pragma once
// What differs between systems when a browser is started: the system's own
// opener and how a child process is started and awaited. A Windows build
// puts "cmd" "/c" "start" here (with EscapeForCommandInterpreter applied to
// the address) and its own process calls.

#include <string>
#include <vector>

#include "platform/error/error.h"

namespace internal::browser {

// The system's opener for the address, as an argument list.
std::vector<std::string> SystemOpener(const std::string& address);

// Starts argv[0] (looked up on PATH) with argv, its standard streams on the
// null device; gives the child's id.
platform::Result<long> StartDetached(const std::vector<std::string>& argv);

// Waits for the child to end; true when it ended with status 0.
bool WaitSucceeded(long child);

// Each "&" written as "^&", the command interpreter's escape.
std::string EscapeForCommandInterpreter(const std::string& address);

}  // namespace internal::browser
