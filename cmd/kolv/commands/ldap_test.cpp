/*
 * Tests the portal body decoder on its own. Accepted bodies check field values, case-insensitive
 * keys, null and absent fields, and ignored extra keys. Refused bodies check the exact Go-style
 * error texts, and check that malformed times fail in both sessionStart and sessionEnd.
 */
#include "cmd/kolv/commands/ldap.h"

#include <gtest/gtest.h>

namespace {
using cmd::kolv::commands::decodeAuthenticateLdapResponse;

TEST(LdapSessionDecodeTest, AcceptedBodies) {
  auto r = decodeAuthenticateLdapResponse(
      R"({"sessionId":"S1","userId":"jdoe","groups":["g1","g2"],"sessionStart":"2024-05-01T10:00:00Z",)"
      R"("sessionEnd":"2024-05-01T18:00:00.5+02:00","extra":{"ignored":true}})");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->SessionID, "S1");
  EXPECT_EQ(r->UserID, "jdoe");
  EXPECT_EQ(r->Groups, (std::vector<std::string>{"g1", "g2"}));
  // The time text is kept exactly as posted, fractional seconds and offset included.
  EXPECT_EQ(r->SessionEnd.value_or(""), "2024-05-01T18:00:00.5+02:00");

  // Keys match without regard to case; null and absent leave a field empty.
  r = decodeAuthenticateLdapResponse(R"({"SESSIONID":"S2","groups":null,"sessionEnd":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SessionID, "S2");
  EXPECT_TRUE(r->Groups.empty());
  EXPECT_FALSE(r->SessionEnd);
  // Decodes, but names no session: the listener refuses it.
  r = decodeAuthenticateLdapResponse("{}");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->SessionID.empty());
}

TEST(LdapSessionDecodeTest, RefusedBodies) {
  struct Case {
    std::string body, error;
  };
  // Each case pins the whole error text, covering parse errors, a top-level non-object, wrong
  // field types, a wrong group element and a numeric time.
  for (const auto& c : std::vector<Case>{
           {"", "unexpected end of JSON input"},
           {"session=S1", "invalid character 's' looking for beginning of value"},
           {R"({"sessionId":"S1"} trailing)", "invalid character 't' after top-level value"},
           {"[1]", "json: cannot unmarshal array into Go value of type commands.AuthenticateLdapResponse"},
           {R"({"sessionId":7})",
            "json: cannot unmarshal number into Go struct field AuthenticateLdapResponse.sessionId of type string"},
           {R"({"groups":"g1"})",
            "json: cannot unmarshal string into Go struct field AuthenticateLdapResponse.groups of type []string"},
           {R"({"groups":["g",1]})",
            "json: cannot unmarshal number into Go struct field AuthenticateLdapResponse.groups of type string"},
           {R"({"sessionEnd":1714557600})", "Time.UnmarshalJSON: input is not a JSON string"},
       }) {
    auto r = decodeAuthenticateLdapResponse(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Text(), c.error) << c.body;
  }
  // Each value lacks something RFC 3339 requires: a date, a time, a "T" separator, a valid month
  // or a zone offset.
  for (std::string bad : {"tomorrow", "2024-05-01", "2024-05-01 10:00:00Z", "2024-13-01T10:00:00Z",
                          "2024-05-01T10:00:00"}) {
    // sessionId is present and valid, so only the time value can cause the refusal.
    EXPECT_FALSE(decodeAuthenticateLdapResponse(R"({"sessionId":"S","sessionStart":")" + bad + R"("})")) << bad;
    EXPECT_FALSE(decodeAuthenticateLdapResponse(R"({"sessionId":"S","sessionEnd":")" + bad + R"("})")) << bad;
  }
}

}  // namespace
