/*
 * Tests the shares service and its registry-backed repository. The service cases run each call
 * against a counting fake repository and check both the error text and whether the repository was
 * reached, which fixes the order of the argument checks. The repository cases use the Registry
 * harness, with a stubbed registry server, to check the request bodies and targets sent, the
 * mapping of a listing, and the user messages built from registry error codes.
 */
#include "internal/service/shares/shares.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/service/extensions/testing.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace shares_cases {
namespace sh = internal::service::shares;
namespace ent = internal::entities;
namespace er = internal::clients::extensionregistry;
namespace svt = internal::service::extensions::testing;
using internal::transaction::Context;
using svt::kBase;
using svt::Text;
using tests::support::Reply;

// A well-formed extension ID, so that cases using it get past the ID check and reach the later
// checks.
const std::string E = "EXT_0f8fad5b-d9cb-469f-a165-70867728950e";


// Counts every repository call. Each method succeeds with no data, so a case's result can come
// only from the service's own checks.
struct FakeRepo : sh::Repository {
  int calls = 0;
  platform::Status Create(const Context&, const std::string&, const std::string&, const std::string&,
                          const std::string&) override {
    ++calls;
    return {};
  }
  platform::Status Delete(const Context&, const std::string&, const std::string&) override {
    ++calls;
    return {};
  }
  platform::Result<std::vector<ent::Share>> List(const Context&, const std::string&) override {
    ++calls;
    return std::vector<ent::Share>{};
  }
  platform::Status Update(const Context&, const std::string&, const std::string&, const std::string&,
                          const std::string&) override {
    ++calls;
    return {};
  }
};

TEST(SharesServiceTest, ChecksArgumentsBeforeForwarding) {
  // Expected texts come from the validator itself, so the test follows whatever wording
  // IsValidExtensionID produces.
  const std::string badID = Text(ent::IsValidExtensionID("EXT_nope"));
  const std::string noOrg = "invalid organization; organization must not be empty";
  const std::string noVersion = "invalid version; version must not be empty";
  using Run = std::function<platform::Status(sh::Service&, const Context&)>;
  struct Case {
    std::string name;
    Run run;
    std::string want;  // empty: forwarded
  };
  // The arguments are captured by copy, so each Run still holds them after the helper returns.
  auto create = [](std::string ext, std::string org, std::string version, std::string audience) {
    return Run([=](sh::Service& s, const Context& c) { return s.Create(c, ext, org, version, audience); });
  };
  auto update = [](std::string ext, std::string org, std::string version, std::string audience) {
    return Run([=](sh::Service& s, const Context& c) { return s.Update(c, ext, org, version, audience); });
  };
  // Where two arguments are bad, only the earlier check's message is expected. That fixes the
  // order: ID, then organization, then version. A version is required only when the audience is
  // exactly "none": "preview", "None" and "published" all forward an empty version.
  std::vector<Case> cases = {
      {"create bad id before empty org", create("EXT_nope", "", "", "none"), badID},
      {"create empty org before version", create(E, "", "", "none"), noOrg},
      {"create no version for audience none", create(E, "ORG_1", "", "none"), noVersion},
      {"create no version for preview", create(E, "ORG_1", "", "preview"), ""},
      {"create no version, None is not none", create(E, "ORG_1", "", "None"), ""},
      {"create", create(E, "ORG_1", "1.0.0", "none"), ""},
      {"update bad id", update("", "ORG_1", "1.0.0", "preview"), Text(ent::IsValidExtensionID(""))},
      {"update empty org", update(E, "", "1.0.0", "preview"), noOrg},
      {"update no version for audience none", update(E, "ORG_1", "", "none"), noVersion},
      {"update", update(E, "ORG_1", "", "published"), ""},
      {"delete bad id before empty org",
       [](sh::Service& s, const Context& c) { return s.Delete(c, "EXT_nope", ""); }, badID},
      {"delete empty org", [](sh::Service& s, const Context& c) { return s.Delete(c, E, ""); }, noOrg},
      {"delete", [](sh::Service& s, const Context& c) { return s.Delete(c, E, "ORG_1"); }, ""},
      {"list bad id",
       [](sh::Service& s, const Context& c) {
         auto r = s.List(c, "EXT_nope");
         // List returns a Result, so its error is rewrapped as a Status to fit the Run signature.
         // A success becomes an empty Status, whose text is compared to want.
         return r ? platform::Status{} : platform::Status(std::unexpected(r.error()));
       },
       badID},
  };
  // A fresh fake and service per case keep the counts apart. A rejected case must leave calls at
  // 0, and a forwarded one must make exactly 1.
  for (const auto& c : cases) {
    auto repo = std::make_shared<FakeRepo>();
    auto service = sh::NewService(repo);
    EXPECT_EQ(Text(c.run(*service, Context::Background())), c.want) << c.name;
    EXPECT_EQ(repo->calls, c.want.empty() ? 1 : 0) << c.name;
  }
}

// Binds the shared registry test harness to this package's web repository factory, giving each
// test a stub server, a repository and a context.
struct Registry : svt::Registry<sh::Repository> {
  Registry() : svt::Registry<sh::Repository>(sh::NewWebRepository) {}
};

// Bodies are compared as exact strings, so key order, the empty fields and the trailing newline
// are all part of the expectation.
TEST(SharesRepositoryTest, RequestsCarryTheShareWithAnEmptySource) {
  Registry reg;
  reg.server.On("POST", kBase + "/extensions/" + E + "/shares", Reply{201, ""});
  reg.server.On("PUT", kBase + "/extensions/" + E + "/shares", Reply{200, ""});
  reg.server.On("DELETE", kBase + "/extensions/" + E + "/shares", Reply{204, ""});
  ASSERT_TRUE(reg.repo->Create(reg.ctx, E, "ORG_1", "", "preview"));
  ASSERT_TRUE(reg.repo->Update(reg.ctx, E, "ORG_1", "1.0.0", "published"));
  ASSERT_TRUE(reg.repo->Delete(reg.ctx, E, "ORG_1"));
  auto reqs = reg.server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Create sends an empty version and an empty source as keys rather than leaving them out.
  EXPECT_EQ(reqs[0].body, "{\"audience\":\"preview\",\"version\":\"\",\"organizationId\":\"ORG_1\",\"source\":\"\"}\n");
  // Update also sends an empty state, which create does not.
  EXPECT_EQ(reqs[1].body,
            "{\"audience\":\"published\",\"version\":\"1.0.0\",\"organizationId\":\"ORG_1\",\"state\":\"\","
            "\"source\":\"\"}\n");
  // Delete names the organization in the query string, so the target is checked instead of a body.
  EXPECT_EQ(reqs[2].target, kBase + "/extensions/" + E + "/shares?organizationId=ORG_1");
}

// The second element omits most keys, so the parse must accept them as missing and leave the
// fields empty or false.
TEST(SharesRepositoryTest, ListMapsEveryShareInOrder) {
  Registry reg;
  reg.server.On("GET", kBase + "/extensions/" + E + "/shares",
                Reply{200, R"([{"extensionId":"EXT_1","version":"1.1.0","organizationId":"ORG_2","sharedBy":"a@b.co",)"
                           R"("state":"active","audience":"preview","source":"portal","autoUpdate":true,)"
                           R"("createdAt":"2024-01-01"},{"extensionId":"EXT_1","organizationId":"ORG_1"}])"});
  auto shares = reg.repo->List(reg.ctx, E);
  ASSERT_TRUE(shares) << shares.error().Text();
  ASSERT_EQ(shares->size(), 2u);
  const auto& s = (*shares)[0];
  EXPECT_EQ(s.ExtensionID, "EXT_1");
  EXPECT_EQ(s.Version, "1.1.0");
  EXPECT_EQ(s.OrganizationID, "ORG_2");
  EXPECT_EQ(s.State, "active");
  EXPECT_EQ(s.Audience, "preview");
  EXPECT_TRUE(s.IsAutoUpdate);
  EXPECT_EQ(s.SharedBy, "a@b.co");
  EXPECT_EQ((*shares)[1].OrganizationID, "ORG_1");
  EXPECT_FALSE((*shares)[1].IsAutoUpdate);
}

// Create, update and delete name the organization in the messages that have
// room for it; listing does not.
TEST(SharesRepositoryTest, FailuresNameTheOrganization) {
  struct Case {
    std::string code;
    std::function<std::string(sh::Repository&, const Context&)> run;
    std::string want;
  };
  // APP_9.1 appears twice. The same registry code gives an organization-specific message for
  // delete and a generic one for listing, which takes no organization.
  std::vector<Case> cases = {
      {"APP_6.1", [](sh::Repository& r, const Context& c) { return Text(r.Create(c, E, "ORG_9", "1.0.0", "preview")); },
       "Error: Trouble sharing extension. Organization ORG_9 does not exist. Confirm that the organization ID is "
       "spelled correctly."},
      {"EH_3.1", [](sh::Repository& r, const Context& c) { return Text(r.Create(c, E, "ORG_9", "1.0.0", "preview")); },
       "Error: This extension is already shared with ORG_9. If you wish to modify this share, run 'kolv update "
       "share'."},
      {"EH_4.0", [](sh::Repository& r, const Context& c) { return Text(r.Update(c, E, "ORG_9", "1.0.0", "preview")); },
       "Error: Trouble updating share for ORG_9. To view existing shares, run 'kolv view shares'. To create a new "
       "share, run 'kolv create share -o [organization ID]'."},
      {"APP_9.1", [](sh::Repository& r, const Context& c) { return Text(r.Delete(c, E, "ORG_9")); },
       "Error: No share found for extension with organization ORG_9. To see existing shares, run 'kolv view "
       "shares'."},
      {"APP_9.1", [](sh::Repository& r, const Context& c) { return Text(r.List(c, E)); },
       "Error: No share found for this extension and organization. To see existing shares, run 'kolv view "
       "shares'."},
  };
  for (const auto& c : cases) {
    Registry reg;
    // Every request gets status 400 with the case's error code, whatever its path, so one handler
    // serves each operation. Capturing c by reference is fine because reg is rebuilt inside each
    // iteration.
    reg.server.Fallback([&](const tests::support::Request&) {
      return Reply{400, R"({"status":400,"errorCode":")" + c.code + R"(","message":"m"})"};
    });
    EXPECT_EQ(c.run(*reg.repo, reg.ctx), c.want) << c.code;
  }
}

}  // namespace shares_cases
}  // namespace
