// Ways out of the built kolv at the worst moment: a signal while a package
// is staged, a file-size limit while the zip or a replacement file is
// written, an interrupted download or prompt of clone. Every moment is made
// certain (a standard error nobody reads, a limit the write meets, a server
// that holds its answer), never waited for with a sleep; afterwards nothing
// of ours is left in the private temporary directory or beside the files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/package_support.h"
#include "tests/support/skips.h"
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
using tests::support::ReadFile;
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

// The staging copies in a temporary directory that hold a staged file.
bool StagedAFile(const fs::path& tmp) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().starts_with("kolv-package-") &&
        fs::directory_iterator(e.path() / "staging", ec) != fs::directory_iterator()) {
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
    ASSERT_TRUE(WaitUntil([&] { return run->HeldErrorFull() && StagedAFile(tmp.Path()); }))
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

// Killed outright once the zip is copied but not yet named, and as it is
// named: the package's name appears only for the whole zip (what SIGKILL
// leaves is the hidden part beside it, never a zip of the final name).
TEST(WaysOutTest, APackageKilledWhileItIsPublishedLeavesNoZipUnderItsName) {
  tests::support::SkippedCases skipped;
  for (const char* inject : {"fsync:signal=KILL", "renameat2:signal=KILL"}) {
    SCOPED_TRACE(inject);
    const auto through = tests::support::Injecting(inject);
    if (through.empty()) {
      skipped.Add(inject, "strace cannot trace here");
      continue;
    }
    tests::e2e::Extension ext;
    TempKolv k(ext.Root());
    auto run = k.kolv.Start({"package", "extension"}, false, through);
    auto r = run->Wait();
    EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
    std::vector<std::string> zips;
    for (const auto& name : Names(ext.Root() / "packages")) {
      if (name.ends_with(".zip")) zips.push_back(name);
    }
    EXPECT_THAT(zips, IsEmpty());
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

// A manifest that cannot be replaced by a rename (a second hard link, or
// another user's file) is rewritten in place; whatever stops the rewrite,
// the file is byte for byte its old or its new content, and a write that
// cannot complete fails with the manifest writer's error.
TEST(WaysOutTest, AnInPlaceRewriteLeavesTheOldOrTheNewContentWhole) {
  // Longer once rewritten (indented, one domain more), and ending where a
  // page of the file system ends, so that it needs room it may not get; and
  // shorter (the blanks after the object go).
  const std::string head = R"({"id":")" + kExt + R"(","info":{"padding":")", tail = R"("},"version":"1.0.0"})";
  const std::string longer = head + std::string(75 * 4096 - head.size() - tail.size(), 'x') + tail;
  const std::string shorter = R"({"id":")" + kExt + R"(","version":"1.0.0"})" + std::string(300000, ' ');
  const std::vector<std::string> args = {"create", "domain", "-y", "-d", "example.com"};
  const bool root = ::geteuid() == 0;
  // Mounts a small file system over the extension, copies the extension
  // into it, fills what is left and runs kolv there; the manifest as kolv
  // left it is copied to $2.
  const std::string full_disk =
      "set -e; d=$1; out=$2; shift 2; keep=$(mktemp -d); cp -a \"$d\"/. \"$keep\"/;"
      " mount -t tmpfs -o size=1m tmpfs \"$d\"; cp -a \"$keep\"/. \"$d\"/; rm -rf \"$keep\"; cd \"$d\";"
      " dd if=/dev/zero of=\"$d/.fill\" bs=4096 2>/dev/null || true; set +e; \"$@\"; rc=$?;"
      " cp \"$d/manifest.json\" \"$out\"; exit $rc";
  struct Case {
    std::string name;
    const std::string* manifest;
    std::vector<std::string> through;  // %d: the extension, %o: where the manifest is copied
    int exit_code;
    std::string reason;  // of the write error ("op: reason"); empty: the run ends with the new content
  };
  std::vector<Case> cases = {
      {"a file-size limit below the new content", &longer, {"prlimit", "--fsize=200000"}, 1, "write: file too large"},
      {"SIGTERM between the write and the truncate", &shorter, tests::support::Injecting("ftruncate:signal=TERM"),
       128 + SIGTERM, ""},
      {"a write that fails as it is made durable", &longer, tests::support::Injecting("fsync:error=EIO:when=1"), 1,
       "sync: input/output error"},
      // After the truncate: what lay past the new content must come back too.
      {"a shorter write that fails as it is made durable", &shorter,
       tests::support::Injecting("fsync:error=EIO:when=1"), 1, "sync: input/output error"},
  };
  if (root && ::access("/usr/bin/unshare", X_OK) == 0) {
    cases.push_back({"a full disk", &longer, {"unshare", "-m", "sh", "-c", full_disk, "sh", "%d", "%o"}, 1,
                     "write: no space left on device"});
  }
  for (const char* kind : {"hard link", "other owner"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.name);
      if (c.through.empty()) {
        ADD_FAILURE() << "strace cannot trace here";
        continue;
      }
      if (std::string(kind) == "other owner" && !root) continue;
      // The new content, as an undisturbed run writes it.
      tests::e2e::Extension reference;
      reference.Write("manifest.json", *c.manifest);
      ASSERT_EQ(Kolv().Dir(reference.Root())(args).exit_code, 0);
      const std::string fresh = reference.Read("manifest.json");
      ASSERT_NE(fresh, *c.manifest);

      tests::e2e::Extension ext;
      ext.Write("manifest.json", *c.manifest);
      const fs::path manifest = ext.Root() / "manifest.json";
      if (std::string(kind) == "hard link") {
        ASSERT_EQ(::link(manifest.c_str(), (ext.Root() / "saved.json").c_str()), 0);
      } else {
        ASSERT_EQ(::chown(manifest.c_str(), 65534, 65534), 0);
      }
      const auto before = Names(ext.Root());
      TempDir side;
      const fs::path copied = side / "manifest.json";
      std::vector<std::string> through = c.through;
      for (auto& a : through) {
        if (a == "%d") a = ext.Root().string();
        if (a == "%o") a = copied.string();
      }
      TempKolv k(ext.Root());
      k.kolv.Env("ASAN_OPTIONS", "detect_leaks=0");  // a traced process has no leak check
      auto r = k.kolv.Start(args, false, through)->Wait();
      EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
      const std::string after = fs::exists(copied) ? ReadFile(copied) : ext.Read("manifest.json");
      if (c.reason.empty()) {
        EXPECT_TRUE(after == fresh) << after.size() << " bytes, not the new " << fresh.size();
      } else {
        EXPECT_TRUE(after == *c.manifest) << after.size() << " bytes, not the old " << c.manifest->size();
        const std::string path = manifest.string();
        const std::string op = c.reason.substr(0, c.reason.find(':'));
        EXPECT_EQ(r.err, "Error: Trouble writing manifest to " + path + ": " + op + " " + path +
                             c.reason.substr(op.size()) + ". Try running command again.\n");
      }
      EXPECT_EQ(Names(ext.Root()), before);
      EXPECT_THAT(Leftovers(k.tmp.Path()), IsEmpty());
    }
  }
}

// Memory that runs out anywhere (on the main thread, on a compressing
// worker) while 3,000 files are packaged: each run packs, or fails with an
// error that says what failed; none ends by an abort, and none leaves
// anything of ours in the temporary directory or a partial zip beside the
// package. A plain build runs under the kernel's address-space ceilings. A
// sanitizer build's operator new never throws (it reports and ends the
// process) and its allocator reserves terabytes of address space, so there
// the bytes asked of operator new are counted against each ceiling instead
// (tests/support/allocfail.cpp), from a twentieth of what the package needs
// to more than all of it.
TEST(WaysOutTest, MemoryThatRunsOutWhilePackagingFailsTheCommandAndLeavesNothing) {
  tests::e2e::Extension ext;
  for (int i = 0; i < 3000; ++i) {
    ext.Write("assets/notes/d" + std::to_string(i % 30) + "/n" + std::to_string(i) + ".txt",
              Incompressible(600, static_cast<unsigned>(i)));
  }
  struct Ceiling {
    std::string name;
    std::vector<std::string> through;                         // a launcher
    std::vector<std::pair<std::string, std::string>> env;  // or settings of the preloaded counter
  };
  std::vector<Ceiling> ceilings;
#if defined(__SANITIZE_ADDRESS__)
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string preload = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  TempDir side;
  {
    TempKolv k(ext.Root());
    k.kolv.Env("LD_PRELOAD", KOLV_ALLOCFAIL).Env("ASAN_OPTIONS", preload).Env("ALLOCFAIL_REPORT", (side / "asked").string());
    auto r = k.kolv({"package", "extension"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const std::size_t asked = std::stoull(ReadFile(side / "asked"));
  for (std::size_t k = 1; k <= 20; ++k) {
    const std::string limit = std::to_string(asked * k / 18);
    ceilings.push_back({"operator new past " + limit + " bytes",
                        {},
                        {{"LD_PRELOAD", KOLV_ALLOCFAIL}, {"ASAN_OPTIONS", preload}, {"ALLOCFAIL_LIMIT", limit}}});
  }
#else
  for (int k = 0; k < 20; ++k) {
    const std::string bytes = std::to_string((95 + k * 25 / 19) << 20);
    ceilings.push_back({"address space " + bytes, {"prlimit", "--as=" + bytes}, {}});
  }
#endif
  [[maybe_unused]] int failed = 0;
  for (const auto& c : ceilings) {
    SCOPED_TRACE(c.name);
    TempKolv k(ext.Root());
    for (const auto& [key, value] : c.env) k.kolv.Env(key, value);
    auto r = k.kolv.Start({"package", "extension"}, false, c.through)->Wait();
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
    if (r.exit_code == 1) {
      ++failed;
      // The last line says that memory failed, in our words ("out of
      // memory") or the system's ("cannot allocate memory", "Malloc
      // failure" of the zip library).
      std::string last = r.err.substr(0, r.err.empty() ? 0 : r.err.size() - 1);
      last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
      std::transform(last.begin(), last.end(), last.begin(), [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_TRUE(last.find("memory") != std::string::npos || last.find("malloc") != std::string::npos) << r.err;
      if (!c.env.empty()) {
        EXPECT_NE(r.err.find("Error: kolv ran out of memory."), std::string::npos) << r.err;
      }
    }
    EXPECT_THAT(Leftovers(k.tmp.Path()), IsEmpty());
    if (fs::exists(ext.Root() / "packages")) {
      for (const auto& name : Names(ext.Root() / "packages")) {
        EXPECT_TRUE(name.ends_with(".zip") && !name.starts_with(".")) << name;
      }
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_GT(failed, 0) << "no ceiling was low enough";
#endif
}

}  // namespace
}  // namespace ways_out_e2e
