// create connection, assign connection, update connection, create plugin,
// create logdrain and clone extension as the built tool runs them against a
// fake registry and a fake template store: files written byte for byte,
// requests, exit codes; piped answers and a real terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/authoring_support.h"

namespace authoring_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kPlug = "PLUG_44444444-4444-4444-8444-444444444444";

std::string PluginConfig(const std::string& credentials) {
  return R"({"id":")" + kPlug + R"(","type":"actions_task","metadata":{"b":1,"a":2},"credentials":)" + credentials +
         R"(,"version":"1.0.0","extra":true})";
}

std::string WrittenConfig(const std::string& credentials) {
  return "{\n    \"id\": \"" + kPlug +
         "\",\n    \"type\": \"actions_task\",\n    \"metadata\": {\n        \"b\": 1,\n        \"a\": 2\n    },\n    "
         "\"credentials\": " +
         credentials + ",\n    \"version\": \"1.0.0\"\n}";
}

void AddPlugin(const fs::path& root, const std::string& dir, const std::string& name, const std::string& config) {
  WriteFile(root / "plugins" / dir / "config.json", config);
  WriteFile(root / "plugins" / dir / "public" / "translations" / "en.json",
            R"({"strings":{"name":{"text":")" + name + R"(","context":""}}})");
}

const std::string kWithCrm = R"({"id":")" + kExt +
                             R"(","version":"1.2.3","connections":[{"name":"crm","scheme":"basic","target":"crm-host"}]})";

TEST(AuthoringCreateConnectionTest, YesReplacesTheConnectionAndCarriesItsPlugins) {
  Extension ext(kWithCrm);
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig(R"(["crm","other"])"));
  AddPlugin(ext.Root(), "beta", "Beta", PluginConfig(R"(["other","crm"])"));
  Registry reg;
  auto r = reg({"create", "connection", "-y", "-n", "erp", "-t", "erp-host", "-s", "apikey"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(reg.Requests().empty());
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[\n        \"erp\"\n    ]"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/beta/config.json"), PluginConfig(R"(["other","crm"])"));
  const std::string manifest = ReadFile(ext.Root() / "manifest.json");
  EXPECT_THAT(manifest, HasSubstr("\"connections\": [\n        {\n            \"name\": \"erp\",\n"
                                  "            \"scheme\": \"apikey\",\n            \"target\": \"erp-host\"\n"
                                  "        }\n    ],"));
  EXPECT_THAT(manifest, Not(HasSubstr("crm")));
  EXPECT_FALSE(manifest.ends_with("\n"));
}

TEST(AuthoringCreateConnectionTest, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-s", "ftp", "-y"}, "", 1, "Error: Invalid connection scheme;"},
      {{"-n", std::string(65, 'n'), "-y", "-s", "basic"}, "", 1, "Error: Invalid connection name;"},
      {{"-s", "basic"}, "2\n", 0, ""},  // "no" to the update question; no name flag, so no assignment
  };
  for (const auto& c : cases) {
    Extension ext(kWithCrm);
    Registry reg;
    std::vector<std::string> args = {"create", "connection"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    reg.kolv.Dir(ext.Root());
    auto r = reg.kolv(WithRegistry(args, reg.server), c.input);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), kWithCrm);
  }
}

TEST(AuthoringCreateConnectionTest, PromptsThenDomainsThenAssignment) {
  Extension ext;
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig("[]"));
  AddPlugin(ext.Root(), "beta", "Beta", PluginConfig("null"));
  Registry reg;
  reg.kolv.Dir(ext.Root());
  // name, target, scheme 1 (apikey), description: add a key, domain, done;
  // then the toggle menu: Alpha on, Done.
  auto r = reg.kolv(WithRegistry({"create", "connection"}, reg.server),
                    "hub\nhub-host\n1\nhub.description\napi.hub.example\n1\n1\n3\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Note: connection description is an early access feature"));
  EXPECT_THAT(r.out, HasSubstr("Toggle which plugin(s) reference the \"hub\" connection"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[\n        \"hub\"\n    ]"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/beta/config.json"), WrittenConfig("[]"));
  const std::string manifest = ReadFile(ext.Root() / "manifest.json");
  EXPECT_THAT(manifest, HasSubstr("\"descriptionTranslationKey\": \"hub.description\""));
  EXPECT_THAT(manifest, HasSubstr("\"validDomains\": [\n        \"api.hub.example\"\n    ]"));
}

TEST(AuthoringCreateConnectionTest, OAuth2SecretIsTypedUnseenAndNeverWritten) {
  Extension ext;
  Registry reg;
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/credentials",
                Reply{.status = 201, .body = R"({"credentialId":"CRED_1"})"});
  Terminal t(SignedInEnv(reg.kolv), ext.Root(),
             WithRegistry({"create", "connection", "-n", "oa", "-t", "oa-host", "-s", "oauth2"}, reg.server));
  ASSERT_TRUE(t.WaitFor("Would you like to add a description")) << t.Screen();
  t.Keys("Enter");  // "No (default)"
  ASSERT_TRUE(t.WaitFor("Which OAuth2 grant types")) << t.Screen();
  t.Keys("Down");
  t.Keys("Enter");  // Client Credentials
  ASSERT_TRUE(t.WaitFor("How configurable")) << t.Screen();
  t.Keys("Down");
  t.Keys("Down");
  t.Keys("Enter");  // Minimally
  ASSERT_TRUE(t.WaitFor("Authorization Endpoint: ")) << t.Screen();
  t.Line("https://idp.example/auth");
  ASSERT_TRUE(t.WaitFor("Token Endpoint: ")) << t.Screen();
  t.Line("https://idp.example/token");
  ASSERT_TRUE(t.WaitFor("Client ID: ")) << t.Screen();
  t.Line("client-7");
  ASSERT_TRUE(t.WaitFor("Client Secret: ")) << t.Screen();
  t.Line("hunter2-secret");
  ASSERT_TRUE(t.WaitFor("(y/n) [n]: ")) << t.Screen();
  t.Line("n");
  ASSERT_TRUE(t.WaitFor("Would you like to add OAuth2 scopes")) << t.Screen();
  t.Line("");
  ASSERT_TRUE(t.WaitFor("How would you like to proceed?")) << t.Screen();
  t.Keys("Enter");  // domains set up
  ASSERT_TRUE(t.WaitFor("[exit ")) << t.Screen();
  EXPECT_THAT(t.Screen(), Not(HasSubstr("hunter2")));
  auto reqs = reg.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0].body, HasSubstr("hunter2-secret"));
  const std::string manifest = ReadFile(ext.Root() / "manifest.json");
  EXPECT_THAT(manifest, Not(HasSubstr("hunter2")));
  EXPECT_THAT(manifest, HasSubstr("\"clientCredentialId\": {\n"));
  EXPECT_THAT(manifest, HasSubstr("\"CRED_1\""));
}

TEST(AuthoringAssignConnectionTest, FlagsSetOnePluginAndRefuseBadValues) {
  Extension ext(kWithCrm);
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig("[]"));
  AddPlugin(ext.Root(), "beta", "Beta", PluginConfig(R"(["crm"])"));
  Kolv kolv;
  kolv.Dir(ext.Root());
  auto bad = kolv({"assign", "connection", "-y", "--plugin", "Alpha", "-e", "TRUE"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, HasSubstr("Valid plugin names are:\nAlpha\nBeta\n"));
  auto r = kolv({"assign", "connection", "--plugin", "Alpha", "-e", "t"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[\n        \"crm\"\n    ]"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/beta/config.json"), WrittenConfig("[\n        \"crm\"\n    ]"));
}

TEST(AuthoringAssignConnectionTest, ToggleEverythingOffInATerminal) {
  Extension ext(kWithCrm);
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig(R"(["crm"])"));
  Kolv kolv;
  Terminal t(SignedInEnv(kolv), ext.Root(), {"assign", "connection"});
  ASSERT_TRUE(t.WaitFor("Alpha")) << t.Screen();
  t.Keys("Enter");  // Alpha off
  ASSERT_TRUE(t.WaitFor("\xe2\x9c\x98")) << t.Screen();
  t.Keys("Down");
  t.Keys("Enter");  // Done
  EXPECT_EQ(t.ExitCode(), 1) << t.Screen();
  EXPECT_THAT(t.Screen(), HasSubstr("You cannot submit an extension if you aren't using your connection"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[]"));
}

TEST(AuthoringUpdateConnectionTest, WithoutAConnectionNothingIsAsked) {
  Extension ext;
  Kolv kolv;
  kolv.Dir(ext.Root());
  auto r = kolv({"update", "connection"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Trouble updating connection; must have at least 1 connection created. Run 'kolv create connection' "
            "to create a new connection.\n");
}

// ------------------------------------------------------------ templates

// A zip archive of the given files, made by Python's zipfile.
std::string MakeZip(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    WriteFile(dir / ("in" + std::to_string(i)), files[i].second);
    script += "z.write('" + (dir / ("in" + std::to_string(i))).string() + "', '" + files[i].first + "')\n";
  }
  script += "z.close()\n";
  WriteFile(dir / "make.py", script);
  platform::process::Options o;
  o.argv = {"python3", (dir / "make.py").string(), (dir.Path() / "archive.zip").string()};
  auto r = platform::process::Run(o);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
  return ReadFile(dir / "archive.zip");
}

const std::string kPluginTypes =
    R"([{"type":"actions_task","title":"Task","status":"Production","templateURL":"TEMPLATE"},)"
    R"({"type":"views","title":"Views","status":"Preview","templateURL":"TEMPLATE"}])";

TEST(AuthoringCreatePluginTest, FlagsCreateThePluginFromACustomPackage) {
  Extension ext;
  TempDir work;
  Registry reg;
  const std::string zip = MakeZip(work, {{"config.json", R"({"id":"%id%","type":"actions_task"})"},
                                        {"public/translations/EN.json", R"({"strings":{"name":{"text":"%name%"}}})"}});
  reg.server.On("GET", "/pkg.zip", Reply{.body = zip, .content_type = "application/zip"});
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  reg.server.On("GET", kBase + "/plugintypes", Reply{.body = kPluginTypes});
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/plugins",
                Reply{.status = 201, .body = R"({"id":")" + kPlug + R"(","type":"actions_task"})"});
  auto r = reg({"create", "plugin", "-y", "-n", "My Task", "-t", "workflows_task", "-l", reg.server.Url() + "/pkg.zip"},
               ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Created plugin My Task (" + kPlug + ")"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/my_task/config.json"), R"({"id":")" + kPlug + R"(","type":"actions_task"})");
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/my_task/public/translations/EN.json"),
            R"({"strings":{"name":{"text":"My Task"}}})");
  for (const auto& q : reg.Requests()) {
    if (q.path == "/pkg.zip") {
      EXPECT_FALSE(q.HasHeader("authorization"));
    }
  }
}

TEST(AuthoringCreatePluginTest, PromptsForNameTypeAndTheConnectionOffer) {
  Extension ext(kWithCrm);
  TempDir work;
  Registry reg;
  const std::string zip = MakeZip(work, {{"config.json", R"({"id":"%id%","type":"views","credentials":[]})"}});
  reg.server.On("GET", "/views.zip", Reply{.body = zip, .content_type = "application/zip"});
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  std::string types = kPluginTypes;
  types.replace(types.find("TEMPLATE"), 8, reg.server.Url() + "/none.zip");
  types.replace(types.find("TEMPLATE"), 8, reg.server.Url() + "/views.zip");
  reg.server.On("GET", kBase + "/plugintypes", Reply{.body = types});
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/plugins",
                Reply{.status = 201, .body = R"({"id":")" + kPlug + R"(","type":"views"})"});
  reg.kolv.Dir(ext.Root());
  // A wrong type logs and shows the menu; "ab" breaks the name rule.
  auto r = reg.kolv(WithRegistry({"create", "plugin", "-t", "nope"}, reg.server), "ab\nViews One\n2\n1\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error: Invalid plugin type.\n"));
  EXPECT_THAT(r.out, HasSubstr("Views (Preview)"));
  EXPECT_THAT(r.out, HasSubstr("Add existing connection: crm"));
  EXPECT_THAT(ReadFile(ext.Root() / "plugins/views_one/config.json"), HasSubstr("\"credentials\": [\n        \"crm\""));
}

TEST(AuthoringCreatePluginTest, RelativeLocationIsRefusedBeforeAnythingIsRegistered) {
  Extension ext;
  Registry reg;
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  reg.server.On("GET", kBase + "/plugintypes", Reply{.body = kPluginTypes});
  auto r = reg({"create", "plugin", "-n", "Task", "-t", "actions_task", "-l", "rel/pkg.zip"}, ext.Root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: Invalid starter plugin package URL provided."));
  for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST");
  EXPECT_FALSE(fs::exists(ext.Root() / "plugins"));
}

// ------------------------------------------------------------------ logdrain

TEST(AuthoringCreateLogdrainTest, LocalNeedsExactlyOneOrganization) {
  Registry reg;
  Extension ext;
  auto r = reg({"create", "logdrain", "--local", "-o", "a,b"}, ext.Root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Must specify exactly 1 organization when creating a local logdrain. \n");
  EXPECT_TRUE(reg.Requests().empty());
  auto both = reg({"create", "logdrain", "--local", "--url", "https://c", "-o", "a"}, ext.Root());
  EXPECT_EQ(both.exit_code, 1);
}

// ------------------------------------------------------------------ clone

TEST(AuthoringCloneTest, FreshIdentifiersEverywhereAndAnExistingPathIsKept) {
  TempDir work, parent;
  const std::string oldExt = "EXT_99999999-9999-4999-8999-999999999999";
  const std::string zip =
      MakeZip(work, {{"tarn/manifest.json", R"({"id":")" + oldExt + R"(","version":"1.0.0"})"},
                     {"tarn/plugins/p/config.json", R"({"id":")" + kPlug + R"(","type":"actions_task"})"},
                     {"tarn/plugins/p/public/translations/en.json", R"({"strings":{"name":{"text":"P"}}})"},
                     {"tarn/plugins/p/public/index.js", "const ext='" + oldExt + "', plug='" + kPlug + "';"}});
  FakeServer store;
  store.On("GET", "/tarnfield_app.zip", Reply{.body = zip, .content_type = "application/zip"});
  Kolv kolv;
  kolv.Dir(parent.Path());
  auto r = kolv({"clone", "extension", "-l", store.Url() + "/tarnfield_app.zip", "-n", "Tarn Copy"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path dest = parent / "tarn_copy";
  const std::string manifest = ReadFile(dest / "manifest.json");
  const std::string js = ReadFile(dest / "plugins/p/public/index.js");
  EXPECT_THAT(manifest + js, Not(HasSubstr(oldExt)));
  EXPECT_THAT(js, Not(HasSubstr(kPlug)));
  EXPECT_EQ(manifest.substr(7, 4), "EXT_");
  EXPECT_TRUE(IsUUID(manifest.substr(11, 36))) << manifest;
  EXPECT_THAT(js, HasSubstr("plug='PLUG_"));

  // Again into the same path: the move fails and the first clone stays.
  auto again = kolv({"clone", "extension", "-l", store.Url() + "/tarnfield_app.zip", "-n", "Tarn Copy"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(ReadFile(dest / "manifest.json"), manifest);

  auto word = kolv({"clone", "extension", "-l", "bareword", "-n", "Tarn Copy"});
  EXPECT_EQ(word.exit_code, 1);
  EXPECT_THAT(word.err, HasSubstr("invalid submission package url provided: bareword."));
}

}  // namespace
}  // namespace authoring_e2e

namespace authoring_e2e {
namespace {

// ------------------------------------------------------------ create extension

TEST(AuthoringCreateExtensionTest, ThirdPartyWithFlagsScaffoldsTheTemplate) {
  TempDir work, parent;
  Registry reg;
  const std::string zip = MakeZip(work, {{"manifest.json", R"({"id":"%id%","version":"0.0.1"})"},
                                        {"assets/translations/EN.json", R"({"strings":{"name":{"text":"%name%"}}})"}});
  reg.server.On("GET", "/plugin-framework/templates/app-schema/0.2.0/extension.zip",
                Reply{.body = zip, .content_type = "application/zip"});
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  reg.server.On("POST", kBase + "/extensions", Reply{.status = 201, .body = R"({"id":")" + kExt + R"("})"});
  reg.kolv.Env("KOLV_TEMPLATE_STORAGE", reg.server.Url());
  auto r = reg({"create", "app", "-n", "Tarn Field", "-y", "--businessScenario", "feature_innovation"}, parent.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path dir = parent / "tarn_field";
  EXPECT_EQ(ReadFile(dir / "manifest.json"), R"({"id":")" + kExt + R"(","version":"0.0.1"})");
  EXPECT_EQ(ReadFile(dir / "assets/translations/EN.json"), R"({"strings":{"name":{"text":"Tarn Field"}}})");
  std::string body;
  for (const auto& q : reg.Requests()) {
    if (q.method == "POST") body = q.body;
  }
  EXPECT_THAT(body, HasSubstr("third_party"));
  EXPECT_THAT(body, HasSubstr("integration"));
  EXPECT_THAT(body, Not(HasSubstr("feature_innovation")));
}

TEST(AuthoringCreateExtensionTest, PartyFlagOfAnExternalUserIsRefusedFirst) {
  TempDir parent;
  Registry reg;
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  auto r = reg({"create", "extension", "-n", "Tarn", "--party", "third_party", "-y"}, parent.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: User not authorized to create a first party extension. \n");
  for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST");
}

TEST(AuthoringCreateExtensionTest, ShortNameIsLoggedThenAsked) {
  TempDir parent;
  Registry reg;
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  reg.kolv.Dir(parent.Path());
  auto r = reg.kolv(WithRegistry({"create", "extension", "-n", "ab", "-y"}, reg.server), "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: Invalid name; must be between 3 and 32 characters.\n"));
  EXPECT_THAT(r.out, HasSubstr("Extension name: "));
}

}  // namespace
}  // namespace authoring_e2e
