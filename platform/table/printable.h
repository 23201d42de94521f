#pragma once
// Text from outside (a server's answer, a stored claim) made safe to show on
// a terminal: control characters cannot retitle the window, clear the
// screen, move the cursor or reach the clipboard. Each C0 control, DEL, C1
// control (U+0080 to U+009F), byte that is not UTF-8 and character that
// reorders or hides the text around it (bidirectional controls, zero-width
// space, word joiner, byte-order mark) becomes "?"; all other characters stay
// as they are.

#include <string>
#include <string_view>

namespace platform::table {

// Keeps line feeds and tabs, which only move to the next line or column.
std::string Printable(std::string_view text);
// For text that must stay on one line: line feeds and tabs become "?" too.
std::string PrintableLine(std::string_view text);

}  // namespace platform::table
