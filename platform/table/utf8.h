#pragma once
// UTF-8 code points as Go's range loop reads them: an invalid or truncated
// sequence is one byte of U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::table {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[i] and, in len, the bytes it takes (1 when invalid).
char32_t DecodeRune(std::string_view text, size_t i, size_t& len);
void AppendRune(std::string& out, char32_t rune);
bool ValidUTF8(std::string_view text);

}  // namespace platform::table
