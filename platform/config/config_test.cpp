/*
 * Exercises the configuration store through a fixture set up the way the tool sets it up: prefix
 * KOLV, '-' and '.' turned into '_', automatic environment on, and a map the test fills consulted
 * instead of the process environment. Most tests write JSON into a fresh temporary directory,
 * select it with SetConfigFile, read it, then check lookups or the exact bytes WriteConfig leaves.
 * A file must be read or set before WriteConfig, which otherwise fails with ConfigFileNotFound.
 * The last group forks a child that, when started as root, gives up root so directory and file
 * permission bits actually bind.
 */
#include "platform/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using platform::config::Store;

// Owns a unique directory made by mkdtemp and removes it recursively on destruction, so every file
// a test writes goes with its fixture.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing X characters in place, which is why the template is a mutable
    // std::string and data() is passed.
    std::string t = (fs::temp_directory_path() / "config-test-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path path_;
};

void Write(const fs::path& p, const std::string& s) {
  // Binary mode keeps the bytes exact; the temporary stream flushes and closes at the end of the
  // statement, before the store reads the file.
  std::ofstream(p, std::ios::binary) << s;
}

std::string Read(const fs::path& p) {
  // A missing file leaves the stream failed and the result empty rather than throwing.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The 07777 mask drops the file-type bits and keeps permission, setuid, setgid and sticky bits,
  // so results compare directly with 0600; a failed stat leaves st zeroed and gives 0.
  return st.st_mode & 07777;
}

// A store as the tool sets it up, with a private environment.
struct ConfigStoreTest : ::testing::Test {
  // Lookups see only this map: an absent key is unset, while a key mapped to "" is present but, by
  // the store's rules, does not override.
  std::map<std::string, std::string> env;
  Store store;
  TempDir dir;
  void SetUp() override {
    store.SetEnvPrefix("KOLV");
    store.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
    store.AutomaticEnv();
    // Captures this, so env entries added later in a test are seen by every later lookup.
    store.SetEnvLookup([this](const std::string& k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }
  fs::path File() const { return dir.path_ / "config.json"; }
  // Uses a full path rather than a search; the ASSERT returns only from this helper, so a caller
  // keeps running after a failed read.
  void Load(const std::string& content) {
    Write(File(), content);
    store.SetConfigFile(File().string());
    ASSERT_TRUE(store.ReadInConfig()) << "read failed";
  }
};

TEST_F(ConfigStoreTest, EnvironmentNamesUseThePrefixAndReplacer) {
  EXPECT_EQ(store.EnvVarName("datacenter"), "KOLV_DATACENTER");
  EXPECT_EQ(store.EnvVarName("local-port"), "KOLV_LOCAL_PORT");
  // An underscore already in the key stays, and the dot becomes one, giving the same name either
  // way.
  EXPECT_EQ(store.EnvVarName("veylaconnect.access_token"), "KOLV_VEYLACONNECT_ACCESS_TOKEN");
  EXPECT_EQ(store.EnvVarName("signin-base.disasterrecoverytest.g1-cmh"),
            "KOLV_SIGNIN_BASE_DISASTERRECOVERYTEST_G1_CMH");
}

TEST_F(ConfigStoreTest, PrecedenceRunThenEnvThenFileThenDefault) {
  // Key a has all four sources and yields the run value; b has environment and file and yields
  // env; c only the file; d only a default, which still counts as set.
  Load(R"({"a": "file", "b": "file", "c": "file"})");
  store.SetDefault("a", "default");
  store.SetDefault("d", "default");
  env["KOLV_A"] = "env";
  env["KOLV_B"] = "env";
  store.Set("a", "run");
  EXPECT_EQ(store.GetString("a"), "run");
  EXPECT_EQ(store.GetString("b"), "env");
  EXPECT_EQ(store.GetString("c"), "file");
  EXPECT_EQ(store.GetString("d"), "default");
  EXPECT_FALSE(store.IsSet("e"));
  EXPECT_TRUE(store.IsSet("d"));
}

TEST_F(ConfigStoreTest, EmptyEnvironmentValueDoesNotOverride) {
  Load(R"({"local-port": "9000"})");
  // An empty value means the file's "9000" is still returned.
  env["KOLV_LOCAL_PORT"] = "";
  EXPECT_EQ(store.GetString("local-port"), "9000");
}

TEST_F(ConfigStoreTest, KeysAreCaseInsensitiveAndNested) {
  // The file's mixed case is lowered on reading, so any casing of the path matches, and Get of the
  // parent returns an object with lower-case keys.
  Load(R"({"VeylaConnect": {"Claims": {"SUB": "user-1"}, "access_token": "t"}})");
  EXPECT_EQ(store.GetString("veylaconnect.claims.sub"), "user-1");
  EXPECT_EQ(store.GetString("VEYLACONNECT.CLAIMS.Sub"), "user-1");
  auto whole = store.Get("veylaconnect");
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)["claims"]["sub"], "user-1");
  EXPECT_EQ((*whole)["access_token"], "t");
}

TEST_F(ConfigStoreTest, SettingAKeyReplacesItsSubtree) {
  Load(R"({"veylaconnect": {"access_token": "t", "claims": {"sub": "u"}}, "datacenter": "gov1"})");
  // An empty object set this run hides every file value below the key; a later deeper Set builds
  // inside it while the hidden sibling stays hidden.
  store.Set("veylaconnect", json::object());
  EXPECT_FALSE(store.IsSet("veylaconnect.access_token"));
  EXPECT_EQ(store.Get("veylaconnect"), json::object());
  store.Set("veylaconnect.claims.sub", "v");
  EXPECT_EQ(store.GetString("veylaconnect.claims.sub"), "v");
  EXPECT_FALSE(store.IsSet("veylaconnect.access_token"));
  EXPECT_EQ(store.GetString("datacenter"), "gov1");
}

TEST_F(ConfigStoreTest, SettingADeepKeyKeepsItsSiblings) {
  Load(R"({"veylaconnect": {"access_token": "t", "claims": {"sub": "u"}}})");
  // Unlike the case above, a deep Set merges with the file's siblings, and Get of the parent
  // combines both sources.
  store.Set("veylaconnect.claims.email", "e@x");
  EXPECT_EQ(store.GetString("veylaconnect.access_token"), "t");
  EXPECT_EQ(store.GetString("veylaconnect.claims.sub"), "u");
  auto claims = store.Get("veylaconnect.claims");
  ASSERT_TRUE(claims);
  EXPECT_EQ(*claims, json({{"sub", "u"}, {"email", "e@x"}}));
}

TEST_F(ConfigStoreTest, TypedReads) {
  Load(R"({"n": 3600, "s": "42", "f": 2.9, "bad": "x", "b1": true, "b2": "T", "b3": "maybe", "b4": 0,
           "list": ["a", "b", 3], "words": "one two  three", "obj": {"k": 1}})");
  // GetInt parses the string "42", truncates 2.9 to 2 and gives 0 for "x"; GetBool takes "T" as
  // true and "maybe" or 0 as false; GetStringSlice turns array elements into text and splits a
  // string on runs of blanks.
  EXPECT_EQ(store.GetInt("n"), 3600);
  EXPECT_EQ(store.GetInt("s"), 42);
  EXPECT_EQ(store.GetInt("f"), 2);
  EXPECT_EQ(store.GetInt("bad"), 0);
  EXPECT_EQ(store.GetString("n"), "3600");
  EXPECT_EQ(store.GetString("b1"), "true");
  EXPECT_EQ(store.GetString("obj"), "");
  EXPECT_TRUE(store.GetBool("b1"));
  EXPECT_TRUE(store.GetBool("b2"));
  EXPECT_FALSE(store.GetBool("b3"));
  EXPECT_FALSE(store.GetBool("b4"));
  EXPECT_EQ(store.GetStringSlice("list"), (std::vector<std::string>{"a", "b", "3"}));
  EXPECT_EQ(store.GetStringSlice("words"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(store.GetStringSlice("missing").empty());
}

TEST_F(ConfigStoreTest, SearchedFileThatIsMissingIsFlagged) {
  // Name plus directory selects search mode, so the absence is flagged as ConfigFileNotFound and
  // no file becomes the one in use.
  store.SetConfigName("config");
  store.AddConfigPath(dir.path_.string());
  auto st = store.ReadInConfig();
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::Is<platform::config::ConfigFileNotFound>(st.error()));
  EXPECT_EQ(store.ConfigFileUsed(), "");
}

TEST_F(ConfigStoreTest, NamedFileThatIsMissingIsAPlainError) {
  store.SetConfigFile((dir.path_ / "nope.json").string());
  auto st = store.ReadInConfig();
  ASSERT_FALSE(st);
  EXPECT_FALSE(platform::Is<platform::config::ConfigFileNotFound>(st.error()));
  EXPECT_EQ(st.error().Text(), "open " + (dir.path_ / "nope.json").string() + ": no such file or directory");
}

TEST_F(ConfigStoreTest, BadContentIsRefusedWithoutQuotingIt) {
  // A truncated object holding the marker text, an array, empty content and a bare word: each must
  // fail with the parse prefix and never echo the marker.
  for (std::string bad : {"{\"veylaconnect\": {\"access_token\": \"SECRET-TOKEN\" oops", "[1, 2]", "", "SECRET"}) {
    Write(File(), bad);
    store.SetConfigFile(File().string());
    auto st = store.ReadInConfig();
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Text().find("SECRET"), std::string::npos) << st.error().Text();
    EXPECT_TRUE(st.error().Text().starts_with("While parsing config: ")) << st.error().Text();
  }
}

// Nothing a file or a run holds makes the library throw past the store:
// numbers too large for a double and invalid UTF-8 are read failures that
// name their place, values of any type read as the getters' zero values, and
// invalid UTF-8 set during a run is written replaced.
TEST_F(ConfigStoreTest, NothingTheFileOrARunHoldsThrows) {
  // In the first two the column is the last character of the number (columns 16 to 20 hold 1e400),
  // in the third it is the invalid byte itself.
  const std::pair<std::string, std::string> refused[] = {
      {"{\"local-port\": 1e400}", "While parsing config: number out of range at line 1, column 20"},
      {"{\"a\": [1, -1e999]}", "While parsing config: number out of range at line 1, column 16"},
      {"{\"a\": \"\xff\"}", "While parsing config: invalid JSON at line 1, column 8"},
  };
  for (const auto& [content, reason] : refused) {
    Write(File(), content);
    store.SetConfigFile(File().string());
    auto st = store.ReadInConfig();
    ASSERT_FALSE(st) << content;
    EXPECT_EQ(st.error().Text(), reason);
  }
  Load(R"({"s": {"x": 1}, "n": [1, "a", {"b": 2}], "f": 1e300, "m": -1e300, "b": {"t": true}})");
  // Paths through a scalar ("s.x.y") and into an array ("n.0") are included; the loop passes only
  // if no getter throws.
  for (const char* key : {"s", "n", "f", "m", "b", "s.x.y", "n.0"}) {
    (void)store.GetString(key);
    (void)store.GetInt(key);
    (void)store.GetBool(key);
    (void)store.GetStringSlice(key);
  }
  // 1e300 lies beyond the int64 range, so GetInt clamps to the largest and smallest values instead
  // of failing.
  EXPECT_EQ(store.GetInt("f"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(store.GetInt("m"), std::numeric_limits<std::int64_t>::min());
  store.Set("veylaconnect.access_token", "bad \xff byte");
  ASSERT_TRUE(store.WriteConfig());
  // The written file carries EF BF BD, the UTF-8 replacement character, where the invalid byte
  // was.
  EXPECT_NE(Read(File()).find("bad \xef\xbf\xbd byte"), std::string::npos) << Read(File());
}

TEST_F(ConfigStoreTest, WritesKnownKeysSortedAndIndentedWithoutDefaults) {
  Load(R"({"zeta": 1, "datacenter": "pdx1", "local-port": "8080"})");
  store.SetDefault("registry-domain", "registry.example");
  store.SetDefault("signin-base.pdx1", "https://signin.example/connect");
  env["KOLV_LOCAL_PORT"] = "9000";
  env["KOLV_UNKNOWN_KEY"] = "ignored";
  store.Set("veylaconnect.claims.sub", "u");
  store.Set("veylaconnect.expires_in", 3600);
  // Trace: datacenter and zeta come from the file, local-port's 9000 from env over the file's
  // 8080, veylaconnect from run keys; both defaults and KOLV_UNKNOWN_KEY are absent because only
  // file and run keys are written.
  ASSERT_TRUE(store.WriteConfig());
  EXPECT_EQ(Read(File()),
            "{\n"
            "  \"datacenter\": \"pdx1\",\n"
            "  \"local-port\": \"9000\",\n"
            "  \"veylaconnect\": {\n"
            "    \"claims\": {\n"
            "      \"sub\": \"u\"\n"
            "    },\n"
            "    \"expires_in\": 3600\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}");
  // A file holding an empty object keeps defaults out too.
  store.Set("signin-base", json::object());
  // signin-base is now a run key, yet its default child stays out, leaving just the empty object.
  ASSERT_TRUE(store.WriteConfig());
  EXPECT_NE(Read(File()).find("\"signin-base\": {}"), std::string::npos);
  EXPECT_EQ(Read(File()).find("signin.example"), std::string::npos);
}

TEST_F(ConfigStoreTest, EveryWriteIsOwnerOnlyAndLeavesNoTemporaryFile) {
  Write(File(), "{\"a\": 1}");
  ::chmod(File().c_str(), 0644);
  store.SetConfigFile(File().string());
  ASSERT_TRUE(store.ReadInConfig());
  ::umask(0);
  ASSERT_TRUE(store.WriteConfig());
  ::umask(022);
  EXPECT_EQ(Mode(File()), 0600u);
  auto fresh = dir.path_ / "fresh.json";
  ASSERT_TRUE(store.WriteConfigAs(fresh.string()));
  EXPECT_EQ(Mode(fresh), 0600u);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path_)) {
    (void)e;
    ++entries;
  }
  // Only config.json and fresh.json remain, so no temporary file survives either write.
  EXPECT_EQ(entries, 2);
}

TEST_F(ConfigStoreTest, WriteFollowsASymbolicLink) {
  auto real = dir.path_ / "real.json";
  Write(real, "{}");
  auto link = dir.path_ / "link.json";
  fs::create_symlink(real, link);
  store.SetConfigFile(link.string());
  ASSERT_TRUE(store.ReadInConfig());
  store.Set("k", "v");
  ASSERT_TRUE(store.WriteConfig());
  // The link stays a link and the target receives the two-blank indented content.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(real), "{\n  \"k\": \"v\"\n}");
}

TEST_F(ConfigStoreTest, WriteWithoutAFileInUseIsFlagged) {
  // Neither SetConfigFile nor ReadInConfig ran, so no file is in use.
  auto st = store.WriteConfig();
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::Is<platform::config::ConfigFileNotFound>(st.error()));
}

TEST_F(ConfigStoreTest, WriteIntoAMissingDirectoryFailsCleanly) {
  auto st = store.WriteConfigAs((dir.path_ / "no" / "such" / "config.json").string());
  ASSERT_FALSE(st);
  // The error carries the system's text for the absent parent directory.
  EXPECT_NE(st.error().Text().find("no such file or directory"), std::string::npos);
}

TEST(ConfigParseBool, GoForms) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(platform::config::ParseBool(t), true) << t;
  for (auto t : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(platform::config::ParseBool(t), false) << t;
  // "tRUE" shows that casings other than the three listed are refused, as is the empty string.
  for (auto t : {"", "yes", "maybe", "tRUE"}) EXPECT_FALSE(platform::config::ParseBool(t).has_value()) << t;
}

}  // namespace

namespace {

// Every key the store lists is one it can read, an empty segment included.
TEST_F(ConfigStoreTest, EveryListedKeyIsSetEvenBelowAnEmptyKey) {
  // The top-level empty name yields the leaf ".b" and the nested empty name yields "a..c";
  // IsSet("b") staying false shows empty segments are not collapsed.
  Load(R"({"": {"b": 1}, "a": {"": {"c": 2}}})");
  const auto keys = store.AllKeys();
  EXPECT_EQ(keys, (std::vector<std::string>{".b", "a..c"}));
  for (const auto& key : keys) EXPECT_TRUE(store.IsSet(key)) << key;
  EXPECT_FALSE(store.IsSet("b"));
  EXPECT_EQ(store.GetInt("a..c"), 2);
}

TEST_F(ConfigStoreTest, KeysWithDotsInTheirNamesAreFoundAndKeptOnWrite) {
  Write(File(), R"({
  "signin-base.pdx1": "http://flat",
  "signin-base": {"disasterrecoverytest.g1-cmh": "http://inner", "gov1": "http://nested"},
  "veylaconnect": {"access_token": "A", "claims.sub": "S"},
  "other.tool": {"keep": [1, 2]}
})");
  store.SetConfigFile(File().string());
  ASSERT_TRUE(store.ReadInConfig());
  // The flat key with a dot in its name is found whole, while the nested object's dotted inner
  // name is found under its parent.
  EXPECT_EQ(store.GetString("signin-base.pdx1"), "http://flat");
  EXPECT_EQ(store.GetString("signin-base.disasterrecoverytest.g1-cmh"), "http://inner");
  EXPECT_EQ(store.GetString("signin-base.gov1"), "http://nested");
  EXPECT_EQ(store.GetString("veylaconnect.claims.sub"), "S");
  env["KOLV_SIGNIN_BASE_GOV1"] = "http://env";
  // Logout: the tokens go, the data center is set, everything else stays as spelled.
  store.Set("veylaconnect", json::object());
  store.Set("datacenter", "gov1");
  ASSERT_TRUE(store.WriteConfig());
  // The env value for gov1 is written under the nested spelling, the flat key keeps its spelling,
  // and the unrelated dotted key is kept untouched.
  EXPECT_EQ(json::parse(Read(File())), json::parse(R"({
  "datacenter": "gov1",
  "signin-base.pdx1": "http://flat",
  "signin-base": {"disasterrecoverytest.g1-cmh": "http://inner", "gov1": "http://env"},
  "veylaconnect": {},
  "other.tool": {"keep": [1, 2]}
})"));
  // A value set this run replaces the file's under the file's own spelling.
  Store again;
  again.SetConfigFile(File().string());
  ASSERT_TRUE(again.ReadInConfig());
  again.Set("signin-base.pdx1", "http://new");
  again.Set("veylaconnect.claims.sub", "T");
  ASSERT_TRUE(again.WriteConfig());
  json written = json::parse(Read(File()));
  EXPECT_EQ(written["signin-base.pdx1"], "http://new");
  // Setting a key the file holds flat replaces it in that flat place instead of adding a nested
  // pdx1.
  EXPECT_FALSE(written["signin-base"].contains("pdx1"));
  EXPECT_EQ(written["veylaconnect"]["claims"]["sub"], "T");
}

TEST_F(ConfigStoreTest, ValuesReplacedUnderAnotherSpellingAreNotWrittenTwice) {
  Write(File(), R"({"veylaconnect.access_token": "OLD", "veylaconnect": {"claims": {"sub": "S"}}})");
  store.SetConfigFile(File().string());
  ASSERT_TRUE(store.ReadInConfig());
  store.Set("veylaconnect", json::object());
  ASSERT_TRUE(store.WriteConfig());
  // Both the flat and the nested spelling below veylaconnect are dropped, leaving one empty
  // object.
  EXPECT_EQ(json::parse(Read(File())), json::parse(R"({"veylaconnect": {}})"));
}

// A key whose children the file holds only under joined spellings is an
// object all the same, so emptying it empties every spelling.
TEST_F(ConfigStoreTest, AKeyHeldOnlyUnderJoinedSpellingsIsAnObject) {
  Load(R"({"datacenter":"pdx1","veylaconnect.access_token":"A","ldap":{"session.id":"S"},"ldap.user":"U",)"
       R"("veylaconnectx.other":"kept"})");
  // The parent is assembled from the flat joined key alone; for ldap, the nested and flat
  // spellings merge into one object.
  EXPECT_EQ(store.Get("veylaconnect"), json::parse(R"({"access_token":"A"})"));
  EXPECT_EQ(store.Get("ldap"), json::parse(R"({"session":{"id":"S"},"user":"U"})"));
  // A prefix not ending at a dot does not match, so veylaconnectx.other stays its own key; a path
  // below a scalar is unset.
  EXPECT_FALSE(store.IsSet("veylaconnec"));
  EXPECT_FALSE(store.IsSet("datacenter.x"));
  store.Set("veylaconnect", json::object());
  store.Set("ldap", json::object());
  ASSERT_TRUE(store.WriteConfig());
  EXPECT_EQ(json::parse(Read(File())),
            json::parse(R"({"datacenter":"pdx1","veylaconnect":{},"ldap":{},"veylaconnectx.other":"kept"})"));
}

TEST_F(ConfigStoreTest, DeepOrHugeFilesAreRefusedQuickly) {
  // 65 levels is one past the limit; 100000 levels give the same message.
  for (std::size_t depth : {65u, 100000u}) {
    Write(File(), std::string(depth, '[') + std::string(depth, ']'));
    store.SetConfigFile(File().string());
    auto st = store.ReadInConfig();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "While parsing config: nested deeper than 64 levels");
  }
  // Brackets inside strings do not count.
  Write(File(), "{\"a\": \"" + std::string(1000, '[') + "\"}");
  // The store still has the file from the loop, so this rereads it.
  EXPECT_TRUE(store.ReadInConfig());
  std::string nested;
  // Sixty-three nested objects stay within the limit, and writing them back must succeed too.
  for (int i = 0; i < 63; ++i) nested += "{\"k\":";
  nested += "1" + std::string(63, '}');
  Write(File(), nested);
  ASSERT_TRUE(store.ReadInConfig());
  store.Set("datacenter", "pdx1");
  EXPECT_TRUE(store.WriteConfig());
  // Five MiB of content exceeds the 4 MiB read bound.
  Write(File(), "{\"a\": \"" + std::string(5u << 20, 'x') + "\"}");
  EXPECT_FALSE(store.ReadInConfig());
}

// What reading would refuse is never written: a store past 4 MiB fails to
// write with the reason and the file keeps its old bytes; at the bound it is
// written and read back.
TEST_F(ConfigStoreTest, WritesPastTheReadBoundFailAndKeepTheFile) {
  const std::string old = "{\n  \"datacenter\": \"pdx1\"\n}";
  Load(old);
  store.Set("veylaconnect.access_token", std::string(4u << 20, 't'));
  auto st = store.WriteConfig();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "the configuration would be " + std::to_string(store.Serialize().size()) +
                                   " bytes, larger than the 4 MiB that can be read back; the file was left as it was");
  // The failed write left the old bytes unchanged.
  EXPECT_EQ(Read(File()), old);
  // Just within the bound: written, and read back.
  const std::size_t room = (4u << 20) - (store.Serialize().size() - (4u << 20));
  store.Set("veylaconnect.access_token", std::string(room, 't'));
  ASSERT_EQ(store.Serialize().size(), std::size_t{4} << 20);
  ASSERT_TRUE(store.WriteConfig());
  EXPECT_TRUE(store.ReadInConfig());
  EXPECT_EQ(store.GetString("veylaconnect.access_token").size(), room);
}

}  // namespace

namespace {

// Runs body in a child process without root's right to write anywhere.
int AsNobody(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped before the user, since after setuid the process may no longer change
    // it; exit code 99 marks a failed drop.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 98, apart from the body's own 0 or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(ConfigWriteFile, ADirectoryThatRefusesNewFilesStillGetsTheFileRewritten) {
  TempDir dir;
  ::chmod(dir.path_.c_str(), 0755);
  fs::path sub = dir.path_ / "locked";
  fs::create_directory(sub);
  fs::path file = sub / "config.json";
  Write(file, "{\"veylaconnect\": {\"access_token\": \"SECRET\"}, \"padding\": \"long enough to be cut\"}");
  fs::path unwritable = sub / "gone.json";
  if (::getuid() == 0) {
    // The child then owns both, so only the mode bits decide what it may do.
    ASSERT_EQ(::chown(sub.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  ::chmod(file.c_str(), 0644);
  ::chmod(sub.c_str(), 0555);
  EXPECT_EQ(AsNobody([&] { return platform::config::WriteFileAtomic(file.string(), "{}", 0600) ? 0 : 1; }), 0);
  EXPECT_EQ(Read(file), "{}");
  EXPECT_EQ(Mode(file), 0600u);
  // A file that cannot be written either is a failure, not a silent success.
  ::chmod(file.c_str(), 0400);
  EXPECT_EQ(AsNobody([&] { return platform::config::WriteFileAtomic(file.string(), "{\"x\":1}", 0600) ? 0 : 1; }), 1);
  EXPECT_EQ(Read(file), "{}");
  // No file exists and the directory takes none, so this must fail too.
  EXPECT_EQ(AsNobody([&] { return platform::config::WriteFileAtomic(unwritable.string(), "{}", 0600) ? 0 : 1; }), 1);
  ::chmod(sub.c_str(), 0755);
}

}  // namespace
