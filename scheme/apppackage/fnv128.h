#pragma once
// FNV-1a with a 128-bit state, the digest that names raw schemas in the
// compiled-schema cache.

#include <cstdint>
#include <string>
#include <string_view>

namespace scheme::apppackage {

class Fnv128a {
 public:
  Fnv128a() { Reset(); }
  void Reset();
  void Write(std::string_view bytes);
  // The digest as 32 lower-case hexadecimal digits, most significant first.
  std::string HexDigest() const;

 private:
  std::uint64_t hi_ = 0, lo_ = 0;
};

}  // namespace scheme::apppackage
