#pragma once
// Helpers for end-to-end tests: run the built kolv in a private home
// directory, and fake remote services on 127.0.0.1.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tests::support {

// A directory removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);

// A zip archive of the given files (name, content), made by Python's zipfile
// in dir.
std::string MakeZip(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files);

// A 127.0.0.1 port held bound, never listening, for the object's life. A
// connection to it is refused, and no bind to port 0 (another test's fake
// server under ctest -j) is given it. Listeners that set SO_REUSEADDR, as
// kolv's and moto's do, can still take the port when told its number.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int Port() const { return port_; }
  std::string Number() const { return std::to_string(port_); }
  std::string Url() const { return "http://127.0.0.1:" + Number(); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A proxy listening on 127.0.0.1 that answers 502 and records the first
// bytes of every connection made to it (a request must never get there).
class ProxyTrap {
 public:
  ProxyTrap();
  ~ProxyTrap();
  ProxyTrap(const ProxyTrap&) = delete;
  ProxyTrap& operator=(const ProxyTrap&) = delete;
  std::string Url() const;  // "http://127.0.0.1:<port>"
  std::vector<std::string> Seen() const;

 private:
  void Serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

std::string ReadFile(const std::filesystem::path& path);
// Whether two files hold the same bytes, read a block at a time.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);
// The names of the entries of dir, sorted.
std::vector<std::string> Entries(const std::filesystem::path& dir);

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Waits until done gives true, looking every few milliseconds; false after
// wait.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds wait = std::chrono::seconds(30));

// A program started in the background, in a process group of its own, for
// tests that signal it at a moment they choose. Its standard output and
// error are collected as they come; a held standard error is a pipe of the
// smallest size that nobody reads until Wait, so that the program blocks
// once it has written a page there. Killed when the object goes away.
class Started {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // "K=V"
    std::filesystem::path dir;
    bool hold_stderr = false;
  };
  explicit Started(const Options& options);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;       // the program alone
  void SignalGroup(int sig) const;  // its whole group, as Ctrl-C in a terminal does
  void Write(const std::string& input) const;
  void CloseInput();
  std::string Out() const;
  std::string Err() const;
  // Waits until standard output or error holds text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(30)) const;
  // True once a held standard error is full but for less than a line or
  // two: the program waits in its next write there, or is about to.
  bool HeldErrorFull() const;
  // Waits for the end (killing the group after wait); exit code 128 + n
  // for a program ended by signal n.
  Run Wait(std::chrono::milliseconds wait = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool hold_stderr_ = false;
  int status_ = -1;
  mutable std::mutex mu_;
  std::string out_text_, err_text_;
  std::thread out_reader_, err_reader_;
};

// A point where a fake server's handler stops until the test opens it: the
// test waits until a request got there and does what it tests at that
// moment. The gate opens at the latest when it goes away, and waits for the
// handlers still in it; declared after the server, it goes first.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate();
  // Called by the handler: marks the arrival and waits for Open.
  void Pass();
  bool WaitReached(std::chrono::milliseconds wait = std::chrono::seconds(30));
  void Open();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
  int inside_ = 0;
};

// Runs the built kolv. Each Kolv has its own home directory; the
// environment holds only PATH, HOME, KOLV_DISABLE_AUTOUPDATE=true and what
// the test adds with Env().
class Kolv {
 public:
  Kolv();
  Kolv& Env(const std::string& key, const std::string& value);
  Kolv& Unenv(const std::string& key);
  Kolv& Dir(const std::filesystem::path& dir);
  // Runs kolv through a launcher: prefix, then kolv and its arguments (a
  // time-out, a limit, another user).
  Kolv& Through(std::vector<std::string> prefix);
  // Later runs are killed after seconds (exit code 137) and refused memory
  // past memory_mib: resident size for a sanitizer build (whose address
  // space is reserved by the terabyte), else address space past memory_mib
  // plus 1 GiB that thread stacks and allocator arenas reserve.
  Kolv& Bounded(std::size_t memory_mib, unsigned seconds);
  Run operator()(const std::vector<std::string>& args, const std::string& input = "") const;
  // The same run in the background; wrapper (such as prlimit and its
  // options) runs kolv when given.
  std::unique_ptr<Started> Start(const std::vector<std::string>& args, bool hold_stderr = false,
                                 const std::vector<std::string>& wrapper = {}) const;
  const std::filesystem::path& Home() const { return home_.Path(); }
  std::filesystem::path ConfigFile() const { return home_.Path() / ".config" / "kolv" / "config.json"; }

 private:
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::filesystem::path dir_;
  std::vector<std::string> prefix_;
  std::size_t memory_mib_ = 0;
  unsigned seconds_ = 0;
};

// A launcher (for Kolv::Through or Start) that runs the program under
// strace, tampering with the system calls named: inject is strace's
// "-e inject=" value, such as "ftruncate:signal=TERM" or
// "pwrite64:error=ENOSPC:when=2". Empty when strace cannot trace here.
std::vector<std::string> Injecting(const std::string& inject);

// One request as the fake server saw it.
struct Request {
  std::string method;
  std::string target;  // raw request target: path and query as sent
  std::string path;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& name) const;  // first value or ""
  bool HasHeader(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::multimap<std::string, std::string> headers;
};

// An HTTP server on 127.0.0.1 that records every request and answers from the
// test's script. Routes are matched by method and exact path (the query is
// ignored); the first matching route wins; unmatched requests get 404.
class FakeServer {
 public:
  using Handler = std::function<Reply(const Request&)>;
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const;  // "http://127.0.0.1:<port>"

  FakeServer& On(const std::string& method, const std::string& path, Reply reply);
  FakeServer& On(const std::string& method, const std::string& path, Handler handler);
  // Handles anything no route matched.
  FakeServer& Fallback(Handler handler);

  std::vector<Request> Requests() const;
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A request head (request line, headers and the blank line) of a known
// size, for the caps of the loopback servers.
struct SizedHead {
  std::string what;
  std::string head;
  bool served = true;  // within the servers' 16 KiB
};
// method and target (path and query) with "Host" and the extra header lines
// given (each ending in "\r\n"): heads of 8 KiB - 1 and + 1 (a common
// library's cap), 16 KiB - 1 and + 1 (ours), their bulk either in three
// cookies as a browser sends them or in a query value of the target; and a
// plain head with bare line feeds.
std::vector<SizedHead> SizedHeads(const std::string& method, const std::string& target,
                                  const std::string& headers = "");

}  // namespace tests::support
