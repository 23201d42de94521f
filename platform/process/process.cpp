/*
 * Runs a child from an argument list with posix_spawn. Before the spawn, argv[0] is resolved with
 * LookPath and the child's PATH is cut down to its absolute entries with KeepAbsolutePath. When
 * capturing, three pipes carry input, output and error. A single poll loop feeds the input while
 * draining both outputs, so neither process stalls on a full pipe, and Keep and Trim limit what is
 * held. The child is then reaped with waitpid, and its status becomes an Outcome. The environment
 * helpers edit "K=V" lists, which CStrings turns into the null-terminated arrays that posix_spawn
 * takes.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/exits/exits.h"

// When Options has no env, Environment copies this process's variables from environ.
extern char** environ;

namespace platform::process {
namespace {

// A write to a child's input that never raises SIGPIPE: a child that exits
// without reading must not end us, while the rest of the process keeps the
// signal's usual action (a closed standard output still ends it). SIGPIPE is
// held for this thread around the write, and one it raised is taken back.
ssize_t WriteHoldingSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe, old, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigemptyset(&pending);
  ::sigpending(&pending);
  // A SIGPIPE that was already pending before the write is left pending after it; only one raised
  // by this write is consumed.
  const bool waiting = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t w = ::write(fd, data, size);
  // errno is saved straight after the write, because sigpending, sigtimedwait and pthread_sigmask
  // below may overwrite it before the caller reads it.
  const int err = errno;
  // The signal comes with a write cut short too, not only with EPIPE.
  sigemptyset(&pending);
  ::sigpending(&pending);
  if (!waiting && sigismember(&pending, SIGPIPE) == 1) {
    // A zero timeout makes sigtimedwait collect the pending signal without waiting. The loop
    // retries only when another signal interrupts the call.
    const timespec now{};
    while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The caller sees the write's own errno, for example EPIPE, and not the errno of the signal
  // calls.
  errno = err;
  return w;
}

// The destructor closes any end still open, so every early return from Run releases the pipes.
// Close sets each end to -1, so calling it twice, or after an end was closed by hand, does
// nothing.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { Close(); }
  void Close() {
    for (int& f : fd) {
      if (f >= 0) ::close(f);
      f = -1;
    }
  }
};

// Appends piece to what is kept of a stream, keeping its last keep bytes;
// what goes is counted. Trimmed once it holds twice the bound, so each byte
// is moved at most once.
void Keep(std::string& kept, std::uint64_t& left_out, std::string_view piece, std::size_t keep) {
  // Example with keep 4: a text of 9 bytes exceeds 8, so 5 bytes are counted in left_out and the
  // last 4 are kept. Between trims a text can hold up to 2 * keep bytes.
  kept.append(piece);
  // The first test keeps 2 * keep from overflowing. A larger keep, such as kKeepEverything, never
  // trims here.
  if (keep <= std::numeric_limits<std::size_t>::max() / 2 && kept.size() > 2 * keep) {
    left_out += kept.size() - keep;
    kept.erase(0, kept.size() - keep);
  }
}

// This makes the final cut to exactly keep bytes, because Keep leaves up to twice that. Trim does
// nothing when keep is at least the size, so kKeepEverything holds everything.
void Trim(std::string& kept, std::uint64_t& left_out, std::size_t keep) {
  if (kept.size() <= keep) return;
  left_out += kept.size() - keep;
  kept.erase(0, kept.size() - keep);
}

// Calls each absolute entry of a PATH value until visit gives true.
template <class Visit>
void AbsoluteEntries(std::string_view path, Visit visit) {
  // The loop runs while from <= size, so a trailing colon yields a final empty entry and an empty
  // value yields one empty entry. Example: "a::/b" gives "a", "" and "/b", and only "/b" reaches
  // visit.
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t colon = path.find(':', from);
    if (colon == std::string_view::npos) colon = path.size();
    const std::string_view dir = path.substr(from, colon - from);
    from = colon + 1;
    if (!dir.empty() && dir.front() == '/' && visit(dir)) return;
  }
}

std::string SearchPath() {
  // A PATH that is set but empty is returned as it is and yields no entry at all. Only an unset
  // PATH falls back to the system default.
  if (const char* p = std::getenv("PATH")) return p;
  // The first confstr call reports the size including the terminating NUL. The second call fills
  // the string, and the resize drops that NUL.
  const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  std::string fallback(n, '\0');
  if (n == 0 || ::confstr(_CS_PATH, fallback.data(), n) == 0) return "/bin:/usr/bin";
  fallback.resize(n - 1);
  return fallback;
}

bool ExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, and S_ISREG rejects directories, so a directory with the
  // program's name is passed over. AT_EACCESS checks execute permission against the effective ids,
  // which are what the spawn uses.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The pointers point into v's strings, so v must outlive the vector and stay unchanged until the
// spawn. The trailing nullptr ends the array, as exec requires.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  // Any name holding a slash is returned unchanged, even a relative one, and is not checked for
  // executability. An empty name finds nothing.
  if (name.find('/') != std::string::npos) return name;
  std::string found;
  if (!name.empty()) {
    AbsoluteEntries(SearchPath(), [&](std::string_view dir) {
      std::string candidate(dir);
      // The slash is added only when the entry lacks one, so an entry "/bin/" gives "/bin/name"
      // and not "/bin//name".
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (!ExecutableFile(candidate)) return false;
      found = std::move(candidate);
      return true;
    });
  }
  if (found.empty()) return Fail("executable file not found in $PATH");
  return found;
}

void KeepAbsolutePath(std::vector<std::string>& env) {
  // The loop walks backwards, so erasing entry i leaves the indices still to visit unchanged.
  // Every PATH entry in the list is filtered, duplicates included.
  for (std::size_t i = env.size(); i-- > 0;) {
    if (!env[i].starts_with("PATH=")) continue;
    std::string kept;
    AbsoluteEntries(std::string_view(env[i]).substr(5), [&](std::string_view dir) {
      if (!kept.empty()) kept += ':';
      kept.append(dir);
      // Returning false makes AbsoluteEntries visit every entry instead of stopping at the first
      // one.
      return false;
    });
    if (kept.empty()) {
      env.erase(env.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      env[i] = "PATH=" + kept;
    }
  }
}

std::string LeftOutNote(std::uint64_t left_out) {
  if (left_out == 0) return "";
  return "[" + std::to_string(left_out) + " earlier bytes left out]\n";
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

void UnsetEnv(std::vector<std::string>& env, const std::string& key) {
  // An entry matches only when it is the exact key followed by '=', so removing PATH leaves
  // PATHX=... in place. Every duplicate of the key is removed.
  std::erase_if(env, [&](const std::string& kv) { return kv.size() > key.size() && kv.compare(0, key.size(), key) == 0 && kv[key.size()] == '='; });
}

void SetEnv(std::vector<std::string>& env, const std::string& key, const std::string& value) {
  UnsetEnv(env, key);
  // The new entry goes to the end of the list, after every other one.
  env.push_back(key + "=" + value);
}

Result<Outcome> Run(const Options& options) {
  if (options.argv.empty()) return Fail("process: no command given");
  auto program = LookPath(options.argv[0]);
  if (!program) return Fail("process: cannot start " + options.argv[0] + ": " + program.error().Text());
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.capture) {
    // O_CLOEXEC keeps these pipe ends out of the child. The dup2 copies made onto descriptors 0 to
    // 2 do not carry the flag, so only those remain open in the child.
    if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return Fail(std::string("process: pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    // With combine_output, descriptors 1 and 2 share one pipe, so writes keep their order. The
    // error pipe still exists, but its write end is closed below, so its reader gets end-of-file
    // at once.
    posix_spawn_file_actions_adddup2(&actions, options.combine_output ? out.fd[1] : err.fd[1], 2);
  }
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());

  std::vector<std::string> env = options.env ? *options.env : Environment();
  KeepAbsolutePath(env);
  auto argv = CStrings(options.argv);
  auto envp = CStrings(env);
  posix_spawnattr_t attr;
  platform::exits::InitChildSpawnAttr(&attr);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, which is why the message below
  // is built from rc.
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("process: cannot start " + options.argv[0] + ": " + std::strerror(rc));
  // started runs before any output is read, so a slow callback delays the draining of the pipes.
  if (options.started) options.started(pid);

  Outcome outcome;
  if (options.capture) {
    ::close(in.fd[0]);
    in.fd[0] = -1;
    ::close(out.fd[1]);
    out.fd[1] = -1;
    ::close(err.fd[1]);
    err.fd[1] = -1;
    size_t written = 0;
    // With no input, the write end is closed at once, and a child that reads standard input sees
    // end-of-file immediately.
    if (options.input.empty()) in.Close();
    char buf[65536];
    // The loop runs only while an output is still open. An input still unwritten when both outputs
    // close is dropped by in.Close() after the loop.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
      pollfd fds[3];
      int n = 0;
      int idx_in = -1, idx_out = -1, idx_err = -1;
      if (in.fd[1] >= 0) { fds[n] = {in.fd[1], POLLOUT, 0}; idx_in = n++; }
      if (out.fd[0] >= 0) { fds[n] = {out.fd[0], POLLIN, 0}; idx_out = n++; }
      if (err.fd[0] >= 0) { fds[n] = {err.fd[0], POLLIN, 0}; idx_err = n++; }
      // An infinite timeout blocks until some descriptor is ready. An interrupted poll is retried,
      // and any other failure ends reading, after which the child is still awaited.
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Any revents value counts, including POLLERR or POLLHUP once the child has closed its
      // input. The write then fails, w is negative, and the input end is closed.
      if (idx_in >= 0 && fds[idx_in].revents) {
        ssize_t w = WriteHoldingSigpipe(in.fd[1], options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.input.size()) { ::close(in.fd[1]); in.fd[1] = -1; }
      }
      auto drain = [&](int idx, int& fd, std::string& into, std::uint64_t& left_out) {
        if (idx < 0 || !fds[idx].revents) return;
        // Each ready stream gets one read of up to 64 KiB per round. End-of-file, or an error
        // other than EINTR, closes that stream.
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) Keep(into, left_out, std::string_view(buf, static_cast<size_t>(r)), options.keep_bytes);
        else if (r == 0 || errno != EINTR) { ::close(fd); fd = -1; }
      };
      drain(idx_out, out.fd[0], outcome.out, outcome.out_left_out);
      drain(idx_err, err.fd[0], outcome.err, outcome.err_left_out);
    }
    in.Close();
    // Example with keep 65536: Keep can leave up to 131072 bytes, and these calls cut each stream
    // to its last 65536, counting the rest in left_out.
    Trim(outcome.out, outcome.out_left_out, options.keep_bytes);
    Trim(outcome.err, outcome.err_left_out, options.keep_bytes);
  }
  int status = 0;
  // The loop retries only when a signal interrupts waitpid. Any other failure returns an error,
  // and the Outcome gathered so far is discarded.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string("process: wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
    // Example: a child killed by SIGTERM (15) gets exit code 143, the number a shell reports for
    // it.
    outcome.exit_code = 128 + outcome.signal;
  }
  return outcome;
}

}  // namespace platform::process
