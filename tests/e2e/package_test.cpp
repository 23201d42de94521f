// kolv package extension: the zip it leaves, read back by unzip and Python's
// zipfile, and the failures that leave nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tests/e2e/package_support.h"

namespace tests::e2e {
namespace {

using support::Kolv;
using Strings = std::vector<std::string>;

// The method codes the zip format stores: 0 for an entry kept as is, 8 for a deflated one; the
// expected entries below are compared field by field against what ZipEntries reads back.
constexpr int kStored = 0;
constexpr int kDeflated = 8;

// A directory entry is expected stored, without timestamps (kNoZipTimes) and with zero in both
// numeric fields; its name carries the trailing slash.
ZipEntry Dir(const std::string& name) { return {name, kStored, kNoZipTimes, 0, 0}; }
// A file entry is expected deflated with the given size last, e.g.
// File("plugins/p1/packages/keep.txt", 4) for the four bytes of "kept".
ZipEntry File(const std::string& name, long size) { return {name, kDeflated, kNoZipTimes, 0, size}; }

std::string Prefix() { return "Successfully created extension package at "; }

TEST(PackageExtension, DefaultOutputIsPackagesUnderTheRoot) {
  Extension ext;
  // The earlier zip makes packages/ exist before the run; the expected list below holds neither it
  // nor the root's packages/ directory, while a plugin's own packages/ directory (next line) is
  // packed.
  ext.Write("packages/earlier.zip", "old");
  ext.Write("plugins/p1/packages/keep.txt", "kept");
  // An empty directory still gets its own entry, "empty/", in the zip.
  ext.Mkdir("empty");
  // Run from plugins/, below the root, yet the default output still lands in packages/ under the
  // extension root.
  auto run = Kolv().Dir(ext.Root() / "plugins")({"package", "extension"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto zips = Zips(ext.Root() / "packages");
  // The pre-existing zip is dropped so that only the new one is counted.
  std::erase(zips, ext.Root() / "packages/earlier.zip");
  ASSERT_EQ(zips.size(), 1u);
  EXPECT_EQ(run.err, Prefix() + zips[0].string() + "\n");
  EXPECT_EQ(run.out, "");
  const auto name = zips[0].stem().string();
  // The stem must be non-empty and all digits, so "12345.zip" passes while "pkg-1.zip" or ".zip"
  // fails.
  EXPECT_TRUE(!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) << name;

  // The manifest size is read back from disk rather than from kManifest; the list below is in path
  // order, each directory before what it holds.
  const long manifest = static_cast<long>(ext.Read("manifest.json").size());
  const long t = static_cast<long>(std::string(kTranslations).size());
  EXPECT_EQ(ZipEntries(zips[0]), (std::vector<ZipEntry>{
                                     Dir("assets/"),
                                     Dir("assets/images/"),
                                     File("assets/images/logo.svg", static_cast<long>(std::string(kLogo).size())),
                                     Dir("assets/translations/"),
                                     File("assets/translations/en.json", t),
                                     Dir("empty/"),
                                     File("manifest.json", manifest),
                                     Dir("plugins/"),
                                     Dir("plugins/p1/"),
                                     File("plugins/p1/config.json", static_cast<long>(std::string(kPluginConfig).size())),
                                     Dir("plugins/p1/packages/"),
                                     File("plugins/p1/packages/keep.txt", 4),
                                     Dir("plugins/p1/public/"),
                                     Dir("plugins/p1/public/translations/"),
                                     File("plugins/p1/public/translations/en.json", t),
                                 }));
}

TEST(PackageExtension, AliasAppAndOutputFlag) {
  Extension ext;
  support::TempDir out;
  // "app" stands in for "extension", and -o names a directory that does not exist yet, so kolv
  // must create it for the zip.
  auto run = Kolv()({"package", "app", "-p", ext.Path(), "-o", (out.Path() / "zips").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Zips(out.Path() / "zips").size(), 1u);
  // With -o given, nothing is written to the default packages/ under the root.
  EXPECT_FALSE(ext.Exists("packages"));
}

// The package the user asked for is theirs wherever it lies, the private
// directory of temporary packages and every place below it included.
TEST(PackageExtension, AnOutputDirectoryBelowTheTemporaryDirectoryKeepsThePackage) {
  // Each case points TMPDIR at tmp and puts the output there ("") or somewhere below it, so the
  // asked-for directory overlaps kolv's own temporary area.
  for (const char* rel : {"", "kolv", "kolv/packages", "kolv/packages/mine", "kolv/a/b"}) {
    SCOPED_TRACE(rel);
    Extension ext;
    support::TempDir tmp;
    // The empty case uses the temporary directory itself as the output.
    const stdfs::path out = *rel == '\0' ? tmp.Path() : tmp.Path() / rel;
    auto run = Kolv().Env("TMPDIR", tmp.Path().string())({"package", "extension", "-p", ext.Path(), "-o", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto zips = Zips(out);
    ASSERT_EQ(zips.size(), 1u) << run.err;
    EXPECT_EQ(run.err, Prefix() + zips[0].string() + "\n");
    // A readable, non-empty entry list shows the zip survived whatever kolv cleans up afterwards.
    EXPECT_FALSE(ZipEntries(zips[0]).empty());
  }
}

TEST(PackageExtension, IgnoreFilesAndLinksLeavingTheExtension) {
  Extension ext;
  // Holds a comment, a blank line, a lone "[", a pattern matching nothing and a bare ".map"; the
  // checks below show the "[" line does not stop packaging and ".map" keeps back app.js.map.
  ext.Write(".kolvignore", "# build output\n\n[\n*.none\nnode_modules\n.map\n");
  ext.Write("node_modules/dep/index.js", "x");
  ext.Write("plugins/p1/public/app.js.map", "x");
  // p2's own ignore file applies within p2: its dist/ is left out while src/ stays.
  ext.Write("plugins/p2/.kolvignore", "dist\n");
  ext.Write("plugins/p2/dist/out.js", "x");
  ext.Write("plugins/p2/src/in.js", "x");
  support::WriteFile(ext.Outside("secret.txt"), "hunter2");
  // One link to a file outside the extension and, next, one to the outside directory itself;
  // neither the links nor anything through them may be packed.
  stdfs::create_symlink(ext.Outside("secret.txt"), ext.Root() / "plugins/p1/public/secret.txt");
  stdfs::create_symlink(ext.Outside(""), ext.Root() / "assets/outside");
  support::TempDir out;
  auto run = Kolv()({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto zips = Zips(out.Path());
  ASSERT_EQ(zips.size(), 1u);
  Strings names;
  for (const auto& e : ZipEntries(zips[0])) names.push_back(e.name);
  for (const char* gone : {"node_modules/", "node_modules/dep/index.js", "plugins/p1/public/app.js.map",
                           "plugins/p2/dist/", "plugins/p2/dist/out.js", "plugins/p1/public/secret.txt",
                           "assets/outside", "assets/outside/", "assets/outside/secret.txt"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
  }
  for (const char* kept : {".kolvignore", "plugins/p2/.kolvignore", "plugins/p2/src/in.js"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
  }
  // The raw zip bytes are searched for the secret's text, so no entry under any name may carry it.
  EXPECT_EQ(support::ReadFile(zips[0]).find("hunter2"), std::string::npos);
}

// A plugin's ignore file reaches the packaging as one path per file it
// covers: 20,000 of them are matched by lookups, not each path against each.
TEST(PackageExtension, APluginPatternCoveringManyFilesCostsLinearTime) {
  Extension ext;
  ext.Write("plugins/p1/.kolvignore", ".map\n");
  ext.Mkdir("plugins/p1/public/maps");
  const std::string maps = (ext.Root() / "plugins/p1/public/maps/").string();
  // 20,000 empty files are made with bare open and close; only the number of paths the pattern
  // covers matters here.
  for (int i = 0; i < 20000; ++i) ::close(::open((maps + std::to_string(i) + ".js.map").c_str(), O_CREAT | O_WRONLY, 0644));
  ext.Write("plugins/p1/public/maps/kept.js", "x");
  support::TempDir out;
  // The run has to finish within the limits Bounded sets; exiting 0 under them is the measure of
  // the cost.
  auto run = Kolv().Bounded(512, 60)({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Zips(out.Path()).size(), 1u);
  Strings names;
  for (const auto& e : ZipEntries(Zips(out.Path())[0])) names.push_back(e.name);
  // Every .map file is gone while kept.js in the same directory stays.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.ends_with(".map"); }), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "plugins/p1/public/maps/kept.js"), 1);
}

// A wildcard is expanded once per command, whichever ignore files hold it:
// the root's "*/*/*" and that of 1,000 plugins read the 27,000 entries of
// the tree once, so the packaging goes on within the budget and each file
// keeps back what its pattern reaches. Distinct patterns that together read
// more than the budget still end the packaging, naming the pattern that
// spent it, and no zip is made.
TEST(PackageExtension, EachDistinctWildcardIsExpandedOncePerCommand) {
  Extension ext;
  for (int d = 0; d < 5; ++d) {
    const std::string dir = (ext.Root() / ("bulk/d" + std::to_string(d))).string();
    stdfs::create_directories(dir);
    for (int i = 0; i < 5000; ++i) ::close(::open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  for (int p = 0; p < 1000; ++p) ext.Write("plugins/q" + std::to_string(p) + "/.kolvignore", "*/*/*\n");
  ext.Write("secret.pem", "PRIVATE");
  ext.Write(".kolvignore", "bulk\n*/*/*\n*.pem\n");
  support::TempDir out;
  auto run = Kolv().Dir(ext.Root()).Bounded(512, 60)({"package", "extension", "-o", out.Path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("reaches more than"), std::string::npos) << run.err;
  ASSERT_EQ(Zips(out.Path()).size(), 1u);
  Strings names;
  for (const auto& e : ZipEntries(Zips(out.Path())[0])) names.push_back(e.name);
  for (const char* gone : {"secret.pem", "bulk/", "plugins/p1/config.json", "plugins/q7/.kolvignore"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
  }
  for (const char* kept : {"manifest.json", "plugins/q7/", "plugins/q999/"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
  }

  ext.Write(".kolvignore", "bulk\n*/*/*\n*/*/?*\n*/*/[a-z]*\n*/*/*[0-9a-z]\n*.pem\n");
  run = Kolv().Dir(ext.Root()).Bounded(512, 60)({"package", "extension", "-o", out.Path().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // Still one zip: the first run's package remains and the failing run adds none.
  EXPECT_EQ(Zips(out.Path()).size(), 1u);
  int spent = 0;
  // The budget message must appear exactly once: packaging stops at the first pattern that spends
  // it.
  for (const auto& line : Lines(run.err)) spent += line.find("reaches more than 100000 entries") != std::string::npos;
  EXPECT_EQ(spent, 1) << run.err;
  EXPECT_NE(run.err.find("the ignore pattern \"*/*/*[0-9a-z]\" reaches more than 100000 entries with the patterns "
                         "before it, past which what the ignore files keep back cannot be told; narrow the pattern"),
            std::string::npos)
      << run.err;
}

// The directories on the way to a link's target are judged once each:
// 3,000 links to a file 1,500 levels down cost the length of their paths,
// not their depth times it, and a target below an ignored directory is
// still left out.
TEST(PackageExtension, LinksToADeepTargetCostTheLengthOfTheirPaths) {
  Extension ext;
  std::string deep = "d";
  // deep ends up as 1,500 "d" components joined by slashes.
  for (int i = 1; i < 1500; ++i) deep += "/d";
  // Made by mkdir -p: std::filesystem refuses paths this long.
  ASSERT_EQ(std::system(("mkdir -p '" + (ext.Root() / deep / "secret").string() + "'").c_str()), 0);
  ext.Write(deep + "/f.txt", "deep");
  ext.Write(deep + "/secret/key.txt", "PRIVATE");
  // "secret" keeps back the directory at the bottom of the deep chain, so key.txt is ignored
  // though every directory above it is packed.
  ext.Write(".kolvignore", "secret\n");
  ext.Mkdir("links");
  for (int i = 0; i < 3000; ++i) {
    // Relative targets: "../" climbs from links/ to the root, then descends the whole chain.
    stdfs::create_symlink("../" + deep + "/f.txt", ext.Root() / ("links/l" + std::to_string(i)));
  }
  stdfs::create_symlink("../" + deep + "/secret/key.txt", ext.Root() / "links/leak");
  support::TempDir out;
  auto run = Kolv().Bounded(512, 60)({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto lines = Lines(run.err);
  // Only the link into the ignored directory warns; the 3,000 links to f.txt produce no warning.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Warning: "); }), 1)
      << run.err;
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Warning: symbolic link " + ext.Path() + "/links/leak is left out: it points to an ignored path"),
            1);
  ASSERT_EQ(Zips(out.Path()).size(), 1u);
  Strings names;
  for (const auto& e : ZipEntries(Zips(out.Path())[0])) names.push_back(e.name);
  // Each of the 3,000 links is packed under its own name.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.starts_with("links/l"); }), 3000);
  EXPECT_EQ(std::count(names.begin(), names.end(), "links/leak"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), deep + "/f.txt"), 1);
  // The raw bytes are searched for the ignored file's text, so it appears under no name.
  EXPECT_EQ(support::ReadFile(Zips(out.Path())[0]).find("PRIVATE"), std::string::npos);
}

TEST(PackageExtension, TooManyFilesLeavesNoZip) {
  Extension ext;
  // 12 entries, "bulk/" and 4988 files make 5001.
  for (int i = 0; i < 4988; ++i) ext.Write("bulk/f" + std::to_string(i), "");
  support::TempDir out;
  auto run = Kolv()({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  // The limit is checked before any zip is written, so the output directory stays empty.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "Error: Trouble packaging extension; filecount 5001 exceeds the limit of 5000 files. Consider adding "
            "entries to the .kolvignore file to ignore unnecessary files.\n");
  EXPECT_TRUE(Zips(out.Path()).empty());

  ext.Remove("bulk/f0");  // exactly 5000 entries pass
  run = Kolv()({"package", "extension", "-p", ext.Path(), "-o", out.Path().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Zips(out.Path()).size(), 1u);
  // Exactly 5000 entries are accepted, so the limit is inclusive.
  EXPECT_EQ(ZipEntries(Zips(out.Path())[0]).size(), 5000u);
}

TEST(PackageExtension, MissingDirectory) {
  support::TempDir dir;
  const std::string missing = (dir.Path() / "nope").string();
  auto run = Kolv()({"package", "extension", "-p", missing});
  EXPECT_EQ(run.exit_code, 1);
  // The message keeps a space before its newline, as kolv prints it.
  EXPECT_EQ(run.err, "Error: Trouble packaging extension: " + missing + " is an invalid file path. \n");
  // The failed run creates neither the missing directory nor anything below it.
  EXPECT_FALSE(stdfs::exists(missing));
}

TEST(PackageExtension, SampleExtension) {
  support::TempDir out;
  // KOLV_SOURCE_DIR is a string macro joined to the literal path at compile time.
  auto run = Kolv()({"package", "extension", "-p", KOLV_SOURCE_DIR "/examples/sample-extension", "-o",
                     out.Path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto zips = Zips(out.Path());
  ASSERT_EQ(zips.size(), 1u);
  Strings names;
  for (const auto& e : ZipEntries(zips[0])) names.push_back(e.name);
  // ".kolvignore" comes first: the ignore file itself is packed, and in byte order '.' sorts
  // before any letter.
  EXPECT_EQ(names.front(), ".kolvignore");
  EXPECT_EQ(std::count(names.begin(), names.end(), "plugins/weather-widget/public/index.html"), 1);
  // With -o pointing elsewhere, the sample tree in the sources is left without a packages/
  // directory.
  EXPECT_FALSE(stdfs::exists(KOLV_SOURCE_DIR "/examples/sample-extension/packages"));
}

}  // namespace
}  // namespace tests::e2e
