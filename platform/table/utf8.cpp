/*
 * Decodes and encodes UTF-8 one code point at a time and checks whole texts. DecodeRune returns
 * kReplacement with len 1 on any invalid sequence, so callers step one byte ahead. A real U+FFFD
 * has len 3, which is how ValidUTF8 tells it from an invalid byte.
 */
#include "platform/table/utf8.h"

namespace platform::table {

// i must be below text.size(), because the first byte is read without a bound check.
char32_t DecodeRune(std::string_view text, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  size_t n = 0;
  char32_t r = 0, min = 0;
  // Lead bytes 0xC0 and 0xC1 would only give overlong forms, and bytes from 0xF5 would pass
  // U+10FFFF, so both fall to the else branch.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // A sequence cut off by the end of the text gives a replacement with len 1.
  if (i + n > text.size()) return kReplacement;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return kReplacement;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kReplacement;
  len = n;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  // Values past U+10FFFF and surrogates are written as U+FFFD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    // A real U+FFFD takes three bytes; a one-byte one marks an invalid byte.
    if (DecodeRune(text, i, len) == kReplacement && len == 1) return false;
    i += len;
  }
  return true;
}

}  // namespace platform::table
