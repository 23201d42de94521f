#pragma once
// What the authoring suites share: the built kolv in a real terminal (a tmux
// pane of its own server), key presses, and waits for what the screen shows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "tests/e2e/management_support.h"

namespace authoring_e2e {

using namespace management_e2e;  // NOLINT: the shared fixtures of the e2e suites
using tests::support::ReadFile;

// The longest a test waits for the screen; KOLV_TEST_WAIT_MS changes it.
inline std::chrono::milliseconds ScreenWait() {
  const char* v = std::getenv("KOLV_TEST_WAIT_MS");
  return std::chrono::milliseconds(v ? std::atol(v) : 20000);
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One kolv run in a tmux pane. The command's exit code is printed as
// "[exit N]" when it ends, and the pane stays until the object goes away.
class Terminal {
 public:
  Terminal(const std::map<std::string, std::string>& env, const fs::path& dir, const std::vector<std::string>& args,
           int columns = 160) {
    std::string line = ShellQuote(KOLV_EXE);
    for (const auto& a : args) line += " " + ShellQuote(a);
    Start(env, dir, line, columns);
  }
  // A shell script in place of one kolv run; "$KOLV" names the executable.
  struct Script {
    std::string text;
  };
  Terminal(const std::map<std::string, std::string>& env, const fs::path& dir, const Script& script,
           int columns = 160) {
    auto withKolv = env;
    withKolv["KOLV"] = KOLV_EXE;
    Start(withKolv, dir, "sh -c " + ShellQuote(script.text), columns);
  }
  ~Terminal() { Tmux({"kill-server"}); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Keys by tmux name ("Enter", "Down", "C-c") or literal text.
  void Keys(const std::string& key) { Tmux({"send-keys", "-t", "t", key}); }
  void Type(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", text}); }
  void Line(const std::string& text) {
    if (!text.empty()) Type(text);
    Keys("Enter");
  }

  // The screen and its history.
  std::string Screen() const { return Capture(); }
  // Only what the pane shows now.
  std::string Visible() const { return RunTmux({"capture-pane", "-p", "-J", "-t", "t"}); }
  // The pane's title, which an escape sequence in the output could set.
  std::string Title() const { return RunTmux({"display-message", "-p", "-t", "t", "#{pane_title}"}); }
  void Resize(int columns) { Tmux({"resize-window", "-t", "t", "-x", std::to_string(columns)}); }

  // Waits until the screen holds text; false after ScreenWait().
  bool WaitFor(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + ScreenWait();
    while (std::chrono::steady_clock::now() < until) {
      if (Capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until text shows after the last occurrence of marker.
  bool WaitForAfter(const std::string& marker, const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + ScreenWait();
    while (std::chrono::steady_clock::now() < until) {
      std::string s = Capture();
      auto at = s.rfind(marker);
      if (at != std::string::npos && s.find(text, at + marker.size()) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static int Count(const std::string& s, const std::string& text) {
    int k = 0;
    for (auto at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++k;
    return k;
  }

  // The exit code once the command ended; -1 when it did not in time.
  int ExitCode() const {
    if (!WaitFor("[exit ")) return -1;
    std::string s = Capture();
    auto at = s.find("[exit ");
    return std::atoi(s.c_str() + at + 6);
  }

 private:
  void Start(const std::map<std::string, std::string>& env, const fs::path& dir, const std::string& line, int columns) {
    static std::atomic<int> n{0};
    socket_ = "kolv-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    std::string cmd = "cd " + ShellQuote(dir.string()) + " && env -i";
    for (const auto& [k, v] : env) cmd += " " + ShellQuote(k + "=" + v);
    cmd += " " + line + "; echo \"[exit $?]\"; sleep 600";
    Tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y", "50", "-s", "t",
          "sh -c " + ShellQuote(cmd)});
  }
  std::string Capture() const {
    return RunTmux({"capture-pane", "-p", "-J", "-S", "-2000", "-t", "t"});
  }
  void Tmux(const std::vector<std::string>& args) const { RunTmux(args); }
  std::string RunTmux(const std::vector<std::string>& args) const {
    platform::process::Options o;
    o.argv = {"tmux", "-L", socket_};
    o.keep_bytes = platform::process::kKeepEverything;
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto r = platform::process::Run(o);
    return r ? r->out : "";
  }
  std::string socket_;
};

// The local flags of the "stty -a" block printed after marker.
inline std::vector<std::string> SttyWords(const std::string& screen, const std::string& marker) {
  std::vector<std::string> words;
  auto at = screen.rfind(marker);
  if (at == std::string::npos) return words;
  std::istringstream in(screen.substr(at + marker.size()));
  for (std::string w; in >> w;) {
    if (w == "[exit") break;
    words.push_back(w);
  }
  return words;
}

inline bool SttyHas(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// After "[stty]" the terminal's flags show echo, line editing and signals on.
inline void ExpectCooked(const Terminal& term) {
  ASSERT_TRUE(term.WaitFor("[exit ")) << term.Screen();
  auto words = SttyWords(term.Screen(), "[stty]");
  ASSERT_FALSE(words.empty()) << term.Screen();
  for (const char* on : {"echo", "icanon", "isig", "icrnl"}) EXPECT_TRUE(SttyHas(words, on)) << on << "\n" << term.Screen();
  for (const char* off : {"-echo", "-icanon", "-isig", "-icrnl"}) {
    EXPECT_FALSE(SttyHas(words, off)) << off << "\n" << term.Screen();
  }
}

// The environment of a signed-in kolv aimed at a fake registry.
inline std::map<std::string, std::string> SignedInEnv(const Kolv& kolv) {
  std::map<std::string, std::string> env;
  const char* p = std::getenv("PATH");
  env["PATH"] = p ? p : "/usr/bin:/bin";
  env["HOME"] = kolv.Home().string();
  env["KOLV_DISABLE_AUTOUPDATE"] = "true";
  env["KOLV_ACCESS_TOKEN"] = kToken;
  env["TERM"] = "xterm";
  for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(k)) env[k] = v;
  }
  return env;
}

inline std::vector<std::string> WithRegistry(std::vector<std::string> args, const FakeServer& server) {
  args.insert(args.end(), {"--local-registry", "--local-port", std::to_string(server.Port())});
  return args;
}

}  // namespace authoring_e2e
