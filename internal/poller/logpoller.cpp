/*
 * Turns a local log drain's CloudWatch session into a tailing run. The stream address is split
 * into region, log group and stream, and a signed CloudWatch Logs client is made from the
 * session's keys. poll then calls GetLogEvents repeatedly and writes each message through the
 * logger. The address and region are checked before any client exists, so a bad address fails
 * before anything is signed or sent. poll keeps one request, advances its NextToken only after
 * events have arrived, and ends at the deadline or on the first failed call.
 */
#include "internal/poller/logpoller.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace internal::poller {

using platform::Fail;

platform::Result<StreamAddress> ParseStreamAddress(const std::string& arn, const std::string& account) {
  std::string address = arn;
  // The placeholder is swapped before splitting, so the field split and the "log-stream:" search
  // see the real account. Only the first occurrence is replaced.
  if (auto at = address.find("ACCOUNT"); at != std::string::npos) address.replace(at, 7, account);

  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t colon = address.find(':', start);
    fields.push_back(address.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // Fewer than four fields leaves no region: "arn:aws:logs" splits into three.
  if (fields.size() < 4) return Fail("log stream address has no region: " + arn);
  const size_t marker = address.find("log-stream:");
  if (marker == std::string::npos) return Fail("log stream address names no log stream: " + arn);
  StreamAddress out;
  out.region = fields[3];
  if (!IsPlainRegion(out.region)) return Fail("log stream address names no valid region: " + arn);
  // For "arn:aws:logs:us-west-2:1:log-group:g:log-stream:s" the group keeps
  // "arn:aws:logs:us-west-2:1:log-group:g:", and the name is what follows the 11 characters of
  // "log-stream:", here "s".
  out.logGroupIdentifier = address.substr(0, address.find("log-stream"));
  out.logStreamName = address.substr(marker + 11);
  return out;
}

LogPoller::LogPoller(std::shared_ptr<logger> out, Options options) : out_(std::move(out)), options_(std::move(options)) {
  // Filling the clock here lets PollLocalLogdrain call it and hand it to the client without a null
  // check.
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

platform::Status LogPoller::PollLocalLogdrain(const entities::LogDrain* drain) {
  if (drain == nullptr || !drain->CloudWatchSession) return Fail(kMissingSession);
  const auto& session = *drain->CloudWatchSession;
  auto address = ParseStreamAddress(session.StreamARN, options_.cloudAccount);
  if (!address) return Fail(address.error());

  CloudWatchLogsOptions client;
  client.region = address->region;
  client.credentials = {session.StreamAccessKey, session.StreamSecretKey, session.StreamSessionToken};
  client.endpoint = options_.endpoint;
  client.timeout = options_.requestTimeout;
  client.now = options_.now;
  auto provider = CloudWatchLogsClient::New(std::move(client));
  if (!provider) return Fail(platform::Error("unable to create log client: " + provider.error().Text()));

  GetLogEventsInput request;
  request.LogGroupIdentifier = address->logGroupIdentifier;
  request.LogStreamName = address->logStreamName;
  // Reading starts five minutes before now, so messages already in the stream from that window
  // appear on the first call.
  const auto start = options_.now() - std::chrono::minutes(5);
  request.StartTime = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();

  out_->Infof(kBeginning);
  return poll(**provider, request, *out_, options_.duration, options_.interval, options_.sleep, options_.steady);
}

platform::Status poll(LogsProvider& provider, GetLogEventsInput& request, logger& out, std::chrono::milliseconds duration,
                      std::chrono::milliseconds interval, const std::function<void(std::chrono::milliseconds)>& sleep,
                      const std::function<std::chrono::steady_clock::time_point()>& steady) {
  // The deadline runs on the steady clock, so a change to the wall clock cannot stretch or cut the
  // run.
  auto now = [&] { return steady ? steady() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + duration;
  bool seen = false;
  std::optional<platform::Error> failure;
  while (now() < deadline) {
    auto answer = provider.GetLogEvents(request);
    if (!answer) {
      failure = answer.error();
      break;
    }
    for (const auto& event : answer->Events) out.Infof("%s", event.Message);
    if (!answer->Events.empty()) seen = true;
    // Before the first event the start time alone says where to read from.
    if (seen && answer->NextForwardToken) request.NextToken = answer->NextForwardToken;
    // The pause never reaches past the end: the tailing ends at the
    // duration, not an interval later.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
    // Rounding up means 0.4 ms left still gives a 1 ms pause rather than a zero one. Only a
    // deadline that has already passed stops the loop here.
    if (left <= std::chrono::milliseconds::zero()) break;
    const auto pause = std::min(interval, left);
    if (sleep) {
      sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  if (failure) {
    out.Infof(kUnexpected);
    return Fail(*failure);
  }
  out.Infof(kSessionExpired);
  return {};
}

}  // namespace internal::poller
