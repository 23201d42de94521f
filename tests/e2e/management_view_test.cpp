// The management views as the built tool runs them against a fake registry:
// which requests go out (and which never do), what is printed on standard
// output and error, and the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/management_support.h"

namespace management_e2e {
namespace {

using ::testing::ElementsAre;


TEST(ManagementViewTeamTest, WithoutIdentifiersTheManifestLeadsToTheLatestVersionsTeam) {
  Registry reg;
  Extension ext;
  // The manifest names kExt, and its latest-version record names kTeam, the id the team route
  // answers on.
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions/latest", Reply{.body = kLatest});
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
  // Run from a directory below the root: the root is searched upwards.
  fs::create_directories(ext.Root() / "plugins" / "a");
  auto r = reg({"view", "team"}, ext.Root() / "plugins" / "a");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kTeamTable);
  EXPECT_EQ(r.err, "");
  auto reqs = reg.Requests();
  // The team target ends in ? because Targets shows the raw target, and the tool sends an empty
  // query string.
  EXPECT_THAT(Targets(reqs), ElementsAre("GET " + kBase + "/extensions/" + kExt + "/versions/latest",
                                         "GET " + kBase + "/teams/" + kTeam + "?"));
  // The latest-version lookup goes without Content-Type, while the team request carries it, though
  // both are GETs with empty bodies.
  ExpectRegistryHeaders(reqs, {false, true});
  for (const auto& q : reqs) EXPECT_EQ(q.body, "");
}

TEST(ManagementViewTeamTest, IdentifierFlagsNeedNoExtensionDirectory) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions/latest", Reply{.body = kLatest});
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});

  // -t names the team directly, so no manifest is read and only the team route is hit.
  auto byTeam = reg({"view", "team", "-t", kTeam}, elsewhere.Path());
  EXPECT_EQ(byTeam.exit_code, 0) << byTeam.err;
  EXPECT_EQ(byTeam.out, kTeamTable);
  EXPECT_THAT(Targets(reg.Requests()), ElementsAre("GET " + kBase + "/teams/" + kTeam + "?"));

  // The second run still gets both answers, so the routes stay registered and only the recorded
  // requests start over.
  reg.server.Clear();
  // --extension starts from the given id, so the latest-version lookup comes first, just as it
  // does from a manifest.
  auto byExtension = reg({"view", "team", "--extension", kExt}, elsewhere.Path());
  EXPECT_EQ(byExtension.exit_code, 0) << byExtension.err;
  EXPECT_EQ(byExtension.out, kTeamTable);
  EXPECT_THAT(Targets(reg.Requests()), ElementsAre("GET " + kBase + "/extensions/" + kExt + "/versions/latest",
                                                   "GET " + kBase + "/teams/" + kTeam + "?"));
}

TEST(ManagementViewTeamTest, BadInputStopsBeforeAnyRequest) {
  TempDir empty;
  TempDir notJSON;
  WriteFile(notJSON / "manifest.json", "{ not json");
  // The ending shared by the manifest and extension-id errors below.
  const std::string support =
      "Check your extension manifest to ensure it hasn't been unintentionally altered. Run 'kolv validate "
      "extension' to identify potential issues. Otherwise, reach out to Corvantis support at "
      "https://support.corvantis.com.";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    const TempDir* dir;
    std::string err;
  };
  // Every case fails before the network, since path, manifest parsing and id length are checked
  // locally. Prefixes differ: a bad team id has no Error: lead, and a manifest that is not JSON
  // gets a wrapped message without its path.
  const std::vector<Case> cases = {
      {"outside an extension", {"view", "team"}, &empty,
       "Error: Invalid path: " + empty.Path().string() + "; command must be run within an extension directory.\n"},
      {"a directory without a manifest", {"view", "team", "-p", empty.Path().string()}, &empty,
       "Error: Trouble reading extension manifest at " + (empty / "manifest.json").string() + ": open " +
           (empty / "manifest.json").string() + ": no such file or directory. " + support + "\n"},
      {"a manifest that is not JSON", {"view", "team"}, &notJSON,
       "Unable to read extension manifest: Error: Trouble reading extension manifest. Try running command "
       "again.\n"},
      {"a malformed team", {"view", "team", "-t", "TEAM_1"}, &empty,
       "Invalid team ID: invalid length of identifier; expected 36, got 1.\n"},
      {"a malformed extension", {"view", "team", "-e", "EXT_nope"}, &empty,
       "Error: Invalid extension: invalid length of identifier; expected 36, got 4. " + support + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    // A fresh Registry per case, so the empty-request check covers only this case's run.
    auto r = reg(c.args, c.dir->Path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(reg.Requests().empty());
  }
}

TEST(ManagementViewTeamTest, RegistryFailuresGiveTheirUserMessage) {
  struct Case {
    Reply reply;
    std::string err;
  };
  // A known code picks its own message, whatever the status. An unknown code with status 500, here
  // one in lower case, echoes the body's message text. An unknown code with 401, and a 401 whose
  // body is not JSON, both give the generic unauthorized message.
  const std::vector<Case> cases = {
      {RegistryError(500, "APP_12.0"), "Error: Trouble getting extension team users. Try running command again.\n"},
      {RegistryError(403, "APP_8.2"),
       "Error: User is not authorized to access extension team. Run 'kolv init' and ensure you're logged into the "
       "correct account.\n"},
      {RegistryError(401, "TEAM_1.2"), "Error: Trouble verifying user. Try running 'kolv init' again.\n"},
      {RegistryError(400, "EXT_8.1"), "Error: Failed to get extension versions. Try running command again.\n"},
      {RegistryError(400, "AS_2.1"),
       "Error: Submission ID is invalid. To view valid submissions, run 'kolv view submissions'.\n"},
      {RegistryError(403, "LOG_1.2"),
       "Error: Unauthorized to access this extension. Run 'kolv init' and ensure you're logged into the correct "
       "account.\n"},
      {RegistryError(403, "PLUG_1.1"),
       "Error: Unauthorized to create plugin for extension. Check with your team to makes sure you're on the "
       "extension team.\n"},
      {RegistryError(409, "EH_3.2"),
       "Error: Failed to share extension. The organization you are attempting to share your extension with has "
       "blocked you from sharing. \n"},
      {RegistryError(500, "DEV_4.2"), "Error: Trouble processing request. Try running command again.\n"},
      {RegistryError(500, "LH_1.0"), "Error: Trouble processing request. Try running command again.\n"},
      {RegistryError(500, "TH_1.0"), "Error: Trouble processing request. Try running command again.\n"},
      {RegistryError(500, "SH_1.0"), "Error: Trouble processing request. Try running command again.\n"},
      {RegistryError(401, "NEW_1.0"),
       "Error: Unauthorized. Run 'kolv init' and ensure you're logged into the correct account.\n"},
      {RegistryError(500, "ext_5.2", "lower case is unknown"),
       "Error: Trouble executing command: lower case is unknown. Try running command again.\n"},
      {Reply{.status = 401, .body = "<html>denied</html>", .content_type = "text/html"},
       "Error: Unauthorized. Run 'kolv init' and ensure you're logged into the correct account.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Registry reg;
    TempDir elsewhere;
    reg.server.On("GET", kBase + "/teams/" + kTeam, c.reply);
    // -t skips the latest-version lookup, so the single request is the failing team request.
    auto r = reg({"view", "team", "-t", kTeam}, elsewhere.Path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(reg.Requests().size(), 1u);
  }
}

// A 404 on the latest-version lookup ends the command; the team route is never registered and
// never requested.
TEST(ManagementViewTeamTest, TheLatestVersionsFailureStopsBeforeTheTeam) {
  Registry reg;
  Extension ext;
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions/latest", RegistryError(404, "EXT_5.2"));
  auto r = reg({"view", "team"}, ext.Root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Extension does not exist. Check your extension manifest to ensure it hasn't been "
            "unintentionally altered. Otherwise, reach out to Corvantis support at https://support.corvantis.com.\n");
  EXPECT_EQ(reg.Requests().size(), 1u);
}

TEST(ManagementViewTeamTest, AnUnreachableRegistryIsReported) {
  Kolv kolv;
  kolv.Env("KOLV_ACCESS_TOKEN", kToken);
  TempDir elsewhere;
  kolv.Dir(elsewhere.Path());
  // The run is aimed at this reserved port, with no FakeServer behind it.
  tests::support::ReservedPort closed;
  auto r = kolv({"view", "team", "-t", kTeam, "--local-registry", "--local-port", closed.Number()});
  EXPECT_EQ(r.exit_code, 1);
  // Only the prefix and suffix are fixed; the middle holds the connection error text, which is not
  // pinned.
  EXPECT_EQ(r.err.rfind("Error: unexpected registry service HTTP error: ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(" Try running command again.\n")) << r.err;
}

TEST(ManagementViewRolesTest, PrintsEveryRolesPermissions) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/roles", Reply{.body = kRolesBody});
  auto r = reg({"view", "roles"}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // One row for each permission the tool knows, in a fixed order, even when no role grants it; a
  // permission missing from a role's map shows false. The columns follow the roles in body order,
  // with names in upper case.
  EXPECT_EQ(r.out,
            "+---------------------+-------+-------+-----------+\n"
            "|     PERMISSION      | OWNER | ADMIN | DEVELOPER |\n"
            "+---------------------+-------+-------+-----------+\n"
            "| View extension      | true  | true  | true      |\n"
            "| Submit extension    | false | false | false     |\n"
            "| Share extension     | false | false | false     |\n"
            "| Invite members      | false | true  | false     |\n"
            "| Remove members      | false | false | false     |\n"
            "| Update member roles | false | false | false     |\n"
            "| Change owner        | true  | false | false     |\n"
            "+---------------------+-------+-------+-----------+\n");
  auto reqs = reg.Requests();
  EXPECT_THAT(Targets(reqs), ElementsAre("GET " + kBase + "/roles"));
  ExpectRegistryHeaders(reqs, {false});
}

TEST(ManagementViewPluginTypeTest, EveryAliasListsTheRegistrysTypes) {
  const std::string body =
      R"([{"type":"actions_task","title":"Task","description":"Runs a task","templateURL":"https://t/a.zip",)"
      R"("status":"active","templateManifestURL":"https://t/m.json"},)"
      R"({"type":"end_user_app_definition","title":"App","description":"An app","status":"beta"}])";
  // Six spellings of the same view; each must send the same request and print the same table.
  for (const std::string alias :
       {"plugintype", "plugintypes", "plugin-type", "plugin-types", "plugin_type", "plugin_types"}) {
    SCOPED_TRACE(alias);
    Registry reg;
    TempDir elsewhere;
    reg.server.On("GET", kBase + "/plugintypes", Reply{.body = body});
    auto r = reg({"view", alias}, elsewhere.Path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Rows keep body order but show a display name rather than the raw type field; template URLs
    // are not printed.
    EXPECT_EQ(r.out,
              "+-------------------+--------+-------------+\n"
              "|       NAME        | STATUS | DESCRIPTION |\n"
              "+-------------------+--------+-------------+\n"
              "| workflows_task    | active | Runs a task |\n"
              "| purpose_built_app | beta   | An app      |\n"
              "+-------------------+--------+-------------+\n");
    auto reqs = reg.Requests();
    EXPECT_THAT(Targets(reqs), ElementsAre("GET " + kBase + "/plugintypes"));
    ExpectRegistryHeaders(reqs, {false});
  }
}

TEST(ManagementViewPluginTypeTest, EmptyListAndFailure) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/plugintypes", Reply{.body = "[]"});
  // An empty list still prints the heading row and both borders, with widths set by the headings.
  auto empty = reg({"view", "plugintype"}, elsewhere.Path());
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out,
            "+------+--------+-------------+\n"
            "| NAME | STATUS | DESCRIPTION |\n"
            "+------+--------+-------------+\n"
            "+------+--------+-------------+\n");

  Registry failing;
  // This code gets its own message; the body's message text is not shown.
  failing.server.On("GET", kBase + "/plugintypes", RegistryError(500, "PTYPE_1.1"));
  auto r = failing({"view", "plugintype"}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Trouble listing plugin types. Try running command again.\n");
}

// Three shares: Installed, Revoked and Not Installed. Missing autoUpdate, sharedBy and version
// fields print as false or empty.
const std::string kSharesBody =
    R"([{"extensionId":")" + kExt + R"(","version":"1.0.0","organizationId":"ORG_B","state":"Installed",)"
    R"("audience":"none","source":"s","autoUpdate":false,"createdAt":"x","sharedBy":"ada@x.io"},)"
    R"({"extensionId":")" + kExt + R"(","version":"","organizationId":"ORG_C","state":"Revoked","audience":"latest"},)"
    R"({"extensionId":")" + kExt + R"(","version":"","organizationId":"ORG_A","state":"Not Installed",)"
    R"("audience":"latest","autoUpdate":true}])";
// The Revoked share is left out, and the rows come in a different order from the body: ORG_A
// before ORG_B.
const std::string kSharesTable =
    "+--------------+---------+---------------+-------------+---------+-----------+\n"
    "| ORGANIZATION | VERSION |     STATE     | AUTO-UPDATE | PREVIEW | SHARED BY |\n"
    "+--------------+---------+---------------+-------------+---------+-----------+\n"
    "| ORG_A        |         | Not Installed | true        | false   |           |\n"
    "| ORG_B        | 1.0.0   | Installed     | false       | false   | ada@x.io  |\n"
    "+--------------+---------+---------------+-------------+---------+-----------+\n";

TEST(ManagementViewSharesTest, ListsInstalledAndNotInstalledShares) {
  const std::string other = "EXT_33333333-3333-4333-8333-333333333333";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool inExtension;
    std::string extension;
  };
  // -a also names the extension. When -e is present, -e decides, and neither flag needs an
  // extension directory.
  const std::vector<Case> cases = {
      {"from the manifest", {"view", "shares"}, true, kExt},
      {"the older app flag alone reads no manifest", {"view", "shares", "--app", other}, false, other},
      {"extension wins over app", {"view", "shares", "-a", "APP_x", "-e", other}, false, other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    Extension ext;
    TempDir elsewhere;
    reg.server.On("GET", kBase + "/extensions/" + c.extension + "/shares", Reply{.body = kSharesBody});
    auto r = reg(c.args, c.inExtension ? ext.Root() : elsewhere.Path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kSharesTable);
    // The progress line goes to standard error and names the resolved id.
    EXPECT_EQ(r.err, "Listing existing shares for " + c.extension + ". Hang tight...\n");
    auto reqs = reg.Requests();
    EXPECT_THAT(Targets(reqs), ElementsAre("GET " + kBase + "/extensions/" + c.extension + "/shares"));
    // Unlike the team view's first request, the shares request carries Content-Type.
    ExpectRegistryHeaders(reqs, {true});
  }
}

TEST(ManagementViewSharesTest, OnlyOtherStatesGiveTheHeaderAlone) {
  Registry reg;
  Extension ext;
  // The state match is case-sensitive: lower-case installed is dropped, leaving the header alone.
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/shares",
                Reply{.body = R"([{"organizationId":"ORG_C","state":"installed"}])"});
  auto r = reg({"view", "shares"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "+--------------+---------+-------+-------------+---------+-----------+\n"
            "| ORGANIZATION | VERSION | STATE | AUTO-UPDATE | PREVIEW | SHARED BY |\n"
            "+--------------+---------+-------+-------------+---------+-----------+\n"
            "+--------------+---------+-------+-------------+---------+-----------+\n");
}

TEST(ManagementViewSharesTest, AMalformedIdentifierOrFailureIsReported) {
  Registry reg;
  TempDir elsewhere;
  auto bad = reg({"view", "shares", "-e", "EXT_1"}, elsewhere.Path());
  EXPECT_EQ(bad.exit_code, 1);
  // The progress line is printed before the id is checked, so it appears even for a malformed id;
  // no request follows.
  EXPECT_EQ(bad.err,
            "Listing existing shares for EXT_1. Hang tight...\n"
            "Error: Invalid extension: invalid length of identifier; expected 36, got 1. Check your extension "
            "manifest to ensure it hasn't been unintentionally altered. Run 'kolv validate extension' to identify "
            "potential issues. Otherwise, reach out to Corvantis support at https://support.corvantis.com.\n");
  EXPECT_TRUE(reg.Requests().empty());

  // Same Registry reused: the earlier run sent nothing, so this route is the only one hit.
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/shares", RegistryError(403, "APP_8.3"));
  auto failed = reg({"view", "shares", "-e", kExt}, elsewhere.Path());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "Listing existing shares for " + kExt + ". Hang tight...\n"
            "Error: Failed to get extension shares. Try running command again.\n");
}

// A configuration file with a browser sign-in and/or a directory session.
std::string SessionConfig(bool browser, bool ldap, const std::string& expiresIn = "3600") {
  // Builds the configuration by hand; expiresIn is spliced in as a raw number, so cases can pass
  // 0.
  std::string s = R"({"datacenter":"gov1")";
  if (browser) {
    s += R"(,"veylaconnect":{"access_token":"SECRET","expires_in":)" + expiresIn +
         R"(,"claims":{"iat":1700000000,"name":"Ada Lovel","preferred_username":"ada","email":"ada@x.io","sub":"USR_1"}})";
  }
  if (ldap) s += R"(,"ldap":{"session":"SECRET-LDAP","user":"ada","groups":["g1","g2"]})";
  return s + "}";
}

TEST(ManagementViewSessionTest, ShowsTheStoredSignInWithoutTheNetwork) {
  struct Case {
    std::string name;
    std::string config;
    int exit;
    std::string out;
    std::string err;
  };
  // Used only to build the expected strings; each case runs its own Kolv.
  Kolv probe;
  const std::string file = probe.ConfigFile().string();
  // A browser sign-in with a positive lifetime is shown first. A lifetime of 0 falls back to the
  // directory session when there is one, and otherwise fails. The stored secrets never appear in
  // the output.
  const std::vector<Case> cases = {
      {"browser sign-in wins", SessionConfig(true, true), 0,
       "filepath: " + file +
           "\nuser:\n  name: Ada Lovel\n  username: ada\n  email: ada@x.io\n  id: USR_1\n"
           "datacenter: gov1\nexpiration: 2023-11-15T04:43:20+05:30\n",
       ""},
      {"a lifetime of 0 falls back to the directory session", SessionConfig(true, true, "0"), 0,
       "filepath: " + file + "\nuser: ada\ndatacenter: gov1\ngroups:\n- g1\n- g2\n", ""},
      {"directory session alone", SessionConfig(false, true), 0,
       "filepath: " + file + "\nuser: ada\ndatacenter: gov1\ngroups:\n- g1\n- g2\n", ""},
      {"neither", SessionConfig(false, false), 1, "", "config file does not contain session info\n"},
      {"a lifetime of 0 alone", SessionConfig(true, false, "0"), 1, "", "duration must be positive\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kolv kolv;
    // Fixing the zone keeps the printed expiration's +05:30 offset the same on every machine.
    kolv.Env("TZ", "Asia/Kolkata");
    std::string config = c.config;
    WriteFile(kolv.ConfigFile(), config);
    // The probe's home differs; the printed path is this run's file.
    std::string out = c.out;
    if (auto at = out.find(file); at != std::string::npos) out.replace(at, file.size(), kolv.ConfigFile().string());
    tests::support::ReservedPort closed;
    // Aimed at a reserved port with no fake behind it, so the output can only come from the stored
    // file.
    auto r = kolv({"view", "session", "--local-registry", "--local-port", closed.Number()});
    EXPECT_EQ(r.exit_code, c.exit);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ManagementViewSessionTest, NoConfigurationFile) {
  Kolv kolv;
  kolv.Env("KOLV_ACCESS_TOKEN", kToken);
  // No configuration is written and no registry flags are passed; the token in the environment
  // does not stand in for the file here.
  auto r = kolv({"view", "session"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no config file found\n");
}

}  // namespace
}  // namespace management_e2e
