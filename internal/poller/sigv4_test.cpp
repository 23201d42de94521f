/*
 * Checks the request signer against a fixed known-answer case and against a request carrying a
 * session token. The tests inspect the canonical request text, the hex signature and the headers
 * Sign returns for the caller to add.
 */
#include "internal/poller/sigv4.h"

#include <gtest/gtest.h>

namespace {
using namespace internal::poller::sigv4;

// Turns whole seconds since the Unix epoch into a time point, so each signing time is fixed and
// the expected strings never depend on the current clock.
std::chrono::system_clock::time_point At(std::time_t secs) { return std::chrono::system_clock::from_time_t(secs); }

// The worked example of the signing documentation (IAM ListUsers).
TEST(Sigv4Test, DocumentedExample) {
  const Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  // Host and Content-Type are the only caller headers; the date header is produced by Sign itself.
  platform::httpclient::Headers headers = {{"Host", "iam.amazonaws.com"},
                                           {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  // The query is passed with Version before Action, and the expected canonical request lists
  // Action first, so Sign sorts the query parameters.
  auto s = Sign(creds, {"us-east-1", "iam"}, "GET", "/", "Version=2010-05-08&Action=ListUsers", headers, "",
                At(1440938160));  // 2015-08-30T12:36:00Z
  // Header names are lower-cased and sorted, the generated x-amz-date joins them, and an empty
  // line ends the header block before the signed-header list and the body hash.
  EXPECT_EQ(s.canonicalRequest,
            "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
            "content-type:application/x-www-form-urlencoded; charset=utf-8\nhost:iam.amazonaws.com\n"
            "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.signature, "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
  // Without a session token two headers come back: the date first, then the value carrying
  // credential scope, signed-header list and signature.
  ASSERT_EQ(s.add.size(), 2u);
  EXPECT_EQ(s.add[0].name, "X-Amz-Date");
  EXPECT_EQ(s.add[1].value,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(Sigv4Test, SessionTokenIsSignedAndValuesAreCanonical) {
  const Credentials creds{"AKID", "SECRET", "TOKEN/with+chars=="};
  // Time zero fixes the date, and the value padded with runs of blanks tests how header values are
  // trimmed.
  auto s = Sign(creds, {"eu-west-1", "logs"}, "POST", "/", "", {{"Host", "h"}, {"X-Odd", "  a   b  "}}, "{}", At(0));
  // The token is signed as it stands, its slash, plus and equals signs not percent-encoded.
  EXPECT_NE(s.canonicalRequest.find("x-amz-security-token:TOKEN/with+chars==\n"), std::string::npos);
  // Outer blanks are dropped and the inner run collapses to one blank.
  EXPECT_NE(s.canonicalRequest.find("x-odd:a b\n"), std::string::npos);
  // With a token the signed list gains x-amz-security-token, still in sorted order.
  EXPECT_NE(s.add.back().value.find("SignedHeaders=host;x-amz-date;x-amz-security-token;x-odd,"), std::string::npos);
  // The token header comes second among the added headers, after the date.
  EXPECT_EQ(s.add[1].name, "X-Amz-Security-Token");
  // The secret itself is in no header.
  for (const auto& h : s.add) EXPECT_EQ(h.value.find("SECRET"), std::string::npos);
}

}  // namespace
