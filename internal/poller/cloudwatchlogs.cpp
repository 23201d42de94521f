#include "internal/poller/cloudwatchlogs.h"

#include "platform/jsonlib/parse.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/gojson/gojson.h"

namespace internal::poller {
namespace {

using platform::Fail;
using platform::httpclient::Header;
using platform::httpclient::Headers;

constexpr const char* kTarget = "Logs_20140328.GetLogEvents";
constexpr const char* kContentType = "application/x-amz-json-1.1";
constexpr std::size_t kMaxAnswerBytes = 8 << 20;  // the service sends at most 1 MB of events

// Marks in covered every byte of text that an occurrence of needle takes
// (overlapping ones too), in time linear in both (Knuth-Morris-Pratt; the
// occurrences come in order, so each byte is marked once).
void MarkOccurrences(const std::string& text, const std::string& needle, std::vector<bool>& covered) {
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  std::size_t marked = 0;  // bytes before it are marked where they must be
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = border[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) {
      for (std::size_t at = std::max(marked, i + 1 - k); at <= i; ++at) covered[at] = true;
      marked = i + 1;
      k = border[k - 1];
    }
  }
}

// Secrets never leave in a failure text, even when a server echoes them.
// Each run of the original text that secrets cover becomes one
// "[redacted]", in one pass: a secret that is part of "[redacted]" itself,
// or that overlaps another, is never looked for in what was put in.
std::string Scrub(const std::string& text, const sigv4::Credentials& creds) {
  std::vector<bool> covered;
  for (const std::string* secret : {&creds.secretAccessKey, &creds.sessionToken}) {
    if (secret->size() < 4 || secret->size() > text.size()) continue;
    if (covered.empty()) covered.assign(text.size(), false);
    MarkOccurrences(text, *secret, covered);
  }
  if (covered.empty()) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!covered[i]) {
      out += text[i];
    } else if (i == 0 || !covered[i - 1]) {
      out += "[redacted]";
    }
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The service's error record: {"__type": "...#Code", "message": "..."}.
std::string ServiceErrorText(long status, const std::string& body) {
  std::string text = "GetLogEvents failed with status " + std::to_string(status);
  auto parsed = platform::jsonlib::Parse(body, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return text;
  std::string code, message;
  if (auto it = parsed.find("__type"); it != parsed.end() && it->is_string()) code = it->get<std::string>();
  if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
  for (const char* key : {"message", "Message"}) {
    if (auto it = parsed.find(key); it != parsed.end() && it->is_string()) {
      message = it->get<std::string>();
      break;
    }
  }
  if (!code.empty()) text += ": " + code;
  if (!message.empty()) text += ": " + message;
  return text;
}

platform::Result<GetLogEventsOutput> DecodeAnswer(const std::string& body) {
  constexpr const char* kBad = "GetLogEvents answer could not be read";
  auto parsed = platform::jsonlib::Parse(body, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return Fail(kBad);
  GetLogEventsOutput out;
  if (auto it = parsed.find("events"); it != parsed.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(kBad);
    for (const auto& e : *it) {
      if (!e.is_object()) return Fail(kBad);
      OutputLogEvent event;
      if (auto m = e.find("message"); m != e.end() && !m->is_null()) {
        if (!m->is_string()) return Fail(kBad);
        event.Message = m->get<std::string>();
      }
      if (auto t = e.find("timestamp"); t != e.end() && t->is_number_integer()) event.Timestamp = t->get<std::int64_t>();
      out.Events.push_back(std::move(event));
    }
  }
  if (auto it = parsed.find("nextForwardToken"); it != parsed.end() && !it->is_null()) {
    if (!it->is_string()) return Fail(kBad);
    out.NextForwardToken = it->get<std::string>();
  }
  return out;
}

}  // namespace

bool IsPlainRegion(const std::string& region) {
  if (region.empty() || region.size() > 64 || region.front() == '-' || region.back() == '-') return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string GetLogEventsBody(const GetLogEventsInput& input) {
  nlohmann::ordered_json body;
  body["logGroupIdentifier"] = input.LogGroupIdentifier;
  body["logStreamName"] = input.LogStreamName;
  body["startTime"] = input.StartTime;
  if (input.NextToken) body["nextToken"] = *input.NextToken;
  auto text = platform::gojson::Marshal(body, {.escape_html = false});
  return text ? *text : std::string("{}");
}

platform::Result<Endpoint> ParseEndpoint(const std::string& endpoint) {
  if (!platform::httpclient::ValidateURL(endpoint)) return Fail("logs endpoint is not a valid http or https address");
  const size_t schemeEnd = endpoint.find("://");
  const std::string scheme = Lower(endpoint.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return Fail("logs endpoint is not a valid http or https address");
  const size_t authStart = schemeEnd + 3;
  const size_t authEnd = endpoint.find_first_of("/?#", authStart);
  std::string host = Lower(endpoint.substr(authStart, authEnd == std::string::npos ? std::string::npos : authEnd - authStart));
  if (host.empty() || host.find('@') != std::string::npos) {
    return Fail("logs endpoint is not a valid http or https address");
  }
  if (authEnd != std::string::npos && endpoint[authEnd] != '/') {
    return Fail("logs endpoint must not carry a query or fragment");
  }
  // Requests go to the endpoint's root; its path, if any, is replaced.
  return Endpoint{scheme + "://" + host + "/", host};
}

platform::Result<std::unique_ptr<CloudWatchLogsClient>> CloudWatchLogsClient::New(CloudWatchLogsOptions options) {
  if (!IsPlainRegion(options.region)) return Fail("log stream address names no valid region");
  if (options.credentials.accessKeyID.empty() || options.credentials.secretAccessKey.empty()) {
    return Fail("log stream session holds no credentials");
  }
  for (const std::string* v : {&options.credentials.accessKeyID, &options.credentials.sessionToken}) {
    if (platform::httpclient::HasControlBreak(*v)) return Fail("log stream session holds a malformed credential");
  }
  auto address = ParseEndpoint(options.endpoint.empty() ? "https://logs." + options.region + ".amazonaws.com"
                                                       : options.endpoint);
  if (!address) return Fail(address.error());
  if (!options.http) options.http = platform::httpclient::Default();
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  return std::unique_ptr<CloudWatchLogsClient>(
      new CloudWatchLogsClient(std::move(options), std::move(address->url), std::move(address->host)));
}

CloudWatchLogsClient::CloudWatchLogsClient(CloudWatchLogsOptions options, std::string url, std::string host)
    : options_(std::move(options)), url_(std::move(url)), host_(std::move(host)) {}

platform::Result<GetLogEventsOutput> CloudWatchLogsClient::GetLogEvents(const GetLogEventsInput& input) {
  platform::httpclient::Request req;
  req.method = "POST";
  req.url = url_;
  req.body = GetLogEventsBody(input);
  req.headers = {{"Host", host_}, {"Content-Type", kContentType}, {"X-Amz-Target", kTarget}};
  auto sig = sigv4::Sign(options_.credentials, {options_.region, "logs"}, "POST", "/", "", req.headers, req.body,
                         options_.now());
  for (auto& h : sig.add) req.headers.push_back(std::move(h));
  req.timeout = options_.timeout;
  req.connect_timeout = options_.timeout;
  req.max_body_bytes = kMaxAnswerBytes;
  auto res = options_.http->Do(req);
  if (!res) return Fail(Scrub("GetLogEvents request failed: " + res.error().Text(), options_.credentials));
  if (res->status != 200) return Fail(Scrub(ServiceErrorText(res->status, res->body), options_.credentials));
  return DecodeAnswer(res->body);
}

}  // namespace internal::poller
