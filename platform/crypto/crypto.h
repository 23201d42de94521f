#pragma once
// Digests, encodings, random bytes and signature checks over OpenSSL's
// libcrypto. Binary values travel as std::string holding raw bytes.

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::crypto {

// Raw digests: 32 bytes for SHA-256, 16 for MD5.
std::string Sha256(std::string_view data);
std::string Md5(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

enum class Algorithm { Md5, Sha256 };

// A digest fed in pieces, for files read in parts.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Update(std::string_view data);
  // The raw digest; the hasher starts over afterwards.
  std::string Finish();

 private:
  Algorithm algorithm_;
  void* ctx_;  // EVP_MD_CTX
};

// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
// Accepts either case; odd lengths and other characters fail.
Result<std::string> HexDecode(std::string_view text);

// Standard alphabet with padding, and the URL-safe alphabet with or without
// padding (RFC 4648 sections 4 and 5).
std::string Base64Encode(std::string_view bytes);
std::string Base64UrlEncode(std::string_view bytes, bool padding = false);
// Decoding is strict: wrong characters, wrong padding or stray bits fail.
Result<std::string> Base64Decode(std::string_view text);
Result<std::string> Base64UrlDecode(std::string_view text);

// Bytes from the system's cryptographic source.
Result<std::string> RandomBytes(std::size_t count);

// Checks a 64-byte Ed25519 signature of message against a 32-byte raw public
// key. Any mismatch or malformed input fails with a reason.
Status VerifyEd25519(std::string_view public_key, std::string_view message,
                     std::string_view signature);

}  // namespace platform::crypto
