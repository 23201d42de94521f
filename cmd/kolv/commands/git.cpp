#include "cmd/kolv/commands/git.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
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
};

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

// Runs git; a start failure is the error, any exit status is the outcome.
platform::Result<GitRun> runGit(std::vector<std::string> args, bool combined = false) {
  args.insert(args.begin(), "git");
  platform::process::Options options{.argv = std::move(args), .combine_output = combined};
  auto outcome = platform::process::Run(options);
  if (!outcome) return std::unexpected(outcome.error());
  return GitRun{.exitCode = outcome->exit_code, .out = std::move(outcome->out)};
}

platform::Error exitStatus(int code) { return platform::Error("exit status " + std::to_string(code)); }

// Output that must succeed.
platform::Result<std::string> gitOutput(std::vector<std::string> args, bool combined = false) {
  auto run = runGit(std::move(args), combined);
  if (!run) return std::unexpected(run.error());
  if (run->exitCode != 0) return std::unexpected(exitStatus(run->exitCode).With(run->out));
  return std::move(run->out);
}

std::string trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

// A combined-output failure with what git said.
std::string capturedOutput(const platform::Error& err) {
  const std::string* out = err.Find<std::string>();
  return out ? *out : "";
}

// A query of one configuration key: status 1 means unset, so an empty answer.
platform::Result<std::string> gitConfigValue(const std::string& key) {
  auto run = runGit({"config", key});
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
  if (auto set = gitOutput({"config", "--global", key, *answer}); !set) {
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
  auto out = gitOutput({"version"});
  return out && !out->empty();
}

bool isInsideGitRepository(const std::string& dir) {
  auto out = gitOutput({"-C", absoluteDir(dir), "rev-parse", "--is-inside-work-tree"});
  return out && trimSpace(*out) == "true";
}

platform::Status createGitRepository(const std::string& dir) {
  const std::string abs = absoluteDir(dir);
  if (auto out = gitOutput({"init", abs}); !out) return std::unexpected(out.error());
  // Written through the extension's file policy: a ".gitignore" that is a
  // link leading out of the extension is refused, not written through.
  auto opened = loadPath(abs);
  if (!opened) return std::unexpected(opened.error());
  auto root = opened->For(".gitignore");
  if (!root) return std::unexpected(root.error());
  return (*root)->WriteFile(".gitignore", kGitIgnore, 0644);
}

platform::Result<std::string> gitStatus(const std::string& dir) {
  auto out = gitOutput({"-C", absoluteDir(dir), "status", "--porcelain"});
  if (!out) return std::unexpected(out.error());
  return trimSpace(*out);
}

platform::Status gitAddAll(Logger& log, const std::string& dir) {
  auto out = gitOutput({"-C", absoluteDir(dir), "add", "."}, /*combined=*/true);
  if (!out) {
    log.Infof("gitaddall output = %s, err = %v", capturedOutput(out.error()), out.error());
    return std::unexpected(out.error());
  }
  return {};
}

platform::Status commitChanges(Logger& log, const std::string& dir, const std::string& message) {
  if (auto ok = gitAddAll(log, dir); !ok) return ok;
  auto out = gitOutput({"-C", absoluteDir(dir), "commit", "-m", message}, /*combined=*/true);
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
