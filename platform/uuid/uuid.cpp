/*
 * Reads and writes UUIDs in the hyphenated 36-character form, and makes random version 4 ones.
 * Parse checks the length, then the hyphen positions, then decodes hex pairs, so the first check
 * that fails sets the error text. ToString writes the same layout in lower case, and NewV4 fills
 * the bytes from OpenSSL and then stamps the version and variant bits.
 */
#include "platform/uuid/uuid.h"

#include <openssl/rand.h>

namespace platform::uuid {
namespace {

// Value of one hexadecimal digit of either case, or -1 for any other byte.
int FromHex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that the error text shows quoted: ASCII printables, and bytes from 0xA1 upward except
// 0xAD.
bool IsPrintRune(unsigned char c) { return (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c != 0xAD); }

// Go's hex.InvalidByteError text ("%#U" of the byte read as a rune).
std::string InvalidByte(unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "encoding/hex: invalid byte: U+00";
  s.push_back(kHex[c >> 4]);
  s.push_back(kHex[c & 0xF]);
  // For 'g' (0x67) the text is "U+0067 'g'"; for 0x01 it is just "U+0001".
  if (IsPrintRune(c)) {
    s += " '";
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else {
      // A byte above 0x7F is shown as the two-byte UTF-8 encoding of the same code point, e.g.
      // 0xE9 becomes C3 A9.
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    s += "'";
  }
  return s;
}

}  // namespace

Result<UUID> Parse(std::string_view t) {
  // Length is checked first, so 32 digits without hyphens fail with the length text.
  if (t.size() != 36) return Fail("uuid: incorrect UUID length: " + std::string(t));
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
    return Fail("uuid: incorrect UUID format " + std::string(t));
  UUID u{};
  size_t out = 0;
  // Hyphens sit only at the checked positions, so every run of digits has even length; t[i + 1]
  // stays in range and out ends at exactly 16.
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '-') {
      ++i;
      continue;
    }
    auto a = static_cast<unsigned char>(t[i]);
    auto b = static_cast<unsigned char>(t[i + 1]);
    int hi = FromHex(a);
    // The high digit is checked first, so for the pair "zb" the error names 'z'.
    if (hi < 0) return Fail(InvalidByte(a));
    int lo = FromHex(b);
    if (lo < 0) return Fail(InvalidByte(b));
    u[out++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

std::string ToString(const UUID& u) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < u.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which is after 8, 12, 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[u[i] >> 4]);
    s.push_back(kHex[u[i] & 0xF]);
  }
  return s;
}

Result<UUID> NewV4() {
  UUID u{};
  // A failed draw is returned as an error, not as a UUID.
  if (RAND_bytes(u.data(), static_cast<int>(u.size())) != 1)
    return Fail("uuid: unable to read random bytes");
  // Byte 6 gets top nibble 4 (the version) and byte 8 gets top bits 10 (the variant); e.g. 0xFF
  // becomes 0x4F and 0xBF.
  u[6] = static_cast<uint8_t>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<uint8_t>((u[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace platform::uuid
