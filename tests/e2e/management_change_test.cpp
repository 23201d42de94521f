// delete share, delete team-user, update share and update team-user as the
// built tool runs them against a fake registry: the requests with their
// bodies, the order of checks (a failing check sends nothing further), the
// messages and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/management_support.h"

namespace management_e2e {
namespace {

using ::testing::ElementsAre;

// A second extension identifier, different from the manifest's kExt, so each test can tell whether
// a request path was built from a flag or from the manifest.
const std::string kOther = "EXT_33333333-3333-4333-8333-333333333333";

// The expected DELETE route is built from c.extension, so a request naming any other extension
// finds no route and the target check fails.
TEST(ManagementDeleteShareTest, RevokesTheShareOfTheNamedOrManifestExtension) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Picks the working directory: true runs inside the Extension's root so a manifest can be
    // read, false runs in an unrelated empty directory so only flags can supply the extension.
    bool inExtension;
    std::string extension;
  };
  // In the third case "-a APP_x" is malformed, yet the run succeeds against kOther, so the -e
  // value is the one that is used.
  const std::vector<Case> cases = {
      {"from the manifest", {"delete", "share", "-o", "ORG&1"}, true, kExt},
      {"app alone reads no manifest", {"delete", "share", "-o", "ORG&1", "-a", kOther}, false, kOther},
      {"the hidden extension flag wins", {"delete", "share", "-o", "ORG&1", "-a", "APP_x", "-e", kOther}, false,
       kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry, extension and directory per case keeps routes and recorded requests from
    // leaking between cases.
    Registry reg;
    Extension ext;
    TempDir elsewhere;
    reg.server.On("DELETE", kBase + "/extensions/" + c.extension + "/shares", Reply{.status = 204});
    auto r = reg(c.args, c.inExtension ? ext.Root() : elsewhere.Path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Successfully removed share of extension " + c.extension + " with ORG&1.\n");
    auto reqs = reg.Requests();
    // The organization must reach the query percent-encoded: "ORG&1" becomes
    // organizationId=ORG%261, because a bare & would start a new query parameter.
    EXPECT_THAT(Targets(reqs),
                ElementsAre("DELETE " + kBase + "/extensions/" + c.extension + "/shares?organizationId=ORG%261"));
    ExpectRegistryHeaders(reqs, {true});
    // A share deletion carries no body; the organization travels only in the query string.
    EXPECT_EQ(reqs[0].body, "");
  }
}

// Every run uses the same empty directory, so any case without -a cannot fall back on a manifest,
// and each refusal must leave the fake registry with no recorded request.
TEST(ManagementDeleteShareTest, RefusalsSendNothing) {
  TempDir empty;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Only a prefix of stderr is compared, so anything printed after this text is not checked.
    std::string errStart;
  };
  // The first case passes a valid -a and still fails on the missing organization, so the
  // required-flag check runs before any extension lookup.
  const std::vector<Case> cases = {
      {"no organization", {"delete", "share", "-a", kOther}, "Error: required flag(s) \"organization\" not set\n"},
      {"no extension and no manifest", {"delete", "share", "-o", "ORG"},
       "Error: Invalid path: " + empty.Path().string() + "; command must be run within an extension directory.\n"},
      {"a malformed extension", {"delete", "share", "-o", "ORG", "-a", "EXT_1"},
       "Error: Invalid extension: invalid length of identifier; expected 36, got 1. Check your extension manifest "
       "to ensure it hasn't been unintentionally altered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    auto r = reg(c.args, empty.Path());
    EXPECT_EQ(r.exit_code, 1);
    // rfind from position 0 can only match at index 0, which makes this a starts-with test.
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    EXPECT_TRUE(reg.Requests().empty());
  }
}

// The registry's 404 with code APP_13.1 is reported as a message naming the -o value, here ORG_9.
TEST(ManagementDeleteShareTest, RegistryFailureNamesTheOrganization) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("DELETE", kBase + "/extensions/" + kOther + "/shares", RegistryError(404, "APP_13.1"));
  auto r = reg({"delete", "share", "-o", "ORG_9", "-a", kOther}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: No share found for extension with organization ORG_9. To see existing shares, run 'kolv view "
            "shares'.\n");
}

// A successful removal prints nothing on either stream; the team is fetched first (GET with an
// empty query, hence the trailing "?") before the POST is sent.
TEST(ManagementDeleteTeamUserTest, RemovesAMemberSilently) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
  reg.server.On("POST", kBase + "/teams/" + kTeam + "/users/delete", Reply{.status = 204});
  auto r = reg({"delete", "team-user", "-u", "bo@x.io", "-t", kTeam}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto reqs = reg.Requests();
  EXPECT_THAT(Targets(reqs), ElementsAre("GET " + kBase + "/teams/" + kTeam + "?",
                                         "POST " + kBase + "/teams/" + kTeam + "/users/delete"));
  ExpectRegistryHeaders(reqs, {true, true});
  // The removal body is JSON holding only the username, ending in the newline the tool writes
  // after it.
  EXPECT_EQ(reqs[1].body, "{\"username\":\"bo@x.io\"}\n");
}

// Both alias spellings run the same command, and with no -t the team comes after a lookup of the
// extension's latest version, giving three requests in this order.
TEST(ManagementDeleteTeamUserTest, AliasesAndTheManifestFindTheTeam) {
  for (const std::string alias : {"teamuser", "team_user"}) {
    SCOPED_TRACE(alias);
    Registry reg;
    Extension ext;
    reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions/latest", Reply{.body = kLatest});
    reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
    reg.server.On("POST", kBase + "/teams/" + kTeam + "/users/delete", Reply{.status = 204});
    auto r = reg({"delete", alias, "--username", "bo@x.io"}, ext.Root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(Targets(reg.Requests()),
                ElementsAre("GET " + kBase + "/extensions/" + kExt + "/versions/latest",
                            "GET " + kBase + "/teams/" + kTeam + "?",
                            "POST " + kBase + "/teams/" + kTeam + "/users/delete"));
  }
}

// The team is fetched, the user is reported as not found, and no POST follows; the % in the
// username appears literally in the message.
TEST(ManagementDeleteTeamUserTest, AnUnknownUserIsNotRemoved) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
  auto r = reg({"delete", "team-user", "-u", "100%@x.io", "-t", kTeam}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Trouble removing user. User 100%@x.io not found on team. To view team users, run 'kolv view "
            "team'.\n");
  // Only the team GET is recorded; no removal route is registered here.
  EXPECT_THAT(Targets(reg.Requests()), ElementsAre("GET " + kBase + "/teams/" + kTeam + "?"));
}

TEST(ManagementDeleteTeamUserTest, TheRegistrysRefusalIsReported) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
  reg.server.On("POST", kBase + "/teams/" + kTeam + "/users/delete", RegistryError(403, "TEAM_10.3"));
  auto r = reg({"delete", "team-user", "-u", "ada@x.io", "-t", kTeam}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Failed to remove user from team. You can't remove the team owner. Extension ownership can be "
            "changed in the Developer Portal.\n");
}

// The body always has the same five fields in the same order: a pinned share sends audience "none"
// plus a version, preview sends audience "preview" with an empty version, and the success message
// ends in @version or @audience.
TEST(ManagementUpdateShareTest, TheAudienceAndVersionGoOut) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string body;
    std::string err;
  };
  // With both -u and -P the audience is "latest", so auto-update takes precedence over preview; in
  // this command -u is not a username flag.
  const std::vector<Case> cases = {
      {"no flag: the manifest's version", {},
       R"({"audience":"none","version":"1.2.3","organizationId":"ORG","state":"","source":""})",
       "Successfully shared " + kExt + "@1.2.3 with ORG\n"},
      {"a given version", {"-v", "2.0.0"},
       R"({"audience":"none","version":"2.0.0","organizationId":"ORG","state":"","source":""})",
       "Successfully shared " + kExt + "@2.0.0 with ORG\n"},
      {"preview", {"--preview"},
       R"({"audience":"preview","version":"","organizationId":"ORG","state":"","source":""})",
       "Successfully shared " + kExt + "@preview with ORG\n"},
      {"auto-update wins over preview", {"-u", "-P"},
       R"({"audience":"latest","version":"","organizationId":"ORG","state":"","source":""})",
       "Successfully shared " + kExt + "@latest with ORG\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    Extension ext;
    reg.server.On("PUT", kBase + "/extensions/" + kExt + "/shares", Reply{.status = 200});
    // The per-case flags are appended after "-o ORG", so every case shares the same organization.
    std::vector<std::string> args{"update", "share", "-o", "ORG"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = reg(args, ext.Root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    auto reqs = reg.Requests();
    EXPECT_THAT(Targets(reqs), ElementsAre("PUT " + kBase + "/extensions/" + kExt + "/shares"));
    ExpectRegistryHeaders(reqs, {true});
    // Each expected body lacks the newline the tool writes after the JSON, so it is added here.
    EXPECT_EQ(reqs[0].body, c.body + "\n");
  }
}

// Naming the extension by flag does not skip the manifest: outside an extension directory the run
// fails with the path error, and inside it the version still comes from the manifest.
TEST(ManagementUpdateShareTest, TheManifestIsReadEvenWithAnExtension) {
  Registry reg;
  Extension ext(R"({"id":")" + kExt + R"(","version":"1.2.3"})");
  TempDir elsewhere;
  // The route is for kOther, not the manifest's kExt, so the PUT only matches if the flag's
  // extension is used.
  reg.server.On("PUT", kBase + "/extensions/" + kOther + "/shares", Reply{.status = 200});

  auto outside = reg({"update", "share", "-o", "ORG", "-e", kOther}, elsewhere.Path());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err, "Error: Invalid path: " + elsewhere.Path().string() +
                             "; command must be run within an extension directory.\n");
  EXPECT_TRUE(reg.Requests().empty());

  // The hidden app flag names the extension; the version still comes from
  // the manifest.
  auto inside = reg({"update", "share", "-o", "ORG", "--app", kOther}, ext.Root());
  EXPECT_EQ(inside.exit_code, 0) << inside.err;
  EXPECT_EQ(inside.err, "Successfully shared " + kOther + "@1.2.3 with ORG\n");
  auto reqs = reg.Requests();
  // ASSERT stops the test before reqs[0] is indexed when nothing was recorded.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"audience":"none","version":"1.2.3","organizationId":"ORG","state":"","source":""})"
                          "\n");
}

// One Registry serves all three runs, so the empty request lists after the first two show that
// neither manifest failure sent anything.
TEST(ManagementUpdateShareTest, BadManifestAndRegistryFailures) {
  Registry reg;
  // "[1, 2" is truncated JSON, so reading the manifest fails.
  Extension broken("[1, 2");
  auto r = reg({"update", "share", "-o", "ORG"}, broken.Root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Trouble reading extension manifest. Try running command again.\n");
  EXPECT_TRUE(reg.Requests().empty());

  Extension noVersion(R"({"id":")" + kExt + R"("})");
  auto missing = reg({"update", "share", "-o", "ORG"}, noVersion.Root());
  EXPECT_EQ(missing.exit_code, 1);
  // This message is printed without the "Error: " prefix that the other failures carry.
  EXPECT_EQ(missing.err, "invalid version; version must not be empty\n");
  EXPECT_TRUE(reg.Requests().empty());

  Extension ext;
  // The registry's 400 with code EH_4.0 becomes a message naming the -o value, here ORG_7.
  reg.server.On("PUT", kBase + "/extensions/" + kExt + "/shares", RegistryError(400, "EH_4.0"));
  auto failed = reg({"update", "share", "-o", "ORG_7"}, ext.Root());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err,
            "Error: Trouble updating share for ORG_7. To view existing shares, run 'kolv view shares'. To create a "
            "new share, run 'kolv create share -o [organization ID]'.\n");
}

// Without -t the run makes four requests in order: the latest version, the team (to check
// membership), the roles (to turn "Admin" into ROLE_ADMIN), then the PATCH.
TEST(ManagementUpdateTeamUserTest, ChangesAMembersRole) {
  Registry reg;
  Extension ext;
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions/latest", Reply{.body = kLatest});
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
  reg.server.On("GET", kBase + "/roles", Reply{.body = kRolesBody});
  reg.server.On("PATCH", kBase + "/teams/" + kTeam + "/users",
                Reply{.body = R"({"user":"bo@x.io","team":")" + kTeam + R"(","roleId":"ROLE_ADMIN"})"});
  auto r = reg({"update", "team-user", "-u", "bo@x.io", "-r", "Admin"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Updated bo@x.io to Admin on team " + kTeam + "\n");
  auto reqs = reg.Requests();
  EXPECT_THAT(Targets(reqs), ElementsAre("GET " + kBase + "/extensions/" + kExt + "/versions/latest",
                                         "GET " + kBase + "/teams/" + kTeam + "?", "GET " + kBase + "/roles",
                                         "PATCH " + kBase + "/teams/" + kTeam + "/users"));
  ExpectRegistryHeaders(reqs, {false, true, false, true});
  // The PATCH body sends the resolved role identifier, not the name given with -r, followed by the
  // username.
  EXPECT_EQ(reqs[3].body, R"({"roleId":"ROLE_ADMIN","username":"bo@x.io"})"
                          "\n");
}

TEST(ManagementUpdateTeamUserTest, RefusalsStopBeforeTheUpdate) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
    // Only the team and roles routes exist, so the count shows where each refusal stopped: 1 after
    // the team GET for an unknown user, 2 after both GETs for role checks, 0 for a malformed team.
    size_t requests;  // of: team, roles
  };
  // The first case also gives an invalid role, yet the user error is reported, so membership is
  // checked before the role; "admin" fails because role names are case-sensitive, and the list
  // offered omits Owner.
  const std::vector<Case> cases = {
      {"an unknown user is reported before the role", {"-u", "zed@x.io", "-r", "Nope"},
       "Error: Trouble updating user. User zed@x.io not found on team. To view team users, run 'kolv view "
       "team'.\n",
       1},
      {"role names match exactly", {"-u", "bo@x.io", "-r", "admin"},
       "Error: Invalid role; must be one of Admin, Developer.\n", 2},
      {"the owner role by identifier", {"-u", "bo@x.io", "-r", "ROLE_OWNER"},
       "unable to transfer ownership in kolv. Log into the developer portal to complete this action\n", 2},
      {"the owner role by name", {"-u", "bo@x.io", "-r", "Owner"},
       "unable to transfer ownership in kolv. Log into the developer portal to complete this action\n", 2},
      {"a malformed team", {"-u", "bo@x.io", "-r", "Admin", "-t", "TEAM_1"},
       "Invalid team ID: invalid length of identifier; expected 36, got 1.\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    Extension ext;
    reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
    reg.server.On("GET", kBase + "/roles", Reply{.body = kRolesBody});
    std::vector<std::string> args{"update", "team-user"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // -t kTeam is added only when a case gives no team of its own, so the malformed case keeps
    // TEAM_1, while the others skip the latest-version lookup, which has no route here.
    bool hasTeam = std::find(args.begin(), args.end(), "-t") != args.end();
    if (!hasTeam) args.insert(args.end(), {"-t", kTeam});
    auto r = reg(args, ext.Root());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(reg.Requests().size(), c.requests);
  }
}

// With every flag given, a run outside an extension directory fails the path check, while the run
// without -r, in the same directory, reports the missing flag instead, so flags are checked before
// the path; neither run sends a request.
TEST(ManagementUpdateTeamUserTest, NeedsTheExtensionDirectoryAndBothFlags) {
  TempDir elsewhere;
  Registry reg;
  auto outside = reg({"update", "team-user", "-u", "bo@x.io", "-r", "Admin", "-t", kTeam}, elsewhere.Path());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err, "Error: Invalid path: " + elsewhere.Path().string() +
                             "; command must be run within an extension directory.\n");
  auto noRole = reg({"update", "team-user", "-u", "bo@x.io"}, elsewhere.Path());
  EXPECT_EQ(noRole.exit_code, 1);
  EXPECT_EQ(noRole.err.rfind("Error: required flag(s) \"role\" not set\n", 0), 0u) << noRole.err;
  EXPECT_TRUE(reg.Requests().empty());
}

// The role is given by its identifier ROLE_DEV, and the PATCH's 403 with code TEAM_2.3 is reported
// as the own-role message.
TEST(ManagementUpdateTeamUserTest, TheRegistrysRefusalIsReported) {
  Registry reg;
  Extension ext;
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
  reg.server.On("GET", kBase + "/roles", Reply{.body = kRolesBody});
  reg.server.On("PATCH", kBase + "/teams/" + kTeam + "/users", RegistryError(403, "TEAM_2.3"));
  auto r = reg({"update", "team-user", "-u", "ada@x.io", "-r", "ROLE_DEV", "-t", kTeam}, ext.Root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Cannot update your own role. Reach out to a team Admin and have them update your role.\n");
}

}  // namespace
}  // namespace management_e2e
