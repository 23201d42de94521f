/*
 * Checks the crypto functions against fixed known-answer vectors and boundary cases: digests and
 * HMAC, Hasher starting over after Finish, hex and base64 round trips, inputs the decoders must
 * refuse, random byte counts, and Ed25519 acceptance and rejection.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace platform::crypto {
namespace {

// Calling value() on a failed decode throws, so a mistyped vector stops the test instead of
// passing wrong bytes on.
std::string Unhex(std::string_view h) { return HexDecode(h).value(); }

TEST(Digest, KnownVectors) {
  EXPECT_EQ(HexEncode(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexEncode(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // RFC 4231, test case 2.
  EXPECT_EQ(HexEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Digest, HasherInPiecesMatchesOneShotAndRestarts) {
  Hasher h(Algorithm::Md5);
  h.Update("a");
  // An empty Update must leave the running digest unchanged.
  h.Update("");
  h.Update("bc");
  EXPECT_EQ(h.Finish(), Md5("abc"));
  // After Finish the hasher starts over, so hashing "abc" again gives the digest of "abc", not of
  // "abcabc".
  h.Update("abc");
  EXPECT_EQ(h.Finish(), Md5("abc"));
  Hasher s(Algorithm::Sha256);
  // Finish with no Update gives the digest of empty input.
  EXPECT_EQ(s.Finish(), Sha256(""));
}

TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(HexDecode("00FFab").value(), std::string("\x00\xff\xab", 3));
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string in, std, url;
  } cases[] = {
      {"", "", ""},           {"f", "Zg==", "Zg"},       {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xfb\xff", "+/8=", "-_8"},
  };
  // Each case is checked both ways for both alphabets. The last one encodes to indices 62 and 63,
  // the two symbols where the alphabets differ.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.std) << c.in;
    EXPECT_EQ(Base64UrlEncode(c.in), c.url) << c.in;
    EXPECT_EQ(Base64Decode(c.std).value(), c.in) << c.std;
    EXPECT_EQ(Base64UrlDecode(c.url).value(), c.in) << c.url;
  }
  // Padding is optional on URL output and still accepted on URL input.
  EXPECT_EQ(Base64UrlEncode("f", true), "Zg==");
  EXPECT_EQ(Base64UrlDecode("Zg==").value(), "f");
}

TEST(Base64, StrictDecoding) {
  // Each string breaks one decoding rule: missing or misplaced padding, stray bits, a character
  // outside the standard alphabet, or an impossible length.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!", "Zm 9v", "-_8=", "Z"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
  // The URL decoder in turn refuses the standard alphabet's two symbols.
  EXPECT_FALSE(Base64UrlDecode("+/8").has_value());
}

TEST(Random, GivesTheCountAskedFor) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two 32-byte draws coming out equal would be vanishingly unlikely, so inequality shows the
  // bytes are not fixed.
  EXPECT_NE(*a, *b);
  // A zero count succeeds with an empty string rather than failing.
  EXPECT_EQ(RandomBytes(0).value(), "");
}

TEST(Ed25519, Rfc8032Vectors) {
  const std::string key1 = Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig1 = Unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // A signature over the empty message must verify.
  EXPECT_TRUE(VerifyEd25519(key1, "", sig1).has_value());

  const std::string key2 = Unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig2 = Unhex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(VerifyEd25519(key2, "\x72", sig2).has_value());

  // The same signature must fail for a changed message, another key, a flipped bit, or a key or
  // signature of the wrong length.
  EXPECT_FALSE(VerifyEd25519(key2, "\x73", sig2).has_value()) << "other message";
  EXPECT_FALSE(VerifyEd25519(key1, "\x72", sig2).has_value()) << "other key";
  std::string flipped = sig2;
  flipped[10] ^= 1;
  EXPECT_FALSE(VerifyEd25519(key2, "\x72", flipped).has_value()) << "altered signature";
  EXPECT_FALSE(VerifyEd25519(key2.substr(1), "\x72", sig2).has_value()) << "short key";
  EXPECT_FALSE(VerifyEd25519(key2, "\x72", sig2.substr(0, 63)).has_value()) << "short signature";
}

}  // namespace
}  // namespace platform::crypto
