#pragma once
// The one CloudWatch Logs call the poller makes, GetLogEvents, as JSON 1.1
// over HTTPS, signed with Signature Version 4 for the service "logs".
//
// The endpoint is "https://logs.<region>.amazonaws.com" unless one is given.
// The region must be a plain region name (lower-case letters, digits and
// "-"): it becomes a host name that receives signed credentials and it
// enters the signature. Failure texts never hold the secret key, the session
// token or the Authorization header.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/poller/sigv4.h"
#include "platform/error/error.h"
#include "platform/httpclient/httpclient.h"

namespace internal::poller {

struct GetLogEventsInput {
  std::string LogGroupIdentifier;
  std::string LogStreamName;
  std::int64_t StartTime = 0;            // milliseconds since the Unix epoch
  std::optional<std::string> NextToken;  // absent until an event was seen
};

struct OutputLogEvent {
  std::string Message;
  std::int64_t Timestamp = 0;
};

struct GetLogEventsOutput {
  std::vector<OutputLogEvent> Events;
  std::optional<std::string> NextForwardToken;
};

class LogsProvider {
 public:
  virtual ~LogsProvider() = default;
  virtual platform::Result<GetLogEventsOutput> GetLogEvents(const GetLogEventsInput& input) = 0;
};

// The most events one answer may hold: the service sends at most 10,000.
inline constexpr std::size_t kMaxAnswerEvents = 10000;

// A GetLogEvents answer's events and forward token, read as the answer is
// parsed (no tree of it is built); an answer that is no object, nests deeper
// than the JSON bound, holds an event or field of the wrong kind or more
// than kMaxAnswerEvents events fails.
platform::Result<GetLogEventsOutput> DecodeAnswer(std::string_view body);

// True for names such as "us-west-2".
bool IsPlainRegion(const std::string& region);

// The JSON body of a GetLogEvents request (keys in this order:
// logGroupIdentifier, logStreamName, startTime, nextToken when set).
std::string GetLogEventsBody(const GetLogEventsInput& input);

// Where requests to an endpoint go: "<scheme>://<host>/" and the Host header.
struct Endpoint {
  std::string url;
  std::string host;
};
// An endpoint must be an http or https address without user information,
// query or fragment; a path is dropped.
platform::Result<Endpoint> ParseEndpoint(const std::string& endpoint);

struct CloudWatchLogsOptions {
  std::string region;
  sigv4::Credentials credentials;
  std::string endpoint;  // empty: the region's public endpoint
  std::chrono::milliseconds timeout{30000};
  std::shared_ptr<const platform::httpclient::Client> http;  // null: the process's client
  // The signing time; null: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

class CloudWatchLogsClient final : public LogsProvider {
 public:
  // Fails on a region that is no plain region name or an endpoint that is no
  // http or https address.
  static platform::Result<std::unique_ptr<CloudWatchLogsClient>> New(CloudWatchLogsOptions options);
  platform::Result<GetLogEventsOutput> GetLogEvents(const GetLogEventsInput& input) override;

 private:
  explicit CloudWatchLogsClient(CloudWatchLogsOptions options, std::string url, std::string host);
  CloudWatchLogsOptions options_;
  std::string url_;   // the endpoint with the path "/"
  std::string host_;  // the Host header sent and signed
};

}  // namespace internal::poller
