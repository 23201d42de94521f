/*
 * Tests the teams service against a fake repository that records each call, and the
 * registry-backed repository against the stub server of the shared registry harness. The service
 * cases check that identifiers, e-mail addresses and roles are checked in a fixed order, that a
 * rejected call forwards nothing and that an accepted one forwards exactly one call. The
 * repository cases check request targets and bodies, how team members and permission flags are
 * mapped, and the fixed text each failure reply is turned into.
 */
#include "internal/service/teams/teams.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/service/extensions/testing.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace teams_cases {
namespace tm = internal::service::teams;
namespace ent = internal::entities;
namespace er = internal::clients::extensionregistry;
namespace svt = internal::service::extensions::testing;
using internal::transaction::Context;
using svt::kBase;
using svt::Text;
using tests::support::Reply;

// A team identifier that passes the team check: the "get" case expects it to be forwarded.
const std::string T = "TEAM_0f8fad5b-d9cb-469f-a165-70867728950e";


// One recorded repository call. Fields an operation does not use stay empty, and for
// CreateInvitation the user field holds the e-mail address.
struct Call {
  std::string op, team, user, role, language;
};

// Records each call in order and succeeds with empty values, so a service test sees only what the
// service chose to forward.
struct FakeRepo : tm::Repository {
  std::vector<Call> calls;
  platform::Status CreateInvitation(const Context&, const std::string& team, const std::string& email,
                                    const std::string& role, const std::string& language) override {
    calls.push_back({"CreateInvitation", team, email, role, language});
    return {};
  }
  platform::Result<ent::Team> Get(const Context&, const std::string& team) override {
    calls.push_back({"Get", team});
    return ent::Team{};
  }
  platform::Result<std::vector<ent::Role>> ListRoles(const Context&) override {
    calls.push_back({"ListRoles"});
    return std::vector<ent::Role>{};
  }
  platform::Status RemoveUser(const Context&, const std::string& team, const std::string& user) override {
    calls.push_back({"RemoveUser", team, user});
    return {};
  }
  platform::Result<ent::TeamUser> UpdateUser(const Context&, const std::string& team, const std::string& user,
                                             const std::string& role) override {
    calls.push_back({"UpdateUser", team, user, role});
    return ent::TeamUser{};
  }
};

TEST(TeamsServiceTest, ChecksArgumentsBeforeForwarding) {
  // The expected texts come from the validators themselves, so the cases follow their wording. The
  // assertion below matters because an empty text would make a rejected case look as if it had
  // been forwarded.
  const std::string badTeam = Text(ent::IsValidTeamID("TEAM_x"));
  const std::string badMail = Text(ent::IsValidEmail("jdoe"));
  const std::string badRole = Text(ent::IsValidRoleID("admin"));
  ASSERT_FALSE(badTeam.empty() || badMail.empty() || badRole.empty());
  const std::string roleHint =
      "Rerun the command and ensure that the provided role is valid. Run 'kolv view roles' to view valid roles.";
  using Run = std::function<std::string(tm::Service&, const Context&)>;
  struct Case {
    std::string name;
    Run run;
    std::string want;  // empty: forwarded
  };
  // Each pair of cases pits two bad arguments against each other to fix the order of checks: team
  // before e-mail, then e-mail before role. UpdateUser failures read "Error: ", the check's text,
  // a blank and a hint. The hint is empty for a bad team or user name and is the roles hint for a
  // bad role.
  std::vector<Case> cases = {
      {"invite bad team before bad mail",
       [](tm::Service& s, const Context& c) { return Text(s.CreateInvitation(c, "TEAM_x", "jdoe", "x", "")); },
       badTeam},
      {"invite bad mail before bad role",
       [](tm::Service& s, const Context& c) { return Text(s.CreateInvitation(c, T, "jdoe", "x", "")); }, badMail},
      {"invite bad role",
       [](tm::Service& s, const Context& c) { return Text(s.CreateInvitation(c, T, "a@b.co", "admin", "")); },
       badRole},
      {"invite", [](tm::Service& s, const Context& c) { return Text(s.CreateInvitation(c, T, "a@b.co", "ROLE_admin", "")); },
       ""},
      {"get bad team", [](tm::Service& s, const Context& c) { return Text(s.Get(c, "TEAM_x")); }, badTeam},
      {"get", [](tm::Service& s, const Context& c) { return Text(s.Get(c, T)); }, ""},
      {"roles", [](tm::Service& s, const Context& c) { return Text(s.ListRoles(c)); }, ""},
      {"remove bad team", [](tm::Service& s, const Context& c) { return Text(s.RemoveUser(c, "TEAM_x", "a@b.co")); },
       badTeam},
      {"remove user name is not a mail",
       [](tm::Service& s, const Context& c) { return Text(s.RemoveUser(c, T, "jdoe")); }, badMail},
      {"remove", [](tm::Service& s, const Context& c) { return Text(s.RemoveUser(c, T, "a@b.co")); }, ""},
      {"update bad team ends in a blank",
       [](tm::Service& s, const Context& c) { return Text(s.UpdateUser(c, "TEAM_x", "jdoe", "x")); },
       "Error: " + badTeam + " "},
      {"update bad user name",
       [](tm::Service& s, const Context& c) { return Text(s.UpdateUser(c, T, "jdoe", "x")); }, "Error: " + badMail + " "},
      {"update bad role", [](tm::Service& s, const Context& c) { return Text(s.UpdateUser(c, T, "a@b.co", "admin")); },
       "Error: " + badRole + " " + roleHint},
      {"update", [](tm::Service& s, const Context& c) { return Text(s.UpdateUser(c, T, "a@b.co", "ROLE_viewer")); },
       ""},
  };
  // A fresh repository and service per case, so the call count reflects only that case.
  for (const auto& c : cases) {
    auto repo = std::make_shared<FakeRepo>();
    auto service = tm::NewService(repo);
    EXPECT_EQ(c.run(*service, Context::Background()), c.want) << c.name;
    // One forwarded call when the arguments are accepted, none when any check fails.
    EXPECT_EQ(repo->calls.size(), c.want.empty() ? 1u : 0u) << c.name;
  }
}

// Only an empty language is replaced. Lower-case "en" and a region form such as "fr-CA" pass
// unchanged.
TEST(TeamsServiceTest, InvitationLanguageDefaultsToEN) {
  for (const auto& [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {"", "EN"}, {"de", "de"}, {"fr-CA", "fr-CA"}, {"en", "en"}}) {
    auto repo = std::make_shared<FakeRepo>();
    ASSERT_TRUE(tm::NewService(repo)->CreateInvitation(Context::Background(), T, "a@b.co", "ROLE_admin", given));
    ASSERT_EQ(repo->calls.size(), 1u);
    EXPECT_EQ(repo->calls[0].language, sent) << given;
  }
}

// Ties the shared harness to this package's web repository factory. The tests use its stub server,
// repository and context.
struct Registry : svt::Registry<tm::Repository> {
  Registry() : svt::Registry<tm::Repository>(tm::NewWebRepository) {}
};

TEST(TeamsRepositoryTest, CreateInvitationSendsMailRoleAndLanguage) {
  Registry reg;
  reg.server.On("POST", kBase + "/teams/" + T + "/invitations", Reply{200, ""});
  ASSERT_TRUE(reg.repo->CreateInvitation(reg.ctx, T, "a@b.co", "ROLE_admin", "EN"));
  // The body holds e-mail, role and language in that key order and ends with a line feed.
  EXPECT_EQ(reg.Only().body, "{\"email\":\"a@b.co\",\"roleId\":\"ROLE_admin\",\"languageCode\":\"EN\"}\n");
}

TEST(TeamsRepositoryTest, GetMapsTheTeamAndItsMembersInOrder) {
  Registry reg;
  // The reply lists three members as U2, U1, U3, and carries keys the entities do not hold
  // (ldapInvite, pending).
  reg.server.On(
      "GET", kBase + "/teams/" + T,
      Reply{200, R"({"teamId":")" + T + R"(","extensionId":"EXT_1","name":"Tarn team","createdAt":"2024-03-01T10:00:00Z",)"
                 R"("ldapInvite":"x","users":[)"
                 R"({"id":"U2","firstName":"Zed","lastName":"Z","email":"z@b.co","username":"z@b.co","roleId":"ROLE_owner",)"
                 R"("roleName":"Owner","permissions":{"extension.view":true,"extension.share":true,"extension.delete":true,)"
                 R"("extension.submit":true,"team.changeOwner":true,"team.inviteMember":true,"team.removeMember":true,)"
                 R"("team.updateMemberRole":true}},)"
                 R"({"id":"U1","firstName":"Ann","username":"a@b.co","pending":true,"permissions":{"extension.view":true}},)"
                 R"({"id":"U3","firstName":"Ann","username":"a@b.co","permissions":{"extension.view":true}}]})"});
  auto team = reg.repo->Get(reg.ctx, T);
  ASSERT_TRUE(team) << team.error().Text();
  // A Get with no query parameters still ends its target in "?".
  EXPECT_EQ(reg.Only().target, kBase + "/teams/" + T + "?");
  EXPECT_EQ(team->ID, T);
  EXPECT_EQ(team->ExtensionID, "EXT_1");
  EXPECT_EQ(team->Name, "Tarn team");
  EXPECT_EQ(platform::timefmt::FormatRFC3339(team->CreatedAt), "2024-03-01T10:00:00Z");
  // Members keep the reply's order and are not sorted by name or identifier.
  ASSERT_EQ(team->Users.size(), 3u);
  const auto& owner = team->Users[0];
  EXPECT_EQ(owner.ID, "U2");
  EXPECT_EQ(owner.FirstName, "Zed");
  EXPECT_EQ(owner.LastName, "Z");
  EXPECT_EQ(owner.Email, "z@b.co");
  EXPECT_EQ(owner.Username, "z@b.co");
  EXPECT_EQ(owner.RoleID, "ROLE_owner");
  EXPECT_EQ(owner.RoleName, "Owner");
  // All eight permission keys are true in the reply, so all eight flags are granted.
  EXPECT_EQ(ent::GrantedCount(owner.Permissions), 8);
  // A pending member and a member without the key are the same record.
  auto pending = team->Users[1];
  // U1 and U3 differ only in their identifiers and U1's "pending": once the identifiers match,
  // equal JSON shows that pending is not kept.
  pending.ID = team->Users[2].ID;
  EXPECT_EQ(ent::ToJSON(pending).dump(), ent::ToJSON(team->Users[2]).dump());
  EXPECT_TRUE(team->Users[1].Permissions.ViewExtension);
  // Only extension.view is present, so one flag is granted.
  EXPECT_EQ(ent::GrantedCount(team->Users[1].Permissions), 1);
}

TEST(TeamsRepositoryTest, ListRolesMapsEveryPermissionFlag) {
  Registry reg;
  reg.server.On("GET", kBase + "/roles",
                Reply{200, R"([{"id":"ROLE_viewer","name":"Viewer","permissions":{"extension.view":true}},)"
                           R"({"id":"ROLE_admin","name":"Admin","permissions":{"extension.share":true,)"
                           R"("extension.delete":true,"extension.submit":true,"team.inviteMember":true,)"
                           R"("team.removeMember":true,"team.updateMemberRole":true}}])"});
  auto roles = reg.repo->ListRoles(reg.ctx);
  ASSERT_TRUE(roles) << roles.error().Text();
  ASSERT_EQ(roles->size(), 2u);
  EXPECT_EQ((*roles)[0].ID, "ROLE_viewer");
  EXPECT_EQ((*roles)[0].Name, "Viewer");
  EXPECT_TRUE((*roles)[0].Permissions.ViewExtension);
  EXPECT_EQ(ent::GrantedCount((*roles)[0].Permissions), 1);
  const auto& p = (*roles)[1].Permissions;
  // A flag whose key is absent from the reply stays false. Admin lists six of the eight keys, and
  // neither extension.view nor team.changeOwner.
  EXPECT_FALSE(p.ViewExtension);
  EXPECT_TRUE(p.ShareExtension && p.DeleteExtension && p.SubmitExtension);
  EXPECT_FALSE(p.ChangeTeamOwner);
  EXPECT_TRUE(p.InviteTeamMember && p.RemoveTeamMember && p.UpdateTeamMemberRole);
}

TEST(TeamsRepositoryTest, RemoveAndUpdateUser) {
  Registry reg;
  reg.server.On("POST", kBase + "/teams/" + T + "/users/delete", Reply{204, ""});
  reg.server.On("PATCH", kBase + "/teams/" + T + "/users",
                Reply{200, R"({"user":"a@b.co","team":"TEAM_other","roleId":"ROLE_viewer"})"});
  ASSERT_TRUE(reg.repo->RemoveUser(reg.ctx, T, "a@b.co"));
  auto user = reg.repo->UpdateUser(reg.ctx, T, "a@b.co", "ROLE_viewer");
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->Username, "a@b.co");
  EXPECT_EQ(user->RoleID, "ROLE_viewer");
  // The fields the reply does not carry stay empty.
  EXPECT_TRUE(user->ID.empty() && user->RoleName.empty() && user->Email.empty());
  auto reqs = reg.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "{\"username\":\"a@b.co\"}\n");
  // The update body orders roleId before username.
  EXPECT_EQ(reqs[1].body, "{\"roleId\":\"ROLE_viewer\",\"username\":\"a@b.co\"}\n");
}

// Every failing call lands on the fallback, which answers by path or method. Known error codes map
// to fixed texts, a 401 with no body maps to the login hint, and an unknown code falls back to a
// generic text quoting the reply's message.
TEST(TeamsRepositoryTest, FailuresAreClassifiedWithoutExtraTexts) {
  Registry reg;
  reg.server.Fallback([](const tests::support::Request& r) {
    if (r.path.ends_with("/invitations")) return Reply{409, R"({"status":409,"errorCode":"TEAM_5.4"})"};
    if (r.path.ends_with("/delete")) return Reply{400, R"({"status":400,"errorCode":"TEAM_10.3"})"};
    if (r.method == "PATCH") return Reply{400, R"({"status":400,"errorCode":"TEAM_2.3"})"};
    if (r.path.ends_with("/roles")) return Reply{401, ""};
    return Reply{500, R"({"status":500,"errorCode":"NEW_1.0","message":"boom"})"};
  });
  // The invitation text ends in a blank because that failure has no hint.
  EXPECT_EQ(Text(reg.repo->CreateInvitation(reg.ctx, T, "a@b.co", "ROLE_admin", "EN")),
            "Error: Invitee is already a team member. ");
  EXPECT_EQ(Text(reg.repo->RemoveUser(reg.ctx, T, "a@b.co")),
            "Error: Failed to remove user from team. You can't remove the team owner. Extension ownership can be "
            "changed in the Developer Portal.");
  EXPECT_EQ(Text(reg.repo->UpdateUser(reg.ctx, T, "a@b.co", "ROLE_admin")),
            "Error: Cannot update your own role. Reach out to a team Admin and have them update your role.");
  EXPECT_EQ(Text(reg.repo->ListRoles(reg.ctx)),
            "Error: Unauthorized. Run 'kolv init' and ensure you're logged into the correct account.");
  EXPECT_EQ(Text(reg.repo->Get(reg.ctx, T)), "Error: Trouble executing command: boom. Try running command again.");
}

}  // namespace teams_cases
}  // namespace
