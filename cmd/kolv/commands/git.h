#pragma once
// The git steps of create extension (offer a new repository) and submit
// (offer to commit uncommitted changes). Each runs the `git` found on an
// absolute entry of the search path with a fixed argument list, never
// through a shell; a directory is always passed absolute, so one whose name
// begins with "-" can never read as an option. Variables that aim git at
// another repository (GIT_DIR, GIT_WORK_TREE, ...) are not passed on.
//
// The queries (version, rev-parse, status, config) may read a repository
// kolv did not make (unpacked by hand, shared, laid out as a bare one): they
// run with the configuration that makes git run nothing, no file-system
// monitor, no hook, no clean filter, no submodule's own status. The commit
// the user agrees to ("add", "commit") runs as git always does, with the
// user's hooks. Captured output is the end of what git wrote
// (platform::process::kMaxCapturedBytes), logged once with a failure.
//
// Questions go to out and answers come from in (by default the shared
// standard-input reader and standard output); progress and failures are
// logged through log.

#include <iosfwd>
#include <string>

#include "cmd/kolv/commands/logger.h"
#include "platform/error/error.h"
#include "platform/terminal/input.h"

namespace cmd::kolv::commands {

// The ".gitignore" a new repository gets (permission 0644).
inline constexpr std::string_view kGitIgnore = "node_modules\n";

// True when "git version" runs, succeeds and prints something.
bool isGitInstalled();
// True when git succeeds and says "true" for "rev-parse --is-inside-work-tree" in dir.
bool isInsideGitRepository(const std::string& dir);
// "git init <dir>", then the ".gitignore" (an existing one is replaced).
platform::Status createGitRepository(const std::string& dir);
// "git status --porcelain" in dir, trimmed of white space.
platform::Result<std::string> gitStatus(const std::string& dir);
// "git add ." in dir; a failure is logged with git's output.
platform::Status gitAddAll(Logger& log, const std::string& dir);
// gitAddAll, then "git commit -m <message>" in dir; a failure is logged with
// git's output. The message is only ever one argument.
platform::Status commitChanges(Logger& log, const std::string& dir, const std::string& message);

// Asks for the user's e-mail and name and stores them globally when git has
// none. "git config" ending with status 1 means unset; any other failure is
// returned.
platform::Status initGitConfigIfNotSet(Logger& log, platform::terminal::Input& in, std::ostream& out);
platform::Status initGitConfigIfNotSet(Logger& log);

// Offers a new repository when git is installed and dir lies in no working
// tree. A prompt or creation failure is returned.
platform::Status initGitRepoIfNotExists(Logger& log, const std::string& dir, platform::terminal::Input& in,
                                        std::ostream& out);
platform::Status initGitRepoIfNotExists(Logger& log, const std::string& dir);

// Offers to commit the changes of the working tree that holds dir. Never
// fails its caller: each failure is logged (or printed) and the offer ends.
void commitChangesIfPresent(Logger& log, const std::string& dir, platform::terminal::Input& in, std::ostream& out);
void commitChangesIfPresent(Logger& log, const std::string& dir);

}  // namespace cmd::kolv::commands
