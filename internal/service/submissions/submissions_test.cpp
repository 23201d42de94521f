/*
 * Tests the submissions service and its registry-backed repository. The service cases use a
 * counting fake to show that each method rejects bad identifiers before forwarding, and forwards
 * exactly once otherwise. The repository cases run against a stubbed registry server. They check
 * the upload request, the refusal of a null package before any request, the mapping of single and
 * listed submissions including timestamps with offsets, and the messages produced for classified
 * registry errors.
 */
#include "internal/service/submissions/submissions.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "internal/service/extensions/testing.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace submissions_cases {
namespace sb = internal::service::submissions;
namespace ent = internal::entities;
namespace er = internal::clients::extensionregistry;
namespace svt = internal::service::extensions::testing;
using internal::transaction::Context;
using svt::kBase;
using svt::Text;
using platform::timefmt::FormatRFC3339;
using tests::support::Reply;

const std::string E = "EXT_0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string S = "SUB_7c9e6679-7425-40de-944b-e07fc1f90ae7";


// Counts calls and keeps the last package stream pointer it was given; every method succeeds with
// empty data.
struct FakeRepo : sb::Repository {
  int calls = 0;
  std::istream* zip = nullptr;
  platform::Result<ent::Submission> Create(const Context&, const std::string&, const std::string&,
                                           const std::string&, const std::string&, std::istream* packageZip,
                                           const std::string&) override {
    ++calls;
    zip = packageZip;
    return ent::Submission{};
  }
  platform::Result<ent::Submission> Get(const Context&, const std::string&, const std::string&) override {
    ++calls;
    return ent::Submission{};
  }
  platform::Result<std::vector<ent::Submission>> List(const Context&, const std::string&) override {
    ++calls;
    return std::vector<ent::Submission>{};
  }
};

TEST(SubmissionsServiceTest, ChecksArgumentsBeforeForwarding) {
  // Expected texts come from the validators themselves, so the test follows their wording.
  const std::string badID = Text(ent::IsValidExtensionID("EXT_nope"));
  using Run = std::function<std::string(sb::Service&, const Context&)>;
  struct Case {
    std::string name;
    Run run;
    std::string want;  // empty: forwarded
  };
  // The service checks nothing in Create but the extension ID, so a null package and empty strings
  // still forward. The null refusal happens in the repository, tested below.
  std::vector<Case> cases = {
      {"create bad id",
       [](sb::Service& s, const Context& c) { return Text(s.Create(c, "EXT_nope", "", "", "", nullptr, "")); }, badID},
      {"create", [](sb::Service& s, const Context& c) { return Text(s.Create(c, E, "", "", "", nullptr, "")); }, ""},
      {"get bad extension before bad submission",
       [](sb::Service& s, const Context& c) { return Text(s.Get(c, "EXT_nope", "nope")); }, badID},
      {"get prefix without a UUID", [](sb::Service& s, const Context& c) { return Text(s.Get(c, E, "SUB_")); },
       Text(ent::IsValidSubmissionID("SUB_"))},
      {"get", [](sb::Service& s, const Context& c) { return Text(s.Get(c, E, S)); }, ""},
      {"list bad id", [](sb::Service& s, const Context& c) { return Text(s.List(c, "")); },
       Text(ent::IsValidExtensionID(""))},
      {"list", [](sb::Service& s, const Context& c) { return Text(s.List(c, E)); }, ""},
  };
  // Text turns a success into an empty string, so an empty want means the call succeeded and
  // reached the fake exactly once.
  for (const auto& c : cases) {
    auto repo = std::make_shared<FakeRepo>();
    auto service = sb::NewService(repo);
    EXPECT_EQ(c.run(*service, Context::Background()), c.want) << c.name;
    EXPECT_EQ(repo->calls, c.want.empty() ? 1 : 0) << c.name;
  }
}

struct Registry : svt::Registry<sb::Repository> {
  Registry() : svt::Registry<sb::Repository>(sb::NewWebRepository) {}
};

// Create must send the package and keep the two identifiers from the answer.
TEST(SubmissionsRepositoryTest, CreateUploadsThePackageAndKeepsTheIdentifiers) {
  Registry reg;
  reg.server.On("POST", kBase + "/extensions/" + E + "/submissions",
                Reply{201, R"({"extensionId":")" + E + R"(","submissionId":")" + S + R"("})"});
  // The body is only searched for these bytes, so the framing around them is not asserted.
  std::istringstream zip("PK\x03\x04 package bytes");
  auto sub = reg.repo->Create(reg.ctx, E, "third_party", "integration", "", &zip, "dev group");
  ASSERT_TRUE(sub) << sub.error().Text();
  EXPECT_EQ(sub->ID, S);
  EXPECT_EQ(sub->ExtensionID, E);
  // Fields the upload answer lacks stay empty.
  EXPECT_TRUE(sub->Version.empty() && sub->Status.empty());
  auto reqs = reg.server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The query parameters are sorted by name, the empty billing team is left out, and the space in
  // the group is encoded as '+'.
  EXPECT_EQ(reqs[0].target,
            kBase + "/extensions/" + E + "/submissions?businessScenario=integration&ldapGroup=dev+group&party=third_party");
  EXPECT_NE(reqs[0].body.find("PK\x03\x04 package bytes"), std::string::npos);
}

// A null package fails before any request, so no stub is registered and the server's log must stay
// empty.
TEST(SubmissionsRepositoryTest, AbsentPackageSendsNothing) {
  Registry reg;
  auto sub = reg.repo->Create(reg.ctx, E, "", "", "", nullptr, "");
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().Text(), "Error: missing or invalid zip Try running command again.");
  EXPECT_TRUE(reg.server.Requests().empty());
}

TEST(SubmissionsRepositoryTest, GetAndListMapTheSubmissions) {
  Registry reg;
  // The same fields go into both answers, so Get and List are checked against identical data. The
  // +02:00 offset must come back unchanged from FormatRFC3339.
  const std::string fields = R"("extensionId":")" + E + R"(","version":"1.0.0","status":"certified",)"
                             R"("submittedBy":"a@b.co","submittedAt":"2024-05-01T08:30:00Z",)"
                             R"("lastModified":"2024-05-02T09:00:00+02:00")";
  reg.server.On("GET", kBase + "/extensions/" + E + "/submissions/" + S,
                Reply{200, R"({"submissionId":")" + S + R"(",)" + fields + R"(,"report":"<p>ok</p>"})"});
  // The first listed item carries a report the listing drops. The second has only an ID and
  // timestamps, so missing keys must not fail the parse.
  reg.server.On("GET", kBase + "/extensions/" + E + "/submissions",
                Reply{200, R"([{"submissionId":"SUB_2",)" + fields + R"(,"report":"dropped"},{"submissionId":"SUB_1",)"
                               R"("submittedAt":"2024-04-01T00:00:00Z","lastModified":"2024-04-01T00:00:00Z"}])"});
  auto one = reg.repo->Get(reg.ctx, E, S);
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(one->ID, S);
  EXPECT_EQ(one->ExtensionID, E);
  EXPECT_EQ(one->Version, "1.0.0");
  EXPECT_EQ(one->Status, "certified");
  EXPECT_EQ(one->Report, "<p>ok</p>");
  EXPECT_EQ(one->SubmittedBy, "a@b.co");
  EXPECT_EQ(FormatRFC3339(one->SubmittedAt), "2024-05-01T08:30:00Z");
  EXPECT_EQ(FormatRFC3339(one->LastModifiedAt), "2024-05-02T09:00:00+02:00");

  auto list = reg.repo->List(reg.ctx, E);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, "SUB_2");
  EXPECT_EQ((*list)[0].Status, "certified");
  // The report is empty even though the wire item had one, because List does not copy it.
  EXPECT_TRUE((*list)[0].Report.empty());
  EXPECT_EQ(FormatRFC3339((*list)[0].LastModifiedAt), "2024-05-02T09:00:00+02:00");
  EXPECT_EQ((*list)[1].ID, "SUB_1");
}

TEST(SubmissionsRepositoryTest, FailuresAreClassifiedWithoutExtraTexts) {
  Registry reg;
  // One handler serves every request. POST gets a 400, a path ending in /submissions (the listing)
  // gets a 500, and anything else, here the single Get, gets a 404, each with its own error code.
  reg.server.Fallback([](const tests::support::Request& r) {
    if (r.method == "POST") return Reply{400, R"({"status":400,"errorCode":"AS_3.0"})"};
    if (r.path.ends_with("/submissions")) return Reply{500, R"({"status":500,"errorCode":"AS_1.1"})"};
    return Reply{404, R"({"status":404,"errorCode":"AS_2.1"})"};
  });
  std::istringstream zip("zip");
  // The expected text embeds SupportContact() so the test follows that helper's value.
  EXPECT_EQ(Text(reg.repo->Create(reg.ctx, E, "", "", "", &zip, "")),
            "Error: Extension ID is invalid. Check your extension manifest to ensure it hasn't been unintentionally "
            "altered. Run 'kolv validate extension' to identify potential issues. Otherwise, reach out to Corvantis "
            "support at " +
                er::SupportContact() + ".");
  EXPECT_EQ(Text(reg.repo->List(reg.ctx, E)), "Error: Failed to list submissions. Try running command again.");
  EXPECT_EQ(Text(reg.repo->Get(reg.ctx, E, S)),
            "Error: Submission ID is invalid. To view valid submissions, run 'kolv view submissions'.");
}

}  // namespace submissions_cases
}  // namespace
