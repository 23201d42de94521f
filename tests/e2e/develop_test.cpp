// develop extension as the built tool runs it: a fake registry that records
// every multipart update, real file changes for the watcher, and headless
// Chromium holding an EventSource on the live-reload stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cmd/kolv/commands/develop.h"
#include "tests/e2e/authoring_support.h"
#include "tests/e2e/package_support.h"
#include "tests/support/support.h"

namespace develop_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::support::FakeServer;
using tests::support::Kolv;
using tests::support::Reply;
using tests::support::Request;
using tests::support::Run;

// The local ETags as the develop command computes them, below the extension
// opened afresh.
platform::Result<cmd::kolv::commands::LocalEtags> LocalEtagsOf(const std::string& path,
                                                              const std::vector<std::string>& patterns, int repeat) {
  auto root = platform::fsutil::Root::Open(path, "the extension root");
  if (!root) return std::unexpected(root.error());
  return cmd::kolv::commands::getLocalEtags(*root, patterns, repeat);
}

const std::string kExt = "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b";
const std::string kPlugin = "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kVersion = "1.0.0-SNAPSHOT";
const std::string kDevelop = "/extension-registry/v1/develop/" + kExt + "/version/" + kVersion;
const std::string kSession = R"({"developSessionId":"DEV_42","extensionId":")" + kExt + R"(","version":")" + kVersion +
                             R"(","userId":"u1","sessionExpires":"2030-01-01T00:00:00Z"})";

std::string Context(const cmd::kolv::commands::LocalEtags& etags) {
  nlohmann::json c = {{"developSessionId", "DEV_42"}, {"extensionId", kExt}, {"version", kVersion},
                      {"userId", "u1"}, {"privatePrefixes", {"plugins/p1/", "dev/" + kExt}},
                      {"publicPrefixes", {kPlugin + "/public"}}, {"sessionExpires", "2030-01-01T00:00:00Z"}};
  c["s3Context"] = nlohmann::json::object();
  for (const auto& [k, v] : etags) c["s3Context"][k] = v;
  return c.dump();
}

std::vector<Request> Matching(const FakeServer& s, const std::string& method, const std::string& path) {
  std::vector<Request> out;
  for (const auto& r : s.Requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// kolv develop extension against the fake, its waits made short.
struct Scene {
  tests::e2e::Extension ext;
  FakeServer registry;
  Kolv kolv;
  tests::support::ReservedPort events;
  int eventsPort = events.Port();
  std::atomic<bool> renewalsFail{false};

  Scene() {
    ext.Write("manifest.json", std::string(tests::e2e::kManifest).replace(
                                   std::string(tests::e2e::kManifest).find("1.0.0"), 5, kVersion));
    kolv.Env("KOLV_ACCESS_TOKEN", "tok")
        .Env("KOLV_DEVELOP_EVENTS_PORT", std::to_string(eventsPort))
        .Env("KOLV_DEVELOP_DEBOUNCE", "0.2")
        .Env("KOLV_DEVELOP_RESCAN_INTERVAL", "0.5")
        .Env("KOLV_DEVELOP_KEEPALIVE_INTERVAL", "0.3");
  }
  std::future<Run> Start() {
    return std::async(std::launch::async, [this] {
      return kolv({"develop", "extension", "-p", ext.Path(), "--local-registry", "--local-port",
                   std::to_string(registry.Port())});
    });
  }
};

// Headless Chromium on a loopback page; killed when the object goes away.
struct Chromium {
  pid_t pid = -1;
  tests::support::TempDir profile;
  static std::string Path() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
      if (fs::exists(p)) return p;
    }
    return "";
  }
  explicit Chromium(const std::string& url) {
    const std::string bin = Path(), dir = "--user-data-dir=" + profile.Path().string();
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::execl(bin.c_str(), bin.c_str(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--no-first-run", dir.c_str(), url.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Chromium() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::string EventPage(int eventsPort) {
  return R"(<!DOCTYPE html><html><body><script>
const es = new EventSource("http://127.0.0.1:)" +
         std::to_string(eventsPort) + "/kolv-develop/" + kExt + R"(?time=" + Date.now());
let connection = 0;
es.onopen = () => fetch("/open?connection=" + (++connection));
es.onmessage = e => fetch("/got?event=" + encodeURIComponent(e.data) + "&connection=" + connection);
</script></body></html>)";
}

TEST(DevelopExtensionTest, SyncsChangedFilesAndReloadsTheBrowserUntilRenewalsFail) {
  Scene s;
  // The registry holds every file but app.js, and an old file since gone.
  auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  (*stored)["/plugins/p1/public/old.js"] = "\"0123456789abcdef0123456789abcdef\"";
  s.ext.Write("plugins/p1/public/app.js", "console.log(1);\n");
  s.registry.On("POST", kDevelop, [&](const Request&) {
    return s.renewalsFail ? Reply{.status = 500, .body = R"({"status":500,"errorCode":"EXT_1.1","message":"down"})"}
                          : Reply{.body = kSession};
  });
  s.registry.On("GET", kDevelop, Reply{.body = Context(*stored)});
  std::atomic<int> updates{0};
  s.registry.On("PUT", kDevelop, [&](const Request&) {
    ++updates;
    auto now = LocalEtagsOf(s.ext.Path(), {}, 0);
    return Reply{.body = Context(now ? *now : cmd::kolv::commands::LocalEtags{})};
  });
  FakeServer page;
  page.On("GET", "/page", Reply{200, EventPage(s.eventsPort), "text/html"});
  page.On("GET", "/open", Reply{200, "", "text/plain"});
  page.On("GET", "/got", Reply{200, "", "text/plain"});

  auto run = s.Start();
  ASSERT_TRUE(WaitFor([&] { return updates >= 1; })) << "no first sync";
  auto first = Matching(s.registry, "PUT", kDevelop);
  ASSERT_EQ(first.size(), 1u);
  const std::string& body = first[0].body;
  EXPECT_NE(body.find(R"(name="files"; filename="\\plugins\\p1\\public\\app.js")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"({"private":"dev/)" + kExt + R"(/plugins/p1/public/app.js","public":")" + kPlugin +
                      R"(/public/app.js"})"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"({"private":"dev/)" + kExt + R"(/plugins/p1/public/old.js","public":")" + kPlugin +
                      R"(/public/old.js"})"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("manifest.json"), std::string::npos) << "unchanged files are not sent";

  // The first sync needs no browser; the reloads do.
  if (Chromium::Path().empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh --test installs it)";
  Chromium browser(page.Url() + "/page");
  ASSERT_TRUE(WaitFor([&] { return !Matching(page, "GET", "/open").empty(); }, 40s)) << "the page never connected";

  // A burst of writes to a public file: one update, then "iframe".
  for (int i = 0; i < 5; ++i) s.ext.Write("plugins/p1/public/app.js", "console.log(" + std::to_string(i) + ");\n");
  ASSERT_TRUE(WaitFor([&] { return !Matching(page, "GET", "/got").empty(); })) << "no reload event";
  EXPECT_EQ(Matching(page, "GET", "/got")[0].target, "/got?event=iframe&connection=1");
  EXPECT_EQ(updates.load(), 2);
  auto second = Matching(s.registry, "PUT", kDevelop);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[1].body.find("console.log(4);"), std::string::npos);
  EXPECT_EQ(second[1].body.find("toDelete"), std::string::npos);

  // A change of permissions alone syncs nothing.
  fs::permissions(s.ext.Root() / "plugins/p1/public/app.js", fs::perms::owner_read | fs::perms::owner_write);
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(updates.load(), 2);

  // A new directory is watched after the re-scan; a file in it is synced.
  fs::create_directories(s.ext.Root() / "plugins/p1/public/lib");
  std::this_thread::sleep_for(1200ms);
  s.ext.Write("plugins/p1/public/lib/util.js", "export {};\n");
  ASSERT_TRUE(WaitFor([&] { return updates >= 3; })) << "the new directory was not watched";
  // Its event comes on the same connection: a stream the browser could not
  // read on would be reopened and the event replayed.
  ASSERT_TRUE(WaitFor([&] { return Matching(page, "GET", "/got").size() >= 2; })) << "no second reload event";
  EXPECT_EQ(Matching(page, "GET", "/got")[1].target, "/got?event=iframe&connection=1");
  EXPECT_EQ(Matching(page, "GET", "/open").size(), 1u);

  // Renewals went out meanwhile; three failures in a row end the command.
  EXPECT_GE(Matching(s.registry, "POST", kDevelop).size(), 3u);
  s.renewalsFail = true;
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  tests::support::Run r = run.get();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Starting development session: DEV_42\nWatching for changes...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nFiles to upload:\n\n/plugins/p1/public/app.js\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Changes synced. Refresh to see changes\n\nWatching for changes...\n"), std::string::npos);
  EXPECT_TRUE(r.err.ends_with("down\n") || r.err.find("Error: ") != std::string::npos) << r.err;
}

// A registry whose session renews until told to fail, whose context holds
// `stored`, and that answers each update with what is on disk.
struct UpdatingRegistry {
  Scene& s;
  cmd::kolv::commands::LocalEtags stored;
  std::vector<std::string> patterns;
  std::atomic<int> updates{0};
  UpdatingRegistry(Scene& scene, cmd::kolv::commands::LocalEtags etags, std::vector<std::string> ignore = {})
      : s(scene), stored(std::move(etags)), patterns(std::move(ignore)) {
    s.registry.On("POST", kDevelop, [this](const Request&) {
      return s.renewalsFail ? Reply{.status = 500, .body = R"({"status":500,"errorCode":"EXT_1.1","message":"down"})"}
                            : Reply{.body = kSession};
    });
    s.registry.On("GET", kDevelop, [this](const Request&) { return Reply{.body = Context(stored)}; });
    s.registry.On("PUT", kDevelop, [this](const Request&) {
      auto now = LocalEtagsOf(s.ext.Path(), patterns, 0);
      Reply reply{.body = Context(now ? *now : cmd::kolv::commands::LocalEtags{})};
      ++updates;  // counted once the answer holds what was on disk
      return reply;
    });
  }
  // The run ends with the renewals, also when the test stops early.
  ~UpdatingRegistry() {
    s.renewalsFail = true;
    if (run.valid()) run.wait();
  }
  void Start(const std::string& path) {
    run = std::async(std::launch::async, [this, path] {
      return s.kolv({"develop", "extension", "-p", path, "--local-registry", "--local-port",
                     std::to_string(s.registry.Port())});
    });
  }
  Run End() {
    s.renewalsFail = true;
    EXPECT_EQ(run.wait_for(30s), std::future_status::ready);
    return run.get();
  }
  std::future<Run> run;
};

// The names of the "files" parts of an update.
std::vector<std::string> Uploaded(const Request& update) {
  std::vector<std::string> names;
  const std::string marker = R"(name="files"; filename=")";
  for (auto at = update.body.find(marker); at != std::string::npos; at = update.body.find(marker, at + 1)) {
    const auto start = at + marker.size();
    names.push_back(update.body.substr(start, update.body.find('"', start) - start));
  }
  return names;
}

// A connection to 127.0.0.1:port that asks for the stream and never reads.
struct HeldStream {
  int fd = -1;
  HeldStream(int port, const std::string& target) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~HeldStream() { ::close(fd); }
  bool Answered() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

bool Accepting(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// 64 streams held open by something that never reads do not lock a real
// page out: its EventSource is answered (a non-200 answer would close it for
// good) and gets the next reload.
TEST(DevelopExtensionTest, APageAfterSixtyFourHeldStreamsStillGetsLiveReload) {
  if (Chromium::Path().empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh --test installs it)";
  Scene s;
  auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  UpdatingRegistry registry(s, *stored);
  FakeServer page;
  page.On("GET", "/page", Reply{200, EventPage(s.eventsPort), "text/html"});
  page.On("GET", "/open", Reply{200, "", "text/plain"});
  page.On("GET", "/got", Reply{200, "", "text/plain"});
  registry.Start(s.ext.Path());
  ASSERT_TRUE(WaitFor([&] { return Accepting(s.eventsPort); })) << "no event stream";

  std::vector<std::unique_ptr<HeldStream>> held;
  for (int i = 0; i < cmd::kolv::commands::EventStreamServer::kMaxEventPages; ++i) {
    held.push_back(std::make_unique<HeldStream>(s.eventsPort, "/kolv-develop/" + kExt));
  }
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& h : held) {
      if (!h->Answered()) return false;
    }
    return true;
  })) << "the held streams were not all answered";

  Chromium browser(page.Url() + "/page");
  ASSERT_TRUE(WaitFor([&] { return !Matching(page, "GET", "/open").empty(); }, 40s)) << "the page never connected";
  // A change of a public file reaches it (the watches are made after the
  // first sync: the edit is repeated until one is seen).
  bool reloaded = false;
  for (int i = 0; i < 20 && !reloaded; ++i) {
    s.ext.Write("plugins/p1/public/app.js", "console.log(" + std::to_string(i) + ");\n");
    reloaded = WaitFor([&] { return !Matching(page, "GET", "/got").empty(); }, 1500ms);
  }
  EXPECT_TRUE(reloaded) << "no reload event";
  if (reloaded) {
    EXPECT_EQ(Matching(page, "GET", "/got")[0].target, "/got?event=iframe&connection=1");
  }
  EXPECT_EQ(registry.End().exit_code, 1);
}

TEST(DevelopExtensionTest, ALinkedRootIsSyncedAndWatchedLikeTheRootItself) {
  Scene s;
  auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  UpdatingRegistry registry(s, *stored);
  s.ext.Write("plugins/p1/public/app.js", "console.log(1);\n");
  fs::create_directories(s.ext.Outside(""));
  fs::create_directory_symlink(s.ext.Root(), s.ext.Outside("link"));

  registry.Start(s.ext.Outside("link").string());
  ASSERT_TRUE(WaitFor([&] { return registry.updates >= 1; })) << "no first sync";
  // Only the new file travels; nothing stored is deleted.
  auto first = Matching(s.registry, "PUT", kDevelop);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(Uploaded(first[0]), std::vector<std::string>{R"(\\plugins\\p1\\public\\app.js)"});
  EXPECT_EQ(first[0].body.find("toDelete"), std::string::npos) << first[0].body;

  // Edits below the linked root are watched (the watches are made after the
  // first sync: the edit is repeated until one is seen).
  bool watched = false;
  for (int i = 0; i < 20 && !watched; ++i) {
    s.ext.Write("plugins/p1/public/app.js", "console.log(2);\n");
    watched = WaitFor([&] { return registry.updates >= 2; }, 1s);
  }
  if (!watched) {
    tests::support::Run r = registry.End();
    FAIL() << "the edit was never watched\n" << r.out << r.err;
  }
  auto second = Matching(s.registry, "PUT", kDevelop);
  EXPECT_NE(second.back().body.find("console.log(2);"), std::string::npos);
  tests::support::Run r = registry.End();
  EXPECT_EQ(r.exit_code, 1);
}

// A link to what the ignore file keeps back is not sent, through a file or a
// directory pattern; a name with a backslash cannot be sent as itself, so it
// is named, never sent as another file, and the sync does not count as done.
// A file no package could hold that the ignore file keeps back is no change.
TEST(DevelopExtensionTest, SecretsBehindLinksAndNamesWithBackslashesAreNeverSent) {
  Scene s;
  const std::vector<std::string> ignore = {".env", "private", "data"};
  s.ext.Write(".kolvignore", ".env\nprivate\ndata\n");
  s.ext.Write("data/huge.bin", std::string(33u << 20, 'x'));
  s.ext.Write(".env", "API_KEY=from-dot-env");
  s.ext.Write("private/key.txt", "API_KEY=from-private");
  auto stored = LocalEtagsOf(s.ext.Path(), ignore, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  UpdatingRegistry registry(s, *stored, ignore);
  fs::create_symlink("../../../.env", s.ext.Root() / "plugins/p1/public/env.txt");
  fs::create_symlink("../../../private/key.txt", s.ext.Root() / "plugins/p1/public/key.txt");
  s.ext.Write("plugins/p1/public/a\\b.js", "back");
  s.ext.Write("plugins/p1/public/app.js", "console.log(1);\n");

  registry.Start(s.ext.Path());
  ASSERT_TRUE(WaitFor([&] { return registry.updates >= 1; })) << "no first sync";
  auto first = Matching(s.registry, "PUT", kDevelop);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(Uploaded(first[0]), std::vector<std::string>{R"(\\plugins\\p1\\public\\app.js)"});
  EXPECT_EQ(first[0].body.find("API_KEY"), std::string::npos);
  EXPECT_EQ(first[0].body.find("/public/a/b.js"), std::string::npos);
  EXPECT_EQ(first[0].body.find("toDelete"), std::string::npos);
  tests::support::Run r = registry.End();
  EXPECT_NE(r.err.find("Warning: /plugins/p1/public/a\\b.js was not synced: its name holds a backslash, which the "
                       "upload takes for a directory separator\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Changes synced"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error Detected"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("huge.bin"), std::string::npos) << r.err;
}

// The ignore file is read through a link wherever it leads; one that cannot
// be read ends development before any file is sent, naming it.
TEST(DevelopExtensionTest, AnIgnoreFileBehindALinkKeepsItsFilesBackAndAnUnreadableOneEndsTheSync) {
  {
    Scene s;
    s.ext.Write(".env", "API_KEY=from-dot-env");
    s.ext.Write("private/key.pem", "API_KEY=from-private");
    tests::support::WriteFile(s.ext.Outside("shared/ki"), ".env\nprivate\n");
    fs::create_symlink(s.ext.Outside("shared/ki"), s.ext.Root() / ".kolvignore");
    const std::vector<std::string> ignore = {".env", "private"};
    auto stored = LocalEtagsOf(s.ext.Path(), ignore, 0);
    ASSERT_TRUE(stored) << stored.error().Text();
    UpdatingRegistry registry(s, *stored, ignore);
    s.ext.Write("plugins/p1/public/app.js", "console.log(1);\n");
    registry.Start(s.ext.Path());
    ASSERT_TRUE(WaitFor([&] { return registry.updates >= 1; })) << "no first sync";
    auto first = Matching(s.registry, "PUT", kDevelop);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Uploaded(first[0]), std::vector<std::string>{R"(\\plugins\\p1\\public\\app.js)"});
    EXPECT_EQ(first[0].body.find("API_KEY"), std::string::npos);
    registry.End();
  }
  Scene s;
  const fs::path file = s.ext.Root() / ".kolvignore";
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  s.ext.Write(".env", "API_KEY=from-dot-env");
  UpdatingRegistry registry(s, {});
  registry.Start(s.ext.Path());
  EXPECT_EQ(registry.run.wait_for(30s), std::future_status::ready) << "development went on";
  tests::support::Run r = registry.End();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Trouble reading ignore file: open " + file.string() +
                       ": not a regular file. Make it a readable file or remove it."),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Matching(s.registry, "PUT", kDevelop).empty());
  EXPECT_TRUE(Matching(s.registry, "POST", "/extension-registry/v1/submissions").empty());
  EXPECT_EQ(r.out.find("Changes synced"), std::string::npos) << r.out;
}

// Names that are not UTF-8 would meet in one key once the request's JSON
// replaces their bytes: each is named, none is sent, and the sync is not done.
TEST(DevelopExtensionTest, NamesThatAreNotUtf8AreNamedAndNeverSent) {
  Scene s;
  auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  UpdatingRegistry registry(s, *stored);
  s.ext.Write("plugins/p1/public/a\xff.js", "first");
  s.ext.Write("plugins/p1/public/a\xfe.js", "second");
  s.ext.Write("plugins/p1/public/app.js", "console.log(1);\n");

  registry.Start(s.ext.Path());
  ASSERT_TRUE(WaitFor([&] { return registry.updates >= 1; })) << "no first sync";
  auto first = Matching(s.registry, "PUT", kDevelop);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(Uploaded(first[0]), std::vector<std::string>{R"(\\plugins\\p1\\public\\app.js)"});
  for (const char* bad : {"first", "second", "\\ufffd", "\xef\xbf\xbd"}) {
    EXPECT_EQ(first[0].body.find(bad), std::string::npos) << bad;
  }
  EXPECT_EQ(first[0].body.find("toDelete"), std::string::npos);
  tests::support::Run r = registry.End();
  for (const char* name : {R"("/plugins/p1/public/a\xff.js")", R"("/plugins/p1/public/a\xfe.js")"}) {
    EXPECT_NE(r.err.find(std::string("Warning: ") + name +
                         " was not synced: its name is not valid UTF-8, which the upload cannot send as it is\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(r.out.find("Changes synced"), std::string::npos) << r.out;
}

TEST(DevelopExtensionTest, StopsBeforeTheSessionOnRefusalsAndATakenPort) {
  // Declining the pre-release question changes nothing.
  {
    Scene s;
    s.ext.Write("manifest.json", tests::e2e::kManifest);
    auto r = s.kolv({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                     std::to_string(s.registry.Port())},
                    "2\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("\nError: Cannot develop on non-prerelease version. Create a new prerelease version and "
                                "rerun 'kolv develop extension'.\n"))
        << r.err;
    EXPECT_EQ(s.ext.Read("manifest.json"), tests::e2e::kManifest);
    EXPECT_TRUE(s.registry.Requests().empty());
  }
  // Another develop run holds the event port.
  {
    Scene s;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(s.eventsPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    auto r = s.kolv({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                     std::to_string(s.registry.Port())});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: You already have 'kolv develop' running in a different process. \n");
    EXPECT_TRUE(s.registry.Requests().empty());
  }
  // A registry that does not know the version, with no way to submit it here,
  // and a failing context read.
  {
    Scene s;
    s.registry.On("POST", kDevelop, Reply{.status = 404, .body = R"({"status":404,"errorCode":"EXT_9.1"})"});
    auto r = s.kolv({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                     std::to_string(s.registry.Port())});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Submitting extension version " + kVersion + "...\n"), std::string::npos) << r.err;
  }
}

// What the package leaves out is never sent: a plugin's own ignore file,
// added while development runs, keeps back what it names (a file and a
// directory), and the top-level "packages" with the zips `package
// extension` made is never uploaded, while a "packages" inside a plugin is.
// Once the plugin's ignore file is gone, what it kept back is sent.
TEST(DevelopExtensionTest, WhatThePackageLeavesOutIsNeverSentAPluginIgnoreFileAddedOrRemovedMidSession) {
  Scene s;
  auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  s.ext.Write("packages/1700000000000000000.zip", "PK-ZIP-OF-AN-EARLIER-PACKAGE");
  // The registry's view of what is on disk, as the package would hold it.
  UpdatingRegistry registry(s, *stored, {"plugins/p1/secret.txt", "plugins/p1/public/cache"});
  s.ext.Write("plugins/p1/public/app.js", "console.log(1);\n");
  s.ext.Write("plugins/p1/public/packages/kept.js", "KEPT-PLUGIN-PACKAGES");

  registry.Start(s.ext.Path());
  ASSERT_TRUE(WaitFor([&] { return registry.updates >= 1; })) << "no first sync";
  {
    auto first = Matching(s.registry, "PUT", kDevelop);
    ASSERT_EQ(first.size(), 1u);
    auto names = Uploaded(first[0]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{R"(\\plugins\\p1\\public\\app.js)",
                                               R"(\\plugins\\p1\\public\\packages\\kept.js)"}));
    EXPECT_EQ(first[0].body.find("PK-ZIP"), std::string::npos);
  }

  // A renewal: the watcher runs. Then the ignore file first, what it keeps
  // back, and a change beside.
  ASSERT_TRUE(WaitFor([&] { return Matching(s.registry, "POST", kDevelop).size() >= 2; })) << "no renewal";
  s.ext.Write("plugins/p1/.kolvignore", "# kept back\nsecret.txt\ncache\n");
  s.ext.Write("plugins/p1/secret.txt", "SECRET-OF-THE-PLUGIN");
  s.ext.Write("plugins/p1/public/cache/blob.js", "SECRET-CACHE");
  s.ext.Write("plugins/p1/public/app.js", "console.log(2);\n");
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& u : Matching(s.registry, "PUT", kDevelop)) {
      if (u.body.find("console.log(2);") != std::string::npos) return true;
    }
    return false;
  })) << "the change was not synced";
  // Later events of the burst may sync again; none of them sends the secret.
  std::this_thread::sleep_for(1500ms);
  for (const auto& u : Matching(s.registry, "PUT", kDevelop)) {
    EXPECT_EQ(u.body.find("SECRET-"), std::string::npos) << u.body;
    EXPECT_EQ(u.body.find("PK-ZIP"), std::string::npos);
    for (const auto& name : Uploaded(u)) {
      EXPECT_EQ(name.find("secret.txt"), std::string::npos) << name;
      EXPECT_EQ(name.find("cache"), std::string::npos) << name;
    }
  }

  // Gone again: what it kept back is sent (its removal counts as a change).
  const auto before = Matching(s.registry, "PUT", kDevelop).size();
  s.ext.Remove("plugins/p1/.kolvignore");
  ASSERT_TRUE(WaitFor([&] {
    auto all = Matching(s.registry, "PUT", kDevelop);
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].body.find("SECRET-OF-THE-PLUGIN") != std::string::npos) return true;
    }
    return false;
  })) << "the file the removed ignore file kept back was not sent";

  tests::support::Run r = registry.End();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("/packages/1700000000000000000.zip"), std::string::npos) << r.err;
}

// A file written every 0.1 s for 15 s beside a real change: the change is
// synced within seconds whether the busy file is one the ignore file keeps
// back (its events do not count), one that is sent (a burst puts a sync off
// only so long), or the change comes without any event (the forced sync runs
// on its own time, which the busy file's events never move).
TEST(DevelopExtensionTest, ABusyFileNeverHoldsASyncUp) {
  struct Case {
    const char* name;
    std::string busy;        // the file written all along
    bool eventless;          // the change is made where the watcher cannot see it
  } cases[] = {
      {"an ignored log", "dev.log", false},
      {"a file that is sent", "plugins/p1/public/busy.txt", false},
      {"a change the watcher misses", "dev.log", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.ext.Write(".kolvignore", "dev.log\n");
    s.ext.Write("plugins/p1/public/app.js", "console.log('before');\n");
    s.ext.Write(c.busy, "start\n");
    if (c.eventless) s.kolv.Env("KOLV_DEVELOP_FORCED_SYNC_INTERVAL", "2");
    const std::vector<std::string> ignore = {"dev.log"};
    auto stored = LocalEtagsOf(s.ext.Path(), ignore, 0);
    ASSERT_TRUE(stored) << stored.error().Text();
    UpdatingRegistry registry(s, *stored, ignore);
    registry.Start(s.ext.Path());
    // The session and a renewal: the watcher runs.
    ASSERT_TRUE(WaitFor([&] { return Matching(s.registry, "POST", kDevelop).size() >= 2; })) << "no session";

    std::atomic<bool> writing{true};
    std::thread writer([&] {
      std::ofstream out(s.ext.Root() / c.busy, std::ios::app);
      const auto end = std::chrono::steady_clock::now() + 15s;
      while (writing && std::chrono::steady_clock::now() < end) {
        out << "a line of the busy file\n" << std::flush;
        std::this_thread::sleep_for(100ms);
      }
      writing = false;
    });
    std::this_thread::sleep_for(500ms);
    if (c.eventless) {
      // Written through a second name outside the tree: no watched directory
      // hears of it.
      const fs::path other = s.ext.Outside("app-link.js");
      fs::create_directories(other.parent_path());
      fs::create_hard_link(s.ext.Root() / "plugins/p1/public/app.js", other);
      std::ofstream(other, std::ios::in | std::ios::out | std::ios::trunc) << "console.log('after');\n";
    } else {
      s.ext.Write("plugins/p1/public/app.js", "console.log('after');\n");
    }
    const bool synced = WaitFor(
        [&] {
          for (const auto& u : Matching(s.registry, "PUT", kDevelop)) {
            if (u.body.find("console.log('after');") != std::string::npos) return true;
          }
          return false;
        },
        20s);
    const bool stillWriting = writing;
    writing = false;
    writer.join();
    EXPECT_TRUE(synced) << "the change was never synced";
    EXPECT_TRUE(stillWriting) << "the change was synced only once the busy file was left alone";
    registry.End();
  }
}

// ------------------------------------------------ submissions while developing

const std::string kExtPath = "/extension-registry/v1/extensions/" + kExt;
const std::string kSub = "SUB_3a4b5c6d-7e8f-4a9b-8c7d-6e5f4a3b2c1d";

// The registry's side of one successful submission of version.
void AcceptSubmissions(FakeServer& registry, const std::string& version, std::atomic<bool>* submitted = nullptr) {
  registry.On("GET", kExtPath, Reply{.body = R"({"id":")" + kExt + R"(","teamId":"TEAM_1","name":"n","version":"1.0.0"})"});
  registry.On("GET", kExtPath + "/versions/" + version,
              Reply{.status = 404, .body = R"({"status":404,"errorCode":"EXT_9.14","message":"version not found"})"});
  registry.On("POST", kExtPath + "/submissions", [submitted](const Request&) {
    if (submitted != nullptr) *submitted = true;
    return Reply{.status = 201, .body = R"({"extensionId":")" + kExt + R"(","submissionId":")" + kSub + R"("})"};
  });
  registry.On("GET", kExtPath + "/submissions/" + kSub,
              Reply{.body = R"({"submissionId":")" + kSub + R"(","extensionId":")" + kExt + R"(","version":")" + version +
                            R"(","status":"Passed","submittedBy":"ada","submittedAt":"2024-03-05T14:07:09Z",)"
                            R"("lastModified":"2024-03-05T14:08:00Z","report":"<p>Report of the quiet run</p>"})"});
}

// What the submit flow prints when it runs visibly; none of it may show
// around a quiet submission that succeeded.
void ExpectNothingOfTheSubmitFlow(const Run& r) {
  for (const std::string text : {"Preparing submission", "Submitted version", "Submission ID", "Waiting for submission",
                                 "Submission complete", "Report of the quiet run"}) {
    EXPECT_EQ(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    EXPECT_EQ(r.err.find(text), std::string::npos) << text << " in\n" << r.err;
  }
}

// No "submitExtensionLog" file (nor any other) is left in the directory.
void ExpectEmpty(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) {
      ADD_FAILURE() << "left behind: " << e.path();
    }
  }
}

// A develop run whose submissions wait briefly for their report and keep
// their temporary files in a private directory.
struct SubmittingScene : Scene {
  tests::support::TempDir tmp;
  SubmittingScene() {
    kolv.Env("TMPDIR", tmp.Path().string())
        .Env("KOLV_SUBMISSION_REPORT_INTERVAL", "0.01")
        .Env("KOLV_SUBMISSION_REPORT_TIMEOUT", "5");
  }
};

TEST(DevelopExtensionTest, AManifestChangeResubmitsQuietlyThroughTheSubmitFlow) {
  SubmittingScene s;
  std::atomic<bool> submitted{false};
  AcceptSubmissions(s.registry, kVersion, &submitted);
  // The stored manifest differs; after the resubmission the registry holds
  // what is on disk.
  auto local = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(local) << local.error().Text();
  auto stale = *local;
  stale["/manifest.json"] = "\"0123456789abcdef0123456789abcdef\"";
  s.registry.On("GET", kDevelop, [&](const Request&) { return Reply{.body = Context(submitted ? *local : stale)}; });
  std::atomic<int> creates{0};
  s.registry.On("POST", kDevelop, [&](const Request&) {
    // The session, then renewals that fail so that the command ends.
    return ++creates == 1 ? Reply{.body = kSession}
                          : Reply{.status = 500, .body = R"({"status":500,"errorCode":"EXT_1.1","message":"down"})"};
  });

  auto run = s.Start();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  tests::support::Run r = run.get();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(submitted);
  EXPECT_EQ(Matching(s.registry, "POST", kExtPath + "/submissions").size(), 1u);
  EXPECT_TRUE(Matching(s.registry, "PUT", kDevelop).empty()) << "a manifest change is no incremental update";
  EXPECT_NE(r.err.find("\nFiles to upload:\n\n/manifest.json*\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n*Files will take longer to upload"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Changes synced. Refresh to see changes\n\nWatching for changes...\n"), std::string::npos)
      << r.out;
  ExpectNothingOfTheSubmitFlow(r);
  ExpectEmpty(s.tmp.Path());
  // The context was read again after the submission.
  EXPECT_EQ(Matching(s.registry, "GET", kDevelop).size(), 2u);
}

TEST(DevelopExtensionTest, YesToAPreReleaseBumpsOnlyTheManifestVersionAndSubmitsQuietly) {
  SubmittingScene s;
  const std::string manifest = "{\n    \"id\": \"" + kExt +
                               "\",\n    \"info\": {\n        \"privacyUrl\": \"https://example.com/privacy\",\n"
                               "        \"termsUrl\": \"https://example.com/terms\"\n    },\n    \"version\": \"1.0.0\"\n}";
  s.ext.Write("manifest.json", manifest);
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(s.ext.Root())) {
    if (e.is_regular_file()) before[e.path().string()] = tests::support::ReadFile(e.path());
  }
  const std::string bumped = "1.0.1-SNAPSHOT";
  AcceptSubmissions(s.registry, bumped);
  // The session is refused, which ends the command after the submission.
  const std::string develop = "/extension-registry/v1/develop/" + kExt + "/version/" + bumped;
  s.registry.On("POST", develop, Reply{.status = 500, .body = R"({"status":500,"errorCode":"EXT_1.1","message":"down"})"});

  // "Yes" in the menu, then the suggested version.
  auto r = s.kolv({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                   std::to_string(s.registry.Port())},
                  "1\n\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Would you like to create a new prerelease version?"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("What prerelease version would you like to create? (e.g., 1.0.0-SNAPSHOT) [" + bumped + "]: "),
            std::string::npos)
      << r.out;
  std::string expected = manifest;
  expected.replace(expected.find("\"1.0.0\""), 7, "\"" + bumped + "\"");
  EXPECT_EQ(s.ext.Read("manifest.json"), expected);
  for (const auto& [path, content] : before) {
    if (!path.ends_with("/manifest.json")) {
      EXPECT_EQ(tests::support::ReadFile(path), content) << path;
    }
  }
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(s.ext.Root())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, before.size()) << "no file added or removed";

  // The submission went out before the session was asked for, quietly.
  std::vector<std::string> order;
  for (const auto& q : s.registry.Requests()) {
    if (q.method == "POST") order.push_back(q.path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{kExtPath + "/submissions", develop}));
  ExpectNothingOfTheSubmitFlow(r);
  ExpectEmpty(s.tmp.Path());
}

// ------------------------------------------------ ending while a worker is busy

// Renewals that succeed until the test says otherwise, and a context that
// holds what is on disk now: syncs find nothing until a file changes.
void RenewUntilTold(Scene& s, std::atomic<int>& creates) {
  auto local = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(local) << local.error().Text();
  s.registry.On("GET", kDevelop, Reply{.body = Context(*local)});
  s.registry.On("POST", kDevelop, [&](const Request&) {
    ++creates;
    return s.renewalsFail ? Reply{.status = 500, .body = R"({"status":500,"errorCode":"EXT_1.1","message":"down"})"}
                          : Reply{.body = kSession};
  });
}

// A change that resubmits quietly; the upload is held while renewals fail,
// so development ends with the submission's output pointed at its log. The
// last renewal failure is printed on standard error all the same, and
// neither the log nor the package is left.
TEST(DevelopExtensionTest, AFailureThatEndsDevelopmentDuringAQuietSubmissionIsPrintedAndLeavesNothing) {
  SubmittingScene s;
  s.kolv.Env("KOLV_DEVELOP_FORCED_SYNC_INTERVAL", "0.3");
  tests::support::Gate upload;
  s.registry.On("POST", kExtPath + "/submissions", [&upload](const Request&) {
    upload.Pass();
    return Reply{.status = 201, .body = R"({"extensionId":")" + kExt + R"(","submissionId":")" + kSub + R"("})"};
  });
  AcceptSubmissions(s.registry, kVersion);
  std::atomic<int> creates{0};
  RenewUntilTold(s, creates);

  auto run = s.kolv.Start({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                           std::to_string(s.registry.Port())});
  // The session, then a renewal: the workers run.
  ASSERT_TRUE(WaitFor([&] { return creates >= 2; })) << run->Err();
  s.ext.Write("assets/translations/en.json",
             R"({"meta": {}, "strings": {"name": {"text": "Renamed"}, "description": {"text": "Description"}}})");
  ASSERT_TRUE(upload.WaitReached()) << run->Err();
  bool logged = false;
  for (const auto& e : fs::directory_iterator(s.tmp.Path())) {
    logged = logged || e.path().filename().string().starts_with("submitExtensionLog.");
  }
  EXPECT_TRUE(logged) << "the submission runs quietly";
  s.renewalsFail = true;
  auto r = run->Wait();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.rfind("down"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  for (const auto& e : fs::recursive_directory_iterator(s.tmp.Path())) {
    const std::string rel = fs::relative(e.path(), s.tmp.Path()).string();
    EXPECT_TRUE(rel == "kolv" || rel == "kolv/packages") << "left behind: " << rel;
  }
}

// A file no package can hold, added while developing, is never hashed, yet
// it is a change: the trial package judges it at once, and the sync fails
// with the packager's message and the Error Detected list. Nothing is sent
// and no zip is left. Input closed at the list pauses, ending the command;
// a line past the bound there is no answer and ends it with its message.
TEST(DevelopExtensionTest, AFileNoPackageCanHoldFailsTheSyncAtOnce) {
  struct Case {
    std::string name;
    std::string answer;  // empty: input closed
    std::string last;    // the last line on standard error
  };
  const std::vector<Case> cases = {
      {"input closed", "", "Pausing development session"},
      {"a line past the bound", std::string(2u << 20, 'f') + "\n1\n", "read standard input: a line is longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubmittingScene s;
    std::atomic<int> creates{0};
    RenewUntilTold(s, creates);
    auto run = s.kolv.Start({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                             std::to_string(s.registry.Port())});
    // The first sync had nothing to send: the session renews.
    ASSERT_TRUE(WaitFor([&] { return creates >= 2; })) << run->Err();
    // Whole before it appears in the extension: no sync sees a part of it.
    tests::support::WriteFile(s.ext.Outside("data/huge.bin"), std::string(33u << 20, 'x'));
    fs::rename(s.ext.Outside("data"), s.ext.Root() / "data");
    ASSERT_TRUE(run->WaitForOutput("How would you like to proceed")) << run->Out() << run->Err();
    if (c.answer.empty()) {
      run->CloseInput();
    } else {
      run->Write(c.answer);
    }
    auto r = run->Wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("\nError Detected\n\nError syncing extension updates: Error: Trouble packaging extension; "
                         "package size 33.0 MiB exceeds the limit of 32.0 MiB. Consider adding entries to the "
                         ".kolvignore file to ignore unnecessary files.\n\nResolve the error before continuing"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.err.ends_with("\n" + c.last + "\n")) << r.err;
    EXPECT_TRUE(Matching(s.registry, "PUT", kDevelop).empty()) << "nothing is sent";
    EXPECT_TRUE(Matching(s.registry, "POST", kExtPath + "/submissions").empty());
    for (const auto& e : fs::recursive_directory_iterator(s.tmp.Path())) {
      const std::string rel = fs::relative(e.path(), s.tmp.Path()).string();
      EXPECT_TRUE(rel == "kolv" || rel == "kolv/packages") << "left behind: " << rel;
    }
  }
}

// Renewals fail while the "How would you like to proceed" list of a failed
// sync is open on the watcher thread: the command's thread ends the process,
// and the shell gets its terminal back as it was.
TEST(DevelopExtensionTest, EndingWhileTheContinueListIsOpenRestoresTheTerminal) {
  Scene s;
  std::atomic<int> creates{0};
  RenewUntilTold(s, creates);
  std::map<std::string, std::string> env = authoring_e2e::SignedInEnv(s.kolv);
  env["KOLV_DEVELOP_EVENTS_PORT"] = std::to_string(s.eventsPort);
  env["KOLV_DEVELOP_DEBOUNCE"] = "0.2";
  env["KOLV_DEVELOP_RESCAN_INTERVAL"] = "0.5";
  env["KOLV_DEVELOP_KEEPALIVE_INTERVAL"] = "0.3";
  env["KOLV_DEVELOP_FORCED_SYNC_INTERVAL"] = "0.3";
  authoring_e2e::Terminal term(
      env, s.ext.Root(),
      authoring_e2e::Terminal::Script{"\"$KOLV\" develop extension -p " + authoring_e2e::ShellQuote(s.ext.Path()) +
                                      " --local-registry --local-port " + std::to_string(s.registry.Port()) +
                                      "; echo \"[code $?]\"; echo '[stty]'; stty -a"});
  ASSERT_TRUE(WaitFor([&] { return creates >= 2; })) << term.Screen();
  s.ext.Write("plugins/p1/config.json", "{ not json");
  ASSERT_TRUE(term.WaitFor("How would you like to proceed")) << term.Screen();
  s.renewalsFail = true;
  authoring_e2e::ExpectCooked(term);
  EXPECT_NE(term.Screen().find("[code 1]"), std::string::npos) << term.Screen();
}

// What a raw request to 127.0.0.1:port gets: everything until the server
// closes, or what came within wait.
struct Asked {
  std::string answer;
  bool closed = false;
};
Asked Ask(int port, const std::string& request, std::chrono::milliseconds wait = 10s) {
  Asked out;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        out.closed = true;
        break;
      }
      out.answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// The head's lines after the status line, Date left out.
std::vector<std::string> HeadLines(const std::string& answer) {
  std::vector<std::string> lines;
  const auto end = answer.find("\r\n\r\n");
  for (std::size_t at = answer.find("\r\n"); end != std::string::npos && at < end;) {
    const auto next = answer.find("\r\n", at + 2);
    const std::string line = answer.substr(at + 2, next - at - 2);
    if (!line.starts_with("Date: ")) lines.push_back(line);
    at = next;
  }
  return lines;
}

// The stream reads heads of up to 16 KiB, whatever a page's cookies make of
// them, and refuses larger ones with the header a page needs to see it; it
// serves GET alone (HEAD its head, no body), in chunks but to HTTP/1.0, and
// answers other methods 405.
TEST(DevelopExtensionTest, TheStreamReadsHeadsUpToTheCapAndServesGetAlone) {
  Scene s;
  auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  UpdatingRegistry registry(s, *stored);
  registry.Start(s.ext.Path());
  ASSERT_TRUE(WaitFor([&] { return Accepting(s.eventsPort); })) << "no event stream";
  const std::string path = "/kolv-develop/" + kExt;

  auto sized = tests::support::SizedHeads("GET", path + "?time=0");
  for (auto& h : tests::support::SizedHeads("GET", "http://127.0.0.1:" + std::to_string(s.eventsPort) + path)) {
    h.what += ", absolute form";
    sized.push_back(h);
  }
  for (const auto& h : sized) {
    const Asked got = Ask(s.eventsPort, h.head, h.served ? 300ms : 10s);
    if (h.served) {
      EXPECT_EQ(got.answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << h.what << "\n" << got.answer.substr(0, 200);
      EXPECT_FALSE(got.closed) << h.what;  // a stream stays open
    } else {
      EXPECT_EQ(got.answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << h.what;
      EXPECT_NE(got.answer.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << h.what;
      EXPECT_TRUE(got.closed) << h.what;
    }
  }

  const std::vector<std::string> stream = {"Access-Control-Allow-Origin: *", "Cache-Control: no-cache",
                                           "Connection: keep-alive", "Content-Type: text/event-stream"};
  std::vector<std::string> chunked = stream;
  chunked.push_back("Transfer-Encoding: chunked");
  const std::vector<std::string> notAllowed = {"Allow: GET, HEAD", "Content-Type: text/plain; charset=utf-8",
                                               "X-Content-Type-Options: nosniff", "Content-Length: 19",
                                               "Connection: close"};
  struct Case {
    std::string method, extra;
    int status;
    bool open;  // the connection stays open (a stream)
  };
  for (const auto& c : std::vector<Case>{
           {"GET", "", 200, true},
           {"HEAD", "", 200, false},
           {"OPTIONS", "Origin: https://elsewhere.example\r\nAccess-Control-Request-Method: GET\r\n", 405, false},
           {"DELETE", "", 405, false},
           {"POST", "Content-Length: 2\r\n\r\nab", 405, false},
           {"PROPFIND", "", 405, false},
       }) {
    for (const std::string version : {"HTTP/1.0", "HTTP/1.1"}) {
      SCOPED_TRACE(c.method + " " + version);
      std::string request = c.method + " " + path + " " + version + "\r\nHost: 127.0.0.1\r\n" + c.extra;
      if (!request.ends_with("ab")) request += "\r\n";
      const Asked got = Ask(s.eventsPort, request, c.open ? 300ms : 10s);
      const std::string status = c.status == 200 ? "200 OK" : "405 Method Not Allowed";
      EXPECT_EQ(got.answer.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << got.answer.substr(0, 200);
      EXPECT_EQ(got.closed, !c.open);
      const auto lines = HeadLines(got.answer);
      if (c.status == 405) {
        EXPECT_EQ(lines, notAllowed);
        EXPECT_TRUE(got.answer.ends_with("\r\n\r\nMethod Not Allowed\n")) << got.answer;
        continue;
      }
      EXPECT_EQ(lines, version == "HTTP/1.0" ? stream : chunked);
      // HEAD: the head alone; a stream's first bytes are the events to come.
      EXPECT_TRUE(got.answer.ends_with("\r\n\r\n")) << got.answer;
    }
  }
  EXPECT_EQ(Ask(s.eventsPort, "GET /kolv-develop/EXT_other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").answer.rfind("HTTP/1.1 404 Not Found\r\n", 0),
            0u);
  EXPECT_EQ(registry.End().exit_code, 1);
}

// A context lists what a sync turns into storage keys, each a prefix and a
// name, all of them sent: past what a sync can need the context is refused
// before a key is made, in little memory, and nothing is sent. Ten and a
// hundred times each bound (a 16 MB prefix once asked 16 GB for 1,000
// names; 100,000 prefixes of each kind, 27 s of matching every sync).
TEST(DevelopExtensionTest, AContextPastWhatASyncNeedsIsRefusedInLittleMemory) {
  struct Case {
    std::string name;
    std::vector<std::string> priv, pub;
    std::size_t names;
    std::string err;
    std::size_t memoryMiB;  // the answer's tree alone takes most of it
  };
  const std::string plugins = "plugins/p1/", root = "dev/" + kExt;
  std::vector<std::string> manyPrivate, manyPublic;
  for (int i = 0; i < 100000; ++i) {
    manyPrivate.push_back("x" + std::to_string(i) + "/");
    manyPublic.push_back(kPlugin + "/public" + std::to_string(i));
  }
  manyPrivate.insert(manyPrivate.end(), {plugins, root});
  const std::vector<Case> cases = {
      {"a private prefix of 10 KiB", {plugins, "dev/" + std::string(10240, 'a')}, {kPlugin + "/public"}, 1000,
       "the develop context holds a storage prefix of 10244 bytes, more than the limit of 1024", 200},
      {"a public prefix of 16 MB", {plugins, root}, {kPlugin + std::string(16000000, 'b')}, 1000,
       "the develop context holds a storage prefix of 16000041 bytes, more than the limit of 1024", 200},
      {"100,000 stored names", {plugins, root}, {kPlugin + "/public"}, 100000,
       " stored files, more than the limit of 10000", 300},
      {"1,000,000 stored names", {plugins, root}, {kPlugin + "/public"}, 1000000,
       " stored files, more than the limit of 10000", 1200},
      {"100,000 prefixes of each kind", manyPrivate, manyPublic, 0,
       "the develop context lists 100002 storage prefixes, more than the limit of 10000", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
    ASSERT_TRUE(stored) << stored.error().Text();
    nlohmann::json context = {{"developSessionId", "DEV_42"}, {"extensionId", kExt}, {"version", kVersion},
                              {"userId", "u1"}, {"privatePrefixes", c.priv}, {"publicPrefixes", c.pub},
                              {"sessionExpires", "2030-01-01T00:00:00Z"}};
    context["s3Context"] = *stored;
    // Short names, so that a million of them fit an answer.
    for (std::size_t i = 0; i < c.names; ++i) context["s3Context"]["/p/" + std::to_string(i)] = "\"e\"";
    s.registry.On("POST", kDevelop, Reply{.body = kSession});
    s.registry.On("GET", kDevelop, Reply{.body = context.dump()});
    s.kolv.Bounded(c.memoryMiB, 600);
    auto r = s.kolv({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                     std::to_string(s.registry.Port())});
    EXPECT_EQ(r.exit_code, 1);
    const std::string shown = r.out + r.err;
    EXPECT_NE(shown.find("Error identifying changed files: the develop context "), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.err + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Pausing development session"), std::string::npos) << shown;
    EXPECT_TRUE(Matching(s.registry, "PUT", kDevelop).empty());
  }
}

// Within the bounds the prefixes are matched by lookups: of 10,000 public
// prefixes the last that begins with the plugin's id names its public keys,
// beside 10,000 private prefixes of which the plugin's comes last.
TEST(DevelopExtensionTest, TheLastPublicPrefixOfAPluginNamesItsKeysAmongThousands) {
  Scene s;
  auto stored = LocalEtagsOf(s.ext.Path(), {}, 0);
  ASSERT_TRUE(stored) << stored.error().Text();
  std::vector<std::string> priv, pub;
  for (int i = 0; i < 9998; ++i) {
    priv.push_back("x" + std::to_string(i) + "/");
    pub.push_back((i % 2 == 0 ? kPlugin : "PLUG_other") + "/public" + std::to_string(i));
  }
  priv.insert(priv.end(), {"plugins/p1/", "dev/" + kExt});
  pub.insert(pub.end(), {kPlugin + "/last", "PLUG_other/public"});
  nlohmann::json context = {{"developSessionId", "DEV_42"}, {"extensionId", kExt}, {"version", kVersion},
                            {"userId", "u1"}, {"privatePrefixes", priv}, {"publicPrefixes", pub},
                            {"sessionExpires", "2030-01-01T00:00:00Z"}};
  context["s3Context"] = *stored;
  s.ext.Write("plugins/p1/public/app.js", "console.log(1);\n");
  std::atomic<int> updates{0};
  s.registry.On("POST", kDevelop, [&](const Request&) {
    return updates > 0 ? Reply{.status = 500, .body = R"({"status":500,"errorCode":"EXT_1.1","message":"down"})"}
                       : Reply{.body = kSession};
  });
  s.registry.On("GET", kDevelop, Reply{.body = context.dump()});
  s.registry.On("PUT", kDevelop, [&](const Request&) {
    ++updates;
    return Reply{.body = context.dump()};
  });
  s.kolv.Bounded(200, 600);
  auto r = s.kolv({"develop", "extension", "-p", s.ext.Path(), "--local-registry", "--local-port",
                   std::to_string(s.registry.Port())});
  auto puts = Matching(s.registry, "PUT", kDevelop);
  ASSERT_EQ(puts.size(), 1u) << r.err;
  EXPECT_NE(puts[0].body.find(R"({"private":"dev/)" + kExt + R"(/plugins/p1/public/app.js","public":")" + kPlugin +
                              R"(/last/app.js"})"),
            std::string::npos)
      << puts[0].body;
}

}  // namespace
}  // namespace develop_e2e
