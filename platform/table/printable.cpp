#include "platform/table/printable.h"

#include "platform/table/utf8.h"

namespace platform::table {
namespace {

// Characters that show nothing themselves but reorder or hide the text
// around them (bidirectional overrides and isolates, zero-width space, word
// joiner, byte-order mark): a line could read otherwise than it is.
bool Reorders(char32_t r) {
  return r == 0x061C || r == 0x200B || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2060 && r <= 0x2064) || (r >= 0x2066 && r <= 0x2069) || r == 0xFEFF;
}

std::string PrintableReplaced(std::string_view text, bool keepBreaks) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool control = c < 0x20 || c == 0x7F;
      const bool kept = keepBreaks && (c == '\n' || c == '\t');
      out += control && !kept ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t r = DecodeRune(text, i, len);
    if ((r == kReplacement && len == 1) || (r >= 0x80 && r <= 0x9F) || Reorders(r)) {
      out += '?';
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return PrintableReplaced(text, true); }

std::string PrintableLine(std::string_view text) { return PrintableReplaced(text, false); }

}  // namespace platform::table
