/*
 * FNV-1a over a 128-bit state kept as two 64-bit halves. Reset loads the offset basis, Write folds
 * each byte in and can be called many times to hash a stream in pieces, and HexDigest prints the
 * high half then the low half.
 */
#include "scheme/apppackage/fnv128.h"

namespace scheme::apppackage {
namespace {

// __extension__ keeps pedantic builds quiet about the non-standard 128-bit integer.
__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kOffsetHi = 0x6c62272e07bb0142ULL;
constexpr std::uint64_t kOffsetLo = 0x62b821756295c58dULL;
// The prime 2^88 + 2^8 + 0x3b.
constexpr u128 kPrime = (static_cast<u128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;

}  // namespace

void Fnv128a::Reset() {
  hi_ = kOffsetHi;
  lo_ = kOffsetLo;
}

void Fnv128a::Write(std::string_view bytes) {
  // The halves are joined so the multiply carries from the low half into the high one; unsigned
  // arithmetic wraps modulo 2^128.
  u128 h = (static_cast<u128>(hi_) << 64) | lo_;
  for (unsigned char c : bytes) {
    // Exclusive-or before the multiply is the FNV-1a order.
    h ^= c;
    h *= kPrime;
  }
  hi_ = static_cast<std::uint64_t>(h >> 64);
  lo_ = static_cast<std::uint64_t>(h);
}

std::string Fnv128a::HexDigest() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Nibble i counted from the low end lands at position 15 − i of its half, so the most
    // significant digit comes first.
    out[15 - i] = kHex[(hi_ >> (4 * i)) & 0xF];
    out[31 - i] = kHex[(lo_ >> (4 * i)) & 0xF];
  }
  return out;
}

}  // namespace scheme::apppackage
