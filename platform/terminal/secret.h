#pragma once
// A line typed without being shown: on a terminal the answer is read key by
// key with echo off (Backspace removes the last character, Ctrl-U the whole
// line, Ctrl-C and Ctrl-D on an empty line end the read with the interrupt
// and end-of-input errors) and a line feed is written when it ends; from any
// other input it is one plain line.

#include <iosfwd>
#include <string>

#include "platform/error/error.h"
#include "platform/terminal/input.h"

namespace platform::terminal {

Result<std::string> ReadSecret(Input& in, std::ostream& out);

}  // namespace platform::terminal
