// The hidden `kolv run` as the built tool runs it: the local app server
// answers curl and a headless Chromium page from another origin; traversal
// attempts get no file.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <mutex>

#include "platform/jsonlib/json.h"

#include "tests/e2e/signin_support.h"

extern char** environ;

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace run_cases {
using namespace signin_e2e;
using nlohmann::json;

// The extension's id without its "EXT_" prefix; the manifest carries "EXT_" plus this, and the
// served description names the app "EXT_local_" plus this.
const std::string kExtID = "6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b";
// The plugin's id without its prefix; routes reach the plugin as "PLUG_local_" plus this, and the
// registry's form "PLUG_" plus this is refused.
const std::string kPlugID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// Text planted only outside the directories the routes serve; every refusal check looks for it in
// bodies and in the server's log.
const std::string kSecret = "TOP-SECRET-CONTENT";

// A small extension that validates clean, with legacy "EN" translations.
struct Extension {
  // Declared before root so that it is built first: root's initializer reads it.
  TempDir dir;
  fs::path root = dir / "ext";
  // Writes an extension that validates, so that `kolv run` starts. The "name" and "description"
  // strings become "Name (Local)" and "Description" in the served description.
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
    // A config.json inside public: a request for render/config.json must be answered with
    // plugins/p1/config.json, never with this one.
    Write("plugins/p1/public/config.json", R"({"not":"this one"})");
    // Secrets beside and above the directories that routes serve.
    WriteFile(dir / "ext/assets2/secret.txt", kSecret);
    WriteFile(dir / "secret.txt", kSecret);
    WriteFile(dir / "ext/plugins/p2-secret.txt", kSecret);
  }
  // Paths are taken below root, the extension itself, not below the temporary directory that holds
  // it.
  void Write(const std::string& rel, const std::string& content) const { WriteFile(root / rel, content); }
};

// kolv run started by the test and ended by it.
class Server {
 public:
  // port_ can be read from reserved_ here because reserved_ is declared first. The child gets only
  // the given variables plus these, with HOME in a fresh directory and PATH inherited, or a
  // fallback when unset. registryPort_ must be set through SetRegistryPort before construction.
  Server(const fs::path& dir, std::vector<std::string> env) : port_(reserved_.Port()) {
    env.push_back("KOLV_LOCAL_APP_PORT=" + std::to_string(port_));
    env.push_back("KOLV_DISABLE_AUTOUPDATE=true");
    env.push_back("KOLV_ACCESS_TOKEN=local-token");
    env.push_back("HOME=" + home_.Path().string());
    env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    // The pointers point into env's strings, which live until this constructor returns, after
    // posix_spawn has copied them.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // kolv runs inside the extension directory and is not given its path, so it must find the root
    // from its working directory.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    // stdout and stderr go to files in logs_, truncated at start, so Out() and Err() show
    // everything written since.
    posix_spawn_file_actions_addopen(&fa, 1, (logs_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (logs_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {KOLV_EXE, "run", "--local-registry", "--local-port", registryPort_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On failure pid_ stays -1, so the destructor sends no signal and Up() fails while waiting for
    // the port.
    if (posix_spawn(&pid_, KOLV_EXE, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // SIGTERM and then waitpid, so the process is ended and reaped before home_ and logs_ are
  // removed.
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Static, so it is shared by every Server: each test sets it before building its Server, and the
  // value stays for the next one. The default "1" stands for no registry set.
  static void SetRegistryPort(int p) { registryPort_ = std::to_string(p); }
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string Url(const std::string& path) const { return "http://localhost:" + std::to_string(port_) + path; }
  // Reads the whole log again on each call, so repeated calls show output that has grown since.
  std::string Out() const { return ReadFile(logs_ / "out"); }
  std::string Err() const { return ReadFile(logs_ / "err"); }

 private:
  // The same value is passed to every Server built after SetRegistryPort, until it is set again.
  static inline std::string registryPort_ = "1";
  tests::support::ReservedPort reserved_;
  int port_;
  pid_t pid_ = -1;
  TempDir home_, logs_;
};

// --path-as-is keeps dot segments and doubled slashes as written, so they reach the server
// unchanged. -w prints only the status code on stdout, which atoi reads; curl prints 000 when no
// answer came, which reads as 0. Extra arguments go before the URL.
Curl Get(const std::string& url, std::vector<std::string> extra = {}) {
  TempDir tmp;
  platform::process::Options o;
  o.argv = {"curl", "-s", "--path-as-is", "-o", (tmp / "body").string(), "-D", (tmp / "headers").string(),
            "-w", "%{http_code}", "--max-time", "20"};
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  o.argv.push_back(url);
  auto r = platform::process::Run(o);
  Curl c;
  // If curl could not be run, the default Curl is returned, with no headers or body read.
  if (!r) return c;
  c.status = std::atoi(r->out.c_str());
  c.headers = ReadFile(tmp / "headers");
  c.body = ReadFile(tmp / "body");
  return c;
}

// The text must be followed by CRLF, so "Content-Type: image/svg+xml" does not match a value that
// goes on with "; charset=...". It is searched anywhere in the head, not only at line starts.
bool HasHeader(const Curl& c, const std::string& line) { return c.headers.find(line + "\r\n") != std::string::npos; }

// The resident memory of a process in KiB, from /proc/<pid>/status.
long ResidentKiB(pid_t pid) {
  // Read afresh from /proc on each call. For a line "VmRSS:   5120 kB", atol skips the six
  // characters of the label and the spaces after them and returns 5120. It returns -1 when the
  // field is missing.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// The peak resident memory of a process in KiB (VmHWM).
long PeakKiB(pid_t pid) {
  // Same parsing as ResidentKiB; the "VmHWM:" label is also six characters long. The value is the
  // highest resident size so far, so it catches a spike that has already passed.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Counts entries of /proc/<pid>/fd. Any error ends the loop and returns the count so far, which is
// 0 if the directory cannot be opened.
long OpenDescriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}


// Members are destroyed in reverse order: the server is stopped first, then the fake registry, and
// the extension directory is removed last.
struct Scene {
  Extension ext;
  FakeServer registry;
  std::unique_ptr<Server> server;
  // By default the registry answers the lookup for this extension with "first_party", which the
  // description shows as "isFirstParty":true.
  explicit Scene(std::vector<std::string> env = {},
                 Reply extension = Reply{200, R"({"id":"EXT_)" + kExtID + R"(","party":"first_party"})"}) {
    // Registered before the server starts, so its first lookup already finds the route.
    registry.On("GET", "/extension-registry/v1/extensions/EXT_" + kExtID, std::move(extension));
    Server::SetRegistryPort(registry.Port());
    server = std::make_unique<Server>(ext.root, std::move(env));
  }
  // Waiting for the port is the only sign that the start, including validation, succeeded.
  bool Up() const { return WaitListening(server->Port()); }
  std::string App(const std::string& rest) const { return server->Url("/plugin-registry/v1/apps" + rest); }
  // "anything" shows that any app segment reaches the plugin routes; only the local plugin id is
  // matched.
  std::string Plugin(const std::string& rest) const { return App("/anything/plugins/PLUG_local_" + kPlugID + rest); }
};

TEST(RunTest, ServesTheAppDescriptionAndFiles) {
  Scene s;
  ASSERT_TRUE(s.Up()) << s.server->Err();
  auto app = Get(s.App(""));
  ASSERT_EQ(app.status, 200) << s.server->Out();
  EXPECT_TRUE(HasHeader(app, "Content-Type: application/json"));
  EXPECT_TRUE(HasHeader(app, "Access-Control-Allow-Origin: *"));
  // Asset links in the description are absolute, built on the local port and the "EXT_local_" id.
  const std::string images = "http://localhost:" + std::to_string(s.server->Port()) +
                             "/plugin-registry/v1/apps/EXT_local_" + kExtID + "/assets/images";
  // Compared byte for byte, so key order, "null" for absent sections and the empty defaults are
  // all fixed here.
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
  // Exactly one registry lookup so far, carrying KOLV_ACCESS_TOKEN as a bearer token.
  ASSERT_EQ(s.registry.Requests().size(), 1u);
  EXPECT_EQ(s.registry.Requests()[0].Header("authorization"), "Bearer local-token");

  // A language without its file falls back to English.
  auto fr = Get(s.App("?language=fr"));
  // No fr file exists, so the body is identical to the default one and the fallback is logged.
  EXPECT_EQ(fr.status, 200);
  EXPECT_EQ(fr.body, app.body);
  EXPECT_NE(s.server->Out().find("Falling back to English translation\n"), std::string::npos);

  // Each case is a URL with the exact Content-Type and body it must be answered with.
  struct Case {
    std::string url, type, body;
  };
  // render/ serves index.html; render/config.json serves the plugin's config, not
  // public/config.json; a versions/<v>/ segment is accepted with any value; a ".." that stays
  // inside images resolves and is served.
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
  // A new read shows the edit without a restart, so nothing is cached.
  EXPECT_EQ(Get(s.Plugin("/render/")).body, "<html>edited</html>");
  EXPECT_NE(s.server->Out().find("Starting local server for extension at " + s.ext.root.string() +
                                 "\nRunning on port " + std::to_string(s.server->Port()) + "\n"),
            std::string::npos);
  // Compared whole, so no other message reached stderr: only the deprecation notice and the single
  // warning about the stray file.
  EXPECT_EQ(s.server->Err(),
            "kolv run is no longer supported and will be disabled at a later date. It is recommended to use "
            "\"kolv develop extension\" instead\n"
            "- [Warning] Unexpected file \"p2-secret.txt\" found in plugins directory\n");
}

TEST(RunTest, TraversalGetsNoFile) {
  Scene s;
  // Absolute links from inside served directories to the secret and to the sibling directory;
  // following either must give no file.
  fs::create_symlink(s.ext.dir / "secret.txt", s.ext.root / "assets/link.txt");
  fs::create_symlink(s.ext.dir / "ext/assets2", s.ext.root / "plugins/p1/public/linkdir");
  ASSERT_TRUE(s.Up());
  // Raw and percent-encoded dot segments, encoded slash and backslash, an absolute path after a
  // doubled slash, a link, an encoded NUL, unknown plugin ids and the registry's id. Any one of
  // them answered 200 would fail.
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
    // A 500 carries an empty body, so no error text can hold file content or a path.
    if (r.status == 500) {
      EXPECT_TRUE(r.body.empty()) << url;
    }
  }
  // The secret's text must not reach the log either, for instance inside an error message.
  EXPECT_EQ(s.server->Out().find(kSecret), std::string::npos);
  // The server keeps serving.
  EXPECT_EQ(Get(s.Plugin("/render/")).status, 200);
}

// A link leading out of the extension is refused the same way wherever it
// stands: the served directory itself, a directory between, or the file.
TEST(RunTest, ALinkLeadingOutIsRefusedAtEveryDepth) {
  // Each case swaps one path of the extension for a link to an outside copy of it.
  struct Case {
    std::string name;
    std::string link;    // below the extension, to an outside copy of what it replaces
    std::string url;     // below the app's routes, reaching secret.txt through the link
  };
  const std::vector<Case> cases = {
      {"the assets directory", "assets", "/x/assets/secret.txt"},
      {"a directory between", "assets/images", "/x/assets/images/secret.txt"},
      {"the asset itself", "assets/images/secret.txt", "/x/assets/images/secret.txt"},
      {"the public directory", "plugins/p1/public", "/x/plugins/PLUG_local_" + kPlugID + "/render/secret.txt"},
      {"a directory below public", "plugins/p1/public/js", "/x/plugins/PLUG_local_" + kPlugID + "/render/js/secret.txt"},
      {"the plugin file itself", "plugins/p1/public/secret.txt",
       "/x/plugins/PLUG_local_" + kPlugID + "/render/secret.txt"},
  };
  // A fresh Scene for each case, so one case's link cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // Made once the server runs (its start validates the extension); every
    // request reads afresh.
    ASSERT_TRUE(s.Up()) << s.server->Err();
    // The outside copy holds what the link replaces, and the secret.
    const fs::path outside = s.ext.dir / "outside";
    // The outside copy takes the link's last component as its name, e.g. "images" for
    // "assets/images".
    const fs::path target = outside / fs::path(c.link).filename();
    // Paths that exist (assets, images, public) are moved outside whole, so the link offers the
    // same content plus the secret; "js" and "secret.txt" do not exist and are only created
    // outside.
    if (fs::exists(s.ext.root / c.link)) {
      fs::create_directories(outside);
      fs::rename(s.ext.root / c.link, target);
    }
    // A link ending in ".txt" stands for a file and points at the secret itself; the others stand
    // for directories that hold secret.txt.
    if (c.link.ends_with(".txt")) {
      WriteFile(target, kSecret);
    } else {
      WriteFile(target / "secret.txt", kSecret);
    }
    // The link's parent may be missing, as for "plugins/p1/public/js", whose parent is public.
    fs::create_directories((s.ext.root / c.link).parent_path());
    fs::create_symlink(target, s.ext.root / c.link);
    auto r = Get(s.App(c.url));
    EXPECT_NE(r.status, 200);
    EXPECT_EQ(r.body.find(kSecret), std::string::npos);
    // The same file inside the extension is served.
    fs::remove(s.ext.root / c.link);
    if (c.link.ends_with(".txt")) {
      WriteFile(s.ext.root / c.link, "inside");
    } else {
      fs::rename(target, s.ext.root / c.link);
      WriteFile(s.ext.root / c.link / "secret.txt", "inside");
    }
    EXPECT_EQ(Get(s.App(c.url)).body, "inside");
  }
}

// New plugins written after the start are not served (PLUG_local_p3 gets 500 below), so the plugin
// list is read only once.
TEST(RunTest, RouterAnswers) {
  Scene s;
  ASSERT_TRUE(s.Up());
  // The plugins are those found at the start.
  s.ext.Write("plugins/p3/config.json", R"({"id": "PLUG_p3", "type": "reporting_widget"})");
  s.ext.Write("plugins/p3/public/index.html", "<html>p3</html>");
  // POST is refused 405 with an Allow header naming the two accepted methods.
  auto post = Get(s.App(""), {"-X", "POST"});
  EXPECT_EQ(post.status, 405);
  EXPECT_TRUE(HasHeader(post, "Allow: GET, OPTIONS")) << post.headers;
  // Methods the HTTP library does not know itself are answered alike.
  for (const std::string method : {"PUT", "DELETE", "PROPFIND", "FOO", "get", "MKCOL", "PRI"}) {
    for (const std::string& url : {s.App(""), s.Plugin("/render/")}) {
      auto other = Get(url, {"-X", method});
      EXPECT_EQ(other.status, 405) << method << " " << url;
      EXPECT_TRUE(HasHeader(other, "Allow: GET, OPTIONS")) << method << "\n" << other.headers;
      EXPECT_EQ(other.body, "Method Not Allowed\n") << method;
    }
    // On a path that has no route the answer is 404 whatever the method, so the 405 is reached
    // only on known routes.
    EXPECT_EQ(Get(s.server->Url("/plugin-registry/v2/apps"), {"-X", method}).status, 404) << method;
  }
  // A preflight from another origin: 204, the CORS headers, and no body.
  auto preflight = Get(s.App(""), {"-X", "OPTIONS", "-H", "Access-Control-Request-Method: GET", "-H",
                                   "Origin: http://elsewhere.example"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_TRUE(HasHeader(preflight, "Access-Control-Allow-Methods: GET, OPTIONS")) << preflight.headers;
  EXPECT_TRUE(HasHeader(preflight, "Access-Control-Allow-Headers: *"));
  EXPECT_TRUE(HasHeader(preflight, "Access-Control-Allow-Origin: *"));
  EXPECT_TRUE(preflight.body.empty());
  // A trailing slash is redirected 301 to the path without it, keeping the query.
  auto slash = Get(s.App("/?language=de"));
  EXPECT_EQ(slash.status, 301);
  EXPECT_TRUE(HasHeader(slash, "Location: /plugin-registry/v1/apps?language=de")) << slash.headers;
  // The route words are lower-cased in the redirect while the app segment "X" keeps its case.
  auto upper = Get(s.server->Url("/Plugin-Registry/V1/Apps/X/Assets/images/logo.svg"));
  EXPECT_EQ(upper.status, 301);
  EXPECT_TRUE(HasHeader(upper, "Location: /plugin-registry/v1/apps/X/assets/images/logo.svg")) << upper.headers;
  // With -L curl follows redirects from "//" until it reaches a page answered 200.
  auto followed = Get(s.App("//"), {"-L"});
  EXPECT_EQ(followed.status, 200);
  auto missing = Get(s.server->Url("/plugin-registry/v2/apps"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(Get(s.App("/x/plugins/PLUG_local_p3/render/")).status, 500);
  // A missing asset is 500 here, not 404.
  EXPECT_EQ(Get(s.App("/x/assets/nothing.png")).status, 500);
}

// Each block stands alone and checks a different reason for `kolv run` to exit 1 before it serves.
TEST(RunTest, RefusalsBeforeServing) {
  {
    // Outside an extension directory: the root is not found, nothing is validated.
    TempDir empty;
    // An empty directory holds no manifest: the deprecation notice is printed first and validation
    // is never reached.
    Kolv kolv;
    kolv.Dir(empty.Path());
    auto r = kolv({"run"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("kolv run is no longer supported", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("failed validation"), std::string::npos) << r.err;
  }
  {
    Extension ext;
    // A version given as a number fails validation; the errors are listed as "- " lines before the
    // closing message, and the server never starts.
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
    // A listener already on the port makes the start fail with the listen error and exit.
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
  {
    // Another server on [::1] alone: "localhost" would reach it first, so
    // the start fails rather than serve beside it.
    Extension ext;
    tests::support::ReservedPort port;
    // An IPv6-only socket on ::1 leaves the IPv4 side of the same port free, so only a bind that
    // also covers ::1 can see the clash.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port.Port()));
    a.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      // Skips the test at this point; the blocks above have already run and been checked.
      GTEST_SKIP() << "no ::1 here";
    }
    Kolv kolv;
    kolv.Env("KOLV_LOCAL_APP_PORT", port.Number());
    auto r = kolv({"run", "-p", ext.root.string()});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("failed to run local extension server: listen tcp localhost:" + port.Number() +
                                ": bind: address already in use\n"))
        << r.err;
  }
}

// Where text holds a control character other than a line feed.
size_t ControlCharacterAt(const std::string& text) {
  // The cast to unsigned char keeps bytes of 0x80 and above, such as UTF-8, from counting. Every
  // byte below 0x20 except line feed, tab included, counts, as does 0x7f.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return i;
  }
  return std::string::npos;
}

// A file of 1 MiB whose bytes differ from place to place.
std::string BigFile() {
  // 1 << 20 is 1048576 bytes. The i / 4096 term shifts the pattern every 4 KiB: byte 0 is 0, byte
  // 1 is 7, byte 4096 is (28672 + 1) % 251 = 59, so no two pages match.
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return big;
}

TEST(RunTest, RangesAreIgnored) {
  Scene s;
  const std::string big = BigFile();
  s.ext.Write("assets/images/big.png", big);
  ASSERT_TRUE(s.Up());
  // The baseline is taken after the start, so only growth caused by the request counts.
  const long before = ResidentKiB(s.server->Pid());
  // "bytes=0-" plus 999 times ",0-" is 1000 ranges, each covering the whole file.
  std::string thousand = "bytes=0-";
  for (int i = 1; i < 1000; ++i) thousand += ",0-";
  auto many = Get(s.App("/x/assets/images/big.png"), {"-H", "Range: " + thousand});
  EXPECT_EQ(many.status, 200);
  EXPECT_EQ(many.body.size(), big.size());
  EXPECT_TRUE(many.body == big);
  EXPECT_EQ(many.headers.find("Content-Range"), std::string::npos) << many.headers;
  // One copy of the file, not a thousand.
  EXPECT_LT(ResidentKiB(s.server->Pid()) - before, 64 * 1024);

  const std::string app = Get(s.App("")).body;
  ASSERT_TRUE(app.starts_with("{\"id\":")) << app;
  // A bounded range, an open one, a suffix and a malformed one are all ignored on files and on the
  // description alike.
  for (const std::string range : {"bytes=0-9", "bytes=5-", "bytes=-3", "bytes=x"}) {
    auto file = Get(s.App("/x/assets/images/big.png"), {"-H", "Range: " + range});
    EXPECT_EQ(file.status, 200) << range;
    EXPECT_TRUE(file.body == big) << range;
    auto description = Get(s.App(""), {"-H", "Range: " + range});
    EXPECT_EQ(description.status, 200) << range;
    EXPECT_EQ(description.body, app) << range;
    EXPECT_EQ(description.headers.find("Content-Range"), std::string::npos) << range;
  }
}

// Answers stream from the file: clients that ask for a large asset and
// never read cost neither a copy of it each nor a worker.
TEST(RunTest, StalledClientsOfALargeAssetHoldNoCopyOfIt) {
  Scene s;
  // 32 << 20 is 32 MiB; 64 copies would be 2 GiB.
  std::string big(32 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + i / 65536) % 253);
  s.ext.Write("assets/images/big.png", big);
  ASSERT_TRUE(s.Up());
  const pid_t pid = s.server->Pid();
  ASSERT_EQ(Get(s.App("")).status, 200);
  // Peak memory is read after one served request, so that request's own use is left out of the
  // comparison.
  const long before = PeakKiB(pid);
  std::vector<std::unique_ptr<RawClient>> stalled;
  // Raw clients send a whole request and never read, so the server's writes to them stall.
  for (int i = 0; i < 64; ++i) {
    stalled.push_back(std::make_unique<RawClient>(s.server->Port()));
    ASSERT_TRUE(stalled.back()->Send("GET /plugin-registry/v1/apps/x/assets/images/big.png HTTP/1.1\r\n"
                                     "Host: localhost\r\n\r\n"));
  }
  // Each has its answer under way.
  for (auto& c : stalled) {
    // Up to 200 waits of 10 ms, about 2 s, for the start of an answer on each client.
    for (int i = 0; i < 200 && !c->Answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(c->Answered());
  }
  // A page load is answered meanwhile, the asset whole too.
  auto quick = Get(s.App(""), {"--max-time", "5"});
  EXPECT_EQ(quick.status, 200);
  auto file = Get(s.App("/x/assets/images/big.png"));
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == big);
  EXPECT_TRUE(HasHeader(file, "Content-Length: " + std::to_string(big.size()))) << file.headers;
  // 128 * 1024 KiB is 128 MiB, well under the 2 GiB that 64 held copies would need.
  EXPECT_LT(PeakKiB(pid) - before, 128 * 1024) << "peak before " << before << " KiB";
}

TEST(RunTest, HeadsAreCappedAndSlowClientsHoldNothing) {
  // Every request must arrive within 2 s here.
  Scene s({"KOLV_LOOPBACK_REQUEST_TIMEOUT=2"});
  ASSERT_TRUE(s.Up());
  const pid_t pid = s.server->Pid();

  // Twenty clients that have sent part of a head and wait: a page load is
  // answered at once beside them, and they are still waiting.
  std::vector<std::unique_ptr<RawClient>> slow;
  // Each client sends a head without the closing blank line and then waits.
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawClient>(s.server->Port()));
    ASSERT_TRUE(slow.back()->Connected());
    ASSERT_TRUE(slow.back()->Send("GET /plugin-registry/v1/apps HTTP/1.1\r\nHost: localhost\r\nX-Slow: 1\r\n"));
  }
  // 1.5 s is under the 2 s deadline, so this answer cannot be waiting on the slow clients to time
  // out.
  auto quick = Get(s.App(""), {"--max-time", "1.5"});
  EXPECT_EQ(quick.status, 200);
  for (auto& c : slow) EXPECT_FALSE(c->Answered());
  // At the deadline each is answered 408 and closed.
  for (auto& c : slow) EXPECT_EQ(c->Read().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);

  // Header lines without an end: 431 after the cap, whatever else comes.
  const long resident = ResidentKiB(pid);
  {
    RawClient flood(s.server->Port());
    ASSERT_TRUE(flood.Send("GET /plugin-registry/v1/apps HTTP/1.1\r\n"));
    // Each line is 9 + 1014 + 2 = 1025 bytes; a block of 256 is 262400 bytes, and up to 16 blocks
    // send about 4 MiB. The loop stops early once a send fails because the server has closed.
    const std::string line = "X-Flood: " + std::string(1014, 'f') + "\r\n";
    std::string block;
    for (int i = 0; i < 256; ++i) block += line;
    for (int i = 0; i < 16 && flood.Send(block); ++i) {
    }
    EXPECT_EQ(flood.Read().rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u);
  }
  // 32 * 1024 KiB is 32 MiB; keeping 4 MiB of header lines would fit under it, so this bounds
  // growth, not the cap itself.
  EXPECT_LT(ResidentKiB(pid) - resident, 32 * 1024);

  // Clients that leave half-way leave nothing behind.
  const long descriptors = OpenDescriptors(pid);
  {
    std::vector<std::unique_ptr<RawClient>> leaving;
    for (int i = 0; i < 50; ++i) {
      leaving.push_back(std::make_unique<RawClient>(s.server->Port()));
      // 15000 bytes of a header with no end, then the client leaves.
      leaving.back()->Send("GET /plugin-registry/v1/apps HTTP/1.1\r\nX-Part: " + std::string(15000, 'p'));
    }
  }
  long now = OpenDescriptors(pid);
  // Up to 500 checks 10 ms apart, about 5 s, for the server to close its side of every connection.
  for (int i = 0; i < 500 && now > descriptors; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = OpenDescriptors(pid);
  }
  EXPECT_LE(now, descriptors);
  EXPECT_EQ(Get(s.App("")).status, 200);
}

TEST(RunTest, WhatARequestCarriesReachesTheTerminalOnlyAsPrintableText) {
  // The registry fails with a message that holds control characters, which the server logs as its
  // fallback error.
  Scene s({}, Reply{500, R"({"status":500,"message":"down \u001b]0;owned\u0007\u001b[2J\r\nFAKE"})"});
  ASSERT_TRUE(s.Up());
  // Percent-encoded control bytes in a path and in a query; the asset and the plugin file are
  // missing (500), while the language only falls back (200).
  const std::string drive = "%1b%5d0;PWNED%07%1b%5b2J%0d%0aFAKE";
  EXPECT_EQ(Get(s.App("/x/assets/" + drive)).status, 500);
  EXPECT_EQ(Get(s.Plugin("/render/" + drive)).status, 500);
  EXPECT_EQ(Get(s.App("?language=" + drive)).status, 200);
  const std::string out = s.server->Out();
  EXPECT_EQ(ControlCharacterAt(out), std::string::npos) << out;
  // Each argument stays on its line.
  EXPECT_NE(out.find("filePath:?]0;PWNED??[2J??FAKE\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nFAKE"), std::string::npos) << out;
  EXPECT_NE(out.find("Error retrieving extension data. Falling back to defaults. Error: "), std::string::npos) << out;
  EXPECT_NE(out.find("Error: down ?]0;owned??[2J??FAKE\n"), std::string::npos) << out;
}

TEST(RunTest, MetadataRedirectsTypesAndOptions) {
  Scene s;
  // Numbers whose text a double would change, 1.50, a value beyond 64 bits and 1e2, must be passed
  // on exactly as written.
  s.ext.Write("plugins/p1/config.json", R"({"id": "PLUG_)" + kPlugID + R"(", "type": "reporting_widget",
    "metadata": {"price": 1.50, "big": 12345678901234567890123, "e": 1e2}})");
  // A '?' left unescaped starts the query, which would reach the file "what"; only %3F names
  // "what?.txt".
  s.ext.Write("assets/what?.txt", "the question");
  s.ext.Write("assets/what", "the wrong file");
  for (const char* name : {"clip.mp4", "song.mp3", "data.csv", "pic.bmp", "odd.zzzz"}) {
    s.ext.Write(std::string("assets/") + name, "x");
  }
  ASSERT_TRUE(s.Up());

  auto app = Get(s.App(""));
  ASSERT_EQ(app.status, 200);
  EXPECT_NE(app.body.find(R"("metadata":{"price":1.50,"big":12345678901234567890123,"e":1e2})"), std::string::npos)
      << app.body;

  // A leading "/.." and capital letters are redirected 301 to the cleaned, lower-case path, with
  // %3F kept escaped in the Location.
  auto moved = Get(s.server->Url("/../Plugin-Registry/v1/apps/x/assets/what%3F.txt"));
  EXPECT_EQ(moved.status, 301);
  EXPECT_TRUE(HasHeader(moved, "Location: /plugin-registry/v1/apps/x/assets/what%3F.txt")) << moved.headers;
  auto followed = Get(s.server->Url("/../Plugin-Registry/v1/apps/x/assets/what%3F.txt"), {"-L"});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "the question");
  // CR LF decoded from the path is escaped again, as %0D%0A, in the Location, so no Set-Cookie
  // line appears in the answer's head.
  auto breaks = Get(s.server->Url("/Plugin-Registry/v1/apps/x/assets/a%0d%0aSet-Cookie:%20x=1"));
  EXPECT_EQ(breaks.status, 301);
  EXPECT_TRUE(HasHeader(breaks, "Location: /plugin-registry/v1/apps/x/assets/a%0D%0ASet-Cookie:%20x=1")) << breaks.headers;
  EXPECT_EQ(breaks.headers.find("\r\nSet-Cookie"), std::string::npos);

  // Types by extension; an unknown extension is answered as text/plain.
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"clip.mp4", "video/mp4"},
           {"song.mp3", "audio/mpeg"},
           {"data.csv", "text/csv; charset=utf-8"},
           {"pic.bmp", "image/bmp"},
           {"odd.zzzz", "text/plain"},
       }) {
    EXPECT_TRUE(HasHeader(Get(s.App("/x/assets/" + name)), "Content-Type: " + type)) << name;
  }

  // OPTIONS without Origin or Access-Control-Request-Method: 204 with Allow but no CORS headers,
  // unlike the preflight in RouterAnswers.
  auto options = Get(s.App(""), {"-X", "OPTIONS"});
  EXPECT_EQ(options.status, 204);
  EXPECT_TRUE(options.body.empty());
  EXPECT_TRUE(HasHeader(options, "Allow: GET, OPTIONS")) << options.headers;
  EXPECT_EQ(options.headers.find("Access-Control-Allow"), std::string::npos) << options.headers;
}

// Heads of up to 16 KiB (request line and headers together) are served,
// whatever a library elsewhere allows; past it they are refused 431 with the
// header a page of another origin needs to see the status. An absolute-form
// target is served as its path.
TEST(RunTest, HeadsUpToTheCapAreServedAndPastItRefused) {
  Scene s;
  ASSERT_TRUE(s.Up()) << s.server->Err();
  const std::string description = Get(s.App("?language=en")).body;
  ASSERT_TRUE(description.starts_with("{\"id\":")) << description;
  // Each head from SizedHeads carries a text, a flag saying whether it must be served, and the
  // bytes to send; the absolute-form copies are added to the same list.
  auto sized = tests::support::SizedHeads("GET", "/plugin-registry/v1/apps?language=en");
  const std::string absolute = "http://localhost:" + std::to_string(s.server->Port()) +
                               "/plugin-registry/v1/apps?language=en";
  for (auto& h : tests::support::SizedHeads("GET", absolute)) {
    h.what += ", absolute form";
    sized.push_back(h);
  }
  for (const auto& h : sized) {
    RawClient c(s.server->Port());
    ASSERT_TRUE(c.Send(h.head)) << h.what;
    const std::string answer = c.Read();
    // The head ends at the CRLF of its last header line, two bytes into the blank-line sequence.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    if (h.served) {
      EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << h.what << "\n" << head;
      // A served head gets exactly the description, right after the blank line.
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + description)) << h.what;
    } else {
      EXPECT_EQ(head.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << h.what << "\n" << head;
    }
    // Served or refused, the answer carries Access-Control-Allow-Origin, so a page of another
    // origin can read a 431 too.
    EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << h.what << "\n" << head;
  }
  // curl asks a proxy in the absolute form: here the server is its own.
  auto proxied = Get(absolute, {"--proxy", "http://127.0.0.1:" + std::to_string(s.server->Port())});
  EXPECT_EQ(proxied.status, 200);
  EXPECT_EQ(proxied.body, description);
  auto asset = Get("http://localhost:" + std::to_string(s.server->Port()) + "/plugin-registry/v1/apps/x/assets/images/logo.svg",
                   {"--proxy", "http://127.0.0.1:" + std::to_string(s.server->Port())});
  EXPECT_EQ(asset.status, 200);
  EXPECT_TRUE(asset.body.starts_with("<svg")) << asset.body;
  // A path with a malformed escape is no path.
  EXPECT_EQ(Get(s.App("/x/assets/%zz")).status, 400);
}

// Answers carry the headers HTTP and the routes call for, no more: no length
// on 204, no Accept-Ranges (ranges are ignored), a Date on each, and no body
// for HEAD.
TEST(RunTest, AnswersCarryOnlyTheHeadersTheyShould) {
  Scene s;
  ASSERT_TRUE(s.Up()) << s.server->Err();
  // The headers in present must each begin a line of the head, and those named in absent must
  // begin none.
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string url;
    int status;
    std::vector<std::string> present, absent;
  };
  // "Method Not Allowed\n" and "404 page not found\n" are both 19 bytes, hence the Content-Length
  // of the HEAD and not-found cases.
  const std::vector<Case> cases = {
      {"preflight", {"-X", "OPTIONS", "-H", "Access-Control-Request-Method: GET", "-H", "Origin: http://elsewhere.example"},
       s.App(""), 204, {"Access-Control-Allow-Methods: GET, OPTIONS", "Allow: GET, OPTIONS"}, {"Content-Length:", "Content-Type:"}},
      {"HEAD", {"-I"}, s.App(""), 405, {"Allow: GET, OPTIONS", "Content-Length: 19"}, {"Accept-Ranges:"}},
      {"file", {}, s.App("/x/assets/images/logo.svg"), 200, {"Content-Type: image/svg+xml", "Connection: close"},
       {"Accept-Ranges:", "Content-Range:"}},
      {"file with a range", {"-H", "Range: bytes=0-3"}, s.App("/x/assets/images/logo.svg"), 200,
       {"Content-Type: image/svg+xml"}, {"Accept-Ranges:", "Content-Range:"}},
      {"not found", {}, s.server->Url("/elsewhere"), 404, {"Content-Length: 19"}, {"Accept-Ranges:"}},
  };
  for (const auto& c : cases) {
    auto r = Get(c.url, c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.headers;
    // Searching after CRLF requires a line start, so the status line never matches.
    for (const auto& line : c.present) EXPECT_NE(r.headers.find("\r\n" + line), std::string::npos) << c.what << ": " << line;
    for (const auto& name : c.absent) EXPECT_EQ(r.headers.find("\r\n" + name), std::string::npos) << c.what << ": " << name;
    EXPECT_NE(r.headers.find("\r\nDate: "), std::string::npos) << c.what;
  }
  // A HEAD answer ends with its head.
  for (const std::string path : {"/plugin-registry/v1/apps", "/elsewhere"}) {
    RawClient head(s.server->Port());
    ASSERT_TRUE(head.Send("HEAD " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const std::string answer = head.Read();
    EXPECT_TRUE(answer.ends_with("\r\nConnection: close\r\n\r\n")) << path << "\n" << answer;
  }
}

// A registry that connects and never answers: every lookup beyond the
// first few falls back at once, those few end when their page leaves or at
// their own deadline, and the files are served meanwhile.
class StalledRegistry {
 public:
  // Binds port 0 on loopback, and getsockname gives the port the kernel chose. The thread accepts
  // connections and holds them open without reading or answering, so each lookup waits.
  StalledRegistry() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 256);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor has shut the socket down, which ends the thread.
        if (c < 0) return;
        std::lock_guard lock(mu_);
        held_.push_back(c);
      }
    });
  }
  // The thread is joined before the held connections are closed, so none is added while they
  // close.
  ~StalledRegistry() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  int Port() const { return port_; }
  // Connections accepted, and of them those whose client has closed.
  std::pair<std::size_t, std::size_t> Counts() {
    std::lock_guard lock(mu_);
    std::size_t closed = 0;
    for (int c : held_) {
      pollfd p{c, POLLIN, 0};
      char byte;
      // What the client sent (its request) is read; an end is a close.
      while (::poll(&p, 1, 0) > 0) {
        const ssize_t n = ::recv(c, &byte, 1, MSG_DONTWAIT);
        if (n <= 0) {
          ++closed;
          break;
        }
      }
    }
    return {held_.size(), closed};
  }

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> held_;
};

// Polls every 20 ms and returns false once the wait has passed with done still false.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds wait = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Extension outlives the server here, and the registry is set before the server is built so that
// its lookups reach the stalled socket.
TEST(RunTest, AStalledRegistryKeepsNeitherTheFilesNorAWorker) {
  Extension ext;
  StalledRegistry registry;
  Server::SetRegistryPort(registry.Port());
  // Far longer than the test: only a page that leaves ends a lookup here.
  Server server(ext.root, {"KOLV_LOCAL_APP_REGISTRY_TIMEOUT=120"});
  ASSERT_TRUE(WaitListening(server.Port())) << server.Err();
  const std::string app = "GET /plugin-registry/v1/apps?language=en HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int i = 0; i < 64; ++i) {
    pages.push_back(std::make_unique<RawClient>(server.Port()));
    ASSERT_TRUE(pages.back()->Send(app));
  }
  // At least eight lookups must have reached the registry before the files are tried.
  ASSERT_TRUE(WaitUntil([&] { return registry.Counts().first >= 8; })) << "the registry was not asked";
  // The files need nothing from the registry.
  const std::string base = "http://localhost:" + std::to_string(server.Port()) + "/plugin-registry/v1/apps";
  // Three rounds of assets and plugin pages, each answered within 5 s while the lookups stall.
  for (int round = 0; round < 3; ++round) {
    auto logo = Get(base + "/x/assets/images/logo.svg", {"--max-time", "5"});
    EXPECT_EQ(logo.status, 200) << round;
    auto plugin = Get(base + "/x/plugins/PLUG_local_" + kPlugID + "/render/", {"--max-time", "5"});
    EXPECT_EQ(plugin.status, 200) << round;
    EXPECT_EQ(plugin.body, "<html>plugin</html>");
  }
  // The pages beyond the lookups that wait are answered without the
  // registry's record; those that wait are not answered yet.
  std::vector<std::unique_ptr<RawClient>> waiting;
  // Exactly eight pages stay unanswered, one for each lookup that waits; the other 56 must be
  // answered.
  ASSERT_TRUE(WaitUntil([&] {
    std::size_t answered = 0;
    for (auto& p : pages) answered += p->Answered() ? 1 : 0;
    return answered == pages.size() - 8;
  })) << "not every page beyond the lookups was answered";
  for (auto& p : pages) {
    if (!p->Answered()) {
      waiting.push_back(std::move(p));
      continue;
    }
    const std::string answer = p->Read();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 80);
    // Answered pages fell back without the registry's record, so the app is not first party.
    EXPECT_NE(answer.find("\"isFirstParty\":false"), std::string::npos);
  }
  ASSERT_EQ(waiting.size(), 8u);
  // No lookup has given up yet, since the 120 s deadline is far away.
  EXPECT_EQ(registry.Counts().second, 0u);
  // Pages that leave end their lookups at once, long before its deadline.
  waiting.clear();
  EXPECT_TRUE(WaitUntil([&] { return registry.Counts().second >= 8; })) << "the lookups outlived their pages";
  // The lookups past the eight waiting ones are refused at once and logged with this message.
  EXPECT_NE(server.Out().find("Error retrieving extension data. Falling back to defaults. Error: the registry is "
                              "already being asked 8 times at once\n"),
            std::string::npos)
      << server.Out().substr(0, 2000);
}

// The lookup has a deadline of its own: past it the description is answered
// without the registry's record.
TEST(RunTest, TheRegistryLookupEndsAtItsOwnDeadline) {
  Extension ext;
  StalledRegistry registry;
  Server::SetRegistryPort(registry.Port());
  // A half-second deadline; curl allows 30 s, so the answer comes from the deadline and not from
  // curl.
  Server server(ext.root, {"KOLV_LOCAL_APP_REGISTRY_TIMEOUT=0.5"});
  ASSERT_TRUE(WaitListening(server.Port())) << server.Err();
  auto app = Get("http://localhost:" + std::to_string(server.Port()) + "/plugin-registry/v1/apps", {"--max-time", "30"});
  EXPECT_EQ(app.status, 200);
  EXPECT_NE(app.body.find("\"isFirstParty\":false"), std::string::npos) << app.body;
  EXPECT_NE(server.Out().find("Error retrieving extension data. Falling back to defaults. Error: "), std::string::npos);
  // A single connection: the lookup gave up without being tried again.
  EXPECT_EQ(registry.Counts().first, 1u);
}

// The first of the two paths that exists, or empty, which makes the test skip.
std::string Chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(p)) return p;
  }
  return "";
}

TEST(RunTest, ChromiumFetchesAssetsCrossOrigin) {
  Scene s;
  s.ext.Write("assets/images/big.png", BigFile());
  ASSERT_TRUE(s.Up());
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh --test installs it)";
  // The page comes from another port and therefore another origin, so each fetch below is
  // cross-origin.
  FakeServer page;
  const std::string base = "http://localhost:" + std::to_string(s.server->Port()) + "/plugin-registry/v1/apps";
  // The script pushes, in order: the app name, the plugin id, the logo's status and type, "svg",
  // the traversal's status and body length, the big file's status and Content-Range, its size, and
  // the last status. A null header joins as nothing, hence "||" in the expected text.
  page.On("GET", "/page", Reply{200, R"(<!DOCTYPE html><html><body><pre id="result">pending</pre><script>
const out = [];
fetch(")" + base + R"(")
  .then(r => r.json()).then(app => { out.push(app.name, app.plugins[0].id); return fetch(app.assets.images.logo); })
  .then(r => { out.push(r.status, r.headers.get("Content-Type")); return r.text(); })
  .then(t => { out.push(t.startsWith("<svg") ? "svg" : "other");
               return fetch(")" + base + R"(/x/assets/..%2fassets2%2fsecret.txt"); })
  .then(r => { out.push(r.status); return r.text(); })
  .then(t => { out.push(t.length);
               return fetch(")" + base + R"(/x/assets/images/big.png", {headers: {Range: "bytes=0-" + ",0-".repeat(999)}}); })
  .then(r => { out.push(r.status, r.headers.get("Content-Range")); return r.arrayBuffer(); })
  .then(b => { out.push(b.byteLength); return fetch(")" + base + R"(/x/assets/%1b%5d0;PWNED%07%1b%5b2J%0d%0aFAKE"); })
  .then(r => { out.push(r.status); document.getElementById("result").textContent = out.join("|"); })
  .catch(e => { document.getElementById("result").textContent = "refused " + e + " after " + out.join("|"); });
</script></body></html>)", "text/html"});
  TempDir profile;
  platform::process::Options o;
  // timeout kills the browser after 90 s; --dump-dom prints the page once the 10 s virtual-time
  // budget is spent.
  o.argv = {"timeout", "90", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile.Path().string(), "--virtual-time-budget=10000", "--dump-dom",
            page.Url() + "/page"};
  auto r = platform::process::Run(o);
  ASSERT_TRUE(r);
  // The result is read from the dumped DOM, between the pre tag and its end.
  auto start = r->out.find("<pre id=\"result\">");
  ASSERT_NE(start, std::string::npos) << r->err.substr(0, 400);
  start += std::string("<pre id=\"result\">").size();
  EXPECT_EQ(r->out.substr(start, r->out.find("</pre>", start) - start),
            "Name (Local)|PLUG_local_" + kPlugID + "|200|image/svg+xml|svg|500|0|200||1048576|500")
      << s.server->Out();
  // The control bytes sent through the browser reach the log only as printable text, while the
  // readable part of the path is still logged.
  EXPECT_EQ(ControlCharacterAt(s.server->Out()), std::string::npos) << s.server->Out();
  EXPECT_NE(s.server->Out().find("PWNED"), std::string::npos);
}

}  // namespace run_cases
}  // namespace
