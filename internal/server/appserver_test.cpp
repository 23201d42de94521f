#include "internal/server/appserver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/support.h"

namespace {
using namespace internal::server;
using tests::support::TempDir;
using tests::support::WriteFile;
namespace fs = std::filesystem;

HttpResponse Serve(const Router& router, const std::string& method, const std::string& path,
                   std::multimap<std::string, std::string> headers = {}) {
  HttpRequest req;
  req.method = method;
  req.rawPath = path;
  req.path = path;
  req.headers = std::move(headers);
  HttpResponse res;
  router.Serve(req, res);
  return res;
}

TEST(AppRouterTest, ParametersTailsRedirectsAndMethods) {
  Router r;
  std::string seen;
  r.GET("/apps", [&](const auto&, auto& res, const Params&) { seen = "apps"; res.body = "list"; });
  r.GET("/apps/:appID/assets/*filePath",
        [&](const auto&, auto&, const Params& p) { seen = "asset " + p.at("appID") + " " + p.at("filePath"); });
  struct Case {
    std::string method, path;
    int status;
    std::string seen, location, allow;
  };
  for (const auto& c : std::vector<Case>{
           {"GET", "/apps", 200, "apps", "", ""},
           {"GET", "/apps/X/assets/", 200, "asset X /", "", ""},
           {"GET", "/apps/X/assets/a/b/../c.js", 200, "asset X /a/b/../c.js", "", ""},
           {"GET", "/apps/X/assets//etc/passwd", 200, "asset X //etc/passwd", "", ""},
           {"GET", "/apps/", 301, "", "/apps", ""},
           {"GET", "/apps/X/assets", 301, "", "/apps/X/assets/", ""},
           {"GET", "/APPS", 301, "", "/apps", ""},
           {"GET", "//apps/./", 301, "", "/apps", ""},
           {"GET", "/Apps/Keep/ASSETS/Case.PNG", 301, "", "/apps/Keep/assets/Case.PNG", ""},
           {"GET", "/apps//assets/x", 301, "", "", ""},  // an empty parameter is cleaned away, then no route
           {"GET", "/other", 404, "", "", ""},
           {"POST", "/apps", 405, "", "", "GET, OPTIONS"},
           {"DELETE", "/apps/X/assets/a", 405, "", "", "GET, OPTIONS"},
           {"POST", "/apps/", 404, "", "", ""},
           {"OPTIONS", "/apps", 200, "", "", "GET, OPTIONS"},
           {"OPTIONS", "/nothing", 404, "", "", ""},
       }) {
    seen.clear();
    auto res = Serve(r, c.method, c.path);
    if (c.path == "/apps//assets/x") {
      // Cleaning gives /apps/assets/x, which no route matches.
      EXPECT_EQ(res.status, 404) << c.path;
      continue;
    }
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(seen, c.seen) << c.method << " " << c.path;
    EXPECT_EQ(res.Get("Location"), c.location) << c.path;
    EXPECT_EQ(res.Get("Allow"), c.allow) << c.method << " " << c.path;
  }
  auto notFound = Serve(r, "GET", "/other");
  EXPECT_EQ(notFound.body, "404 page not found\n");
  EXPECT_EQ(Serve(r, "POST", "/apps").body, "Method Not Allowed\n");
  auto preflight = Serve(r, "OPTIONS", "/apps", {{"access-control-request-method", "GET"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.Get("Access-Control-Allow-Methods"), "GET, OPTIONS");
  EXPECT_EQ(preflight.Get("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(preflight.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(preflight.body.empty());
}

TEST(AppFileTest, ContainmentByWholeElementsAndAfterLinks) {
  TempDir d;
  WriteFile(d / "assets/images/logo.svg", "<svg/>");
  WriteFile(d / "assets2/secret.txt", "secret");
  WriteFile(d / "outside.txt", "outside");
  fs::create_symlink(d / "outside.txt", d / "assets/link.txt");
  fs::create_symlink(d / "assets2", d / "assets/dir");
  fs::create_symlink("images/logo.svg", d / "assets/inner.svg");
  ASSERT_EQ(::mkfifo((d / "assets/fifo").c_str(), 0600), 0);
  const std::string base = (d / "assets").string();

  EXPECT_EQ(getFile(base, "images/logo.svg").value_or("?"), "<svg/>");
  EXPECT_EQ(getFile(base, "images/../images/logo.svg").value_or("?"), "<svg/>");
  EXPECT_EQ(getFile(base, "inner.svg").value_or("?"), "<svg/>");  // a link that stays inside
  for (const char* bad : {"../assets2/secret.txt", "../outside.txt", "../../../../etc/passwd", "link.txt",
                          "dir/secret.txt", "/", "images", "fifo", "missing.txt"}) {
    auto r = getFile(base, bad);
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_EQ(getFile(base, "../assets2/secret.txt").error().Text(), "invalid path " + (d / "assets2/secret.txt").string());
}

TEST(AppFileTest, MimeTypes) {
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"index.html", "text/html; charset=utf-8"},
           {"a/b.JS", "text/javascript; charset=utf-8"},
           {"m.mjs", "text/javascript; charset=utf-8"},
           {"s.css", "text/css; charset=utf-8"},
           {"images/logo.svg", "image/svg+xml"},
           {"config.json", "application/json"},
           {"x.png", "image/png"},
           {"x.wasm", "application/wasm"},
           {"x.avif", "image/avif"},
           {"d.v1/README", "text/plain"},
           {"d\\v.1\\file", "text/plain"},
           {"noext", "text/plain"},
           {"x.unknownext", "text/plain"},
       }) {
    EXPECT_EQ(detectMimeTypeForFile(name), type) << name;
  }
}

}  // namespace
