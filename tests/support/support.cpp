#include "tests/support/support.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process/process.h"

#ifndef KOLV_EXE
#define KOLV_EXE "kolv"
#endif

namespace tests::support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kolv-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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

Kolv& Kolv::Bounded(std::size_t memory_mib, unsigned seconds) {
  memory_mib_ = memory_mib;
  seconds_ = seconds;
  return *this;
}

Run Kolv::operator()(const std::vector<std::string>& args, const std::string& input) const {
  platform::process::Options o;
  std::map<std::string, std::string> vars = env_;
  if (seconds_ != 0) o.argv = {"timeout", "-s", "KILL", std::to_string(seconds_)};
  if (memory_mib_ != 0) {
#if defined(__SANITIZE_ADDRESS__)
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
  o.argv.push_back(KOLV_EXE);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  o.env = env;
  o.dir = dir_.string();
  o.input = input;
  auto r = platform::process::Run(o);
  if (!r) throw std::runtime_error(r.error().Text());
  return Run{r->exit_code, r->out, r->err};
}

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
    Reply reply;
    if (handler) reply = handler(r);
    else reply = Reply{404, "{}", "application/json", {}};
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
  }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->Serve(req, res); };
  // Bodies are read raw: httplib would otherwise take multipart forms apart
  // and leave the body empty. It decides by the Content-Type header, so
  // that is held back while the body is read and put back afterwards.
  auto raw = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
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
  impl_->server.Get(R"(.*)", handler);
  impl_->server.Post(R"(.*)", raw);
  impl_->server.Put(R"(.*)", raw);
  impl_->server.Patch(R"(.*)", raw);
  impl_->server.Delete(R"(.*)", raw);
  impl_->server.Options(R"(.*)", handler);
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the loop runs, so a server destroyed at once
  // would never end its thread.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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

void FakeServer::Clear() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace tests::support
