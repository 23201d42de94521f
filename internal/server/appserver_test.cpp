/*
 * Exercises the server without sockets. Router cases run through a helper that fills in a request
 * directly, and getFile runs against a temporary tree holding links, a FIFO and an oversized file.
 * Content types are checked against the server's own table and then the system's. LocalAppService
 * is built over a temporary extension directory with a registry stub, and the description it
 * returns is checked field by field. The router and file tests need no network or registry; only
 * the system-table checks depend on the host.
 */
#include "internal/server/appserver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fsutil/root.h"
#include "platform/gojson/gojson.h"
#include "tests/support/support.h"

namespace {
using namespace internal::server;
using tests::support::TempDir;
using tests::support::WriteFile;
namespace fs = std::filesystem;

// The raw path is set equal to the decoded one and the query is left empty, so these cases test
// matching alone and never percent-decoding.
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
  // Records which handler ran and with what parameters; it is cleared before every case, so an
  // empty value means no handler was called.
  std::string seen;
  r.GET("/apps", [&](const auto&, auto& res, const Params&) { seen = "apps"; res.body = "list"; });
  r.GET("/apps/:appID/assets/*filePath",
        [&](const auto&, auto&, const Params& p) { seen = "asset " + p.at("appID") + " " + p.at("filePath"); });
  struct Case {
    std::string method, path;
    int status;
    std::string seen, location, allow;
  };
  // Columns: method, path, expected status, what the handler saw, Location and Allow. Catch-all
  // tails reach the handler uncleaned (for example "/a/b/../c.js" and "//etc/passwd"), so
  // containment is left to getFile. Case folding touches only fixed segments: "Keep" and
  // "Case.PNG" keep their case in the Location.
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
           // The cleaned path escaped again: what it holds stays in the path.
           {"GET", "/../APPS/X/assets/what?.txt", 301, "", "/apps/X/assets/what%3F.txt", ""},
           {"GET", "/APPS/X/assets/a\r\nb c#d%e\"<'>", 301, "", "/apps/X/assets/a%0D%0Ab%20c%23d%25e%22%3C%27%3E", ""},
           {"GET", "/APPS/X/assets/$&+,:;=@~_-.x\xc3\xa9", 301, "", "/apps/X/assets/$&+,:;=@~_-.x%C3%A9", ""},
           {"GET", "/other", 404, "", "", ""},
           {"POST", "/apps", 405, "", "", "GET, OPTIONS"},
           {"DELETE", "/apps/X/assets/a", 405, "", "", "GET, OPTIONS"},
           {"POST", "/apps/", 404, "", "", ""},
           {"OPTIONS", "/apps", 204, "", "", "GET, OPTIONS"},
           {"OPTIONS", "/nothing", 404, "", "", ""},
       }) {
    seen.clear();
    auto res = Serve(r, c.method, c.path);
    // For this path the table's 301 is not what is checked: the loop expects 404 and skips the
    // other columns.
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
  // The plain 404 and 405 answers carry these fixed bodies.
  auto notFound = Serve(r, "GET", "/other");
  EXPECT_EQ(notFound.body, "404 page not found\n");
  EXPECT_EQ(Serve(r, "POST", "/apps").body, "Method Not Allowed\n");
  // With Access-Control-Request-Method present, the OPTIONS answer adds the allow-methods,
  // allow-headers and allow-origin headers.
  auto preflight = Serve(r, "OPTIONS", "/apps", {{"access-control-request-method", "GET"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.Get("Access-Control-Allow-Methods"), "GET, OPTIONS");
  EXPECT_EQ(preflight.Get("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(preflight.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(preflight.body.empty());
  // Without Access-Control-Request-Method no access-control headers, and
  // still 204 without a body.
  auto options = Serve(r, "OPTIONS", "/apps");
  EXPECT_EQ(options.status, 204);
  EXPECT_TRUE(options.body.empty());
  EXPECT_EQ(options.Get("Access-Control-Allow-Origin"), "");

  // A redirect keeps the raw query as sent, with "%0d" left alone, and escapes only bytes from
  // 0x80 up. In the HTML body the "&" becomes "&amp;".
  HttpRequest withQuery;
  withQuery.method = "GET";
  withQuery.path = withQuery.rawPath = "/apps/";
  withQuery.rawQuery = "language=fr&x=%0d\xc3\xa9";
  HttpResponse moved;
  r.Serve(withQuery, moved);
  EXPECT_EQ(moved.Get("Location"), "/apps?language=fr&x=%0d%C3%A9");
  EXPECT_EQ(moved.body, "<a href=\"/apps?language=fr&amp;x=%0d%C3%A9\">Moved Permanently</a>.\n\n");
}

// The root is d, so outside.txt and assets2 lie inside the root but outside the served assets
// directory. Only the located-path check refuses link.txt and dir/secret.txt.
TEST(AppFileTest, ContainmentByWholeElementsAndAfterLinks) {
  TempDir d;
  WriteFile(d / "assets/images/logo.svg", "<svg/>");
  WriteFile(d / "assets2/secret.txt", "secret");
  WriteFile(d / "outside.txt", "outside");
  fs::create_symlink(d / "outside.txt", d / "assets/link.txt");
  fs::create_symlink(d / "assets2", d / "assets/dir");
  // A relative link target, resolved next to the link, stays inside assets.
  fs::create_symlink("images/logo.svg", d / "assets/inner.svg");
  // A FIFO is neither a directory nor a regular file, so it exercises the not-regular refusal.
  ASSERT_EQ(::mkfifo((d / "assets/fifo").c_str(), 0600), 0);
  const std::string base = (d / "assets").string();
  auto root = platform::fsutil::Root::Open(d.Path().string(), "the extension root");
  ASSERT_TRUE(root);
  auto getFile = [&](const std::string& b, const std::string& rel) { return internal::server::getFile(*root, b, rel); };

  // What the opened file holds, "?" when it was refused.
  const auto content = [](platform::Result<ServedFile> f) -> std::string {
    if (!f) return "?";
    auto bytes = platform::fsutil::ReadOpened(f->file);
    return bytes && bytes->size() == f->size ? *bytes : "?";
  };
  EXPECT_EQ(content(getFile(base, "images/logo.svg")), "<svg/>");
  EXPECT_EQ(content(getFile(base, "images/../images/logo.svg")), "<svg/>");
  EXPECT_EQ(content(getFile(base, "inner.svg")), "<svg/>");  // a link that stays inside
  // "../" cases fail the lexical check, and the links fail after resolution. "/" joins to the base
  // itself and "images" is a directory, so both are refused as directories. "fifo" is not regular,
  // and "missing.txt" fails to open.
  for (const char* bad : {"../assets2/secret.txt", "../outside.txt", "../../../../etc/passwd", "link.txt",
                          "dir/secret.txt", "/", "images", "fifo", "missing.txt"}) {
    auto r = getFile(base, bad);
    EXPECT_FALSE(r) << bad;
  }
  // Joining cleans the path, so the message names assets2/secret.txt rather than the "../" form.
  EXPECT_EQ(getFile(base, "../assets2/secret.txt").error().Text(), "invalid path " + (d / "assets2/secret.txt").string());
  // Past the read bound, as a whole read would be.
  WriteFile(d / "assets/huge.bin", "");
  // Resizing makes the file one byte over the bound without writing its contents, and the refusal
  // carries the TooLarge mark.
  fs::resize_file(d / "assets/huge.bin", platform::fsutil::kMaxFileBytes + 1);
  auto huge = getFile(base, "huge.bin");
  ASSERT_FALSE(huge);
  EXPECT_TRUE(platform::Is<platform::fsutil::TooLarge>(huge.error())) << huge.error().Text();
}

TEST(AppFileTest, MimeTypes) {
  // Extensions are compared without case ("b.JS"). A dot in a directory name ("d.v1/README", or
  // with backslashes) gives no extension, so such files fall to text/plain.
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
  // Then the system's table.
  if (::access("/etc/mime.types", R_OK) != 0) GTEST_SKIP() << "no /etc/mime.types (package media-types)";
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"clip.mp4", "video/mp4"},
           {"song.MP3", "audio/mpeg"},
           {"data.csv", "text/csv; charset=utf-8"},
           {"pic.bmp", "image/bmp"},
       }) {
    EXPECT_EQ(detectMimeTypeForFile(name), type) << name;
  }
}

}  // namespace

namespace {

// A temporary extension directory. Service opens it as the root, reads its plugin map, and wires
// in a registry stub that answers with the given party.
struct AppDir {
  TempDir d;
  void Write(const std::string& rel, const std::string& text) const { WriteFile(d / rel, text); }
  std::unique_ptr<LocalAppService> Service(std::string party = "third_party") const {
    const auto root = platform::fsutil::OpenedRoot::Open(d.Path().string(), "the extension root");
    auto plugins = getPluginPaths(root);
    EXPECT_TRUE(plugins);
    // An empty party makes every lookup fail, which is how the tests stand in for a registry that
    // is down. The gone flag is ignored.
    localRegistryClient registry{.GetExtension = [party](const std::string& id, const auto&)
                                     -> platform::Result<internal::clients::extensionregistry::GetExtensionVersionResponse> {
      if (party.empty()) return platform::Fail("registry down");
      internal::clients::extensionregistry::GetExtensionVersionResponse r;
      r.ExtensionID = id;
      r.Party = party;
      return r;
    }};
    return newLocalAppService(plugins.value_or(localPathMap{}), root, registry, {.port = "9121"});
  }
};

// A manifest with "appID" gets the "APP_local_" identifier, and the name is read from EN
// translations when no language is asked. The plugin with unparsable config.json and the plain
// file under plugins are left out, leaving one plugin. The "workflows_task" type is answered as
// "actions_task", and both keys get the translations.
TEST(LocalAppTest, LegacyIdsTypesConnectionsAndFallbacks) {
  AppDir a;
  a.Write("manifest.json", R"({"appID": "APP_1234", "appInfo": {"z": "1", "a": "2"}, "version": "2.0.0",
    "pluginTypeTranslationKeys": {"actions_task": {"descriptionTranslationKey": "d", "longDescriptionTranslationKey": "l"}},
    "connections": [{"name": "crm", "attributes": [{"id": "user", "translationKey": "k.user"},
                                                   {"id": "pass", "translationKey": "k.missing"}, {"translationKey": 3}]}]})");
  a.Write("assets/translations/EN.json", R"({"meta": {}, "strings": {"app.name": {"text": "Legacy <&>"},
    "d": {"text": "Task plugins"}, "l": {"text": "Long"}, "k.user": {"text": "User name"}}})");
  a.Write("plugins/a/config.json", R"({"id": "PLUG_aaa", "type": "workflows_task", "credentials": ["crm"],
    "metadata": {"b": 1.50, "a": [ true ], "big": 12345678901234567890123, "e": 1e2, "h": "<"}})");
  a.Write("plugins/a/public/translations/EN.json", R"({"strings": {"other": {"text": "x"}}})");
  a.Write("plugins/b/config.json", "not json");
  a.Write("plugins/c.txt", "a file, not a plugin");
  auto app = a.Service("first_party")->getApp("", nullptr);
  ASSERT_TRUE(app) << app.error().Text();
  const auto& j = *app;
  EXPECT_EQ(j["id"], "APP_local_1234");
  EXPECT_EQ(j["info"].dump(), R"({"a":"2","z":"1"})");
  EXPECT_EQ(j["name"], "Legacy <&> (Local)");
  EXPECT_EQ(j["assets"]["images"]["logo"], "http://localhost:9121/plugin-registry/v1/apps/APP_local_1234/assets/images/logo.png");
  EXPECT_EQ(j["assets"]["images"]["logo-small"],
            "http://localhost:9121/plugin-registry/v1/apps/APP_local_1234/assets/images/logo-small.png");
  ASSERT_EQ(j["plugins"].size(), 1u);
  EXPECT_EQ(j["plugins"][0]["id"], "PLUG_local_aaa");
  EXPECT_EQ(j["plugins"][0]["type"], "actions_task");
  EXPECT_EQ(j["plugins"][0]["name"], "Plugin Name Not Found (Local)");
  EXPECT_EQ(j["plugins"][0]["requiredConnections"].dump(), R"(["crm"])");
  // As written, blanks aside.
  EXPECT_EQ(platform::gojson::Marshal(j["plugins"][0]["metadata"]).value_or("?"),
            R"({"b":1.50,"a":[true],"big":12345678901234567890123,"e":1e2,"h":"\u003c"})");
  // An attribute whose key has no translation is labelled with its id. One with neither id nor a
  // string key gets a null label.
  EXPECT_EQ(j["connections"][0]["attributes"].dump(),
            R"([{"id":"user","label":"User name","translationKey":"k.user"},)"
            R"({"id":"pass","label":"pass","translationKey":"k.missing"},{"label":null,"translationKey":3}])");
  EXPECT_EQ(j["pluginTypeTranslations"].dump(),
            R"({"actions_task":{"description":"Task plugins","longDescription":"Long"},)"
            R"("workflows_task":{"description":"Task plugins","longDescription":"Long"}})");
  EXPECT_EQ(j["isFirstParty"], true);
  EXPECT_EQ(j["validDomains"].dump(), "[]");
}

// Each case writes a bad manifest or translation file and expects a failure whose text begins with
// the given prefix.
TEST(LocalAppTest, Failures) {
  struct Case {
    std::string what, manifest, translations;
    std::string error;  // beginning of the failure text
  };
  for (const auto& c : std::vector<Case>{
           {"manifest not JSON", "{", R"({})", "unexpected end of JSON input"},
           {"version a number", R"({"id": "EXT_1", "version": 1})", R"({})",
            "json: cannot unmarshal number into Go struct field ApplicationManifest.version of type string"},
           {"attributes not a list", R"({"id": "EXT_1", "connections": [{"attributes": {}}]})", R"({})",
            "Error obtaining connection attributes."},
           {"attribute not an object", R"({"id": "EXT_1", "connections": [{"attributes": ["x"]}]})", R"({})",
            "Error translating connection attributes."},
           {"translations not JSON", R"({"id": "EXT_1"})", "[", "unexpected end of JSON input"},
           {"strict plugin-type entry", R"({"id": "EXT_1", "pluginTypeTranslationKeys": {"x": {"other": 1}}})", R"({})",
            "additional property not allowed"},
       }) {
    AppDir a;
    a.Write("manifest.json", c.manifest);
    a.Write("assets/translations/EN.json", c.translations);
    a.Write("plugins/.keep", "");
    auto app = a.Service()->getApp("EN", nullptr);
    ASSERT_FALSE(app) << c.what;
    EXPECT_EQ(app.error().Text().rfind(c.error, 0), 0u) << c.what << ": " << app.error().Text();
  }
  // No translation file in any language; the registry is down: still an answer for the first, none for the second.
  AppDir a;
  a.Write("manifest.json", R"({"id": "EXT_1"})");
  a.Write("plugins/.keep", "");
  // With no translation file in any language the description fails.
  auto none = a.Service("")->getApp("../EN", nullptr);
  ASSERT_FALSE(none);
  a.Write("assets/translations/EN.json", R"({})");
  // Once EN.json exists, asking for "fr" still succeeds. With the registry down the extension is
  // not first party, has no plugin-type translations and has null connections.
  auto app = a.Service("")->getApp("fr", nullptr);
  ASSERT_TRUE(app) << app.error().Text();
  EXPECT_EQ((*app)["name"], "Extension Name Not Found (Local)");
  EXPECT_EQ((*app)["isFirstParty"], false);
  EXPECT_FALSE(app->contains("pluginTypeTranslations"));
  EXPECT_TRUE((*app)["connections"].is_null());
}

}  // namespace
