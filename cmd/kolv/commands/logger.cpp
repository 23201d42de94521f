/*
 * Implements the sampling logger and the timestamped standard logger. Both write whole lines to
 * standard error and retry interrupted writes. Log keys a counter by level and message and
 * restarts it after a second. It writes the first kFirst entries of a window and then every
 * kThereafter-th, sweeping counters when a new key would push their bytes past the cap.
 * standardLog prefixes a local timestamp and serialises its own writes with a separate mutex.
 */
#include "cmd/kolv/commands/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/table/printable.h"

namespace cmd::kolv::commands {
namespace {

// What a counter costs beside its message.
constexpr std::size_t kCounterOverhead = 64;

void WriteStderr(std::string_view line) {
  while (!line.empty()) {
    // A short write advances the view and loops. EINTR retries the write, and any other error
    // drops the rest of the line.
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Logger::Logger() : Logger(WriteStderr, [] { return std::chrono::steady_clock::now(); }) {}

Logger::Logger(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

void Logger::Log(Level level, std::string_view message) {
  // Debug entries return before the lock, so they never create a counter.
  if (level < Level::Info) return;
  // Held while writing too, so lines of two threads never interleave.
  std::lock_guard<std::mutex> lock(mu_);
  auto now = clock_();
  // The level's enum value is a one-byte prefix, so "x" logged at Info and at Warn are counted
  // apart.
  std::string key(1, static_cast<char>(level));
  key += message;
  auto it = counters_.find(key);
  if (it == counters_.end()) {
    const std::size_t cost = key.size() + kCounterOverhead;
    // Only a new key can start a sweep. Entries for keys already counted never do.
    if (counter_bytes_ + cost > kMaxCounterBytes) Forget(now);
    it = counters_.emplace(std::move(key), Counter{}).first;
    counter_bytes_ += cost;
  }
  auto& c = it->second;
  // A window is measured from its own first entry, not from whole clock seconds.
  if (c.count == 0 || now - c.start >= std::chrono::seconds(1)) {
    c.start = now;
    c.count = 0;
  }
  std::uint64_t n = ++c.count;
  // With kFirst = kThereafter = 100, entries 1 to 100 are written, then 200, 300 and so on, while
  // 101 to 199 are dropped.
  if (n > kFirst && (n - kFirst) % kThereafter != 0) return;
  // Messages carry servers' texts (error messages, names); none may drive
  // the terminal.
  std::string line = platform::table::Printable(message);
  line += '\n';
  sink_(line);
}

void Logger::Forget(std::chrono::steady_clock::time_point now) {
  for (auto it = counters_.begin(); it != counters_.end();) {
    if (now - it->second.start >= std::chrono::seconds(1)) {
      // Subtracts the same cost that Log added for this key, keeping counter_bytes_ equal to the
      // sum over the map.
      counter_bytes_ -= it->first.size() + kCounterOverhead;
      it = counters_.erase(it);
    } else {
      ++it;
    }
  }
  // Most are still counting: starting afresh keeps the sweeps rare.
  if (counter_bytes_ > kMaxCounterBytes / 2) {
    counters_.clear();
    counter_bytes_ = 0;
  }
}

std::size_t Logger::CounterBytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return counter_bytes_;
}

std::shared_ptr<Logger> initLogger() { return std::make_shared<Logger>(); }

Logger& packageLogger() {
  static Logger logger;
  return logger;
}

std::string standardLogLine(const platform::timefmt::Time& at, std::string_view message) {
  const auto c = platform::timefmt::ToCivil(at);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04lld/%02d/%02d %02d:%02d:%02d ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  std::string line = stamp;
  line += platform::table::Printable(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

void standardLog(std::string_view message) {
  // standardLog has its own mutex, separate from every Logger's. The line is formatted before the
  // lock is taken, and only the write is held.
  static std::mutex mu;
  const std::string line = standardLogLine(platform::timefmt::Now(), message);
  std::lock_guard<std::mutex> lock(mu);
  WriteStderr(line);
}

}  // namespace cmd::kolv::commands
