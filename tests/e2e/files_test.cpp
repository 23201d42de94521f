// The extension's files at the edge, as the built tool meets them: links
// that lead out, special files, permissions as a plain write sees them, the
// default package directory, a walk that a swapped link must not lead
// astray, and a sparse file that must not be copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/package_support.h"

namespace files_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tests::e2e::Extension;
using tests::e2e::Zips;
using tests::support::Kolv;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

constexpr uid_t kNobody = 65534;
const std::string kExtID = "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b";
const std::string kRetry = " Try running command again.";
const std::string kWithConnection =
    R"({"id":")" + kExtID + R"(","version":"1.0.0","connections":[{"name":"crm","scheme":"basic","target":"crm"}]})";

bool HaveSetpriv() { return ::access("/usr/bin/setpriv", X_OK) == 0 || ::access("/bin/setpriv", X_OK) == 0; }

// kolv as the unprivileged user, its home handed over so that it can read
// its own configuration.
Kolv& AsNobody(Kolv& kolv) {
  (void)::chown(kolv.Home().c_str(), kNobody, kNobody);
  return kolv.Through({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
}

void Own(const fs::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p; }

struct stat Info(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}


TEST(ExtensionFiles, RewritesNeverFollowALinkOutOfTheExtension) {
  struct Case {
    std::string name;
    std::string link;  // below the extension, leading to `outside`
    std::vector<std::string> args;
    std::string err;  // %s: the link's path
  };
  const std::vector<Case> cases = {
      {"a plugin config linked to the configuration file",
       "plugins/p1/config.json",
       {"assign", "connection", "-y", "--plugin", "Name", "--enabled", "t"},
       "Error: Trouble reading plugin config file at: %s. Try running command again.\n"},
      {"the manifest linked to any JSON file",
       "manifest.json",
       {"create", "domain", "-y", "--domain", "evil.example.com"},
       "Error: Trouble reading extension manifest at %s: open %s: a symbolic link leads outside the extension root." +
           kRetry + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Extension ext;
    ext.Write("manifest.json", kWithConnection);
    Kolv kolv;
    const fs::path outside = kolv.ConfigFile();
    const std::string stored = R"({"veylaconnect":{"access_token":"keep-me"}})";
    WriteFile(outside, stored);
    fs::remove(ext.Root() / c.link);
    fs::create_symlink(outside, ext.Root() / c.link);
    auto r = kolv.Dir(ext.Root())(c.args);
    EXPECT_EQ(r.exit_code, 1);
    std::string want = c.err;
    const std::string link = (ext.Root() / c.link).string();
    for (auto at = want.find("%s"); at != std::string::npos; at = want.find("%s")) want.replace(at, 2, link);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(ReadFile(outside), stored);
    EXPECT_TRUE(fs::is_symlink(ext.Root() / c.link));
  }

  // A link that stays inside is written at its target, and stays a link.
  Extension ext;
  ext.Write("real/manifest.json", kWithConnection);
  fs::remove(ext.Root() / "manifest.json");
  fs::create_symlink("real/manifest.json", ext.Root() / "manifest.json");
  auto r = Kolv().Dir(ext.Root())({"create", "domain", "-y", "--domain", "inside.example.com"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(ext.Root() / "manifest.json"));
  EXPECT_THAT(ext.Read("real/manifest.json"), HasSubstr("inside.example.com"));
}

// As the unprivileged user: the writer changes nothing the user can see of
// the file, and refuses what a plain write would refuse.
TEST(ExtensionFiles, WritesSeePermissionsOwnersAndLinksAsAPlainWriteWould) {
  if (!HaveSetpriv()) GTEST_SKIP() << "setpriv is not installed";
  struct Case {
    std::string name;
    std::function<void(const Extension&)> prepare;  // the extension belongs to nobody before it runs
    int exit_code;
    std::function<void(const Extension&, const struct stat& before)> check;
  };
  const fs::path manifest = "manifest.json";
  const std::vector<Case> cases = {
      {"a read-only manifest fails as the plain write fails",
       [](const Extension& e) { ::chmod((e.Root() / "manifest.json").c_str(), 0444); }, 1,
       [](const Extension& e, const struct stat&) { EXPECT_EQ(e.Read("manifest.json"), kWithConnection); }},
      {"a writable manifest in a read-only directory is written in place",
       [](const Extension& e) {
         Own(e.Root(), 0);
         ::chmod(e.Root().c_str(), 0755);
       },
       0,
       [](const Extension& e, const struct stat& before) {
         EXPECT_EQ(Info(e.Root() / "manifest.json").st_ino, before.st_ino);
         EXPECT_THAT(e.Read("manifest.json"), HasSubstr("d.example.com"));
       }},
      {"a manifest of another user keeps its owner",
       [](const Extension& e) {
         Own(e.Root() / "manifest.json", 0);
         ::chmod((e.Root() / "manifest.json").c_str(), 0666);
       },
       0,
       [](const Extension& e, const struct stat&) {
         EXPECT_EQ(Info(e.Root() / "manifest.json").st_uid, 0u);
         EXPECT_EQ(Info(e.Root() / "manifest.json").st_mode & 07777, 0666u);
         EXPECT_THAT(e.Read("manifest.json"), HasSubstr("d.example.com"));
       }},
      {"a manifest with a second hard link keeps it",
       [](const Extension& e) {
         ASSERT_EQ(::link((e.Root() / "manifest.json").c_str(), (e.Root() / "saved.json").c_str()), 0);
         Own(e.Root() / "saved.json", kNobody);
       },
       0,
       [](const Extension& e, const struct stat&) {
         EXPECT_EQ(Info(e.Root() / "manifest.json").st_nlink, 2u);
         EXPECT_THAT(e.Read("saved.json"), HasSubstr("d.example.com"));
       }},
      {"a plain manifest is replaced whole, its mode kept",
       [](const Extension& e) { ::chmod((e.Root() / "manifest.json").c_str(), 0640); }, 0,
       [](const Extension& e, const struct stat& before) {
         EXPECT_NE(Info(e.Root() / "manifest.json").st_ino, before.st_ino);
         EXPECT_EQ(Info(e.Root() / "manifest.json").st_mode & 07777, 0640u);
         EXPECT_EQ(Info(e.Root() / "manifest.json").st_uid, kNobody);
         EXPECT_THAT(e.Read("manifest.json"), HasSubstr("d.example.com"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Extension ext;
    ext.Write("manifest.json", kWithConnection);
    // The extension and the directories above it are the unprivileged user's to reach.
    for (fs::path p = ext.Root(); p != p.parent_path() && p.string().size() > 4; p = p.parent_path()) {
      ::chmod(p.c_str(), Info(p).st_mode | 0005);
    }
    for (const auto& e : fs::recursive_directory_iterator(ext.Root())) Own(e.path(), kNobody);
    Own(ext.Root(), kNobody);
    c.prepare(ext);
    // Nothing but what the test made stays beside the manifest: no temporary file.
    const std::vector<std::string> before_names = tests::support::Entries(ext.Root());
    const struct stat before = Info(ext.Root() / manifest);
    Kolv kolv;
    auto r = AsNobody(kolv).Dir(ext.Root())({"create", "domain", "-y", "--domain", "d.example.com"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code != 0) {
      const std::string path = (ext.Root() / manifest).string();
      EXPECT_EQ(r.err, "Error: Trouble writing manifest to " + path + ": open " + path + ": permission denied." +
                           kRetry + "\n");
    }
    c.check(ext, before);
    EXPECT_EQ(tests::support::Entries(ext.Root()), before_names);
    ::chmod(ext.Root().c_str(), 0755);
  }
}

// As root, a manifest without write bits is written as a plain write by root
// writes it: the system decides, and its mode stays.
TEST(ExtensionFiles, APrivilegedUserWritesAReadOnlyManifestAsAPlainWriteWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "written in place" : "replaced");
    Extension ext;
    ext.Write("manifest.json", kWithConnection);
    if (linked) {
      ASSERT_EQ(::link((ext.Root() / "manifest.json").c_str(), (ext.Root() / "saved.json").c_str()), 0);
    }
    ::chmod((ext.Root() / "manifest.json").c_str(), 0444);
    auto r = Kolv().Dir(ext.Root())({"create", "domain", "-y", "-d", "x.io"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(ext.Read("manifest.json"), HasSubstr("x.io"));
    EXPECT_EQ(Info(ext.Root() / "manifest.json").st_mode & 07777, 0444u);
  }
}

TEST(ExtensionFiles, ReadsNeverWaitAndNeverTakeADevice) {
  struct Case {
    std::string name;
    std::string file;  // replaced by what make puts there
    std::function<int(const fs::path&)> make;
    std::vector<std::string> args;
    std::string err;  // %s: the file's path
  };
  const std::vector<Case> cases = {
      {"a manifest linked to /dev/zero", "manifest.json",
       [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()); }, {"view", "team"},
       "Trouble reading extension manifest at %s: open %s: a symbolic link leads outside the extension root."},
      {"a manifest that is a device", "manifest.json",
       [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)); }, {"view", "team"},
       "Trouble reading extension manifest at %s: open %s: not a regular file."},
      {"a FIFO manifest", "manifest.json", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644); },
       {"view", "team"}, "Trouble reading extension manifest at %s: open %s: not a regular file."},
      {"a FIFO plugin translation file names no plugin", "plugins/p1/public/translations/en.json",
       [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644); }, {"view", "plugins"},
       "No plugins found in this extension.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Extension ext;
    fs::remove(ext.Root() / c.file);
    if (c.make(ext.Root() / c.file) != 0) {
      ADD_FAILURE() << "cannot make " << c.file;
      continue;
    }
    Kolv kolv;
    auto r = kolv.Through({"timeout", "-s", "KILL", "60"}).Dir(ext.Root())(c.args);
    std::string want = c.err;
    for (auto at = want.find("%s"); at != std::string::npos; at = want.find("%s")) {
      want.replace(at, 2, (ext.Root() / c.file).string());
    }
    EXPECT_THAT(r.err, HasSubstr(want));
    EXPECT_EQ(r.exit_code, c.args[1] == "plugins" ? 0 : 1);
  }
}

// However the output is named (the extension's path, a link to it, to its
// parent or to a directory inside it), a link inside the extension never
// leads the zip out of it; one that stays inside is followed.
TEST(ExtensionFiles, AnOutputNamedThroughAnyLinkNeverLeadsOutOfTheExtension) {
  Extension ext;
  fs::create_directories(ext.Outside("zips"));
  fs::create_directories(ext.Root() / "assets/dist");
  fs::create_directory_symlink(ext.Outside("zips"), ext.Root() / "assets/out");
  fs::create_directory_symlink("dist", ext.Root() / "assets/in");
  fs::create_directory_symlink(ext.Root().parent_path(), ext.Outside("parent"));
  fs::create_directory_symlink(ext.Root(), ext.Outside("ext"));
  fs::create_directory_symlink(ext.Root() / "assets", ext.Outside("assets"));
  const std::vector<fs::path> names = {ext.Root() / "assets", ext.Outside("parent") / "ext/assets",
                                       ext.Outside("ext") / "assets", ext.Outside("assets")};
  for (const auto& assets : names) {
    for (const char* through : {"out", "out/deeper"}) {
      SCOPED_TRACE(assets.string() + " " + through);
      auto r = Kolv()({"package", "extension", "-p", ext.Path(), "-o", (assets / through).string()});
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_THAT(r.err, HasSubstr("a symbolic link leads outside the extension directory"));
      EXPECT_TRUE(fs::is_empty(ext.Outside("zips")));
    }
    auto r = Kolv()({"package", "extension", "-p", ext.Path(), "-o", (assets / "in").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(Zips(ext.Root() / "assets/dist").size(), names.size());
  // Links that lead to the link inside in one step, or by a chain through
  // the extension, are followed through it too.
  fs::create_symlink(ext.Root() / "assets/out", ext.Outside("to-out"));
  fs::create_symlink("out", ext.Root() / "assets/hop");
  fs::create_symlink(ext.Root() / "assets/hop", ext.Outside("chain"));
  for (const fs::path& output : {ext.Outside("to-out"), ext.Outside("to-out") / "deeper", ext.Outside("chain") / "x"}) {
    SCOPED_TRACE(output.string());
    auto r = Kolv()({"package", "extension", "-p", ext.Path(), "-o", output.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("a symbolic link leads outside the extension directory"));
    EXPECT_TRUE(fs::is_empty(ext.Outside("zips")));
  }
  // A link inside that climbs out and back in, and one outside that passes
  // through the extension and out again with "..", lead where the system
  // takes them, directories missing below them made there.
  const std::string name = ext.Root().filename().string();
  fs::create_directory_symlink("../" + name + "/assets/dist", ext.Root() / "back");
  fs::create_directory_symlink(ext.Root().string() + "/../" + name + "/assets/dist", ext.Outside("through"));
  for (const fs::path& output : {ext.Root() / "back/new", ext.Outside("through"), ext.Outside("through") / "made"}) {
    SCOPED_TRACE(output.string());
    auto r = Kolv()({"package", "extension", "-p", ext.Path(), "-o", output.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(Zips(ext.Root() / "assets/dist/new").size(), 1u);
  EXPECT_EQ(Zips(ext.Root() / "assets/dist/made").size(), 1u);
  EXPECT_EQ(Zips(ext.Root() / "assets/dist").size(), names.size() + 1);

  // ".." after a link inside is taken from where that link leads: back into
  // the extension it is followed; out of it, refused.
  fs::create_directories(ext.Root() / "assets/a/b");
  fs::create_directories(ext.Root() / "assets/x");
  fs::create_directory_symlink("a/b", ext.Root() / "assets/inlink");
  fs::create_directory_symlink(ext.Root() / "assets/inlink/../../x", ext.Outside("back-in"));
  auto in = Kolv()({"package", "extension", "-p", ext.Path(), "-o", ext.Outside("back-in").string()});
  EXPECT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(Zips(ext.Root() / "assets/x").size(), 1u);
  fs::create_directories(ext.Outside("zips/d1"));
  fs::create_directory_symlink(ext.Outside("zips/d1"), ext.Root() / "assets/outlink");
  fs::create_directory_symlink(ext.Root() / "assets/outlink/../d2", ext.Outside("out-and-up"));
  auto up = Kolv()({"package", "extension", "-p", ext.Path(), "-o", ext.Outside("out-and-up").string()});
  EXPECT_EQ(up.exit_code, 1) << up.out;
  EXPECT_THAT(up.err, HasSubstr("a symbolic link leads outside the extension directory"));
  // Past 40 links the way ends, as the system's own does.
  fs::create_directory_symlink("dist", ext.Root() / "assets/l41");
  for (int i = 40; i >= 1; --i) {
    fs::create_directory_symlink("l" + std::to_string(i + 1), ext.Root() / ("assets/l" + std::to_string(i)));
  }
  auto loop = Kolv()({"package", "extension", "-p", ext.Path(), "-o", (ext.Root() / "assets/l1/x").string()});
  EXPECT_EQ(loop.exit_code, 1) << loop.out;
  EXPECT_THAT(loop.err, HasSubstr("too many levels of symbolic links"));

  // Where the system cannot name a directory's place (a path past 4096
  // bytes), the output is refused rather than taken for one outside.
  const std::string long_name(250, 'n');
  fs::path deep = ext.Root() / "assets/deep";
  fs::create_directories(deep);
  const int top = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  int fd = top;
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0755), 0);
    const int sub = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(sub, 0);
    fd = sub;
  }
  ASSERT_EQ(::symlinkat(ext.Outside("zips").c_str(), fd, "evil"), 0);
  ::close(fd);
  std::string first = "assets/deep", rest;
  for (int i = 0; i < 10; ++i) first += "/" + long_name;
  for (int i = 0; i < 7; ++i) rest += long_name + "/";
  fs::create_directory_symlink(ext.Root() / first, ext.Outside("deep"));
  auto far = Kolv()({"package", "extension", "-p", ext.Path(), "-o", (ext.Outside("deep") / (rest + "evil")).string()});
  EXPECT_EQ(far.exit_code, 1) << far.out;
  EXPECT_TRUE(fs::is_empty(ext.Outside("zips/d1")));
  EXPECT_EQ(Zips(ext.Outside("zips")).size(), 0u);
}

TEST(ExtensionFiles, TheDefaultPackageDirectoryNeverLeadsOut) {
  Extension ext;
  fs::create_directories(ext.Outside("zips"));
  fs::create_directory_symlink(ext.Outside("zips"), ext.Root() / "packages");
  auto r = Kolv()({"package", "extension", "-p", ext.Path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Trouble packaging extension: failed to create directory for zip file: mkdir " + ext.Path() +
                       "/packages: a symbolic link leads outside the extension directory. \n");
  EXPECT_TRUE(fs::is_empty(ext.Outside("zips")));

  // A link that stays inside is followed.
  fs::remove(ext.Root() / "packages");
  fs::create_directories(ext.Root() / "dist");
  fs::create_directory_symlink("dist", ext.Root() / "packages");
  r = Kolv()({"package", "extension", "-p", ext.Path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Zips(ext.Root() / "dist").size(), 1u);
}

TEST(ExtensionFiles, ALinkTargetPassesTheIgnoreRulesOfTheLinkItself) {
  Extension ext;
  ext.Write(".kolvignore", ".env\nprivate\n");
  ext.Write(".env", "API_KEY=from-dot-env");
  ext.Write("private/key.txt", "API_KEY=from-private");
  ext.Write("plugins/p1/public/kept.txt", "kept");
  fs::create_symlink("../../../.env", ext.Root() / "plugins/p1/public/env.txt");
  fs::create_symlink("../../../private/key.txt", ext.Root() / "plugins/p1/public/key.txt");
  fs::create_symlink("kept.txt", ext.Root() / "plugins/p1/public/also-kept.txt");
  TempDir out;
  auto r = Kolv()({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto zips = Zips(out.Path());
  ASSERT_EQ(zips.size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : tests::e2e::ZipEntries(zips[0])) names.push_back(e.name);
  EXPECT_THAT(names, ::testing::Contains("plugins/p1/public/also-kept.txt"));
  EXPECT_THAT(names, Not(::testing::Contains("plugins/p1/public/env.txt")));
  EXPECT_THAT(names, Not(::testing::Contains("plugins/p1/public/key.txt")));
  EXPECT_THAT(ReadFile(zips[0]), Not(HasSubstr("API_KEY")));
  for (const char* link : {"env.txt", "key.txt"}) {
    EXPECT_THAT(r.err, HasSubstr("Warning: symbolic link " + ext.Path() + "/plugins/p1/public/" + link +
                                 " is left out: it points to an ignored path\n"));
  }
}

// An ignore file is read through a link wherever it leads (its patterns never
// leave the machine); one that is there but cannot be read stops validate and
// package before anything is packaged, naming it.
TEST(ExtensionFiles, AnIgnoreFileIsReadThroughLinksAndOneThatCannotBeReadStopsTheCommand) {
  struct Kind {
    std::string name;
    // Puts the ignore file at p, its patterns in `patterns` when it can.
    std::function<void(const Extension&, const fs::path& p, const std::string& patterns)> make;
    std::string err;  // "" when it reads; %s: the ignore file's path
    bool as_nobody = false;  // run as the unprivileged user, who owns the extension
  };
  const std::string trouble = "Error: Trouble reading ignore file: ";
  const std::string fix = ". Make it a readable file or remove it.";
  const std::vector<Kind> kinds = {
      {"a link inside",
       [](const Extension& ext, const fs::path& p, const std::string& patterns) {
         ext.Write("shared/ki", patterns);
         fs::create_symlink(fs::relative(ext.Root() / "shared/ki", p.parent_path()), p);
       },
       ""},
      {"a link leading out",
       [](const Extension& ext, const fs::path& p, const std::string& patterns) {
         WriteFile(ext.Outside("shared/ki"), patterns);
         fs::create_symlink(ext.Outside("shared/ki"), p);
       },
       ""},
      {"a FIFO", [](const Extension&, const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       trouble + "open %s: not a regular file" + fix},
      {"a loop of links", [](const Extension&, const fs::path& p, const std::string&) { fs::create_symlink(p.filename(), p); },
       trouble + "open %s: too many levels of symbolic links" + fix},
      {"a file over its bound",
       [](const Extension&, const fs::path& p, const std::string& patterns) {
         WriteFile(p, patterns + std::string(4 << 20, '#'));
       },
       trouble + "read %s: the file is larger than the limit of 4194304 bytes" + fix},
      {"a file its user may not read",
       [](const Extension&, const fs::path& p, const std::string& patterns) {
         WriteFile(p, patterns);
         ::chmod(p.c_str(), 0);
       },
       trouble + "open %s: permission denied" + fix, true},
  };
  struct Where {
    std::string name;
    std::string dir;  // the ignore file's directory, below the root
  };
  for (const Where& where : std::vector<Where>{{"the root's", ""}, {"a plugin's", "plugins/p1/"}}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(where.name + " ignore file as " + kind.name);
      if (kind.as_nobody && !HaveSetpriv()) continue;
      Extension ext;
      ext.Write(where.dir + ".env", "API_KEY=sk");
      ext.Write(where.dir + "private/key.pem", "SECRET");
      const fs::path file = ext.Root() / (where.dir + ".kolvignore");
      TempDir out;
      Kolv kolv;
      if (kind.as_nobody) {
        for (fs::path p = ext.Root(); p != p.parent_path() && p.string().size() > 4; p = p.parent_path()) {
          ::chmod(p.c_str(), Info(p).st_mode | 0005);
        }
        for (const auto& e : fs::recursive_directory_iterator(ext.Root())) Own(e.path(), kNobody);
        Own(ext.Root(), kNobody);
        Own(out.Path(), kNobody);
        for (fs::path p = out.Path(); p != p.parent_path() && p.string().size() > 4; p = p.parent_path()) {
          ::chmod(p.c_str(), Info(p).st_mode | 0005);
        }
        AsNobody(kolv);
      }
      kind.make(ext, file, ".env\nprivate\n");
      if (kind.as_nobody) Own(file, kNobody);
      std::string want = kind.err;
      if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, file.string());

      if (!kind.as_nobody) kolv.Through({"timeout", "-s", "KILL", "60"});
      auto packaged = kolv({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
      auto validated = kolv({"validate", "extension", "-p", ext.Path()});
      if (!want.empty()) {
        EXPECT_EQ(packaged.exit_code, 1);
        EXPECT_THAT(packaged.err, HasSubstr(want + "\n"));
        EXPECT_TRUE(fs::is_empty(out.Path()));
        EXPECT_EQ(validated.exit_code, 1);
        EXPECT_THAT(validated.err + validated.out, HasSubstr(want));
        EXPECT_THAT(validated.out, Not(HasSubstr("Valid extension!")));
        continue;
      }
      ASSERT_EQ(packaged.exit_code, 0) << packaged.err;
      const auto zips = Zips(out.Path());
      ASSERT_EQ(zips.size(), 1u);
      std::vector<std::string> names;
      for (const auto& e : tests::e2e::ZipEntries(zips[0])) names.push_back(e.name);
      EXPECT_THAT(names, ::testing::Contains("manifest.json"));
      EXPECT_THAT(names, Not(::testing::Contains(where.dir + ".env")));
      EXPECT_THAT(names, Not(::testing::Contains(where.dir + "private/key.pem")));
      EXPECT_THAT(names, Not(::testing::Contains(where.dir + "private/")));
      EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;
    }
  }
}

// Paths are printed from the absolute path the user gave (a link in it left
// as it is), from a working directory reached through a link too.
TEST(ExtensionFiles, PathsArePrintedAsTheUserGaveThemNotWhereLinksLead) {
  Extension ext;
  ext.Write("manifest.json", R"({"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0",
    "info": {"privacyUrl": "https://example.com/privacy", "termsUrl": "https://example.com/terms"},
    "eventHooks": {"install": "hooks/i.js"}})");
  WriteFile(ext.Outside("secret.txt"), "s");
  fs::create_symlink(ext.Outside("secret.txt"), ext.Root() / "escape");
  const fs::path linked = ext.Outside("L");
  fs::create_directory_symlink(ext.Root().parent_path(), linked);
  const fs::path root = linked / ext.Root().filename();
  struct Case {
    std::string name;
    fs::path dir;  // the working directory, as the shell names it
    std::vector<std::string> args;
    std::string want;  // in standard output or error
  };
  const std::vector<Case> cases = {
      {"package from inside", root, {"package", "extension"},
       "Successfully created extension package at " + (root / "packages").string() + "/"},
      {"findings of a path given", "/", {"validate", "extension", "-p", root.string()},
       (root / "hooks/i.js").string()},
      {"a directory holding no extension", linked, {"view", "plugins"},
       "Error: Invalid path: " + linked.string() + "; command must be run within an extension directory.\n"},
      {"the packager's warning of a link left out", "/", {"package", "extension", "-p", root.string()},
       "symbolic link " + (root / "escape").string() + " is left out"},
  };
  const auto run = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    Kolv kolv;
    auto r = kolv.Dir(c.dir).Env("PWD", c.dir.string())(c.args);
    EXPECT_THAT(r.out + r.err, HasSubstr(c.want));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(ext.Root().string())));
  };
  for (const auto& c : cases) run(c);
  // An ignore file that cannot be read is named the same way by each reader.
  ASSERT_EQ(::mkfifo((ext.Root() / ".kolvignore").c_str(), 0644), 0);
  const std::string fifo = (root / ".kolvignore").string();
  for (const std::string command : {"package", "validate"}) {
    run({command + " with an unreadable ignore file", "/", {command, "extension", "-p", root.string()}, fifo});
  }
}

// Another process keeps exchanging a directory of the extension with a link
// to a tree outside that holds a node_modules: validation must never see it.
TEST(ExtensionFiles, TheIgnoreWarningWalkIsNotLedOutByASwappedLink) {
  Extension ext;
  ext.Write("assets/x/inside.txt", "in");
  WriteFile(ext.Outside("tree/node_modules/dep.js"), "out");
  fs::create_directory_symlink(ext.Outside("tree"), ext.Outside("swap"));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = (ext.Root() / "assets/x").string(), b = ext.Outside("swap").string();
    while (!stop.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int warned = 0;
  // A path walk was led out in about one run of five; the descriptor walk of
  // Root has a deterministic test of its own.
  for (int i = 0; i < 8; ++i) {
    auto r = Kolv()({"validate", "extension", "-p", ext.Path()});
    if (r.err.find("node_modules") != std::string::npos) ++warned;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(warned, 0);
}

// A file of 1 TiB that holds no data: refused from its size before any
// copy, with a file-size limit that a copy would break at once.
TEST(ExtensionFiles, ASparseFileIsRefusedFromItsSizeBeforeAnyCopy) {
  Extension ext;
  const fs::path big = ext.Root() / "plugins/p1/public/big.bin";
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
  }
  TempDir tmp, out;
  Kolv kolv;
  kolv.Env("TMPDIR", tmp.Path().string())
      .Through({"python3", "-c",
                "import os, resource, sys\n"
                "resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))\n"
                "os.execv(sys.argv[1], sys.argv[1:])\n"});
  auto r = kolv({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Trouble packaging extension; package size 1048576.0 MiB exceeds the limit of 32.0 MiB. Consider "
            "adding entries to the .kolvignore file to ignore unnecessary files.\n");
  EXPECT_TRUE(fs::is_empty(out.Path()));
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

}  // namespace
}  // namespace files_e2e
