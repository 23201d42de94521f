// The poller against moto's CloudWatch Logs server on 127.0.0.1, with the
// events put by botocore. A recording proxy sits between the two so that the
// test sees every request; botocore's own signer recomputes each signature.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include "platform/jsonlib/json.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "internal/poller/logpoller.h"
#include "internal/poller/sigv4.h"
#include "platform/httpclient/httpclient.h"
#include "platform/process/process.h"
#include "tests/support/support.h"

// posix_spawnp below passes the test's own environment on to moto_server.
extern char** environ;

namespace {
using namespace internal::poller;
using nlohmann::json;
using tests::support::FakeServer;
using tests::support::Reply;
using tests::support::Request;

// KOLV_SOURCE_DIR comes from the build; the script has the subcommands put and sign used below.
const std::string kScript = std::string(KOLV_SOURCE_DIR) + "/internal/poller/testdata/cloudwatch.py";
const std::string kAccount = "123456789012";  // moto's account
const std::string kAccess = "ASIAEXAMPLEKEY";
const std::string kSecret = "s3cr3t/AccessKey+Value";
const std::string kToken = "FwoGZXIvYXdzSESSIONTOKENvalue//==";

// True only when something accepts a TCP connection on the loopback port; the socket is closed
// either way.
bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Debian 12 has botocore (python3-botocore, which scripts/deps.sh installs)
// but no package of moto.
const char* const kNoBotocore = "botocore is not installed (scripts/deps.sh --test installs python3-botocore)";
const char* const kNoMoto =
    "moto_server is not installed: Debian 12 has no package of moto, so scripts/deps.sh leaves it out "
    "(pip install 'moto[server]' brings it)";

// Runs the check through sh -c; a failed run and a non-zero exit both count as missing.
bool Have(const std::string& check) {
  platform::process::Options o;
  o.argv = {"sh", "-c", check};
  auto r = platform::process::Run(o);
  return r && r->exit_code == 0;
}
// The function-local static runs the python check once per process, however many cases ask.
bool HaveBotocore() {
  static const bool have = Have("python3 -c 'import botocore'");
  return have;
}
bool HaveMoto() { return Have("command -v moto_server >/dev/null"); }

// One moto_server process on a reserved loopback port, with its stdout and stderr sent to
// /dev/null.
class Moto {
 public:
  // reserved_ is declared before port_ and so is built first, which makes reserved_.Port() valid
  // here.
  Moto() : port_(reserved_.Port()) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string p = std::to_string(port_);
    std::vector<char*> argv = {const_cast<char*>("moto_server"), const_cast<char*>("-H"),
                               const_cast<char*>("127.0.0.1"), const_cast<char*>("-p"), const_cast<char*>(p.c_str()),
                               nullptr};
    // A spawn failure leaves pid_ at -1, so the wait loop is skipped and Up() reports false.
    if (posix_spawnp(&pid_, "moto_server", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Waits at most 2400 × 50 ms, about two minutes, for the server to accept connections.
    for (int i = 0; i < 2400 && pid_ > 0 && !Listening(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // SIGTERM then waitpid, so the server is stopped and reaped when the suite ends.
  ~Moto() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Up() const { return pid_ > 0 && Listening(port_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  tests::support::ReservedPort reserved_;
  int port_;
  pid_t pid_ = -1;
};

// Wall-clock milliseconds since the epoch, moved back by back; NowMs(minutes(2)) is two minutes
// ago.
std::int64_t NowMs(std::chrono::minutes back = std::chrono::minutes(0)) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             (std::chrono::system_clock::now() - back).time_since_epoch())
      .count();
}

// Puts events into the stream with botocore; creates group and stream first.
void Put(const Moto& moto, const std::string& stream, const json& events) {
  // Events are a JSON array of [timestamp, message] pairs given to the script on stdin; a non-zero
  // exit shows the script's stderr.
  platform::process::Options o;
  o.argv = {"python3", kScript, "put", moto.Url(), "us-east-1", "app-logs", stream};
  o.input = events.dump();
  auto r = platform::process::Run(o);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->err;
}

// What botocore signs for a recorded request.
std::string BotocoreAuthorization(const Request& req, const std::string& url) {
  // Headers go as a list of name and value pairs, so repeated names reach the signer in the order
  // they were recorded.
  json headers = json::array();
  for (const auto& [k, v] : req.headers) headers.push_back({k, v});
  platform::process::Options o;
  o.argv = {"python3", kScript, "sign", "us-east-1", kAccess, kSecret, kToken};
  o.input = json{{"method", req.method}, {"url", url + req.target}, {"headers", headers}, {"body", req.body}}.dump();
  auto r = platform::process::Run(o);
  // A failure comes back as text that matches no signature, so the comparison that follows fails
  // and shows it.
  if (!r || r->exit_code != 0) return "botocore failed: " + (r ? r->err : std::string());
  // The script prints the Authorization value on its first line.
  return r->out.substr(0, r->out.find('\n'));
}

// A repeated header name is one line of the canonical request, its values
// joined by commas in the order sent, as botocore's signer makes it.
TEST(Sigv4BotocoreTest, RepeatedHeaderValuesAreJoinedInOrder) {
  // The same header name in two cases, one value with outer and inner runs of spaces: canonical
  // form lowercases the name, trims the value and collapses inner spaces, so " b   c " then "a"
  // becomes "b c,a".
  const platform::httpclient::Headers headers = {{"Host", "logs.us-east-1.amazonaws.com"},
                                                 {"X-Amz-Meta-Tag", " b   c "},
                                                 {"Content-Type", "application/x-amz-json-1.1"},
                                                 {"x-amz-meta-tag", "a"}};
  auto s = sigv4::Sign({kAccess, kSecret, kToken}, {"us-east-1", "logs"}, "POST", "/", "", headers, "{}",
                       std::chrono::system_clock::from_time_t(1714557600));  // 2024-05-01T10:00:00Z
  EXPECT_NE(s.canonicalRequest.find("\nx-amz-meta-tag:b c,a\n"), std::string::npos) << s.canonicalRequest;
  if (!HaveBotocore()) GTEST_SKIP() << kNoBotocore;
  Request sent;
  sent.method = "POST";
  sent.target = "/";
  sent.body = "{}";
  // Builds a recorded-style request from the headers signed and those Sign added, with names
  // lowercased as the proxy records them.
  for (const platform::httpclient::Headers* list : {&headers, &std::as_const(s.add)}) {
    for (const auto& h : *list) {
      std::string name = h.name;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      sent.headers.emplace(name, h.value);
    }
  }
  // s.add.back() is taken as the Authorization value here.
  EXPECT_EQ(s.add.back().value, BotocoreAuthorization(sent, "https://logs.us-east-1.amazonaws.com"));
}

// Forwards every request to moto as it came and records it.
void Proxy(FakeServer& proxy, const Moto& moto) {
  // content-length and host are left out because the HTTP client sets them for moto's address; the
  // recorded request keeps the proxy's host, which the signature covered.
  proxy.Fallback([&moto](const Request& req) {
    platform::httpclient::Request out;
    out.method = req.method;
    out.url = moto.Url() + req.target;
    out.body = req.body;
    for (const auto& [k, v] : req.headers) {
      if (k != "content-length" && k != "host") out.headers.push_back({k, v});
    }
    auto res = platform::httpclient::Default()->Do(out);
    // A transport failure toward moto becomes a 502 carrying the client's error text.
    if (!res) return Reply{502, res.error().Text(), "text/plain"};
    return Reply{static_cast<int>(res->status), res->body,
                 res->Header("Content-Type").value_or("application/x-amz-json-1.1")};
  });
}

// Logger that keeps each formatted line; the mutex guards lines_ between infof and Get.
class LockedLines : public logger {
 public:
  // Returns a copy, so callers read it without holding the lock.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }

 protected:
  void infof(internal::controller::Format format, std::span<const platform::gofmt::Arg> args) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back(platform::gofmt::Format(format.Text(), args));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The ARN's account field is the literal ACCOUNT; the first case expects the requests to carry
// Options::cloudAccount there instead, and the stream name taken from the ARN's end.
internal::entities::LogDrain Drain(const std::string& stream) {
  internal::entities::LogDrain d;
  d.ID = "LOGDRAIN_1";
  d.CloudWatchSession = internal::entities::CloudWatchSession{
      kAccess, kSecret, kToken, "arn:aws:logs:us-east-1:ACCOUNT:log-group:app-logs:log-stream:" + stream};
  return d;
}

class MotoTest : public ::testing::Test {
 protected:
  // One server for the suite: it takes seconds to start, and every case
  // writes and reads streams of its own.
  static void SetUpTestSuite() {
    // Records the first missing peer, moto before botocore; the server starts only when both are
    // present.
    missing_ = !HaveMoto() ? kNoMoto : !HaveBotocore() ? kNoBotocore : nullptr;
    if (missing_ == nullptr) shared_ = std::make_unique<Moto>();
  }
  static void TearDownTestSuite() { shared_.reset(); }
  // Without the peers moto_ stays null, and each case skips once it has
  // checked what needs neither.
  void SetUp() override {
    if (missing_ != nullptr) return;
    // A server that never came up fails each case here instead of skipping it.
    ASSERT_TRUE(shared_ && shared_->Up()) << "moto_server did not start";
    moto_ = shared_.get();
    // Each case has its own proxy_, so its recorded requests are only its own.
    Proxy(proxy_, *moto_);
  }
  // 100 ms between polls, and the endpoint is the proxy so every request is recorded before it
  // reaches moto.
  Options Fast(std::chrono::milliseconds duration) {
    return {.cloudAccount = kAccount, .endpoint = proxy_.Url(), .interval = std::chrono::milliseconds(100),
            .duration = duration, .requestTimeout = std::chrono::milliseconds(10000)};
  }
  static inline const char* missing_ = nullptr;  // why the peers cannot run
  static inline std::unique_ptr<Moto> shared_;
  const Moto* moto_ = nullptr;
  FakeServer proxy_;
};

TEST_F(MotoTest, TailsTheStreamOnceEachAndSignsAsBotocore) {
  if (moto_ == nullptr) GTEST_SKIP() << missing_;
  // Events from 10, 2 and 1 minutes ago: the oldest falls before the poll's start time, and the
  // markup and %d show that messages are printed as they are.
  Put(*moto_, "local-1", json::array({{NowMs(std::chrono::minutes(10)), "too old"},
                                      {NowMs(std::chrono::minutes(2)), "first <b>&"},
                                      {NowMs(std::chrono::minutes(1)), "second %d"}}));
  auto out = std::make_shared<LockedLines>();
  // The clock jumps past the end once the late event was printed (or after
  // many rounds), so the test never waits for the whole duration.
  auto jump = std::make_shared<std::chrono::hours>(0);
  auto options = Fast(std::chrono::milliseconds(600000));
  options.steady = [jump] { return std::chrono::steady_clock::now() + *jump; };
  int rounds = 0;
  // Round 2 adds "third" while polling runs; once it was printed and at least four rounds passed,
  // or after 40 rounds, the clock jumps an hour, past the 10-minute duration.
  options.sleep = [&](std::chrono::milliseconds d) {
    ++rounds;
    if (rounds == 2) Put(*moto_, "local-1", json::array({{NowMs(), "third"}}));
    auto lines = out->Get();
    const bool third = std::find(lines.begin(), lines.end(), "third") != lines.end();
    if ((third && rounds >= 4) || rounds > 40) *jump = std::chrono::hours(1);
    std::this_thread::sleep_for(d);
  };
  LogPoller poller(out, options);
  auto status = poller.PollLocalLogdrain(Drain("local-1"));
  ASSERT_TRUE(status) << status.error().Text();
  // kSessionExpired comes last because the jumped clock passes the duration.
  EXPECT_EQ(out->Get(), (std::vector<std::string>{kBeginning, "first <b>&", "second %d", "third", kSessionExpired}));

  auto requests = proxy_.Requests();
  ASSERT_GE(requests.size(), 4u);
  bool tokenSeen = false;
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/");
    EXPECT_EQ(r.Header("x-amz-target"), "Logs_20140328.GetLogEvents");
    EXPECT_EQ(r.Header("content-type"), "application/x-amz-json-1.1");
    EXPECT_EQ(r.Header("x-amz-security-token"), kToken);
    auto body = json::parse(r.body);
    EXPECT_EQ(body["logGroupIdentifier"], "arn:aws:logs:us-east-1:" + kAccount + ":log-group:app-logs:");
    EXPECT_EQ(body["logStreamName"], "local-1");
    // Every request keeps the first one's start time.
    EXPECT_EQ(body["startTime"], json::parse(requests[0].body)["startTime"]);
    // The first answer already held events: every later request goes on from its token.
    EXPECT_EQ(body.contains("nextToken"), i > 0) << i;
    if (i > 0) tokenSeen = true;
    const std::string auth = r.Header("authorization");
    for (const char* name : {"content-type", "host", "x-amz-date", "x-amz-security-token", "x-amz-target"}) {
      EXPECT_NE(auth.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(auth.find(kSecret), std::string::npos);
    // Only the first, second and last requests are checked against botocore, which keeps the
    // number of python runs to three.
    if (i == 0 || i == 1 || i + 1 == requests.size()) {
      EXPECT_EQ(auth, BotocoreAuthorization(r, proxy_.Url())) << i;
    }
  }
  EXPECT_TRUE(tokenSeen);
  // The start time must lie between 7 and 5 minutes ago, which puts the 10-minute event before it
  // and the 2-minute one after it.
  const auto start = json::parse(requests[0].body)["startTime"].get<std::int64_t>();
  EXPECT_LT(start, NowMs(std::chrono::minutes(5)));
  EXPECT_GT(start, NowMs(std::chrono::minutes(7)));
}

TEST_F(MotoTest, NoEventsYetKeepsAskingFromTheStartTime) {
  if (moto_ == nullptr) GTEST_SKIP() << missing_;
  // The only event is 30 minutes old, before the start time, so no answer holds events.
  Put(*moto_, "quiet", json::array({{NowMs(std::chrono::minutes(30)), "long ago"}}));
  auto out = std::make_shared<LockedLines>();
  auto jump = std::make_shared<std::chrono::hours>(0);
  auto options = Fast(std::chrono::milliseconds(600000));
  options.steady = [jump] { return std::chrono::steady_clock::now() + *jump; };
  int rounds = 0;
  // This hook does not sleep, and on round 3 it jumps the clock past the duration.
  options.sleep = [&](std::chrono::milliseconds) {
    if (++rounds == 3) *jump = std::chrono::hours(1);
  };
  LogPoller poller(out, options);
  ASSERT_TRUE(poller.PollLocalLogdrain(Drain("quiet")));
  EXPECT_EQ(out->Get(), (std::vector<std::string>{kBeginning, kSessionExpired}));
  auto requests = proxy_.Requests();
  ASSERT_GE(requests.size(), 2u);
  // With no events ever returned, no request carries a nextToken.
  for (const auto& r : requests) EXPECT_FALSE(json::parse(r.body).contains("nextToken"));
}

TEST_F(MotoTest, ServiceFailuresEndThePollWithoutSecrets) {
  // Echoes the session token in its error text; the expected failure shows it replaced by
  // [redacted].
  FakeServer broken;
  broken.Fallback([](const Request&) {
    return Reply{500, R"({"__type":"ServiceUnavailableException","message":"echo )" + kToken + R"("})"};
  });
  FakeServer slow;
  slow.Fallback([](const Request&) {
    // Answers after 1500 ms, past the 400 ms request timeout set in check.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Reply{200, R"({"events":[]})"};
  });
  FakeServer garbled;
  // "events" is a string, not an array, so the answer cannot be read.
  garbled.Fallback([](const Request&) { return Reply{200, R"({"events":"nope"})"}; });
  // A reserved port with no listener, so the connection is refused.
  tests::support::ReservedPort closed;
  struct Target {
    std::string what, endpoint, stream, text;
  };
  const auto check = [this](const Target& t) {
    auto out = std::make_shared<LockedLines>();
    auto options = Fast(std::chrono::milliseconds(5000));
    options.endpoint = t.endpoint;
    options.requestTimeout = std::chrono::milliseconds(400);
    LogPoller poller(out, options);
    auto status = poller.PollLocalLogdrain(Drain(t.stream));
    ASSERT_FALSE(status) << t.what;
    // rfind(text, 0) == 0 checks that the error text starts with t.text.
    EXPECT_EQ(status.error().Text().rfind(t.text, 0), 0u) << t.what << ": " << status.error().Text();
    for (const auto& secret : {kSecret, kToken}) {
      EXPECT_EQ(status.error().Text().find(secret), std::string::npos) << t.what;
    }
    EXPECT_EQ(out->Get(), (std::vector<std::string>{kBeginning, kUnexpected})) << t.what;
  };
  // Fakes that fail as the service can: no peer needed.
  for (const auto& t : std::vector<Target>{
           {"500", broken.Url(), "exists", "GetLogEvents failed with status 500: ServiceUnavailableException: echo [redacted]"},
           {"time-out", slow.Url(), "exists", "GetLogEvents request failed: Timeout was reached"},
           {"garbled answer", garbled.Url(), "exists", "GetLogEvents answer could not be read"},
           {"closed port", closed.Url(), "exists", "GetLogEvents request failed: "},
       }) {
    check(t);
  }
  // The service's own refusal of a stream it does not have.
  if (moto_ == nullptr) GTEST_SKIP() << missing_;
  Put(*moto_, "exists", json::array({{NowMs(), "x"}}));
  // The stream "absent" was never created, so moto refuses it with 400 through the proxy.
  check({"missing stream (400)", proxy_.Url(), "absent", "GetLogEvents failed with status 400: ResourceNotFoundException"});
}

}  // namespace
