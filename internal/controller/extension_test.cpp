/*
 * Tests ExtensionController against a fake registry service, a fake plugin-type list and a local
 * HTTP server that serves template zips built in memory. Each test gets a fresh fixture. The fakes
 * record every registry call as a line of text, so a test can assert both the order of calls and
 * that a failed check sent no request. Templates are zips whose files hold %id% and %name%
 * placeholders. The controller fills these after the registry hands out an identifier. Tests then
 * check the files written under a temporary directory, the logged lines and the exact error text.
 */
#include "internal/controller/extension.h"

#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace internal::controller {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using tests::support::FakeServer;
using tests::support::ReadFile;
using tests::support::Reply;
using tests::support::TempDir;
using tests::support::WriteFile;

using Context = transaction::Context;

// Records what reaches the registry side.
struct fakeExtensions final : service::extensions::Service {
  // One entry per registry call, in call order, naming the method and its key arguments. Tests
  // compare it with ElementsAre, or check it is empty to show no request went out.
  std::vector<std::string> calls;
  // What Get returns for any identifier. The log drain test changes Party to first_party to reach
  // the controller's refusal.
  entities::Extension existing{.ID = "EXT_1", .Party = "third_party"};
  // Holds the client secret from the last CreateCredential call, so the secret is kept on the
  // registry side while the manifest is checked for its absence.
  std::string credentialConnection;

  // The name and party do not affect the result: every created extension is EXT_NEW, which the
  // scaffolding test expects in place of %id%.
  platform::Result<entities::Extension> Create(const Context&, const std::string& party, const std::string&,
                                               const std::string&, const std::string&) override {
    calls.push_back("Create " + party);
    return entities::Extension{.ID = "EXT_NEW"};
  }
  platform::Result<std::string> CreateCredential(const Context&, const std::string& id,
                                                 const entities::Connection& c) override {
    calls.push_back("CreateCredential " + id);
    credentialConnection = c.OAuth2ClientSecret;
    // CRED_1 is the value the connection test expects under the data center's slot in the
    // manifest.
    return std::string("CRED_1");
  }
  platform::Result<entities::LogDrain> CreateLogdrain(const Context&, const std::string& id, const std::string& address,
                                                      const std::vector<std::string>&) override {
    // The address is recorded so the test can see that LOCAL reaches the registry unchanged.
    calls.push_back("CreateLogdrain " + id + " " + address);
    return entities::LogDrain{.ID = "LD_1"};
  }
  platform::Result<entities::Plugin> CreatePlugin(const Context&, const std::string& id,
                                                  const std::string& type) override {
    // The type is echoed both in the call line and in the returned plugin, so a test can see which
    // form of the type name reached the registry.
    calls.push_back("CreatePlugin " + id + " " + type);
    return entities::Plugin{.ID = "PLUG_1", .Type = type};
  }
  // Logs the lookup before answering, which is how the first-party test proves the refusal came
  // after exactly one Get.
  platform::Result<entities::Extension> Get(const Context&, const std::string& id) override {
    calls.push_back("Get " + id);
    return existing;
  }
  platform::Result<entities::Extension> GetVersion(const Context&, const std::string&, const std::string&) override {
    return platform::Fail("unused");
  }
  platform::Result<std::vector<entities::LogDrain>> ListLogDrains(const Context&, const std::string&) override {
    return std::vector<entities::LogDrain>{};
  }
  platform::Result<std::vector<entities::ExtensionVersion>> ListVersions(const Context&, const std::string&,
                                                                         std::uint64_t) override {
    return std::vector<entities::ExtensionVersion>{};
  }
  platform::Result<service::extensions::CertifyVersionResponse> Publish(const Context&, const std::string&,
                                                                        const std::string&,
                                                                        const std::string&) override {
    return service::extensions::CertifyVersionResponse{};
  }
};

// A single registry type, actions_task, whose template address each test sets before calling
// CreatePlugin.
struct fakeTypes final : service::plugintypes::Service {
  std::string templateURL;
  platform::Result<std::vector<entities::PluginType>> List(const Context&) override {
    return std::vector<entities::PluginType>{{.Name = "actions_task", .TemplateURL = templateURL}};
  }
};

// Builds a zip with libzip inside a temporary directory and returns the archive's bytes for use as
// a response body.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  const auto path = (dir / "t.zip").string();
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : files) {
    // With freep set to 0 the buffer source borrows content and never frees it. libzip reads these
    // buffers only at zip_close, so the strings in files must stay alive until then, which holds
    // because files outlives the loop.
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(za);
  // The archive is read back while dir is still in scope.
  return ReadFile(path);
}

// Each test gets its own server, directory, fakes and log. TemplateStorage points at the server,
// so every template fetch becomes a request the test can route or inspect.
struct ExtensionControllerTest : ::testing::Test {
  FakeServer assets;
  TempDir work;
  std::vector<std::string> lines;
  std::shared_ptr<fakeExtensions> extensions = std::make_shared<fakeExtensions>();
  std::shared_ptr<fakeTypes> types = std::make_shared<fakeTypes>();
  ExtensionController c{.ExtensionService = extensions,
                        .PluginTypeService = types,
                        .Scaffolder = scaffolder::NewScaffolder(),
                        .Logger = NewLogger([this](std::string_view l) { lines.emplace_back(l); }),
                        .TemplateStorage = assets.Url()};
  Context ctx = transaction::NewContext();
};

// Asserts that both placeholders are filled and that the log shows provisioning before
// scaffolding.
TEST_F(ExtensionControllerTest, CreateExtensionProvisionsThenScaffoldsTheTemplateAndFillsItsPlaceholders) {
  assets.On("GET", kExtensionTemplatePath,
            Reply{.body = Zip({{"manifest.json", R"({"id":"%id%"})"},
                               {"assets/translations/en.json", R"({"strings":{"name":{"text":"%name%"}}})"}})});
  // The target directory does not exist yet; CreateExtension creates it.
  std::string dir = (work / "tarn").string();
  ASSERT_TRUE(c.CreateExtension(ctx, "My Ext", "third_party", dir, "", "", ""));
  EXPECT_EQ(ReadFile(work / "tarn/manifest.json"), R"({"id":"EXT_NEW"})");
  EXPECT_EQ(ReadFile(work / "tarn/assets/translations/en.json"), R"({"strings":{"name":{"text":"My Ext"}}})");
  EXPECT_THAT(lines, ElementsAre("Provisioned extension My Ext with ID EXT_NEW", "Scaffolding new extension",
                                 "Created extension My Ext (EXT_NEW) at " + dir));
}

// Refuses the names "ab" and "bad!", and refuses a directory that already holds a manifest. None
// of these refusals sends a registry call or a template request, and the existing manifest is left
// as it was.
TEST_F(ExtensionControllerTest, CreateExtensionRefusesBadNamesAndExistingExtensionsBeforeAnyRequest) {
  std::string dir = (work / "x").string();
  EXPECT_FALSE(c.CreateExtension(ctx, "ab", "p", dir, "", "", ""));
  EXPECT_FALSE(c.CreateExtension(ctx, "bad!", "p", dir, "", "", ""));
  // A directory that already contains manifest.json counts as an existing extension.
  WriteFile(work / "x/manifest.json", "{}");
  EXPECT_FALSE(c.CreateExtension(ctx, "good name", "p", dir, "", "", ""));
  EXPECT_TRUE(extensions->calls.empty());
  EXPECT_TRUE(assets.Requests().empty());
  EXPECT_EQ(ReadFile(work / "x/manifest.json"), "{}");
}

// The template server answers 404, so the error names that status. The registry's Create has still
// run and stays in place, and no directory is left behind.
TEST_F(ExtensionControllerTest, AFailedTemplateLeavesTheExtensionProvisionedAndNoDirectory) {
  assets.On("GET", kExtensionTemplatePath, Reply{.status = 404, .body = "gone"});
  std::string dir = (work / "tarn").string();
  auto st = c.CreateExtension(ctx, "My Ext", "third_party", dir, "", "", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "Error: Unexpected status code while retrieving plugin template: 404. Try running command again.");
  EXPECT_THAT(extensions->calls, ElementsAre("Create third_party"));
  EXPECT_FALSE(fs::exists(work / "tarn"));
}

// The manifest carries appID instead of id, and the controller still takes LEGACY_1 from it. The
// type is given as workflows_task, yet the registry receives actions_task. The plugin name "My
// Task" becomes the directory plugins/my_task.
TEST_F(ExtensionControllerTest, CreatePluginUsesTheStageTemplateAndTheRegistryTypeName) {
  WriteFile(work / "manifest.json", R"({"appID":"LEGACY_1"})");
  // prod.zip appears in both the path and the query string, so the test can tell which occurrence
  // the stage rewrite changes.
  types->templateURL = assets.Url() + "/t/prod.zip?v=prod.zip";
  assets.On("GET", "/t/stage.zip",
            Reply{.body = Zip({{"config.json", R"({"id":"%id%"})"}, {"public/translations/EN.json", "%name%"}})});
  ASSERT_TRUE(c.CreatePlugin(ctx, "My Task", "workflows_task", platform::fsutil::OpenedRoot::Open(work.Path().string(), "the extension root"), true, ""));
  // Only the path's prod.zip became stage.zip; the query string is sent unchanged.
  EXPECT_EQ(assets.Requests().at(0).target, "/t/stage.zip?v=prod.zip");
  EXPECT_THAT(extensions->calls, ElementsAre("CreatePlugin LEGACY_1 actions_task"));
  EXPECT_EQ(ReadFile(work / "plugins/my_task/config.json"), R"({"id":"PLUG_1"})");
  EXPECT_EQ(ReadFile(work / "plugins/my_task/public/translations/EN.json"), "My Task");
  EXPECT_EQ(lines.back(), "Created plugin My Task (PLUG_1) at " + (work / "plugins/my_task").string());
}

// Covers a type given in another letter case, a template request with no route on the server, and
// the same request for the stage template. Each fails, and none reaches the registry's
// CreatePlugin.
TEST_F(ExtensionControllerTest, CreatePluginFailures) {
  WriteFile(work / "manifest.json", R"({"id":"EXT_1"})");
  types->templateURL = assets.Url() + "/t/prod.zip";
  auto unknown = c.CreatePlugin(ctx, "p one", "Actions_Task", platform::fsutil::OpenedRoot::Open(work.Path().string(), "the extension root"), false, "");
  ASSERT_FALSE(unknown);
  // Actions_Task is refused, so type names are matched with their letter case.
  EXPECT_EQ(unknown.error().Text(),
            "Error: Invalid plugin type: Actions_Task. Run 'kolv view plugintypes' for a list of valid plugin types.");

  // Clears the log so only this call's lines are checked: the announcement is logged, but the
  // scaffolder's failure is not.
  lines.clear();
  auto plain = c.CreatePlugin(ctx, "p one", "actions_task", platform::fsutil::OpenedRoot::Open(work.Path().string(), "the extension root"), false, "");
  ASSERT_FALSE(plain);
  EXPECT_THAT(lines, ElementsAre("Scaffolding new plugin"));  // the scaffolder's own failure, not logged

  auto stage = c.CreatePlugin(ctx, "p one", "actions_task", platform::fsutil::OpenedRoot::Open(work.Path().string(), "the extension root"), true, "");
  ASSERT_FALSE(stage);
  // Only the prefix is compared; the rest of the message comes from the failed request.
  EXPECT_EQ(stage.error().Text().rfind("Error: Unable to create plugin using stage version of template: ", 0), 0u);

  // An override is used as given, stage or not.
  assets.Clear();
  (void)c.CreatePlugin(ctx, "p one", "actions_task", platform::fsutil::OpenedRoot::Open(work.Path().string(), "the extension root"), true, assets.Url() + "/own/prod.zip");
  // The override is fetched exactly as given, with no stage rewrite even though stage is true.
  EXPECT_EQ(assets.Requests().at(0).target, "/own/prod.zip");
  EXPECT_TRUE(extensions->calls.empty());
}

// For a first-party extension, any endpoint other than LOCAL is refused after the single Get.
// LOCAL is accepted and forwarded to the registry.
TEST_F(ExtensionControllerTest, FirstPartyLogDrainsAreOnlyLocal) {
  extensions->existing.Party = "first_party";
  auto refused = c.CreateLogdrain(ctx, "EXT_1", nullptr, "https://c.io", {"b"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Error: Failed to create logdrain. Cannot create logdrain for first party extension.");
  EXPECT_THAT(extensions->calls, ElementsAre("Get EXT_1"));
  ASSERT_TRUE(c.CreateLogdrain(ctx, "EXT_1", nullptr, "LOCAL", {"b"}));
  EXPECT_EQ(extensions->calls.back(), "CreateLogdrain EXT_1 LOCAL");
}

// Each case rewrites the manifest from the same starting text. After CreateConnection, the old
// connection is replaced by crm alone and unrelated keys survive. The credential appears under the
// data center's slot, and neither the client ID nor the secret is written to the file.
TEST_F(ExtensionControllerTest, CreateConnectionRecordsTheCredentialInTheDataCentersSlotAndKeepsNoSecret) {
  const struct {
    std::string dc, slot;
  } cases[] = {{"gov1", "gov"}, {"b1-prv", "beta"}, {"g1-cmh", "gamma"}, {"disasterrecoverytest.g1-cmh", "prod"},
               {"pdx1", "prod"}, {"", "prod"}};
  for (const auto& k : cases) {
    // Rewritten on every iteration so each case starts with the old connection present.
    WriteFile(work / "manifest.json", R"({"id":"EXT_1","other":{"keep":1},"connections":[{"name":"old"}]})");
    entities::Connection conn{.Name = "crm", .Scheme = "oauth2", .Target = "https://crm.io",
                              .OAuth2ClientID = "cid", .OAuth2ClientSecret = "s3cr3t",
                              .OAuth2AuthorizationURI = "https://a", .OAuth2TokenURI = "https://t"};
    // Endpoints only for the users' own sign-in; credentials now for the other grant.
    conn.OAuth2GrantTypes = entities::OAuth2GrantTypes{
        .AuthorizationCode = entities::OAuth2Grant{.AuthorizationEndpoint = "https://a", .TokenEndpoint = "https://t"},
        .ClientCredentials = entities::OAuth2Grant{.ClientCredentialId = entities::StringMap{}}};
    ASSERT_TRUE(c.CreateConnection(ctx, conn, platform::fsutil::OpenedRoot::Open(work.Path().string(), "the extension root"), k.dc)) << k.dc;
    const std::string manifest = ReadFile(work / "manifest.json");
    auto json = nlohmann::json::parse(manifest);
    EXPECT_EQ(json["connections"].size(), 1u);
    EXPECT_EQ(json["connections"][0]["name"], "crm");
    const auto& grants = json["connections"][0]["oauth2GrantTypes"];
    EXPECT_EQ(grants["clientCredentials"], nlohmann::json::parse(R"({"clientCredentialId":{")" + k.slot +
                                                                 R"(":"CRED_1"}})"))
        << k.dc;
    // The authorization-code grant is written with the key authEndpoint, and its endpoints pass
    // through unchanged.
    EXPECT_EQ(grants["authorizationCode"], nlohmann::json::parse(R"({"authEndpoint":"https://a","tokenEndpoint":"https://t"})"));
    EXPECT_EQ(json["other"]["keep"], 1);
    EXPECT_EQ(manifest.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(manifest.find("cid"), std::string::npos);
  }
  // Without a secret nothing is registered.
  extensions->calls.clear();
  // This connection has neither client ID nor secret, so no credential call is made.
  entities::Connection plain{.Name = "crm", .Scheme = "oauth2", .Target = "https://crm.io"};
  ASSERT_TRUE(c.CreateConnection(ctx, plain, platform::fsutil::OpenedRoot::Open(work.Path().string(), "the extension root"), "pdx1"));
  EXPECT_TRUE(extensions->calls.empty());
}

}  // namespace
}  // namespace internal::controller
