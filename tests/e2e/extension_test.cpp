// Publishing, certifying and the extension views as the built tool runs them
// against a fake registry: requests sent (and never sent), output, files and
// exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/management_support.h"

namespace management_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tests::support::ReadFile;

// One page of two versions, the second with a pre-release number and a submittedAt that is no
// date, plus a nextPage link that the tests expect never to be followed.
const std::string kVersions =
    R"({"result":{"elements":[{"version":"1.0.0","published":true,"preview":false,"submittedAt":"2024-05-01T10:00:00Z",)"
    R"("submittedBy":"ada@x.io"},{"version":"1.1.0-beta","published":false,"preview":true,"submittedAt":"x",)"
    R"("submittedBy":"bo@x.io"}],"nextPage":"/page2"}})";

// Neither -e nor -l is given, so the extension id comes from the manifest under ext.Root() and the
// limit falls back to 10, as the query string shows.
TEST(ExtensionViewVersionsTest, TheManifestNamesTheExtensionAndOnlyTheFirstPageOfTenIsAsked) {
  Registry reg;
  Extension ext;
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions", Reply{.body = kVersions});
  auto r = reg({"view", "versions"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // ElementsAre with one entry also proves that the "/page2" link in the answer brought no second
  // request.
  EXPECT_THAT(Targets(reg.Requests()), ElementsAre("GET " + kBase + "/extensions/" + kExt + "/versions?limit=10"));
  ExpectRegistryHeaders(reg.Requests(), {false});
  EXPECT_THAT(r.out, HasSubstr("| 1.0.0"));
  EXPECT_THAT(r.out, HasSubstr("2024-05-01T10:00:00Z"));
  EXPECT_THAT(r.out, HasSubstr("1.1.0-beta"));
  EXPECT_EQ(r.err, "");
}

// The format name is matched in any case, and -e alone names the extension, since the working
// directory holds none.
TEST(ExtensionViewVersionsTest, JsonInCapitalsIsFramedByAnEmptyLineAndTwoLineFeeds) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions", Reply{.body = kVersions});
  auto r = reg({"view", "versions", "-e", kExt, "-l", "3", "-o", "JSON"}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Targets(reg.Requests()), ElementsAre("GET " + kBase + "/extensions/" + kExt + "/versions?limit=3"));
  ASSERT_GE(r.out.size(), 4u);
  // The table-free output opens with a line feed, then the array, its items indented by two
  // spaces.
  EXPECT_EQ(r.out.substr(0, 5), "\n[\n  ");
  EXPECT_TRUE(r.out.ends_with("]\n\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\"1.1.0-beta\""));
}

// The three calls share one Registry, so each check on Requests() sees only what came after the
// last Clear.
TEST(ExtensionViewVersionsTest, RegistryFailuresAndBadInputEndWithOneMessageAndExitCode1) {
  Registry reg;
  TempDir empty;
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/versions", RegistryError(500, "EXT_9.9", "broken"));
  auto failing = reg({"view", "versions", "-e", kExt}, empty.Path());
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_EQ(failing.out, "");
  EXPECT_THAT(failing.err, HasSubstr("Error: "));

  // Clear drops the routes and, as the final empty check needs, the request the first call
  // recorded.
  reg.server.Clear();
  // Without -e and outside any extension, the message names the working directory itself.
  auto outside = reg({"view", "versions"}, empty.Path());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err,
            "Error: Invalid path: " + empty.Path().string() + "; command must be run within an extension directory.\n");
  // Written with "=" so that -1 is read as the limit's value and not as a flag; it is refused
  // before anything is sent.
  auto badLimit = reg({"view", "versions", "-e", kExt, "--limit=-1"}, empty.Path());
  EXPECT_EQ(badLimit.exit_code, 1);
  EXPECT_TRUE(reg.Requests().empty());
}

// One drain whose extensionId is spliced in from kExt, with two brands that the table joins as
// "b1, b2".
const std::string kDrains =
    R"({"logdrains":[{"logdrainId":"LD_1","extensionId":")" + kExt +
    R"(","collectorEndpoint":"https://c.example/in","brandAllowList":["b1","b2"]}]})";

TEST(ExtensionViewLogDrainsTest, FoundFromASubdirectoryOrByIdentifierWithoutADirectory) {
  Registry reg;
  Extension ext;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/logdrains", Reply{.body = kDrains});
  fs::create_directories(ext.Root() / "plugins" / "p");
  // Run two levels below the extension root, the command still finds the manifest and its id.
  auto r = reg({"view", "logdrains"}, ext.Root() / "plugins" / "p");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("LD_1"));
  EXPECT_THAT(r.out, HasSubstr("b1, b2"));
  auto json = reg({"view", "logdrains", "-e", kExt, "-o", "json"}, elsewhere.Path());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out.substr(0, 3), "\n[\n");
  EXPECT_THAT(json.out, HasSubstr("\"LD_1\""));
  // The JSON listing carries no streamSecretKey field.
  EXPECT_THAT(json.out, Not(HasSubstr("streamSecretKey")));
  // Both the table and the JSON call ask the same path once each, with no limit in the query.
  EXPECT_THAT(Targets(reg.Requests()), ElementsAre("GET " + kBase + "/extensions/" + kExt + "/logdrains",
                                                   "GET " + kBase + "/extensions/" + kExt + "/logdrains"));
  // No -e and a directory outside any extension gives the same invalid-path failure as the
  // versions view.
  auto outside = reg({"view", "logdrains"}, elsewhere.Path());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_THAT(outside.err, HasSubstr("Invalid path"));
}

// The listing's own lists as the JSON shows them: null when the registry sent
// none, [] when it sent an empty one.
TEST(ExtensionViewLogDrainsTest, JsonTellsAnAbsentBrandListFromAnEmptyOne) {
  Registry reg;
  TempDir elsewhere;
  // Four drains: LD_1 with no list, LD_2 with an empty one, LD_3 with two brands, LD_4 with an
  // explicit null; LD_3 and LD_4 also lack an endpoint.
  reg.server.On("GET", kBase + "/extensions/" + kExt + "/logdrains",
                Reply{.body = R"({"logdrains":[{"logdrainId":"LD_1","collectorEndpoint":"https://a"},)"
                              R"({"logdrainId":"LD_2","collectorEndpoint":"https://b","brandAllowList":[]},)"
                              R"({"logdrainId":"LD_3","brandAllowList":["b1","b2"]},)"
                              R"({"logdrainId":"LD_4","brandAllowList":null}]})"});
  auto json = reg({"view", "logdrains", "-e", kExt, "-o", "json"}, elsewhere.Path());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  // logdrainId is shown as "id", a missing endpoint leaves its key out, and an absent list and a
  // null one both print null while [] stays [].
  EXPECT_EQ(json.out,
            "\n[\n"
            "  {\n    \"id\": \"LD_1\",\n    \"collectorEndpoint\": \"https://a\",\n    \"brandAllowList\": null\n  },\n"
            "  {\n    \"id\": \"LD_2\",\n    \"collectorEndpoint\": \"https://b\",\n    \"brandAllowList\": []\n  },\n"
            "  {\n    \"id\": \"LD_3\",\n    \"brandAllowList\": [\n      \"b1\",\n      \"b2\"\n    ]\n  },\n"
            "  {\n    \"id\": \"LD_4\",\n    \"brandAllowList\": null\n  }\n"
            "]\n\n");
  auto table = reg({"view", "logdrains", "-e", kExt}, elsewhere.Path());
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("b1, b2"));
}

// No registry route is set: the view reads only the manifest, which the empty request log
// confirms.
TEST(ExtensionViewConnectionTest, TheManifestsConnectionsAreListedWithoutARequest) {
  Registry reg;
  // The second connection has no scheme of its own, only a oneOf list of alternatives.
  Extension ext(R"({"id":")" + kExt + R"(","connections":[{"name":"crm","scheme":"oauth2","target":"https://crm.io"},)"
                R"({"name":"alt","oneOf":[{"name":"x","scheme":"basic","target":"https://x.io"}]}]})");
  auto r = reg({"view", "connection"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("crm"));
  EXPECT_THAT(r.out, HasSubstr("https://crm.io"));
  EXPECT_TRUE(reg.Requests().empty());

  Extension broken("{ nope");
  // -p overrides the working directory, which holds a good extension, so the failure can only come
  // from the unreadable manifest it names.
  auto bad = reg({"view", "connection", "-p", broken.Root().string()}, ext.Root());
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, HasSubstr("Trouble reading extension manifest"));
}

// Gives a plugin its display name through translations/en.json; an empty config writes no
// config.json at all.
void Plugin(const fs::path& root, const std::string& dir, const std::string& name, const std::string& config) {
  WriteFile(root / "plugins" / dir / "public" / "translations" / "en.json",
            R"({"language":"en","strings":{"name":{"text":")" + name + R"("}}})");
  if (!config.empty()) WriteFile(root / "plugins" / dir / "config.json", config);
}

TEST(ExtensionViewPluginsTest, TypesTagsAndCredentialsComeFromEachPluginsConfig) {
  Registry reg;
  Extension ext;
  // Alpha has tags and no credentials; Beta has credentials, and its metadata is an array, which
  // yields "None" for tags.
  Plugin(ext.Root(), "a", "Alpha", R"({"type":"actions_task","metadata":{"tags":["a","b"]}})");
  Plugin(ext.Root(), "b", "Beta", R"({"type":"end_user_app_definition","credentials":["crm","erp"],"metadata":[]})");
  // A config that is not JSON turns all three fields to "Unknown", and a warning is printed, but
  // the command still ends with 0.
  Plugin(ext.Root(), "c", "Gamma", "{ broken");
  // This JSON uses four-space indents and no framing line feeds, unlike the registry views.
  auto json = reg({"view", "plugins", "-o", "Json"}, ext.Root());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "[\n"
            "    {\n        \"name\": \"Alpha\",\n        \"type\": \"actions_task\",\n        \"tags\": \"a, b\",\n"
            "        \"credentials\": \"None\"\n    },\n"
            "    {\n        \"name\": \"Beta\",\n        \"type\": \"end_user_app_definition\",\n"
            "        \"tags\": \"None\",\n        \"credentials\": \"crm, erp\"\n    },\n"
            "    {\n        \"name\": \"Gamma\",\n        \"type\": \"Unknown\",\n        \"tags\": \"Unknown\",\n"
            "        \"credentials\": \"Unknown\"\n    }\n"
            "]\n");
  EXPECT_EQ(json.err, "Warning: Could not read config for plugin Gamma: Error: Trouble unmashalling plugin config "
                      "file at: " +
                          (ext.Root() / "plugins" / "c" / "config.json").string() +
                          ". Run 'kolv validate extension' to identify potential issues.\n");
  // Run from "/", the extension is found only through -p.
  auto table = reg({"view", "plugins", "-p", ext.Root().string()}, "/");
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("| Alpha"));
  EXPECT_THAT(table.out, HasSubstr("a, b"));
  // Neither plugins call reaches the registry.
  EXPECT_TRUE(reg.Requests().empty());
}

// A plugin directory without a translation file has no name, so it is not counted; the message
// goes to standard error and the exit code stays 0.
TEST(ExtensionViewPluginsTest, NoNamedPluginsIsASuccessWithAMessage) {
  Registry reg;
  Extension ext;
  fs::create_directories(ext.Root() / "plugins" / "unnamed");
  auto r = reg({"view", "plugins"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No plugins found in this extension.\n");
}

TEST(PublishExtensionTest, APreReleaseIsRefusedBeforeAnyRequestUnlessItIsThePreview) {
  Registry reg;
  Extension ext;
  reg.server.On("PUT", kBase + "/extensions/" + kExt + "/publishedVersion", Reply{.status = 204});
  // The "-SNAPSHOT" suffix makes this a pre-release version, so the command stops before sending
  // anything.
  auto refused = reg({"publish", "extension", "-v", "1.3.0-SNAPSHOT"}, ext.Root());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "Error: Trouble publishing extension. Extension version 1.3.0-SNAPSHOT is a pre-release version. Use a "
            "different non-pre-release version.\n");
  EXPECT_TRUE(reg.Requests().empty());

  // With --preview the same version is accepted and sent; both progress lines go to standard
  // error.
  auto preview = reg({"publish", "extension", "-v", "1.3.0-SNAPSHOT", "--preview"}, ext.Root());
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_EQ(preview.err, "Publishing finished!\nSuccess! Published preview version 1.3.0-SNAPSHOT of extension " +
                             kExt + "\n");
  auto reqs = reg.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kBase + "/extensions/" + kExt + "/publishedVersion");
  // The audience is "preview" here, against "published" for a normal publish.
  EXPECT_EQ(reqs[0].body, R"({"audience":"preview","version":"1.3.0-SNAPSHOT"})");
  ExpectRegistryHeaders(reqs, {false});
}

TEST(PublishExtensionTest, ErrorsAndWarningsOfTheAnswerAreListedAndFail) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("PUT", kBase + "/extensions/" + kExt + "/publishedVersion",
                Reply{.body = R"({"errors":["e1","e2"],"warnings":["w1"]})"});
  auto r = reg({"publish", "extension", "-e", kExt, "-v", "2.0.0"}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 1);
  // Errors are listed first, then warnings, and any error makes the exit code 1 even though the
  // PUT itself answered with 200.
  EXPECT_EQ(r.err, "Publishing finished!\nFailed to publish extension " + kExt +
                       " version 2.0.0. The following errors were found:\n- e1\n- e2\n"
                       "Additionally, there were warnings:\n- w1\n");
  EXPECT_EQ(reg.Requests().at(0).body, R"({"audience":"published","version":"2.0.0"})");

  reg.server.Clear();
  FakeServer warnOnly;
  // A fresh Registry, so the check below starts from an empty request log.
  Registry reg2;
  reg2.server.On("PUT", kBase + "/extensions/" + kExt + "/publishedVersion", Reply{.body = R"({"warnings":["w1"]})"});
  auto warned = reg2({"publish", "extension", "-e", kExt, "-v", "2.0.0"}, elsewhere.Path());
  // Warnings alone do not fail the publish; they are printed before the success line.
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_EQ(warned.err, "Publishing finished!\nThe following warnings were found:\n- w1\nSuccess! Published version "
                        "2.0.0 of extension " + kExt + "\n");
}

TEST(PublishExtensionTest, RegistryRefusalsAndAMissingVersionEndWithExitCode1) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("PUT", kBase + "/extensions/" + kExt + "/publishedVersion", RegistryError(403, "AUZ_1.1", "nope"));
  auto refused = reg({"publish", "extension", "-e", kExt, "-v", "2.0.0"}, elsewhere.Path());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("Error: "));
  EXPECT_EQ(refused.out, "");
  auto noVersion = reg({"publish", "extension", "-e", kExt}, elsewhere.Path());
  EXPECT_EQ(noVersion.exit_code, 1);
  // The call without -v sent nothing, so only the refused PUT is recorded.
  EXPECT_EQ(reg.Requests().size(), 1u);
}

TEST(CertifyTest, LearnMoreStartsTheBrowserOnTheFormAndDoneOpensNothing) {
  TempDir bin;
  const fs::path marker = bin / "opened";
  WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  tests::support::Kolv kolv;
  kolv.Env("PATH", bin.Path().string() + ":" + std::getenv("PATH"));
  // The form URL carries "&" so the check shows it was passed whole as one argument.
  kolv.Env("KOLV_CERTIFICATION_FORM", "https://forms.example/certify?x=1&y=2");

  // Standard input answers the prompt; "Done" must open nothing.
  auto done = kolv({"certify"}, "Done\n");
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_FALSE(fs::exists(marker));

  // "1" picks the learn-more choice.
  auto learn = kolv({"certify"}, "1\n");
  EXPECT_EQ(learn.exit_code, 0) << learn.err;
  // Waits up to 100 × 20 ms = 2 s, because the opener may still be running when the command
  // returns.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) ::usleep(20000);
  EXPECT_EQ(ReadFile(marker), "https://forms.example/certify?x=1&y=2");

  // Empty input ends before any answer, and that ends with exit code 1.
  auto interrupted = kolv({"certify"}, "");
  EXPECT_EQ(interrupted.exit_code, 1);
}

}  // namespace
}  // namespace management_e2e
