// The team, share, session and plugin-type controllers over fake services:
// the order of their steps, what they log, and which requests a failing
// check keeps from going out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/controller/plugintype.h"
#include "internal/controller/session.h"
#include "internal/controller/share.h"
#include "internal/controller/team.h"
#include "tests/support/support.h"

namespace {
namespace ctl = internal::controller;
namespace entities = internal::entities;
using Context = internal::transaction::Context;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixed identifiers in prefix-plus-UUID form. kTeam is the team FakeExtensions reports for every
// extension, so resolving any extension leads to this team.
const std::string kExt = "EXT_22222222-2222-4222-8222-222222222222";
const std::string kTeam = "TEAM_11111111-1111-4111-8111-111111111111";

// Collects logged lines. logger() captures this, so the Log must outlive every controller holding
// that logger. The fixtures ensure this by declaring log before controller.
struct Log {
  std::vector<std::string> lines;
  std::shared_ptr<ctl::logger> logger() {
    return ctl::NewLogger([this](std::string_view l) { lines.emplace_back(l); });
  }
};

// Every call the fakes receive, in order, as one text.
using Calls = std::vector<std::string>;

// Appends each call to the Calls list shared with the presenter, so service and display steps
// appear in one sequence. Get and ListRoles return whatever the test stored.
struct FakeTeams final : internal::service::teams::Service {
  Calls* calls;
  entities::Team team;
  std::vector<entities::Role> roles;
  // A default Status counts as success, matching the `return {}` results. Setting a failure makes
  // UpdateUser return that same error.
  platform::Status updateResult;
  explicit FakeTeams(Calls* c) : calls(c) {}

  platform::Status CreateInvitation(const Context&, const std::string& teamID, const std::string& email,
                                    const std::string& roleID, const std::string& language) override {
    calls->push_back("invite " + teamID + " " + email + " " + roleID + " " + language);
    return {};
  }
  platform::Result<entities::Team> Get(const Context&, const std::string& teamID) override {
    calls->push_back("team " + teamID);
    return team;
  }
  platform::Result<std::vector<entities::Role>> ListRoles(const Context&) override {
    calls->push_back("roles");
    return roles;
  }
  platform::Status RemoveUser(const Context&, const std::string& teamID, const std::string& username) override {
    calls->push_back("remove " + teamID + " " + username);
    return {};
  }
  platform::Result<entities::TeamUser> UpdateUser(const Context&, const std::string& teamID,
                                                  const std::string& username, const std::string& roleID) override {
    calls->push_back("update " + teamID + " " + username + " " + roleID);
    if (!updateResult) return platform::Fail(updateResult.error());
    return entities::TeamUser{.Username = username, .RoleID = roleID};
  }
};

// Only GetVersion answers meaningfully: it echoes the identifier and attaches kTeam, which is how
// a manifest's extension ID leads to a team lookup.
struct FakeExtensions final : internal::service::extensions::Service {
  Calls* calls;
  explicit FakeExtensions(Calls* c) : calls(c) {}
  platform::Result<entities::Extension> GetVersion(const Context&, const std::string& id,
                                                   const std::string& version) override {
    calls->push_back("version " + id + " " + version);
    return entities::Extension{.ID = id, .TeamID = kTeam};
  }
  // Not used by the team controller.
  platform::Result<entities::Extension> Create(const Context&, const std::string&, const std::string&,
                                               const std::string&, const std::string&) override {
    return platform::Fail("unused");
  }
  platform::Result<std::string> CreateCredential(const Context&, const std::string&,
                                                 const entities::Connection&) override {
    return platform::Fail("unused");
  }
  platform::Result<entities::LogDrain> CreateLogdrain(const Context&, const std::string&, const std::string&,
                                                      const std::vector<std::string>&) override {
    return platform::Fail("unused");
  }
  platform::Result<entities::Plugin> CreatePlugin(const Context&, const std::string&, const std::string&) override {
    return platform::Fail("unused");
  }
  platform::Result<entities::Extension> Get(const Context&, const std::string&) override {
    return platform::Fail("unused");
  }
  platform::Result<std::vector<entities::LogDrain>> ListLogDrains(const Context&, const std::string&) override {
    return platform::Fail("unused");
  }
  platform::Result<std::vector<entities::ExtensionVersion>> ListVersions(const Context&, const std::string&,
                                                                         std::uint64_t) override {
    return platform::Fail("unused");
  }
  platform::Result<internal::service::extensions::CertifyVersionResponse> Publish(const Context&,
                                                                                  const std::string&,
                                                                                  const std::string&,
                                                                                  const std::string&) override {
    return platform::Fail("unused");
  }
};

// Display calls land in the same Calls list as the service calls. result lets a test make the
// display step fail.
struct FakeTeamPresenter final : internal::presenter::TeamPresenter {
  Calls* calls;
  platform::Status result;
  explicit FakeTeamPresenter(Calls* c) : calls(c) {}
  platform::Status DisplayTabularRolePermissions(const std::vector<entities::Role>& roles) override {
    calls->push_back("show roles " + std::to_string(roles.size()));
    return result;
  }
  platform::Status DisplayTeam(const entities::Team& team) override {
    calls->push_back("show team " + team.ID);
    return result;
  }
};

// The permissions that let USR_1 invite. USR_2 is given none, so the invite-right check refuses
// it.
entities::RolePermissions Inviter() { return {.ViewExtension = true, .InviteTeamMember = true}; }

// calls and log are declared before the fakes and the controller that point into them, so they are
// built first and destroyed last.
struct TeamFixture : ::testing::Test {
  Calls calls;
  Log log;
  std::shared_ptr<FakeTeams> teams = std::make_shared<FakeTeams>(&calls);
  std::shared_ptr<FakeTeamPresenter> presenter = std::make_shared<FakeTeamPresenter>(&calls);
  ctl::TeamController controller{.TeamService = teams,
                                 .ExtensionService = std::make_shared<FakeExtensions>(&calls),
                                 .Presenter = presenter,
                                 .Logger = log.logger()};
  Context ctx;

  // Two members, and three roles including Owner. The invitation tests show Owner is never granted
  // and is left out of the list of valid roles.
  TeamFixture() {
    teams->team = {.ID = kTeam,
                   .Users = {{.ID = "USR_1", .Username = "ada@x.io", .Permissions = Inviter()},
                             {.ID = "USR_2", .Username = "bo@x.io"}}};
    teams->roles = {{.ID = "ROLE_ADMIN", .Name = "Admin"},
                    {.ID = "ROLE_OWNER", .Name = "Owner"},
                    {.ID = "ROLE_DEV", .Name = "Developer"}};
  }
};

using TeamControllerTest = TeamFixture;

// With neither a team nor an extension ID, the controller reads appID from the manifest, looks up
// that extension's latest version and uses its team. When a team is given it is used directly, and
// no manifest or version lookup happens.
TEST_F(TeamControllerTest, GetTeamReadsTheManifestOnlyWithoutIdentifiers) {
  std::istringstream manifest(R"({"appID":"APP_legacy"})");
  ASSERT_TRUE(controller.GetTeam(ctx, "", "", &manifest));
  EXPECT_THAT(calls, ElementsAre("version APP_legacy latest", "team " + kTeam, "show team " + kTeam));

  calls.clear();
  ASSERT_TRUE(controller.GetTeam(ctx, "TEAM_given", kExt, nullptr));
  EXPECT_THAT(calls, ElementsAre("team TEAM_given", "show team " + kTeam));
  EXPECT_THAT(log.lines, IsEmpty());
}

// A null manifest reader fails before any call, and the log line prefixes the error with its own
// wording. A failing display returns the presenter's error unchanged.
TEST_F(TeamControllerTest, GetTeamFailuresAreLoggedInTheirOwnWords) {
  auto noReader = controller.GetTeam(ctx, "", "", nullptr);
  ASSERT_FALSE(noReader);
  EXPECT_EQ(noReader.error().Text(), "Error: Trouble reading extension manifest contents. Try running command again.");
  EXPECT_THAT(log.lines, ElementsAre("Unable to read extension manifest: Error: Trouble reading extension manifest "
                                     "contents. Try running command again."));
  EXPECT_THAT(calls, IsEmpty());

  log.lines.clear();
  presenter->result = platform::Fail("broken pipe");
  // The extension ID is given, so no manifest is read. The team comes from the version lookup
  // before the display fails.
  auto display = controller.GetTeam(ctx, "", kExt, nullptr);
  ASSERT_FALSE(display);
  EXPECT_EQ(display.error().Text(), "broken pipe");
  // The team identifier as the caller gave it: empty.
  EXPECT_THAT(log.lines, ElementsAre("Unable to display information for team : broken pipe"));
}

// Checks run in order: membership, the member's invite right, then the role list. A role is
// matched by identifier or by exact name; "admin" fails against "Admin". Each failure's text is
// also logged exactly once, and the Calls list shows how far the checks got.
TEST_F(TeamControllerTest, InvitationsNeedAMemberWhoMayInviteAndNeverGiveOwnership) {
  struct Case {
    std::string name;
    std::string user;
    std::string role;
    std::string log;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"a user who is not a member", "USR_9", "Admin",
       "Error: Unable to verify user permissions for team " + kTeam +
           ". Run 'kolv init' and ensure you're logged into the correct account.",
       {"team " + kTeam}},
      {"a member without the invite right", "USR_2", "Admin",
       "Error: You are unauthorized to invite members to this team. To view team roles, run 'kolv view roles'. To "
       "change your role, ask a team administrator to promote you to the Admin role.",
       {"team " + kTeam}},
      {"the owner role by identifier", "USR_1", "ROLE_OWNER",
       "Error: Unable to add another owner. Only one owner is allowed per extension team. To transfer ownership, go "
       "to the Developer Portal and navigate to Team tab.",
       {"team " + kTeam, "roles"}},
      {"the owner role by name", "USR_1", "Owner",
       "Error: Unable to add another owner. Only one owner is allowed per extension team. To transfer ownership, go "
       "to the Developer Portal and navigate to Team tab.",
       {"team " + kTeam, "roles"}},
      {"a name in other letter case", "USR_1", "admin", "Error: Invalid role; must be one of Admin, Developer.",
       {"team " + kTeam, "roles"}},
  };
  // SCOPED_TRACE attaches the case name to any failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    log.lines.clear();
    // The team ID is given, so the empty OpenedRoot is never read.
    auto st = controller.CreateTeamInvitation(ctx, kTeam, "", c.user, "new@x.io", c.role, "",
                                               platform::fsutil::OpenedRoot());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.log);
    EXPECT_THAT(log.lines, ElementsAre(c.log));
    EXPECT_EQ(calls, c.calls);
  }
}

// The extension ID comes from the directory's manifest. The invitation carries the language "de".
// The log reports the role by its name, Developer, not by ROLE_DEV.
TEST_F(TeamControllerTest, AnInvitationFromTheExtensionDirectory) {
  tests::support::TempDir dir;
  tests::support::WriteFile(dir / "manifest.json", R"({"id":")" + kExt + R"("})");
  ASSERT_TRUE(controller.CreateTeamInvitation(ctx, "", "", "USR_1", "new@x.io", "ROLE_DEV", "de",
                                               platform::fsutil::OpenedRoot::Open(dir.Path(), "the extension root")));
  EXPECT_THAT(calls, ElementsAre("version " + kExt + " latest", "team " + kTeam, "roles",
                                 "invite " + kTeam + " new@x.io ROLE_DEV de"));
  EXPECT_THAT(log.lines, ElementsAre("Team invitation sent:", "Email - new@x.io", "Team - " + kTeam,
                                     "Role - Developer"));

  calls.clear();
  log.lines.clear();
  // A directory that does not exist fails while reading its manifest, before any service call, and
  // the error names the full path.
  auto missing = controller.CreateTeamInvitation(ctx, "", "", "USR_1", "new@x.io", "ROLE_DEV", "",
                                                platform::fsutil::OpenedRoot::Open("/no/such/dir", "the extension root"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "Error: Trouble reading extension manifest at /no/such/dir/manifest.json: open "
            "/no/such/dir/manifest.json: no such file or directory. Try running command again.");
  EXPECT_THAT(calls, IsEmpty());
}

// An empty username fails before any call; the returned error and the logged line are worded
// differently. An unknown user fails after the team lookup but before the roles are listed. A role
// given by ID is logged by its name. A service refusal is logged as its own text.
TEST_F(TeamControllerTest, UpdateUserChecksInTheRegistrysOrder) {
  auto empty = controller.UpdateUser(ctx, "", "Admin", kTeam, "", nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "invalid username");
  EXPECT_THAT(log.lines, ElementsAre("missing required username"));
  EXPECT_THAT(calls, IsEmpty());

  log.lines.clear();
  // The percent sign in the username comes through the log unchanged.
  auto unknown = controller.UpdateUser(ctx, "50%off@x.io", "Nope", kTeam, "", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_THAT(log.lines, ElementsAre("Error: Trouble updating user. User 50%off@x.io not found on team. To view "
                                     "team users, run 'kolv view team'."));
  EXPECT_THAT(calls, ElementsAre("team " + kTeam));

  calls.clear();
  log.lines.clear();
  ASSERT_TRUE(controller.UpdateUser(ctx, "bo@x.io", "ROLE_ADMIN", kTeam, "", nullptr));
  EXPECT_THAT(calls, ElementsAre("team " + kTeam, "roles", "update " + kTeam + " bo@x.io ROLE_ADMIN"));
  EXPECT_THAT(log.lines, ElementsAre("Updated bo@x.io to Admin on team " + kTeam));

  calls.clear();
  log.lines.clear();
  teams->updateResult = platform::Fail("Error: Cannot update your own role. ...");
  auto refused = controller.UpdateUser(ctx, "bo@x.io", "Developer", kTeam, "", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_THAT(log.lines, ElementsAre("Error: Cannot update your own role. ..."));
}

// A successful removal logs nothing. A manifest that is not JSON fails with a logged read error.
TEST_F(TeamControllerTest, RemoveUserSucceedsSilently) {
  ASSERT_TRUE(controller.RemoveUser(ctx, "bo@x.io", kTeam, "", nullptr));
  EXPECT_THAT(calls, ElementsAre("team " + kTeam, "remove " + kTeam + " bo@x.io"));
  EXPECT_THAT(log.lines, IsEmpty());

  std::istringstream notJSON("nope");
  auto bad = controller.RemoveUser(ctx, "bo@x.io", "", "", &notJSON);
  ASSERT_FALSE(bad);
  EXPECT_THAT(log.lines, ElementsAre("Error: Trouble reading extension manifest. Try running command again."));
}

// Records each share operation with its arguments; List returns the stored shares.
struct FakeShares final : internal::service::shares::Service {
  Calls* calls;
  std::vector<entities::Share> shares;
  explicit FakeShares(Calls* c) : calls(c) {}
  platform::Status Create(const Context&, const std::string& ext, const std::string& org, const std::string& version,
                          const std::string& audience) override {
    calls->push_back("create " + ext + " " + org + " " + version + " " + audience);
    return {};
  }
  platform::Status Delete(const Context&, const std::string& ext, const std::string& org) override {
    calls->push_back("delete " + ext + " " + org);
    return {};
  }
  platform::Result<std::vector<entities::Share>> List(const Context&, const std::string& ext) override {
    calls->push_back("list " + ext);
    return shares;
  }
  platform::Status Update(const Context&, const std::string& ext, const std::string& org, const std::string& version,
                          const std::string& audience) override {
    calls->push_back("update " + ext + " " + org + " " + version + " " + audience);
    return {};
  }
};

// Keeps the last list passed to DisplayShares, so the test can see which shares survived the
// controller's filtering and in what order.
struct FakeSharesPresenter final : internal::presenter::SharesPresenter {
  std::vector<entities::Share> shown;
  bool called = false;
  void DisplayShares(const std::vector<entities::Share>& s) override {
    called = true;
    shown = s;
  }
};

// manifestText supplies the extension ID and version 1.2.3 for calls that leave them empty.
struct ShareControllerTest : ::testing::Test {
  Calls calls;
  Log log;
  std::shared_ptr<FakeShares> shares = std::make_shared<FakeShares>(&calls);
  std::shared_ptr<FakeSharesPresenter> presenter = std::make_shared<FakeSharesPresenter>();
  ctl::ShareController controller{.ShareService = shares, .Presenter = presenter, .Logger = log.logger()};
  Context ctx;
  const std::string manifestText = R"({"id":")" + kExt + R"(","version":"1.2.3"})";
};

// With audience none, the version comes from the manifest. With latest, an empty version is sent
// and the log shows @latest. UpdateShare with both values given needs no manifest.
TEST_F(ShareControllerTest, TheManifestFillsWhatIsMissing) {
  std::istringstream m1(manifestText);
  ASSERT_TRUE(controller.CreateShare(ctx, "", "", "ORG", "none", &m1));
  std::istringstream m2(manifestText);
  ASSERT_TRUE(controller.CreateShare(ctx, "", "", "ORG", "latest", &m2));
  // Both given: no manifest is needed.
  ASSERT_TRUE(controller.UpdateShare(ctx, "EXT_given", "9.9.9", "ORG", "none", nullptr));
  EXPECT_THAT(calls, ElementsAre("create " + kExt + " ORG 1.2.3 none", "create " + kExt + " ORG  latest",
                                 "update EXT_given ORG 9.9.9 none"));
  EXPECT_THAT(log.lines, ElementsAre("Successfully shared " + kExt + "@1.2.3 with ORG",
                                     "Successfully shared " + kExt + "@latest with ORG",
                                     "Successfully shared EXT_given@9.9.9 with ORG"));
}

// CreateShare has the extension ID and the latest audience, so it needs nothing from the manifest,
// yet a null reader still fails it. DeleteShare with no extension ID fails the same way, and
// neither call reaches the service.
TEST_F(ShareControllerTest, AnUnreadableManifestFailsEvenWhenNotNeeded) {
  auto st = controller.CreateShare(ctx, kExt, "", "ORG", "latest", nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error: Trouble reading extension manifest contents. Try running command again.");
  EXPECT_THAT(log.lines, ElementsAre(st.error().Text()));
  auto del = controller.DeleteShare(ctx, "", "ORG", nullptr);
  ASSERT_FALSE(del);
  EXPECT_THAT(calls, IsEmpty());
}

// Of four shares, only the states Installed and "Not Installed" are shown; Pending and "Not
// installed" are dropped. The shown shares keep the service's order, B before A.
TEST_F(ShareControllerTest, DeleteAndListLogTheirProgress) {
  ASSERT_TRUE(controller.DeleteShare(ctx, kExt, "ORG", nullptr));
  shares->shares = {{.OrganizationID = "B", .State = "Installed"},
                    {.OrganizationID = "C", .State = "Pending"},
                    {.OrganizationID = "D", .State = "Not installed"},
                    {.OrganizationID = "A", .State = "Not Installed"}};
  std::istringstream m(manifestText);
  ASSERT_TRUE(controller.ListShares(ctx, "", &m));
  EXPECT_THAT(calls, ElementsAre("delete " + kExt + " ORG", "list " + kExt));
  EXPECT_THAT(log.lines, ElementsAre("Successfully removed share of extension " + kExt + " with ORG.",
                                     "Listing existing shares for " + kExt + ". Hang tight..."));
  ASSERT_EQ(presenter->shown.size(), 2u);
  EXPECT_EQ(presenter->shown[0].OrganizationID, "B");
  EXPECT_EQ(presenter->shown[1].OrganizationID, "A");
}

// Answers from maps keyed by config key names; a missing key yields 0, an empty string or an empty
// list. Clearing file stands for having no config file.
struct FakeConfig final : ctl::configStore {
  std::string file = "/home/u/.config/kolv/config.json";
  std::map<std::string, std::int64_t> ints;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<std::string>> lists;
  std::string ConfigFileUsed() const override { return file; }
  std::int64_t GetInt64(std::string_view key) const override {
    auto it = ints.find(std::string(key));
    return it == ints.end() ? 0 : it->second;
  }
  std::string GetString(std::string_view key) const override {
    auto it = texts.find(std::string(key));
    return it == texts.end() ? "" : it->second;
  }
  std::vector<std::string> GetStringSlice(std::string_view key) const override {
    auto it = lists.find(std::string(key));
    return it == lists.end() ? std::vector<std::string>{} : it->second;
  }
};

// Records which display ran: browser or directory, with the user.
struct FakeSessionPresenter final : internal::presenter::SessionPresenter {
  std::string shown;
  entities::SessionInfo session;
  platform::Status DisplayLdapSession(const entities::LdapSessionInfo& s) override {
    shown = "ldap " + s.User;
    return {};
  }
  platform::Status DisplaySession(const entities::SessionInfo& s) override {
    shown = "browser " + s.User.Username;
    session = s;
    return {};
  }
};

// A browser session is shown when the issue time and lifetime are both positive. With a zero
// lifetime, a stored directory user, groups and data center give the directory session. A negative
// issue time or a zero lifetime without directory data fails with its own message. Without a data
// center the browser session still works, but the directory session is refused. Each failure is
// logged once.
TEST(SessionControllerTest, BrowserSignInFirstThenDirectorySession) {
  struct Case {
    std::string name;
    std::int64_t iat, expiresIn;
    bool ldapUser, ldapGroups, datacenter;
    std::string shown;  // empty: the failure below
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"both stored", 1700000000, 3600, true, true, true, "browser ada", ""},
      {"lifetime 0 beside a directory session", 1700000000, 0, true, true, true, "ldap ldap-ada", ""},
      {"no groups", 0, 0, true, false, true, "", "config file does not contain session info"},
      {"negative issue time", -5, 3600, false, false, true, "", "start time must be positive"},
      {"issue time without lifetime", 1700000000, 0, false, false, true, "", "duration must be positive"},
      {"no data center: browser shown", 1700000000, 60, false, false, false, "browser ada", ""},
      {"no data center: directory refused", 0, 0, true, true, false, "",
       "config file does not contain session info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = std::make_shared<FakeConfig>();
    // Key names as the controller reads them from the config.
    config->ints = {{"veylaconnect.claims.iat", c.iat}, {"veylaconnect.expires_in", c.expiresIn}};
    config->texts = {{"veylaconnect.claims.preferred_username", "ada"}};
    if (c.ldapUser) config->texts["ldap.user"] = "ldap-ada";
    if (c.datacenter) config->texts["datacenter"] = "gov1";
    if (c.ldapGroups) config->lists["ldap.groups"] = {"g"};
    auto presenter = std::make_shared<FakeSessionPresenter>();
    Log log;
    ctl::SessionController controller{.Presenter = presenter, .Logger = log.logger(), .Config = config};
    auto st = controller.ViewSession();
    EXPECT_EQ(presenter->shown, c.shown);
    if (c.shown.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.failure);
      EXPECT_THAT(log.lines, ElementsAre(c.failure));
    } else {
      EXPECT_TRUE(st);
      EXPECT_THAT(log.lines, IsEmpty());
    }
  }
}

// With no config file both getters fail. 1700000000 + 3600 gives 1700003600, with the local offset
// taken at that instant.
TEST(SessionControllerTest, NoFileAndTheExpiration) {
  FakeConfig none;
  none.file.clear();
  EXPECT_EQ(ctl::getSessionInfo(none).error().Text(), "no config file found");
  EXPECT_EQ(ctl::getLdapSessionInfo(none).error().Text(), "no config file found");

  auto t = ctl::getExpirationTime(1700000000, 3600);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unix_sec, 1700003600);
  EXPECT_EQ(t->offset, platform::timefmt::LocalOffset(1700003600));

  // Sums that overflow or pass the year 9999 are refused, not wrapped.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Sums that overflow int64 are refused, and so is kMaxUnix + 1. kMaxUnix - 1 + 1 equals kMaxUnix
  // and is accepted, landing in year 9999.
  for (auto [iat, life] : {std::pair{kMax, std::int64_t{1}}, {std::int64_t{1}, kMax}, {kMax, kMax},
                           {platform::timefmt::kMaxUnix, std::int64_t{1}}}) {
    auto out = ctl::getExpirationTime(iat, life);
    ASSERT_FALSE(out) << iat << " " << life;
    EXPECT_EQ(out.error().Text(), "expiration time is out of range");
  }
  auto last = ctl::getExpirationTime(platform::timefmt::kMaxUnix - 1, 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(platform::timefmt::ToCivil(platform::timefmt::InUTC(*last)).year, 9999);
}

// Returns whatever result the test stored, success or failure.
struct FakePluginTypes final : internal::service::plugintypes::Service {
  platform::Result<std::vector<entities::PluginType>> result;
  platform::Result<std::vector<entities::PluginType>> List(const Context&) override { return result; }
};

struct FakePluginTypePresenter final : internal::presenter::PluginTypePresenter {
  std::vector<std::string> names;
  platform::Status DisplayPluginTypes(const std::vector<entities::PluginType>& types) override {
    for (const auto& t : types) names.push_back(t.Name);
    return {};
  }
};

// Types reach the presenter in the order the service returned them (z before a), unsorted. A
// service failure is logged with its own text.
TEST(PluginTypeControllerTest, ListsInTheRegistrysOrderOrLogsTheFailure) {
  auto service = std::make_shared<FakePluginTypes>();
  auto presenter = std::make_shared<FakePluginTypePresenter>();
  Log log;
  ctl::PluginTypeController controller{.PluginTypeService = service, .Presenter = presenter, .Logger = log.logger()};
  service->result = std::vector<entities::PluginType>{{.Name = "z"}, {.Name = "a"}};
  ASSERT_TRUE(controller.ListPluginTypes(Context()));
  EXPECT_THAT(presenter->names, ElementsAre("z", "a"));

  service->result = platform::Fail("Error: Trouble listing plugin types. Try running command again.");
  auto st = controller.ListPluginTypes(Context());
  ASSERT_FALSE(st);
  EXPECT_THAT(log.lines, ElementsAre("Error: Trouble listing plugin types. Try running command again."));
}

}  // namespace
