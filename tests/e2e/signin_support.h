#pragma once
// What the sign-in suites share: a harmless browser (a fake opener on PATH
// that records each address), kolv started in the background, and a real
// HTTP client (curl) that plays the browser coming back to the loopback
// listeners, or a raw socket that plays a hostile one.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/support.h"

namespace signin_e2e {

namespace fs = std::filesystem;
using tests::support::FakeServer;
using tests::support::Kolv;
using tests::support::ReadFile;
using tests::support::Reply;
using tests::support::Request;
using tests::support::Run;
using tests::support::TempDir;
using tests::support::WriteFile;

inline unsigned Mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A directory put first on PATH whose browsers record the address they were
// given and exit with the given status. Every browser the tool may try is
// faked, so a real one is never started.
class FakeBrowser {
 public:
  explicit FakeBrowser(int status = 0) {
    for (const char* name : {"xdg-open", "chrome", "google-chrome", "chromium", "firefox"}) {
      auto path = dir_ / name;
      WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Log().string() + "'\nexit " + std::to_string(status) +
                          "\n");
      fs::permissions(path, fs::perms::owner_all);
    }
  }
  std::string Path() const {
    const char* p = std::getenv("PATH");
    return dir_.Path().string() + ":" + (p ? p : "/usr/bin:/bin");
  }
  fs::path Log() const { return dir_ / "opened.log"; }
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until n addresses were opened; the last one, or "" after 30 s.
  std::string WaitOpened(size_t n) const {
    for (int i = 0; i < 3000; ++i) {
      auto lines = Opened();
      if (lines.size() >= n) return lines[n - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

 private:
  TempDir dir_;
};

// A line of the process's standard logger without its stamp: the text after
// "2006/01/02 15:04:05 ", or "<no stamp>" plus the line when it has none.
inline std::string Unstamped(const std::string& line) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  bool ok = line.size() >= shape.size();
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
  }
  return ok ? line.substr(shape.size()) : "<no stamp>" + line;
}

struct Curl {
  int status = 0;  // 0: no answer
  std::string headers;
  std::string body;
};

// One request with the real curl; headers are "Name: value" entries.
inline Curl CurlRequest(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
                        const std::string& body = "", bool sendBody = false) {
  TempDir tmp;
  platform::process::Options o;
  o.argv = {"curl", "-s", "-X", method, "-o", (tmp / "body").string(), "-D", (tmp / "headers").string(),
            "-w", "%{http_code}", "--max-time", "20"};
  for (const auto& h : headers) {
    o.argv.push_back("-H");
    o.argv.push_back(h);
  }
  if (sendBody) {
    o.argv.push_back("--data-binary");
    o.argv.push_back("@-");
    o.input = body;
  }
  o.argv.push_back(url);
  auto r = platform::process::Run(o);
  Curl c;
  if (!r) return c;
  c.status = std::atoi(r->out.c_str());
  c.headers = ReadFile(tmp / "headers");
  c.body = ReadFile(tmp / "body");
  return c;
}

// Whether something accepts connections on 127.0.0.1:port. Only connects:
// no request is sent, so a one-shot listener is not used up.
inline bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A client on a raw socket: sends what the test says, when it says.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Whether the server has said or closed anything yet.
  bool Answered() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // What the server sends until it closes (at most wait).
  std::string Read(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The headless browser of the tests; "" when it is not installed.
inline std::string ChromiumBinary() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(p)) return p;
  }
  return "";
}

// Waits until something listens on 127.0.0.1:port (at most 30 s).
inline bool WaitListening(int port) {
  for (int i = 0; i < 3000; ++i) {
    if (Listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// kolv running on another thread while the test plays the browser. When a
// test stops early, release is called until kolv has ended, so a failed
// check never leaves it waiting for a browser.
class Background {
 public:
  Background(const Kolv& kolv, std::vector<std::string> args, std::string input = "",
             std::function<void()> release = nullptr)
      : release_(std::move(release)),
        future_(std::async(std::launch::async, [&kolv, args = std::move(args), input = std::move(input)] {
          return kolv(args, input);
        })) {}
  ~Background() {
    for (int i = 0; i < 100 && release_ && Running(); ++i) {
      release_();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // The run's outcome; waits at most 60 s (exit_code -1 when still running).
  Run Result() {
    if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Run{};
    return future_.get();
  }
  bool Running() { return future_.valid() && future_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; }

 private:
  std::function<void()> release_;
  std::future<Run> future_;
};

}  // namespace signin_e2e
