#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "internal/browser/opener.h"
#include "platform/exits/exits.h"
#include "platform/process/process.h"

namespace internal::browser {

std::vector<std::string> SystemOpener(const std::string& address) { return {"xdg-open", address}; }

platform::Result<long> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return platform::Fail("browser: no command given");
  // Found through the absolute entries of PATH only, and started with those
  // alone: an opener that is a script looks its browser up the same way.
  auto program = platform::process::LookPath(argv[0]);
  if (!program) return platform::Fail("exec: \"" + argv[0] + "\": " + program.error().Text());
  std::vector<std::string> env = platform::process::Environment();
  platform::process::KeepAbsolutePath(env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // As every child: default dispositions but those ignored when kolv
  // started, and the signal mask it started with.
  posix_spawnattr_t attr;
  platform::exits::InitChildSpawnAttr(&attr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return platform::Fail("exec: \"" + argv[0] + "\": " + std::strerror(rc));
  return static_cast<long>(pid);
}

bool WaitSucceeded(long child) {
  int status = 0;
  pid_t rc;
  do rc = ::waitpid(static_cast<pid_t>(child), &status, 0);
  while (rc < 0 && errno == EINTR);
  return rc >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace internal::browser
