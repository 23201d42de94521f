// create share, create invite, create domain and assign launch_ticket as the
// built tool runs them: with flags, through piped answers, and in a real
// terminal; the requests, the manifest bytes written and the exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/authoring_support.h"

namespace authoring_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The organization every share request carries; at eight characters it falls inside the 3-to-32
// range that the prompt rejects "ab" for below.
const std::string kOrg = "ORG-Tarn";

// The run happens in an empty directory with no manifest and still succeeds, so -e, -v and -o
// together are enough; an explicit version makes the audience "none".
TEST(AuthoringCreateShareTest, FlagsNameEverythingAndNoManifestIsRead) {
  Registry reg;
  TempDir elsewhere;
  // Only the shares route is registered, so exactly one recorded request also shows that nothing
  // else was called.
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/shares", Reply{.status = 201, .body = "{}"});
  auto r = reg({"create", "share", "-e", kExt, "-v", "1.0.0", "-o", kOrg}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto reqs = reg.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0].body, HasSubstr(R"("audience":"none")"));
  EXPECT_THAT(reqs[0].body, HasSubstr(R"("version":"1.0.0")"));
  EXPECT_THAT(reqs[0].body, HasSubstr(kOrg));
  ExpectRegistryHeaders(reqs, {true});
}

// -P with a version gives "preview", a version alone gives "none", and both no flags and -u give
// "latest", with the id and version then taken from the manifest.
TEST(AuthoringCreateShareTest, AudienceFollowsPreviewAndVersion) {
  struct Case {
    std::vector<std::string> flags;
    std::string audience;
  };
  const std::vector<Case> cases = {
      {{"-P", "-v", "1.0.0"}, "preview"},
      {{"-v", "1.0.0"}, "none"},
      {{}, "latest"},
      {{"-u"}, "latest"},
  };
  // Each case gets a fresh registry and extension, so requests never carry over between cases; the
  // trace names only the expected audience, so the two "latest" cases share a label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.audience);
    Registry reg;
    Extension ext;
    reg.server.On("POST", kBase + "/extensions/" + kExt + "/shares", Reply{.status = 201, .body = "{}"});
    std::vector<std::string> args = {"create", "share", "-o", kOrg};
    // The case flags go after -o, and the run starts in the extension root, so the manifest is
    // there to supply what the flags leave out.
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = reg(args, ext.Root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto reqs = reg.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The closing quote is part of the match, so "none" cannot pass against a longer value that
    // begins the same way.
    EXPECT_THAT(reqs[0].body, HasSubstr(R"("audience":")" + c.audience + "\""));
  }
}

// The hidden -a flag takes the place of -e: the request goes to the other id, not kExt, and no
// manifest exists in the directory.
TEST(AuthoringCreateShareTest, HiddenAppFlagNamesTheExtension) {
  Registry reg;
  TempDir elsewhere;
  const std::string other = "EXT_33333333-3333-4333-8333-333333333333";
  reg.server.On("POST", kBase + "/extensions/" + other + "/shares", Reply{.status = 201, .body = "{}"});
  auto r = reg({"create", "share", "-a", other, "-v", "2.0.0", "-o", kOrg}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Exactly one request is recorded, in the same "METHOD path" form built by hand in the
  // invitation test.
  EXPECT_THAT(Targets(reg.Requests()), ElementsAre("POST " + kBase + "/extensions/" + other + "/shares"));
}

// Naming only the extension, without -v, still sends the command looking for a manifest; the empty
// directory yields "Invalid path", exit 1 and no request.
TEST(AuthoringCreateShareTest, OnlyTheExtensionFlagStillNeedsTheManifest) {
  Registry reg;
  TempDir elsewhere;
  auto r = reg({"create", "share", "-e", kExt, "-o", kOrg}, elsewhere.Path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Invalid path"));
  EXPECT_TRUE(reg.Requests().empty());
}

// "ab" has two characters, one short of the minimum, so it draws the error and a second
// "Organization name: " prompt, and the next answer, kOrg, is sent.
TEST(AuthoringCreateShareTest, OrganizationIsAskedUntilTheNameRulePasses) {
  Registry reg;
  Extension ext;
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/shares", Reply{.status = 201, .body = "{}"});
  // The tool is run directly rather than through reg(...), so WithRegistry has to append the
  // local-registry flags and the fake server's port.
  reg.kolv.Dir(ext.Root());
  auto r = reg.kolv(WithRegistry({"create", "share"}, reg.server), "ab\n" + kOrg + "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Terminal::Count(r.out, "Organization name: "), 2) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Error: Invalid name; must be between 3 and 32 characters.\n"));
  auto reqs = reg.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0].body, HasSubstr(kOrg));
}

// Empty stdin ends the first question at once: stderr is exactly "EOF", exit code 1, and no
// request reaches the registry.
TEST(AuthoringCreateShareTest, EndOfInputAtTheOrganizationQuestionFails) {
  Registry reg;
  Extension ext;
  reg.kolv.Dir(ext.Root());
  auto r = reg.kolv(WithRegistry({"create", "share"}, reg.server), "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "EOF\n");
  EXPECT_TRUE(reg.Requests().empty());
}

// The run happens outside any extension; the roles and team lookups are registered, and only the
// final request, the invitation POST, is checked, so their order is left open.
TEST(AuthoringCreateInviteTest, InvitesThroughTheTeamOfTheNamedExtension) {
  Registry reg;
  TempDir elsewhere;
  reg.server.On("GET", kBase + "/roles", Reply{.body = kRolesBody});
  reg.server.On("GET", kBase + "/teams/" + kTeam, Reply{.body = kTeamBody});
  reg.server.On("POST", kBase + "/teams/" + kTeam + "/invitations", Reply{.status = 201, .body = "{}"});
  // Sets the signed-in user's claims sub through the environment instead of a stored config.
  reg.kolv.Env("KOLV_VEYLACONNECT_CLAIMS_SUB", "USR_1");
  auto r = reg({"create", "invitation", "-t", kTeam, "-u", "new@x.io", "-r", "ROLE_DEV", "-l", "en-US"},
               elsewhere.Path());
  auto reqs = reg.Requests();
  // Asserting on a non-empty list first keeps back() from being called on an empty vector; stderr
  // is printed to explain a run that sent nothing.
  ASSERT_FALSE(reqs.empty()) << r.err;
  EXPECT_EQ(reqs.back().method + " " + reqs.back().path, "POST " + kBase + "/teams/" + kTeam + "/invitations");
  EXPECT_THAT(reqs.back().body, HasSubstr("new@x.io"));
  // The missing extension root was reported and the command went on.
  EXPECT_THAT(r.err, HasSubstr("Invalid path"));
}

// ------------------------------------------------------------ create domain

const std::string kManifestWithDomain =
    R"({"id":")" + kExt + R"(","version":"1.2.3","validDomains":["a.example"],"zeta":{"keep":true}})";

// Builds the bytes the tool writes back: keys in sorted order, four-space indentation, and one
// domain per line at eight spaces.
std::string ManifestAfter(const std::vector<std::string>& domains) {
  std::string list;
  for (std::size_t i = 0; i < domains.size(); ++i) {
    // Every element except the first is preceded by ",\n", so {"a","b"} gives "        \"a\",\n
    // \"b\"".
    list += std::string(i ? ",\n" : "") + "        \"" + domains[i] + "\"";
  }
  // The record's own keys that the file lacked stay out of it.
  return "{\n    \"id\": \"" + kExt + "\",\n    \"validDomains\": [\n" +
         list +
         "\n    ],\n    \"version\": \"1.2.3\",\n    \"zeta\": {\n        \"keep\": true\n    }\n}";
}

// With -y and -d the domain is appended even though a.example is already listed, giving it twice,
// and nothing is printed on stdout.
TEST(AuthoringCreateDomainTest, FlagsAppendTheDomainWithoutAQuestion) {
  Extension ext(kManifestWithDomain);
  Kolv kolv;
  kolv.Dir(ext.Root());
  auto r = kolv({"create", "domain", "-y", "-d", "a.example"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), ManifestAfter({"a.example", "a.example"}));
}

// A metadata object of 40,000 keys is read, merged and written in linear
// time (the library's own ordered parser and lookups took minutes).
TEST(AuthoringCreateDomainTest, AManifestWithManyKeysIsWrittenInLinearTime) {
  // The keys go into the file in numeric order, k0 to k39999.
  std::vector<std::string> keys;
  for (int i = 0; i < 40000; ++i) keys.push_back("k" + std::to_string(i));
  std::string members;
  for (const auto& k : keys) members += (members.empty() ? "\"" : ",\"") + k + "\":\"v\"";
  // The writer orders keys as strings, so "k10" comes before "k2"; the expected lines are sorted
  // the same way.
  std::sort(keys.begin(), keys.end());
  std::string written;
  for (const auto& k : keys) written += (written.empty() ? "" : ",\n") + ("        \"" + k + "\": \"v\"");
  Extension ext(R"({"id":")" + kExt + R"(","version":"1.2.3","metadata":{)" + members + "}}");
  Kolv kolv;
  // Sets a memory bound and a time-out on the run, as the hostile config test does.
  kolv.Dir(ext.Root()).Bounded(512, 60);
  auto r = kolv({"create", "domain", "-y", "-d", "a.example"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // EXPECT_TRUE on == makes a failure report only the expression, not the two very long strings;
  // validDomains is created in its sorted place between metadata and version.
  EXPECT_TRUE(ReadFile(ext.Root() / "manifest.json") ==
              "{\n    \"id\": \"" + kExt + "\",\n    \"metadata\": {\n" + written +
                  "\n    },\n    \"validDomains\": [\n        \"a.example\"\n    ],\n    \"version\": \"1.2.3\"\n}");
}

// -y without -d fails with the exact message, and the file is still the compact original, byte for
// byte, so it was never rewritten.
TEST(AuthoringCreateDomainTest, YesWithoutADomainWritesNothing) {
  Extension ext(kManifestWithDomain);
  Kolv kolv;
  kolv.Dir(ext.Root());
  auto r = kolv({"create", "domain", "-y"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "you must provide a domain using the -d flag when using the -y flag\n");
  EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), kManifestWithDomain);
}

// b.example and *.c.example are appended after a.example in the order given, and the final answer,
// 1, lets the run end with exit 0; the explanation goes to stderr and the domain table to stdout.
TEST(AuthoringCreateDomainTest, PipedAnswersAddDomainsUntilDone) {
  Extension ext(kManifestWithDomain);
  Kolv kolv;
  kolv.Dir(ext.Root());
  auto r = kolv({"create", "domain"}, "b.example\n*.c.example\n1\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("When adding a connection. You need to provide a list of domains that your extension "
                               "is allowed to communicate with (ex: '"));
  EXPECT_THAT(r.err, HasSubstr("You currently have provided these domains in your extension manifest:\n"));
  EXPECT_THAT(r.out, HasSubstr("VALID DOMAINS"));
  EXPECT_THAT(r.out, HasSubstr("a.example"));
  EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), ManifestAfter({"a.example", "b.example", "*.c.example"}));
}

// Input ends after one added domain: exit code 1 and an unchanged file, so added domains are
// written only when the loop finishes normally.
TEST(AuthoringCreateDomainTest, EndOfInputDropsTheAddedDomains) {
  Extension ext(kManifestWithDomain);
  Kolv kolv;
  kolv.Dir(ext.Root());
  auto r = kolv({"create", "domain"}, "b.example\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("You currently have provided"));
  EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), kManifestWithDomain);
}

// The manifest has no validDomains, so the menu opens with the "haven't provided any" text; Up
// then Enter picks the add row.
TEST(AuthoringCreateDomainTest, InATerminalTheAddRowAsksForTheDomain) {
  Extension ext(R"({"id":")" + kExt + R"(","version":"1.2.3"})");
  Kolv kolv;
  Terminal t(SignedInEnv(kolv), ext.Root(), {"create", "domain"});
  ASSERT_TRUE(t.WaitFor("How would you like to proceed?")) << t.Screen();
  EXPECT_THAT(t.Screen(), HasSubstr("You currently haven't provided any valid domains."));
  t.Keys("Up");
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitFor("Add a new valid domain to your extension: ")) << t.Screen();
  t.Line("api.example.com");
  // The menu text is already on the screen from before, so a plain WaitFor would succeed at once;
  // waiting for it after the typed domain catches the menu redrawn.
  ASSERT_TRUE(t.WaitForAfter("api.example.com", "? How would you like to proceed?")) << t.Screen();
  t.Keys("Enter");
  EXPECT_EQ(t.ExitCode(), 0) << t.Screen();
  // The new validDomains array is placed between id and version in sorted key order.
  EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"),
            "{\n    \"id\": \"" + kExt + "\",\n    \"validDomains\": "
                "[\n        \"api.example.com\"\n    ],\n    \"version\": \"1.2.3\"\n}");
}

// Ctrl-C at the menu ends with exit 1 and leaves the manifest bytes as they were.
TEST(AuthoringCreateDomainTest, CtrlCInTheMenuEndsWithoutWriting) {
  Extension ext(kManifestWithDomain);
  Kolv kolv;
  Terminal t(SignedInEnv(kolv), ext.Root(), {"create", "domain"});
  ASSERT_TRUE(t.WaitFor("How would you like to proceed?")) << t.Screen();
  t.Keys("C-c");
  EXPECT_EQ(t.ExitCode(), 1) << t.Screen();
  EXPECT_EQ(ReadFile(ext.Root() / "manifest.json"), kManifestWithDomain);
}

// ------------------------------------------------------ assign launch_ticket

TEST(AuthoringLaunchTicketTest, NotNeededOutsideTheProductionDataCenters) {
  // In data center "b1-prv" the command succeeds with only the notice on stderr and never calls
  // the registry.
  Registry reg;
  Extension ext;
  reg.kolv.Env("KOLV_DATA_CENTER", "b1-prv");
  auto r = reg({"assign", "launch_ticket"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "setting a LAUNCH ticket is not required in a non-production environment\n");
  EXPECT_TRUE(reg.Requests().empty());
}

// The first POST gets a registry 400 and every later one 200; calls is captured by reference, so
// it counts across requests.
TEST(AuthoringLaunchTicketTest, RefusedTicketsAndRegistryRefusalsAskAgain) {
  Registry reg;
  Extension ext;
  int calls = 0;
  reg.server.On("POST", kBase + "/extensions/" + kExt + "/launchTicket", [&](const Request&) {
    return ++calls == 1 ? RegistryError(400, "EXT_9.15", "ticket not found") : Reply{.status = 200, .body = "{}"};
  });
  // In "pdx1" a ticket is asked for; Env returns the object, so Dir chains onto it.
  reg.kolv.Env("KOLV_DATA_CENTER", "pdx1").Dir(ext.Root());
  // LAUNCH-123, LAUNCH_12345 and LAUNCH-1234567 fail the local form check (three errors),
  // LAUNCH-1234 passes it but the registry refuses it, and LAUNCH-123456 is accepted.
  auto r = reg.kolv(WithRegistry({"assign", "launch_ticket"}, reg.server),
                    "LAUNCH-123\nLAUNCH_12345\nLAUNCH-1234567\nLAUNCH-1234\nLAUNCH-123456\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Terminal::Count(r.out, "Error: Invalid launch ticket; must provide valid ticket ID in the form of "
                                   "'LAUNCH-12345'.\n"),
            3)
      << r.out;
  auto reqs = reg.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"launchTicketId":"LAUNCH-1234"})");
  EXPECT_EQ(reqs[1].body, R"({"launchTicketId":"LAUNCH-123456"})");
  // The refused ticket only leads to another prompt; it does not end the command with the ticket
  // error.
  EXPECT_THAT(r.err, Not(HasSubstr("error with provided LAUNCH ticket")));
}

// LAUNCH-12 fails the form check, then input ends: stderr carries both the wrapped "error with
// provided LAUNCH ticket: EOF" and a bare "EOF", with exit 1 and no request.
TEST(AuthoringLaunchTicketTest, EndOfInputEndsTheQuestion) {
  Registry reg;
  Extension ext;
  reg.kolv.Env("KOLV_DATA_CENTER", "gov1").Dir(ext.Root());
  auto r = reg.kolv(WithRegistry({"assign", "launch_ticket"}, reg.server), "LAUNCH-12\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error with provided LAUNCH ticket: EOF\nEOF\n");
  EXPECT_TRUE(reg.Requests().empty());
}

}  // namespace
}  // namespace authoring_e2e
