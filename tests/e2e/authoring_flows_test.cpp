// create connection, assign connection, update connection, create plugin,
// create logdrain and clone extension as the built tool runs them against a
// fake registry and a fake template store: files written byte for byte,
// requests, exit codes; piped answers and a real terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/jsonlib/json.h"

#include "tests/e2e/authoring_support.h"
#include "tests/support/skips.h"
#include "tests/support/zipbuild.h"

namespace authoring_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tests::support::MakeZip;

// A plugin identifier of the one form the tool accepts, PLUG_ followed by a lower-case UUID. Tests
// write it into configs, and the fake registry returns it as the id of a newly created plugin.
const std::string kPlug = "PLUG_44444444-4444-4444-8444-444444444444";

// A compact plugin config with the given credentials spliced in as raw JSON. Its metadata keys
// stand b before a and an extra key follows, so a rewritten file shows whether key order is kept
// and whether unknown keys are dropped.
std::string PluginConfig(const std::string& credentials) {
  return R"({"id":")" + kPlug + R"(","type":"actions_task","metadata":{"b":1,"a":2},"credentials":)" + credentials +
         R"(,"version":"1.0.0","extra":true})";
}

// The same config as the tool writes it back: four-space indent, keys in the order read, no final
// line feed and no "extra" key. Credentials are spliced in verbatim, so callers pass them already
// indented, e.g. "[\n        \"erp\"\n    ]".
std::string WrittenConfig(const std::string& credentials) {
  return "{\n    \"id\": \"" + kPlug +
         "\",\n    \"type\": \"actions_task\",\n    \"metadata\": {\n        \"b\": 1,\n        \"a\": 2\n    },\n    "
         "\"credentials\": " +
         credentials + ",\n    \"version\": \"1.0.0\"\n}";
}

// Creates plugins/<dir> with its config and an English translation whose name text, e.g. "Alpha",
// is the name that menus list and that --plugin matches.
void AddPlugin(const fs::path& root, const std::string& dir, const std::string& name, const std::string& config) {
  WriteFile(root / "plugins" / dir / "config.json", config);
  WriteFile(root / "plugins" / dir / "public" / "translations" / "en.json",
            R"({"strings":{"name":{"text":")" + name + R"(","context":""}}})");
}

// A compact manifest with one basic connection named crm; a test that finds it byte for byte
// afterwards knows the manifest was not rewritten.
const std::string kWithCrm = R"({"id":")" + kExt +
                             R"(","version":"1.2.3","connections":[{"name":"crm","scheme":"basic","target":"crm-host"}]})";

TEST(AuthoringCreateConnectionTest, YesReplacesTheConnectionAndCarriesItsPlugins) {
  Extension ext(kWithCrm);
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig(R"(["crm","other"])"));
  AddPlugin(ext.Root(), "beta", "Beta", PluginConfig(R"(["other","crm"])"));
  Registry reg;
  auto r = reg({"create", "connection", "-y", "-n", "erp", "-t", "erp-host", "-s", "apikey"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // This apikey connection is created without any request to the registry.
  EXPECT_TRUE(reg.Requests().empty());
  // Alpha, whose list began with crm, is rewritten to hold only erp, and its "other" entry goes
  // too. Beta, where crm came second, is not rewritten at all.
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[\n        \"erp\"\n    ]"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/beta/config.json"), PluginConfig(R"(["other","crm"])"));
  const std::string manifest = ReadFile(ext.Root() / "manifest.json");
  EXPECT_THAT(manifest, HasSubstr("\"connections\": [\n        {\n            \"name\": \"erp\",\n"
                                  "            \"scheme\": \"apikey\",\n            \"target\": \"erp-host\"\n"
                                  "        }\n    ],"));
  EXPECT_THAT(manifest, Not(HasSubstr("crm")));
  // The manifest is written without a final line feed.
  EXPECT_FALSE(manifest.ends_with("\n"));
}

TEST(AuthoringCreateConnectionTest, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err;
  };
  // A 65-character name is past the name limit. The third case expects an empty prefix, which any
  // standard error matches.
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
    // rfind at position 0 is a starts-with test: it returns 0 only when err begins with the
    // expected prefix.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // Every case, refused or declined, leaves the manifest exactly as written.
    EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), kWithCrm);
  }
}

TEST(AuthoringCreateConnectionTest, PromptsThenDomainsThenAssignment) {
  Extension ext;
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig("[]"));
  // A null credentials value; it comes back as an empty list once the config is rewritten.
  AddPlugin(ext.Root(), "beta", "Beta", PluginConfig("null"));
  Registry reg;
  reg.kolv.Dir(ext.Root());
  // name, target, scheme 1 (apikey), description: add a key, domain, done;
  // then the toggle menu: Alpha on, Done.
  auto r = reg.kolv(WithRegistry({"create", "connection"}, reg.server),
                    "hub\nhub-host\n1\nhub.description\napi.hub.example\n1\n1\n3\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The description step is announced as early access on standard error.
  EXPECT_THAT(r.err, HasSubstr("Note: connection description is an early access feature"));
  EXPECT_THAT(r.out, HasSubstr("Toggle which plugin(s) reference the \"hub\" connection"));
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[\n        \"hub\"\n    ]"));
  // Beta was not toggled on, yet its config is rewritten, with its null credentials now [].
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/beta/config.json"), WrittenConfig("[]"));
  const std::string manifest = ReadFile(ext.Root() / "manifest.json");
  EXPECT_THAT(manifest, HasSubstr("\"descriptionTranslationKey\": \"hub.description\""));
  EXPECT_THAT(manifest, HasSubstr("\"validDomains\": [\n        \"api.hub.example\"\n    ]"));
}

TEST(AuthoringCreateConnectionTest, OAuth2SecretIsTypedUnseenAndNeverWritten) {
  Extension ext;
  Registry reg;
  // The registry answers the credential registration with CRED_1, which must end up in the
  // manifest instead of the secret.
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/credentials",
                Reply{.status = 201, .body = R"({"credentialId":"CRED_1"})"});
  // Runs in a terminal rather than with piped input, so menus take arrow keys and the secret
  // prompt is exercised as typed.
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
  // Waits for the exit marker before inspecting the final screen.
  ASSERT_TRUE(t.WaitFor("[exit ")) << t.Screen();
  // The typed secret never appears on the screen.
  EXPECT_THAT(t.Screen(), Not(HasSubstr("hunter2")));
  auto reqs = reg.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The secret travels only in the one registration request.
  EXPECT_THAT(reqs[0].body, HasSubstr("hunter2-secret"));
  const std::string manifest = ReadFile(ext.Root() / "manifest.json");
  EXPECT_THAT(manifest, Not(HasSubstr("hunter2")));
  // The manifest holds the registered credential id under clientCredentialId.
  EXPECT_THAT(manifest, HasSubstr("\"clientCredentialId\": {\n"));
  EXPECT_THAT(manifest, HasSubstr("\"CRED_1\""));
}

// Each configurability choice of each grant, answered through the prompts:
// only a grant that takes credentials now receives the registered one, and
// the manifest written then passes validation.
TEST(AuthoringCreateConnectionTest, OAuth2GrantsForEachConfigurabilityValidate) {
  // The id the fake registry gives each registered credential; grants that take credentials must
  // carry it under "prod".
  const std::string cred = "CRED_abcDEF123456";
  const std::string auth = "https://idp.example/auth", token = "https://idp.example/token";
  struct Case {
    const char* name;
    std::string answers;  // after the description question; the domain and plugin steps follow
    std::string grants;   // the "oauth2GrantTypes" written
    // registers means one credentials POST is expected; autocreate means the connection carries
    // autocreateCredentials.
    bool registers;
    bool autocreate;
  };
  // Answers are menu numbers and lines in prompt order. For example, "2\n1\n" picks Client
  // Credentials and then Maximally, which writes an empty clientCredentials object and registers
  // nothing.
  const std::vector<Case> cases = {
      {"both: partially, then minimally",
       "3\n2\n" + auth + "\n" + token + "\nn\n3\ncid\nsecret\nn\ny\nread:a , write:b\n",
       R"({"authorizationCode":{"authEndpoint":")" + auth + R"(","tokenEndpoint":")" + token +
           R"("},"clientCredentials":{"clientCredentialId":{"prod":")" + cred + R"("},"scopes":["read:a","write:b"]}})",
       true, false},
      {"both: maximally, then minimally with automatic credentials",
       "3\n1\n3\n" + auth + "\n" + token + "\ncid\nsecret\ny\nn\n",
       R"({"authorizationCode":{},"clientCredentials":{"clientCredentialId":{"prod":")" + cred + R"("}}})", true, true},
      {"authorization code: minimally", "1\n3\n" + auth + "\n" + token + "\ncid\nsecret\ny\nscope1\n",
       R"({"authorizationCode":{"clientCredentialId":{"prod":")" + cred + R"("},"scopes":["scope1"]}})", true, false},
      {"both: partially, then partially; the token endpoint asked once",
       "3\n2\n" + auth + "\n" + token + "\nn\n2\nn\n",
       R"({"authorizationCode":{"authEndpoint":")" + auth + R"(","tokenEndpoint":")" + token +
           R"("},"clientCredentials":{"tokenEndpoint":")" + token + R"("}})",
       false, false},
      {"client credentials: maximally", "2\n1\n", R"({"clientCredentials":{}})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest carries info URLs, and below it the test adds a logo, name and description
    // strings, and a plugin that uses the oa connection, so validate extension has a complete
    // extension to check.
    Extension ext(R"({"id":")" + kExt +
                  R"(","info":{"privacyUrl":"https://x.example/p","termsUrl":"https://x.example/t"},"version":"1.2.3"})");
    WriteFile(ext.Root() / "assets/images/logo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"></svg>)");
    const std::string strings = R"({"meta":{},"strings":{"name":{"text":"N"},"description":{"text":"D"}}})";
    WriteFile(ext.Root() / "assets/translations/en.json", strings);
    WriteFile(ext.Root() / "plugins/p1/config.json",
              R"({"id":"PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","type":"reporting_widget","credentials":["oa"]})");
    WriteFile(ext.Root() / "plugins/p1/public/translations/en.json", strings);
    Registry reg;
    reg.server.On("POST", kBase + "/extensions/" + kExt + "/credentials",
                  Reply{.status = 201, .body = R"({"credentialId":")" + cred + R"("})"});
    reg.kolv.Dir(ext.Root());
    // A leading empty line takes the default at the description question; the tail answers the
    // domain step and the plugin toggle.
    auto r = reg.kolv(WithRegistry({"create", "connection", "-n", "oa", "-t", "oa-host", "-s", "oauth2"}, reg.server),
                      "\n" + c.answers + "api.oa.example\n1\n2\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One credentials POST exactly when the chosen grant takes credentials.
    EXPECT_EQ(reg.Requests().size(), c.registers ? 1u : 0u);
    auto manifest = nlohmann::json::parse(ReadFile(ext.Root() / "manifest.json"));
    // The written connection is read back as JSON, so content is compared, not formatting.
    const auto& written = manifest["connections"].at(0);
    EXPECT_EQ(written["oauth2GrantTypes"], nlohmann::json::parse(c.grants));
    // autocreateCredentials appears only in the case that asked for automatic credentials.
    EXPECT_EQ(written.contains("autocreateCredentials"), c.autocreate);

    // A separate run validates the extension as written; it must print only the success line.
    Kolv validate;
    validate.Dir(ext.Root());
    auto v = validate({"validate", "extension"});
    EXPECT_EQ(v.exit_code, 0) << v.err;
    EXPECT_EQ(v.out, "Valid extension!\n");
    EXPECT_EQ(v.err, "") << v.err;
  }
}

TEST(AuthoringAssignConnectionTest, FlagsSetOnePluginAndRefuseBadValues) {
  Extension ext(kWithCrm);
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig("[]"));
  AddPlugin(ext.Root(), "beta", "Beta", PluginConfig(R"(["crm"])"));
  Kolv kolv;
  kolv.Dir(ext.Root());
  // A flag value the tool refuses ends with exit 1 and lists the plugin names it knows, taken from
  // their translations.
  auto bad = kolv({"assign", "connection", "-y", "--plugin", "Alpha", "-e", "TRUE"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, HasSubstr("Valid plugin names are:\nAlpha\nBeta\n"));
  // -e t is accepted, so Alpha gains the extension's only connection, crm.
  auto r = kolv({"assign", "connection", "--plugin", "Alpha", "-e", "t"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[\n        \"crm\"\n    ]"));
  // Beta already held crm, yet its config is rewritten in the tool's format too.
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/beta/config.json"), WrittenConfig("[\n        \"crm\"\n    ]"));
}

// The metadata is kept as read: a number no float64 holds is no failure and
// is written back byte for byte, by assign connection and by create
// connection's carry-over alike.
TEST(AuthoringAssignConnectionTest, MetadataNumbersNoFloat64HoldsAreWrittenBackAsRead) {
  // 1E400 overflows a double and -1e-400 underflows it; both must keep their exact spelling,
  // capital E included.
  const std::string config = R"({"id":")" + kPlug +
                             R"(","type":"actions_task","metadata":{"e":1E400,"t":-1e-400},"credentials":["crm"],)"
                             R"("version":"1.0.0"})";
  auto written = [](const std::string& credential) {
    return "{\n    \"id\": \"" + kPlug +
           "\",\n    \"type\": \"actions_task\",\n    \"metadata\": {\n        \"e\": 1E400,\n        \"t\": "
           "-1e-400\n    },\n    \"credentials\": [\n        \"" +
           credential + "\"\n    ],\n    \"version\": \"1.0.0\"\n}";
  };
  {
    Extension ext(kWithCrm);
    AddPlugin(ext.Root(), "alpha", "Alpha", config);
    Kolv kolv;
    kolv.Dir(ext.Root());
    // assign connection adds crm to Alpha.
    auto r = kolv({"assign", "connection", "--plugin", "Alpha", "-e", "t"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), written("crm"));
  }
  {
    Extension ext(kWithCrm);
    AddPlugin(ext.Root(), "alpha", "Alpha", config);
    Registry reg;
    // create connection with -y replaces crm by erp and carries Alpha over to it.
    auto r = reg({"create", "connection", "-y", "-n", "erp", "-t", "erp-host", "-s", "apikey"}, ext.Root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), written("erp"));
  }
}

TEST(AuthoringAssignConnectionTest, ToggleEverythingOffInATerminal) {
  Extension ext(kWithCrm);
  AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig(R"(["crm"])"));
  Kolv kolv;
  // Alpha starts with crm, so the first Enter turns it off.
  Terminal t(SignedInEnv(kolv), ext.Root(), {"assign", "connection"});
  ASSERT_TRUE(t.WaitFor("Alpha")) << t.Screen();
  t.Keys("Enter");  // Alpha off
  // Waits for the menu to be redrawn after the toggle before moving the cursor.
  ASSERT_TRUE(t.WaitFor("\xe2\x9c\x98")) << t.Screen();
  t.Keys("Down");
  t.Keys("Enter");  // Done
  // Leaving every plugin off is refused with exit 1.
  EXPECT_EQ(t.ExitCode(), 1) << t.Screen();
  EXPECT_THAT(t.Screen(), HasSubstr("You cannot submit an extension if you aren't using your connection"));
  // The config has nonetheless been written with an empty list.
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), WrittenConfig("[]"));
}

TEST(AuthoringUpdateConnectionTest, WithoutAConnectionNothingIsAsked) {
  Extension ext;
  Kolv kolv;
  kolv.Dir(ext.Root());
  // With no connection in the manifest, the command fails before any prompt.
  auto r = kolv({"update", "connection"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Trouble updating connection; must have at least 1 connection created. Run 'kolv create connection' "
            "to create a new connection.\n");
}

// ------------------------------------------------------------ templates


const std::string kPluginTypes =
    R"([{"type":"actions_task","title":"Task","status":"Production","templateURL":"TEMPLATE"},)"
    R"({"type":"views","title":"Views","status":"Preview","templateURL":"TEMPLATE"}])";

TEST(AuthoringCreatePluginTest, FlagsCreateThePluginFromACustomPackage) {
  Extension ext;
  TempDir work;
  Registry reg;
  // A custom starter package whose %id% and %name% placeholders the tool fills in.
  const std::string zip = MakeZip(work, {{"config.json", R"({"id":"%id%","type":"actions_task"})"},
                                        {"public/translations/EN.json", R"({"strings":{"name":{"text":"%name%"}}})"}});
  // The package is served as a zip from the same fake server.
  reg.server.On("GET", "/pkg.zip", Reply{.body = zip, .content_type = "application/zip"});
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  reg.server.On("GET", kBase + "/plugintypes", Reply{.body = kPluginTypes});
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/plugins",
                Reply{.status = 201, .body = R"({"id":")" + kPlug + R"(","type":"actions_task"})"});
  // -t workflows_task picks the type, yet config.json keeps the package's own type; -l points at
  // the package on the fake server.
  auto r = reg({"create", "plugin", "-y", "-n", "My Task", "-t", "workflows_task", "-l", reg.server.Url() + "/pkg.zip"},
               ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Success is reported on standard error with the plugin's name and id.
  EXPECT_THAT(r.err, HasSubstr("Created plugin My Task (" + kPlug + ")"));
  // The name "My Task" becomes the directory my_task, and %id% becomes the id the registry
  // returned.
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/my_task/config.json"), R"({"id":")" + kPlug + R"(","type":"actions_task"})");
  EXPECT_EQ(ReadFile(ext.Root() / "plugins/my_task/public/translations/EN.json"),
            R"({"strings":{"name":{"text":"My Task"}}})");
  for (const auto& q : reg.Requests()) {
    if (q.path == "/pkg.zip") {
      // The package download from the user-given location carries no authorization header.
      EXPECT_FALSE(q.HasHeader("authorization"));
    }
  }
}

// The plugin is written beneath the extension root: a link leading out,
// wherever it stands on the way, writes nothing outside and fails.
TEST(AuthoringCreatePluginTest, ALinkLeadingOutOnTheWayIsRefusedAtEveryDepth) {
  // The destination must be new or empty, so no link can stand below it.
  for (const std::string link : {"plugins", "plugins/my_task"}) {
    SCOPED_TRACE(link);
    Extension ext;
    TempDir work, outside;
    Registry reg;
    const std::string zip = MakeZip(work, {{"config.json", R"({"id":"%id%","type":"actions_task"})"},
                                          {"public/translations/EN.json", R"({"strings":{"name":{"text":"%name%"}}})"}});
    reg.server.On("GET", "/pkg.zip", Reply{.body = zip, .content_type = "application/zip"});
    reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
    reg.server.On("GET", kBase + "/plugintypes", Reply{.body = kPluginTypes});
    reg.server.On("POST", kBase + "/extensions/" + kExt + "/plugins",
                  Reply{.status = 201, .body = R"({"id":")" + kPlug + R"(","type":"actions_task"})"});
    // What the link replaces moves outside.
    if (fs::exists(ext.Root() / link)) fs::rename(ext.Root() / link, outside / "moved");
    fs::create_directories(outside / "moved");
    fs::create_directories((ext.Root() / link).parent_path());
    // The link stands inside the root and points into the outside directory.
    fs::create_directory_symlink(outside / "moved", ext.Root() / link);
    // A listing of the outside directory taken before the run; it must be the same after.
    const auto before = tests::support::Entries(outside / "moved");
    auto r = reg({"create", "plugin", "-y", "-n", "My Task", "-t", "workflows_task", "-l", reg.server.Url() + "/pkg.zip"},
                 ext.Root());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("a symbolic link leads outside the extension root"));
    EXPECT_THAT(r.err, Not(HasSubstr("Created plugin")));
    EXPECT_EQ(tests::support::Entries(outside / "moved"), before);
    // Nothing is registered: the link is refused before the plugin POST.
    for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST") << q.path;
  }
}

TEST(AuthoringCreatePluginTest, PromptsForNameTypeAndTheConnectionOffer) {
  Extension ext(kWithCrm);
  TempDir work;
  Registry reg;
  // The views package lists no connection; the offer made during the prompts adds crm.
  const std::string zip = MakeZip(work, {{"config.json", R"({"id":"%id%","type":"views","credentials":[]})"}});
  reg.server.On("GET", "/views.zip", Reply{.body = zip, .content_type = "application/zip"});
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  std::string types = kPluginTypes;
  // 8 is the length of "TEMPLATE". The first replacement gives the actions_task entry a zip that
  // is never served; the second points views at the real package.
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
  // "Views One" becomes views_one, and crm lands in its credentials.
  EXPECT_THAT(ReadFile(ext.Root() / "plugins/views_one/config.json"), HasSubstr("\"credentials\": [\n        \"crm\""));
}

TEST(AuthoringCreatePluginTest, RelativeLocationIsRefusedBeforeAnythingIsRegistered) {
  Extension ext;
  Registry reg;
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  reg.server.On("GET", kBase + "/plugintypes", Reply{.body = kPluginTypes});
  // -l with a relative path is refused.
  auto r = reg({"create", "plugin", "-n", "Task", "-t", "actions_task", "-l", "rel/pkg.zip"}, ext.Root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: Invalid starter plugin package URL provided."));
  for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST");
  // No plugins directory is created either.
  EXPECT_FALSE(fs::exists(ext.Root() / "plugins"));
}

// ------------------------------------------------------------------ logdrain

TEST(AuthoringCreateLogdrainTest, LocalNeedsExactlyOneOrganization) {
  Registry reg;
  Extension ext;
  // -o a,b names two organizations; a local drain takes exactly one and is refused before any
  // request.
  auto r = reg({"create", "logdrain", "--local", "-o", "a,b"}, ext.Root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Must specify exactly 1 organization when creating a local logdrain. \n");
  EXPECT_TRUE(reg.Requests().empty());
  // --local together with --url is refused too.
  auto both = reg({"create", "logdrain", "--local", "--url", "https://c", "-o", "a"}, ext.Root());
  EXPECT_EQ(both.exit_code, 1);
}

// A registry that makes local drains for kExt, with the session's secret
// key and token (JSON text).
void ServeLocalDrains(Registry& reg, const std::string& secret = "s3cr3t-key", const std::string& token = "session-tok") {
  // Answers the extension lookup, then the drain creation, which returns a session: access key
  // AKIDLOCAL, the given secret and token, and a stream ARN naming region us-west-2, group
  // my-group and stream my-stream.
  reg.server.On("GET", kBase + "/extensions/" + kExt,
                Reply{.body = R"({"id":")" + kExt + R"(","teamId":"TEAM_1","name":"n","party":"third_party"})"});
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/logdrains",
                Reply{.status = 201,
                      .body = R"({"logdrainId":"LD_7","extensionId":")" + kExt +
                              R"(","cloudWatchSession":{"streamAccessKey":"AKIDLOCAL","streamSecretKey":")" + secret +
                              R"(","streamSessionToken":")" + token + R"(","streamArn":)"
                              R"("arn:aws:logs:us-west-2:ACCOUNT:log-group:my-group:log-stream:my-stream"}})"});
}

// A local drain's stream tailed through a fake CloudWatch Logs endpoint that
// speaks the JSON 1.1 wire format.
TEST(AuthoringCreateLogdrainTest, LocalTailsTheStreamUntilTheSessionRunsOut) {
  struct Case {
    std::string name;
    int failingCall;  // the logs call answered 400; 0: none
    std::vector<std::string> printed;
    std::string last;
  };
  // The first case tails to the end of the poll duration; the second fails on the second call, so
  // the third event is never fetched.
  const std::vector<Case> cases = {
      {"runs out", 0, {"first line", "second line", "third line"},
       "Session expired. Use 'kolv create logdrain --local' to start another session."},
      {"a call fails", 2, {"first line", "second line"}, "Unexpected error while tailing logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    Extension ext;
    ServeLocalDrains(reg);
    FakeServer logs;
    std::atomic<int> calls{0};
    // Counts calls to serve scripted pages: call 1 returns two events, call 3 one, the rest none.
    // The failing call echoes the secret in its message.
    logs.On("POST", "/", [&](const Request&) {
      const int n = ++calls;
      if (n == c.failingCall) {
        return Reply{.status = 400,
                     .body = R"({"__type":"ExpiredTokenException","message":"token s3cr3t-key expired"})",
                     .content_type = "application/x-amz-json-1.1"};
      }
      std::string events = "[]";
      if (n == 1) events = R"([{"timestamp":1,"message":"first line"},{"timestamp":2,"message":"second line"}])";
      if (n == 3) events = R"([{"timestamp":3,"message":"third line"}])";
      // Each answer's forward token is f/n, so request i (counting from 0) after the first must
      // send f/i.
      return Reply{.body = R"({"events":)" + events + R"(,"nextForwardToken":"f/)" + std::to_string(n) +
                           R"(","nextBackwardToken":"b/1"})",
                   .content_type = "application/x-amz-json-1.1"};
    });
    // Polls every second for four seconds of tailing.
    reg.kolv.Env("KOLV_LOGS_ENDPOINT", logs.Url())
        .Env("KOLV_CLOUD_ACCOUNT", "123456789012")
        .Env("KOLV_LOG_POLL_INTERVAL", "1")
        .Env("KOLV_LOG_POLL_DURATION", "4");
    // Taken before the run, as the anchor for checking the first startTime.
    const auto started = std::chrono::system_clock::now();
    auto r = reg({"create", "logdrain", "--local", "-o", "ORG_1"}, ext.Root());
    EXPECT_EQ(r.exit_code, 1);

    // The drain, then the tailing with every message once, in order.
    std::string expected = "Successfully created logdrain LD_7 for extension " + kExt + "\nBeginning log tailing...\n";
    // rfind at 0 checks that standard error starts with the creation line and the tailing line.
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    std::size_t at = expected.size();
    for (const auto& line : c.printed) {
      // Searching on from the last match proves the lines come in order.
      at = r.err.find(line + "\n", at);
      ASSERT_NE(at, std::string::npos) << line << " in\n" << r.err;
      // Each line appears once, so no page is printed twice.
      EXPECT_EQ(Terminal::Count(r.err, line), 1) << r.err;
    }
    EXPECT_THAT(r.err, HasSubstr(c.last + "\n"));
    // The secret echoed by the failing answer never reaches the output.
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("s3cr3t")));
    // Only the generic message is shown, not the service's error type.
    EXPECT_THAT(r.err, Not(HasSubstr("ExpiredToken")));

    // Signed GetLogEvents calls: from five minutes back until the first
    // event, then on from the last forward token.
    auto calls_seen = logs.Requests();
    // Two calls when the second fails, at least three when none does.
    ASSERT_GE(calls_seen.size(), c.failingCall ? 2u : 3u);
    for (std::size_t i = 0; i < calls_seen.size(); ++i) {
      const Request& q = calls_seen[i];
      SCOPED_TRACE(q.body);
      // Each call is a signed GetLogEvents request carrying the session token; the signature's
      // credential scope names the region from the ARN.
      EXPECT_EQ(q.Header("x-amz-target"), "Logs_20140328.GetLogEvents");
      EXPECT_EQ(q.Header("content-type"), "application/x-amz-json-1.1");
      EXPECT_EQ(q.Header("x-amz-security-token"), "session-tok");
      EXPECT_EQ(q.Header("authorization").rfind("AWS4-HMAC-SHA256 Credential=AKIDLOCAL/", 0), 0u);
      EXPECT_THAT(q.Header("authorization"), HasSubstr("/us-west-2/logs/aws4_request"));
      auto body = nlohmann::json::parse(q.body);
      // The group identifier is rebuilt from the ARN's region and group, with the account from
      // KOLV_CLOUD_ACCOUNT: "arn:aws:logs:us-west-2:123456789012:log-group:my-group:". The stream
      // name is sent separately.
      EXPECT_EQ(body["logGroupIdentifier"], "arn:aws:logs:us-west-2:123456789012:log-group:my-group:");
      EXPECT_EQ(body["logStreamName"], "my-stream");
      if (i == 0) {
        EXPECT_FALSE(body.contains("nextToken"));
        const auto start = std::chrono::milliseconds(body["startTime"].get<std::int64_t>());
        const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()) - start;
        // startTime lies about five minutes before the start: no more than 5 min 1 s back, and no
        // less than 4 min back.
        EXPECT_LE(back, std::chrono::minutes(5) + std::chrono::seconds(1));
        EXPECT_GE(back, std::chrono::minutes(5) - std::chrono::seconds(60));
      } else {
        EXPECT_EQ(body["nextToken"], "f/" + std::to_string(i));
        // The window's start never moves; only the token advances.
        EXPECT_EQ(body["startTime"], nlohmann::json::parse(calls_seen[0].body)["startTime"]);
      }
    }
  }
}

// create logdrain --local tailing the fake logs endpoint with the poll's
// interval and duration (seconds, as the settings take them), killed past
// seconds.
Run TailLocally(Registry& reg, const Extension& ext, const FakeServer& logs, const std::string& interval,
                const std::string& duration, unsigned seconds) {
  // The endpoint and account settings match those of the tailing test above, so only the interval,
  // the duration and the time limit vary.
  reg.kolv.Env("KOLV_LOGS_ENDPOINT", logs.Url())
      .Env("KOLV_CLOUD_ACCOUNT", "123456789012")
      .Env("KOLV_LOG_POLL_INTERVAL", interval)
      .Env("KOLV_LOG_POLL_DURATION", duration)
      .Bounded(512, seconds);
  return reg({"create", "logdrain", "--local", "-o", "ORG_1"}, ext.Root());
}

// Secrets the service echoes are scrubbed from a failure in one pass over
// what it said: a secret that is part of "[redacted]", or that overlaps the
// other, ends the tailing at once as any failure does. An event's line breaks
// stay within its line.
TEST(AuthoringCreateLogdrainTest, HostileSecretsAndLinesEndTheTailingAsAnyFailureDoes) {
  // Each secret and token collides with the redaction mark or with each other: inside it, equal to
  // it, overlapping, or a run of one byte that the echo's 4096 a's repeat many times.
  struct Case {
    const char* name;
    std::string secret, token;
  } cases[] = {
      {"a secret inside the mark", "cted", "session-tok"},
      {"the mark itself", "[redacted]", "redacted"},
      {"secrets that overlap", "dactedda", "edacted[redac"},
      {"a secret of one repeated byte", "aaaa", "aaaaaaaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    Extension ext;
    ServeLocalDrains(reg, c.secret, c.token);
    FakeServer logs;
    std::atomic<int> calls{0};
    logs.On("POST", "/", [&](const Request&) {
      // The first call returns one event with a CR LF inside; every later call fails with an echo
      // of both secrets.
      if (++calls == 1) {
        return Reply{.body = R"({"events":[{"timestamp":1,"message":"first\r\nfake line"}],"nextForwardToken":"f/1"})",
                     .content_type = "application/x-amz-json-1.1"};
      }
      // The secret and the token abut, then comes the mark, then 4096 a's, then the token again.
      std::string echo = "token " + c.secret + c.token + " [redacted] " + std::string(4096, 'a') + c.token;
      return Reply{.status = 400,
                   .body = nlohmann::json{{"__type", "ExpiredTokenException"}, {"message", echo}}.dump(),
                   .content_type = "application/x-amz-json-1.1"};
    });
    // Polls every 0.1 s for up to 60 s and is killed after 30 s; the failure on the second call
    // ends it long before.
    auto r = TailLocally(reg, ext, logs, "0.1", "60", 30);
    EXPECT_EQ(r.exit_code, 1);
    // The CR and the LF inside the event each print as "?", so the event stays on one line.
    EXPECT_THAT(r.err, HasSubstr("Beginning log tailing...\n\nfirst??fake line\nUnexpected error while tailing logs\n"));
    // Exactly two calls: the failure stops polling at once.
    EXPECT_EQ(calls.load(), 2);
  }
}

// The tailing ends at its duration, however long the pause between calls.
TEST(AuthoringCreateLogdrainTest, TailingEndsAtTheDurationNotAPauseLater) {
  Registry reg;
  Extension ext;
  ServeLocalDrains(reg);
  FakeServer logs;
  // Every call returns no events.
  logs.On("POST", "/", Reply{.body = R"({"events":[],"nextForwardToken":"f/1"})",
                             .content_type = "application/x-amz-json-1.1"});
  // A 600 s pause but a 1 s duration: the run ends after one call instead of waiting out the
  // pause.
  auto r = TailLocally(reg, ext, logs, "600", "1", 60);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Session expired. Use 'kolv create logdrain --local' to start another session.\n"));
  // One request only: the duration ends the wait for a second.
  EXPECT_EQ(logs.Requests().size(), 1u);
}

TEST(AuthoringCreateLogdrainTest, SettingsThatCannotBeUsedEndItBeforeTheDrainIsMade) {
  // Each value is refused when settings are read: zeros, a negative and an out-of-range number, a
  // value with a unit, an account with colons and an endpoint that is not HTTP.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KOLV_LOG_REQUEST_TIMEOUT", "0"},  // would wait on a stalled endpoint for ever
      {"KOLV_LOG_REQUEST_TIMEOUT", "30s"},
      {"KOLV_LOG_POLL_INTERVAL", "0"},  // would ask without a pause
      {"KOLV_LOG_POLL_INTERVAL", "fast"},
      {"KOLV_LOG_POLL_DURATION", "-1"},
      {"KOLV_LOG_POLL_DURATION", "90000"},
      {"KOLV_CLOUD_ACCOUNT", "1234:5678:90"},
      {"KOLV_LOGS_ENDPOINT", "ftp://logs.example"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key + "=" + value);
    Registry reg;
    Extension ext;
    ServeLocalDrains(reg);
    // A valid account is set first, so in each case the setting under test is the only bad one.
    reg.kolv.Env("KOLV_CLOUD_ACCOUNT", "123456789012").Env(key, value);
    auto r = reg({"create", "logdrain", "--local", "-o", "ORG_1"}, ext.Root());
    EXPECT_EQ(r.exit_code, 1);
    // Drops the 5-character KOLV_ prefix and turns the rest into the setting's name:
    // KOLV_LOG_POLL_INTERVAL gives log-poll-interval.
    std::string setting = key.substr(5);
    for (auto& c : setting) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_THAT(r.err, HasSubstr("invalid " + setting + " setting: " + value));
    // No POST: the drain is never created.
    for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST");
  }
}

// An answer within the byte bound can hold millions of empty events: it is
// read as it is parsed, without a tree of it, and one past the service's
// 10,000 events is refused, in little memory. 10,000 are printed.
TEST(AuthoringCreateLogdrainTest, AnAnswerPastTheEventBoundIsRefusedInLittleMemory) {
  // Distinct messages: the logger samples repeated ones.
  const auto answer = [](std::size_t events, bool empty) {
    // Builds one page of events; empty ones are bare {} objects.
    std::string body = R"({"events":[)";
    for (std::size_t i = 0; i < events; ++i) {
      body += (i == 0 ? "" : ",") + (empty ? "{}" : R"({"timestamp":1,"message":"m)" + std::to_string(i) + R"("})");
    }
    return body + R"(],"nextForwardToken":"f/1"})";
  };
  struct Case {
    std::string name, body;
    int lines;  // printed events; -1: refused
  };
  // 10,000 events is the service's bound, and all of them print; 100,000 real events and 2.7
  // million empty ones are both refused.
  const std::vector<Case> cases = {
      {"10,000 events", answer(10000, false), 10000},
      {"100,000 events", answer(100000, false), -1},
      {"2,700,000 empty events", answer(2700000, true), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    Extension ext;
    ServeLocalDrains(reg);
    FakeServer logs;
    logs.On("POST", "/", Reply{.body = c.body, .content_type = "application/x-amz-json-1.1"});
    reg.kolv.Env("KOLV_LOGS_ENDPOINT", logs.Url())
        .Env("KOLV_CLOUD_ACCOUNT", "123456789012")
        .Env("KOLV_LOG_POLL_INTERVAL", "0.1")
        .Env("KOLV_LOG_POLL_DURATION", "0.05")
        .Bounded(160, 300);
    auto r = reg({"create", "logdrain", "--local", "-o", "ORG_1"}, ext.Root());
    if (c.lines < 0) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(r.err, HasSubstr("Beginning log tailing...\n\nUnexpected error while tailing logs\n"));
    } else {
      // Each printed message starts a line, so counting "\nm" counts the printed events.
      EXPECT_EQ(Terminal::Count(r.err, "\nm"), c.lines) << r.err.size();
      EXPECT_THAT(r.err, HasSubstr("\nm0\nm1\n"));
      // The last of 10,000, m9999, is printed.
      EXPECT_THAT(r.err, HasSubstr("\nm9999\n"));
      EXPECT_THAT(r.err, HasSubstr("Session expired. Use 'kolv create logdrain --local' to start another session.\n"));
    }
  }
}

// An endpoint that takes the connection and never answers: the request
// time-out ends the tailing, as a failed call.
TEST(AuthoringCreateLogdrainTest, AStalledEndpointEndsAtTheRequestTimeout) {
  // A socket that listens but never accepts: the kernel completes connections into its backlog of
  // 8, so a client connects yet never gets an answer.
  const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(stalled, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(stalled, reinterpret_cast<sockaddr*>(&a), &len);
  Registry reg;
  Extension ext;
  ServeLocalDrains(reg);
  // A 0.5 s request time-out against a 600 s duration, so only the time-out can end the tailing.
  reg.kolv.Env("KOLV_LOGS_ENDPOINT", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)))
      .Env("KOLV_CLOUD_ACCOUNT", "123456789012")
      .Env("KOLV_LOG_REQUEST_TIMEOUT", "0.5")
      .Env("KOLV_LOG_POLL_DURATION", "600");
  auto r = reg({"create", "logdrain", "--local", "-o", "ORG_1"}, ext.Root());
  ::close(stalled);
  // The socket is closed only after the run, so the endpoint stalls for the whole run.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Beginning log tailing...\n\nUnexpected error while tailing logs\n"));
}

// ------------------------------------------------------------------ clone

TEST(AuthoringCloneTest, FreshIdentifiersEverywhereAndAnExistingPathIsKept) {
  TempDir work, parent;
  // The old extension identifier, which the clone must replace everywhere.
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
  // -l gives the archive's URL and -n the new extension's name.
  auto r = kolv({"clone", "extension", "-l", store.Url() + "/tarnfield_app.zip", "-n", "Tarn Copy"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The name "Tarn Copy" gives the directory tarn_copy in the working directory.
  const fs::path dest = parent / "tarn_copy";
  const std::string manifest = ReadFile(dest / "manifest.json");
  const std::string js = ReadFile(dest / "plugins/p/public/index.js");
  EXPECT_THAT(manifest + js, Not(HasSubstr(oldExt)));
  EXPECT_THAT(js, Not(HasSubstr(kPlug)));
  // The written manifest begins {"id":", which is 7 bytes, so the id starts at offset 7: "EXT_",
  // then a 36-character UUID from offset 11.
  EXPECT_EQ(manifest.substr(7, 4), "EXT_");
  EXPECT_TRUE(IsUUID(manifest.substr(11, 36))) << manifest;
  // The plugin id in the script is replaced with a fresh PLUG_ one.
  EXPECT_THAT(js, HasSubstr("plug='PLUG_"));

  // Again into the same path: the move fails and the first clone stays.
  auto again = kolv({"clone", "extension", "-l", store.Url() + "/tarnfield_app.zip", "-n", "Tarn Copy"});
  EXPECT_EQ(again.exit_code, 1);
  // The refused second run leaves the first clone's manifest as it was.
  EXPECT_EQ(ReadFile(dest / "manifest.json"), manifest);

  // A relative destination holds the plugins as well as an absolute one.
  auto relative = kolv({"clone", "extension", "-l", store.Url() + "/tarnfield_app.zip", "-n", "Tarn Rel", "-p",
                        "rel"});
  EXPECT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_THAT(ReadFile(parent / "rel/plugins/p/public/index.js"), Not(HasSubstr(kPlug)));

  // A location that is not a URL is refused.
  auto word = kolv({"clone", "extension", "-l", "bareword", "-n", "Tarn Copy"});
  EXPECT_EQ(word.exit_code, 1);
  EXPECT_THAT(word.err, HasSubstr("invalid submission package url provided: bareword."));
}

// A directory on another file system than the test's temporary directory:
// the temporary clone directory lands there, so the move is a copy.
struct OtherFileSystem {
  // Stays empty when mkdtemp fails; Differs is then false and the cases are skipped.
  fs::path dir;
  OtherFileSystem() {
    // mkdtemp replaces the XXXXXX in place, through the string's writable buffer.
    std::string tmpl = "/dev/shm/kolv-e2e-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
  }
  ~OtherFileSystem() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  bool Differs(const fs::path& other) const {
    struct stat a{}, b{};
    // Different st_dev values mean different file systems, where a rename cannot move the tree and
    // the tool must copy it.
    return !dir.empty() && ::stat(dir.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }
};

TEST(AuthoringCloneTest, AcrossFileSystemsTheTreeIsCopiedAndNothingIsLeftBehind) {
  const std::string oldExt = "EXT_99999999-9999-4999-8999-999999999999";
  const std::string manifest = R"({"id":")" + oldExt + R"(","version":"1.0.0"})";
  // 70,000 bytes of filler before the old id, so the id lies past the first 64 KiB.
  const std::string data = std::string(70000, 'x') + oldExt;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> cloned;  // below the destination, sorted
  };
  // In "wrapped" the tree sits under a top folder, and only that folder becomes the destination.
  const std::vector<Case> cases = {
      {"wrapped",
       {{"tarn/manifest.json", manifest},
        {"tarn/plugins/p/config.json", R"({"id":")" + kPlug + R"(","type":"actions_task"})"},
        {"tarn/plugins/p/public/translations/en.json", R"({"strings":{"name":{"text":"P"}}})"},
        {"tarn/plugins/p/public/deep/er/data.bin", data},
        {"tarn/README", "no identifiers here\n"}},
       {"README", "manifest.json", "plugins", "plugins/p", "plugins/p/config.json", "plugins/p/public",
        "plugins/p/public/deep", "plugins/p/public/deep/er", "plugins/p/public/deep/er/data.bin",
        "plugins/p/public/translations", "plugins/p/public/translations/en.json"}},
      // The manifest at the top: the whole temporary directory is moved.
      {"top level",
       {{"manifest.json", manifest},
        {"assets/data.bin", data},
        {"plugins/p/config.json", R"({"id":")" + kPlug + R"(","type":"actions_task"})"},
        {"README", "no identifiers here\n"}},
       {"README", "assets", "assets/data.bin", "manifest.json", "plugins", "plugins/p", "plugins/p/config.json"}},
  };
  tests::support::SkippedCases skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work, parent;
    OtherFileSystem tmp;
    // Skipped rather than failed where /dev/shm shares the test's file system.
    if (!tmp.Differs(parent.Path())) {
      skipped.Add(c.name, "/dev/shm is not another file system here");
      continue;
    }
    FakeServer store;
    store.On("GET", "/t.zip", Reply{.body = MakeZip(work, c.files), .content_type = "application/zip"});
    Kolv kolv;
    // TMPDIR on the other file system puts the temporary clone there, so the final move crosses
    // devices.
    kolv.Env("TMPDIR", tmp.dir.string()).Dir(parent.Path());
    auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const fs::path dest = parent / "tarn_copy";
    std::vector<std::string> names;
    // Relative names of every entry under the destination, directories included, sorted to compare
    // with the expected list.
    for (const auto& e : fs::recursive_directory_iterator(dest)) names.push_back(fs::relative(e.path(), dest).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.cloned);
    // A file without ids is copied unchanged.
    EXPECT_EQ(ReadFile(dest / "README"), "no identifiers here\n");
    const std::string copied =
        ReadFile(dest / (c.name == "wrapped" ? "plugins/p/public/deep/er/data.bin" : "assets/data.bin"));
    EXPECT_EQ(copied.substr(0, 70000), std::string(70000, 'x'));
    // The fresh id stands where the old one did, at offset 70,000.
    EXPECT_EQ(copied.substr(70000, 4), "EXT_");
    EXPECT_THAT(copied, Not(HasSubstr(oldExt)));
    EXPECT_THAT(ReadFile(dest / "manifest.json"), Not(HasSubstr(oldExt)));
    EXPECT_TRUE(fs::is_empty(tmp.dir)) << "the temporary clone directory is gone";

    // Again into the same destination: refused, the first clone untouched,
    // and the temporary directory gone as well.
    const std::string cloned = ReadFile(dest / "manifest.json");
    auto again = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(ReadFile(dest / "manifest.json"), cloned);
    // The refused second run removes its temporary directory too.
    EXPECT_TRUE(fs::is_empty(tmp.dir));
  }
}

// A zip built in memory: each file stored, or deflated at the fastest level
// (large test files cost little to make).
std::string LibZip(const std::vector<std::pair<std::string, std::string>>& files, bool deflate) {
  // Archive entries from name and content pairs, in the given order.
  std::vector<tests::support::ArchiveEntry> entries;
  for (const auto& [name, content] : files) entries.push_back({name, content});
  return tests::support::BuildZip(entries, deflate ? tests::support::ZipMethod::kFastDeflate
                                                   : tests::support::ZipMethod::kStore);
}

// A zip made by a Python script over the open ZipFile `z` (deflated).
std::string ScriptedZip(const TempDir& dir, const std::string& body) {
  // The script opens the zip named by its first argument, runs the case's body against z, and
  // closes it.
  WriteFile(dir / "make.py", "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + body +
                                 "z.close()\n");
  platform::process::Options o;
  o.argv = {"python3", (dir / "make.py").string(), (dir.Path() / "scripted.zip").string()};
  auto r = platform::process::Run(o);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
  return ReadFile(dir / "scripted.zip");
}

// An archive past one of its bounds is refused before it fills the disk,
// and the clone leaves nothing behind.
TEST(AuthoringCloneTest, ArchivesPastTheirBoundsAreRefusedAndLeaveNothing) {
  const std::string manifest = R"({"id":"EXT_99999999-9999-4999-8999-999999999999","version":"1.0.0"})";
  TempDir work;
  struct Case {
    std::string name;
    std::string body;
    std::string err;
  };
  // The limits are 268435456 bytes (256 MiB) unpacked, 20000 entries, and 67108864 bytes (64 MiB)
  // downloaded. The first script sets the last entry's declared size to 2**31 before closing, so
  // 1024 bytes declare 2 GiB. The third body is not a zip at all and is refused on size alone.
  const std::vector<Case> cases = {
      {"an entry that declares 2 GiB",
       ScriptedZip(work, "z.writestr('tarn/manifest.json', '" + manifest +
                             "')\nz.writestr('tarn/big.bin', 'x' * 1024)\nz.filelist[-1].file_size = 2**31\n"),
       "archive unpacks to more than the limit of 268435456 bytes\n"},
      {"20001 entries",
       [] {
         std::vector<std::pair<std::string, std::string>> many;
         // 20001 empty entries, one past the limit of 20000.
         for (int i = 0; i < 20001; ++i) many.emplace_back("tarn/e" + std::to_string(i), "");
         return LibZip(many, false);
       }(),
       "archive holds 20001 entries, more than the limit of 20000\n"},
      {"a download past 64 MiB", std::string((64 << 20) + 1, 'z'),
       "Error: Trouble retrieving template files: the archive is larger than the limit of 67108864 bytes. Try "
       "running command again.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent, tmp;
    FakeServer store;
    store.On("GET", "/t.zip", Reply{.body = c.body, .content_type = "application/zip"});
    Kolv kolv;
    kolv.Env("TMPDIR", tmp.Path().string()).Dir(parent.Path());
    auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    // No destination is created.
    EXPECT_FALSE(fs::exists(parent / "tarn_copy"));
    // Nothing is left in the temporary directory either.
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
  }
}

// The identifier rewrite streams each file: a large file costs a chunk, not
// its size, and matches that straddle the chunks are rewritten too.
TEST(AuthoringCloneTest, TheIdentifierRewriteStreamsLargeFiles) {
  const std::string oldExt = "EXT_99999999-9999-4999-8999-999999999999";
  const std::string manifest = R"({"id":")" + oldExt + R"(","version":"1.0.0"})";
  const std::vector<std::pair<std::string, std::string>> base = {
      {"tarn/manifest.json", manifest},
      {"tarn/plugins/p/config.json", R"({"id":")" + kPlug + R"(","type":"actions_task"})"},
      {"tarn/plugins/p/public/translations/en.json", R"({"strings":{"name":{"text":"P"}}})"}};
  // 16 MiB with the identifier across every 64 KiB boundary.
  std::string data = std::string(20, 'y');
  // Each repeat is 65,496 filler bytes and the 40-byte id. After the 20 leading bytes, every id
  // therefore starts 20 bytes before a 64 KiB boundary and ends 20 bytes after it; the first
  // covers bytes 65,516 to 65,555.
  for (int i = 0; i < 255; ++i) data += std::string(65536 - 40, 'x') + oldExt;
  // Total 20 + 255 × 65,536 + 65,516 = 16,777,216 bytes, exactly 16 MiB.
  data += std::string(65536 - 20, 'x');
  auto withData = base;
  withData.emplace_back("tarn/data.txt", data);
  const std::string big = LibZip(withData, true);
  // The same tree without the large file, for the baseline.
  const std::string small = LibZip(base, true);
  // The child's peak resident memory, in KiB, as the last line of its errors.
  const std::vector<std::string> measured = {
      "python3", "-c",
      "import resource, subprocess, sys\n"
      "r = subprocess.run(sys.argv[1:])\n"
      "print('MAXRSS %d' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)\n"
      "sys.exit(r.returncode)\n"};
  auto clone = [&](const std::string& zip, const TempDir& parent) {
    FakeServer store;
    store.On("GET", "/t.zip", Reply{.body = zip, .content_type = "application/zip"});
    Kolv kolv;
    kolv.Dir(parent.Path()).Through(measured);
    auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto at = r.err.rfind("MAXRSS ");
    // "MAXRSS " is 7 characters. A missing line gives 0, which fails the baseline check.
    return at == std::string::npos ? 0L : std::stol(r.err.substr(at + 7));
  };
  TempDir smallParent, bigParent;
  // The small tree is cloned first, each clone into its own parent.
  const long baseline = clone(small, smallParent);
  const long peak = clone(big, bigParent);
  EXPECT_GT(baseline, 0);
  // The large clone may use at most 12 MiB more than the small one, less than the 16 MiB file.
  EXPECT_LT(peak, baseline + 12 * 1024) << "KiB resident for a 16 MiB file";

  const std::string cloned = ReadFile(bigParent / "tarn_copy/data.txt");
  // The fresh id has the old one's length, so the size is unchanged.
  EXPECT_EQ(cloned.size(), std::size_t{16} << 20);
  EXPECT_EQ(cloned.find(oldExt), std::string::npos);
  std::size_t fresh = 0;
  for (auto at = cloned.find("EXT_"); at != std::string::npos; at = cloned.find("EXT_", at + 1)) ++fresh;
  // All 255 ids, each across a boundary, are rewritten.
  EXPECT_EQ(fresh, 255u);
}

// All the fresh identifiers are written in one walk of the tree: 1,000
// plugins and an 8 MiB file that names each of them cost one reading of the
// file, not one per plugin; an identifier followed by more text is replaced
// where it stands whole.
TEST(AuthoringCloneTest, OneWalkRewritesTheIdentifiersOfEveryPlugin) {
  const std::string oldExt = "EXT_99999999-9999-4999-8999-999999999999";
  std::vector<std::pair<std::string, std::string>> files = {
      {"tarn/manifest.json", R"({"id":")" + oldExt + R"(","version":"1.0.0"})"}};
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    char id[64];
    // %012d pads the number to the 12-digit last UUID group: 7 gives
    // PLUG_00000000-0000-4000-8000-000000000007.
    std::snprintf(id, sizeof id, "PLUG_00000000-0000-4000-8000-%012d", i);
    ids.push_back(id);
  }
  std::string named;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    files.emplace_back("tarn/plugins/p" + std::to_string(i) + "/config.json",
                       R"({"id":")" + ids[i] + R"(","type":"actions_task"})");
    files.emplace_back("tarn/plugins/p" + std::to_string(i) + "/public/translations/en.json",
                       R"({"strings":{"name":{"text":"P"}}})");
    named += ids[i] + "\n";
  }
  // 8 MiB of filler, one line per plugin id, the extension id, and then plugin 7's id with -longer
  // after it.
  files.emplace_back("tarn/plugins/p0/public/data.txt",
                     std::string(8 << 20, 'x') + named + oldExt + "\n" + ids[7] + "-longer");
  TempDir parent;
  FakeServer store;
  store.On("GET", "/t.zip", Reply{.body = LibZip(files, true), .content_type = "application/zip"});
  Kolv kolv;
  kolv.Dir(parent.Path()).Bounded(512, 120);
  auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path dest = parent / "tarn_copy";
  const std::string data = ReadFile(dest / "plugins/p0/public/data.txt");
  ASSERT_EQ(data.substr(0, 8 << 20), std::string(8 << 20, 'x'));
  std::istringstream lines(data.substr(8 << 20));
  std::vector<std::string> written;
  for (std::string line; std::getline(lines, line);) written.push_back(line);
  // 1,000 plugin lines, the extension line and the -longer line.
  ASSERT_EQ(written.size(), ids.size() + 2);
  // The id before -longer is replaced by the same fresh id as plugin 7's own line.
  EXPECT_EQ(written.back(), written[7] + "-longer");
  written.pop_back();
  std::set<std::string> fresh;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string config = ReadFile(dest / ("plugins/p" + std::to_string(i) + "/config.json"));
    // Each config holds the fresh id written on its line of the data file, so each old id maps to
    // one new id throughout the tree.
    EXPECT_EQ(config, R"({"id":")" + written[i] + R"(","type":"actions_task"})") << i;
    EXPECT_TRUE(written[i] != ids[i] && written[i].starts_with("PLUG_") && IsUUID(written[i].substr(5)))
        << written[i];
    fresh.insert(written[i]);
  }
  // No two plugins got the same fresh id.
  EXPECT_EQ(fresh.size(), ids.size());
  // The line after the plugin ids is the extension's fresh id, which the manifest also holds.
  EXPECT_TRUE(written.back().starts_with("EXT_") && IsUUID(written.back().substr(4))) << written.back();
  EXPECT_THAT(ReadFile(dest / "manifest.json"), HasSubstr(written.back()));
}

// Identifiers have one form; one of another form is refused before any file
// is rewritten, whatever its length (a trie of every byte of a 30 MiB one
// once took gigabytes, and each byte of a file a walk along a long one).
TEST(AuthoringCloneTest, IdentifiersOfAnotherFormAreRefusedBeforeAnyRewrite) {
  const std::string oldExt = "EXT_99999999-9999-4999-8999-999999999999";
  const std::string refusedExtension =
      "Error: Trouble configuring extension; the id in manifest.json is not an extension identifier (EXT_ and a "
      "lower-case UUID). Make sure the extension package is correct and rerun the command.\n";
  const std::string refusedPlugin =
      "Error: Trouble configuring extension; the id in plugins/p/config.json is not a plugin identifier (PLUG_ and a "
      "lower-case UUID). Make sure the extension package is correct and rerun the command.\n";
  struct Case {
    std::string name, extension, plugin, err;
  };
  // Long ids, a capital letter, a prefix in front, one extra character and an overlong plugin id;
  // each is refused with the message for the file that holds it.
  const std::vector<Case> cases = {
      // Ten and a hundred times an identifier's length, then the 30 MiB one.
      {"an id of 400 bytes", std::string(399, 'a') + "b", kPlug, refusedExtension},
      {"an id of 4,000 bytes", std::string(3999, 'a') + "b", kPlug, refusedExtension},
      {"an id of 30 MiB", std::string((30 << 20) - 1, 'a') + "b", kPlug, refusedExtension},
      {"capitals", "EXT_99999999-9999-4999-8999-99999999999A", kPlug, refusedExtension},
      {"a legacy prefix in front", "APP_" + oldExt, kPlug, refusedExtension},
      {"a plugin id one longer", oldExt, kPlug + "0", refusedPlugin},
      {"a plugin id of 40,000 bytes", oldExt, "PLUG_" + std::string(39995, 'a'), refusedPlugin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"tarn/manifest.json", R"({"id":")" + c.extension + R"(","version":"1.0.0"})"},
        {"tarn/plugins/p/config.json", R"({"id":")" + c.plugin + R"(","type":"actions_task"})"},
        {"tarn/plugins/p/public/translations/en.json", R"({"strings":{"name":{"text":"P"}}})"},
        {"tarn/data.txt", std::string(200000, 'a') + c.extension + c.plugin}};
    FakeServer store;
    store.On("GET", "/t.zip", Reply{.body = LibZip(files, true), .content_type = "application/zip"});
    Kolv kolv;
    kolv.Dir(parent.Path()).Bounded(400, 300);
    auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err.substr(0, 2000);
    // The destination is never created.
    EXPECT_FALSE(fs::exists(parent / "tarn_copy"));
  }
  // An empty id still changes nothing, and the clone goes on.
  TempDir parent;
  FakeServer store;
  store.On("GET", "/t.zip",
           Reply{.body = LibZip({{"tarn/manifest.json", R"({"id":"","version":"1.0.0"})"},
                                 {"tarn/plugins/.keep", ""},
                                 {"tarn/data.txt", "no identifiers"}},
                                true),
                 .content_type = "application/zip"});
  Kolv kolv;
  kolv.Dir(parent.Path());
  auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(parent / "tarn_copy/manifest.json"), R"({"id":"","version":"1.0.0"})");
}

// The first connection's scheme decides whether the clone offers to
// configure it; "Yes" runs update connection on the cloned directory.
TEST(AuthoringCloneTest, OAuthConnectionsAreOfferedForConfiguration) {
  const std::string oldExt = "EXT_99999999-9999-4999-8999-999999999999";
  // A manifest whose one connection, crm, uses the given scheme.
  auto manifestWith = [&](const std::string& scheme) {
    return R"({"id":")" + oldExt + R"(","version":"1.0.0","connections":[{"name":"crm","scheme":")" + scheme +
           R"(","target":"crm-host"}]})";
  };
  const std::string skipped =
      "Skipped connection configuration. You can configure it later by running 'kolv update connection'.";
  struct Case {
    std::string scheme;
    std::string input;
    bool asked;
  };
  // apikey is not offered for configuration; the two OAuth2 schemes are, and "2" declines.
  const std::vector<Case> cases = {
      {"apikey", "", false},
      {"oauth2ClientJWT", "2\n", true},  // No
      {"oauth2", "2\n", true},           // No
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    TempDir work, parent;
    // The archive is wrapped in an x folder, with an empty plugins marker.
    const std::string zip = MakeZip(work, {{"x/manifest.json", manifestWith(c.scheme)}, {"x/plugins/.keep", ""}});
    FakeServer store;
    store.On("GET", "/t.zip", Reply{.body = zip, .content_type = "application/zip"});
    Kolv kolv;
    kolv.Dir(parent.Path());
    auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"}, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string question =
        "This extension requires an " + c.scheme + " connection. Would you like to configure it now?";
    // The question appears only for the OAuth2 schemes.
    EXPECT_EQ(r.out.find(question) != std::string::npos, c.asked) << r.out;
    // Declining prints how to configure the connection later.
    EXPECT_EQ(r.err.find(skipped) != std::string::npos, c.asked) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Extension has been configured at " + (parent / "tarn_copy").string() +
                                 ". To begin using this extension, submit the extension and share it your brand."));
    // The connection's target survives the clone.
    EXPECT_EQ(ReadFile(parent / "tarn_copy/manifest.json").find("crm-host") != std::string::npos, true);
  }

  // "Yes": the update connection flow on the clone, its scheme from the
  // manifest: defaults for name and target, no description, Authorization
  // Code partially configured, no scopes, domains done, then the toggle menu.
  TempDir work, parent;
  const std::string zip =
      MakeZip(work, {{"x/manifest.json", manifestWith("oauth2")},
                     {"x/plugins/p/config.json", R"({"id":")" + kPlug + R"(","type":"actions_task","credentials":["crm"]})"},
                     {"x/plugins/p/public/translations/en.json", R"({"strings":{"name":{"text":"P"}}})"}});
  FakeServer store;
  store.On("GET", "/t.zip", Reply{.body = zip, .content_type = "application/zip"});
  Kolv kolv;
  kolv.Dir(parent.Path());
  auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"},
                "1\n\n\n1\n1\n2\nhttps://idp.example/auth\nhttps://idp.example/token\n\n1\n2\n");
  // Accepting leads into the update connection prompts, which offer crm as the default name.
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_THAT(r.out, HasSubstr("Connection name [crm]: "));
  EXPECT_THAT(r.out, HasSubstr("Toggle which plugin(s) reference the \"crm\" connection"));
  EXPECT_THAT(r.err, Not(HasSubstr(skipped)));
  const std::string manifest = ReadFile(parent / "tarn_copy/manifest.json");
  EXPECT_THAT(manifest, HasSubstr("\"authorizationCode\": {\n"));
  EXPECT_THAT(manifest, HasSubstr("\"authEndpoint\": \"https://idp.example/auth\""));
  EXPECT_THAT(manifest, HasSubstr("\"tokenEndpoint\": \"https://idp.example/token\""));
  EXPECT_THAT(manifest, Not(HasSubstr(oldExt)));
  // The plugin still references crm after the toggle menu.
  EXPECT_THAT(ReadFile(parent / "tarn_copy/plugins/p/config.json"), HasSubstr("\"credentials\": [\n        \"crm\"\n    ]"));
}

}  // namespace
}  // namespace authoring_e2e

namespace authoring_e2e {
namespace {

// ------------------------------------------------------------ bounds

// Every JSON read of outside input stops at the one nesting bound before it
// builds a deeper level: the manifest of a clone archive and on disk, a
// plugin's translation file, the starter-code manifest of a plugin type.
// Each of these texts once cost gigabytes.
TEST(AuthoringBoundsTest, JsonNestedPastTheBoundIsRefusedInLittleMemory) {
  // One JSON source: how to run the tool with the deep text in it, the expected exit code, and how
  // standard error must end.
  struct Reader {
    std::string name;
    std::function<tests::support::Run(const std::string& deep)> run;
    int code;
    std::string err;  // ends standard error
  };
  const std::vector<Reader> readers = {
      {"the manifest of a clone archive",
       [](const std::string& deep) -> tests::support::Run {
         TempDir work, parent;
         FakeServer store;
         store.On("GET", "/t.zip", Reply{.body = MakeZip(work, {{"tarn/manifest.json", deep}}),
                                         .content_type = "application/zip"});
         Kolv kolv;
         kolv.Dir(parent.Path()).Bounded(160, 60);
         auto r = kolv({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Copy Two"});
         // The clone creates no directory.
         EXPECT_FALSE(fs::exists(parent / "copy_two"));
         return r;
       },
       1, "Error: Trouble reading extension manifest. Try running command again.\n"},
      {"the manifest on disk",
       [](const std::string& deep) -> tests::support::Run {
         Extension ext(deep);
         Kolv kolv;
         kolv.Dir(ext.Root()).Bounded(160, 60);
         auto r = kolv({"create", "connection", "-y", "-n", "erp", "-t", "erp-host", "-s", "apikey"});
         // The manifest on disk is left untouched.
         EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), deep);
         return r;
       },
       1, "Error: Trouble reading extension manifest. Try running command again.\n"},
      {"a plugin's translation file, which names no plugin",
       [](const std::string& deep) -> tests::support::Run {
         Extension ext(kWithCrm);
         AddPlugin(ext.Root(), "alpha", "Alpha", PluginConfig("[]"));
         AddPlugin(ext.Root(), "beta", "Beta", PluginConfig("[]"));
         WriteFile(ext.Root() / "plugins/alpha/public/translations/en.json", deep);
         Kolv kolv;
         kolv.Dir(ext.Root()).Bounded(160, 60);
         auto r = kolv({"assign", "connection", "-y", "--plugin", "Alpha", "-e", "t"});
         // Alpha's config is untouched. With its translation unreadable, Alpha is missing from the
         // valid names, so --plugin Alpha is refused.
         EXPECT_EQ(ReadFile(ext.Root() / "plugins/alpha/config.json"), PluginConfig("[]"));
         return r;
       },
       1, "Valid plugin names are:\nBeta\n"},
      {"a starter-code manifest",
       [](const std::string& deep) -> tests::support::Run {
         Extension ext;
         Registry reg;
         reg.server.On("GET", "/starter.json", Reply{.body = deep});
         reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
         // The plugin type names its starter manifest by URL on the fake server.
         reg.server.On("GET", kBase + "/plugintypes",
                       Reply{.body = R"([{"type":"actions_task","title":"Task","status":"Production",)"
                                     R"("templateManifestURL":")" +
                                     reg.server.Url() + R"(/starter.json"}])"});
         reg.kolv.Bounded(160, 60);
         auto r = reg({"create", "plugin", "-n", "My Task", "-t", "workflows_task"}, ext.Root());
         // Nothing is registered.
         for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST");
         return r;
       },
       1,
       "Error: Trouble unmarshalling starter plugin manifest: invalid character in JSON. Try running 'kolv create "
       "plugin' again.\n"},
  };
  // Past the bound by one, and far past it (the starter manifest's own
  // bound is 4 MiB).
  for (std::size_t depth : {std::size_t{513}, std::size_t{100000}, (std::size_t{4} << 20) - 1}) {
    // The largest depth, 4,194,303 levels, stays one byte under the starter manifest's 4 MiB
    // bound, so its refusal comes from the nesting, not the size.
    for (const auto& reader : readers) {
      SCOPED_TRACE(reader.name + ", " + std::to_string(depth) + " levels");
      // The text is only opening brackets, depth of them.
      auto r = reader.run(std::string(depth, '['));
      EXPECT_EQ(r.exit_code, reader.code) << r.err;
      EXPECT_TRUE(r.err.ends_with(reader.err)) << r.err;
    }
  }
}

// ------------------------------------------------------------ create extension

// "create app" of a third-party extension "Tarn Field" by flags in parent,
// from the extension template zip.
Run CreateThirdParty(Registry& reg, const std::string& zip, const fs::path& parent) {
  // The extension template is fetched from this path on the server that KOLV_TEMPLATE_STORAGE
  // names.
  reg.server.On("GET", "/plugin-framework/templates/app-schema/0.2.0/extension.zip",
                Reply{.body = zip, .content_type = "application/zip"});
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  // The creation POST returns kExt, which fills %id% in the template.
  reg.server.On("POST", kBase + "/extensions", Reply{.status = 201, .body = R"({"id":")" + kExt + R"("})"});
  reg.kolv.Env("KOLV_TEMPLATE_STORAGE", reg.server.Url());
  return reg({"create", "app", "-n", "Tarn Field", "-y", "--businessScenario", "feature_innovation"}, parent);
}

TEST(AuthoringCreateExtensionTest, ThirdPartyWithFlagsScaffoldsTheTemplate) {
  TempDir work, parent;
  Registry reg;
  const std::string zip = MakeZip(work, {{"manifest.json", R"({"id":"%id%","version":"0.0.1"})"},
                                        {"assets/translations/EN.json", R"({"strings":{"name":{"text":"%name%"}}})"}});
  auto r = CreateThirdParty(reg, zip, parent.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path dir = parent / "tarn_field";
  EXPECT_EQ(ReadFile(dir / "manifest.json"), R"({"id":")" + kExt + R"(","version":"0.0.1"})");
  // %name% becomes the extension name.
  EXPECT_EQ(ReadFile(dir / "assets/translations/EN.json"), R"({"strings":{"name":{"text":"Tarn Field"}}})");
  std::string body;
  for (const auto& q : reg.Requests()) {
    if (q.method == "POST") body = q.body;
  }
  // The creation request marks the extension third party and carries "integration", not the flag's
  // feature_innovation.
  EXPECT_THAT(body, HasSubstr("third_party"));
  EXPECT_THAT(body, HasSubstr("integration"));
  EXPECT_THAT(body, Not(HasSubstr("feature_innovation")));
}

// A template that carries a git repository unpacks without it: the
// repository the new extension may get is git's own, and the warning names
// what was left out.
TEST(AuthoringCreateExtensionTest, ATemplatesGitRepositoryIsLeftOut) {
  TempDir work, parent;
  Registry reg;
  const std::string zip =
      MakeZip(work, {{"manifest.json", R"({"id":"%id%","version":"0.0.1"})"},
                     {"assets/translations/EN.json", R"({"strings":{"name":{"text":"%name%"}}})"},
                     {".git/config", "[core]\n\tfsmonitor = \"echo RAN >> ran.log; false\"\n"},
                     {".git/hooks/post-checkout", "#!/bin/sh\necho RAN >> ran.log\n"},
                     {"plugins/.Git/HEAD", "ref: refs/heads/main\n"}});
  auto r = CreateThirdParty(reg, zip, parent.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path dir = parent / "tarn_field";
  // The manifest still gets the registered id.
  EXPECT_EQ(ReadFile(dir / "manifest.json"), R"({"id":")" + kExt + R"(","version":"0.0.1"})");
  // plugins held only a .Git folder, so with that folder skipped, plugins is not created at all.
  EXPECT_FALSE(fs::exists(dir / "plugins"));
  EXPECT_FALSE(fs::exists(dir / ".git/hooks/post-checkout"));
  // If a .git/config exists, it does not carry the template's fsmonitor line.
  if (fs::exists(dir / ".git/config")) {
    EXPECT_THAT(ReadFile(dir / ".git/config"), Not(HasSubstr("fsmonitor")));
  }
  const std::string why = " of the archive: git repository files are not unpacked\n";
  // Both names are reported, .git and the differently cased plugins/.Git, each with the same
  // reason.
  EXPECT_THAT(r.err, HasSubstr("Skipped \".git\"" + why + "Skipped \"plugins/.Git\"" + why));
  // No hook or fsmonitor command ran.
  EXPECT_FALSE(fs::exists(dir / "ran.log"));
}

TEST(AuthoringCreateExtensionTest, PartyFlagOfAnExternalUserIsRefusedFirst) {
  TempDir parent;
  Registry reg;
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  // A user-level account that passes --party is refused before any creation request.
  auto r = reg({"create", "extension", "-n", "Tarn", "--party", "third_party", "-y"}, parent.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: User not authorized to create a first party extension. \n");
  for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST");
}

// A directory-session user's extension is first party, with a directory group
// that is checked against the session's groups or chosen from them.
TEST(AuthoringCreateExtensionTest, DirectorySessionSettlesTheDirectoryGroup) {
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    int code;
    std::string group;  // sent as ldapGroup; empty: nothing is created
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-l", "beta"}, "", 0, "beta", ""},  // a part of a group name is accepted
      {{"-l", "gamma"}, "", 1, "", "LDAP group gamma does not exist or is not associated with this user\n"},
      {{}, "2\n", 0, "grp-beta", ""},
      {{}, "", 1, "", ""},  // the group list meets the end of input
  };
  for (const auto& c : cases) {
    // Labels each case by its input and its -l value.
    SCOPED_TRACE(c.input + (c.flags.empty() ? "" : c.flags[1]));
    TempDir work, parent;
    Registry reg;
    const std::string zip =
        MakeZip(work, {{"manifest.json", R"({"id":"%id%","version":"0.0.1"})"},
                       {"assets/translations/EN.json", R"({"strings":{"name":{"text":"%name%"}}})"}});
    reg.server.On("GET", "/plugin-framework/templates/app-schema/0.2.0/extension.zip",
                  Reply{.body = zip, .content_type = "application/zip"});
    // The user's levelID marks an internal account.
    reg.server.On("GET", kBase + "/user", Reply{.body = R"({"levelID":"LVL_INTERNAL"})"});
    reg.server.On("POST", kBase + "/extensions", Reply{.status = 201, .body = R"({"id":")" + kExt + R"("})"});
    reg.kolv.Env("KOLV_TEMPLATE_STORAGE", reg.server.Url()).Env("KOLV_DATA_CENTER", "b1-prv");
    // A directory session with two groups; the list offers them in this order, so "2" picks
    // grp-beta.
    WriteFile(reg.kolv.ConfigFile(), R"({"ldap":{"session":"S","user":"jdoe","groups":["grp-alpha","grp-beta"]}})");
    std::vector<std::string> args = {"create", "extension", "-n", "Tarn Field", "-y", "--party", "t",
                                     "--businessScenario", "i", "--billingTeam", "bt-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    reg.kolv.Dir(parent.Path());
    auto r = reg.kolv(WithRegistry(args, reg.server), c.input);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    if (!c.err.empty()) {
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    }
    std::vector<Request> posts;
    for (const auto& q : reg.Requests()) {
      if (q.method == "POST") posts.push_back(q);
    }
    if (c.group.empty()) {
      EXPECT_TRUE(posts.empty());
      continue;
    }
    // Exactly one creation request carries the group.
    ASSERT_EQ(posts.size(), 1u);
    auto body = nlohmann::json::parse(posts[0].body);
    EXPECT_EQ(body["ldapGroup"], c.group);
    // Sent as first_party whatever --party says.
    EXPECT_EQ(body["party"], "first_party");
    if (c.flags.empty()) {
      // Without -l, the group list is shown.
      EXPECT_THAT(r.out, HasSubstr("Select the LDAP group to be associated with this extension"));
    }
  }
}

// A piped answer of 16 MB without a line feed ends the command at once,
// past the line bound, and the answers after it are not taken: at the name
// question and at the directory group's list.
TEST(AuthoringCreateExtensionTest, AnAnswerLinePastTheBoundEndsTheCommand) {
  // 16 MiB without a line feed, far past the 1 MiB line bound.
  const std::string line(16u << 20, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string config;  // the configuration file, when not empty
    std::string shown;   // the question asked
  };
  const std::vector<Case> cases = {
      {"the name question", {"create", "extension", "-n", "ab", "-y"}, "", "Extension name: "},
      {"the directory group",
       {"create", "extension", "-n", "Tarn Field", "-y", "--party", "t", "--businessScenario", "i", "--billingTeam",
        "bt-1"},
       R"({"ldap":{"session":"S","user":"jdoe","groups":["grp-alpha","grp-beta"]}})",
       "Select the LDAP group to be associated with this extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work, parent;
    Registry reg;
    const std::string zip = MakeZip(work, {{"manifest.json", R"({"id":"%id%","version":"0.0.1"})"}});
    reg.server.On("GET", "/plugin-framework/templates/app-schema/0.2.0/extension.zip",
                  Reply{.body = zip, .content_type = "application/zip"});
    reg.server.On("GET", kBase + "/user", Reply{.body = R"({"levelID":"LVL_INTERNAL"})"});
    reg.server.On("POST", kBase + "/extensions", Reply{.status = 201, .body = R"({"id":")" + kExt + R"("})"});
    // Directory session and internal level as in the group test, so the second case reaches the
    // group list.
    reg.kolv.Env("KOLV_TEMPLATE_STORAGE", reg.server.Url()).Env("KOLV_DATA_CENTER", "b1-prv").Dir(parent.Path());
    if (!c.config.empty()) WriteFile(reg.kolv.ConfigFile(), c.config);
    reg.kolv.Bounded(160, 60);
    const auto args = WithRegistry(c.args, reg.server);
    // The answers after the long line would all be valid; none of them is taken.
    auto r = reg.kolv(args, line + "\nTarn Field\n2\n2\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.shown));
    EXPECT_TRUE(r.err.ends_with("read standard input: a line is longer than 1 MiB\n")) << r.err;
    // No creation request reaches the registry.
    for (const auto& q : reg.Requests()) EXPECT_NE(q.method, "POST");
    // Nothing is written into the working directory.
    EXPECT_TRUE(fs::is_empty(parent.Path()));
  }
}

// A piped line of 2 MiB is no answer at any kind of question: a line, a
// secret, a list. The command ends with the bound's message (a flow's own
// prefix before it), sends nothing and writes nothing; the answers after it
// are never taken.
TEST(AuthoringPromptsTest, ALinePastTheBoundEndsTheCommandAtEveryKindOfQuestion) {
  // 2 MiB, twice the 1 MiB bound.
  const std::string line(2u << 20, 'f');
  const std::string auth = "https://idp.example/auth", token = "https://idp.example/token";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string shown;  // the question, on standard output
    std::function<void(FakeServer&, const fs::path& root)> registry;
  };
  const std::vector<Case> cases = {
      {"the sign-in question of init (a line)", {"init"}, line + "\nY\n", "Would you like to log in (Y/n)? [Y]: ",
       nullptr},
      {"the party of a first submission (a line)",
       {"submit", "extension", "--report=false"},
       line + "\nf\n2\nteam\n",
       "Designate this extension as either first party or third party (f/t) []: ",
       [](FakeServer& server, const fs::path&) {
         // The submission is answered so that the tool asks the party question: no extension, no
         // version, and a first-submission refusal of the submission POST.
         server.On("GET", kBase + "/extensions/" + kExt, RegistryError(404, "EXT_1", "extension not found"));
         server.On("GET", kBase + "/extensions/" + kExt + "/versions/1.2.3", RegistryError(404, "EXT_9.14"));
         server.On("POST", kBase + "/extensions/" + kExt + "/submissions",
                   RegistryError(400, "AS_3.4", "first submission"));
         server.On("GET", kBase + "/user", Reply{.body = R"({"levelID":"LVL_INTERNAL"})"});
       }},
      {"the client secret of a connection (a secret)",
       {"create", "connection", "-n", "oa", "-t", "oa-host", "-s", "oauth2"},
       "\n1\n3\n" + auth + "\n" + token + "\ncid\n" + line + "\nsecret\ny\nscope1\napi.oa.example\n1\n2\n",
       "Client Secret: ", nullptr},
      {"the consent to a custom starter package (a list)",
       {"create", "plugin", "-n", "My Task", "-t", "workflows_task", "-l", "https://packages.example/pkg.zip"},
       line + "\n1\n", "Corvantis cannot verify the safety of this package",
       [](FakeServer& server, const fs::path&) {
         server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
         server.On("GET", kBase + "/plugintypes", Reply{.body = kPluginTypes});
       }},
      {"the pre-release question of develop (a list)", {"develop", "extension"}, line + "\n1\n\n",
       "Would you like to create a new prerelease version?", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Extension ext(R"({"id":")" + kExt +
                  R"(","info":{"privacyUrl":"https://x.example/p","termsUrl":"https://x.example/t"},"version":"1.2.3"})");
    const std::string strings = R"({"meta":{},"strings":{"name":{"text":"N"},"description":{"text":"D"}}})";
    WriteFile(ext.Root() / "assets/images/logo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"></svg>)");
    WriteFile(ext.Root() / "assets/translations/en.json", strings);
    WriteFile(ext.Root() / "plugins/p1/config.json",
              R"({"id":"PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","type":"reporting_widget","credentials":[]})");
    WriteFile(ext.Root() / "plugins/p1/public/translations/en.json", strings);
    const std::string manifest = ReadFile(ext.Root() / "manifest.json");
    Registry reg;
    TempDir tmp;
    if (c.registry) c.registry(reg.server, ext.Root());
    // TMPDIR points at a fresh directory for each case.
    reg.kolv.Dir(ext.Root()).Env("TMPDIR", tmp.Path().string()).Bounded(512, 60);
    auto r = reg.kolv(WithRegistry(c.args, reg.server), c.input);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.shown));
    // Trailing line feeds and spaces are trimmed, so the bound's message is matched at the very
    // end whatever line ending the flow adds.
    std::string last = r.err;
    while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
    EXPECT_TRUE(last.ends_with("read standard input: a line is longer than 1 MiB")) << r.err;
    // The long line is never read as an answer, so no invalid-party message appears.
    EXPECT_EQ(r.err.find("Invalid value for party"), std::string::npos) << r.err;
    // Nothing sent but what came before the question (a submission's first
    // attempt), nothing written.
    int posts = 0;
    for (const auto& q : reg.Requests()) posts += q.method != "GET";
    // Only submit sends anything first: the submission POST that the registry turns down.
    EXPECT_EQ(posts, c.args[0] == "submit" ? 1 : 0);
    EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), manifest);
    // The create plugin case leaves no plugin directory.
    EXPECT_FALSE(fs::exists(ext.Root() / "plugins/my_task"));
  }
}

TEST(AuthoringCreateExtensionTest, ShortNameIsLoggedThenAsked) {
  TempDir parent;
  Registry reg;
  reg.server.On("GET", kBase + "/user", Reply{.body = R"({"level":"LVL_USER"})"});
  reg.kolv.Dir(parent.Path());
  // The name "ab" has 2 characters, under the minimum of 3. With no input, the question that
  // follows meets end of input and the command fails.
  auto r = reg.kolv(WithRegistry({"create", "extension", "-n", "ab", "-y"}, reg.server), "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: Invalid name; must be between 3 and 32 characters.\n"));
  EXPECT_THAT(r.out, HasSubstr("Extension name: "));
}

}  // namespace
}  // namespace authoring_e2e
