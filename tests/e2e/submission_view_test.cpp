// view submissions and view submission against a fake registry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using tests::support::FakeServer;
using tests::support::Kolv;
using tests::support::Reply;
using tests::support::Run;
using tests::support::TempDir;
using tests::support::WriteFile;
using ::testing::HasSubstr;

// The manifest written by Views names this identifier, so commands run without -e resolve to it
// and every list request goes to kList.
const std::string kViewedExt = "EXT_22222222-2222-4222-8222-222222222222";
const std::string kRegistryBase = "/extension-registry/v1";
// The target the fake registry must see for a listing; a detail fetch is this path plus "/" and a
// submission ID.
const std::string kList = kRegistryBase + "/extensions/" + kViewedExt + "/submissions";

// Pads n to twelve digits after a fixed prefix, so SubID(22) ends in "000000000022" and every ID
// has the same length and shape.
std::string SubID(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "SUB_00000000-0000-4000-8000-%012d", n);
  return buf;
}

// One list or detail object with version "1.0.n". extra is spliced in just before the closing
// brace, so it must start with a comma. Every entry has the same lastModified with a +05:30
// offset, which the output shows in that offset's clock.
std::string Entry(int n, const std::string& submittedAt, const std::string& extra = "") {
  return R"({"submissionId":")" + SubID(n) + R"(","extensionId":")" + kViewedExt + R"(","version":"1.0.)" +
         std::to_string(n) + R"(","status":"Passed","submittedBy":"ada","submittedAt":")" + submittedAt +
         R"(","lastModified":"2024-03-05T14:07:09+05:30")" + extra + "}";
}

// The working directory is an extension directory with a manifest, so "view submission" without -s
// or -e still knows which extension to ask about.
struct Views {
  FakeServer registry;
  Kolv kolv;
  TempDir ext;
  Views() {
    kolv.Env("KOLV_ACCESS_TOKEN", "tok").Dir(ext.Path());
    WriteFile(ext / "manifest.json", R"({"id":")" + kViewedExt + R"(","version":"1.0.0"})");
  }
  // Turns {"submissions"} into "view submissions --local-registry --local-port <fake port>", so
  // every run talks to this fixture's registry.
  Run operator()(std::vector<std::string> args) {
    args.insert(args.begin(), "view");
    args.insert(args.end(), {"--local-registry", "--local-port", std::to_string(registry.Port())});
    return kolv(args);
  }
};

// Of 22 entries for March 1 to 22, the 20 newest are kept, newest first: the first row is day 22
// and the last is day 22 - 20 + 1 = 3. Days 1 and 2 are dropped, and the notice goes to standard
// error.
TEST(SubmissionViewTest, TheTableShowsTheTwentyNewestWithANotice) {
  Views v;
  std::string body = "[";
  // 22 submissions, day n of March; listed oldest first but for one.
  for (int n = 1; n <= 22; ++n) {
    if (n > 1) body += ",";
    char at[32];
    std::snprintf(at, sizeof at, "2024-03-%02dT10:00:00Z", n);
    body += Entry(n, at);
  }
  body += "]";
  v.registry.On("GET", kList, Reply{.body = body});
  auto r = v({"submissions"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Results are limited to the 20 most recent submissions\n");
  std::vector<std::string> rows;
  std::istringstream in(r.out);
  // Only data rows hold "SUB_", so the header and any blank lines are left out of the count.
  for (std::string line; std::getline(in, line);) {
    if (line.find("SUB_") != std::string::npos) rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_THAT(rows.front(), HasSubstr(SubID(22)));
  EXPECT_THAT(rows.front(), HasSubstr("2024-03-22 10:00:00 UTC"));
  // Shown in the offset it carries, still called UTC.
  EXPECT_THAT(rows.front(), HasSubstr("2024-03-05 14:07:09 UTC"));
  EXPECT_THAT(rows.back(), HasSubstr(SubID(3)));
  EXPECT_THAT(r.out, HasSubstr("EXTENSION  ID"));
}

// Entry 1 is 01:00 UTC on March 6. Entry 2 is 23:00 at -05:00 on March 5, which is 04:00 UTC on
// March 6. So entry 2 is the latest, although its text sorts first.
TEST(SubmissionViewTest, LatestByInstantInBothForms) {
  Views v;
  // Text order and instant order disagree; the third has no submission time.
  v.registry.On("GET", kList,
                Reply{.body = "[" + Entry(1, "2024-03-06T01:00:00Z") + "," + Entry(2, "2024-03-05T23:00:00-05:00") +
                              "," + R"({"submissionId":")" + SubID(3) + R"(","extensionId":")" + kViewedExt + R"("}])"});
  v.registry.On("GET", kList + "/" + SubID(2),
                Reply{.body = Entry(2, "2024-03-05T23:00:00-05:00", R"(,"report":"<p>fine</p>")")});
  v.registry.On("GET", kList + "/" + SubID(3),
                Reply{.body = R"({"submissionId":")" + SubID(3) + R"(","extensionId":")" + kViewedExt + R"("})"});

  // "-o JSON" in capitals gives the field layout, not JSON. The submission time is printed in its
  // own offset's clock (23:00) and still labelled UTC.
  auto fields = v({"submission", "-o", "JSON"});
  EXPECT_EQ(fields.exit_code, 0) << fields.err;
  EXPECT_THAT(fields.out, HasSubstr("\n Extension ID: " + kViewedExt + "\n Version: 1.0.2\n Submission ID: " + SubID(2) +
                                    "\n Status: Passed\n Submitted By: ada\n Submitted At: 2024-03-05 23:00:00 UTC\n"
                                    " Last Modified At: 2024-03-05 14:07:09 UTC\n Submission Report: fine"));

  auto json = v({"submission", "--output=json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr("\"ID\": \"" + SubID(2) + "\""));
  EXPECT_THAT(json.out, HasSubstr("\"SubmittedAt\": \"2024-03-05T23:00:00-05:00\""));

  // An absent time is the zero time.
  auto empty = v({"submission", "-s", SubID(3), "-e", kViewedExt});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_THAT(empty.out, HasSubstr(" Submitted At: 0001-01-01 00:00:00 UTC\n"));

  std::vector<std::string> targets;
  for (const auto& q : v.registry.Requests()) targets.push_back(q.method + " " + q.target);
  // Each of the first two runs lists and then fetches the latest; the third only fetches.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET " + kList, "GET " + kList + "/" + SubID(2), "GET " + kList,
                                               "GET " + kList + "/" + SubID(2), "GET " + kList + "/" + SubID(3)}));
}

// Reports whose HTML would cost the tree builder quadratic time or memory
// print their text at once, under a memory bound.
TEST(SubmissionViewTest, HostileReportsPrintInLinearTimeAndMemory) {
  // The first report is 34000 nested bold tags around one word. The second is 20000 paragraphs,
  // each holding an unclosed bold. Its expected text is 20000 "x" joined by blank lines:
  // copiedText starts with one "x" and adds 19999 more, each after CR LF twice.
  std::string nested, copied, copiedText = "x";
  for (int i = 0; i < 34000; ++i) nested += "<b>";
  for (int i = 0; i < 20000; ++i) copied += "<p><b id=" + std::to_string(i) + ">x";
  for (int i = 1; i < 20000; ++i) copiedText += "\r\n\r\nx";
  const std::pair<std::string, std::string> cases[] = {{nested + "deep", "deep"}, {copied, copiedText}};
  for (const auto& [report, text] : cases) {
    Views v;
    // Runs the tool under the limits Bounded sets, so a quadratic parse fails the run rather than
    // only slowing it.
    v.kolv.Bounded(256, 60);
    v.registry.On("GET", kList, Reply{.body = "[" + Entry(1, "2024-03-06T01:00:00Z") + "]"});
    v.registry.On("GET", kList + "/" + SubID(1),
                  Reply{.body = Entry(1, "2024-03-06T01:00:00Z", R"(,"report":")" + report + "\"")});
    auto r = v({"submission"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The report text is followed by a blank line.
    EXPECT_THAT(r.out, HasSubstr(" Submission Report: " + text + "\n\n"));
  }
}

// An empty list still exits 0: the message goes to standard error and nothing goes to standard
// output.
TEST(SubmissionViewTest, NoSubmissionsIsNoFailure) {
  Views v;
  v.registry.On("GET", kList, Reply{.body = "[]"});
  auto r = v({"submission"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: No submissions found for this extension. To create a submission, run 'kolv submit extension'.\n");
}

TEST(SubmissionViewTest, FailuresEndWithExitOne) {
  Views v;
  // A 500 on the list makes both commands fail, because "submission" without -s lists first to
  // find the latest.
  v.registry.On("GET", kList, Reply{.status = 500, .body = R"({"status":500,"errorCode":"AS_1.1","message":"x"})"});
  for (const std::string command : {"submissions", "submission"}) {
    auto r = v({command});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_THAT(r.err, HasSubstr("Error: Failed to list submissions."));
  }
  // No extension directory and no identifier.
  TempDir elsewhere;
  // A directory with no manifest, and no -e, leaves the tool nothing to look up.
  v.kolv.Dir(elsewhere.Path());
  auto r = v({"submission"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("command must be run within an extension directory"));
}

}  // namespace
