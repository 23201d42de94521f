/*
 * Tests that WriteExtensionManifest merges a record into an existing manifest file. Record fields
 * override the file's keys, keys the record does not know survive, and output is key-sorted with
 * four-space indentation. Failed writes leave the file's bytes, mode and symlinks alone. The
 * ManifestFile fixture gives each test a fresh temporary directory holding the manifest path, and
 * WriteTo opens a root at that path's directory and writes by bare file name. Two plain tests
 * cover the ID fallback and the flattening of connection entries.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/entities/entities.h"
#include "platform/gojson/gojson.h"

namespace internal::entities {
namespace {

namespace fs = std::filesystem;

// Parses JSON text and unwraps the result; a parse failure throws from value() and fails the
// calling test, so it is used only on text the test writes itself.
Json P(std::string_view text) { return platform::gojson::Parse(text).value(); }

// Writes through a root opened at the file's directory.
platform::Status WriteTo(const ExtensionManifest& m, const std::string& path) {
  // The root covers only the parent directory, so the manifest is then named by its bare file
  // name; a root that cannot be opened passes its error back unchanged.
  auto root = platform::fsutil::Root::Open(fs::path(path).parent_path().string(), "the extension root");
  if (!root) return std::unexpected(root.error());
  return m.WriteExtensionManifest(*root, fs::path(path).filename().string());
}

// Each test gets its own mkdtemp directory, removed with everything in it at teardown; path_ is
// the manifest inside it, which does not exist until a test calls Write.
class ManifestFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kolv-manifest-XXXXXX";
    // mkdtemp replaces the six X characters in tmpl itself, so tmpl holds the created directory's
    // path afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "manifest.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces the manifest's bytes and then sets its mode; the temporary stream is closed at the
  // end of its statement, before permissions runs, so later writes can be checked for keeping that
  // mode.
  void Write(const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path_, std::ios::binary) << text;
    fs::permissions(path_, mode);
  }
  std::string Read(const std::string& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Read() const { return Read(path_); }
  // Counts every entry in the directory, subdirectories and links included; a count of one after a
  // write means only the manifest is there.
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));
  }
  fs::path dir_;
  std::string path_;
};

// A record that sets the fields the merge test expects to override; the name holds <, & and > to
// check their escaping, and metadata shares the key "shared" with the file's metadata.
ExtensionManifest Record() {
  ExtensionManifest m;
  m.ID = "EXT_new";
  m.Version = "1.2.3";
  m.Info = StringMap{{"name", "New <&>"}};
  m.Connections = std::vector<Json>{P(R"({"scheme":"basic","name":"c1"})")};
  m.Metadata = P(R"({"shared":"record","num":1.5})");
  m.ValidDomains = {"*.example.com"};
  return m;
}

// The file's unknown keys (custom, entitlementKey) survive. Info and metadata merge key by key,
// with the record winning on shared keys. Connections is replaced whole, and settings, which only
// the file had, becomes null. The large integer comes back as 12345678901234567000, as a double
// prints it, and 2.0 comes back as 2.
TEST_F(ManifestFile, MergesSortsAndKeepsUnknownKeys) {
  Write(R"({
  "id": "EXT_old",
  "custom": {"keep": true, "n": 2.0, "big": 12345678901234567890},
  "metadata": {"fileOnly": "x", "shared": "file"},
  "connections": [{"name": "old", "extra": 1}],
  "info": {"name": "Old", "extra": "e"},
  "settings": [{"a": "b"}],
  "entitlementKey": "k"
})");
  ASSERT_TRUE(WriteTo(Record(), path_));
  EXPECT_EQ(Read(),
            "{\n"
            "    \"connections\": [\n"
            "        {\n"
            "            \"name\": \"c1\",\n"
            "            \"scheme\": \"basic\"\n"
            "        }\n"
            "    ],\n"
            "    \"custom\": {\n"
            "        \"big\": 12345678901234567000,\n"
            "        \"keep\": true,\n"
            "        \"n\": 2\n"
            "    },\n"
            "    \"entitlementKey\": \"k\",\n"
            "    \"id\": \"EXT_new\",\n"
            "    \"info\": {\n"
            "        \"extra\": \"e\",\n"
            "        \"name\": \"New \\u003c\\u0026\\u003e\"\n"
            "    },\n"
            "    \"metadata\": {\n"
            "        \"fileOnly\": \"x\",\n"
            "        \"num\": 1.5,\n"
            "        \"shared\": \"record\"\n"
            "    },\n"
            "    \"settings\": null,\n"
            "    \"validDomains\": [\n"
            "        \"*.example.com\"\n"
            "    ],\n"
            "    \"version\": \"1.2.3\"\n"
            "}");
  // The rewrite keeps the 0644 mode the file had before.
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms(0644));
  EXPECT_EQ(Entries(), 1u);  // no temporary file left behind
}

// An empty record leaves the file's metadata and info objects as they were, and keys that neither
// side has (appID, validDomains) are not added.
TEST_F(ManifestFile, NullRecordValuesKeepFileObjects) {
  Write(R"({"metadata":{"a":{"b":1}},"info":{"x":"y"},"connections":[1]})");
  ExtensionManifest m;  // metadata, info and connections absent
  ASSERT_TRUE(WriteTo(m, path_));
  auto out = P(Read());
  EXPECT_EQ(out["metadata"], P(R"({"a":{"b":1}})"));
  EXPECT_EQ(out["info"], P(R"({"x":"y"})"));
  EXPECT_TRUE(out["connections"].is_null());  // a null record value replaces a list
  EXPECT_FALSE(out.contains("appID"));
  EXPECT_FALSE(out.contains("validDomains"));
  // The output ends at the closing brace with no trailing newline.
  EXPECT_EQ(Read().back(), '}');
}

// A list that is present but empty is written as [] rather than null, and the unset id and version
// are still written, as empty strings.
TEST_F(ManifestFile, EmptyListIsNotNull) {
  Write("{}");
  ExtensionManifest m;
  m.Connections.emplace();
  m.Settings.emplace();
  ASSERT_TRUE(WriteTo(m, path_));
  EXPECT_EQ(Read(), "{\n    \"connections\": [],\n    \"id\": \"\",\n    \"settings\": [],\n    \"version\": \"\"\n}");
}

TEST_F(ManifestFile, AListOrMapTheFileNeverHadIsNotWrittenAsNull) {
  // A valid manifest rewritten by a version bump must stay valid: the
  // schema refuses null for each of these.
  const std::string valid =
      R"({"id":"EXT_x","version":"1.0.0","info":{"name":"n"},"settings":[{"a":"b"}],)"
      R"("connections":[{"name":"c"}],"metadata":{"k":"v"}})";
  // Each pass drops one key from a valid manifest and fills the matching record field only when
  // the file still has that key, so the dropped key must stay absent and everything else must
  // equal the file with just the version changed.
  for (const char* key : {"info", "settings", "connections", "metadata"}) {
    SCOPED_TRACE(key);
    Json file = P(valid);
    file.erase(key);
    Write(file.dump());
    ExtensionManifest m;
    m.ID = "EXT_x";
    m.Version = "1.0.1";
    if (file.contains("info")) m.Info = StringMap{{"name", "n"}};
    if (file.contains("settings")) m.Settings = std::vector<StringMap>{{{"a", "b"}}};
    if (file.contains("connections")) m.Connections = std::vector<Json>{P(R"({"name":"c"})")};
    if (file.contains("metadata")) m.Metadata = P(R"({"k":"v"})");
    ASSERT_TRUE(WriteTo(m, path_));
    Json out = P(Read());
    EXPECT_FALSE(out.contains(key)) << Read();
    Json want = file;
    want["version"] = "1.0.1";
    // SortKeys makes the comparison independent of key order.
    EXPECT_EQ(platform::gojson::SortKeys(out), platform::gojson::SortKeys(want));
  }
}

TEST_F(ManifestFile, EmptyRecordValuesAreNotAddedToTheFile) {
  // What a manifest read from this file gives back: only the version changes,
  // and no null "connections", "settings" or "metadata" appear.
  Write(R"({"id":"EXT_1","version":"1.0.0-SNAPSHOT","info":{"name":"n"}})");
  ExtensionManifest m;
  // FromJSON fills the record from the file, so the record's unset lists and maps are exactly the
  // keys the file lacks.
  ASSERT_TRUE(FromJSON(P(Read()), m));
  m.Version = "1.0.0";
  ASSERT_TRUE(WriteTo(m, path_));
  EXPECT_EQ(Read(), "{\n    \"id\": \"EXT_1\",\n    \"info\": {\n        \"name\": \"n\"\n    },\n"
                    "    \"version\": \"1.0.0\"\n}");
}

// The manifest path is a symlink to a file with mode 0777 in a subdirectory; the write must update
// the target, leave the link in place and keep the target's mode.
TEST_F(ManifestFile, KeepsModeAndWritesThroughLinks) {
  fs::create_directory(dir_ / "real");
  std::string real = (dir_ / "real" / "manifest.json").string();
  std::ofstream(real) << "{}";
  fs::permissions(real, fs::perms(0777));
  fs::create_symlink(real, path_);
  ASSERT_TRUE(WriteTo(Record(), path_));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(P(Read(real))["id"], "EXT_new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0777));
}

TEST_F(ManifestFile, FailuresLeaveTheFileUntouched) {
  const std::string retry = " Try running command again.";
  std::string missing = (dir_ / "absent.json").string();
  // A path with no file fails at the read and the file is not created.
  auto st = WriteTo(Record(), missing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error: Trouble reading extension manifest at " + missing +
                                   ": open " + missing + ": no such file or directory." + retry);
  EXPECT_FALSE(fs::exists(missing));

  struct Case {
    std::string text, reason;
  } cases[] = {
      {"{\"id\": x}", "invalid character 'x' looking for beginning of value"},
      {"", "unexpected end of JSON input"},
      {"[1]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"\"s\"", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
  };
  // A syntax error, empty text, a top-level array and a top-level string all fail at decoding, and
  // each leaves the file's bytes as written.
  for (const auto& c : cases) {
    Write(c.text);
    st = WriteTo(Record(), path_);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Text(),
              "Error: Trouble unmarshaling manifest file at " + path_ + ": " + c.reason + "." + retry);
    EXPECT_EQ(Read(), c.text);
  }

  Write("{\"keep\": 1}");
  ExtensionManifest bad = Record();
  // NaN has no JSON encoding, so this write fails at encoding; the file keeps its text and no
  // extra directory entry remains.
  bad.Metadata["n"] = std::nan("");
  st = WriteTo(bad, path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "Error: Trouble marshaling updated manifest: json: unsupported value: NaN." + retry);
  EXPECT_EQ(Read(), "{\"keep\": 1}");
  EXPECT_EQ(Entries(), 1u);
}

// A file holding JSON null is merged as if it were an empty object, while an array or string at
// the top level fails.
TEST_F(ManifestFile, NullFileCountsAsEmptyObject) {
  Write("null");
  ASSERT_TRUE(WriteTo(Record(), path_));
  EXPECT_EQ(P(Read())["id"], "EXT_new");
}

// GetExtensionID falls back to LegacyAppID while ID is empty and returns ID once it is set.
TEST(Manifest, GetExtensionID) {
  ExtensionManifest m;
  m.LegacyAppID = "APP_1";
  EXPECT_EQ(m.GetExtensionID(), "APP_1");
  m.ID = "EXT_1";
  EXPECT_EQ(m.GetExtensionID(), "EXT_1");
}

// A scheme list keeps only its string items, joined by newlines. An entry with oneOf is replaced
// by its object alternatives, and the string alternative is skipped. A list with no strings gives
// an empty scheme, and a numeric name leaves Name empty. The oauth2GrantTypes and clientId keys
// shown here are not carried into any result.
TEST(Manifest, GetConnectionsJoinsSchemesAndFlattensAlternatives) {
  ExtensionManifest m;
  m.Connections = std::vector<Json>{
      P(R"({"name":"multi","scheme":["oauth2",1,"apikey"],"target":"t",
            "oauth2GrantTypes":{"authorizationCode":{"authEndpoint":"a"}},
            "clientId":"hidden","autocreateCredentials":true})"),
      P(R"({"name":"parent","scheme":"basic","oneOf":[
            {"name":"alt1","scheme":["sftp"]},
            "not an object",
            {"name":"alt2","scheme":"basic","descriptionTranslationKey":"d",
             "oauth2GrantTypes":{"clientCredentials":{}}}]})"),
      P(R"({"name":"empty-scheme","scheme":[1,2]})"),
      P(R"({"name":5,"scheme":"apikey","oauth2ClientJWT":{"tokenUrl":"u"}})"),
  };
  const auto before = m.Connections;
  auto cs = m.GetConnections();
  EXPECT_EQ(m.Connections, before);  // the record is left unchanged
  ASSERT_EQ(cs.size(), 5u);
  EXPECT_EQ(cs[0].Name, "multi");
  EXPECT_EQ(cs[0].Scheme, "oauth2\napikey");
  EXPECT_TRUE(cs[0].AutocreateCredentials);
  EXPECT_FALSE(cs[0].OAuth2GrantTypes.has_value());
  EXPECT_EQ(cs[0].OAuth2ClientID, "");
  EXPECT_EQ(cs[1].Name, "alt1");
  EXPECT_EQ(cs[1].Scheme, "sftp");
  EXPECT_EQ(cs[2].Name, "alt2");
  EXPECT_EQ(cs[2].DescriptionTranslationKey, "d");
  EXPECT_FALSE(cs[2].OAuth2GrantTypes.has_value());
  EXPECT_EQ(cs[3].Name, "empty-scheme");
  EXPECT_EQ(cs[3].Scheme, "");  // the list stayed a list, which no text field takes
  EXPECT_EQ(cs[4].Name, "");    // a field that does not fit stays empty
  EXPECT_EQ(cs[4].Scheme, "apikey");
  ASSERT_TRUE(cs[4].OAuth2ClientJWT);
  EXPECT_EQ(cs[4].OAuth2ClientJWT->TokenURL, "u");
  // A record without connections gives no results.
  EXPECT_TRUE(ExtensionManifest{}.GetConnections().empty());
}

}  // namespace
}  // namespace internal::entities
