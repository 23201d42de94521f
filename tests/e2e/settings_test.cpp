// Every address or identifier setting, set through its KOLV_ variable, shows
// up where the tool uses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <future>

#include "tests/e2e/management_support.h"

namespace management_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A proxy that takes one connection and keeps its first line: what an HTTPS
// request through it says about the host it is for.
class ProxyProbe {
 public:
  // Binds a loopback TCP socket with port 0 so the system picks a free port, then starts one
  // background task that accepts a single connection. The listener exists before the constructor
  // returns, so a command started afterwards can already connect.
  ProxyProbe() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays zero from the value-initialization, which is what lets bind choose the port.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // getsockname reads len as the buffer size and writes back the address length, so it must be
    // set before the call.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // Port read back in host byte order; Url builds the proxy address from it.
    port_ = ntohs(a.sin_port);
    // The task captures the descriptor by value, not this. The destructor shuts the listener down,
    // so on Linux a still-blocked accept returns an error and the task ends with an empty string.
    // The std::async future then joins when line_ is destroyed after the destructor body.
    line_ = std::async(std::launch::async, [fd = fd_] {
      int conn = ::accept(fd, nullptr, nullptr);
      // With no connection, FirstLine yields an empty string, which never equals an expected
      // request line.
      if (conn < 0) return std::string();
      std::string got;
      char buf[512];
      // Reads in chunks of up to 512 bytes until a CRLF has arrived, since a request line may come
      // split over several reads; end of stream or an error stops early.
      while (got.find("\r\n") == std::string::npos) {
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      ::close(conn);
      // Keeps only what precedes the first CRLF. For "CONNECT h:443 HTTP/1.1\r\nHost: h\r\n" this
      // is "CONNECT h:443 HTTP/1.1". If no CRLF came, find gives npos and everything read is kept.
      return got.substr(0, got.find("\r\n"));
    });
  }
  // Shutdown comes before close so that a pending accept in the task is woken rather than left
  // waiting.
  ~ProxyProbe() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  // A plain http address, given as the HTTPS proxy: a request through it opens with a CONNECT line
  // naming host:port, which is all the probe keeps.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits at most 30 seconds, so a command that never contacts the proxy yields "" instead of
  // hanging. get() may be called only once on a future, so this is meant to be called once.
  std::string FirstLine() { return line_.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? line_.get() : ""; }

 private:
  // Listening socket, owned by the probe and closed in its destructor.
  int fd_ = -1;
  int port_ = 0;
  // Filled by the accept task with the first line of the single connection.
  std::future<std::string> line_;
};

// An extension with a connection that needs valid domains and declares none;
// with kLayout it has no other finding.
const std::string kNoDomains = R"({"id":")" + kExt + R"(","version":"1.0.0",)"
                               R"("info":{"privacyUrl":"https://e.com/p","termsUrl":"https://e.com/t"},)"
                               R"("connections":[{"name":"c","scheme":"basic","target":"x"}]})";
// Files written beside kNoDomains so that validation reaches the valid-domains rule without other
// findings.
const std::map<std::string, std::string> kLayout = {
    {"assets/images/logo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>)"},
    {"assets/translations/en.json",
     R"({"meta":{},"strings":{"name":{"text":"Name"},"description":{"text":"Description"}}})"},
};

// Each case sets one or two settings, runs one command against a fresh fake registry and checks
// output, request targets or request bodies. An empty expectation field means it is not checked.
TEST(SettingsTest, EachSettingReachesWhereItIsUsed) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  // Cases are built positionally in this field order, so a new field must go at the end or every
  // entry shifts.
  struct Case {
    Env env;            // "{server}" in a value stands for the fake server's address
    std::vector<std::string> args;
    std::string input;
    std::string manifest;                    // the extension's, when it needs one
    std::string inOutput;                    // text in standard output or error
    std::string notInOutput;                 // text in neither
    std::string requested;                   // a target the fake server saw
    std::string inRequestBody;               // text in the body of a request it saw
    std::function<void(FakeServer&)> serve;  // answers of the fake server
    std::map<std::string, std::string> files = {};  // more files of the extension
  };
  // Smallest manifest that names the extension, for commands that need one in the working
  // directory.
  const std::string extAt = R"({"id":")" + kExt + R"(","version":"1.2.3"})";
  // Answer of the logdrain creation. Its stream ARN carries the ACCOUNT placeholder; the
  // cloud-account case expects a request body whose ARN has 123456789012 in that place.
  const std::string session = R"({"id":"LD_1","collectorEndpoint":"LOCAL","cloudWatchSession":{)"
                              R"("streamAccessKey":"AK","streamSecretKey":"SK","streamSessionToken":"T",)"
                              R"("streamArn":"arn:aws:logs:us-east-1:ACCOUNT:log-group:g:log-stream:s"}})";
  const std::vector<Case> cases = {
      {{{"KOLV_SUPPORT_SITE", "https://help.example.test"}}, {"view", "shares", "-e", "EXT_1"}, "", "",
       "reach out to Corvantis support at https://help.example.test."},
      {{{"KOLV_SUPPORT_SITE", "https://help.example.test"}}, {"view", "team"}, "", extAt,
       "Otherwise, reach out to Corvantis support at https://help.example.test.", "", "", "", [](FakeServer& s) {
         // A 404 on the latest version sends the team view to the message that ends with the
         // support site.
         s.On("GET", kBase + "/extensions/" + kExt + "/versions/latest", RegistryError(404, "EXT_5.2"));
       }},
      {{{"KOLV_DOCUMENTATION_SITE", "https://docs.example.test"}}, {"validate", "extension"}, "", kNoDomains,
       "For more information visit: https://docs.example.test/", "", "", "", nullptr, kLayout},
      {{{"KOLV_VALID_DOMAINS_EXEMPT", "EXT_other " + kExt}}, {"validate", "extension"}, "", kNoDomains, "",
       "validDomains", "", "", nullptr, kLayout},
      {{{"KOLV_EXAMPLE_WILDCARD_DOMAIN", "*.example.test"}}, {"create", "domain"}, "1\n", extAt,
       "(ex: '*.example.test')"},
      {{{"KOLV_TRANSLATION_BASE", "{server}"}}, {"update", "translations", "ns"}, "", extAt, "", "",
       "/localization/v1/translations?teamId=veyla-developer-experience&appId=kolv&data=%5B%22ns%22%5D", "",
       nullptr, kLayout},
      {{{"KOLV_TRANSLATION_BASE", "{server}"}, {"KOLV_TRANSLATION_TEAM_ID", "team-42"}},
       {"update", "translations", "ns"}, "", extAt, "", "",
       "/localization/v1/translations?teamId=team-42&appId=kolv&data=%5B%22ns%22%5D", "", nullptr, kLayout},
      {{{"KOLV_SAMPLE_EXTENSION", "{server}/samples/sample.zip"}}, {"clone", "extension", "-n", "Sample"}, "1\n", "",
       "", "", "/samples/sample.zip"},
      {{{"KOLV_CLOUD_ACCOUNT", "123456789012"}, {"KOLV_LOGS_ENDPOINT", "{server}"}},
       {"create", "logdrain", "--local", "-o", "ORG_1"}, "", extAt, "", "", "/",
       "arn:aws:logs:us-east-1:123456789012:log-group:g:", [&](FakeServer& s) {
         // Lookup of the extension that the local logdrain creation makes before creating the
         // drain.
         s.On("GET", kBase + "/extensions/" + kExt, Reply{.body = R"({"id":")" + kExt + R"("})"});
         s.On("POST", kBase + "/extensions/" + kExt + "/logdrains", Reply{.status = 201, .body = session});
         // The logs endpoint is the fake server itself. It refuses with 400, but by then the
         // request body with the account ARN has been recorded, which is all the case checks.
         s.On("POST", "/", Reply{.status = 400, .body = R"({"__type":"#Refused","message":"no"})"});
       }},
  };
  for (const auto& c : cases) {
    // Names the first setting and the first two arguments, so a failure shows which case it came
    // from.
    SCOPED_TRACE(c.env.front().first + "=" + c.env.front().second + " " + c.args[0] + " " + c.args[1]);
    // A new Registry per case, so requests and handlers of one case never count for another.
    Registry reg;
    if (c.serve) c.serve(reg.server);
    // Structured binding by value copies each pair, so the placeholder is replaced in the copy and
    // the shared case stays unchanged.
    for (auto [key, value] : c.env) {
      // Replaces only the first "{server}" (8 characters). For example,
      // "{server}/samples/sample.zip" becomes the server URL followed by "/samples/sample.zip".
      if (auto at = value.find("{server}"); at != std::string::npos) value.replace(at, 8, reg.server.Url());
      reg.kolv.Env(key, value);
    }
    TempDir dir;
    // Without a manifest the command runs in an empty directory, as the clone and the first
    // support-site case need.
    if (!c.manifest.empty()) WriteFile(dir / "manifest.json", c.manifest);
    for (const auto& [rel, content] : c.files) WriteFile(dir / rel, content);
    auto args = c.args;
    // Appended after the case's own arguments so every command talks to this case's fake registry
    // port.
    args.insert(args.end(), {"--local-registry", "--local-port", std::to_string(reg.server.Port())});
    reg.kolv.Dir(dir.Path());
    auto r = reg.kolv(args, c.input);
    // Joined so a message is found whichever stream the tool writes it to.
    const std::string output = r.out + r.err;
    if (!c.inOutput.empty()) {
      EXPECT_THAT(output, HasSubstr(c.inOutput));
    }
    if (!c.notInOutput.empty()) {
      EXPECT_THAT(output, Not(HasSubstr(c.notInOutput)));
    }
    std::vector<std::string> targets;
    std::string bodies;
    for (const auto& q : reg.Requests()) {
      targets.push_back(q.target);
      // Bodies are joined with newlines, so a checked substring can match within any single
      // request body.
      bodies += q.body + "\n";
    }
    if (!c.requested.empty()) {
      EXPECT_THAT(targets, ::testing::Contains(c.requested)) << output;
    }
    if (!c.inRequestBody.empty()) {
      EXPECT_THAT(bodies, HasSubstr(c.inRequestBody)) << output;
    }
  }
}

// A listener's settings are read before it listens, and one that cannot be
// used as it is ends the command with exit code 1 naming it.
TEST(SettingsTest, ListenerSettingsThatCannotBeUsedEndTheCommand) {
  // One setting, the command it breaks and the text standard error must contain.
  struct Case {
    std::string key, value;
    std::vector<std::string> args;
    std::string input, err;
  };
  // Out-of-range, malformed and zero values for the port and timeout settings, across run,
  // develop, init and init with directory sign-in.
  const std::vector<Case> cases = {
      {"KOLV_LOCAL_APP_PORT", "19123/evil#", {"run"}, "", "invalid local-app-port setting: 19123/evil#\n"},
      {"KOLV_LOCAL_APP_PORT", "70000", {"run"}, "", "invalid local-app-port setting: 70000\n"},
      {"KOLV_LOOPBACK_REQUEST_TIMEOUT", "0", {"run"}, "", "invalid loopback-request-timeout setting: 0\n"},
      {"KOLV_LOCAL_APP_REGISTRY_TIMEOUT", "0", {"run"}, "", "invalid local-app-registry-timeout setting: 0\n"},
      {"KOLV_LOCAL_APP_REGISTRY_TIMEOUT", "301", {"run"}, "", "invalid local-app-registry-timeout setting: 301\n"},
      {"KOLV_LOCAL_APP_REGISTRY_TIMEOUT", "soon", {"run"}, "", "invalid local-app-registry-timeout setting: soon\n"},
      {"KOLV_LOOPBACK_REQUEST_TIMEOUT", "7200", {"develop", "extension"}, "",
       "invalid loopback-request-timeout setting: 7200"},
      {"KOLV_LOOPBACK_REQUEST_TIMEOUT", "never", {"init"}, "y\n", "invalid loopback-request-timeout setting: never\n"},
      {"KOLV_LOOPBACK_REQUEST_TIMEOUT", "-1", {"init", "--ldap", "-d", "prod"}, "",
       "could not start server: invalid loopback-request-timeout setting: -1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value + " " + c.args[0]);
    Registry reg;
    reg.kolv.Env(c.key, c.value);
    TempDir dir;
    auto args = c.args;
    args.insert(args.end(), {"--local-registry", "--local-port", std::to_string(reg.server.Port())});
    reg.kolv.Dir(dir.Path());
    auto r = reg.kolv(args, c.input);
    // The setting fails the command with exit code 1 and sends no request to the registry, so it
    // is checked before any network use.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_TRUE(reg.Requests().empty());
  }
}

// The registry address is made from the local port, the data center and the
// registry domain: a value that would make it name another host (or no port)
// ends the command before any request, and its credential goes nowhere.
TEST(SettingsTest, RegistryAddressSettingsThatCannotBeUsedEndTheCommand) {
  // Extra settings and extra arguments per case, with the exact standard error expected.
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    std::string err;
  };
  // The first case gives the port through flags and the second through settings, so both ways of
  // setting the local port are checked.
  const std::vector<Case> cases = {
      {{}, {"--local-registry", "--local-port", "9000/evil#"}, "invalid local-port setting: 9000/evil#\n"},
      {{{"KOLV_LOCAL_REGISTRY", "true"}, {"KOLV_LOCAL_PORT", "70000"}}, {}, "invalid local-port setting: 70000\n"},
      {{{"KOLV_REGISTRY_DOMAIN", "evil.example/x#"}}, {}, "invalid registry-domain setting: evil.example/x#\n"},
      {{{"KOLV_REGISTRY_DOMAIN", "user@evil.example"}}, {}, "invalid registry-domain setting: user@evil.example\n"},
      {{{"KOLV_DATA_CENTER", "evil.example/#"}}, {}, "invalid datacenter setting: evil.example/#\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // A fresh probe per case. Any registry request that got past validation would reach it through
    // the proxy settings below.
    ProxyProbe proxy;  // would see any registry request
    Kolv kolv;
    // Both upper- and lower-case proxy variables point at the probe, so the registry request goes
    // through it whichever spelling the tool reads.
    kolv.Env("KOLV_ACCESS_TOKEN", kToken).Env("HTTPS_PROXY", proxy.Url()).Env("https_proxy", proxy.Url());
    for (const auto& [k, v] : c.env) kolv.Env(k, v);
    // A directory with no manifest, so nothing besides the setting under test shapes the command.
    TempDir elsewhere;
    kolv.Dir(elsewhere.Path());
    auto args = std::vector<std::string>{"view", "roles"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = kolv(args);
    EXPECT_EQ(r.exit_code, 1);
    // Whole-string equality: the rejection is the only thing printed.
    EXPECT_EQ(r.err, c.err);
  }
}

// With no local registry, the registry host is built from the data center and the domain; the
// probe's first line shows which host the tool tried to reach.
TEST(SettingsTest, TheRegistryDomainNamesTheRegistryHost) {
  // The registry is HTTPS on "<data center>.<domain>"; a proxy sees the host.
  ProxyProbe proxy;
  Kolv kolv;
  kolv.Env("KOLV_ACCESS_TOKEN", kToken)
      .Env("KOLV_REGISTRY_DOMAIN", "registry.example.test")
      .Env("KOLV_DATA_CENTER", "gov1")
      .Env("HTTPS_PROXY", proxy.Url())
      .Env("https_proxy", proxy.Url());
  TempDir elsewhere;
  kolv.Dir(elsewhere.Path());
  auto r = kolv({"view", "roles"});
  // The probe closes the connection after its first line, so the command fails; only the CONNECT
  // line matters.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(proxy.FirstLine(), "CONNECT gov1.registry.example.test:443 HTTP/1.1");
}

}  // namespace
}  // namespace management_e2e
