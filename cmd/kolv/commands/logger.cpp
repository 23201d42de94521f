#include "cmd/kolv/commands/logger.h"

#include <unistd.h>

#include <cerrno>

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
  std::string line(message);
  line += '\n';
  sink_(line);
}

std::shared_ptr<Logger> initLogger() { return std::make_shared<Logger>(); }

Logger& packageLogger() {
  static Logger logger;
  return logger;
}

}  // namespace cmd::kolv::commands
