// Ways out of the built kolv at the worst moment: a signal while a package
// is staged, a file-size limit while the zip or a replacement file is
// written, an interrupted download or prompt of clone. Every moment is made
// certain (a standard error nobody reads, a limit the write meets, a server
// that holds its answer), never waited for with a sleep; afterwards nothing
// of ours is left in the private temporary directory or beside the files.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/package_support.h"
#include "tests/support/support.h"

namespace ways_out_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tests::support::FakeServer;
using tests::support::Gate;
using tests::support::Kolv;
using tests::support::Reply;
using tests::support::Request;
using tests::support::TempDir;
using tests::support::WaitUntil;

const std::string kExt = "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b";
const std::string kExtPath = "/extension-registry/v1/extensions/" + kExt;

// Everything below dir, relative to it, but the private package directories
// "kolv" and "kolv/packages", which stay by design.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (rel == "kolv" || rel == "kolv/packages") continue;
    out.push_back(rel);
  }
  return out;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The staging copies in a temporary directory that hold the manifest.
bool StagedManifest(const fs::path& tmp) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().starts_with("kolv-package-") && fs::exists(e.path() / "staging/manifest.json")) {
      return true;
    }
  }
  return false;
}

std::string Incompressible(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A registry that lets a submission of version 1.0.0 go up to its upload.
struct Registry {
  FakeServer server;
  Registry() {
    server.On("GET", kExtPath, Reply{.body = R"({"id":")" + kExt + R"(","teamId":"TEAM_1","name":"n","version":"1.0.0"})"});
    server.On("GET", kExtPath + "/versions/1.0.0",
              Reply{.status = 404, .body = R"({"status":404,"errorCode":"EXT_9.14","message":"version not found"})"});
  }
  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.end(), {"--local-registry", "--local-port", std::to_string(server.Port())});
    return args;
  }
};

// A kolv with a private temporary directory, working in dir.
struct TempKolv {
  TempDir tmp;
  Kolv kolv;
  explicit TempKolv(const fs::path& dir) {
    kolv.Env("KOLV_ACCESS_TOKEN", "tok").Env("TMPDIR", tmp.Path().string()).Dir(dir);
  }
};

// The packager copies the extension in name order; each FIFO at its end is
// left out with a warning, and a standard error that nobody reads holds kolv
// there, its staging copy complete up to the FIFOs.
TEST(WaysOutTest, ASubmissionStoppedWhileItsPackageIsStagedLeavesNothing) {
  for (int sig : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    tests::e2e::Extension ext;
    for (int i = 0; i < 30; ++i) ext.Write("assets/notes/n" + std::to_string(i) + ".txt", std::string(2000, 'n'));
    for (int i = 0; i < 60; ++i) {
      const fs::path fifo = ext.Root() / ("zz-a-named-pipe-that-the-packager-leaves-out-with-a-warning-" + std::to_string(i));
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    Registry registry;
    TempKolv k(ext.Root());
    const TempDir& tmp = k.tmp;
    auto run = k.kolv.Start(registry.Args({"submit", "extension"}), /*hold_stderr=*/true);
    ASSERT_TRUE(WaitUntil([&] { return run->HeldErrorFull() && StagedManifest(tmp.Path()); }))
        << "never held while staging: " << testing::PrintToString(Leftovers(tmp.Path()));
    run->Signal(sig);
    auto r = run->Wait();
    EXPECT_EQ(r.exit_code, 128 + sig) << r.err;
    EXPECT_THAT(Leftovers(tmp.Path()), IsEmpty());
  }
}

// A file-size limit that the staged files stay below and the zip goes past:
// the kernel stops kolv with SIGXFSZ in the middle of writing the zip.
TEST(WaysOutTest, APackageKilledWhileItsZipIsWrittenLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool temporary;  // in the temporary directory, else in the extension's "packages"
  } cases[] = {{"submit", {"submit", "extension"}, true}, {"package", {"package", "extension"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tests::e2e::Extension ext;
    for (unsigned i = 0; i < 5; ++i) ext.Write("assets/blob" + std::to_string(i) + ".bin", Incompressible(60000, i));
    Registry registry;
    TempKolv k(ext.Root());
    auto run = k.kolv.Start(registry.Args(c.args), false, {"prlimit", "--fsize=150000"});
    auto r = run->Wait();
    EXPECT_EQ(r.exit_code, 128 + SIGXFSZ) << r.err;
    EXPECT_THAT(Leftovers(k.tmp.Path()), IsEmpty());
    if (!c.temporary) {
      EXPECT_THAT(Leftovers(ext.Root() / "packages"), IsEmpty());
    }
  }
}

// The server holds the archive back: kolv waits with its working directory
// and its download file made.
TEST(WaysOutTest, ACloneStoppedDuringItsDownloadLeavesNothing) {
  TempDir work, parent;
  TempKolv k(parent.Path());
  const TempDir& tmp = k.tmp;
  const std::string zip = tests::support::MakeZip(work, {{"tarn/manifest.json", R"({"id":")" + kExt + R"("})"}});
  FakeServer store;
  Gate gate;
  store.On("GET", "/t.zip", [&gate, zip](const Request&) {
    gate.Pass();
    return Reply{.body = zip, .content_type = "application/zip"};
  });
  auto run = k.kolv.Start({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
  ASSERT_TRUE(gate.WaitReached());
  EXPECT_THAT(Names(tmp.Path()), ElementsAre(StartsWith("cloned-extension"), StartsWith("kolv-template-")));
  run->Signal(SIGTERM);
  auto r = run->Wait();
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
  EXPECT_THAT(Leftovers(tmp.Path()), IsEmpty());
  EXPECT_FALSE(fs::exists(parent / "tarn_copy"));
}

// Ctrl-C at the first question of the connection set-up that follows a
// clone: the clone itself is complete and stays; its working copy goes.
TEST(WaysOutTest, CtrlCAtTheConnectionQuestionAfterACloneLeavesOnlyTheClone) {
  TempDir work, parent;
  TempKolv k(parent.Path());
  const TempDir& tmp = k.tmp;
  const std::string manifest = R"({"id":")" + kExt +
                               R"(","version":"1.0.0","connections":[{"name":"crm","scheme":"oauth2","target":"crm"}]})";
  const std::string zip = tests::support::MakeZip(
      work, {{"tarn/manifest.json", manifest},
             {"tarn/plugins/p/config.json", R"({"id":"PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","type":"views"})"}});
  FakeServer store;
  store.On("GET", "/t.zip", Reply{.body = zip, .content_type = "application/zip"});
  auto run = k.kolv.Start({"clone", "extension", "-l", store.Url() + "/t.zip", "-n", "Tarn Copy"});
  ASSERT_TRUE(run->WaitForOutput("Would you like to configure it now?")) << run->Out() << run->Err();
  run->Write("1\n");
  ASSERT_TRUE(run->WaitForOutput("Connection name")) << run->Out() << run->Err();
  run->Signal(SIGINT);
  auto r = run->Wait();
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
  EXPECT_THAT(Leftovers(tmp.Path()), IsEmpty());
  EXPECT_TRUE(fs::exists(parent / "tarn_copy" / "manifest.json"));
}

// Files rewritten through a temporary file beside them: a limit below the
// new content stops kolv while the temporary file is written.
TEST(WaysOutTest, AnInterruptedRewriteLeavesNoTemporaryFileBesideTheFile) {
  const std::string big(300000, 'x');
  // The manifest writer, through create connection.
  {
    tests::e2e::Extension ext;
    const std::string manifest = R"({"id":")" + kExt + R"(","info":{"padding":")" + big + R"("},"version":"1.0.0"})";
    ext.Write("manifest.json", manifest);
    TempKolv k(ext.Root());
    auto run = k.kolv.Start({"create", "connection", "-y", "-n", "crm", "-t", "crm", "-s", "apikey"}, false,
                            {"prlimit", "--fsize=200000"});
    auto r = run->Wait();
    EXPECT_EQ(r.exit_code, 128 + SIGXFSZ) << r.err;
    EXPECT_THAT(Names(ext.Root()), ElementsAre("assets", "manifest.json", "plugins"));
    EXPECT_EQ(ext.Read("manifest.json"), manifest);
  }
  // The translation pull, through update translations.
  {
    tests::e2e::Extension ext;
    ext.Write("assets/translations/en.json", R"({"meta":{"namespace":"a"},"strings":{}})");
    FakeServer service;
    service.On("GET", "/localization/v1/translations", Reply{.body = R"({"fr":{"a":{"k":")" + big + R"("}}})"});
    TempKolv k(ext.Root());
    k.kolv.Env("KOLV_TRANSLATION_BASE", service.Url());
    auto run = k.kolv.Start({"update", "translations"}, false, {"prlimit", "--fsize=200000"});
    auto r = run->Wait();
    EXPECT_EQ(r.exit_code, 128 + SIGXFSZ) << r.err;
    EXPECT_THAT(Names(ext.Root() / "assets/translations"), ElementsAre("en.json"));
  }
}

}  // namespace
}  // namespace ways_out_e2e
