#pragma once
// Child processes started from an argument list (never through a shell).
// A child starts with every signal at its default action (but those this
// process was started with ignored, which it inherits as nohup intends) and
// with the signal mask this process started with, whatever this process
// changed since.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace platform::process {

struct Options {
  std::vector<std::string> argv;                 // argv[0] is looked up on PATH
  std::optional<std::vector<std::string>> env;   // "K=V" entries; unset: inherit
  std::string dir;                               // working directory; empty: inherit
  bool capture = true;                           // false: inherit stdin, stdout, stderr
  bool combine_output = false;                   // capturing: standard error goes into out too
  std::string input;                             // standard input when capturing
  std::function<void(int pid)> started;          // called once the child runs, before it is awaited
};

struct Outcome {
  int exit_code = 0;  // 128 + signal number when the child was killed
  int signal = 0;     // the signal that killed it, 0 when it exited
  std::string out;
  std::string err;
};

// Runs the child to its end.
Result<Outcome> Run(const Options& options);

// The environment of this process as "K=V" entries.
std::vector<std::string> Environment();

// Sets (or replaces) one entry of an environment list.
void SetEnv(std::vector<std::string>& env, const std::string& key, const std::string& value);
void UnsetEnv(std::vector<std::string>& env, const std::string& key);

}  // namespace platform::process
