/*
 * Tests the extensions service's argument checks and the web repository's mapping of registry
 * requests and answers. The service cases run each call against a counting fake. A refused call
 * must never reach the fake, and a passing one must reach it exactly once. The repository cases
 * use a fixture whose local server answers fixed routes and records every request. They check
 * request bodies, mapped fields, first-page listing, how failures are classified and what an
 * unreachable registry reports.
 */
#include "internal/service/extensions/extensions.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/service/extensions/testing.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace extensions_cases {
namespace ex = internal::service::extensions;
namespace ent = internal::entities;
namespace er = internal::clients::extensionregistry;
namespace svt = internal::service::extensions::testing;
using internal::transaction::Context;
using svt::kBase;
using svt::Text;
using tests::support::Reply;

// The extension ID used throughout. The service accepts it, unlike "EXT_nope", so calls that pass
// E reach the fake repository.
const std::string E = "EXT_0f8fad5b-d9cb-469f-a165-70867728950e";


// Counts what reaches it and answers with empty records.
struct FakeRepo : ex::Repository {
  // Every method increments it, so a test can tell whether the service forwarded a call at all and
  // how often.
  int calls = 0;
  platform::Result<ent::Extension> Create(const Context&, const std::string&, const std::string&, const std::string&,
                                          const std::string&) override {
    ++calls;
    return ent::Extension{};
  }
  platform::Result<std::string> CreateCredential(const Context&, const std::string&, const ent::Connection&) override {
    ++calls;
    return std::string();
  }
  platform::Result<ent::LogDrain> CreateLogdrain(const Context&, const std::string&, const std::string&,
                                                 const std::vector<std::string>&) override {
    ++calls;
    return ent::LogDrain{};
  }
  platform::Result<ent::Plugin> CreatePlugin(const Context&, const std::string&, const std::string&) override {
    ++calls;
    return ent::Plugin{};
  }
  platform::Result<ent::Extension> Get(const Context&, const std::string&) override {
    ++calls;
    return ent::Extension{};
  }
  platform::Result<ent::Extension> GetVersion(const Context&, const std::string&, const std::string&) override {
    ++calls;
    return ent::Extension{};
  }
  platform::Result<std::vector<ent::LogDrain>> ListLogDrains(const Context&, const std::string&) override {
    ++calls;
    return std::vector<ent::LogDrain>{};
  }
  platform::Result<std::vector<ent::ExtensionVersion>> ListVersions(const Context&, const std::string&,
                                                                    std::uint64_t) override {
    ++calls;
    return std::vector<ent::ExtensionVersion>{};
  }
  platform::Result<ex::CertifyVersionResponse> Publish(const Context&, const std::string&, const std::string&,
                                                       const std::string&) override {
    ++calls;
    return ex::CertifyVersionResponse{};
  }
};

// Each check in its order: the first refusal is returned and nothing is
// forwarded; a call that passes reaches the repository once.
TEST(ExtensionsServiceTest, ChecksArgumentsBeforeForwarding) {
  // Expected refusals come from the validator itself, so the cases follow its wording instead of
  // copying it.
  const std::string badID = Text(ent::IsValidExtensionID("EXT_nope"));
  const std::string emptyID = Text(ent::IsValidExtensionID(""));
  // Guards the table. If the bad ID were accepted its text would be empty, and the cases meant to
  // be refused would silently expect forwarding.
  ASSERT_FALSE(badID.empty());
  using Call = std::function<std::string(ex::Service&, const Context&)>;
  struct Case {
    std::string name;
    Call call;
    std::string want;  // empty: forwarded
  };
  const std::vector<std::string> brands = {"b1"};
  // Case names record the order of the checks. For CreateLogdrain the ID is checked before the URL
  // and the URL before the brands. An empty ID with an empty URL and no brands therefore yields
  // only the ID error.
  std::vector<Case> cases = {
      {"Create with nothing", [](ex::Service& s, const Context& c) { return Text(s.Create(c, "", "", "", "")); }, ""},
      {"CreateCredential bad id",
       [](ex::Service& s, const Context& c) { return Text(s.CreateCredential(c, "EXT_nope", {})); }, badID},
      {"CreateCredential", [](ex::Service& s, const Context& c) { return Text(s.CreateCredential(c, E, {})); }, ""},
      {"CreateLogdrain bad id before empty url",
       [](ex::Service& s, const Context& c) { return Text(s.CreateLogdrain(c, "", "", {})); }, emptyID},
      {"CreateLogdrain empty url before empty brands",
       [](ex::Service& s, const Context& c) { return Text(s.CreateLogdrain(c, E, "", {})); },
       "invalid url; url must not be empty"},
      {"CreateLogdrain empty brands",
       [](ex::Service& s, const Context& c) { return Text(s.CreateLogdrain(c, E, "https://c", {})); },
       "invalid list of brands; brands must not be empty"},
      {"CreateLogdrain",
       [&](ex::Service& s, const Context& c) { return Text(s.CreateLogdrain(c, E, "https://c", brands)); }, ""},
      {"CreatePlugin bad id before empty type",
       [](ex::Service& s, const Context& c) { return Text(s.CreatePlugin(c, "EXT_nope", "")); }, badID},
      {"CreatePlugin empty type", [](ex::Service& s, const Context& c) { return Text(s.CreatePlugin(c, E, "")); },
       "must specify a plugin type"},
      {"CreatePlugin", [](ex::Service& s, const Context& c) { return Text(s.CreatePlugin(c, E, "actions_task")); },
       ""},
      {"Get bad id", [](ex::Service& s, const Context& c) { return Text(s.Get(c, "EXT_nope")); }, badID},
      {"Get legacy id",
       [](ex::Service& s, const Context& c) {
         // An ID with the APP_ prefix passes the check and is forwarded like an EXT_ one.
         return Text(s.Get(c, "APP_0f8fad5b-d9cb-469f-a165-70867728950e"));
       },
       ""},
      {"GetVersion bad id", [](ex::Service& s, const Context& c) { return Text(s.GetVersion(c, "", "1.0.0")); },
       emptyID},
      {"GetVersion empty version forwarded",
       [](ex::Service& s, const Context& c) { return Text(s.GetVersion(c, E, "")); }, ""},
      {"ListLogDrains bad id", [](ex::Service& s, const Context& c) { return Text(s.ListLogDrains(c, "x")); },
       Text(ent::IsValidExtensionID("x"))},
      {"ListVersions bad id", [](ex::Service& s, const Context& c) { return Text(s.ListVersions(c, "EXT_nope", 5)); },
       badID},
      {"ListVersions", [](ex::Service& s, const Context& c) { return Text(s.ListVersions(c, E, 0)); }, ""},
      {"Publish bad id before empty version",
       [](ex::Service& s, const Context& c) { return Text(s.Publish(c, "EXT_nope", "", "")); }, badID},
      {"Publish empty version",
       [](ex::Service& s, const Context& c) { return Text(s.Publish(c, E, "", "published")); },
       "invalid version; version must not be empty"},
      {"Publish any audience", [](ex::Service& s, const Context& c) { return Text(s.Publish(c, E, "1.0.0", "")); },
       ""},
  };
  // A fresh fake and service for each case, so the count reflects that case alone.
  for (const auto& c : cases) {
    auto repo = std::make_shared<FakeRepo>();
    auto service = ex::NewService(repo);
    EXPECT_EQ(c.call(*service, Context::Background()), c.want) << c.name;
    // An empty want means the call was forwarded exactly once. Any refusal means zero calls.
    EXPECT_EQ(repo->calls, c.want.empty() ? 1 : 0) << c.name;
  }
}

// Binds the shared fixture to NewWebRepository, so reg.repo issues real requests to reg.server.
struct Registry : svt::Registry<ex::Repository> {
  Registry() : svt::Registry<ex::Repository>(ex::NewWebRepository) {}
};

TEST(ExtensionsRepositoryTest, CreateSendsTheFourTextsAndKeepsOnlyTheID) {
  Registry reg;
  reg.server.On("POST", kBase + "/extensions", Reply{201, R"({"id":"EXT_1","status":"created"})"});
  // The empty texts are omitted from the body. The returned record keeps only the reply's ID and
  // drops its status.
  auto ext = reg.repo->Create(reg.ctx, "third_party", "", "", "");
  ASSERT_TRUE(ext) << ext.error().Text();
  EXPECT_EQ(ext->ID, "EXT_1");
  EXPECT_TRUE(ext->Name.empty() && ext->TeamID.empty() && ext->Party.empty());
  EXPECT_EQ(reg.Only().body, R"({"party":"third_party"})");

  // After Clear, the second Create's body is checked on its own, with all four texts present.
  reg.server.Clear();
  ASSERT_TRUE(reg.repo->Create(reg.ctx, "first_party", "integration", "billing", "grp"));
  EXPECT_EQ(reg.Only().body,
            R"({"party":"first_party","businessScenario":"integration","billingTeam":"billing","ldapGroup":"grp"})");
}

TEST(ExtensionsRepositoryTest, CreateCredentialBuildsTheOAuth2ClientRequest) {
  Registry reg;
  reg.server.On("POST", kBase + "/extensions/" + E + "/credentials", Reply{201, R"({"credentialId":"CRED_9"})"});
  ent::Connection conn;
  conn.Name = "github";
  conn.Scheme = "oauth2";
  conn.Target = "api.github.com";
  conn.OAuth2ClientID = "cid";
  conn.OAuth2ClientSecret = "s3cret";
  conn.OAuth2AuthorizationURI = "https://github.com/login/oauth/authorize";
  conn.OAuth2TokenURI = "https://github.com/login/oauth/access_token";
  // The secret is sent at the top level, and scheme "oauth2" is sent as "oauth2Client". The scopes
  // list holds only E, and the credential is marked not shared. Only credentialId is read from the
  // reply.
  auto id = reg.repo->CreateCredential(reg.ctx, E, conn);
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, "CRED_9");
  EXPECT_EQ(reg.Only().body,
            R"({"name":"github","secret":"s3cret","target":"api.github.com","scheme":"oauth2Client",)"
            R"("scopes":[")" + E + R"("],"shared":false,"oauth2Client":{"oauth2ClientId":"cid",)"
            R"("oauth2AuthEndpoint":"https://github.com/login/oauth/authorize",)"
            R"("oauth2TokenEndpoint":"https://github.com/login/oauth/access_token"}})");
}

TEST(ExtensionsRepositoryTest, CreateLogdrainKeepsTheCallersValuesAndTheLocalSessionOnly) {
  // The reply differs from the request in extension, endpoint and brands, so the test can see
  // which values the repository keeps.
  const std::string answer =
      R"({"logdrainId":"LD_1","extensionId":"EXT_other","collectorEndpoint":"echo","brandAllowList":["z"],)"
      R"("cloudWatchSession":{"streamAccessKey":"AK","streamSecretKey":"SK","streamSessionToken":"ST",)"
      R"("streamArn":"arn:aws:logs:x"}})";
  struct Case {
    std::string endpoint;
    std::string reply;
    bool session;
  };
  // Only the exact text LOCAL with a session in the reply yields a session. Lower-case "local", a
  // real URL, or a reply without the session all give none.
  for (const auto& c : std::vector<Case>{{"LOCAL", answer, true},
                                         {"local", answer, false},
                                         {"https://collector", answer, false},
                                         {"LOCAL", R"({"logdrainId":"LD_1"})", false}}) {
    Registry reg;
    reg.server.On("POST", kBase + "/extensions/" + E + "/logdrains", Reply{201, c.reply});
    auto drain = reg.repo->CreateLogdrain(reg.ctx, E, c.endpoint, {"b1", "b2"});
    ASSERT_TRUE(drain) << drain.error().Text();
    EXPECT_EQ(reg.Only().body, R"({"collectorEndpoint":")" + c.endpoint + R"(","brandAllowList":["b1","b2"]})");
    EXPECT_EQ(drain->ID, "LD_1");
    // The endpoint and brands come from the caller, not from the reply's "echo" and "z".
    EXPECT_EQ(drain->CollectorEndpoint, c.endpoint);
    EXPECT_EQ(drain->BrandAllowList, (std::vector<std::string>{"b1", "b2"}));
    ASSERT_EQ(drain->CloudWatchSession.has_value(), c.session) << c.endpoint << " " << c.reply;
    if (c.session) {
      EXPECT_EQ(drain->CloudWatchSession->StreamAccessKey, "AK");
      EXPECT_EQ(drain->CloudWatchSession->StreamSecretKey, "SK");
      EXPECT_EQ(drain->CloudWatchSession->StreamSessionToken, "ST");
      EXPECT_EQ(drain->CloudWatchSession->StreamARN, "arn:aws:logs:x");
    }
  }
}

TEST(ExtensionsRepositoryTest, CreatePluginMapsIDAndType) {
  Registry reg;
  reg.server.On("POST", kBase + "/extensions/" + E + "/plugins",
                Reply{201, R"({"id":"PLUG_1","type":"actions_task","name":"ignored"})"});
  // The reply's name is not mapped: the plugin keeps only its ID and the type.
  auto plugin = reg.repo->CreatePlugin(reg.ctx, E, "actions_task");
  ASSERT_TRUE(plugin) << plugin.error().Text();
  EXPECT_EQ(plugin->ID, "PLUG_1");
  EXPECT_EQ(plugin->Type, "actions_task");
  EXPECT_TRUE(plugin->Name.empty());
  // This body is compared with its trailing newline, unlike the others in this file.
  EXPECT_EQ(reg.Only().body, "{\"type\":\"actions_task\"}\n");
}

TEST(ExtensionsRepositoryTest, GetAndGetVersionMapTheExtensionWithItsPlugins) {
  // Two plugins listed in descending ID order check that the mapping keeps the registry's order
  // instead of sorting.
  const std::string body =
      R"({"id":"EXT_1","teamId":"TEAM_1","name":"Tarn","description":"d","version":"1.2.0","party":"first_party",)"
      R"("assets":{"logo":"x"},"certificationStatus":"certified","appStatus":"live",)"
      R"("plugins":[{"id":"P2","name":"b","description":"bd","type":"actions_event"},)"
      R"({"id":"P1","name":"a","description":"ad","type":"actions_task"}]})";
  Registry reg;
  reg.server.On("GET", kBase + "/extensions/" + E, Reply{200, body});
  reg.server.On("GET", kBase + "/extensions/" + E + "/versions/latest", Reply{200, body});
  // Both readers run against the same reply and must map it identically.
  for (auto get : {std::function([&] { return reg.repo->Get(reg.ctx, E); }),
                   std::function([&] { return reg.repo->GetVersion(reg.ctx, E, "latest"); })}) {
    auto ext = get();
    ASSERT_TRUE(ext) << ext.error().Text();
    EXPECT_EQ(ext->ID, "EXT_1");
    EXPECT_EQ(ext->TeamID, "TEAM_1");
    EXPECT_EQ(ext->Name, "Tarn");
    EXPECT_EQ(ext->Description, "d");
    EXPECT_EQ(ext->Version, "1.2.0");
    EXPECT_EQ(ext->Party, "first_party");
    ASSERT_EQ(ext->Plugins.size(), 2u);
    EXPECT_EQ(ext->Plugins[0].ID, "P2");
    EXPECT_EQ(ext->Plugins[0].Type, "actions_event");
    EXPECT_EQ(ext->Plugins[1].Name, "a");
    EXPECT_EQ(ext->Plugins[1].Description, "ad");
    EXPECT_TRUE(ext->Plugins[1].TemplateURL.empty());
  }
  auto reqs = reg.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The second request shows that GetVersion places the version after /versions/.
  EXPECT_EQ(reqs[1].target, kBase + "/extensions/" + E + "/versions/latest");

  reg.server.Clear();
  // An empty plugin list maps to an empty vector and is not a failure.
  reg.server.On("GET", kBase + "/extensions/" + E + "/versions/1.0.0", Reply{200, R"({"id":"EXT_1","plugins":[]})"});
  auto empty = reg.repo->GetVersion(reg.ctx, E, "1.0.0");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Plugins.empty());
}

TEST(ExtensionsRepositoryTest, ListsMapInOrderAndReadOnlyTheFirstPage) {
  Registry reg;
  reg.server.On("GET", kBase + "/extensions/" + E + "/logdrains",
                Reply{200, R"({"logdrains":[{"logdrainId":"L2","extensionId":"x","collectorEndpoint":"https://b",)"
                           R"("brandAllowList":["b"]},{"logdrainId":"L1","collectorEndpoint":"https://a"}]})"});
  // The reply offers a next page, p2. The two-request count below proves ListVersions never asks
  // for it.
  reg.server.On("GET", kBase + "/extensions/" + E + "/versions",
                Reply{200, R"({"result":{"nextPage":"p2","elements":[)"
                           R"({"version":"1.1.0","published":true,"preview":false,"submittedAt":"yesterday",)"
                           R"("submittedBy":"a@b.c","description":"dropped"},{"version":"1.0.0","preview":true}]}})"});
  auto drains = reg.repo->ListLogDrains(reg.ctx, E);
  ASSERT_TRUE(drains) << drains.error().Text();
  ASSERT_EQ(drains->size(), 2u);
  EXPECT_EQ((*drains)[0].ID, "L2");
  EXPECT_EQ((*drains)[0].CollectorEndpoint, "https://b");
  EXPECT_EQ((*drains)[0].BrandAllowList, (std::vector<std::string>{"b"}));
  // Listed drains carry no streaming session, even though CreateLogdrain can attach one.
  EXPECT_FALSE((*drains)[0].CloudWatchSession);
  EXPECT_EQ((*drains)[1].ID, "L1");

  auto versions = reg.repo->ListVersions(reg.ctx, E, 7);
  ASSERT_TRUE(versions) << versions.error().Text();
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].Version, "1.1.0");
  EXPECT_TRUE((*versions)[0].Published);
  EXPECT_EQ((*versions)[0].SubmittedAt, "yesterday");
  EXPECT_EQ((*versions)[0].SubmittedBy, "a@b.c");
  EXPECT_TRUE((*versions)[1].Preview);
  auto reqs = reg.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The limit 7 appears as the query string of the versions route.
  EXPECT_EQ(reqs[1].target, kBase + "/extensions/" + E + "/versions?limit=7");
}

TEST(ExtensionsRepositoryTest, PublishSendsAudienceAndVersionAndReturnsTheFindings) {
  Registry reg;
  reg.server.On("PUT", kBase + "/extensions/" + E + "/publishedVersion",
                Reply{200, R"({"errors":["e1"],"warnings":["w1","w2"]})"});
  auto res = reg.repo->Publish(reg.ctx, E, "1.0.0", "preview");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Errors, (std::vector<std::string>{"e1"}));
  EXPECT_EQ(res->Warnings, (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(reg.Only().body, R"({"audience":"preview","version":"1.0.0"})");

  Registry quiet;
  // A 204 with an empty body counts as success.
  quiet.server.On("PUT", kBase + "/extensions/" + E + "/publishedVersion", Reply{204, ""});
  auto none = quiet.repo->Publish(quiet.ctx, E, "1.0.0", "published");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->Errors.empty() && none->Warnings.empty());
}

// Failures are classified without extra texts, so the variants that name an
// organization or a version never appear here.
TEST(ExtensionsRepositoryTest, FailuresAreClassifiedWithoutExtraTexts) {
  // Routes by method and then by path suffix, so Publish, CreatePlugin and ListVersions each meet
  // a different code. Get falls through to the 404.
  Registry reg;
  reg.server.Fallback([](const tests::support::Request& r) {
    if (r.method == "PUT") return Reply{400, R"({"status":400,"errorCode":"EXT_9.4","message":"not certified"})"};
    if (r.path.ends_with("/plugins")) return Reply{403, R"({"status":403,"errorCode":"PLUG_1.1"})"};
    if (r.path.ends_with("/versions")) return Reply{500, R"({"status":500,"errorCode":"EXT_8.1"})"};
    return Reply{404, R"({"status":404,"errorCode":"EXT_5.2","message":"no such extension"})"};
  });
  EXPECT_EQ(Text(reg.repo->Publish(reg.ctx, E, "1.0.0", "published")),
            "Error: Trouble publishing extension. Extension must be certified before it can be published. "
            "Certification requests are handled in the Developer Portal.");
  EXPECT_EQ(Text(reg.repo->CreatePlugin(reg.ctx, E, "actions_task")),
            "Error: Unauthorized to create plugin for extension. Check with your team to makes sure you're on the "
            "extension team.");
  EXPECT_EQ(Text(reg.repo->ListVersions(reg.ctx, E, 1)),
            "Error: Failed to get extension versions. Try running command again.");
  // The not-found message ends with er::SupportContact(), so the expected text is built from it.
  EXPECT_EQ(Text(reg.repo->Get(reg.ctx, E)),
            "Error: Extension does not exist. Check your extension manifest to ensure it hasn't been unintentionally "
            "altered. Otherwise, reach out to Corvantis support at " +
                er::SupportContact() + ".");
}

TEST(ExtensionsRepositoryTest, FirstSubmissionCodeComesBackAsTheRegistryRecord) {
  Registry reg;
  reg.server.Fallback([](const tests::support::Request&) {
    // AS_3.4 is not turned into a user message. The registry's own message text comes back as the
    // failure.
    return Reply{400, R"({"status":400,"errorCode":"AS_3.4","message":"never submitted"})"};
  });
  auto ext = reg.repo->GetVersion(reg.ctx, E, "1.0.0");
  ASSERT_FALSE(ext);
  EXPECT_EQ(ext.error().Text(), "never submitted");
  // The structured record stays attached to the error, so callers can branch on ErrorCode.
  const auto* record = ext.error().Find<er::RegistryError>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ErrorCode, "AS_3.4");
}

TEST(ExtensionsRepositoryTest, UnreachableRegistryGivesTheRetryHint) {
  auto client = std::make_shared<er::Client>();
  // The client points at port 1 on loopback, where the connection is expected to be refused, so
  // the failure is a transport one with no registry answer.
  client->ServiceURL = "http://127.0.0.1:1" + kBase;
  auto repo = ex::NewWebRepository(client);
  auto res = repo->ListLogDrains(internal::transaction::NewContext(), E);
  ASSERT_FALSE(res);
  // Transport failures get a lower-case prefix and end with the retry hint.
  EXPECT_TRUE(res.error().Text().starts_with("Error: unexpected registry service HTTP error: ")) << res.error().Text();
  EXPECT_TRUE(res.error().Text().ends_with(" Try running command again.")) << res.error().Text();
  // The plugin operation already reports a user message; it is not wrapped twice.
  auto plugin = repo->CreatePlugin(internal::transaction::NewContext(), E, "actions_task");
  ASSERT_FALSE(plugin);
  EXPECT_TRUE(plugin.error().Text().starts_with("Error: Unexpected registry service HTTP error: "))
      << plugin.error().Text();
  // Searching from position 1 skips the leading prefix. A second "Error: " would mean the message
  // had been wrapped again.
  EXPECT_EQ(plugin.error().Text().find("Error: ", 1), std::string::npos) << plugin.error().Text();
}

}  // namespace extensions_cases
}  // namespace
