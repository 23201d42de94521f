#include "cmd/kolv/commands/git.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/process/process.h"
#include "tests/support/support.h"

namespace cmd::kolv::commands {
namespace {

namespace fs = std::filesystem;
using platform::terminal::StringInput;
using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

// Real git with a private home and no system configuration, run from a
// directory outside any repository.
class GitHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    for (const char* key : {"HOME", "PATH", "GIT_CONFIG_NOSYSTEM", "XDG_CONFIG_HOME", "GIT_DIR", "GIT_WORK_TREE",
                            "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0"}) {
      const char* v = std::getenv(key);
      saved_env_.emplace_back(key, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.Path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::current_path(work_.Path());
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::current_path(saved_cwd_);
    for (const auto& [k, v] : saved_env_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

  std::string Git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", dir.string()});
    auto r = platform::process::Run({.argv = args});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
    return r ? r->out : "";
  }
  fs::path NewRepo() {
    fs::path repo = work_ / "repo";
    fs::create_directories(repo);
    Git(repo, {"init", "-q"});
    return repo;
  }
  void SetIdentity() {
    Git(work_.Path(), {"config", "--global", "user.email", "set@x.io"});
    Git(work_.Path(), {"config", "--global", "user.name", "Set"});
  }

  Logger log_{[this](std::string_view l) {
                if (l.ends_with('\n')) l.remove_suffix(1);
                lines_.emplace_back(l);
              },
              [] { return std::chrono::steady_clock::now(); }};
  std::vector<std::string> lines_;
  TempDir home_, work_;

 private:
  fs::path saved_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  mode_t old_umask_ = 0;
};

TEST_F(GitHelpers, NewRepositoryInADirectoryNamedLikeAnOption) {
  fs::create_directories(work_ / "-n");
  ASSERT_TRUE(isGitInstalled());
  EXPECT_FALSE(isInsideGitRepository("-n"));
  ASSERT_TRUE(createGitRepository("-n"));
  EXPECT_TRUE(fs::is_directory(work_ / "-n" / ".git"));
  EXPECT_TRUE(isInsideGitRepository("-n"));
  EXPECT_EQ(ReadFile(work_ / "-n" / ".gitignore"), "node_modules\n");
  struct stat st {};
  ASSERT_EQ(::stat((work_ / "-n" / ".gitignore").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only untracked files: still a change.
  auto status = gitStatus("-n");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "?? .gitignore");
}

TEST_F(GitHelpers, InitOfferAnsweredNoThenYes) {
  fs::path ext = work_ / "ext";
  fs::create_directories(ext);
  StringInput no("2\n");
  std::ostringstream out;
  ASSERT_TRUE(initGitRepoIfNotExists(log_, ext.string(), no, out));
  EXPECT_FALSE(fs::exists(ext / ".git"));
  EXPECT_NE(out.str().find("Current extension directory is not a Git repository. Create one?"), std::string::npos);
  StringInput yes("yes\n");
  ASSERT_TRUE(initGitRepoIfNotExists(log_, ext.string(), yes, out));
  EXPECT_TRUE(fs::exists(ext / ".git"));
  EXPECT_EQ(lines_, (std::vector<std::string>{"Skipping Git repository creation.", "Git repository created."}));

  // Inside a working tree there is nothing to offer and nothing is read.
  StringInput nothing("");
  std::ostringstream quiet;
  ASSERT_TRUE(initGitRepoIfNotExists(log_, ext.string(), nothing, quiet));
  EXPECT_EQ(quiet.str(), "");

  fs::create_directories(work_ / "other");
  StringInput ended("");
  EXPECT_FALSE(initGitRepoIfNotExists(log_, (work_ / "other").string(), ended, out));
}

TEST_F(GitHelpers, CommitAsksForTheMissingIdentityAndStoresItGlobally) {
  fs::path repo = NewRepo();
  WriteFile(repo / "manifest.json", "{}");
  // Yes; a refused e-mail, then one; a name; an empty message, then one.
  StringInput in("1\nnot-an-email\nme@x.io\nMe Myself\n\n-m is just text\n");
  std::ostringstream out;
  commitChangesIfPresent(log_, repo.string(), in, out);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Changes committed successfully."}));
  const std::string o = out.str();
  EXPECT_NE(o.find("There are uncommitted changes. Do you want to commit them before proceeding?"), std::string::npos);
  EXPECT_NE(o.find("invalid email\n"), std::string::npos);
  EXPECT_NE(o.find("commit message is required\n"), std::string::npos);
  EXPECT_EQ(Git(repo, {"log", "-1", "--format=%an <%ae> %s"}), "Me Myself <me@x.io> -m is just text\n");
  EXPECT_NE(ReadFile(home_ / ".gitconfig").find("me@x.io"), std::string::npos);
  EXPECT_EQ(Git(repo, {"status", "--porcelain"}), "");

  // A clean tree asks nothing.
  StringInput none("");
  std::ostringstream silent;
  commitChangesIfPresent(log_, repo.string(), none, silent);
  EXPECT_EQ(silent.str(), "");
}

TEST_F(GitHelpers, AnsweringNoStillSettlesTheIdentityButCommitsNothing) {
  fs::path repo = NewRepo();
  WriteFile(repo / "a.txt", "a");
  // Set to an empty value counts as set: only the e-mail is asked for.
  Git(work_.Path(), {"config", "--global", "user.name", ""});
  StringInput in("No\nme@x.io\n");
  std::ostringstream out;
  commitChangesIfPresent(log_, repo.string(), in, out);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Skipping committing changes."}));
  EXPECT_EQ(out.str().find("Enter your username:"), std::string::npos);
  EXPECT_NE(out.str().find("Enter your email:"), std::string::npos);
  EXPECT_EQ(Git(repo, {"status", "--porcelain"}), "?? a.txt\n");
}

TEST_F(GitHelpers, FailuresAreReportedAndNeverEscape) {
  fs::path repo = NewRepo();
  SetIdentity();
  WriteFile(repo / "a.txt", "a");
  // A refusing hook makes the commit fail.
  WriteFile(repo / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho hook says no\nexit 1\n");
  fs::permissions(repo / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
  StringInput in("Yes\nmsg\n");
  std::ostringstream out;
  commitChangesIfPresent(log_, repo.string(), in, out);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "commit command output = hook says no\n, err = exit status 1");
  EXPECT_EQ(lines_[1], "Failed to commit changes: exit status 1");

  // Input that ends at the question.
  lines_.clear();
  StringInput ended("");
  commitChangesIfPresent(log_, repo.string(), ended, out);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Prompt failed EOF"}));

  // A query that fails otherwise than with status 1 is a failure, not an
  // unset key: a git that refuses every query and runs the rest.
  lines_.clear();
  auto real = platform::process::Run({.argv = {"sh", "-c", "command -v git"}});
  ASSERT_TRUE(real && real->exit_code == 0);
  std::string realGit = real->out.substr(0, real->out.find('\n'));
  WriteFile(work_ / "bin" / "git", "#!/bin/sh\ncase \" $* \" in *\" config user.\"*) exit 128;; esac\nexec " + realGit +
                                       " \"$@\"\n");
  fs::permissions(work_ / "bin" / "git", fs::perms::owner_all);
  ::setenv("PATH", ((work_ / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
  StringInput yes("Yes\n");
  std::ostringstream printed;
  commitChangesIfPresent(log_, repo.string(), yes, printed);
  EXPECT_TRUE(lines_.empty());
  EXPECT_NE(printed.str().find("initGitConfigIfNotSet exit status 128\n"), std::string::npos) << printed.str();
  // Staged by the refused commit's add, never committed.
  EXPECT_EQ(Git(repo, {"status", "--porcelain"}), "A  a.txt\n");
}

TEST_F(GitHelpers, WithoutGitEverythingIsSkipped) {
  fs::path repo = NewRepo();
  WriteFile(repo / "a.txt", "a");
  ::setenv("PATH", (work_ / "empty-bin").c_str(), 1);
  EXPECT_FALSE(isGitInstalled());
  EXPECT_FALSE(isInsideGitRepository(repo.string()));
  StringInput in("");
  std::ostringstream out;
  commitChangesIfPresent(log_, repo.string(), in, out);
  EXPECT_TRUE(initGitRepoIfNotExists(log_, (work_ / "x").string(), in, out));
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(gitStatus(repo.string()));
}

// What a repository's own configuration names runs during none of the
// queries: not the file-system monitor, not a clean filter (required or
// not, whatever its name), not a hook, while the queries still answer.
TEST_F(GitHelpers, QueriesRunNothingTheRepositoryNames) {
  fs::path repo = NewRepo();
  SetIdentity();
  WriteFile(repo / "tracked.txt", "tracked\n");
  WriteFile(repo / "notes.md", "notes\n");
  WriteFile(repo / ".gitattributes", "*.txt filter=evil\n*.md filter=we=ird\n");
  Git(repo, {"add", "."});
  Git(repo, {"commit", "-q", "-m", "first"});
  const fs::path ran = work_ / "RAN";
  const std::string mark = " >> '" + ran.string() + "'";
  Git(repo, {"config", "core.fsmonitor", "echo FSMONITOR" + mark + "; false"});
  Git(repo, {"config", "filter.evil.clean", "sh -c 'echo CLEAN" + mark + "; cat'"});
  Git(repo, {"config", "filter.evil.required", "true"});
  Git(repo, {"config", "filter.we=ird.process", "sh -c 'echo PROCESS" + mark + "; exit 1'"});
  Git(repo, {"config", "filter.we=ird.required", "true"});
  WriteFile(repo / ".git" / "hooks" / "post-index-change", "#!/bin/sh\necho HOOK" + mark + "\n");
  fs::permissions(repo / ".git" / "hooks" / "post-index-change", fs::perms::owner_all);
  // New times for the tracked files: the status must look at their content.
  for (const char* f : {"tracked.txt", "notes.md"}) {
    fs::last_write_time(repo / f, fs::last_write_time(repo / f) + std::chrono::hours(1));
  }
  WriteFile(repo / "new.txt", "new\n");
  // Set in the environment already: kept, and still set aside for the status.
  ::setenv("GIT_CONFIG_COUNT", "1", 1);
  ::setenv("GIT_CONFIG_KEY_0", "status.showUntrackedFiles", 1);
  ::setenv("GIT_CONFIG_VALUE_0", "all", 1);

  EXPECT_TRUE(isGitInstalled());
  EXPECT_TRUE(isInsideGitRepository(repo.string()));
  auto status = gitStatus(repo.string());
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(*status, "?? new.txt");
  ::chdir(repo.c_str());
  StringInput in("");
  std::ostringstream out;
  EXPECT_TRUE(initGitConfigIfNotSet(log_, in, out));
  EXPECT_FALSE(fs::exists(ran)) << ReadFile(ran);

  // The same repository as git runs it for the user, for comparison.
  ASSERT_TRUE(platform::process::Run({.argv = {"git", "-C", repo.string(), "status", "--porcelain"}}));
  EXPECT_NE(ReadFile(ran).find("FSMONITOR"), std::string::npos) << ReadFile(ran);
}

// A repository inside the extension (a submodule, or one added as it is)
// has a configuration of its own: the status does not look into its work
// tree, so nothing of that configuration runs either.
TEST_F(GitHelpers, ANestedRepositorysConfigurationRunsNothing) {
  fs::path repo = NewRepo();
  SetIdentity();
  fs::path sub = repo / "plugins" / "sub";
  fs::create_directories(sub);
  Git(sub, {"init", "-q"});
  WriteFile(sub / "s.txt", "s\n");
  WriteFile(sub / ".gitattributes", "* filter=subf\n");
  Git(sub, {"add", "."});
  Git(sub, {"commit", "-q", "-m", "sub"});
  Git(repo, {"add", "plugins/sub"});
  Git(repo, {"commit", "-q", "-m", "top"});
  const fs::path ran = work_ / "RAN";
  Git(sub, {"config", "filter.subf.clean", "sh -c 'echo SUBCLEAN >> \"" + ran.string() + "\"; cat'"});
  fs::last_write_time(sub / "s.txt", fs::last_write_time(sub / "s.txt") + std::chrono::hours(1));
  WriteFile(repo / "new.txt", "n");
  auto status = gitStatus(repo.string());
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(*status, "?? new.txt");
  EXPECT_FALSE(fs::exists(ran)) << ReadFile(ran);
}

// A directory laid out as a bare repository (as an archive may carry it,
// no ".git" in sight) with a work tree of itself is no repository to the
// queries, so its hooks never get to run with a commit.
TEST_F(GitHelpers, ADirectoryThatLooksLikeABareRepositoryIsNone) {
  SetIdentity();
  fs::path ext = work_ / "ext";
  WriteFile(ext / "HEAD", "ref: refs/heads/main\n");
  fs::create_directories(ext / "objects");
  fs::create_directories(ext / "refs" / "heads");
  WriteFile(ext / "config", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = .\n");
  WriteFile(ext / "hooks" / "pre-commit", "#!/bin/sh\necho HOOK >> '" + (work_ / "RAN").string() + "'\n");
  fs::permissions(ext / "hooks" / "pre-commit", fs::perms::owner_all);
  WriteFile(ext / "manifest.json", "{}");
  EXPECT_FALSE(isInsideGitRepository(ext.string()));
  StringInput in("Yes\nmsg\n");
  std::ostringstream out;
  commitChangesIfPresent(log_, ext.string(), in, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(work_ / "RAN"));
}

// GIT_DIR and GIT_WORK_TREE (as a hook of another repository exports them)
// do not turn the helpers to that repository: each asks about its own
// directory, and the commit lands there.
TEST_F(GitHelpers, TheEnvironmentDoesNotAimGitElsewhere) {
  SetIdentity();
  fs::path other = work_ / "other";
  fs::create_directories(other);
  Git(other, {"init", "-q"});
  WriteFile(other / "other.txt", "x");
  ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
  ::setenv("GIT_WORK_TREE", other.c_str(), 1);
  fs::path plain = work_ / "plain";
  fs::create_directories(plain);
  EXPECT_FALSE(isInsideGitRepository(plain.string()));
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  fs::path repo = NewRepo();
  WriteFile(repo / "a.txt", "a");
  ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
  ::setenv("GIT_WORK_TREE", other.c_str(), 1);
  auto status = gitStatus(repo.string());
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(*status, "?? a.txt");
  StringInput in("Yes\nmine\n");
  std::ostringstream out;
  commitChangesIfPresent(log_, repo.string(), in, out);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  EXPECT_EQ(lines_, (std::vector<std::string>{"Changes committed successfully."}));
  EXPECT_EQ(Git(repo, {"log", "-1", "--format=%s"}), "mine\n");
  EXPECT_EQ(Git(other, {"status", "--porcelain"}), "?? other.txt\n");
}

// The commit the user agreed to runs their hooks; a hook that says a lot
// and refuses is logged once, its last bytes after a note of the rest.
TEST_F(GitHelpers, TheAgreedCommitRunsTheUsersHookAndALoudOneIsLoggedOnceAndBounded) {
  fs::path repo = NewRepo();
  SetIdentity();
  WriteFile(repo / "a.txt", "a");
  const fs::path hook = repo / ".git" / "hooks" / "pre-commit";
  WriteFile(hook, "#!/bin/sh\necho ran > '" + (work_ / "RAN").string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  StringInput yes("Yes\nfirst\n");
  std::ostringstream out;
  commitChangesIfPresent(log_, repo.string(), yes, out);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Changes committed successfully."}));
  EXPECT_EQ(ReadFile(work_ / "RAN"), "ran\n");

  lines_.clear();
  WriteFile(repo / "b.txt", "b");
  const std::size_t loud = 3u << 20;
  WriteFile(hook, "#!/bin/sh\nhead -c " + std::to_string(loud) + " /dev/zero | tr '\\0' x\necho\necho the last word\nexit 1\n");
  StringInput again("Yes\nsecond\n");
  commitChangesIfPresent(log_, repo.string(), again, out);
  ASSERT_EQ(lines_.size(), 2u);
  const std::string& logged = lines_[0];
  const std::size_t kept = platform::process::kMaxCapturedBytes;
  const std::string note = "[" + std::to_string(loud + 1 + 14 - kept) + " earlier bytes left out]\n";
  EXPECT_EQ(logged.substr(0, 25 + note.size()), "commit command output = " + note + "x") << logged.substr(0, 200);
  EXPECT_TRUE(logged.ends_with("x\nthe last word\n, err = exit status 1")) << logged.substr(logged.size() - 100);
  EXPECT_EQ(logged.size(), std::string("commit command output = , err = exit status 1").size() + note.size() + kept);
  EXPECT_EQ(lines_[1], "Failed to commit changes: exit status 1");
}

}  // namespace
}  // namespace cmd::kolv::commands
