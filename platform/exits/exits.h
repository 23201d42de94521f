#pragma once
// Ways out of the process. What must be undone however the process ends is
// registered here: the temporary paths it made, the terminal mode it changed
// and the standard descriptors it pointed elsewhere. Every way out undoes
// them, the console (terminal mode, then standard output and error) first
// and the paths after:
//   - a normal end: the return from main and std::exit (through atexit);
//   - Exit, which takes the place of _exit;
//   - an exception that nobody catches, on any thread (std::terminate: the
//     console is put back before the reason is printed); memory that could
//     not be had (std::bad_alloc) ends the process with 1 and a line that
//     says so, as a failure of the command, not with an abort;
//   - every signal whose default action ends the process (SIGINT, SIGTERM,
//     SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGXFSZ, ...); the process then
//     ends with that signal's default action, so its parent sees the signal.
// Only signals whose disposition is the default are taken over: an ignore
// inherited from the parent (nohup, a background job) or a handler set
// before (a sanitizer's) stays as it is.
//
// The signal handler is async-signal-safe: it reads fixed buffers filled
// before the signal, allocates nothing and takes no lock; it unlinks files
// and removes trees through descriptors (openat, getdents64, unlinkat),
// never following a link, never leaving the tree's file system, and only
// when the path is still the file or directory that was registered.
//
// A path is registered in the same step that makes it (Make): no signal can
// fall between the two, and a way out that begins while another thread makes
// a path waits until it is registered. Paths registered by a process are
// removed only by that process, never by a child forked from it.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform::exits {

// Paths registered at once; a path beyond them is still removed by its
// owner, but not by a signal or an exit.
inline constexpr std::size_t kMaxTempPaths = 64;
// The longest path that can be registered, its terminating NUL included.
inline constexpr std::size_t kMaxTempPathBytes = 4096;
// Directories a removal holds open at once; a tree deeper than that has its
// deeper directories moved up to its top on the way, so it goes whole.
inline constexpr std::size_t kMaxRemoveDepth = 128;
// Times a removal empties a tree again that another thread still adds to;
// once its top is gone nothing more can be made in it.
inline constexpr int kRemoveAttempts = 1000;
// The longest a way out waits for other threads to finish registering the
// paths they are making, or the rewrite they are in the middle of.
inline constexpr int kMakeWaitMilliseconds = 2000;

enum class Kind {
  kFile,  // one file (or link), unlinked
  kTree,  // a directory with everything below it
  // A file and the copies that a writer puts beside it while it replaces
  // it: every non-directory in the same directory named "<name>.<more>".
  kFileAndSiblings,
};

// A temporary path of ours: removed when the object goes away, and by every
// way out of the process while it is registered.
class TempPath {
 public:
  TempPath() = default;
  TempPath(TempPath&& o) noexcept;
  TempPath& operator=(TempPath&& o) noexcept;  // removes what this held first
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() { Remove(); }

  // The path as it was made (empty: holds nothing).
  const std::string& Path() const { return path_; }
  bool Empty() const { return path_.empty(); }
  Kind kind() const { return kind_; }
  // False when the register was full or the path too long: the owner still
  // removes it, a signal does not.
  bool Registered() const { return slot_ >= 0; }

  // Removes the path now (a missing path is no error) and forgets it.
  void Remove();
  // Forgets the path and leaves it in place (it was renamed into place, or
  // it belongs to the user now); gives the path.
  std::string Keep();
  // Leaves the path registered, so that every way out still removes it, for
  // whoever calls Take next; gives the path. Hands a temporary path over to
  // a caller that only receives its name.
  std::string Release();

 private:
  friend std::expected<TempPath, int> Make(Kind, const std::function<std::expected<std::string, int>()>&);
  friend TempPath Adopt(std::string, Kind);
  friend TempPath Take(const std::string&, Kind);
  TempPath(std::string path, Kind kind, int slot) : path_(std::move(path)), kind_(kind), slot_(slot) {}
  std::string path_;
  Kind kind_ = Kind::kFile;
  int slot_ = -1;
};

// Makes a path and registers it as one step: make creates the path and gives
// it, or an error number. Once the process has begun to end, nothing is made
// (ECANCELED).
std::expected<TempPath, int> Make(Kind kind, const std::function<std::expected<std::string, int>()>& make);
// A step that must not be cut half way (a path made and registered, a file
// rewritten in place) runs while the object lives: the signals a way out
// handles (all but those a fault raises) wait on this thread until it is
// gone, and a way out that begins on another thread waits for it, up to
// kMakeWaitMilliseconds, before it ends the process. A way out that had
// begun already is told by Ending(): then the step is not started.
class Critical {
 public:
  Critical();
  ~Critical();
  Critical(const Critical&) = delete;
  Critical& operator=(const Critical&) = delete;
  bool Ending() const;

 private:
  sigset_t old_;
};

// Registers a path that was made before (or by someone else).
TempPath Adopt(std::string path, Kind kind);
// The owner of a path that Release left registered; a path that is not
// registered is adopted.
TempPath Take(const std::string& path, Kind kind);

// Removes path and everything below it as a way out does (links are removed,
// never followed). A missing path is no error; gives 0 or an error number.
int RemoveTree(const std::string& path);

// The terminal at fd gets mode back on every way out until ForgetTerminal.
void RememberTerminal(int fd, const termios& mode);
void ForgetTerminal();

// Standard output and standard error pointed at fd for as long as the object
// lives (or until End); every way out points them back first, so that what
// a thread prints to end the process reaches the console. Nothing is
// redirected once RestoreConsole has run.
class StandardStreamsTo {
 public:
  explicit StandardStreamsTo(int fd);
  StandardStreamsTo(const StandardStreamsTo&) = delete;
  StandardStreamsTo& operator=(const StandardStreamsTo&) = delete;
  ~StandardStreamsTo() { End(); }
  bool Active() const { return active_; }
  // Points both back; later calls do nothing.
  void End();

 private:
  bool active_ = false;
};

// Puts the terminal mode and the standard descriptors back now: for the code
// that prints the last words of the process while other threads may still
// hold a select list or a redirection.
void RestoreConsole();

// Ends the process with code as _exit does, after the console is put back
// (and last_words written to standard error) and every registered path
// removed. Safe from any thread, and takes no lock.
[[noreturn]] void Exit(int code, std::string_view last_words = {});
// Ends the process the way signal sig does by default, after the same
// clean-up; with 128 + sig when that action would not end it.
[[noreturn]] void ExitBySignal(int sig);

// While the object lives, every signal whose default action ends the
// process is passed on to the child named by Child instead of ending this
// process, but a fault of this process's own thread; one that comes before
// the child is known is held and passed on then. A process that waits for a
// child it started to take its place uses it, so that the child alone acts
// on them. A way out of this process's own meanwhile (a fault, an exit)
// ends the child first (SIGTERM, then SIGKILL after kMakeWaitMilliseconds),
// so the command ends once and no run of it is left behind.
class ForwardSignals {
 public:
  ForwardSignals();
  ForwardSignals(const ForwardSignals&) = delete;
  ForwardSignals& operator=(const ForwardSignals&) = delete;
  // Held signals that no child received are handled as usual now.
  ~ForwardSignals();
  void Child(pid_t pid);
};

// The signals a new child process starts with at their default action:
// every one but those ignored when this process started (which a child
// inherits, as nohup intends), and the signal mask this process started
// with.
void ChildSignals(sigset_t* defaults, sigset_t* mask);
// An initialised attribute set for posix_spawn that gives the child those
// dispositions and that mask; the caller destroys it.
void InitChildSpawnAttr(posix_spawnattr_t* attr);

// Installs the handlers; done once, by the first registration too. The
// entry point calls it first, so that the dispositions the process started
// with are the ones recorded.
void Install();

}  // namespace platform::exits
