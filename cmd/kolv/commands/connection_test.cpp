/*
 * Drives the connection prompts with scripted answers on a StringInput and checks the stored
 * connection, its JSON and the text shown on the writer. Menu answers are typed as 1-based
 * positions, and an empty line takes a question's default. The connection flags are globals shared
 * by every case, so the fixture clears them before and after each one.
 */
#include "cmd/kolv/commands/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::terminal::StringInput;

// Clears the connection flags around each case.
class ConnectionPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    flags::connectionName.clear();
    flags::target.clear();
    flags::scheme.clear();
    flags::yes = false;
  }
  // Counts occurrences, overlapping ones included. The count is returned as text, so a mismatch
  // compares two strings.
  static std::string Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return std::to_string(n);
  }
};

// Runs the OAuth2 update on a fresh "oauth2" connection. The shown text is captured even when the
// update fails; the connection is copied out only on success.
std::string OAuth2JSON(const std::string& answers, std::string* shown = nullptr, entities::Connection* out = nullptr) {
  StringInput in(answers);
  std::ostringstream w;
  entities::Connection c;
  c.Scheme = "oauth2";
  auto st = updateConnectionFromPrompts(c, in, w);
  if (shown) *shown = w.str();
  // Failures come back as "failed: " plus the error text, e.g. "failed: EOF".
  if (!st) return "failed: " + st.error().Text();
  if (out) *out = c;
  return entities::ToJSON(*c.OAuth2GrantTypes).dump();
}

TEST_F(ConnectionPromptsTest, BothPartiallyAsksTheTokenEndpointOnce) {
  std::string shown;
  // Both; Partially; auth; token; no scopes; Partially; no scopes.
  auto json = OAuth2JSON("3\n2\nhttps://a.example/auth\nhttps://a.example/token\nn\n2\n\n", &shown);
  EXPECT_EQ(json,
            R"({"authorizationCode":{"authEndpoint":"https://a.example/auth","tokenEndpoint":"https://a.example/token"},)"
            R"("clientCredentials":{"tokenEndpoint":"https://a.example/token"}})");
  // The authorization-code branch asks the token endpoint, and the client-credentials branch
  // reuses it.
  EXPECT_EQ(Count(shown, "Token Endpoint"), "1");
  EXPECT_THAT(shown, HasSubstr("How configurable would you like your users' Authorization Code accounts to be?"));
  EXPECT_THAT(shown, HasSubstr("How configurable would you like your users' Client Credentials accounts to be?"));
}

TEST_F(ConnectionPromptsTest, ClientCredentialsMinimallyAsksEverythingAndKeepsTheSecretOutOfTheGrant) {
  std::string shown;
  entities::Connection c;
  // Client Credentials; Minimally; both endpoints; id; secret; " Y " for autocreate, accepted
  // after trimming and lowering; y for scopes; then two scopes with blanks around the comma.
  auto json = OAuth2JSON(
      "2\n3\nhttps://a.example/auth\nhttps://a.example/token\nclient-1\ns3cr3t-value\n Y \ny\nread:a , write:b\n",
      &shown, &c);
  // The grant JSON holds only the scopes; endpoints and credentials stay on the connection.
  EXPECT_EQ(json, R"({"clientCredentials":{"scopes":["read:a","write:b"]}})");
  ASSERT_TRUE(c.OAuth2GrantTypes->ClientCredentials->ClientCredentialId.has_value());
  EXPECT_TRUE(c.OAuth2GrantTypes->ClientCredentials->ClientCredentialId->empty());
  EXPECT_EQ(c.OAuth2ClientID, "client-1");
  EXPECT_EQ(c.OAuth2ClientSecret, "s3cr3t-value");
  EXPECT_EQ(c.OAuth2AuthorizationURI, "https://a.example/auth");
  EXPECT_EQ(c.OAuth2TokenURI, "https://a.example/token");
  EXPECT_TRUE(c.AutocreateCredentials);
  // The secret must not appear anywhere in the connection's JSON.
  EXPECT_THAT(entities::ToJSON(c).dump(), Not(HasSubstr("s3cr3t")));
  EXPECT_THAT(shown, HasSubstr("Would you like to automatically create credentials"));
}

TEST_F(ConnectionPromptsTest, BothMinimallyAsksEndpointsAndCredentialsOnce) {
  std::string shown;
  entities::Connection c;
  // Both; Minimally; endpoints; id; secret; no scopes; then Minimally again, which asks only
  // autocreate (n) and scopes (n).
  OAuth2JSON("3\n3\nhttps://a/auth\nhttps://a/token\nid\nsecret\nn\n3\nn\nn\n", &shown, &c);
  EXPECT_EQ(Count(shown, "Authorization Endpoint"), "1");
  EXPECT_EQ(Count(shown, "Client ID"), "1");
  EXPECT_EQ(Count(shown, "Client Secret"), "1");
  EXPECT_FALSE(c.AutocreateCredentials);
  EXPECT_EQ(c.OAuth2ClientID, "id");
}

// A grant left wholly to the users is the empty form, which holds no scopes:
// none are asked for.
TEST_F(ConnectionPromptsTest, MaximallyIsAnEmptyGrantWithoutScopeQuestions) {
  std::string shown;
  // Authorization Code, then Maximally: an empty grant and no question after the level.
  EXPECT_EQ(OAuth2JSON("1\n1\n", &shown), R"({"authorizationCode":{}})");
  EXPECT_THAT(shown, Not(HasSubstr("scopes")));
  EXPECT_EQ(OAuth2JSON("3\n1\n1\n", &shown), R"({"authorizationCode":{},"clientCredentials":{}})");
  EXPECT_THAT(shown, Not(HasSubstr("scopes")));
}

TEST_F(ConnectionPromptsTest, RefusedAnswersRepeatWithTheirMessage) {
  std::string shown;
  // "yes" is not y/n; an empty scope between commas is refused; a bare word
  // is not an address, while {{}} in place of a host label passes.
  auto json = OAuth2JSON("1\n2\nplain words\nhttps://{{}}.example.com/auth\n/token\nyes\ny\na,,b\na, b\n", &shown);
  EXPECT_EQ(json,
            R"({"authorizationCode":{"authEndpoint":"https://{{}}.example.com/auth","tokenEndpoint":"/token",)"
            R"("scopes":["a","b"]}})");
  // The refusal is the prefix followed by the parser's message.
  EXPECT_THAT(shown, HasSubstr("invalid authorization url - parse \"plain words\": invalid URI for request\n"));
  EXPECT_THAT(shown, HasSubstr("Error: Invalid answer; must be either \"y\" or \"n\".\n"));
  EXPECT_THAT(shown, HasSubstr("Error: Invalid OAuth2 scope provided; must be between 1 and 128 characters.\n"));
}

TEST_F(ConnectionPromptsTest, EndOfInputEndsTheOAuth2Questions) {
  // Input that stops after the authorization endpoint fails on the token question with the raw EOF
  // text.
  EXPECT_EQ(OAuth2JSON("1\n2\nhttps://a/auth\n"), "failed: EOF");
  // No input at all fails at the first menu.
  EXPECT_EQ(OAuth2JSON(""), "failed: EOF");
}

TEST_F(ConnectionPromptsTest, ClientJWTHeadersClaimsAndToggles) {
  flags::connectionName = "jwt";
  flags::target = "svc";
  flags::scheme = "oauth2ClientJWT";
  // HS384; endpoint; headers yes: alg refused, Alg, x-b, end; start over;
  // then x-a, end, confirm; claims no; toggles yes,no,yes,no,yes.
  StringInput in("3\nhttps://t/token\n1\nalg\nAlg\nx-b\n\n2\nx-a\n\n1\n2\n1\n2\n1\n2\n1\n");
  std::ostringstream w;
  // Flags supply name, target and scheme, so the first answer goes to the signing menu and no
  // description question follows.
  auto c = createConnectionFromPrompts(in, w, {});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(entities::ToJSON(*c->OAuth2ClientJWT).dump(),
            R"({"signingAlgorithm":"HS384","tokenUrl":"https://t/token","requiredHeaders":["x-a"],)"
            R"("requiredClaims":[],"allowAdditionalHeaders":true,"allowAdditionalClaims":false,)"
            R"("scopeRequired":true,"clientIdRequired":false,"clientSecretRequired":true})");
  EXPECT_THAT(w.str(), HasSubstr("invalid header - cannot be equal to \"alg\"\n"));
  // The confirmation shows the first attempt's list: the two answers that passed the validator.
  EXPECT_THAT(w.str(), HasSubstr("You entered \"Alg\", \"x-b\". Is that correct?"));
  EXPECT_THAT(w.str(), Not(HasSubstr("translation key")));
}

TEST_F(ConnectionPromptsTest, NameTargetAndSchemeFromFlagsAndPrompts) {
  struct Case {
    std::string name, target, scheme, answers;
    std::string want;  // name|target|scheme|description, or the failure
  };
  const std::string n64(64, 'n'), t256(256, 't');
  // The cases, in order: flag values exactly at the limits with an unchecked scheme; a 65-byte
  // name and a 257-byte target, both refused before any question; everything prompted with a typed
  // description key; empty answers taking the existing connection's defaults; end of input at the
  // scheme menu, wrapped as "Error: EOF ".
  const std::vector<Case> cases = {
      {n64, t256, "epic", "1\n", n64 + "|" + t256 + "|epic|"},
      {std::string(65, 'n'), "t", "", "", "Error: Invalid connection name; must be between 1 and 64 characters."},
      {"n", std::string(257, 't'), "", "", "Error: Invalid connection target; must be 256 characters or less."},
      {"", "", "", "crm\nhub\n2\ncrm.description\n", "crm|hub|basic|crm.description"},
      {"", "", "", "\n\n5\n1\n", "crm-old|old-target|awsSigV4|"},
      {"", "", "", "\n\n", "Error: EOF "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    flags::connectionName = c.name;
    flags::target = c.target;
    flags::scheme = c.scheme;
    StringInput in(c.answers);
    std::ostringstream w;
    entities::Connection old;
    old.Name = "crm-old";
    old.Target = "old-target";
    std::vector<entities::Connection> existing;
    // Only the default-taking and end-of-input cases get an existing connection; the others have
    // empty defaults.
    if (c.want.starts_with("crm-old")) existing.push_back(old);
    if (c.want.starts_with("Error: EOF")) existing.push_back(old);
    auto got = createConnectionFromPrompts(in, w, existing);
    if (got) {
      EXPECT_EQ(got->Name + "|" + got->Target + "|" + got->Scheme + "|" + got->DescriptionTranslationKey, c.want);
    } else {
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST_F(ConnectionPromptsTest, EmptyTargetWithoutDefaultIsAskedAgain) {
  // The empty second line has no default to take and is refused. Then come apikey and no
  // description.
  StringInput in("erp\n\nerp-host\n1\n1\n");
  std::ostringstream w;
  auto c = createConnectionFromPrompts(in, w, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Target, "erp-host");
  // The empty hint leaves a blank before the newline.
  EXPECT_THAT(w.str(), HasSubstr("Error: There must be a valid connection target to create a connection. \n"));
}

TEST_F(ConnectionPromptsTest, YesSkipsTheDescriptionQuestion) {
  flags::yes = true;
  flags::scheme = "apikey";
  // Only name and target are answered: the flag sets the scheme, and the yes flag skips the
  // description question.
  StringInput in("erp\nerp-host\n");
  std::ostringstream w;
  auto c = createConnectionFromPrompts(in, w, {});
  ASSERT_TRUE(c);
  EXPECT_THAT(w.str(), Not(HasSubstr("description")));
}

}  // namespace
}  // namespace cmd::kolv::commands
