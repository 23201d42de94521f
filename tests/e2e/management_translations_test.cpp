// update translations as the built tool runs it against a fake translation
// service: the one request, the files written (bytes and permission bits),
// and the files left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/management_support.h"

namespace management_e2e {
namespace {

using tests::support::ReadFile;

// The fake answers on the path alone, while the request target adds a query string of namespaces.
const std::string kPath = "/localization/v1/translations";

// Returns only the permission bits of p, including setuid, setgid and sticky, or 0 when stat
// fails, so a missing file never equals an expected mode.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// An extension whose own English file lists a and b, one plugin that lists
// p, and one plugin without translations.
struct TranslatedExtension : Extension {
  // Namespaces come from meta.namespace as a comma list: a and b from the root English file, and p
  // from plugin one, whose file is named upper-case EN. Plugin two has a public directory but no
  // translations, so tests can check that nothing is created there.
  TranslatedExtension() {
    WriteFile(dir / "assets/translations/en.json",
              R"({"meta":{"namespace":"a,b"},"strings":{"k":{"text":"Key","context":"a button"}}})");
    WriteFile(dir / "plugins/one/public/translations/EN.json", R"({"meta":{"namespace":"p"},"strings":{}})");
    fs::create_directories(dir / "plugins/two/public");
  }
  fs::path Assets(const std::string& file) const { return dir / "assets/translations" / file; }
  fs::path PluginOne(const std::string& file) const { return dir / "plugins/one/public/translations" / file; }
};

struct Service {
  FakeServer server;
  Kolv kolv;
  // Only the translation base URL is set, with no access token and no registry flags; the first
  // test checks that the request carries neither authorization nor client headers.
  Service() { kolv.Env("KOLV_TRANSLATION_BASE", server.Url()); }
  tests::support::Run operator()(std::vector<std::string> args, const fs::path& dir) {
    kolv.Dir(dir);
    return kolv(args);
  }
};

TEST(ManagementUpdateTranslationsTest, PullsEveryListedNamespaceIntoItsDirectories) {
  Service svc;
  TranslatedExtension ext;
  // An existing French file: k keeps its context, old stays untouched.
  WriteFile(ext.Assets("fr.json"),
            R"({"meta":{"namespace":"a,b","x":"y"},"strings":{"k":{"text":"old k","context":"a button"},"old":{"text":"Vieux"}}})");
  ::chmod(ext.Assets("fr.json").c_str(), 0600);
  // fr has strings in a and b, both listed by the root, so it is written there. pt-BR has only p,
  // so it goes to plugin one alone.
  svc.server.On("GET", kPath,
                Reply{.body = R"({"fr":{"a":{"k":"Clé <a>"},"b":{"k":"from b","kb":"Bé"}},)"
                              R"("pt-BR":{"p":{"hello":"Olá & bem-vindo"}}})"});
  auto r = svc({"update", "translations"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  auto reqs = svc.server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target,
            kPath + "?teamId=veyla-developer-experience&appId=kolv&data=%5B%22a%22%2C%22b%22%2C%22p%22%5D");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].HasHeader("authorization"));
  EXPECT_FALSE(reqs[0].HasHeader("x-client-app"));

  // a is listed first, so its text wins over b's.
  EXPECT_EQ(ReadFile(ext.Assets("fr.json")),
            "{\n"
            "    \"meta\": {\n"
            "        \"namespace\": \"a,b\",\n"
            "        \"x\": \"y\"\n"
            "    },\n"
            "    \"strings\": {\n"
            "        \"k\": {\n"
            "            \"text\": \"Clé \\u003ca\\u003e\",\n"
            "            \"context\": \"a button\"\n"
            "        },\n"
            "        \"kb\": {\n"
            "            \"text\": \"Bé\"\n"
            "        },\n"
            "        \"old\": {\n"
            "            \"text\": \"Vieux\"\n"
            "        }\n"
            "    }\n"
            "}");
  EXPECT_EQ(Mode(ext.Assets("fr.json")), 0600u);
  // The plugin lists only p: French is not written there; Portuguese is,
  // under its BCP-47 code by default.
  EXPECT_FALSE(fs::exists(ext.PluginOne("fr.json")));
  EXPECT_FALSE(fs::exists(ext.Assets("pt-BR.json")));
  EXPECT_EQ(ReadFile(ext.PluginOne("pt-BR.json")),
            "{\n"
            "    \"meta\": {},\n"
            "    \"strings\": {\n"
            "        \"hello\": {\n"
            "            \"text\": \"Olá \\u0026 bem-vindo\"\n"
            "        }\n"
            "    }\n"
            "}");
  EXPECT_EQ(Mode(ext.PluginOne("pt-BR.json")), 0644u);
  // Plugin two lists no namespaces, so not even an empty translations directory appears for it.
  EXPECT_FALSE(fs::exists(ext.Root() / "plugins/two/public/translations"));
  // Nothing but the translation files appeared.
  std::vector<std::string> files;
  // Walks the whole tree so that any stray file, such as one written under an unexpected language
  // name, shows up in the sorted list.
  for (const auto& e : fs::recursive_directory_iterator(ext.Root())) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), ext.Root()).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"assets/translations/en.json", "assets/translations/fr.json",
                                             "manifest.json", "plugins/one/public/translations/EN.json",
                                             "plugins/one/public/translations/pt-BR.json"}));
}

TEST(ManagementUpdateTranslationsTest, StandardAndMonolithCodes) {
  // The flag's default is true, so only --monolith (or --standard=false)
  // gives legacy names and every other form the BCP-47 ones.
  struct Want {
    std::vector<std::string> flags;
    std::string file;
  };
  // Each case gets a fresh service and extension; es-419 is the BCP-47 form of the code and ES the
  // legacy form.
  for (const auto& w : std::vector<Want>{{{}, "es-419.json"},
                                         {{"--standard"}, "es-419.json"},
                                         {{"-m"}, "ES.json"},
                                         {{"--monolith"}, "ES.json"},
                                         {{"--standard=false"}, "ES.json"}}) {
    SCOPED_TRACE(w.flags.empty() ? "no flag" : w.flags[0]);
    Service svc;
    TranslatedExtension ext;
    svc.server.On("GET", kPath, Reply{.body = R"({"es-419":{"a":{"k":"Clave"}}})"});
    std::vector<std::string> args{"update", "translations"};
    args.insert(args.end(), w.flags.begin(), w.flags.end());
    auto r = svc(args, ext.Root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(ext.Assets(w.file))) << w.file;
    // Two entries: en.json plus exactly the one file named for the chosen form.
    EXPECT_EQ(std::distance(fs::directory_iterator(ext.Root() / "assets/translations"), fs::directory_iterator()),
              2);
  }
}

TEST(ManagementUpdateTranslationsTest, GivenNamespacesAreFetchedAsGiven) {
  Service svc;
  TranslatedExtension ext;
  // An empty object writes nothing; this test is only about the query.
  svc.server.On("GET", kPath, Reply{.body = "{}"});
  auto r = svc({"update", "translations", "Zed Plugin", "b"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto reqs = svc.server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Given namespaces replace those in the files and keep their order, Zed Plugin before b, with
  // the space encoded as +.
  EXPECT_EQ(reqs[0].target,
            kPath + "?teamId=veyla-developer-experience&appId=kolv&data=%5B%22Zed+Plugin%22%2C%22b%22%5D");
}

TEST(ManagementUpdateTranslationsTest, NoNamespacesAnywhereEndsWithoutARequest) {
  Service svc;
  Extension ext;
  // ",," splits into empty names only, which count as no namespace at all.
  WriteFile(ext.dir / "assets/translations/en.json", R"({"meta":{"namespace":",,"},"strings":{}})");
  auto r = svc({"update", "translations"}, ext.Root());
  // The exit code is 0 even though an error is printed; finding nothing is not a failure.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: No namespaces were found. Run 'kolv update translations --help' to learn about configuring "
            "namespaces for translations.\n");
  EXPECT_TRUE(svc.server.Requests().empty());
}

TEST(ManagementUpdateTranslationsTest, RefusalsBeforeAnyRequest) {
  TempDir empty;
  Extension noEnglish;
  WriteFile(noEnglish.dir / "plugins/one/public/translations/fr.json", "{}");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    fs::path dir;
    std::string err;
  };
  // In the second case a plugin has a translations file but no English one, and every directory
  // searched reports its own missing EN.json, root first.
  const std::vector<Case> cases = {
      {"outside an extension", {"update", "translations"}, empty.Path(),
       "Error: Invalid path: " + empty.Path().string() + "; command must be run within an extension directory.\n"},
      {"a directory without an English file", {"update", "translations"}, noEnglish.Root(),
       "- open " + (noEnglish.Root() / "assets/translations/EN.json").string() +
           ": no such file or directory\n- open " +
           (noEnglish.Root() / "plugins/one/public/translations/EN.json").string() + ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    auto r = svc(c.args, c.dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(svc.server.Requests().empty());
  }

  Service svc;
  TranslatedExtension ext;
  // Both forms together are refused. Only substrings are checked, so the message must name both
  // flags but its wording may change.
  auto both = svc({"update", "translations", "--standard", "--monolith"}, ext.Root());
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_NE(both.err.find("standard"), std::string::npos) << both.err;
  EXPECT_NE(both.err.find("monolith"), std::string::npos) << both.err;
  EXPECT_TRUE(svc.server.Requests().empty());
}

// The service's answer is the failure's text, shown within one line: its
// line breaks cannot start a line of their own.
TEST(ManagementUpdateTranslationsTest, AServiceFailureTouchesNoFile) {
  for (const auto& [body, shown] : std::vector<std::pair<std::string, std::string>>{
           {"service down", "service down"}, {"service down\r\nfake line\n", "service down??fake line?"}}) {
    SCOPED_TRACE(shown);
    Service svc;
    TranslatedExtension ext;
    svc.server.On("GET", kPath, Reply{.status = 503, .body = body, .content_type = "text/plain"});
    auto r = svc({"update", "translations"}, ext.Root());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Trouble pulling translation files: " + shown + ". Try running command again.\n");
    // One entry means en.json alone: no language file was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(ext.Root() / "assets/translations"), fs::directory_iterator()), 1);
  }
}

TEST(ManagementUpdateTranslationsTest, ALanguageCodeNeverBecomesAPath) {
  Service svc;
  TranslatedExtension ext;
  // Three codes that are empty or contain a slash sit beside the valid de.
  svc.server.On("GET", kPath,
                Reply{.body = R"({"../../escape":{"a":{"k":"x"}},"sub/dir":{"a":{"k":"x"}},"":{"a":{"k":"x"}},)"
                              R"("de":{"a":{"k":"Schlüssel"}}})"});
  auto r = svc({"update", "translations"}, ext.Root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Warnings come out in sorted order, not body order; the valid code is still written and the
  // exit code stays 0.
  EXPECT_EQ(r.err,
            "\"\": not a valid language code; skipping translation\n"
            "\"../../escape\": not a valid language code; skipping translation\n"
            "\"sub/dir\": not a valid language code; skipping translation\n");
  EXPECT_TRUE(fs::exists(ext.Assets("de.json")));
  // The ../../ code wrote nothing in the root or in assets, and sub/dir created no subdirectory.
  EXPECT_FALSE(fs::exists(ext.Root() / "escape.json"));
  EXPECT_FALSE(fs::exists(ext.Root() / "assets/escape.json"));
  EXPECT_FALSE(fs::exists(ext.Assets("sub")));
}

TEST(ManagementUpdateTranslationsTest, ADamagedLanguageFileStopsThePull) {
  Service svc;
  TranslatedExtension ext;
  // A truncated JSON file in the language the service will return.
  WriteFile(ext.Assets("fr.json"), "{\"strings\": ");
  svc.server.On("GET", kPath, Reply{.body = R"({"fr":{"a":{"k":"Clé"}}})"});
  auto r = svc({"update", "translations"}, ext.Root());
  EXPECT_EQ(r.exit_code, 1);
  // Reading the existing file fails before anything is written, so the damaged bytes stay as they
  // were.
  EXPECT_EQ(r.err, "unable to read translation file at " + ext.Assets("fr.json").string() + "\n");
  EXPECT_EQ(ReadFile(ext.Assets("fr.json")), "{\"strings\": ");
}

}  // namespace
}  // namespace management_e2e
