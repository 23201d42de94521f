// The hidden `kolv run` as the built tool runs it: the local app server
// answers curl and a headless Chromium page from another origin; traversal
// attempts get no file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include "platform/jsonlib/json.h"

#include "tests/e2e/signin_support.h"

extern char** environ;

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace run_cases {
using namespace signin_e2e;
using nlohmann::json;

const std::string kExtID = "6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b";
const std::string kPlugID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kSecret = "TOP-SECRET-CONTENT";

// A small extension that validates clean, with legacy "EN" translations.
struct Extension {
  TempDir dir;
  fs::path root = dir / "ext";
  Extension() {
    Write("manifest.json", R"({"id": "EXT_)" + kExtID + R"(", "version": "1.0.0",
      "info": {"termsUrl": "https://example.com/terms", "privacyUrl": "https://example.com/privacy"}})");
    Write("assets/images/logo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>)");
    const std::string t = R"({"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}}})";
    Write("assets/translations/EN.json", t);
    Write("plugins/p1/config.json", R"({"id": "PLUG_)" + kPlugID + R"(", "type": "reporting_widget"})");
    Write("plugins/p1/public/translations/EN.json", t);
    Write("plugins/p1/public/index.html", "<html>plugin</html>");
    Write("plugins/p1/public/app.js", "console.log(1)");
    Write("plugins/p1/public/config.json", R"({"not":"this one"})");
    // Secrets beside and above the directories that routes serve.
    WriteFile(dir / "ext/assets2/secret.txt", kSecret);
    WriteFile(dir / "secret.txt", kSecret);
    WriteFile(dir / "ext/plugins/p2-secret.txt", kSecret);
  }
  void Write(const std::string& rel, const std::string& content) const { WriteFile(root / rel, content); }
};

// kolv run started by the test and ended by it.
class Server {
 public:
  Server(const fs::path& dir, std::vector<std::string> env) : port_(reserved_.Port()) {
    env.push_back("KOLV_LOCAL_APP_PORT=" + std::to_string(port_));
    env.push_back("KOLV_DISABLE_AUTOUPDATE=true");
    env.push_back("KOLV_ACCESS_TOKEN=local-token");
    env.push_back("HOME=" + home_.Path().string());
    env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, (logs_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (logs_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {KOLV_EXE, "run", "--local-registry", "--local-port", registryPort_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KOLV_EXE, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  static void SetRegistryPort(int p) { registryPort_ = std::to_string(p); }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://localhost:" + std::to_string(port_) + path; }
  std::string Out() const { return ReadFile(logs_ / "out"); }
  std::string Err() const { return ReadFile(logs_ / "err"); }

 private:
  static inline std::string registryPort_ = "1";
  tests::support::ReservedPort reserved_;
  int port_;
  pid_t pid_ = -1;
  TempDir home_, logs_;
};

Curl Get(const std::string& url, std::vector<std::string> extra = {}) {
  TempDir tmp;
  platform::process::Options o;
  o.argv = {"curl", "-s", "--path-as-is", "-o", (tmp / "body").string(), "-D", (tmp / "headers").string(),
            "-w", "%{http_code}", "--max-time", "20"};
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  o.argv.push_back(url);
  auto r = platform::process::Run(o);
  Curl c;
  if (!r) return c;
  c.status = std::atoi(r->out.c_str());
  c.headers = ReadFile(tmp / "headers");
  c.body = ReadFile(tmp / "body");
  return c;
}

bool HasHeader(const Curl& c, const std::string& line) { return c.headers.find(line + "\r\n") != std::string::npos; }

struct Scene {
  Extension ext;
  FakeServer registry;
  std::unique_ptr<Server> server;
  explicit Scene(std::vector<std::string> env = {}) {
    registry.On("GET", "/extension-registry/v1/extensions/EXT_" + kExtID,
                Reply{200, R"({"id":"EXT_)" + kExtID + R"(","party":"first_party"})"});
    Server::SetRegistryPort(registry.Port());
    server = std::make_unique<Server>(ext.root, std::move(env));
  }
  bool Up() const { return WaitListening(server->Port()); }
  std::string App(const std::string& rest) const { return server->Url("/plugin-registry/v1/apps" + rest); }
  std::string Plugin(const std::string& rest) const { return App("/anything/plugins/PLUG_local_" + kPlugID + rest); }
};

TEST(RunTest, ServesTheAppDescriptionAndFiles) {
  Scene s;
  ASSERT_TRUE(s.Up()) << s.server->Err();
  auto app = Get(s.App(""));
  ASSERT_EQ(app.status, 200) << s.server->Out();
  EXPECT_TRUE(HasHeader(app, "Content-Type: application/json"));
  EXPECT_TRUE(HasHeader(app, "Access-Control-Allow-Origin: *"));
  const std::string images = "http://localhost:" + std::to_string(s.server->Port()) +
                             "/plugin-registry/v1/apps/EXT_local_" + kExtID + "/assets/images";
  const std::string want =
            R"J({"id":"EXT_local_)J" + kExtID +
                R"J(","info":{"privacyUrl":"https://example.com/privacy","termsUrl":"https://example.com/terms"},)J"
                R"J("name":"Name (Local)","description":"Description","longDescription":"","version":"1.0.0",)J"
                R"J("assets":{"images":{"logo":")J" + images + R"J(/logo.svg","logo-small":")J" + images +
                R"J(/logo.svg"}},"defaultLanguage":"","settings":null,"connections":null,"metadata":null,)J"
                R"J("plugins":[{"id":"PLUG_local_)J" + kPlugID +
                R"J(","version":"0.0.0","name":"Name (Local)","description":"Description","type":"reporting_widget",)J"
                R"J("metadata":null,"requiredConnections":[]}],"validDomains":[],"isFirstParty":true})J";
  EXPECT_EQ(app.body, want);
  ASSERT_EQ(s.registry.Requests().size(), 1u);
  EXPECT_EQ(s.registry.Requests()[0].Header("authorization"), "Bearer local-token");

  // A language without its file falls back to English.
  auto fr = Get(s.App("?language=fr"));
  EXPECT_EQ(fr.status, 200);
  EXPECT_EQ(fr.body, app.body);
  EXPECT_NE(s.server->Out().find("Falling back to English translation\n"), std::string::npos);

  struct Case {
    std::string url, type, body;
  };
  for (const auto& c : std::vector<Case>{
           {s.Plugin("/render/"), "text/html; charset=utf-8", "<html>plugin</html>"},
           {s.Plugin("/render/config.json"), "application/json", R"({"id": "PLUG_)" + kPlugID +
                                                                    R"(", "type": "reporting_widget"})"},
           {s.Plugin("/versions/9.9.9/render/app.js"), "text/javascript; charset=utf-8", "console.log(1)"},
           {s.App("/x/assets/images/logo.svg"), "image/svg+xml",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>)"},
           {s.App("/x/assets/images/../images/logo.svg"), "image/svg+xml",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>)"},
       }) {
    auto r = Get(c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_TRUE(HasHeader(r, "Content-Type: " + c.type)) << c.url << "\n" << r.headers;
    EXPECT_TRUE(HasHeader(r, "Access-Control-Allow-Origin: *")) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
  }
  // Files are read afresh.
  s.ext.Write("plugins/p1/public/index.html", "<html>edited</html>");
  EXPECT_EQ(Get(s.Plugin("/render/")).body, "<html>edited</html>");
  EXPECT_NE(s.server->Out().find("Starting local server for extension at " + s.ext.root.string() +
                                 "\nRunning on port " + std::to_string(s.server->Port()) + "\n"),
            std::string::npos);
  EXPECT_EQ(s.server->Err(),
            "kolv run is no longer supported and will be disabled at a later date. It is recommended to use "
            "\"kolv develop extension\" instead\n"
            "- [Warning] Unexpected file \"p2-secret.txt\" found in plugins directory\n");
}

TEST(RunTest, TraversalGetsNoFile) {
  Scene s;
  fs::create_symlink(s.ext.dir / "secret.txt", s.ext.root / "assets/link.txt");
  fs::create_symlink(s.ext.dir / "ext/assets2", s.ext.root / "plugins/p1/public/linkdir");
  ASSERT_TRUE(s.Up());
  for (const std::string& url : {
           s.App("/x/assets/../assets2/secret.txt"),
           s.App("/x/assets/%2e%2e/assets2/secret.txt"),
           s.App("/x/assets/%2E%2E/%2e%2e/secret.txt"),
           s.App("/x/assets/..%2f..%2fsecret.txt"),
           s.App("/x/assets/..%5c..%5csecret.txt"),
           s.App("/x/assets/../../secret.txt"),
           s.App("/x/assets//" + (s.ext.dir / "secret.txt").string()),
           s.App("/x/assets/link.txt"),
           s.App("/x/assets/images/logo.svg%00.txt"),
           s.Plugin("/render/../../p2-secret.txt"),
           s.Plugin("/render/%2e%2e/%2e%2e/p2-secret.txt"),
           s.Plugin("/render/linkdir/secret.txt"),
           s.Plugin("/render/../../../secret.txt"),
           s.App("/x/plugins/PLUG_local_unknown/render/"),
           s.App("/x/plugins/../render/secret.txt"),
           s.App("/x/plugins/PLUG_" + kPlugID + "/render/"),  // the registry's id, not the local one
       }) {
    auto r = Get(url);
    EXPECT_NE(r.status, 200) << url;
    EXPECT_EQ(r.body.find(kSecret), std::string::npos) << url;
    if (r.status == 500) {
      EXPECT_TRUE(r.body.empty()) << url;
    }
  }
  EXPECT_EQ(s.server->Out().find(kSecret), std::string::npos);
  // The server keeps serving.
  EXPECT_EQ(Get(s.Plugin("/render/")).status, 200);
}

TEST(RunTest, RouterAnswers) {
  Scene s;
  ASSERT_TRUE(s.Up());
  // The plugins are those found at the start.
  s.ext.Write("plugins/p3/config.json", R"({"id": "PLUG_p3", "type": "reporting_widget"})");
  s.ext.Write("plugins/p3/public/index.html", "<html>p3</html>");
  auto post = Get(s.App(""), {"-X", "POST"});
  EXPECT_EQ(post.status, 405);
  EXPECT_TRUE(HasHeader(post, "Allow: GET, OPTIONS")) << post.headers;
  auto preflight = Get(s.App(""), {"-X", "OPTIONS", "-H", "Access-Control-Request-Method: GET", "-H",
                                   "Origin: http://elsewhere.example"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_TRUE(HasHeader(preflight, "Access-Control-Allow-Methods: GET, OPTIONS")) << preflight.headers;
  EXPECT_TRUE(HasHeader(preflight, "Access-Control-Allow-Headers: *"));
  EXPECT_TRUE(HasHeader(preflight, "Access-Control-Allow-Origin: *"));
  EXPECT_TRUE(preflight.body.empty());
  auto slash = Get(s.App("/?language=de"));
  EXPECT_EQ(slash.status, 301);
  EXPECT_TRUE(HasHeader(slash, "Location: /plugin-registry/v1/apps?language=de")) << slash.headers;
  auto upper = Get(s.server->Url("/Plugin-Registry/V1/Apps/X/Assets/images/logo.svg"));
  EXPECT_EQ(upper.status, 301);
  EXPECT_TRUE(HasHeader(upper, "Location: /plugin-registry/v1/apps/X/assets/images/logo.svg")) << upper.headers;
  auto followed = Get(s.App("//"), {"-L"});
  EXPECT_EQ(followed.status, 200);
  auto missing = Get(s.server->Url("/plugin-registry/v2/apps"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(Get(s.App("/x/plugins/PLUG_local_p3/render/")).status, 500);
  EXPECT_EQ(Get(s.App("/x/assets/nothing.png")).status, 500);
}

TEST(RunTest, RefusalsBeforeServing) {
  {
    // Outside an extension directory: the root is not found, nothing is validated.
    TempDir empty;
    Kolv kolv;
    kolv.Dir(empty.Path());
    auto r = kolv({"run"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("kolv run is no longer supported", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("failed validation"), std::string::npos) << r.err;
  }
  {
    Extension ext;
    ext.Write("manifest.json", R"({"id": "EXT_x", "version": 7})");
    Kolv kolv;
    auto r = kolv({"run", "-p", ext.root.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("\n- "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed validation; cannot run local extension server\n"
                         "run 'kolv validate extension --tidy' to cleanup errors\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Starting local server"), std::string::npos);
  }
  {
    // The port is taken.
    Extension ext;
    FakeServer squatter;
    Kolv kolv;
    kolv.Env("KOLV_LOCAL_APP_PORT", std::to_string(squatter.Port()));
    auto r = kolv({"run", "-p", ext.root.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("failed to run local extension server: listen tcp localhost:" +
                         std::to_string(squatter.Port())),
              std::string::npos)
        << r.err;
  }
}

std::string Chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(p)) return p;
  }
  return "";
}

TEST(RunTest, ChromiumFetchesAssetsCrossOrigin) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh --test installs it)";
  Scene s;
  ASSERT_TRUE(s.Up());
  FakeServer page;
  const std::string base = "http://localhost:" + std::to_string(s.server->Port()) + "/plugin-registry/v1/apps";
  page.On("GET", "/page", Reply{200, R"(<!DOCTYPE html><html><body><pre id="result">pending</pre><script>
const out = [];
fetch(")" + base + R"(")
  .then(r => r.json()).then(app => { out.push(app.name, app.plugins[0].id); return fetch(app.assets.images.logo); })
  .then(r => { out.push(r.status, r.headers.get("Content-Type")); return r.text(); })
  .then(t => { out.push(t.startsWith("<svg") ? "svg" : "other");
               return fetch(")" + base + R"(/x/assets/..%2fassets2%2fsecret.txt"); })
  .then(r => { out.push(r.status); return r.text(); })
  .then(t => { out.push(t.length); document.getElementById("result").textContent = out.join("|"); })
  .catch(e => { document.getElementById("result").textContent = "refused " + e + " after " + out.join("|"); });
</script></body></html>)", "text/html"});
  TempDir profile;
  platform::process::Options o;
  o.argv = {"timeout", "90", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile.Path().string(), "--virtual-time-budget=10000", "--dump-dom",
            page.Url() + "/page"};
  auto r = platform::process::Run(o);
  ASSERT_TRUE(r);
  auto start = r->out.find("<pre id=\"result\">");
  ASSERT_NE(start, std::string::npos) << r->err.substr(0, 400);
  start += std::string("<pre id=\"result\">").size();
  EXPECT_EQ(r->out.substr(start, r->out.find("</pre>", start) - start),
            "Name (Local)|PLUG_local_" + kPlugID + "|200|image/svg+xml|svg|500|0")
      << s.server->Out();
}

}  // namespace run_cases
}  // namespace
