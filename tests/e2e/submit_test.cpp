// submit extension driven from the built kolv against a fake registry: every
// branch of the flow with piped answers, the multipart upload read back with
// Python's zipfile, the manifest's bytes, and the temporary packages
// directory left empty.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/e2e/package_support.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using tests::support::FakeServer;
using tests::support::Kolv;
using tests::support::ReadFile;
using tests::support::Reply;
using tests::support::Request;
using tests::support::Run;
using tests::support::TempDir;
using tests::support::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// Every registry path below is built from this ID, and Created and Report echo it back, so the
// stubs and the tool agree on one extension.
const std::string kExt = "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b";
const std::string kSub = "SUB_3a4b5c6d-7e8f-4a9b-8c7d-6e5f4a3b2c1d";
const std::string kBase = "/extension-registry/v1";
const std::string kExtPath = kBase + "/extensions/" + kExt;
// Uploads are POSTed here, and the report is polled at this path plus "/" and kSub.
const std::string kSubmissions = kExtPath + "/submissions";

// Builds the registry's JSON error body. message is pasted into the JSON text unescaped, so a
// backslash sequence in it, such as \r\n, reaches the tool as the characters it encodes.
Reply RegistryError(int status, const std::string& code, const std::string& message = "registry says no") {
  return {.status = status,
          .body = R"({"status":)" + std::to_string(status) + R"(,"errorCode":")" + code + R"(","message":")" +
                  message + R"(","requestID":"r","transactionID":"t"})"};
}
// A 201 naming kSub, which tells the tool where to poll for the report.
Reply Created() { return {.status = 201, .body = R"({"extensionId":")" + kExt + R"(","submissionId":")" + kSub + R"("})"}; }
// html is pasted into a JSON string as it stands, so it must hold no unescaped double quote.
Reply Report(const std::string& status, const std::string& html) {
  return {.body = R"({"submissionId":")" + kSub + R"(","extensionId":")" + kExt + R"(","version":"1.0.0","status":")" +
                  status + R"(","submittedBy":"ada","submittedAt":"2024-03-05T14:07:09Z","lastModified":)"
                           R"("2024-03-05T14:08:00Z","report":")" +
                  html + R"("})"};
}
// The probe's answer for a known extension. Known("") gives a known extension with an empty
// version, which the tool treats as a first submission.
Reply Known(const std::string& version = "1.0.0") {
  return {.body = R"({"id":")" + kExt + R"(","teamId":"TEAM_1","name":"n","version":")" + version + R"("})"};
}

// One "METHOD target" per request, in arrival order, so a whole request sequence can be compared
// in one check.
std::vector<std::string> Targets(const std::vector<Request>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.target);
  return out;
}

// Splits on line feeds. A text ending in "\n\n" ends with one empty element, which several tests
// check as the last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One submission run: a valid extension, a fake registry, a private
// temporary directory and a short report wait.
struct Session {
  // The extension on disk; tests change it with Write and Remove before a run.
  tests::e2e::Extension ext;
  FakeServer registry;
  Kolv kolv;
  TempDir tmp;

  // TMPDIR points into tmp, so the tool's package directory is tmp/kolv/packages, the one
  // ExpectNoTemporaryPackage inspects. Polling every 0.01 s for at most 5 s keeps report waits
  // short; these settings are seconds, as the invalid-setting messages say.
  Session() {
    kolv.Env("KOLV_ACCESS_TOKEN", "tok")
        .Env("TMPDIR", tmp.Path().string())
        .Env("KOLV_SUBMISSION_REPORT_INTERVAL", "0.01")
        .Env("KOLV_SUBMISSION_REPORT_TIMEOUT", "5")
        .Dir(ext.Root());
  }

  // Turns {"--report=false"} into "submit extension --report=false --local-registry --local-port
  // <fake port>". input is piped in as the answers to any questions.
  Run operator()(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"submit", "extension"});
    args.insert(args.end(), {"--local-registry", "--local-port", std::to_string(registry.Port())});
    return kolv(args, input);
  }

  // The level in the /user answer decides whether the tool treats the user as internal. That
  // changes the questions asked and the query sent on a retried first submission.
  void InternalUser(bool internal) {
    registry.On("GET", kBase + "/user",
                Reply{.body = std::string(R"({"levelID":")") + (internal ? "LVL_INTERNAL" : "LVL_EXTERNAL") + "\"}"});
  }
  // A registry that knows the extension and answers the upload and the
  // first poll with a report.
  void HappyRegistry(const std::string& status = "Passed", const std::string& html = "<p>All <b>good</b></p>",
                     const Reply& upload = Created(), const Reply& probe = Known()) {
    // The probe knows the extension and version 1.0.0 is unknown (404 EXT_9.14), so the flow goes
    // on through validation to the upload and the poll.
    registry.On("GET", kExtPath, probe);
    registry.On("GET", kExtPath + "/versions/1.0.0", RegistryError(404, "EXT_9.14", "version not found"));
    registry.On("POST", kSubmissions, upload);
    registry.On("GET", kSubmissions + "/" + kSub, Report(status, html));
  }
  // Only the POSTs, in order; each one is an upload attempt.
  std::vector<Request> Uploads() const {
    std::vector<Request> out;
    for (const auto& r : registry.Requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }
  // After any run, the packages directory must still exist, be empty, and have exactly owner read,
  // write and execute.
  void ExpectNoTemporaryPackage() const {
    fs::path dir = tmp.Path() / "kolv" / "packages";
    ASSERT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // A manifest with its keys out of order and an unknown "extra" object, so a rewrite by the tool
  // shows whether keys are kept and how they are ordered.
  void Manifest(const std::string& version) const {
    ext.Write("manifest.json", R"({"id":")" + kExt + R"(","info":{"privacyUrl":"https://example.com/privacy",)"
                                                   R"("termsUrl":"https://example.com/terms"},"version":")" +
                                   version + R"(","extra":{"kept":true}})");
  }
};

// Each TEST_F gets a fresh Session, so stubs and recorded requests never carry over between tests.
// Loops that need several registries build a Session per case.
struct Submit : ::testing::Test, Session {};

// The zip inside a multipart body: its single part must be "file" named
// "file.zip".
std::vector<std::string> UploadedNames(const Request& upload, const fs::path& scratch) {
  // Checks that the upload is multipart with one part named "file" and filename "file.zip". It
  // then writes that part's bytes to scratch and lists the zip's entries.
  const std::string type = upload.Header("content-type");
  EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  // The boundary value follows "=" in the header; in the body, each delimiter is "--" plus that
  // value.
  const std::string boundary = "--" + type.substr(type.find('=') + 1);
  const std::string& body = upload.body;
  EXPECT_EQ(body.rfind(boundary + "\r\n", 0), 0u);
  auto headerEnd = body.find("\r\n\r\n");
  const std::string headers = body.substr(0, headerEnd);
  EXPECT_THAT(headers, HasSubstr("Content-Disposition: form-data; name=\"file\"; filename=\"file.zip\""));
  // The closing delimiter is "\r\n--boundary--", so the payload ends just before its CR LF.
  auto end = body.rfind("\r\n" + boundary + "--");
  EXPECT_NE(end, std::string::npos);
  // The second occurrence of the boundary must be the closing one, two bytes past end because of
  // its leading CR LF. Any earlier occurrence would mean a second part.
  EXPECT_EQ(body.find(boundary, boundary.size()), end + 2) << "exactly one part";
  // The payload starts four bytes past the header end (the blank line) and runs end - headerEnd -
  // 4 bytes.
  WriteFile(scratch, body.substr(headerEnd + 4, end - headerEnd - 4));
  std::vector<std::string> names;
  for (const auto& e : tests::e2e::ZipEntries(scratch)) names.push_back(e.name);
  return names;
}

// For a known extension with a new version, the requests are exactly: probe, version check, upload
// with an empty query ("?"), then one poll that already has the report.
TEST_F(Submit, UploadsThePackageAndPrintsTheReport) {
  HappyRegistry();
  auto r = (*this)({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The HTML report is printed as plain text on standard output; every progress line goes to
  // standard error.
  EXPECT_EQ(r.out, "All good\n");
  EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                              "Preparing submission of extension " + kExt, "Submitted version 1.0.0 of extension " + kExt,
                              "Submission ID: " + kSub, "", "Waiting for submission to complete...",
                              "Submission complete. Below is the submission report:", ""}));
  EXPECT_EQ(Targets(registry.Requests()),
            (std::vector<std::string>{"GET " + kExtPath, "GET " + kExtPath + "/versions/1.0.0",
                                      "POST " + kSubmissions + "?", "GET " + kSubmissions + "/" + kSub}));
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The zip lists directory entries as well as files, in this order; the removed and extra paths
  // tested elsewhere would show up here.
  EXPECT_EQ(UploadedNames(uploads[0], tmp / "upload.zip"),
            (std::vector<std::string>{"assets/", "assets/images/", "assets/images/logo.svg", "assets/translations/",
                                      "assets/translations/en.json", "manifest.json", "plugins/", "plugins/p1/",
                                      "plugins/p1/config.json", "plugins/p1/public/", "plugins/p1/public/translations/",
                                      "plugins/p1/public/translations/en.json"}));
  ExpectNoTemporaryPackage();
}

// A "Failed" report is still printed, but the run exits 1 without adding a failure line of its
// own.
TEST_F(Submit, AFailedReportIsPrintedAndEndsWithExitOne) {
  HappyRegistry("Failed");
  auto r = (*this)({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "All good\n");
  // The controller printed the report; nothing more is said.
  EXPECT_EQ(Lines(r.err).back(), "");
  EXPECT_THAT(r.err, Not(HasSubstr("submission failed")));
  ExpectNoTemporaryPackage();
}

TEST_F(Submit, NoReportWithinTheWaitIsSuccess) {
  // The report stays Pending, so only the 0.1 s timeout set below ends the wait.
  HappyRegistry("Pending", "");
  kolv.Env("KOLV_SUBMISSION_REPORT_TIMEOUT", "0.1");
  auto r = (*this)({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto lines = Lines(r.err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Timeout waiting for submission to complete");
  EXPECT_EQ(lines.back(), "View report with `kolv view submission`");
  // Subtracts the three requests made before polling (probe, version check, upload). With 0.1 /
  // 0.01 = 10 intervals plus the first poll, at most 11 polls fit.
  size_t polls = Targets(registry.Requests()).size() - 3;
  // At least one poll, at most one per interval (a loaded machine polls less).
  EXPECT_GE(polls, 1u);
  EXPECT_LE(polls, 11u);
  ExpectNoTemporaryPackage();
}

// With --report=false the upload is the last request. The closing hint quotes the command in
// single quotes, unlike the backticks after a timeout.
TEST_F(Submit, WithoutTheReportNoPollIsMade) {
  HappyRegistry();
  auto r = (*this)({"--report=false"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Lines(r.err).back(), "View report with 'kolv view submission'");
  EXPECT_EQ(Targets(registry.Requests()).back(), "POST " + kSubmissions + "?");
}

// The missing plugin config would fail validation. An exit with the version message and no upload
// therefore shows that the version check comes first.
TEST_F(Submit, AReleaseVersionTheRegistryKnowsStopsBeforeValidation) {
  registry.On("GET", kExtPath, Known());
  registry.On("GET", kExtPath + "/versions/1.0.0", Known());
  ext.Remove("plugins/p1/config.json");  // would fail validation
  auto r = (*this)({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Invalid version; version 1.0.0 already exists. Update the version in the extension manifest and "
            "rerun 'kolv submit extension'.\n");
  EXPECT_TRUE(Uploads().empty());
}

// A snapshot version skips the version check: no request names "/versions/". The note follows the
// submission ID after a blank line.
TEST_F(Submit, ASnapshotIsSubmittedAgainWithTheNote) {
  Manifest("1.0.0-SNAPSHOT");
  registry.On("GET", kExtPath, Known());
  registry.On("POST", kSubmissions, Created());
  auto r = (*this)({"--report=false"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Submission ID: " + kSub +
                               "\n\nNote: This submission is for a snapshot version and should only be used for "
                               "development purposes."));
  EXPECT_THAT(Targets(registry.Requests()), Not(::testing::Contains(HasSubstr("/versions/"))));
}

// Each finding is a line starting "- ". A fatal finding ends the run before the upload, leaving
// the packages directory absent or empty.
TEST_F(Submit, FindingsAreLoggedAndAFatalOneStops) {
  registry.On("GET", kExtPath, Known());
  registry.On("GET", kExtPath + "/versions/1.0.0", RegistryError(404, "EXT_9.14"));
  ext.Remove("plugins/p1/config.json");
  auto r = (*this)({});
  EXPECT_EQ(r.exit_code, 1);
  auto lines = Lines(r.err);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("- ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[lines.size() - 2], "Run 'kolv validate extension --tidy' to automatically cleanup errors.");
  EXPECT_EQ(lines.back(), "failed validation");
  EXPECT_TRUE(Uploads().empty());
  EXPECT_FALSE(fs::exists(tmp / "kolv" / "packages") && !fs::is_empty(tmp / "kolv" / "packages"));
}

// The refusal is logged once: the line before it is the "Preparing" line, with no earlier error
// repeated.
TEST_F(Submit, RegistryRefusalsOfTheUploadAreReportedOnce) {
  struct Case {
    Reply reply;
    std::string line;
  };
  const Case cases[] = {
      {RegistryError(401, "NOPE"), "Error: Unauthorized."},
      {RegistryError(500, "NOPE", "boom"), "Error: Trouble executing command: boom."},
      // The registry's line breaks stay within the line.
      {RegistryError(500, "NOPE", R"(boom\r\nfake line)"), "Error: Trouble executing command: boom??fake line."},
      {Reply{.status = 502, .body = "<html>bad gateway</html>", .content_type = "text/html"}, "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case gets its own Session, since a registry's stubs are fixed once per case.
    Session s;
    s.HappyRegistry("Passed", "", c.reply);
    auto r = s({});
    EXPECT_EQ(r.exit_code, 1);
    auto lines = Lines(r.err);
    ASSERT_GE(lines.size(), 2u);
    // Only the start of the line is compared, so the 502 case checks only that an "Error: " line
    // follows an answer that is not JSON.
    EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << r.err;
    EXPECT_EQ(lines[lines.size() - 2], "Preparing submission of extension " + kExt) << "logged once";
    s.ExpectNoTemporaryPackage();
  }
}

// A 401 on the probe stops at once: there is one request, and standard error holds only the
// registry's message.
TEST_F(Submit, AnUnauthorizedProbeStopsBeforeAnySubmission) {
  registry.On("GET", kExtPath, RegistryError(401, "AUTH_1", "Unauthorized"));
  auto r = (*this)({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Unauthorized\n");
  EXPECT_EQ(registry.Requests().size(), 1u);
}

// Whether the probe's failure is a sign-in problem is told by the answer's
// status: a refusal of the credential or of the user stops before any
// submission whatever its words (also when the body names no status), and a
// message that only holds the words (an extension named so) does not.
TEST(SubmitProbe, StopsOnTheAnswersStatusNeverOnItsWords) {
  struct Case {
    std::string name;
    Reply probe;
    std::string stopsWith;  // empty: the submission is made
  };
  // Stopping cases expect exactly the registry's message on standard error; the others expect one
  // normal upload.
  const std::vector<Case> cases = {
      {"401 in other words", RegistryError(401, "AUTH_2", "token expired"), "token expired\n"},
      {"403 whose body names no status", Reply{.status = 403, .body = R"({"message":"access denied"})"},
       "access denied\n"},
      {"403 of the team", RegistryError(403, "TEAM_9", "You are not a member of the required team"),
       "You are not a member of the required team\n"},
      {"404 of an extension named so", RegistryError(404, "EXT_1", "extension Unauthorized Tools not found"), ""},
      {"500 naming the team", RegistryError(500, "EXT_1.1", "cache of who is not a member of the required team lost"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.HappyRegistry("Passed", "<p>ok</p>", Created(), c.probe);
    auto r = s({"--report=false"});
    if (c.stopsWith.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(s.Uploads().size(), 1u) << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.stopsWith);
      // A stop leaves the probe as the only request, so neither the version check nor the upload
      // happened.
      EXPECT_EQ(Targets(s.registry.Requests()), std::vector<std::string>{"GET " + kExtPath});
    }
  }
}

// The first POST gets 400 AS_3.4 and later ones succeed. An external user is then resubmitted as
// third party for integration without any question, and the first-time note follows.
TEST_F(Submit, FirstSubmissionOfAnExternalUserIsThirdParty) {
  registry.On("GET", kExtPath, RegistryError(404, "EXT_1", "extension not found"));
  registry.On("GET", kExtPath + "/versions/1.0.0", RegistryError(404, "EXT_9.14"));
  int posts = 0;
  // posts counts calls to this handler, so the first and second uploads get different answers.
  registry.On("POST", kSubmissions, [&](const Request&) {
    return ++posts == 1 ? RegistryError(400, "AS_3.4", "first submission") : Created();
  });
  InternalUser(false);
  auto r = (*this)({"--report=false"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].target, kSubmissions + "?");
  EXPECT_EQ(uploads[1].target, kSubmissions + "?businessScenario=integration&party=third_party");
  EXPECT_THAT(r.err, HasSubstr("\n\nSince this is the first time you are submitting this extension, we need some extra "
                               "time to set things up. Your extension should be ready to share within 30 minutes.\n"));
  ExpectNoTemporaryPackage();
}

// An external user who gives --party is refused once the first upload is rejected, and no second
// upload is made.
TEST_F(Submit, AnExternalUserMayNotNameAParty) {
  registry.On("GET", kExtPath, RegistryError(404, "EXT_1"));
  registry.On("GET", kExtPath + "/versions/1.0.0", RegistryError(404, "EXT_9.14"));
  registry.On("POST", kSubmissions, RegistryError(400, "AS_3.4", "first submission"));
  InternalUser(false);
  auto r = (*this)({"--party=t", "--report=false"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err).back(), "User not authorized to submit first party extension");
  EXPECT_EQ(Uploads().size(), 1u);
}

TEST_F(Submit, AnInternalUserAnswersSeveralPipedQuestionsInARow) {
  registry.On("GET", kExtPath, RegistryError(404, "EXT_1"));
  registry.On("GET", kExtPath + "/versions/1.0.0", RegistryError(404, "EXT_9.14"));
  int posts = 0;
  registry.On("POST", kSubmissions, [&](const Request&) {
    return ++posts == 1 ? RegistryError(400, "AS_3.4", "first submission") : Created();
  });
  InternalUser(true);
  // party, business scenario (second item), a too long team, then a team.
  auto r = (*this)({"--report=false"}, "f\n2\n" + std::string(33, 'x') + "\nBT-9\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("No previous submission detected in this datacenter. Designate this extension as "
                               "either first party or third party (f/t) []: "));
  EXPECT_THAT(r.out, HasSubstr("Does this extension integrate with a 3rd-party service or include 3rd-party IP?"));
  // The invalid-team error is printed on standard output among the questions, and the next piped
  // line is taken as the new answer.
  EXPECT_THAT(r.out, HasSubstr("Error: Invalid billing team; must be between 1 and 32 characters.\n"));
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  // The retry's query lists its parameters in name order and carries the answers mapped: "f"
  // becomes first_party and item 2 becomes feature_innovation.
  EXPECT_EQ(uploads[1].target,
            kSubmissions + "?billingTeam=BT-9&businessScenario=feature_innovation&party=first_party");
}

// Only the party is answered. The business scenario question then reads end of input, which ends
// the run with exit 1 after the one rejected upload.
TEST_F(Submit, PipedInputEndingBeforeAnAnswerEndsTheFlow) {
  registry.On("GET", kExtPath, RegistryError(404, "EXT_1"));
  registry.On("GET", kExtPath + "/versions/1.0.0", RegistryError(404, "EXT_9.14"));
  registry.On("POST", kSubmissions, RegistryError(400, "AS_3.4", "first submission"));
  InternalUser(true);
  auto r = (*this)({"--report=false"}, "t\n");  // no business scenario answer
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err).back(), "Error: EOF ");
  EXPECT_EQ(Uploads().size(), 1u);
  ExpectNoTemporaryPackage();
}

// The party flag is sent as typed ("f") on the first upload. A registered extension then refuses
// it with the party message and exit 1.
TEST_F(Submit, APartyForARegisteredExtensionIsSubmittedThenRefused) {
  HappyRegistry();
  auto r = (*this)({"--party=f", "--report=false"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err).back(),
            "Error: This extension's party has already been set in this datacenter. The party you specified will be "
            "ignored in favor of its previous party designation.");
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(Uploads()[0].target, kSubmissions + "?party=f");
}

// A known extension whose version is empty is treated as new, so the first-time note appears even
// though the probe succeeded.
TEST_F(Submit, AKnownExtensionWithoutVersionGetsTheFirstTimeNote) {
  HappyRegistry("Passed", "", Created(), Known(""));
  auto r = (*this)({"--report=false"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Since this is the first time you are submitting this extension"));
}

// An empty first answer takes the default 1.4.0, and "1.5.0" becomes 1.5.0-SNAPSHOT.
TEST_F(Submit, ReleasePlansTheNextSnapshotAndRewritesTheManifestTwice) {
  Manifest("1.4.0-SNAPSHOT");
  registry.On("GET", kExtPath, Known());
  registry.On("GET", kExtPath + "/versions/1.4.0", RegistryError(404, "EXT_9.14"));
  std::string uploadedManifest;
  // Reads the manifest while the upload is being handled. This shows 1.4.0 was on disk at upload
  // time, and that the next snapshot is written only afterwards.
  registry.On("POST", kSubmissions, [&](const Request&) {
    uploadedManifest = ext.Read("manifest.json");
    return Created();
  });
  auto r = (*this)({"--release", "--report=false"}, "\n1.5.0\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "What version do you wish to release? [1.4.0]: What is the next pre-release version? "
                   "[1.4.1-SNAPSHOT]: ");
  EXPECT_THAT(r.err, HasSubstr("Your extension will be submitted with the version 1.4.0\n"));
  EXPECT_EQ(Lines(r.err).back(), "Your manifest version was updated to 1.5.0-SNAPSHOT");
  // The tool rewrites the manifest with keys in name order and four-space indents, keeping the
  // unknown "extra" object.
  const std::string want = R"({
    "extra": {
        "kept": true
    },
    "id": ")" + kExt + R"(",
    "info": {
        "privacyUrl": "https://example.com/privacy",
        "termsUrl": "https://example.com/terms"
    },
    "version": "%s"
})";
  // Replaces the single "%s" in want with v.
  auto with = [&](const std::string& v) { return want.substr(0, want.find("%s")) + v + want.substr(want.find("%s") + 2); };
  EXPECT_EQ(uploadedManifest, with("1.4.0"));
  EXPECT_EQ(ext.Read("manifest.json"), with("1.5.0-SNAPSHOT"));
}

// The release version is written first, "replacing its content": a manifest
// that may not be written stops the submission before anything is sent.
TEST_F(Submit, AReadOnlyManifestStopsTheReleaseBeforeAnythingIsSent) {
  Manifest("1.4.0-SNAPSHOT");
  const std::string before = ext.Read("manifest.json");
  const std::string path = (ext.Root() / "manifest.json").string();
  // Root writes a file without write bits, as a plain write does; an
  // immutable one no one may write.
  const bool root = ::geteuid() == 0;
  std::string reason = "permission denied";
  int flags = 0;
  if (root) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int set = 0;
    // The comma expression ORs the immutable bit into the current flags, so set is ready before
    // the second ioctl applies it.
    const bool made = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (set = flags | FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &set) == 0);
    ::close(fd);
    // Without these flags the file cannot be made unwritable for root, so the case is skipped
    // rather than failed.
    if (!made) GTEST_SKIP() << "no immutable files here";
    reason = "operation not permitted";
  } else {
    ::chmod(path.c_str(), 0444);
  }
  registry.On("GET", kExtPath, Known());
  registry.On("GET", kExtPath + "/versions/1.4.0", RegistryError(404, "EXT_9.14"));
  registry.On("POST", kSubmissions, Created());
  auto r = (*this)({"--release", "--report=false"}, "\n1.5.0\n");
  // Clears the immutable flag again before any check, so a failed check never leaves a file that
  // TempDir cannot remove.
  if (root) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      ::close(fd);
    }
  }
  EXPECT_EQ(r.exit_code, 1);
  // The error names the path twice and ends with the system's reason, which differs between the
  // root and non-root set-ups.
  EXPECT_EQ(Lines(r.err).back(), "Error: Trouble writing manifest to " + path + ": open " + path + ": " + reason +
                                     ". Try running command again.");
  EXPECT_TRUE(Uploads().empty());
  // No rewrite reached disk: the manifest is byte for byte as before.
  EXPECT_EQ(ext.Read("manifest.json"), before);
}

// Version 1.0.0 is already a release, so only the next snapshot is asked for, and an empty answer
// takes 1.0.1-SNAPSHOT.
TEST_F(Submit, ReleaseOfAReleaseVersionAsksOnlyForTheNextSnapshot) {
  HappyRegistry();
  auto r = (*this)({"--release", "--report=false"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "What is the next pre-release version? [1.0.1-SNAPSHOT]: ");
  EXPECT_THAT(ext.Read("manifest.json"), HasSubstr("\"version\": \"1.0.1-SNAPSHOT\""));
}

// A piped answer of 16 MB without a line feed ends the release at once,
// past the line bound; the answers after it are not taken.
TEST_F(Submit, AnAnswerLinePastTheBoundEndsTheRelease) {
  HappyRegistry();
  const std::string before = ext.Read("manifest.json");
  // Bounded limits the run, so a reader that kept the whole oversized line would fail it.
  kolv.Bounded(160, 60);
  const std::vector<std::string> args = {"submit", "extension", "--release", "--report=false", "--local-registry",
                                         "--local-port", std::to_string(registry.Port())};
  // 16u << 20 gives 16 MiB of "x" before the first line feed, far past the 1 MiB line limit. The
  // empty lines after it would otherwise answer the questions.
  auto r = kolv(args, std::string(16u << 20, 'x') + "\n\n\n");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "What is the next pre-release version? [1.0.1-SNAPSHOT]: ");
  EXPECT_EQ(Lines(r.err).back(), "read standard input: a line is longer than 1 MiB");
  EXPECT_TRUE(Uploads().empty());
  EXPECT_EQ(ext.Read("manifest.json"), before);
}

// "2.1.0-rc" offers 2.1.0. The empty answer accepts it and it is written. Input then ends at the
// snapshot question, so the manifest keeps 2.1.0 and nothing is uploaded.
TEST_F(Submit, ReleaseInputEndingAtTheSecondQuestionLeavesTheReleaseVersion) {
  Manifest("2.1.0-rc");
  registry.On("GET", kExtPath, Known());
  auto r = (*this)({"--release"}, "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err).back(), "EOF");
  EXPECT_THAT(ext.Read("manifest.json"), HasSubstr("\"version\": \"2.1.0\""));
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(Submit, ReleaseOffersToCommitWithTheRealGit) {
  // Runs the real git in the extension with HOME set to the tool's home, so both share one global
  // configuration and neither reads the system one.
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", ext.Path()});
    platform::process::Options o{.argv = args};
    o.env = platform::process::Environment();
    platform::process::SetEnv(*o.env, "HOME", kolv.Home().string());
    platform::process::SetEnv(*o.env, "GIT_CONFIG_NOSYSTEM", "1");
    auto res = platform::process::Run(o);
    EXPECT_TRUE(res && res->exit_code == 0) << (res ? res->err : res.error().Text());
    return res ? res->out : "";
  };
  kolv.Env("GIT_CONFIG_NOSYSTEM", "1");
  git({"init", "-q"});
  HappyRegistry();
  // Yes, an e-mail, a name, the message, then the next snapshot's default.
  auto r = (*this)({"--release", "--report=false"}, "Yes\ndev@x.io\nDev\nbefore release\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Changes committed successfully.\n"));
  // The commit carries the piped identity and message. The manifest shows as modified afterwards
  // because the next snapshot is written after the commit.
  EXPECT_EQ(git({"log", "--format=%an <%ae> %s"}), "Dev <dev@x.io> before release\n");
  // Only the manifest differs from the commit: the snapshot rewrite after committing is the one
  // pending change.
  EXPECT_EQ(git({"status", "--porcelain"}), " M manifest.json\n");
}

// Started under nohup, kolv starts git with SIGHUP still ignored: a child
// keeps what was ignored when kolv started, and nothing else.
TEST_F(Submit, GitKeepsTheSignalsIgnoredWhenKolvStarted) {
  // A directory holding a fake git that records its own ignored-signal mask and exits 1.
  TempDir bin;
  const fs::path seen = bin / "signals";
  // "Not installed": the submission goes on without asking to commit.
  WriteFile(bin / "git", "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > '" + seen.string() + "'\nexit 1\n");
  ::chmod((bin / "git").c_str(), 0755);
  // nohup in front makes SIGHUP ignored for the tool from the moment it starts.
  kolv.Env("PATH", bin.Path().string() + ":" + std::getenv("PATH")).Through({"nohup"});
  HappyRegistry();
  auto r = (*this)({"--release", "--report=false"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string line = ReadFile(seen);
  // If the file does not start with "SigIgn:", the fake git was never run, and the remaining
  // checks would mean nothing.
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << "git never ran: " << r.err;
  // SigIgn is a hexadecimal mask; the lambda returns 0 when the text has no such line.
  const auto mask = [](const std::string& text) {
    const auto at = text.find("SigIgn:");
    return at == std::string::npos ? 0ull : std::strtoull(text.c_str() + at + 7, nullptr, 16);
  };
  const unsigned long long ignored = mask(line);
  // Signal n is bit n - 1 of the mask, so SIGHUP is bit SIGHUP - 1.
  const unsigned long long hup = 1ull << (SIGHUP - 1);
  EXPECT_NE(ignored & hup, 0u) << line;
  // What this test was started with ignored passes on too; nothing else of
  // the standard signals (glibc's spawn ignores the two it keeps above them).
  const unsigned long long standard = (1ull << 31) - 1;
  // Bits 0 to 30 stand for signals 1 to 31. Apart from SIGHUP and whatever this test process
  // itself ignores, none of them may be set.
  EXPECT_EQ(ignored & standard & ~(hup | mask(ReadFile("/proc/self/status"))), 0u) << line;
}

TEST_F(Submit, DirectoryUsersSettleTheirGroup) {
  struct Case {
    std::vector<std::string> flags;
    std::string groups, input, query, error;
  };
  // "alp" given by flag is sent as given. The answer "2" picks the second listed group. "gamma"
  // names no group of the user. An empty group list, or a question left unanswered, is refused.
  const Case cases[] = {
      {{"--ldap=alp"}, R"(["grp-alpha","grp-beta"])", "", "?ldapGroup=alp", ""},
      {{}, R"(["grp-alpha","grp-beta"])", "2\n", "?ldapGroup=grp-beta", ""},
      {{"-l", "gamma"}, R"(["grp-alpha"])", "", "",
       "LDAP group gamma does not exist or is not associated with this user"},
      {{}, "[]", "", "", "LDAP user does not belong to any groups"},
      {{}, R"(["grp-alpha"])", "", "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + c.groups);
    Session s;
    // The configuration names a directory user. The probe's 404 then makes the extension new, and
    // the group is settled before the only upload.
    WriteFile(s.kolv.ConfigFile(), R"({"ldap":{"user":"dev","groups":)" + c.groups + "}}");
    s.HappyRegistry("Passed", "", Created(), RegistryError(404, "EXT_1"));
    auto args = c.flags;
    args.push_back("--report=false");
    auto r = s(args, c.input);
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      ASSERT_EQ(s.Uploads().size(), 1u);
      EXPECT_EQ(s.Uploads()[0].target, kSubmissions + c.query);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(Lines(r.err).back(), c.error);
      EXPECT_TRUE(s.Uploads().empty());
    }
  }
}

TEST_F(Submit, AnInternalDirectoryUserIsFirstPartyOnAFirstSubmission) {
  WriteFile(kolv.ConfigFile(), R"({"ldap":{"user":"dev","groups":["grp-alpha"]}})");
  registry.On("GET", kExtPath, Known(""));
  registry.On("GET", kExtPath + "/versions/1.0.0", RegistryError(404, "EXT_9.14"));
  int posts = 0;
  registry.On("POST", kSubmissions, [&](const Request&) {
    return ++posts == 1 ? RegistryError(400, "AS_3.4", "first submission") : Created();
  });
  InternalUser(true);
  // Known extension: no group question before the first try; the party is
  // settled by the session, the scenario by flag, the team and the group asked.
  auto r = (*this)({"--party=t", "--businessScenario=I", "--report=false"}, "TEAM\n1\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  // The first upload carries the flags as typed. After AS_3.4 the retry sends them mapped, adds
  // the asked team and the group picked by "1", and sets first party for the internal user
  // regardless of --party=t.
  EXPECT_EQ(uploads[0].target, kSubmissions + "?businessScenario=I&party=t");
  EXPECT_EQ(uploads[1].target,
            kSubmissions + "?billingTeam=TEAM&businessScenario=integration&ldapGroup=grp-alpha&party=first_party");
}

// Each case breaks one input before the upload: a setting that is not a number, a negative one, or
// a manifest that is not JSON. All of them exit 1 with no upload.
TEST_F(Submit, BadInputBeforeTheUpload) {
  struct Case {
    std::string name;
    std::function<void(Session&)> setup;
    std::string err;
  };
  const Case cases[] = {
      {"wait setting", [](Session& s) { s.kolv.Env("KOLV_SUBMISSION_REPORT_INTERVAL", "soon"); },
       "Error: Invalid setting submission-report-interval: \"soon\". Give a number of seconds from 0 to 86400.\n"},
      {"negative wait", [](Session& s) { s.kolv.Env("KOLV_SUBMISSION_REPORT_TIMEOUT", "-1"); },
       "Error: Invalid setting submission-report-timeout: \"-1\". Give a number of seconds from 0 to 86400.\n"},
      {"manifest", [](Session& s) { s.ext.Write("manifest.json", "[1"); }, "Error: Trouble reading extension manifest at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.HappyRegistry();
    c.setup(s);
    auto r = s({});
    EXPECT_EQ(r.exit_code, 1);
    // Only the start of the message is compared, since the manifest message goes on past "at ".
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_TRUE(s.Uploads().empty());
  }
}

// git run by the test with the session's home and no system configuration.
std::string Git(const Session& s, const fs::path& dir, std::vector<std::string> args) {
  // Same set-up as the lambda in the commit test: the tool's home as HOME, and no system
  // configuration.
  args.insert(args.begin(), {"git", "-C", dir.string()});
  platform::process::Options o{.argv = args};
  o.env = platform::process::Environment();
  platform::process::SetEnv(*o.env, "HOME", s.kolv.Home().string());
  platform::process::SetEnv(*o.env, "GIT_CONFIG_NOSYSTEM", "1");
  auto res = platform::process::Run(o);
  EXPECT_TRUE(res && res->exit_code == 0) << (res ? res->err : res.error().Text());
  return res ? res->out : "";
}

// A new repository at dir, and a user identity for kolv's git and the test's.
void NewRepository(Session& s, const fs::path& dir) {
  // The identity goes into the global configuration under the session's home, so both the tool's
  // commits and the test's have one.
  s.kolv.Env("GIT_CONFIG_NOSYSTEM", "1");
  Git(s, dir, {"init", "-q"});
  Git(s, dir, {"config", "--global", "user.email", "dev@x.io"});
  Git(s, dir, {"config", "--global", "user.name", "Dev"});
}

// The extension as a repository someone else made: committed, then given a
// configuration and hooks that run commands (each appends its name to ran),
// and a changed file.
void HostileRepository(Session& s, const fs::path& dir, const fs::path& ran) {
  NewRepository(s, dir);
  // Routes JSON files through the "lfsish" filter, whose clean command runs whenever git reads
  // such a file's content for the index.
  WriteFile(dir / ".gitattributes", "*.json filter=lfsish\n");
  Git(s, dir, {"add", "."});
  // Committed before the commands are configured, so this commit runs none of them.
  Git(s, dir, {"commit", "-q", "-m", "shared"});
  const std::string mark = " >> '" + ran.string() + "'";
  // The fsmonitor command, the clean filter and both hooks each append a marker to ran, so any run
  // of them shows in that file.
  Git(s, dir, {"config", "core.fsmonitor", "echo FSMONITOR-RAN" + mark + "; false"});
  Git(s, dir, {"config", "filter.lfsish.clean", "sh -c 'echo CLEAN-RAN" + mark + "; cat'"});
  for (const char* hook : {"post-index-change", "pre-commit"}) {
    WriteFile(dir / ".git/hooks" / hook, std::string("#!/bin/sh\necho ") + hook + mark + "\n");
    fs::permissions(dir / ".git/hooks" / hook, fs::perms::owner_all);
  }
  // A modification time one hour newer makes the file look changed to git's index, so looking for
  // changes would read it through the filter.
  fs::last_write_time(dir / "assets/translations/en.json",
                      fs::last_write_time(dir / "assets/translations/en.json") + std::chrono::hours(1));
  // An untracked file, so the tree has uncommitted changes.
  WriteFile(dir / "notes.txt", "new\n");
}

// A repository the tool did not make runs none of its commands while the
// release looks for changes, and answering "No" commits nothing; answering
// "Yes" runs the commit as git does, the repository's pre-commit included.
TEST_F(Submit, AReleaseRunsNothingARepositoryNamesUntilTheUserCommits) {
  const fs::path ran = tmp / "ran.log";
  HostileRepository(*this, ext.Root(), ran);
  HappyRegistry();
  // "No" to committing and an empty answer for the next snapshot. ran must not exist afterwards.
  auto r = (*this)({"--release", "--report=false"}, "No\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("There are uncommitted changes."));
  EXPECT_THAT(r.err, HasSubstr("Skipping committing changes.\n"));
  EXPECT_FALSE(fs::exists(ran)) << ReadFile(ran);

  // The first release changed the manifest version, so the manifest is put back before the second
  // run.
  ext.Write("manifest.json", tests::e2e::kManifest);
  auto yes = (*this)({"--release", "--report=false"}, "Yes\nagreed\n\n");
  EXPECT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_THAT(yes.err, HasSubstr("Changes committed successfully.\n"));
  // Answering Yes lets git run the repository's pre-commit hook, as a commit normally does.
  EXPECT_THAT(ReadFile(ran), HasSubstr("pre-commit\n"));
  EXPECT_EQ(Git(*this, ext.Root(), {"log", "-1", "--format=%s"}), "agreed\n");
}

// A shared package carries its author's repository: cloned, nothing of its
// ".git" is unpacked (each tree named once), so the release that follows
// runs none of it.
TEST_F(Submit, AClonedPackagesRepositoryIsNeitherUnpackedNorRun) {
  const fs::path ran = tmp / "ran.log";
  HostileRepository(*this, ext.Root(), ran);
  // A nested repository inside a plugin, so the archive holds two .git trees.
  Git(*this, ext.Root(), {"init", "-q", (ext.Root() / "plugins/p1").string()});
  TempDir zips;
  // The script puts every file under "shared/", including the contents of .git.
  WriteFile(zips / "zip.py",
            "import os, sys, zipfile\nz = zipfile.ZipFile(sys.argv[2], 'w')\n"
            "for top, dirs, files in os.walk(sys.argv[1]):\n"
            "    for f in files:\n"
            "        p = os.path.join(top, f)\n"
            "        z.write(p, 'shared/' + os.path.relpath(p, sys.argv[1]))\n"
            "z.close()\n");
  auto zipped = platform::process::Run(
      {.argv = {"python3", (zips / "zip.py").string(), ext.Path(), (zips / "shared.zip").string()}});
  ASSERT_TRUE(zipped && zipped->exit_code == 0);
  FakeServer store;
  store.On("GET", "/shared.zip", Reply{.body = ReadFile(zips / "shared.zip"), .content_type = "application/zip"});
  TempDir parent;
  kolv.Dir(parent.Path());
  auto cloned = kolv({"clone", "extension", "--link", store.Url() + "/shared.zip", "-n", "Cloned App", "-p", "dest"});
  ASSERT_EQ(cloned.exit_code, 0) << cloned.err;
  const fs::path dest = parent / "dest";
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    EXPECT_NE(e.path().filename(), ".git") << e.path();
  }
  EXPECT_TRUE(fs::exists(dest / "notes.txt"));
  const std::string why = " of the archive: git repository files are not unpacked\n";
  // Each .git tree is named once in a skip line, and none of its files is unpacked.
  EXPECT_THAT(cloned.err, HasSubstr("Skipped \"shared/.git\"" + why + "Skipped \"shared/plugins/p1/.git\"" + why));
  // Six lines of standard error in all, so no file inside either .git gets a line of its own.
  EXPECT_EQ(std::count(cloned.err.begin(), cloned.err.end(), '\n'), 6) << cloned.err;

  // The clone has fresh identifiers; the registry knows the original one.
  WriteFile(dest / "manifest.json", ReadFile(ext.Root() / "manifest.json"));
  HappyRegistry();
  kolv.Dir(dest);
  auto r = (*this)({"--release", "--report=false"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A release in a directory with no repository creates none, and none of the old hooks or filters
  // ran.
  EXPECT_FALSE(fs::exists(dest / ".git"));
  EXPECT_FALSE(fs::exists(ran)) << ReadFile(ran);
}

// git is found only through the absolute entries of PATH: the git an
// extension holds is never run, whether an empty, "." or relative entry
// comes first, and the real one behind them answers.
TEST_F(Submit, AGitInTheExtensionNeverRuns) {
  const fs::path ran = tmp / "ran.log";
  NewRepository(*this, ext.Root());
  // Fake gits at the extension root and in its bin directory record their run and fail.
  for (const char* rel : {"git", "bin/git"}) {
    WriteFile(ext.Root() / rel, "#!/bin/sh\necho " + std::string(rel) + " >> '" + ran.string() + "'\nexit 1\n");
    fs::permissions(ext.Root() / rel, fs::perms::owner_all);
  }
  HappyRegistry();
  const std::string path = std::getenv("PATH");
  // Three PATH heads: a missing absolute directory, an empty entry, and "." followed by a relative
  // one.
  for (const std::string& first : {std::string("/nonexistent:"), std::string(":"), std::string(".:bin:")}) {
    SCOPED_TRACE("PATH=" + first + "...");
    // Set by env(1) itself: a PATH kolv's own children get keeps its
    // absolute entries only.
    kolv.Through({"/usr/bin/env", "PATH=" + first + path});
    // The previous iteration's release changed the version, so each run starts from the same
    // manifest.
    ext.Write("manifest.json", tests::e2e::kManifest);
    auto r = (*this)({"--release", "--report=false"}, "No\n\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("There are uncommitted changes.")) << "the real git answered";
    EXPECT_FALSE(fs::exists(ran)) << ReadFile(ran);
  }
}

// A pre-commit hook that writes 100 MB and refuses: the release holds only
// the end of it (logged once, after a note of the rest) and stays within a
// few MB of its usual size.
TEST_F(Submit, ALoudHookIsHeldToTheEndOfItsOutput) {
  NewRepository(*this, ext.Root());
  // The hook writes 100,000,000 "x" bytes, then the echo's line feed, then "hook says no\n" (13
  // bytes).
  const std::uint64_t loud = 100'000'000;
  WriteFile(ext.Root() / ".git/hooks/pre-commit",
            "#!/bin/sh\nhead -c " + std::to_string(loud) + " /dev/zero | tr '\\0' x\necho\necho hook says no\nexit 1\n");
  fs::permissions(ext.Root() / ".git/hooks/pre-commit", fs::perms::owner_all);
  HappyRegistry();
  // A sanitizer build's release takes some 55 MB; the hook's output held
  // whole took ten times that.
  kolv.Bounded(128, 120);
  auto r = (*this)({"--release", "--report=false"}, "Yes\nloud\n\n");
  // Standard error stays under twice the capture limit even though the hook wrote about 100 MB.
  ASSERT_LT(r.err.size(), 2 * platform::process::kMaxCapturedBytes) << r.err.substr(0, 2000);
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  // The bytes left out are the hook's whole output minus what is kept: loud + 1 + 13 -
  // kMaxCapturedBytes.
  const std::string note = "commit command output = [" +
                           std::to_string(loud + 1 + 13 - platform::process::kMaxCapturedBytes) +
                           " earlier bytes left out]\nxxx";
  EXPECT_NE(r.err.find(note), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("x\nhook says no\n, err = exit status 1\nFailed to commit changes: exit status 1\n"),
            std::string::npos);
  // A failed commit does not stop the release: the run exits 0 and makes one upload.
  EXPECT_EQ(Uploads().size(), 1u);
}

}  // namespace
