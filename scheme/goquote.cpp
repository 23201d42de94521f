/*
 * Quotes text in double quotes using Go's escapes. ASCII specials get their short escapes, and
 * other control bytes and DEL become \xNN. A valid UTF-8 sequence is copied whole. Each byte that
 * does not start a valid sequence is escaped on its own, so C0 80 becomes "\xc0\x80".
 */
#include "scheme/goquote.h"

#include <cstdio>

namespace scheme {
namespace {

// Length of the valid UTF-8 sequence at the front of s, 0 when invalid.
std::size_t Utf8Length(std::string_view s) {
  // The caller passes only non-empty text whose first byte is 0x80 or above. Lead bytes C0, C1 and
  // F5 to FF return 0 at once.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short at the end of the text counts as invalid, so each of its bytes is escaped
  // on its own.
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, code points above 10FFFF and the surrogate range.
  // Two-byte overlongs never get here, because their lead bytes were already refused.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  char buf[8];
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Utf8Length gets the rest of the text so it can check the whole sequence. On failure only
    // this one byte is escaped and the scan resumes at the next byte.
    const std::size_t n = Utf8Length(text.substr(i));
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

}  // namespace scheme
