#pragma once
// Helpers for end-to-end tests: run the built kolv in a private home
// directory, and fake remote services on 127.0.0.1.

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

// A 127.0.0.1 port on which nothing listens (it was free a moment ago).
int ClosedPort();
std::string ReadFile(const std::filesystem::path& path);

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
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
  // Later runs are killed after seconds (exit code 137) and refused memory
  // past memory_mib: resident size for a sanitizer build (whose address
  // space is reserved by the terabyte), else address space past memory_mib
  // plus 1 GiB that thread stacks and allocator arenas reserve.
  Kolv& Bounded(std::size_t memory_mib, unsigned seconds);
  Run operator()(const std::vector<std::string>& args, const std::string& input = "") const;
  const std::filesystem::path& Home() const { return home_.Path(); }
  std::filesystem::path ConfigFile() const { return home_.Path() / ".config" / "kolv" / "config.json"; }

 private:
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::filesystem::path dir_;
  std::size_t memory_mib_ = 0;
  unsigned seconds_ = 0;
};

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

}  // namespace tests::support
