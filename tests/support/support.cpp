/*
 * Helpers for tests that run the kolv executable and watch what it does: a temporary directory
 * with file helpers, a loopback listener that records each connection and refuses it, a held port,
 * runners for kolv, a gate that pauses threads, and an HTTP server that records requests and
 * answers by route. Kolv builds each command line as limit wrappers, then its prefix, then the
 * executable, then the arguments, over an environment built from scratch. Started owns the child's
 * pipes and reader threads, and Wait (or the destructor) collects its status. FakeServer's
 * handlers run on httplib's threads, and its recorded requests and routes share one mutex.
 */
#include "tests/support/support.h"

#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process/process.h"

extern char** environ;

#ifndef KOLV_EXE
// With no executable path given by the build, the bare name is passed to the runners.
#define KOLV_EXE "kolv"
#endif

namespace tests::support {
namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX inside the string's own buffer, so tmpl then names the new
// directory; path_ keeps it with symlinks resolved.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kolv-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

// Owner permissions are added first so remove_all can enter directories a test made unreadable or
// unwritable; errors are swallowed because a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Missing parent directories are created and an existing file is truncated; stream failures are
// not reported.
void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

// Each content is written to dir/inN, and a generated Python script adds that file under its
// archive name; the archive's bytes are returned, and the call throws with stderr or the runner's
// error text if python3 fails.
std::string MakeZip(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    WriteFile(dir / ("in" + std::to_string(i)), files[i].second);
    script += "z.write('" + (dir / ("in" + std::to_string(i))).string() + "', '" + files[i].first + "')\n";
  }
  script += "z.close()\n";
  WriteFile(dir / "make.py", script);
  platform::process::Options o;
  o.argv = {"python3", (dir / "make.py").string(), (dir.Path() / "archive.zip").string()};
  auto r = platform::process::Run(o);
  if (!r || r->exit_code != 0) throw std::runtime_error("zipfile failed: " + (r ? r->err : r.error().Text()));
  return ReadFile(dir / "archive.zip");
}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back; the
// thread starts last, so Serve only sees a listening socket.
ProxyTrap::ProxyTrap() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
    throw std::runtime_error("proxy trap: cannot listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

// Serve checks stop_ after each poll of at most 50 ms, so join waits about that long, plus up to a
// second if a connection is being read.
ProxyTrap::~ProxyTrap() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string ProxyTrap::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// A copy is returned under the lock, so the caller can read while Serve appends.
std::vector<std::string> ProxyTrap::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

// For each connection, waits up to a second for bytes and keeps only the first recv of at most
// 4096; a silent connection is recorded as "<a connection>". Each gets a 502 and is closed, and
// MSG_NOSIGNAL keeps a client that already left from raising SIGPIPE.
void ProxyTrap::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string got;
    pollfd q{c, POLLIN, 0};
    char buf[4096];
    if (::poll(&q, 1, 1000) > 0) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) got.assign(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      seen_.push_back(got.empty() ? "<a connection>" : got);
    }
    const std::string no = "HTTP/1.1 502 Trap\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(c, no.data(), no.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

// Holds a loopback port number that is bound but never listened on, so no other port-0 bind is
// given it and nothing accepts on it, until destruction.
ReservedPort::ReservedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // Set before the bind: a port-0 bind never shares, but a listener given
  // the number may join us as long as we do not listen.
  int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("no free port");
  }
  port_ = ntohs(a.sin_port);
}

ReservedPort::~ReservedPort() { ::close(fd_); }

std::string ReadFile(const fs::path& path) {
  // One buffer of the file's size: a string stream grows by copying, which
  // costs seconds on the sanitizer builds' executables that tests compare.
  std::ifstream f(path, std::ios::binary);
  std::string out;
  std::error_code ec;
  // The buffer is reserved only when the size is known and the file is regular; otherwise the loop
  // below simply appends as it reads.
  if (const auto size = fs::file_size(path, ec); !ec && fs::is_regular_file(path, ec)) out.reserve(size);
  // The last partial read fails the stream, but gcount still reports its bytes, so the final chunk
  // is appended before the loop ends.
  char buf[1 << 16];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) out.append(buf, static_cast<std::size_t>(f.gcount()));
  return out;
}

// Differing sizes, or an error on either path, give false, so two missing files are not equal.
// Chunks of 64 KiB are then compared pairwise.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 16, '\0'), bb(1 << 16, '\0');
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || ba.compare(0, fa.gcount(), bb, 0, fb.gcount()) != 0) return false;
  }
  // Both streams must end at end of file, not on a read error.
  return fa.eof() && fb.eof();
}

// Only file names are returned, sorted so comparisons do not depend on directory order; a missing
// directory throws.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each Kolv gets its own HOME in a fresh temporary directory, which is also the starting working
// directory. The child sees no other variable of the test process, and PATH falls back to
// /usr/bin:/bin when unset.
Kolv::Kolv() {
  const char* p = std::getenv("PATH");
  env_["PATH"] = p ? p : "/usr/bin:/bin";
  env_["HOME"] = home_.Path().string();
  env_["KOLV_DISABLE_AUTOUPDATE"] = "true";
  dir_ = home_.Path();
  // Sanitizer settings reach the child so its reports fail the test.
  for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(k)) env_[k] = v;
  }
}

Kolv& Kolv::Env(const std::string& key, const std::string& value) {
  env_[key] = value;
  return *this;
}

Kolv& Kolv::Unenv(const std::string& key) {
  env_.erase(key);
  return *this;
}

Kolv& Kolv::Dir(const fs::path& dir) {
  dir_ = dir;
  return *this;
}

// The prefix words go between any limit wrappers and the executable.
Kolv& Kolv::Through(std::vector<std::string> prefix) {
  prefix_ = std::move(prefix);
  return *this;
}

// Zero for either value turns that limit off.
Kolv& Kolv::Bounded(std::size_t memory_mib, unsigned seconds) {
  memory_mib_ = memory_mib;
  seconds_ = seconds;
  return *this;
}

// Example, outside sanitizer builds, with Bounded(256, 30): timeout -s KILL 30 sh -c "ulimit -v
// 1310720 && exec ..." followed by the prefix, kolv and the arguments, where (256 + 1024) * 1024 =
// 1310720 KiB. sh gives the word after the script as $0 and the rest as $@, so exec runs the next
// word with the rest.
Run Kolv::operator()(const std::vector<std::string>& args, const std::string& input) const {
  platform::process::Options o;
  // A copy, so the sanitizer limit added below changes this run only.
  std::map<std::string, std::string> vars = env_;
  if (seconds_ != 0) o.argv = {"timeout", "-s", "KILL", std::to_string(seconds_)};
  if (memory_mib_ != 0) {
#if defined(__SANITIZE_ADDRESS__)
    // The RSS limit is appended to any options taken from the test environment, separated by a
    // colon.
    std::string& asan = vars["ASAN_OPTIONS"];
    asan += (asan.empty() ? "" : ":") + std::string("hard_rss_limit_mb=") + std::to_string(memory_mib_);
#else
    // Thread stacks and allocator arenas reserve address space they never use.
    const std::size_t reserved_mib = 1024;
    const std::string limit =
        "ulimit -v " + std::to_string((memory_mib_ + reserved_mib) * 1024) + " && exec \"$0\" \"$@\"";
    o.argv.insert(o.argv.end(), {"sh", "-c", limit});
#endif
  }
  o.argv.insert(o.argv.end(), prefix_.begin(), prefix_.end());
  o.argv.push_back(KOLV_EXE);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  o.env = env;
  o.dir = dir_.string();
  o.input = input;
  o.keep_bytes = platform::process::kKeepEverything;
  auto r = platform::process::Run(o);
  // Only a failure of the runner throws; a nonzero exit of kolv is returned in Run.
  if (!r) throw std::runtime_error(r.error().Text());
  return Run{r->exit_code, r->out, r->err};
}

// Unlike operator(), no time or memory limit and no prefix are applied; the wrapper, such as the
// words from Injecting, goes before the executable.
std::unique_ptr<Started> Kolv::Start(const std::vector<std::string>& args, bool hold_stderr,
                                     const std::vector<std::string>& wrapper) const {
  Started::Options o;
  o.argv = wrapper;
  o.argv.push_back(KOLV_EXE);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  for (const auto& [k, v] : env_) o.env.push_back(k + "=" + v);
  o.dir = dir_;
  o.hold_stderr = hold_stderr;
  return std::make_unique<Started>(o);
}

// Returns words that run a command under strace, injecting the fault described by inject, or
// nothing when a trial run of strace fails here. The trial runs once per process. The traced calls
// are the part of inject before its first colon, so "write:error=EIO" traces write.
std::vector<std::string> Injecting(const std::string& inject) {
  static const bool usable = [] {
    platform::process::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=none", "true"};
    auto r = platform::process::Run(o);
    return r && r->exit_code == 0;
  }();
  if (!usable) return {};
  const std::string calls = inject.substr(0, inject.find(':'));
  return {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + inject};
}

// Polls every 5 ms, and done is checked before the deadline is, so it runs at least once even with
// a zero wait.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {

// The pointers point into v's strings, so v must outlive them unchanged; the trailing null ends
// the list, as exec requires.
std::vector<char*> Pointers(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads until end of file or an error other than EINTR, appending under mu so Out and Err can read
// meanwhile; end of file comes only when every writer of the pipe is closed.
void Drain(int fd, std::mutex& mu, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mu);
      into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

// All pipe ends are close-on-exec, so the child gets only the copies placed on 0, 1 and 2.
Started::Started(const Options& options) : hold_stderr_(options.hold_stderr) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Held stderr gets a small pipe and no reader thread, so the child blocks once it has written
  // about a pipe's worth; HeldErrorFull watches for that.
  if (hold_stderr_) ::fcntl(err[1], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child leads a new process group, so SignalGroup and the kills of -pid_ also reach whatever
  // it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An empty mask and default dispositions keep signals the test process blocks or ignores, such
  // as SIGPIPE set by FakeServer, from carrying over to the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = Pointers(options.argv);
  auto envp = Pointers(options.env);
  const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // pid_ is set to -1 so that no group is signalled through an invalid pid.
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start ") + options.argv[0]);
  }
  // Reader threads start only after a successful spawn and fill the texts that Out and Err copy.
  out_reader_ = std::thread(Drain, out_, std::ref(mu_), std::ref(out_text_));
  if (!hold_stderr_) err_reader_ = std::thread(Drain, err_, std::ref(mu_), std::ref(err_text_));
}

// An unwaited child's group is killed and reaped first. Input is closed so nothing waits on it,
// and the readers are joined before their descriptors close.
Started::~Started() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(-pid_, SIGKILL);
    (void)Wait(std::chrono::seconds(10));
  }
  if (in_ >= 0) ::close(in_);
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// Signal reaches only the spawned process; SignalGroup reaches its whole group.
void Started::Signal(int sig) const { ::kill(pid_, sig); }
void Started::SignalGroup(int sig) const { ::kill(-pid_, sig); }

// Blocks while the pipe is full, and stops silently at the first failed write.
void Started::Write(const std::string& input) const {
  size_t off = 0;
  while (off < input.size()) {
    const ssize_t n = ::write(in_, input.data() + off, input.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Safe to call again: in_ becomes -1 after the first close.
void Started::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::string Started::Out() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_text_;
}

std::string Started::Err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_text_;
}

// The text may appear in either stream, and both are copied afresh on each 5 ms poll.
bool Started::WaitForOutput(const std::string& text, std::chrono::milliseconds wait) const {
  return WaitUntil([&] { return Out().find(text) != std::string::npos || Err().find(text) != std::string::npos; },
                   wait);
}

// True when the held pipe is within 512 bytes of full; with a 4096-byte pipe, more than 3584
// unread bytes.
bool Started::HeldErrorFull() const {
  if (!hold_stderr_) return false;
  int unread = 0;
  const int capacity = ::fcntl(err_, F_GETPIPE_SZ);
  return capacity > 0 && ::ioctl(err_, FIONREAD, &unread) == 0 && unread > capacity - 512;
}

// Polls waitpid every 5 ms; past the deadline, the group is killed and reaped. status_ keeps the
// first result, so a later call only collects output again.
Run Started::Wait(std::chrono::milliseconds wait) {
  if (status_ < 0) {
    const auto end = std::chrono::steady_clock::now() + wait;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (r < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() > end) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    status_ = status;
  }
  CloseInput();
  // The group may hold the pipes open after the program itself ended.
  ::kill(-pid_, SIGKILL);
  if (out_reader_.joinable()) out_reader_.join();
  // Held stderr is drained here, after the group is killed, so no writer is left and the read
  // reaches end of file.
  if (hold_stderr_ && err_ >= 0) {
    Drain(err_, mu_, err_text_);
  } else if (err_reader_.joinable()) {
    err_reader_.join();
  }
  Run r;
  if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
  // A death by signal is reported as 128 plus the signal, so SIGKILL gives 137.
  if (WIFSIGNALED(status_)) r.exit_code = 128 + WTERMSIG(status_);
  r.out = Out();
  r.err = Err();
  return r;
}

// Opens the gate, then waits until every thread inside Pass has left, so none still uses the mutex
// or condition variable after destruction.
Gate::~Gate() {
  std::unique_lock<std::mutex> lock(mu_);
  open_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return inside_ == 0; });
}

// Blocks the caller until Open; reached_ stays set, so WaitReached succeeds even after the thread
// has moved on.
void Gate::Pass() {
  std::unique_lock<std::mutex> lock(mu_);
  reached_ = true;
  ++inside_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return open_; });
  --inside_;
  cv_.notify_all();
}

bool Gate::WaitReached(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, wait, [&] { return reached_; });
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = true;
  cv_.notify_all();
}

// Names are stored lowercased by Serve, so the lookup lowercases too; a missing header reads as an
// empty string, which HasHeader tells apart.
std::string Request::Header(const std::string& name) const {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = headers.find(lower);
  return it == headers.end() ? "" : it->second;
}

bool Request::HasHeader(const std::string& name) const {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return headers.count(lower) > 0;
}

struct FakeServer::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<Request> requests;
  struct Route {
    std::string method, path;
    Handler handler;
  };
  std::vector<Route> routes;
  Handler fallback;

  // Copies the request with lowercased header names and records it before choosing an answer. The
  // first route with the same method and path (the path without the query) wins, so earlier On
  // calls take precedence; then the fallback; then a 404 with "{}".
  void Serve(const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // httplib adds these itself; they were not sent.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
      r.headers.emplace(lower, v);
    }
    r.body = req.body;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(r);
      for (const auto& route : routes) {
        if (route.method == r.method && route.path == r.path) {
          handler = route.handler;
          break;
        }
      }
      if (!handler) handler = fallback;
    }
    // The handler runs outside the lock, so it may call On, Requests or Clear without deadlock.
    Reply reply;
    if (handler) reply = handler(r);
    else reply = Reply{404, "{}", "application/json", {}};
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
  }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  // The library writes its sockets without MSG_NOSIGNAL, and kolv may leave
  // before an answer is whole: the test process ignores SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // Used for GET and OPTIONS, whose bodies httplib's default reading leaves as they are.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->Serve(req, res); };
  // Bodies are read raw: httplib would otherwise take multipart forms apart
  // and leave the body empty. It decides by the Content-Type header, so
  // that is held back while the body is read and put back afterwards.
  auto raw = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    // The header map is edited in place only for the time the body is read.
    auto& r = const_cast<httplib::Request&>(req);
    std::vector<std::pair<std::string, std::string>> held;
    auto range = r.headers.equal_range("Content-Type");
    for (auto it = range.first; it != range.second; ++it) held.emplace_back(it->first, it->second);
    r.headers.erase(range.first, range.second);
    std::string body;
    reader([&](const char* data, size_t n) {
      body.append(data, n);
      return true;
    });
    for (auto& [k, v] : held) r.headers.emplace(k, v);
    r.body = std::move(body);
    impl_->Serve(r, res);
  };
  // Every pattern matches any path; routing is done by Serve, not by httplib.
  impl_->server.Get(R"(.*)", handler);
  impl_->server.Post(R"(.*)", raw);
  impl_->server.Put(R"(.*)", raw);
  impl_->server.Patch(R"(.*)", raw);
  impl_->server.Delete(R"(.*)", raw);
  impl_->server.Options(R"(.*)", handler);
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  // Serving runs on its own thread until the destructor calls stop.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the loop runs, so a server destroyed at once
  // would never end its thread.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop ends the listening loop, so join can return.
FakeServer::~FakeServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The reply is copied into the handler, and each match returns the same one.
FakeServer& FakeServer::On(const std::string& method, const std::string& path, Reply reply) {
  return On(method, path, [reply](const Request&) { return reply; });
}

FakeServer& FakeServer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes.push_back({method, path, std::move(handler)});
  return *this;
}

FakeServer& FakeServer::Fallback(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->fallback = std::move(handler);
  return *this;
}

std::vector<Request> FakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// Only the recorded requests are dropped; routes and the fallback stay.
void FakeServer::Clear() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

// Builds request heads of exactly 8191, 8193, 16383 and 16385 bytes, padded either by three
// cookies or by a long query value; the flag is true for sizes up to 16 KiB. The padding is the
// size minus the length of the head built with empty padding, so method, target and headers
// together must stay under 8191 bytes.
std::vector<SizedHead> SizedHeads(const std::string& method, const std::string& target, const std::string& headers) {
  std::vector<SizedHead> out;
  const std::string host = "Host: 127.0.0.1\r\n";
  for (const std::size_t size : {std::size_t{8191}, std::size_t{8193}, std::size_t{16383}, std::size_t{16385}}) {
    const std::string at = std::to_string(size) + " bytes";
    // Three cookies of about a third each.
    std::string head = method + " " + target + " HTTP/1.1\r\n" + host + headers + "Cookie: a=; b=; c=\r\n\r\n";
    std::size_t pad = size - head.size();
    // Example: an empty-padded head of 60 bytes at 8191 gives a pad of 8131, split as 2710 a, 2710
    // b and 2711 c.
    const std::string a(pad / 3, 'a'), b(pad / 3, 'b'), c(pad - 2 * (pad / 3), 'c');
    head = method + " " + target + " HTTP/1.1\r\n" + host + headers + "Cookie: a=" + a + "; b=" + b + "; c=" + c +
           "\r\n\r\n";
    out.push_back({"cookies of " + at, head, size <= 16 * 1024});
    // The pad parameter is joined with & when the target already has a query, else with ?.
    const std::string joined = target + (target.find('?') == std::string::npos ? "?" : "&") + "pad=";
    head = method + " " + joined + " HTTP/1.1\r\n" + host + headers + "\r\n";
    pad = size - head.size();
    head = method + " " + joined + std::string(pad, 'p') + " HTTP/1.1\r\n" + host + headers + "\r\n";
    out.push_back({"a target of " + at, head, size <= 16 * 1024});
  }
  // Every CR before an LF is erased, including those in the caller's headers, leaving bare line
  // feeds; the search resumes at the LF that moved into the erased position.
  std::string bare = method + " " + target + " HTTP/1.1\n" + host + headers + "\n";
  for (std::size_t at = bare.find("\r\n"); at != std::string::npos; at = bare.find("\r\n", at)) bare.erase(at, 1);
  out.push_back({"bare line feeds", bare, true});
  return out;
}

}  // namespace tests::support
