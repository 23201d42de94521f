/*
 * Implements a client for the GetLogEvents call of the CloudWatch Logs JSON API. New checks the
 * region, credentials and endpoint once, filling in a default HTTP client and clock, and builds
 * the client with a fixed root URL and host. Each GetLogEvents call builds an ordered JSON body,
 * signs its headers with sigv4 and sends one POST. A non-200 answer becomes a service error text,
 * and every failure text is scrubbed of the secret key and session token. A 200 answer goes to
 * DecodeAnswer, whose SAX reader keeps only events and the forward token.
 */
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
// Caps what the HTTP client reads of an answer at 8 MiB.
constexpr std::size_t kMaxAnswerBytes = 8 << 20;  // the service sends at most 1 MB of events

// Marks in covered every byte of text that an occurrence of needle takes
// (overlapping ones too), in time linear in both (Knuth-Morris-Pratt; the
// occurrences come in order, so each byte is marked once).
void MarkOccurrences(const std::string& text, const std::string& needle, std::vector<bool>& covered) {
  // border[i] is the length of the longest proper prefix of needle that also ends at needle[i].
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
      // Starts at marked when a match overlaps the previous one; needle "aa" in text "aaa" marks
      // bytes 0–1 at i = 1, then only byte 2 at i = 2.
      for (std::size_t at = std::max(marked, i + 1 - k); at <= i; ++at) covered[at] = true;
      marked = i + 1;
      // Falling back through the border lets the next, overlapping match be found.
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
    // Secrets shorter than 4 bytes or longer than the text are not searched for; if none is
    // searched, covered stays empty and the text returns unchanged.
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
      // Only the first byte of a covered run emits the marker, so two adjacent or overlapping
      // secrets yield one "[redacted]".
      out += "[redacted]";
    }
  }
  return out;
}

// ASCII-only lowercasing; other bytes pass unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The service's error record: {"__type": "...#Code", "message": "..."}.
std::string ServiceErrorText(long status, const std::string& body) {
  std::string text = "GetLogEvents failed with status " + std::to_string(status);
  // Parsing without exceptions gives a non-object for a body that is not JSON, and the text then
  // holds only the status.
  auto parsed = platform::jsonlib::Parse(body, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return text;
  std::string code, message;
  if (auto it = parsed.find("__type"); it != parsed.end() && it->is_string()) code = it->get<std::string>();
  // Keeps what follows the last '#': "x.y#ResourceNotFoundException" becomes
  // "ResourceNotFoundException"; a code without '#' stays whole.
  if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
  // Both spellings of the message key are accepted, with "message" tried first.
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

// Shared by malformed JSON and by answers of the wrong shape.
constexpr const char* kBadAnswer = "GetLogEvents answer could not be read";

// Reads an answer as it is parsed, keeping only what the poller uses: the
// events (their messages and times) and the forward token of the top-level
// object. No value of the answer is built, so memory holds the messages
// and the events, not a tree of the whole answer. A repeated key counts
// with its last value, as in a parsed object.
class AnswerReader {
 public:
  using J = nlohmann::json;

  // Every value event goes through Value with its kind, called before Open for objects and arrays,
  // so a container is judged at the level where it appears.
  bool null() { return Value(Kind::kNull); }
  bool boolean(bool) { return Value(Kind::kOther); }
  bool number_integer(J::number_integer_t v) {
    integer_ = v;
    return Value(Kind::kInteger);
  }
  bool number_unsigned(J::number_unsigned_t v) {
    integer_ = static_cast<std::int64_t>(v);
    return Value(Kind::kInteger);
  }
  bool number_float(J::number_float_t, const J::string_t&) { return Value(Kind::kOther); }
  bool string(J::string_t& v) {
    text_ = &v;
    return Value(Kind::kString);
  }
  bool binary(J::binary_t&) { return Value(Kind::kOther); }
  bool start_object(std::size_t) { return Value(Kind::kObject) && Open(); }
  bool start_array(std::size_t) { return Value(Kind::kArray) && Open(); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  // At level 1 a key picks the top-level field, and a repeated "events" or "nextForwardToken"
  // clears what the earlier one left, along with its error flag; at level 3, inside an event, it
  // picks the event field.
  bool key(J::string_t& k) {
    if (open_ == 1) {
      top_ = k == "events" ? Top::kEvents : k == "nextForwardToken" ? Top::kToken : Top::kOther;
      if (top_ == Top::kEvents) {
        out_.Events.clear();
        events_bad_ = false;
      } else if (top_ == Top::kToken) {
        out_.NextForwardToken.reset();
        token_bad_ = false;
      }
    } else if (open_ == 3 && in_event_) {
      field_ = k == "message" ? Field::kMessage : k == "timestamp" ? Field::kTimestamp : Field::kOther;
      if (field_ == Field::kMessage) {
        out_.Events.back().Message.clear();
        message_bad_ = false;
      } else if (field_ == Field::kTimestamp) {
        out_.Events.back().Timestamp = 0;
      }
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    bad_ = true;
    return false;
  }

  // Too many events is reported before the other failures, since hitting that limit also stopped
  // the parse early.
  platform::Result<GetLogEventsOutput> Result() && {
    if (too_many_) return Fail("GetLogEvents answer holds more than " + std::to_string(kMaxAnswerEvents) + " events");
    if (bad_ || events_bad_ || token_bad_) return Fail(kBadAnswer);
    return std::move(out_);
  }

 private:
  enum class Kind { kNull, kInteger, kString, kObject, kArray, kOther };
  enum class Top { kEvents, kToken, kOther };
  enum class Field { kMessage, kTimestamp, kOther };

  // A value at the current place; false ends the reading.
  bool Value(Kind kind) {
    // open_ is the current level: 0 before the top object, 1 inside it, 2 inside the events array
    // and 3 inside one event. For
    // {"events":[{"message":"a","timestamp":5}],"nextForwardToken":"f"} this gives one event ("a",
    // 5) and the token "f".
    switch (open_) {
      case 0:
        // The answer must be an object; any other top-level value ends the reading as bad.
        if (kind != Kind::kObject) bad_ = true;
        return !bad_;
      case 1:
        if (top_ == Top::kEvents) {
          if (kind == Kind::kArray) {
            in_events_ = true;
          } else if (kind != Kind::kNull) {
            // A null events value is accepted and leaves no events; any other non-array marks
            // events bad, but reading goes on.
            events_bad_ = true;
          }
        } else if (top_ == Top::kToken) {
          if (kind == Kind::kString) {
            out_.NextForwardToken = std::move(*text_);
          } else if (kind != Kind::kNull) {
            token_bad_ = true;
          }
        }
        return true;
      case 2:
        // Level-2 values under other top-level keys are skipped.
        if (!in_events_) return true;
        if (kind != Kind::kObject) {
          events_bad_ = true;
          return true;
        }
        // Stops the parse at once when the events pass kMaxAnswerEvents, instead of reading the
        // rest of the answer.
        if (out_.Events.size() >= kMaxAnswerEvents) {
          too_many_ = true;
          return false;
        }
        out_.Events.emplace_back();
        in_event_ = true;
        field_ = Field::kOther;
        message_bad_ = false;
        return true;
      case 3:
        if (!in_event_) return true;
        if (field_ == Field::kMessage) {
          if (kind == Kind::kString) {
            out_.Events.back().Message = std::move(*text_);
          } else if (kind != Kind::kNull) {
            message_bad_ = true;
          }
        } else if (field_ == Field::kTimestamp && kind == Kind::kInteger) {
          out_.Events.back().Timestamp = integer_;
        }
        return true;
      default:
        return true;
    }
  }
  bool Open() {
    // Refuses to go deeper than the library's nesting limit, marking the answer bad.
    if (open_ >= static_cast<std::size_t>(platform::jsonlib::kMaxNesting)) {
      bad_ = true;
      return false;
    }
    ++open_;
    return true;
  }
  bool Close() {
    --open_;
    // Closing back to level 2 with an event open ends that event, and a bad message marks all
    // events bad; closing to level 1 ends the events array.
    if (open_ == 2 && in_event_) {
      if (message_bad_) events_bad_ = true;
      in_event_ = false;
    } else if (open_ == 1) {
      in_events_ = false;
    }
    return true;
  }

  GetLogEventsOutput out_;
  std::size_t open_ = 0;  // arrays and objects open
  Top top_ = Top::kOther;
  Field field_ = Field::kOther;
  bool in_events_ = false;  // the array open at the second level is the events
  bool in_event_ = false;   // the object open at the third level is an event
  bool bad_ = false, events_bad_ = false, token_bad_ = false, message_bad_ = false, too_many_ = false;
  std::int64_t integer_ = 0;
  // Points at the parser's string for the value being handled, so Value can move it out without a
  // copy.
  J::string_t* text_ = nullptr;
};

}  // namespace

platform::Result<GetLogEventsOutput> DecodeAnswer(std::string_view body) {
  AnswerReader reader;
  // The reader records failures itself, so sax_parse's return value is not needed; Result decides
  // the outcome.
  nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
  return std::move(reader).Result();
}

bool IsPlainRegion(const std::string& region) {
  // Up to 64 characters of lowercase letters, digits and inner hyphens, since the region goes into
  // the default host name and the signing scope.
  if (region.empty() || region.size() > 64 || region.front() == '-' || region.back() == '-') return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string GetLogEventsBody(const GetLogEventsInput& input) {
  // ordered_json keeps the keys in insertion order; escape_html off leaves '<', '>' and '&' in
  // values unescaped.
  nlohmann::ordered_json body;
  body["logGroupIdentifier"] = input.LogGroupIdentifier;
  body["logStreamName"] = input.LogStreamName;
  body["startTime"] = input.StartTime;
  if (input.NextToken) body["nextToken"] = *input.NextToken;
  auto text = platform::gojson::Marshal(body, {.escape_html = false});
  // If marshalling fails, the body sent is an empty object.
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
  // An '@' in the authority means user information, which is refused.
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
  // The access key ID and session token are sent in header values, so a line break in either is
  // refused.
  for (const std::string* v : {&options.credentials.accessKeyID, &options.credentials.sessionToken}) {
    if (platform::httpclient::HasControlBreak(*v)) return Fail("log stream session holds a malformed credential");
  }
  auto address = ParseEndpoint(options.endpoint.empty() ? "https://logs." + options.region + ".amazonaws.com"
                                                       : options.endpoint);
  if (!address) return Fail(address.error());
  // A default HTTP client and the system clock fill in whatever the caller left empty.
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
  // Host is set explicitly so the signed host is the endpoint's own; these three headers are what
  // Sign covers.
  req.headers = {{"Host", host_}, {"Content-Type", kContentType}, {"X-Amz-Target", kTarget}};
  auto sig = sigv4::Sign(options_.credentials, {options_.region, "logs"}, "POST", "/", "", req.headers, req.body,
                         options_.now());
  for (auto& h : sig.add) req.headers.push_back(std::move(h));
  req.timeout = options_.timeout;
  // The same timeout bounds both the connection and the whole request.
  req.connect_timeout = options_.timeout;
  req.max_body_bytes = kMaxAnswerBytes;
  auto res = options_.http->Do(req);
  // Transport failures and service errors both pass through Scrub, since the error text can echo
  // request or answer content.
  if (!res) return Fail(Scrub("GetLogEvents request failed: " + res.error().Text(), options_.credentials));
  if (res->status != 200) return Fail(Scrub(ServiceErrorText(res->status, res->body), options_.credentials));
  return DecodeAnswer(res->body);
}

}  // namespace internal::poller
