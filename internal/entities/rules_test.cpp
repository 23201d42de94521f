/*
 * Tests the rules checks against their exact user messages. The Rules fixture swaps in a test
 * support site and restores the previous one at teardown, so the hint text is fixed and later
 * tests see the site unchanged. Msg turns a status into its message, or "<ok>" on success, so
 * valid and invalid cases can share one comparison.
 */
#include "internal/entities/rules.h"

#include <gtest/gtest.h>

#include "internal/entities/email.h"
#include "internal/entities/entities.h"

namespace internal::entities {
namespace {

// A well-formed lower-case UUID used to build the valid identifiers.
constexpr const char* kUUID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

std::string Msg(const platform::Status& st) { return st ? "<ok>" : st.error().Text(); }

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SupportSite();
    SetSupportSite("https://support.example.test");
  }
  void TearDown() override { SetSupportSite(saved_); }
  std::string saved_;
};

// Each reason is expected between "Invalid extension: " and a full stop, followed by the hint.
TEST_F(Rules, ExtensionIdentifiers) {
  // The hint starts with the space that UserError puts between the sentence and the hint.
  const std::string hint =
      " Check your extension manifest to ensure it hasn't been unintentionally altered. Run "
      "'kolv validate extension' to identify potential issues. Otherwise, reach out to Corvantis "
      "support at https://support.example.test.";
  const std::string u = kUUID;
  struct Case {
    std::string id, reason;  // empty reason: valid
  } cases[] = {
      {"EXT_" + u, ""},
      {"APP_" + u, ""},
      {"EXT_6BA7B810-9DAD-11D1-80B4-00C04FD430C8", ""},
      {"", "missing required identifier"},
      {"MY_EXT_" + u, "invalid identifier MY_EXT_" + u + "; missing required EXT_ prefix"},
      {u, "invalid identifier " + u + "; missing required APP_ prefix"},
      {"EXT_6ba7b8109dad11d180b400c04fd430c8", "invalid length of identifier; expected 36, got 32"},
      {"EXT_", "invalid length of identifier; expected 36, got 0"},
      {"EXT_a_b", "invalid identifier EXT_a_b"},
      {"EXT_" + u.substr(0, 35) + "g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"EXT_6ba7b810x9dad-11d1-80b4-00c04fd430c8",
       "uuid: incorrect UUID format 6ba7b810x9dad-11d1-80b4-00c04fd430c8"},
  };
  for (const auto& c : cases) {
    auto st = IsValidExtensionID(c.id);
    if (c.reason.empty()) {
      EXPECT_TRUE(st) << c.id << ": " << Msg(st);
    } else {
      EXPECT_EQ(Msg(st), "Error: Invalid extension: " + c.reason + "." + hint) << c.id;
    }
  }
}

TEST_F(Rules, OtherIdentifiers) {
  const std::string u = kUUID;
  EXPECT_TRUE(IsValidSubmissionID("SUB_" + u));
  // Submission messages use the two-part form with an empty hint, so they end in a space.
  EXPECT_EQ(Msg(IsValidSubmissionID("SUB_1")),
            "Error: Invalid submission ID: invalid length of identifier; expected 36, got 1. ");
  EXPECT_EQ(Msg(IsValidSubmissionID("EXT_" + u)),
            "Error: Invalid submission ID: invalid identifier EXT_" + u +
                "; missing required SUB_ prefix. ");
  EXPECT_TRUE(IsValidTeamID("TEAM_" + u));
  // Team and role messages have no "Error: " opening and no hint.
  EXPECT_EQ(Msg(IsValidTeamID("TEAM_a_b")), "Invalid team ID: invalid identifier TEAM_a_b.");
  EXPECT_EQ(Msg(IsValidTeamID("")), "Invalid team ID: missing required identifier.");
  EXPECT_TRUE(IsValidRoleID("ROLE_ADMIN"));
  // Role identifiers need no UUID, so even a one-letter rest passes.
  EXPECT_TRUE(IsValidRoleID("ROLE_x"));
  EXPECT_EQ(Msg(IsValidRoleID("ROLE_A_B")), "Invalid role: invalid identifier ROLE_A_B.");
  EXPECT_EQ(Msg(IsValidRoleID("ADMIN")),
            "Invalid role: invalid identifier ADMIN; missing required ROLE_ prefix.");
}

TEST_F(Rules, LaunchTickets) {
  for (const char* ok : {"LAUNCH-1234", "LAUNCH-12345", "LAUNCH-123456"})
    EXPECT_TRUE(IsValidLaunchTicketID(ok)) << ok;
  // The failures cover too few and too many digits, the wrong separator, lower case, a non-digit,
  // a trailing newline, a leading space and no digits at all.
  for (const char* bad : {"LAUNCH-123", "LAUNCH-1234567", "LAUNCH_12345", "launch-1234",
                          "LAUNCH-12a4", "LAUNCH-1234\n", " LAUNCH-1234", "LAUNCH-"}) {
    auto st = IsValidLaunchTicketID(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_TRUE(st.error().Text().starts_with("Error: Invalid launch ticket; ")) << bad;
    // The hint spells out the expected form, so it contains "LAUNCH-".
    EXPECT_NE(st.error().Text().find("LAUNCH-"), std::string::npos);
  }
}

// Names with UTF-8 text are measured and checked byte by byte.
TEST_F(Rules, Names) {
  const std::string length = "Error: Invalid name; must be between 3 and 32 characters.";
  const std::string symbols =
      "Error: Invalid name; must be alphanumeric and cannot contain any symbols.";
  struct Case {
    std::string name, msg;
  } cases[] = {
      {"my app", "<ok>"},
      {"abc", "<ok>"},
      {"A-b_C 9", "<ok>"},
      {std::string(32, 'x'), "<ok>"},
      {"ab", length},
      {"", length},
      {std::string(33, 'x'), length},
      {"my.app", symbols},
      {"caf\xc3\xa9", symbols},
      {"a\tb", symbols},
      // Lengths count bytes: two two-byte letters are long enough, eleven
      // three-byte signs are too long.
      {"\xc3\xa9\xc3\xa9", symbols},
      {[] {
         std::string s;
         for (int i = 0; i < 11; ++i) s += "\xe2\x82\xac";
         return s;
       }(),
       length},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(IsValidName(c.name)), c.msg) << c.name;
}

TEST_F(Rules, ConnectionSchemes) {
  for (const char* ok :
       {"epic", "sftp", "adobe", "basic", "apikey", "oauth2", "awsSigV4", "oauth2ClientJWT"})
    EXPECT_TRUE(ConnectionScheme(ok).IsValid()) << ok;
  // Case variants, the empty string and unlisted schemes all fail with the same fixed message.
  for (const char* bad : {"", "OAuth2", "awssigv4", "ftp"}) {
    EXPECT_EQ(Msg(ConnectionScheme(bad).IsValid()),
              "Error: Invalid connection scheme; must be one of apikey, basic, oauth2, sftp, "
              "awsSigV4, or oauth2ClientJWT.")
        << bad;
  }
}

// Accepted forms include display names, quoted parts, comments, domain literals and a one-address
// group; each failure expects the parser's own message passed through unchanged.
TEST_F(Rules, Emails) {
  for (const char* ok : {"dev@example.com", "Dev Person <dev@example.com>",
                         "\"Dev, Person\" <dev@example.com>", "dev+tag@sub.example.com",
                         "<dev@example.com>", "dev@example.com (Dev)", "\"quoted local\"@example.com",
                         "dev@[192.0.2.1]", "Group: dev@example.com;"}) {
    auto st = IsValidEmail(ok);
    EXPECT_TRUE(st) << ok << ": " << Msg(st);
  }
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"", "mail: no address"},
      {"   ", "mail: no address"},
      {"dev", "mail: missing @ in addr-spec"},
      {"dev.example.com", "mail: missing @ in addr-spec"},
      {"Dev Person", "mail: no angle-addr"},
      {"dev@", "mail: missing @ in addr-spec"},
      {"Dev <dev@example.com", "mail: unclosed angle-addr"},
      {"a@b.com, c@d.com", "mail: expected single address, got \", c@d.com\""},
      {"Dev <dev@.com>", "mail: leading dot in atom"},
      {"Dev <dev..x@example.com>", "mail: double dot in atom"},
      {"Group: a@b.com, c@d.com;", "mail: group with multiple addresses"},
      {"Group:;", "mail: empty group"},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(IsValidEmail(c.in)), c.err) << c.in;
  // ParseMailAddress splits the display name from the bare address.
  auto a = ParseMailAddress("Dev Person <dev@example.com>");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Dev Person");
  EXPECT_EQ(a->address, "dev@example.com");
}

// CoreVersion drops the pre-release and build parts and fills a missing minor or patch with 0;
// each malformed input gives the same parse message from all three helpers.
TEST_F(Rules, Versions) {
  EXPECT_EQ(*CoreVersion("1.2.3-beta.1"), "1.2.3");
  EXPECT_EQ(*CoreVersion("v2"), "2.0.0");
  EXPECT_EQ(*CoreVersion("1.2.3+build"), "1.2.3");
  EXPECT_EQ(*NextPreReleaseVersion("1.2.3", ""), "1.2.4-SNAPSHOT");
  EXPECT_EQ(*NextPreReleaseVersion("1.2.3-dev", "dev"), "1.2.4-dev");
  EXPECT_EQ(*NextPreReleaseVersion("1.2", "rc"), "1.2.1-rc");
  EXPECT_EQ(*GetPreReleaseTag("1.2.3-beta.1+x"), "beta.1");
  EXPECT_EQ(*GetPreReleaseTag("1.2.3"), "");
  for (const char* bad : {"", "one", "1.2.3-", "1..2"}) {
    const std::string msg = std::string("malformed version: ") + bad;
    EXPECT_EQ(CoreVersion(bad).error().Text(), msg);
    EXPECT_EQ(NextPreReleaseVersion(bad, "").error().Text(), msg);
    EXPECT_EQ(GetPreReleaseTag(bad).error().Text(), msg);
  }
}

}  // namespace
}  // namespace internal::entities
