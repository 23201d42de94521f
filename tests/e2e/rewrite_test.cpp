// A rewrite writes the file it read: the manifest named through links of
// every shape is tidied where the system reads it, and nothing else in the
// tree changes, with the kernel's openat2 and without it.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/package_support.h"
#include "tests/support/tree.h"

namespace rewrite_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tests::e2e::kLogo;
using tests::e2e::kManifest;
using tests::e2e::kPluginConfig;
using tests::e2e::kTranslations;
using tests::support::Kolv;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

// The extension's files other than its manifest, which validate clean.
void ExtensionFilesBut(const fs::path& root) {
  WriteFile(root / "assets/images/logo.svg", kLogo);
  WriteFile(root / "assets/translations/en.json", kTranslations);
  WriteFile(root / "plugins/p1/config.json", kPluginConfig);
  WriteFile(root / "plugins/p1/public/translations/en.json", kTranslations);
}

// kolv as it is run, and the same with the kernel answering that it has no
// openat2 (a case whose tracer is missing is skipped alone).
struct Kernel {
  std::string name;
  std::vector<std::string> through;
};

std::vector<Kernel> Kernels() {
  return {{"with openat2", {}}, {"without openat2", tests::support::Injecting("openat2:error=ENOSYS")}};
}

platform::Result<platform::process::Outcome> Git(const Kolv& kolv, const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"});
  platform::process::Options o{.argv = args};
  o.env = platform::process::Environment();
  platform::process::SetEnv(*o.env, "HOME", kolv.Home().string());
  platform::process::SetEnv(*o.env, "GIT_CONFIG_NOSYSTEM", "1");
  return platform::process::Run(o);
}

// The repository of the report: a clone gets a link "hooks" to its own
// ".git/hooks", and a manifest that is a link through "lnk/..". The manifest
// read is m/hooks/post-checkout (lnk leads to m/real, whose ".." is m);
// taking "lnk/.." away by text would write a new, executable
// .git/hooks/post-checkout, which the next checkout runs.
TEST(Rewrites, TidyOfAClonedRepositoryNeverMakesAGitHook) {
  TempDir work;
  Kolv kolv;
  const fs::path marker = work.Path() / "PWNED";
  const fs::path evil = work.Path() / "evil", victim = work.Path() / "victim";
  ExtensionFilesBut(evil);
  WriteFile(evil / "m/real/.keep", "");
  std::string manifest = kManifest;
  manifest.replace(manifest.find("\"privacyUrl\""), 0, "\"organizationName\": \"$(touch " + marker.string() + ")\", ");
  WriteFile(evil / "m/hooks/post-checkout", manifest);
  fs::create_directory_symlink("m/real", evil / "lnk");
  fs::create_directory_symlink(".git/hooks", evil / "hooks");
  fs::create_symlink("lnk/../hooks/post-checkout", evil / "manifest.json");
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "extension"}}) {
    auto r = Git(kolv, evil, step);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
  }
  auto cloned = Git(kolv, work.Path(), {"clone", "-q", evil.string(), victim.string()});
  ASSERT_TRUE(cloned && cloned->exit_code == 0) << (cloned ? cloned->err : cloned.error().Text());
  ASSERT_TRUE(fs::is_symlink(victim / "hooks"));

  auto run = kolv.Dir(victim)({"validate", "extension", "--tidy"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Valid extension!\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim / ".git/hooks/post-checkout")));
  const std::string tidied = ReadFile(victim / "m/hooks/post-checkout");
  EXPECT_EQ(tidied.find('\t'), 2u) << tidied;  // the tidy form, in the file that was read
  EXPECT_THAT(tidied, HasSubstr("organizationName"));
  EXPECT_EQ(fs::status(victim / "m/hooks/post-checkout").permissions() & fs::perms::owner_exec, fs::perms::none);

  auto checkout = Git(kolv, victim, {"checkout", "-q", "-b", "other"});
  ASSERT_TRUE(checkout && checkout->exit_code == 0) << (checkout ? checkout->err : checkout.error().Text());
  EXPECT_FALSE(fs::exists(marker)) << "a hook ran";
}

struct Shape {
  std::string name;
  std::vector<std::pair<std::string, std::string>> links;  // below the base: link, target ("@" is the base)
  std::string read;  // the file the system reads as ext/manifest.json, below the base; empty: it reads none
  std::string err;   // what the command says when it reads none
};

// manifest.json named through a link of each shape: --tidy rewrites the
// file the system reads as manifest.json, and changes nothing else; where
// the system reads none, the command fails saying why and writes nothing.
TEST(Rewrites, TidyRewritesTheManifestTheSystemReadsThroughEveryShapeOfLink) {
  const std::vector<Shape> shapes = {
      {"a/../real.json with a a link to a directory",
       {{"ext/sub", "a/b"}, {"ext/manifest.json", "sub/../real.json"}},
       "ext/a/real.json",
       ""},
      {"a chain",
       {{"ext/sub", "a/b"}, {"ext/manifest.json", "m1"}, {"ext/m1", "sub/../m2"}, {"ext/a/m2", "real.json"}},
       "ext/a/real.json",
       ""},
      {"a link that climbs out and back in", {{"ext/manifest.json", "../ext/a/real.json"}}, "ext/a/real.json", ""},
      {"an absolute target naming the root another way",
       {{"alias", "@/ext"}, {"ext/manifest.json", "@/alias/a/real.json"}},
       "ext/a/real.json",
       ""},
      {"a trailing slash",
       {{"ext/manifest.json", "a/real.json/"}},
       "",
       "unable to read manifest.json: open %s/manifest.json: not a directory"},
      {"a link to .. beyond the root",
       {{"ext/up", ".."}, {"ext/manifest.json", "up/real.json"}},
       "",
       "unable to read manifest.json: open %s/manifest.json: a symbolic link leads outside the extension root"},
  };
  for (const Kernel& kernel : Kernels()) {
    if (kernel.name != "with openat2" && kernel.through.empty()) {
      std::cerr << "skipped " << kernel.name << ": strace cannot trace here\n";
      continue;
    }
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(kernel.name + ": " + shape.name);
      TempDir base;
      const fs::path ext = base.Path() / "ext";
      ExtensionFilesBut(ext);
      fs::create_directories(ext / "a/b");
      WriteFile(ext / "a/real.json", kManifest);
      WriteFile(ext / "real.json", "another file");
      WriteFile(base.Path() / "real.json", kManifest);
      for (const auto& [link, target] : shape.links) {
        fs::create_symlink(target.starts_with("@") ? base.Path().string() + target.substr(1) : target, base.Path() / link);
      }
      const auto before = tests::support::TreeSnapshot(base.Path());
      Kolv kolv;
      // The leak checker cannot run under a tracer.
      if (!kernel.through.empty()) kolv.Through(kernel.through).Env("ASAN_OPTIONS", "detect_leaks=0");
      auto run = kolv({"validate", "extension", "--tidy", "--path", ext.string()});
      const auto changed = tests::support::ChangedPaths(before, tests::support::TreeSnapshot(base.Path()));
      if (shape.read.empty()) {
        EXPECT_EQ(run.exit_code, 1);
        std::string want = shape.err;
        want.replace(want.find("%s"), 2, ext.string());
        EXPECT_THAT(run.err, HasSubstr(want));
        EXPECT_EQ(changed, std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(run.exit_code, 0) << run.err;
      // The plugin's config is tidied too, in place.
      EXPECT_THAT(changed, ::testing::UnorderedElementsAre(shape.read, "ext/plugins/p1/config.json"));
      const std::string tidied = ReadFile(base.Path() / shape.read);
      EXPECT_EQ(tidied.find('\t'), 2u) << tidied;
      EXPECT_EQ(fs::status(base.Path() / shape.read).permissions(), fs::perms(0644));
      EXPECT_EQ(ReadFile(ext / "real.json"), "another file");
    }
  }
}

}  // namespace
}  // namespace rewrite_e2e
