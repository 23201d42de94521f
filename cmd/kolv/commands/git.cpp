#include "cmd/kolv/commands/git.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/kolv/commands/helpers.h"
#include "internal/prompt/prompt.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/path.h"
#include "platform/process/process.h"
#include "platform/terminal/select.h"

namespace cmd::kolv::commands {
namespace {

constexpr const char* kCreateRepoQuestion = "Current extension directory is not a Git repository. Create one?";
constexpr const char* kCommitQuestion = "There are uncommitted changes. Do you want to commit them before proceeding?";

struct GitRun {
  int exitCode = 0;
  std::string out;
  std::uint64_t leftOut = 0;  // bytes of output before out, dropped
};

// What git said, as a failure carries it: the kept end of its output after a
// note of what was left out. Made once; errors and log lines refer to it.
struct GitOutput {
  std::string text;
};

// How git is run: a query (of a repository this tool may not have made,
// which can be anything an archive or another tool left) runs nothing the
// repository's configuration names; what the user agreed to (the commit)
// runs as git always does, the user's own hooks included.
enum class Mode { kQuery, kUserCommand };

// Before the subcommand of every query: no file-system monitor (a command of
// core.fsmonitor, or a daemon for "true"), no hook (and the index is not
// rewritten, so not even post-index-change runs), and no repository found by
// looking like a bare one, whose configuration an extension could hold.
constexpr std::array<const char*, 7> kQueryOptions = {"--no-optional-locks",
                                                      "-c", "core.fsmonitor=false",
                                                      "-c", "core.hooksPath=/dev/null",
                                                      "-c", "safe.bareRepository=explicit"};

// Variables that aim git at another repository than the directory it is
// asked about (git exports them to a hook, so kolv started from another
// repository's hook inherits them).
constexpr std::array<const char*, 9> kRepositoryVariables = {
    "GIT_DIR",         "GIT_WORK_TREE", "GIT_INDEX_FILE",         "GIT_OBJECT_DIRECTORY",
    "GIT_COMMON_DIR",  "GIT_PREFIX",    "GIT_IMPLICIT_WORK_TREE", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE"};

// Configuration set for one run through the environment, after any the
// environment already sets: a key passes as it is, whatever it holds.
using ConfigOverrides = std::vector<std::pair<std::string, std::string>>;

// The directory as git gets it: absolute and cleaned, so no name can pass
// for an option.
std::string absoluteDir(const std::string& dir) {
  if (platform::fsutil::IsAbs(dir)) return platform::fsutil::Clean(dir);
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return platform::fsutil::Join({".", dir});
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return platform::fsutil::Join({buf, dir});
}

// This process's environment without the repository variables, with the
// overrides numbered after the environment's own GIT_CONFIG_COUNT entries.
platform::Result<std::vector<std::string>> gitEnvironment(const ConfigOverrides& overrides) {
  std::vector<std::string> env = platform::process::Environment();
  for (const char* name : kRepositoryVariables) platform::process::UnsetEnv(env, name);
  if (overrides.empty()) return env;
  std::uint64_t next = 0;
  if (const char* count = std::getenv("GIT_CONFIG_COUNT"); count != nullptr && *count != '\0') {
    const std::string_view text(count);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), next);
    if (ec != std::errc() || end != text.data() + text.size()) {
      return platform::Fail("git: GIT_CONFIG_COUNT is not a count");
    }
  }
  for (const auto& [key, value] : overrides) {
    platform::process::SetEnv(env, "GIT_CONFIG_KEY_" + std::to_string(next), key);
    platform::process::SetEnv(env, "GIT_CONFIG_VALUE_" + std::to_string(next), value);
    ++next;
  }
  platform::process::SetEnv(env, "GIT_CONFIG_COUNT", std::to_string(next));
  return env;
}

// Runs git; a start failure is the error, any exit status is the outcome.
platform::Result<GitRun> runGit(std::vector<std::string> args, Mode mode, bool combined = false,
                                const ConfigOverrides& overrides = {}) {
  if (mode == Mode::kQuery) args.insert(args.begin(), kQueryOptions.begin(), kQueryOptions.end());
  args.insert(args.begin(), "git");
  auto env = gitEnvironment(overrides);
  if (!env) return std::unexpected(env.error());
  platform::process::Options options{.argv = std::move(args), .env = std::move(*env), .combine_output = combined};
  auto outcome = platform::process::Run(options);
  if (!outcome) return std::unexpected(outcome.error());
  return GitRun{.exitCode = outcome->exit_code, .out = std::move(outcome->out), .leftOut = outcome->out_left_out};
}

platform::Error exitStatus(int code) { return platform::Error("exit status " + std::to_string(code)); }

// Output that must succeed.
platform::Result<std::string> gitOutput(std::vector<std::string> args, Mode mode, bool combined = false,
                                        const ConfigOverrides& overrides = {}) {
  auto run = runGit(std::move(args), mode, combined, overrides);
  if (!run) return std::unexpected(run.error());
  if (run->exitCode != 0) {
    return std::unexpected(
        exitStatus(run->exitCode).With(GitOutput{platform::process::LeftOutNote(run->leftOut) + run->out}));
  }
  return std::move(run->out);
}

std::string trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

// What git said with a failure (empty when it said nothing), with its own
// line breaks: passed to the log as an error value, not as a text that is
// shown on one line.
platform::Error capturedOutput(const platform::Error& err) {
  const GitOutput* out = err.Find<GitOutput>();
  return platform::Error(out ? out->text : "");
}

// The status runs the clean filters of files whose stat no longer matches
// the index, and the repository's configuration names them: each filter it
// names is set empty (git then filters nothing) and not required, for that
// query only. A listing cut short could miss one, so it fails the query.
platform::Result<ConfigOverrides> filterOverrides(const std::string& abs) {
  auto run = runGit({"-C", abs, "config", "--null", "--name-only", "--get-regexp", "^filter\\."}, Mode::kQuery);
  if (!run) return std::unexpected(run.error());
  if (run->exitCode == 1) return ConfigOverrides{};
  if (run->exitCode != 0) return std::unexpected(exitStatus(run->exitCode));
  if (run->leftOut != 0) return platform::Fail("git: too many filter settings to set aside");
  ConfigOverrides overrides;
  std::string_view names(run->out);
  while (!names.empty()) {
    const std::size_t end = std::min(names.find('\0'), names.size());
    const std::string_view key = names.substr(0, end);
    names.remove_prefix(std::min(end + 1, names.size()));
    const std::string_view variable = key.substr(key.rfind('.') + 1);
    if (variable == "clean" || variable == "process") overrides.emplace_back(key, "");
    if (variable == "required") overrides.emplace_back(key, "false");
  }
  return overrides;
}

// A query of one configuration key: status 1 means unset, so an empty answer.
platform::Result<std::string> gitConfigValue(const std::string& key) {
  auto run = runGit({"config", key}, Mode::kQuery);
  if (!run) return std::unexpected(run.error());
  if (run->exitCode == 1) return std::string();
  if (run->exitCode != 0) return std::unexpected(exitStatus(run->exitCode));
  return std::move(run->out);
}

platform::Result<std::string> askLine(const std::string& question, platform::terminal::ValidateFunc check,
                                      platform::terminal::Input& in, std::ostream& out) {
  internal::prompt::Prompt p{.Question = question, .Default = "", .Validate = std::move(check), .Reader = &in,
                             .Writer = &out};
  return p.Run();
}

// One identity question whose answer goes into the global git
// configuration under key; each failure is logged once.
platform::Status askGitIdentity(Logger& log, const std::string& question, platform::terminal::ValidateFunc check,
                                const char* key, const char* setFailure, platform::terminal::Input& in,
                                std::ostream& out) {
  auto answer = askLine(question, std::move(check), in, out);
  if (!answer) {
    log.Infof("Prompt failed %v", answer.error());
    return std::unexpected(answer.error());
  }
  if (auto set = gitOutput({"config", "--global", key, *answer}, Mode::kQuery); !set) {
    log.Infof(setFailure, set.error());
    return std::unexpected(set.error());
  }
  return {};
}

platform::Result<platform::terminal::Choice> askChoice(const std::string& label, std::vector<std::string> items,
                                                       platform::terminal::Input& in, std::ostream& out) {
  platform::terminal::Select select{.label = label, .items = std::move(items), .in = &in, .out = &out};
  return select.Run();
}

}  // namespace

bool isGitInstalled() {
  auto out = gitOutput({"version"}, Mode::kQuery);
  return out && !out->empty();
}

bool isInsideGitRepository(const std::string& dir) {
  auto out = gitOutput({"-C", absoluteDir(dir), "rev-parse", "--is-inside-work-tree"}, Mode::kQuery);
  return out && trimSpace(*out) == "true";
}

platform::Status createGitRepository(const std::string& dir) {
  const std::string abs = absoluteDir(dir);
  if (auto out = gitOutput({"init", abs}, Mode::kUserCommand); !out) return std::unexpected(out.error());
  // Written through the extension's file policy: a ".gitignore" that is a
  // link leading out of the extension is refused, not written through.
  auto opened = loadPath(abs);
  if (!opened) return std::unexpected(opened.error());
  auto root = opened->For(".gitignore");
  if (!root) return std::unexpected(root.error());
  return (*root)->WriteFile(".gitignore", kGitIgnore, 0644);
}

platform::Result<std::string> gitStatus(const std::string& dir) {
  const std::string abs = absoluteDir(dir);
  auto filters = filterOverrides(abs);
  if (!filters) return std::unexpected(filters.error());
  // A submodule's own changes are left alone: telling them would run git in
  // it, under its own configuration, and the commit offered does not take
  // them anyway.
  auto out = gitOutput({"-C", abs, "status", "--porcelain", "--ignore-submodules=dirty"}, Mode::kQuery, false,
                       *filters);
  if (!out) return std::unexpected(out.error());
  return trimSpace(*out);
}

platform::Status gitAddAll(Logger& log, const std::string& dir) {
  auto out = gitOutput({"-C", absoluteDir(dir), "add", "."}, Mode::kUserCommand, /*combined=*/true);
  if (!out) {
    log.Infof("gitaddall output = %s, err = %v", capturedOutput(out.error()), out.error());
    return std::unexpected(out.error());
  }
  return {};
}

platform::Status commitChanges(Logger& log, const std::string& dir, const std::string& message) {
  if (auto ok = gitAddAll(log, dir); !ok) return ok;
  auto out = gitOutput({"-C", absoluteDir(dir), "commit", "-m", message}, Mode::kUserCommand, /*combined=*/true);
  if (!out) {
    log.Infof("commit command output = %s, err = %v", capturedOutput(out.error()), out.error());
    return std::unexpected(out.error());
  }
  return {};
}

platform::Status initGitConfigIfNotSet(Logger& log) {
  return initGitConfigIfNotSet(log, platform::terminal::Stdin(), std::cout);
}

platform::Status initGitConfigIfNotSet(Logger& log, platform::terminal::Input& in, std::ostream& out) {
  auto email = gitConfigValue("user.email");
  if (!email) return std::unexpected(email.error());
  auto name = gitConfigValue("user.name");
  if (!name) return std::unexpected(name.error());

  // A key set even to an empty value prints a line feed and is left alone.
  if (email->empty()) {
    auto set = askGitIdentity(
        log, "Enter your email:",
        [](const std::string& a) -> platform::Status {
          if (a.empty() || a.find('@') == std::string::npos) return platform::Fail("invalid email");
          return {};
        },
        "user.email", "Error setting email: %v", in, out);
    if (!set) return set;
  }
  if (name->empty()) {
    auto set = askGitIdentity(
        log, "Enter your username:",
        [](const std::string& a) -> platform::Status {
          if (a.empty()) return platform::Fail("username cannot be empty");
          return {};
        },
        "user.name", "Error setting username: %v", in, out);
    if (!set) return set;
  }
  return {};
}

platform::Status initGitRepoIfNotExists(Logger& log, const std::string& dir) {
  return initGitRepoIfNotExists(log, dir, platform::terminal::Stdin(), std::cout);
}

platform::Status initGitRepoIfNotExists(Logger& log, const std::string& dir, platform::terminal::Input& in,
                                        std::ostream& out) {
  if (!isGitInstalled() || isInsideGitRepository(dir)) return {};
  auto choice = askChoice(kCreateRepoQuestion, {"yes", "no"}, in, out);
  if (!choice) return std::unexpected(choice.error());
  if (choice->label == "no") {
    log.Info("Skipping Git repository creation.");
    return {};
  }
  if (auto ok = createGitRepository(dir); !ok) {
    return platform::Fail(platform::Error("Error: Trouble creating git repo. Try rerunning 'kolv create extension'.",
                                          ok.error()));
  }
  log.Info("Git repository created.");
  return {};
}

void commitChangesIfPresent(Logger& log, const std::string& dir) {
  commitChangesIfPresent(log, dir, platform::terminal::Stdin(), std::cout);
}

void commitChangesIfPresent(Logger& log, const std::string& dir, platform::terminal::Input& in, std::ostream& out) {
  if (!isGitInstalled() || !isInsideGitRepository(dir)) return;
  auto status = gitStatus(dir);
  if (!status || status->empty()) return;

  auto choice = askChoice(kCommitQuestion, {"Yes", "No"}, in, out);
  if (!choice) {
    log.Infof("Prompt failed %v", choice.error());
    return;
  }
  // Asked whatever the answer, so a later commit of the user's has an author.
  if (auto ok = initGitConfigIfNotSet(log, in, out); !ok) {
    out << "initGitConfigIfNotSet " << ok.error().Text() << "\n" << std::flush;
    return;
  }
  if (choice->label == "No") {
    log.Info("Skipping committing changes.");
    return;
  }
  auto message = askLine(
      "Enter commit message",
      [](const std::string& a) -> platform::Status {
        if (a.empty()) return platform::Fail("commit message is required");
        return {};
      },
      in, out);
  if (!message) {
    log.Infof("Prompt failed %v", message.error());
    return;
  }
  if (auto ok = commitChanges(log, dir, *message); !ok) {
    log.Infof("Failed to commit changes: %v", ok.error());
    return;
  }
  log.Info("Changes committed successfully.");
}

}  // namespace cmd::kolv::commands
