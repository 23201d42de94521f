/*
 * Wraps OpenSSL's libcrypto for one-shot and incremental digests, HMAC-SHA-256, Ed25519
 * verification and random bytes, and implements hex and base64 coding by hand. The public
 * functions are thin entry points. Sha256 and Md5 go through Digest. Hasher keeps one EVP context
 * across Update calls and re-initialises it in Finish. The four base64 entry points each choose an
 * alphabet and a padding rule for the shared Encode and Decode. Binary values are std::string
 * holding raw bytes, and failures come back as Result errors with a short prefixed reason.
 */
#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

namespace platform::crypto {
namespace {

// Any value other than Md5 selects SHA-256, so the two enum members map to exactly these two
// digests.
const EVP_MD* Md(Algorithm a) { return a == Algorithm::Md5 ? EVP_md5() : EVP_sha256(); }

std::string Digest(Algorithm a, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The digest length comes back through len (32 for SHA-256, 16 for MD5), and the returned string
  // is exactly that long.
  EVP_Digest(data.data(), data.size(), out, &len, Md(a), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view in, std::string_view alphabet, bool padding) {
  std::string out;
  // Each started group of three input bytes yields four characters, so 4 input bytes reserve (4 +
  // 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  // Packs three bytes into a 24-bit value and emits it as four 6-bit indices, high bits first; the
  // loop stops with zero, one or two bytes left over.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  // One leftover byte has 8 bits, spread over two characters whose last four bits are zero: "f"
  // gives "Zg", plus "==" when padding.
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (padding) out += "==";
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (padding) out += '=';
  }
  return out;
}

// Padding is required when padded is true and refused otherwise; unpadded
// input is accepted for the URL alphabet either way.
Result<std::string> Decode(std::string_view in, std::string_view alphabet, bool padding_optional) {
  // Maps each character to its 6-bit value and every other byte to -1, so '=' inside the body and
  // the other alphabet's two symbols fail as illegal characters.
  std::array<int, 256> value;
  value.fill(-1);
  for (std::size_t k = 0; k < alphabet.size(); ++k) value[static_cast<unsigned char>(alphabet[k])] = static_cast<int>(k);

  std::size_t pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  std::string_view body = in.substr(0, in.size() - pad);
  // Padded text must consist of whole four-character groups, so "Zg=" fails here.
  if (pad > 0 && in.size() % 4 != 0) return Fail("base64: illegal padding");
  // Unpadded text whose length is not a multiple of four is accepted only when padding is
  // optional, so "Zg" fails for the standard alphabet.
  if (pad == 0 && !padding_optional && in.size() % 4 != 0) return Fail("base64: missing padding");
  // A lone character in the last group carries six bits, less than a byte, so that length can
  // never be valid.
  if (body.size() % 4 == 1) return Fail("base64: illegal length");

  std::string out;
  out.reserve(body.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : body) {
    int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return Fail("base64: illegal character");
    // acc keeps only the last 24 bits read. Whenever eight or more bits are pending, their top
    // eight become one output byte, and bits counts what remains.
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // The 2 or 4 bits left after the last whole byte must be zero, so each value has one accepted
  // spelling. "Zg==" decodes to "f", but "Zh==" leaves 0001 and fails.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Fail("base64: stray bits in the last character");
  return out;
}

}  // namespace

std::string Sha256(std::string_view data) { return Digest(Algorithm::Sha256, data); }
std::string Md5(std::string_view data) { return Digest(Algorithm::Md5, data); }

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The MAC length, 32 bytes for SHA-256, comes back through len and sizes the result.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The context is created and initialised once here. Update feeds it, and Finish both finalises it
// and arms it again, so one Hasher serves any number of digests in turn.
Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), Md(algorithm_), nullptr);
}

Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Hasher::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

std::string Hasher::Finish() {
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out, &len);
  // Initialising again right after the final step lets the next Update begin a fresh digest
  // instead of feeding a finished context.
  EVP_DigestInit_ex(ctx, Md(algorithm_), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte becomes two lower-case digits, high nibble first: 0xff gives "ff".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  // Rejecting odd lengths first means the loop's read of text[i + 1] always stays inside the
  // input.
  if (text.size() % 2 != 0) return Fail("hex: odd length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail("hex: invalid character");
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return Encode(bytes, kStd, true); }
std::string Base64UrlEncode(std::string_view bytes, bool padding) { return Encode(bytes, kUrl, padding); }
// Only the URL decoder treats padding as optional; the standard decoder insists on it.
Result<std::string> Base64Decode(std::string_view text) { return Decode(text, kStd, false); }
Result<std::string> Base64UrlDecode(std::string_view text) { return Decode(text, kUrl, true); }

Result<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  // RAND_bytes takes an int count, so larger requests fail instead of being cut short.
  if (count > static_cast<std::size_t>(INT_MAX)) return Fail("random: too many bytes requested");
  // A zero count skips the call and returns an empty string.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return Fail("random: the system's random source failed");
  }
  return out;
}

Status VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature) {
  // Lengths are checked first, so only a 32-byte key and a 64-byte signature reach OpenSSL.
  if (public_key.size() != 32) return Fail("ed25519: public key must be 32 bytes");
  if (signature.size() != 64) return Fail("ed25519: signature must be 64 bytes");
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
  if (key == nullptr) return Fail("ed25519: invalid public key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is given and the whole message goes into one
  // EVP_DigestVerify call. A context that could not be made or set up yields -1.
  int rc = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1
               ? EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size())
               : -1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // Any result but 1, including an internal error, is reported as a mismatch.
  if (rc != 1) return Fail("ed25519: signature does not match");
  return {};
}

}  // namespace platform::crypto
