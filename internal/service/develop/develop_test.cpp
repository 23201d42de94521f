/*
 * Tests the develop service and its registry-backed repository. A recording fake repository shows
 * that the service forwards each call with its arguments untouched, even empty ones. The other
 * tests build the web repository over a local fake registry server through svt::Registry. They
 * check routes, request bodies and mapped fields, the empty session returned for a 404, and which
 * failure messages name the extension and version.
 */
#include "internal/service/develop/develop.h"

#include <gtest/gtest.h>

#include "internal/service/extensions/testing.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace develop_cases {
namespace dv = internal::service::develop;
namespace ent = internal::entities;
namespace er = internal::clients::extensionregistry;
namespace svt = internal::service::extensions::testing;
using internal::transaction::Context;
using svt::kBase;
using svt::Text;
using tests::support::Reply;

// E is the extension ID in every route and expected message below, and V is the version.
const std::string E = "EXT_0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string V = "1.0.1-SNAPSHOT";


// Records one line per call, joining the method name and its string arguments with single spaces.
// Each method answers with an empty record, so every forwarded call succeeds.
struct FakeRepo : dv::Repository {
  std::vector<std::string> calls;
  platform::Result<ent::DevelopSession> Create(const Context&, const std::string& ext, const std::string& v) override {
    calls.push_back("Create " + ext + " " + v);
    return ent::DevelopSession{};
  }
  platform::Result<ent::DevelopContext> Get(const Context&, const std::string& ext, const std::string& v) override {
    calls.push_back("Get " + ext + " " + v);
    return ent::DevelopContext{};
  }
  platform::Result<ent::DevelopContext> Update(const Context&, const platform::fsutil::OpenedRoot& dir,
                                               const ent::DevelopRequest& req) override {
    // dir.Path() comes before the request's names. With a default root and an empty request, the
    // line is "Update" followed by three spaces.
    calls.push_back("Update " + dir.Path() + " " + req.ExtensionID + " " + req.Version);
    return ent::DevelopContext{};
  }
};

// Nothing is checked here: even empty arguments reach the repository.
TEST(DevelopServiceTest, ForwardsEverythingUnchecked) {
  auto repo = std::make_shared<FakeRepo>();
  auto service = dv::NewService(repo);
  const auto ctx = Context::Background();
  EXPECT_TRUE(service->Create(ctx, "", ""));
  EXPECT_TRUE(service->Get(ctx, "x", "y"));
  EXPECT_TRUE(service->Update(ctx, platform::fsutil::OpenedRoot(), ent::DevelopRequest{}));
  // Each empty argument still leaves its separating space. That is why Create with two empty
  // strings records "Create" and two spaces.
  EXPECT_EQ(repo->calls, (std::vector<std::string>{"Create  ", "Get x y", "Update   "}));
}

// Binds the shared test fixture to NewWebRepository, so reg.repo is the web repository under test
// and reg.server is the fake registry it talks to.
struct Registry : svt::Registry<dv::Repository> {
  Registry() : svt::Registry<dv::Repository>(dv::NewWebRepository) {}
};

TEST(DevelopRepositoryTest, CreateReturnsTheSessionOrEmptyForAnUnknownVersion) {
  Registry reg;
  reg.server.On("POST", kBase + "/develop/" + E + "/version/" + V,
                Reply{200, R"({"developSessionId":"DS_1","extensionId":")" + E + R"(","version":")" + V +
                               R"(","userId":"U1","sessionExpires":"2024-06-01T12:00:00Z"})"});
  auto session = reg.repo->Create(reg.ctx, E, V);
  ASSERT_TRUE(session) << session.error().Text();
  EXPECT_EQ(session->DevSessionID, "DS_1");
  EXPECT_EQ(session->User, "U1");
  EXPECT_EQ(platform::timefmt::FormatRFC3339(session->SessionEnd), "2024-06-01T12:00:00Z");

  // A second fixture keeps the 404 route apart from the 200 route registered for the same POST
  // above.
  Registry unknown;
  unknown.server.On("POST", kBase + "/develop/" + E + "/version/" + V,
                    Reply{404, R"({"status":404,"errorCode":"AS_3.11","message":"no such version"})"});
  auto empty = unknown.repo->Create(unknown.ctx, E, V);
  // A 404 for an unknown version is not a failure. Create succeeds, and the session it returns
  // reports IsEmpty.
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->IsEmpty());
}

TEST(DevelopRepositoryTest, CreateAndUpdateNameTheExtensionAndVersion) {
  Registry reg;
  // Every POST, which Create sends, gets a 409. Every other method, such as Update's PUT and Get's
  // GET, gets a 400, so each call meets a known code.
  reg.server.Fallback([](const tests::support::Request& r) {
    if (r.method == "POST") return Reply{409, R"({"status":409,"errorCode":"DEV_1.0"})"};
    return Reply{400, R"({"status":400,"errorCode":"DEV_1.4"})"};
  });
  EXPECT_EQ(Text(reg.repo->Create(reg.ctx, E, V)),
            "Error: Another developer is developing on extension " + E + ", version " + V +
                " right now. Try again or submit a different prerelease version to develop on.");
  ent::DevelopRequest req;
  req.ExtensionID = E;
  req.Version = "2.0.0-BETA";
  // The message names req.Version, 2.0.0-BETA, rather than V. This shows Update takes the names it
  // reports from the request.
  EXPECT_EQ(Text(reg.repo->Update(reg.ctx, platform::fsutil::OpenedRoot::Open("/nonexistent", "the extension root"), req)),
            "Error: Trouble syncing extension updates. No active session found for extension " + E +
                " version 2.0.0-BETA. Try running command again.");
  // Reading the context names neither.
  EXPECT_EQ(Text(reg.repo->Get(reg.ctx, E, V)),
            "Error: Trouble syncing extension updates. No active session found for this extension version. Try "
            "running command again.");
}

TEST(DevelopRepositoryTest, UpdateSendsTheFilesAndReturnsTheNewContext) {
  tests::support::TempDir root;
  tests::support::WriteFile(root / "plugins/p/config.json", R"({"id":"p"})");
  Registry reg;
  reg.server.On("PUT", kBase + "/develop/" + E + "/version/" + V,
                Reply{200, R"({"developSessionId":"DS_1","extensionId":")" + E +
                               R"(","s3Context":{"/plugins/p/config.json":"etag-1"}})"});
  ent::DevelopRequest req;
  req.ExtensionID = E;
  req.Version = V;
  // The upload key maps a registry path to a private and a public key, with the public one left
  // empty. Both appear verbatim in the body.
  req.FilesToUpload["/plugins/p/config.json"] = {"priv/plugins/p/config.json", ""};
  req.FileKeysToDelete = {{"priv/old.js", "pub/old.js"}};
  auto ctx = reg.repo->Update(reg.ctx, platform::fsutil::OpenedRoot::Open(root.Path().string(), "the extension root"), req);
  ASSERT_TRUE(ctx) << ctx.error().Text();
  EXPECT_EQ(ctx->DevSessionID, "DS_1");
  EXPECT_EQ(ctx->S3KeyToEtag, (ent::StringMap{{"/plugins/p/config.json", "etag-1"}}));
  auto reqs = reg.server.Requests();
  // Exactly one request: the upload and the deletion travel together in a single PUT.
  ASSERT_EQ(reqs.size(), 1u);
  const auto& body = reqs[0].body;
  // The file's contents, read below the opened root, appear in the body next to the key pairs.
  EXPECT_NE(body.find(R"({"id":"p"})"), std::string::npos);
  EXPECT_NE(body.find(R"({"private":"priv/plugins/p/config.json","public":""})"), std::string::npos);
  EXPECT_NE(body.find(R"({"private":"priv/old.js","public":"pub/old.js"})"), std::string::npos);
}

}  // namespace develop_cases
}  // namespace
