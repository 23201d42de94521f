// The configuration hook and file as the built tool handles them: which file
// is read, what replaces the root flags, what logout writes and with which
// permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/support.h"

namespace {
namespace fs = std::filesystem;
using tests::support::FakeServer;
using tests::support::Kolv;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

// The permission bits, setuid, setgid and sticky included; 0 when stat fails, so a missing file
// never equals 0600.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A signed-in file: both credential sections hold values beginning "SECRET" that the tests search
// output for, next to datacenter and local-port, which logout keeps.
const std::string kSignedIn = R"({
  "datacenter": "gov1",
  "local-port": "8080",
  "veylaconnect": {"access_token": "SECRET-ACCESS", "refresh_token": "SECRET-REFRESH",
                   "claims": {"sub": "user-1", "preferred_username": "dev"}},
  "ldap": {"session": "SECRET-SESSION", "groups": ["g1"], "user": "dev"}
})";

// With HOME unset, both a command and --help fail with the same message and print nothing, so the
// home lookup comes before argument parsing.
TEST(CliConfigTest, MissingHomeDirectoryStopsBeforeParsing) {
  Kolv kolv;
  kolv.Unenv("HOME");
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"--help"}}) {
    auto r = kolv(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "unable to identify user home directory: $HOME is not defined\n");
    EXPECT_EQ(r.out, "");
  }
}

// A file named with --config must exist; the message repeats the path, once in its own text and
// once in the open error.
TEST(CliConfigTest, ANamedFileThatIsMissingFails) {
  Kolv kolv;
  TempDir dir;
  std::string missing = (dir / "nope.json").string();
  auto r = kolv({"version", "--config", missing});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "unable to read config file at " + missing + " because open " + missing +
                       ": no such file or directory\n");
  EXPECT_EQ(r.out, "");
}

// An absent default file is accepted, and version does not create it.
TEST(CliConfigTest, AMissingDefaultFileIsNoError) {
  Kolv kolv;
  auto r = kolv({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(kolv.ConfigFile()));
}

// The parse error begins with the fixed prefix but quotes none of the file, checked by the absence
// of "SECRET" in stderr.
TEST(CliConfigTest, UnreadableContentFailsWithoutShowingIt) {
  Kolv kolv;
  WriteFile(kolv.ConfigFile(), "{\"veylaconnect\": {\"access_token\": \"SECRET-ACCESS\" broken");
  auto r = kolv({"version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("unable to read config file at " + kolv.ConfigFile().string() +
                                " because While parsing config: "))
      << r.err;
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// Starts at 0644 to show logout narrows the file to 0600; the credential sections become {} and
// keys are sorted with two-space indentation.
TEST(CliConfigTest, LogoutKeepsTheDataCenterAndWritesOwnerOnly) {
  Kolv kolv;
  WriteFile(kolv.ConfigFile(), kSignedIn);
  fs::permissions(kolv.ConfigFile(), fs::perms(0644));
  auto r = kolv({"logout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Logged out. Run 'kolv init' to reauthenticate.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Mode(kolv.ConfigFile()), 0600u);
  EXPECT_EQ(ReadFile(kolv.ConfigFile()),
            "{\n  \"datacenter\": \"gov1\",\n  \"ldap\": {},\n  \"local-port\": \"8080\",\n  \"veylaconnect\": {}\n}");
  // Nothing else is left in the directory (no temporary file).
  int entries = 0;
  // The config file is expected to be the directory's only entry, so any file left over from
  // writing would raise the count to two.
  for (const auto& e : fs::directory_iterator(kolv.ConfigFile().parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// The store reads a key under any spelling of its parts ("a.b" inside {}
// or "b" inside "a"): logout removes the credentials under every one, and
// the next command sends neither.
TEST(CliConfigTest, LogoutRemovesCredentialsHoweverTheFileSpellsThem) {
  // Dotted top-level keys; the same in mixed case beside a nested section; and a nested section
  // with a dotted child beside a dotted top-level key for the same section.
  const std::vector<std::string> files = {
      R"({"datacenter":"pdx1","veylaconnect.access_token":"STILL-HERE","ldap.session":"LDAP-STILL"})",
      R"({"datacenter":"pdx1","VeylaConnect.Access_Token":"STILL-HERE","ldap":{"user":"u"},"LDAP.SESSION":"LDAP-STILL"})",
      R"({"datacenter":"pdx1","veylaconnect":{"claims.sub":"u"},"veylaconnect.access_token":"STILL-HERE",)"
      R"("ldap.session":"LDAP-STILL"})",
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    Kolv kolv;
    WriteFile(kolv.ConfigFile(), file);
    auto r = kolv({"logout"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Logged out. Run 'kolv init' to reauthenticate.\n");
    const std::string written = ReadFile(kolv.ConfigFile());
    EXPECT_EQ(written.find("STILL-HERE"), std::string::npos) << written;
    EXPECT_EQ(written.find("LDAP-STILL"), std::string::npos) << written;
    EXPECT_NE(written.find("\"datacenter\": \"pdx1\""), std::string::npos) << written;

    // A follow-up command against a fake registry with no routes; at least one request must
    // arrive, and none may carry the old token or session.
    FakeServer registry;
    auto next = kolv({"view", "team", "-t", "TEAM_11111111-1111-4111-8111-111111111111", "--local-registry",
                      "--local-port", std::to_string(registry.Port())});
    ASSERT_FALSE(registry.Requests().empty()) << next.err;
    for (const auto& q : registry.Requests()) {
      EXPECT_NE(q.Header("authorization"), "Bearer STILL-HERE");
      EXPECT_EQ(q.Header("cookie").find("LDAP-STILL"), std::string::npos) << q.Header("cookie");
    }
  }
}

// --config redirects logout: the named file goes from 0666 to 0600 and loses its secrets, and no
// default file appears.
TEST(CliConfigTest, LogoutWritesTheNamedFileOwnerOnly) {
  Kolv kolv;
  TempDir dir;
  fs::path named = dir / "other.json";
  WriteFile(named, kSignedIn);
  fs::permissions(named, fs::perms(0666));
  auto r = kolv({"logout", "--config", named.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Mode(named), 0600u);
  EXPECT_EQ(ReadFile(named).find("SECRET"), std::string::npos);
  EXPECT_FALSE(fs::exists(kolv.ConfigFile()));
}

// With no config stored, logout succeeds without creating a file.
TEST(CliConfigTest, LogoutWithNothingStoredWritesNothing) {
  Kolv kolv;
  auto r = kolv({"logout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(kolv.ConfigFile()));
}

// Files no command may choke on, under a memory bound and a time-out far
// above what reading them costs: each ends with the reason and exit code 1
// before any action, or is read in linear time.
TEST(CliConfigTest, HostileFilesFailAtOnceOrAreReadInLinearTime) {
  // 16,000 sibling empty objects, "k0": {} through "k15999": {}.
  std::string children;
  for (int i = 0; i < 16000; ++i) children += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": {}";
  // "a" followed by 200,000 ".a" makes one key of 200,001 dotted parts.
  std::string dotted = "a";
  for (int i = 0; i < 200000; ++i) dotted += ".a";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // An empty reason means the command succeeds and the rewritten file is checked instead; a "%s"
    // in the reason stands for the config path.
    std::string reason;  // empty: logout succeeds
    std::vector<std::vector<std::string>> commands = {{"version"}};
  } cases[] = {
      {"number too large for a double", [](const fs::path& p) { WriteFile(p, "{\"local-port\": 1e400}"); },
       "While parsing config: number out of range at line 1, column 20", {{"version"}, {"logout"}, {"init"}}},
      {"negative number too large", [](const fs::path& p) { WriteFile(p, "{\"a\": [-1e999]}"); },
       "While parsing config: number out of range at line 1, column 13"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "open %s: not a regular file"},
      {"300 MB", [](const fs::path& p) { WriteFile(p, "{}"); fs::resize_file(p, 300u << 20); },
       "While parsing config: the file is larger than 4 MiB"},
      {"a key of 200,001 parts", [&](const fs::path& p) { WriteFile(p, "{\"veylaconnect\": {\"" + dotted + "\": 1}}"); },
       "While parsing config: nested deeper than 64 levels"},
      {"16,000 empty objects below one key",
       [&](const fs::path& p) { WriteFile(p, "{\"datacenter\": \"gov1\", \"veylaconnect\": {" + children + "}}"); }, "",
       {{"logout"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kolv kolv;
    kolv.Bounded(256, 60);
    // mkfifo does not create parent directories, so the config directory is made first.
    fs::create_directories(kolv.ConfigFile().parent_path());
    c.make(kolv.ConfigFile());
    for (const auto& args : c.commands) {
      auto r = kolv(args);
      if (c.reason.empty()) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(ReadFile(kolv.ConfigFile()), "{\n  \"datacenter\": \"gov1\",\n  \"veylaconnect\": {}\n}");
        continue;
      }
      std::string reason = c.reason;
      // Only the first "%s" is replaced, with this run's config path.
      if (auto at = reason.find("%s"); at != std::string::npos) reason.replace(at, 2, kolv.ConfigFile().string());
      EXPECT_EQ(r.exit_code, 1) << args[0];
      EXPECT_EQ(r.err, "unable to read config file at " + kolv.ConfigFile().string() + " because " + reason + "\n")
          << args[0];
      EXPECT_EQ(r.out, "");
    }
  }
}

// KOLV_LOCAL_PORT replaces the stored 8080 and is written, while nothing containing "registry"
// reaches the file, neither the environment's domain nor a default one.
TEST(CliConfigTest, EnvironmentOverridesOfKnownKeysAreWrittenDefaultsAreNot) {
  Kolv kolv;
  WriteFile(kolv.ConfigFile(), kSignedIn);
  kolv.Env("KOLV_LOCAL_PORT", "9000").Env("KOLV_REGISTRY_DOMAIN", "registry.test");
  auto r = kolv({"logout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string written = ReadFile(kolv.ConfigFile());
  EXPECT_NE(written.find("\"local-port\": \"9000\""), std::string::npos) << written;
  EXPECT_EQ(written.find("registry"), std::string::npos) << written;
  EXPECT_EQ(written.find("corvantis"), std::string::npos) << written;
}

// The self-update check shows whether the hook saw `disable-autoupdate` set:
// a check asks the download area for "sha.txt".
class CliAutoUpdateTest : public ::testing::Test {
 protected:
  // Clears KOLV_DISABLE_AUTOUPDATE so checks can happen, and points downloads at the fake area.
  void SetUp() override { kolv.Unenv("KOLV_DISABLE_AUTOUPDATE").Env("KOLV_DOWNLOAD_AREA", area.Url()); }
  // Any request to the area counts as a check.
  bool Checked() const { return !area.Requests().empty(); }
  FakeServer area;  // answers 404: a check fails the command
  Kolv kolv;
};

// The failed check ends the run before version prints anything, with exit 1.
TEST_F(CliAutoUpdateTest, RunsBeforeTheActionUnlessDisabled) {
  auto r = kolv({"version"});
  EXPECT_TRUE(Checked());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Failed to retrieve latest verison for kolv: unable to check latest version of kolv. Try running "
            "command again.\n");
  ASSERT_FALSE(area.Requests().empty());
  EXPECT_TRUE(area.Requests().front().path.ends_with("/sha.txt")) << area.Requests().front().path;
}

// No arguments, "view" without a subcommand, and --help all succeed without touching the area.
TEST_F(CliAutoUpdateTest, HelpNeverChecks) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"view"}, {"version", "--help"}}) {
    auto r = kolv(args);
    EXPECT_EQ(r.exit_code, 0);
  }
  EXPECT_FALSE(Checked());
}

// Each of the three sources alone turns the check off.
TEST_F(CliAutoUpdateTest, DisabledByFlagEnvironmentOrFile) {
  EXPECT_EQ(kolv({"version", "--disable-autoupdate"}).exit_code, 0);
  EXPECT_FALSE(Checked());

  kolv.Env("KOLV_DISABLE_AUTOUPDATE", "true");
  EXPECT_EQ(kolv({"version"}).exit_code, 0);
  EXPECT_FALSE(Checked());

  kolv.Unenv("KOLV_DISABLE_AUTOUPDATE");
  WriteFile(kolv.ConfigFile(), R"({"disable-autoupdate": true})");
  EXPECT_EQ(kolv({"version"}).exit_code, 0);
  EXPECT_FALSE(Checked());
}

TEST_F(CliAutoUpdateTest, FileAndEnvironmentBeatTheCommandLine) {
  // The string "false" in the file outweighs the flag, so the check runs and fails.
  WriteFile(kolv.ConfigFile(), R"({"disable-autoupdate": "false"})");
  EXPECT_EQ(kolv({"version", "--disable-autoupdate"}).exit_code, 1);
  EXPECT_TRUE(Checked());
  area.Clear();

  fs::remove(kolv.ConfigFile());
  // With the file removed, an environment "false" also outweighs the flag.
  kolv.Env("KOLV_DISABLE_AUTOUPDATE", "false");
  EXPECT_EQ(kolv({"version", "--disable-autoupdate"}).exit_code, 1);
  EXPECT_TRUE(Checked());
  area.Clear();

  // The environment comes before the file.
  WriteFile(kolv.ConfigFile(), R"({"disable-autoupdate": true})");
  EXPECT_EQ(kolv({"version"}).exit_code, 1);
  EXPECT_TRUE(Checked());
  area.Clear();

  // A value the flag does not accept is ignored.
  kolv.Env("KOLV_DISABLE_AUTOUPDATE", "maybe");
  fs::remove(kolv.ConfigFile());
  EXPECT_EQ(kolv({"version", "--disable-autoupdate"}).exit_code, 0);
  EXPECT_FALSE(Checked());
}

// update checks even with autoupdate disabled; the stable channel is the default and -r beta
// switches the path to beta, and both fail on the area's 404.
TEST_F(CliAutoUpdateTest, UpdateAloneRunsTheSelfUpdate) {
  kolv.Env("KOLV_DISABLE_AUTOUPDATE", "true");
  auto r = kolv({"update"});
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_EQ(area.Requests().size(), 1u);
  EXPECT_EQ(area.Requests()[0].path, "/static/plugin-framework/downloads/stable/linux/sha.txt");
  area.Clear();
  kolv({"update", "kolv", "-r", "beta"});
  ASSERT_EQ(area.Requests().size(), 1u);
  EXPECT_EQ(area.Requests()[0].path, "/static/plugin-framework/downloads/beta/linux/sha.txt");
}

}  // namespace
