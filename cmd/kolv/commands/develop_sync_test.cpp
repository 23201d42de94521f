// The deep sync's pieces: storage keys, differences, which changes need a
// submission, the bound on resubmissions in a row, and the quiet capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cmd/kolv/commands/develop.h"
#include "cmd/kolv/commands/flags.h"
#include "tests/e2e/package_support.h"
#include "tests/support/support.h"

namespace cmd::kolv::commands {
namespace {

namespace fs = std::filesystem;
namespace entities = internal::entities;

platform::fsutil::OpenedRoot Opened(const std::string& path) {
  return platform::fsutil::OpenedRoot::Open(path, "the extension root");
}
// The plugin id that the fixture's plugin p1 must match: a public prefix counts for p1 only if its
// text begins with this string.
const std::string kPlugin = "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Builds a develop context like one the server returns. Files map to private keys under "dev/EXT",
// and p1's public files under kPlugin + "/public". So "/plugins/p1/public/app.js" becomes
// "dev/EXT/plugins/p1/public/app.js" and kPlugin + "/public/app.js".
entities::DevelopContext Stored(LocalEtags etags) {
  entities::DevelopContext c;
  c.PrivatePrefixes = {"plugins/p1/", "dev/EXT"};
  c.PublicPrefixes = {kPlugin + "/public"};
  c.S3KeyToEtag = {etags.begin(), etags.end()};
  return c;
}

// Local and remote share an unchanged manifest. app.js differs, x.js is only local, and b.txt and
// z.txt are only remote, so two uploads and two deletes are expected.
TEST(DevelopSyncTest, StorageKeysDifferencesAndSortedDeletes) {
  tests::e2e::Extension ext;
  LocalEtags local = {{"/manifest.json", "\"a\""}, {"/plugins/p1/public/app.js", "\"new\""},
                      {"/plugins/p1/server/x.js", "\"s\""}};
  LocalEtags remote = {{"/manifest.json", "\"a\""}, {"/plugins/p1/public/app.js", "\"old\""},
                       {"/z.txt", "\"z\""}, {"/b.txt", "\"b\""}};
  auto keys = getFilenamesToS3Keys(Opened(ext.Path()), local, remote, Stored(remote));
  ASSERT_TRUE(keys) << keys.error().Text();
  EXPECT_EQ(keys->at("/plugins/p1/public/app.js").Private, "dev/EXT/plugins/p1/public/app.js");
  EXPECT_EQ(keys->at("/plugins/p1/public/app.js").Public, kPlugin + "/public/app.js");
  // A plugin file outside its public directory gets an empty public key, so it has only a private
  // copy.
  EXPECT_EQ(keys->at("/plugins/p1/server/x.js").Public, "");
  // The first member holds the local files to upload: changed or new ones. Equal etags, as for
  // manifest.json, are left out.
  auto diff = compareFileHashMaps(local, remote, *keys);
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->first.size(), 2u);
  EXPECT_TRUE(diff->first.contains("/plugins/p1/public/app.js"));
  EXPECT_TRUE(diff->first.contains("/plugins/p1/server/x.js"));
  ASSERT_EQ(diff->second.size(), 2u);
  // Deletes come back ordered by storage key, b.txt before z.txt, though the remote map was
  // written with z.txt first.
  EXPECT_EQ(diff->second[0].Private, "dev/EXT/b.txt");
  EXPECT_EQ(diff->second[1].Private, "dev/EXT/z.txt");

  // A plugin whose config id no public prefix starts with: its public files
  // can only arrive by a submission.
  auto other = Stored(remote);
  // No public prefix begins with kPlugin. The failure is the NeedsResubmission error whose text is
  // exactly "resubmit", not an ordinary error.
  other.PublicPrefixes = {"PLUG_other/public"};
  auto resubmit = getFilenamesToS3Keys(Opened(ext.Path()), local, remote, other);
  ASSERT_FALSE(resubmit);
  EXPECT_EQ(resubmit.error().Text(), "resubmit");
  EXPECT_TRUE(platform::Is<NeedsResubmission>(resubmit.error()));
  // No plugins directory at all.
  fs::remove_all(ext.Root() / "plugins");
  auto none = getFilenamesToS3Keys(Opened(ext.Path()), local, remote, Stored(remote));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Text().starts_with("Error: Trouble getting plugin names and/or paths: ")) << none.error().Text();
  EXPECT_TRUE(none.error().Text().ends_with(". ")) << none.error().Text();
  EXPECT_FALSE(platform::Is<NeedsResubmission>(none.error()));
}

// Public prefixes are found by lookups: of those that begin with the
// plugin's id the last in the context's order counts, and some private
// plugin prefix must begin the plugin's directory; past the bounds nothing
// is made.
TEST(DevelopSyncTest, PrefixLookupsAndTheContextsBounds) {
  tests::e2e::Extension ext;
  const LocalEtags local = {{"/plugins/p1/public/app.js", "\"a\""}};
  struct Case {
    std::string name;
    std::vector<std::string> priv, pub;
    // Holds the expected public key of app.js, or the error text when the call fails.
    std::string publicKey;  // of app.js; "resubmit" or an error's text
  };
  // "dev/" plus 1020 characters is exactly 1024 bytes, the largest prefix allowed. The later case
  // adds one "r" to reach 1025.
  const std::string root = "dev/" + std::string(1020, 'r');
  // Case one: kPlugin + "/z", "/a" and "/m" all match, and "/m" wins as the last one listed. Case
  // two: the match is on plain text, so kPlugin + "0/x" still counts. Case three: "plugins/"
  // begins "plugins/p1/", so it serves as p1's private prefix.
  const std::vector<Case> cases = {
      {"the last in the context's order", {"plugins/p1/", "dev/EXT"},
       {kPlugin + "/z", kPlugin + "/a", "PLUG_other/b", kPlugin + "/m", "PLUG_zz/q"}, kPlugin + "/m/app.js"},
      {"an id that begins a longer one", {"plugins/p1/", "dev/EXT"}, {kPlugin + "0/x", "PLUG_/y"},
       kPlugin + "0/x/app.js"},
      {"a shorter private prefix", {"plugins/", "dev/EXT"}, {kPlugin + "/p"}, kPlugin + "/p/app.js"},
      {"no private prefix of the plugin", {"plugins/p2/", "other/", "dev/EXT"}, {kPlugin + "/p"}, "resubmit"},
      {"no public prefix of the plugin", {"plugins/p1/", "dev/EXT"}, {"PLUG_other/p"}, "resubmit"},
      {"prefixes of 1024 bytes", {"plugins/p1/", root}, {kPlugin + std::string(1024 - kPlugin.size(), 'p')},
       kPlugin + std::string(1024 - kPlugin.size(), 'p') + "/app.js"},
      {"a prefix of 1025 bytes", {"plugins/p1/", root + "r"}, {kPlugin + "/p"},
       "the develop context holds a storage prefix of 1025 bytes, more than the limit of 1024"},
      {"10001 prefixes", std::vector<std::string>(10001, "plugins/p1/"), {kPlugin + "/p"},
       "the develop context lists 10001 storage prefixes, more than the limit of 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entities::DevelopContext context;
    context.PrivatePrefixes = c.priv;
    context.PublicPrefixes = c.pub;
    // The remote map is empty, so only the context's prefixes and bounds decide the outcome.
    auto keys = getFilenamesToS3Keys(Opened(ext.Path()), local, {}, context);
    EXPECT_EQ(keys ? keys->at("/plugins/p1/public/app.js").Public : keys.error().Text(), c.publicKey);
  }
  entities::DevelopContext many = Stored({});
  // Indices 0 through 10000 make 10001 stored files, one past the limit of 10000.
  for (int i = 0; i <= 10000; ++i) many.S3KeyToEtag["/f" + std::to_string(i)] = "\"e\"";
  auto keys = getFilenamesToS3Keys(Opened(ext.Path()), local, {}, many);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().Text(), "the develop context lists 10001 stored files, more than the limit of 10000");
}

TEST(DevelopSyncTest, ChangesThatNeedASubmission) {
  tests::e2e::Extension ext;
  // The extension's plugin config locations are read from this root. needsResubmission uses them
  // to recognize a plugin's own config.json.
  const auto root = platform::fsutil::Root::Open(ext.Path()).value();
  for (const char* name : {"/assets/images/logo.svg", "/assets/translations/en.json", "/plugins/p1/config.json",
                           "/manifest.json", "/plugins/p1/public/worker.js", "/plugins/p1/public/translations/de.json"}) {
    // Assets, a plugin's config, the top-level manifest, and public worker or translation files
    // all need a submission. The public app.js, a server-side config.json and a manifest in a
    // subdirectory do not.
    EXPECT_TRUE(needsResubmission(ext.Path(), name, pluginConfigPaths(root))) << name;
  }
  for (const char* name : {"/plugins/p1/public/app.js", "/plugins/p1/server/config.json", "/docs/manifest.json"}) {
    EXPECT_FALSE(needsResubmission(ext.Path(), name, pluginConfigPaths(root))) << name;
  }
}

class fakeDevelop final : public internal::service::develop::Service {
 public:
  entities::DevelopContext context;
  int gets = 0, updates = 0;
  platform::Result<entities::DevelopSession> Create(const Context&, const std::string&, const std::string&) override {
    return entities::DevelopSession{};
  }
  platform::Result<entities::DevelopContext> Get(const Context&, const std::string&, const std::string&) override {
    ++gets;
    return context;
  }
  platform::Result<entities::DevelopContext> Update(const Context&, const platform::fsutil::OpenedRoot&,
                                                    const entities::DevelopRequest&) override {
    ++updates;
    return context;
  }
};

TEST(DevelopSyncTest, ResubmissionsInARowAreBoundedThenTheUserIsAsked) {
  tests::e2e::Extension ext;
  // deepSync reads the extension location from the shared path flag. The flag is cleared at the
  // end so later tests see its default.
  flags::path = ext.Path();
  auto service = std::make_shared<fakeDevelop>();
  // The registry's manifest never matches: every turn would resubmit.
  auto stored = getLocalEtags(*Opened(ext.Path()), {}, 0);
  ASSERT_TRUE(stored);
  (*stored)["/manifest.json"] = "\"stale\"";
  service->context = Stored(*stored);
  Develop d = newDevelop();
  d.version = "1.0.0";
  d.developController.DevelopService = service;
  *d.developContext = service->context;
  int submissions = 0;
  d.SubmitExtension = [&](bool) {
    ++submissions;
    return FlowResult::Ok();
  };
  std::vector<std::string> asked;
  // Records each prompt's label and always picks the second item. The result below shows that this
  // choice pauses the session.
  d.ContinueRunPrompt = [&](const platform::terminal::Select& s) -> platform::Result<platform::terminal::Choice> {
    asked.push_back(s.label);
    return platform::terminal::Choice{1, s.items[1]};
  };
  testing::internal::CaptureStdout();
  auto result = d.deepSync(internal::transaction::NewContext());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.message, "Pausing development session");
  // Three submissions and three fetches of the context, with no Update, before the user is asked
  // once. The output names the three resubmissions in a row.
  EXPECT_EQ(submissions, 3);
  EXPECT_EQ(service->gets, 3);
  EXPECT_EQ(service->updates, 0);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_NE(out.find("resubmitted 3 times in a row"), std::string::npos) << out;
  flags::path.clear();
}

TEST(DevelopSyncTest, QuietRunsCaptureBothStreamsAndShowThemOnlyAfterAFailure) {
  tests::support::TempDir tmp;
  ::setenv("TMPDIR", tmp.Path().c_str(), 1);
  // Writes through C stdio and C++ streams to both stdout and stderr, so the capture must catch
  // all four paths.
  auto noisy = [](bool fail) {
    return [fail] {
      std::printf("c-out ");
      std::cout << "cpp-out ";
      std::fprintf(stderr, "c-err ");
      std::cerr << "cpp-err";
      return fail ? FlowResult{"failed", platform::Error("failed")} : FlowResult::Ok();
    };
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A successful run lets nothing reach either stream.
  auto ok = runQuietly(noisy(false));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // After a failure, every captured piece, stderr writes included, is replayed on stdout and none
  // on stderr.
  auto bad = runQuietly(noisy(true));
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.message, "failed");
  for (const char* piece : {"c-out ", "cpp-out ", "c-err ", "cpp-err"}) {
    EXPECT_NE(out.find(piece), std::string::npos) << piece << " in " << out;
  }
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the log file is removed";
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace cmd::kolv::commands
