#pragma once
// Tails the CloudWatch Logs stream of a local log drain: every message that
// arrives within the poll duration is written through the logger, one line
// per message, oldest first, none twice.
//
// Usage from a command:
//   internal::poller::LogPoller poller(log, {.cloudAccount = ..., .endpoint = ...});
//   auto status = poller.PollLocalLogdrain(drain);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "internal/poller/cloudwatchlogs.h"
#include "platform/error/error.h"

namespace internal::poller {

using logger = internal::controller::logger;

inline constexpr const char* kMissingSession = "missing required log stream session";
inline constexpr const char* kBeginning = "Beginning log tailing...\n";
inline constexpr const char* kUnexpected = "Unexpected error while tailing logs\n";
inline constexpr const char* kSessionExpired =
    "Session expired. Use 'kolv create logdrain --local' to start another session.\n";

// Where a stream address points.
struct StreamAddress {
  std::string region;              // the fourth ":"-separated field
  std::string logGroupIdentifier;  // everything before the first "log-stream"
  std::string logStreamName;       // everything after the first "log-stream:"
};

// The stream address with its first "ACCOUNT" replaced by account, split.
// Fails without the region field, without "log-stream:", or with a region
// that is no plain region name.
platform::Result<StreamAddress> ParseStreamAddress(const std::string& arn, const std::string& account);

struct Options {
  std::string cloudAccount;   // replaces "ACCOUNT" in the stream address
  std::string endpoint;       // empty: the region's public endpoint
  std::chrono::milliseconds interval{5000};
  std::chrono::milliseconds duration{840000};
  std::chrono::milliseconds requestTimeout{30000};
  // Tests: the wall clock (start time) and the pause between calls.
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

class LogPoller {
 public:
  LogPoller(std::shared_ptr<logger> out, Options options);
  // The drain as the registry gave it; nullptr or one without a session fails.
  platform::Status PollLocalLogdrain(const entities::LogDrain* drain);
  platform::Status PollLocalLogdrain(const std::optional<entities::LogDrain>& drain) {
    return PollLocalLogdrain(drain ? &*drain : nullptr);
  }

 private:
  std::shared_ptr<logger> out_;
  Options options_;
};

// Calls GetLogEvents until duration has passed or a call fails, pausing
// interval between calls (sleep null: a real sleep).
platform::Status poll(LogsProvider& provider, GetLogEventsInput& request, logger& out, std::chrono::milliseconds duration,
                      std::chrono::milliseconds interval, const std::function<void(std::chrono::milliseconds)>& sleep = {});

}  // namespace internal::poller
