#pragma once
// The tool's logger: one line per entry on standard error holding the message
// alone (no time, level or caller), informational level and above. Repeated
// entries are sampled: within each second the first 100 with the same level
// and message are written, then every 100th. The counters hold at most
// kMaxCounterBytes: past it those whose second has passed are dropped (they
// would start afresh anyway), and when most still count, all are: a flood of
// distinct messages then counts repeats afresh, writing more, never less.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/gofmt/gofmt.h"
#include "platform/table/printable.h"
#include "platform/timefmt/timefmt.h"

namespace cmd::kolv::commands {

class Logger {
 public:
  enum class Level { Debug, Info, Warn, Error };
  using Sink = std::function<void(std::string_view line)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Default sink: standard error, looked up on every entry so a redirected
  // descriptor 2 is honoured; default clock: the steady clock.
  Logger();
  Logger(Sink sink, Clock clock);

  void Debug(std::string_view message) { Log(Level::Debug, message); }
  void Info(std::string_view message) { Log(Level::Info, message); }
  void Warn(std::string_view message) { Log(Level::Warn, message); }
  void Error(std::string_view message) { Log(Level::Error, message); }
  void Log(Level level, std::string_view message);

  // Go-style formats ("%v", "%s", ...); user text only ever as an argument.
  // A text argument (a name, a server's message) shows on one line: its line
  // breaks become "?" like other controls, so it can never forge a line;
  // the format's and an error's own line breaks stay.
  template <class... A>
  void Infof(std::string_view format, const A&... args) {
    Info(platform::gofmt::SprintfTexts(&platform::table::PrintableLine, format, args...));
  }
  template <class... A>
  void Warnf(std::string_view format, const A&... args) {
    Warn(platform::gofmt::SprintfTexts(&platform::table::PrintableLine, format, args...));
  }
  template <class... A>
  void Errorf(std::string_view format, const A&... args) {
    Error(platform::gofmt::SprintfTexts(&platform::table::PrintableLine, format, args...));
  }

  static constexpr std::uint64_t kFirst = 100;
  static constexpr std::uint64_t kThereafter = 100;
  // Message bytes (and a fixed cost per counter) the counters may hold.
  static constexpr std::size_t kMaxCounterBytes = 1u << 20;

  // What the counters hold now, for tests.
  std::size_t CounterBytes();

 private:
  struct Counter {
    std::chrono::steady_clock::time_point start;
    std::uint64_t count = 0;
  };
  void Forget(std::chrono::steady_clock::time_point now);

  Sink sink_;
  Clock clock_;
  std::mutex mu_;
  // Keyed by the level's number and the message.
  std::unordered_map<std::string, Counter> counters_;
  std::size_t counter_bytes_ = 0;
};

// A new logger on every call, owned by the calling action.
std::shared_ptr<Logger> initLogger();

// The package logger, for code without an action's logger at hand.
Logger& packageLogger();

// The process's standard logger, which the loopback listeners' start-up
// failures go through: the local date and time ("2006/01/02 15:04:05"), a
// blank and the message on standard error, a line feed added when missing.
void standardLog(std::string_view message);
// The line standardLog writes for a message at a local time.
std::string standardLogLine(const platform::timefmt::Time& at, std::string_view message);

}  // namespace cmd::kolv::commands
