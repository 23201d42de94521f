#include "cmd/kolv/commands/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/table/printable.h"

namespace cmd::kolv::commands {
namespace {

void WriteStderr(std::string_view line) {
  while (!line.empty()) {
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
  if (level < Level::Info) return;
  // Held while writing too, so lines of two threads never interleave.
  std::lock_guard<std::mutex> lock(mu_);
  auto now = clock_();
  auto& c = counters_[{level, std::string(message)}];
  if (c.count == 0 || now - c.start >= std::chrono::seconds(1)) {
    c.start = now;
    c.count = 0;
  }
  std::uint64_t n = ++c.count;
  if (n > kFirst && (n - kFirst) % kThereafter != 0) return;
  // Messages carry servers' texts (error messages, names); none may drive
  // the terminal.
  std::string line = platform::table::Printable(message);
  line += '\n';
  sink_(line);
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
  static std::mutex mu;
  const std::string line = standardLogLine(platform::timefmt::Now(), message);
  std::lock_guard<std::mutex> lock(mu);
  WriteStderr(line);
}

}  // namespace cmd::kolv::commands
