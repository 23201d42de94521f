/*
 * Reads a hidden answer key by key in raw mode when the input is a terminal, and as one plain line
 * otherwise. On every way out, finish restores the terminal mode and writes the line feed before
 * returning.
 */
#include "platform/terminal/secret.h"

#include <ostream>

#include "platform/terminal/rawmode.h"

namespace platform::terminal {
namespace {

// Drops the last UTF-8 character.
void DropLast(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    // Continuation bytes (10xxxxxx) are popped until a lead byte goes too; for "é" (C3 A9), A9 is
    // popped first, then C3 ends the loop.
    if ((c & 0xc0) != 0x80) break;
  }
}

}  // namespace

Result<std::string> ReadSecret(Input& in, std::ostream& out) {
  // StringInput reports -1 as its descriptor, so it always takes the plain-line path.
  if (!IsTerminal(in.Fd())) return ReadInput(in);
  auto raw = RawMode::Enter(in.Fd());
  if (!raw) return std::unexpected(raw.error());
  std::string line;
  auto finish = [&]() {
    raw->Restore();
    out << "\n" << std::flush;
  };
  for (;;) {
    auto b = in.ReadByte(-1);
    if (!b) {
      finish();
      return std::unexpected(b.error());
    }
    char c = **b;
    switch (c) {
      case '\r':
      case '\n':
        finish();
        return line;
      case 0x03:
        finish();
        return std::unexpected(InterruptedError());
      case 0x04:
        if (line.empty()) {
          finish();
          return std::unexpected(EndOfInputError());
        }
        // Ctrl-D with text already typed is ignored.
        break;
      case 0x7f:
      case 0x08:
        DropLast(line);
        break;
      case 0x15:
        line.clear();
        break;
      default:
        // Other control bytes are dropped, and the bound is checked after each added byte.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') line += c;
        if (line.size() > kMaxLineBytes) {
          finish();
          return std::unexpected(LineTooLongError());
        }
    }
  }
}

}  // namespace platform::terminal
