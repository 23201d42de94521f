#pragma once
// Child processes started from an argument list (never through a shell).
// A child starts with every signal at its default action (but those this
// process was started with ignored, which it inherits as nohup intends) and
// with the signal mask this process started with, whatever this process
// changed since.
//
// A program is found only through the absolute entries of PATH: an empty,
// "." or other relative entry would name a directory of the working
// directory (an extension, say), so it is skipped, and the child's own PATH
// keeps only the absolute entries. What a child writes is kept up to
// kMaxCapturedBytes per stream, its last bytes: the rest is read and
// counted, never held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::process {

// What is kept of each captured stream of a child: its last 64 KiB.
inline constexpr std::size_t kMaxCapturedBytes = 64u << 10;
// For a caller that reads a child's whole output (a test's oracle).
inline constexpr std::size_t kKeepEverything = static_cast<std::size_t>(-1);

struct Options {
  std::vector<std::string> argv;                 // argv[0] is looked up on PATH (LookPath)
  std::optional<std::vector<std::string>> env;   // "K=V" entries; unset: inherit
  std::string dir;                               // working directory; empty: inherit
  bool capture = true;                           // false: inherit stdin, stdout, stderr
  bool combine_output = false;                   // capturing: standard error goes into out too
  std::string input;                             // standard input when capturing
  std::size_t keep_bytes = kMaxCapturedBytes;    // kept of each captured stream, its end
  std::function<void(int pid)> started;          // called once the child runs, before it is awaited
};

struct Outcome {
  int exit_code = 0;  // 128 + signal number when the child was killed
  int signal = 0;     // the signal that killed it, 0 when it exited
  std::string out;                 // the last keep_bytes of standard output
  std::string err;
  std::uint64_t out_left_out = 0;  // bytes before those, read and dropped
  std::uint64_t err_left_out = 0;
};

// Runs the child to its end.
Result<Outcome> Run(const Options& options);

// The program that name runs: a name holding "/" as it is, else the first
// executable regular file of that name in an absolute entry of PATH (unset:
// the system's default path).
Result<std::string> LookPath(const std::string& name);

// The list with PATH keeping only its absolute entries; a PATH left with
// none is removed, so no child reads an empty one as the working directory.
void KeepAbsolutePath(std::vector<std::string>& env);

// The note that stands before a captured text of which left_out bytes were
// dropped; empty when nothing was.
std::string LeftOutNote(std::uint64_t left_out);

// The environment of this process as "K=V" entries.
std::vector<std::string> Environment();

// Sets (or replaces) one entry of an environment list.
void SetEnv(std::vector<std::string>& env, const std::string& key, const std::string& value);
void UnsetEnv(std::vector<std::string>& env, const std::string& key);

}  // namespace platform::process
