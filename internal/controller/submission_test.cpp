/*
 * Tests SubmissionController against a fake submission service and a fake presenter. The service
 * fake records each call and answers Get from a queue. The presenter fake records what it was
 * asked to show as short strings. The fixture's controller logs into lines and records each
 * requested sleep instead of sleeping, with a 7 ms interval and a 200 ms timeout, so each report
 * wait can be traced step by step. The tests cover the report wait, picking the newest submission,
 * the JSON format choice and an empty list reached through a manifest.
 */
#include "internal/controller/submission.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "platform/timefmt/timefmt.h"

namespace internal::controller {
namespace {

namespace entities = internal::entities;
using Context = internal::transaction::Context;

class fakeSubmissions final : public service::submissions::Service {
 public:
  std::vector<entities::Submission> list;
  std::deque<platform::Result<entities::Submission>> gets;  // answers in turn
  std::vector<std::string> calls;

  platform::Result<entities::Submission> Create(const Context&, const std::string&, const std::string&,
                                                const std::string&, const std::string&, std::istream*,
                                                const std::string&) override {
    return platform::Fail("not used");
  }
  platform::Result<entities::Submission> Get(const Context&, const std::string& ext, const std::string& id) override {
    calls.push_back("get " + ext + " " + id);
    // Queued answers are handed out in order; once the queue is empty the answer is a submission
    // with only the asked identifiers set, which carries no status or report.
    if (gets.empty()) return entities::Submission{.ID = id, .ExtensionID = ext};
    auto r = gets.front();
    gets.pop_front();
    return r;
  }
  platform::Result<std::vector<entities::Submission>> List(const Context&, const std::string& ext) override {
    calls.push_back("list " + ext);
    return list;
  }
};

// Each Display method records its kind with the submission's ID, report or row count, so one
// vector shows both what was shown and in what order.
class fakePresenter final : public presenter::SubmissionPresenter {
 public:
  std::vector<std::string> shown;
  void DisplaySubmission(const entities::Submission& s) override { shown.push_back("fields " + s.ID); }
  platform::Status DisplaySubmissionJSON(const entities::Submission& s) override {
    shown.push_back("json " + s.ID);
    return {};
  }
  void DisplaySubmissionReport(const entities::Submission& s) override { shown.push_back("report " + s.Report); }
  platform::Status DisplaySubmissions(const std::vector<entities::Submission>& l) override {
    shown.push_back("table " + std::to_string(l.size()));
    return {};
  }
};

struct SubmissionControllerTest : ::testing::Test {
  std::shared_ptr<fakeSubmissions> service = std::make_shared<fakeSubmissions>();
  std::shared_ptr<fakePresenter> presenter = std::make_shared<fakePresenter>();
  std::vector<std::string> lines;
  std::vector<std::chrono::milliseconds> sleeps;
  Context ctx = internal::transaction::NewContext();

  // A new controller on each call shares the fixture's fakes, so a test may change a field such as
  // Sleep on its own copy without touching the others.
  SubmissionController Controller() {
    return SubmissionController{
        .ExtensionService = nullptr,
        .SubmissionService = service,
        .Presenter = presenter,
        .Logger = NewLogger([this](std::string_view l) { lines.emplace_back(l); }),
        .WaitForReport = true,
        .ReportInterval = std::chrono::milliseconds(7),
        .ReportTimeout = std::chrono::milliseconds(200),
        .Sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); }};
  }
};

entities::Time At(const std::string& rfc3339) {
  auto t = platform::timefmt::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : entities::Time{};
}

TEST_F(SubmissionControllerTest, ReportOnALaterPollIsShownAndOnlyFailedFails) {
  // Only the exact status "Failed" is expected to fail the wait; "failed" in lower case passes
  // like "Passed".
  for (const std::string status : {"Passed", "failed", "Failed"}) {
    SCOPED_TRACE(status);
    // The first poll answers without a report and the second with one, so the wait takes two polls
    // and two sleeps of 7 ms.
    service->gets = {entities::Submission{.ID = "SUB_1"},
                     entities::Submission{.ID = "SUB_1", .Status = status, .Report = "<b>r</b>"}};
    // The fixture lives across the loop's rounds, so the recorded output is cleared before each
    // one.
    presenter->shown.clear();
    lines.clear();
    sleeps.clear();
    auto st = Controller().waitForSubmissionReport(ctx, {.ID = "SUB_1", .ExtensionID = "EXT"}, "EXT");
    EXPECT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0], std::chrono::milliseconds(7));
    EXPECT_EQ(presenter->shown, (std::vector<std::string>{"report <b>r</b>"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"\nWaiting for submission to complete...",
                                               "Submission complete. Below is the submission report:\n"}));
    if (status == "Failed") {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "submission failed");
    } else {
      EXPECT_TRUE(st);
    }
  }
}

TEST_F(SubmissionControllerTest, NoReportBeforeTheTimeoutIsSuccessWithTheTwoLines) {
  auto c = Controller();
  // This Sleep really sleeps 60 ms, so the 200 ms timeout passes after about four intervals (240
  // ms); the bound of 3 to 5 leaves room for scheduling.
  c.Sleep = [this](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  };
  // With the Get queue empty every poll returns no report, so the wait can end only by timeout,
  // which is still expected to succeed.
  auto st = c.waitForSubmissionReport(ctx, {.ID = "SUB_1"}, "EXT");
  EXPECT_TRUE(st);
  EXPECT_GE(sleeps.size(), 3u);
  EXPECT_LE(sleeps.size(), 5u);
  EXPECT_TRUE(presenter->shown.empty());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Timeout waiting for submission to complete");
  EXPECT_EQ(lines.back(), "View report with `kolv view submission`");
}

TEST_F(SubmissionControllerTest, APollFailureEndsTheWait) {
  // A failed poll ends the wait at once: its error is returned unchanged and logged behind a
  // prefix.
  service->gets = {platform::Result<entities::Submission>(std::unexpected(platform::Error("Error: gone away")))};
  auto st = Controller().waitForSubmissionReport(ctx, {.ID = "SUB_1"}, "EXT");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error: gone away");
  EXPECT_EQ(lines.back(), "Failed to get submission report: Error: gone away");
}

TEST_F(SubmissionControllerTest, NewestSubmissionByInstantAndJSONOnlyWhenExact) {
  // Text order and instant order disagree: 23:00 at -05:00 is the latest.
  service->list = {{.ID = "SUB_A", .SubmittedAt = At("2024-03-06T01:00:00Z")},
                   {.ID = "SUB_B", .SubmittedAt = At("2024-03-05T23:00:00-05:00")},
                   {.ID = "SUB_C", .SubmittedAt = At("2024-03-06T02:00:00+02:00")}};
  auto c = Controller();
  // With no ID the list is fetched and the latest instant is chosen: SUB_A is 01:00Z, SUB_B is
  // 04:00Z and SUB_C is 00:00Z. Only lower-case "json" gives JSON; "JSON" falls back to fields.
  ASSERT_TRUE(c.GetSubmission(ctx, "EXT", "", "json", nullptr));
  ASSERT_TRUE(c.GetSubmission(ctx, "EXT", "", "JSON", nullptr));
  // A given ID skips the list and goes straight to Get.
  ASSERT_TRUE(c.GetSubmission(ctx, "EXT", "SUB_X", "", nullptr));
  EXPECT_EQ(presenter->shown, (std::vector<std::string>{"json SUB_B", "fields SUB_B", "fields SUB_X"}));
  EXPECT_EQ(service->calls,
            (std::vector<std::string>{"list EXT", "get EXT SUB_B", "list EXT", "get EXT SUB_B", "get EXT SUB_X"}));
}

TEST_F(SubmissionControllerTest, NoSubmissionsIsLoggedAndSucceeds) {
  // With no identifiers the extension comes from the manifest, whose appID becomes the listed
  // extension.
  std::istringstream manifest(R"({"appID":"APP_LEGACY","version":"1.0.0"})");
  ASSERT_TRUE(Controller().GetSubmission(ctx, "", "", "", &manifest));
  EXPECT_EQ(service->calls, (std::vector<std::string>{"list APP_LEGACY"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Error: No submissions found for this extension. To create a "
                                             "submission, run 'kolv submit extension'."}));
  EXPECT_TRUE(presenter->shown.empty());

  // An unparsable manifest makes ViewSubmissions fail after logging exactly one line.
  std::istringstream broken("{");
  lines.clear();
  EXPECT_FALSE(Controller().ViewSubmissions(ctx, "", &broken));
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace internal::controller
