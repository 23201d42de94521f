#include "internal/server/pluginconfig.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fsutil/testing.h"
#include "tests/support/support.h"

namespace internal::server {
namespace {

using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

// Opens the directory holding file as the root that every config call is given. value() expects
// the open to succeed, which the fresh temporary directories here provide.
platform::fsutil::Root RootOf(const std::filesystem::path& file) {
  return platform::fsutil::Root::Open(file.parent_path().string(), "the extension root").value();
}

// Masks with 07777 to drop the file-type bits, so a regular file set to 0640 compares equal to
// 0640. The stat result is not checked, so a missing file reads as 0 from the zeroed struct.
mode_t Mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PluginConfig, AddingACredentialKeepsTheFiveKeysInOrderAndTheMetadataAsWritten) {
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, R"({"version":"1.0.0","extra":{"x":1},"type":"actions_task","id":"PLUG_1",)"
                  R"("metadata":{"zeta":1.50,"alpha":[],"tags":["a<b","c&d"],"e":{}, "n":1e3}})");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(AddCredentialToPluginConfig(RootOf(path), path, "crm"));
  EXPECT_EQ(ReadFile(path),
            "{\n"
            "    \"id\": \"PLUG_1\",\n"
            "    \"type\": \"actions_task\",\n"
            "    \"metadata\": {\n"
            "        \"zeta\": 1.50,\n"
            "        \"alpha\": [],\n"
            "        \"tags\": [\n"
            "            \"a\\u003cb\",\n"
            "            \"c\\u0026d\"\n"
            "        ],\n"
            "        \"e\": {},\n"
            "        \"n\": 1e3\n"
            "    },\n"
            "    \"credentials\": [\n"
            "        \"crm\"\n"
            "    ],\n"
            "    \"version\": \"1.0.0\"\n"
            "}");
  // The rewritten file keeps the 0640 set before the call.
  EXPECT_EQ(Mode(path), 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// Only the syntax of the metadata and of the keys not read is checked: what
// no float64 holds there is kept byte for byte.
TEST(PluginConfig, NumbersNoFloat64HoldsStayAsWrittenInTheMetadata) {
  TempDir dir;
  const auto path = dir / "config.json";
  // 1E400 overflows a double and -1e-400 underflows it. They must come back unchanged inside
  // metadata, while the unread key "other" is dropped.
  WriteFile(path, R"({"id":"PLUG_1","type":"actions_task","metadata":{"e":1E400,"t":-1e-400,"b":[2E+999]},)"
                  R"("other":-1e9999,"version":"1.0.0"})");
  ASSERT_TRUE(AddCredentialToPluginConfig(RootOf(path), path, "crm"));
  EXPECT_EQ(ReadFile(path),
            "{\n"
            "    \"id\": \"PLUG_1\",\n"
            "    \"type\": \"actions_task\",\n"
            "    \"metadata\": {\n"
            "        \"e\": 1E400,\n"
            "        \"t\": -1e-400,\n"
            "        \"b\": [\n"
            "            2E+999\n"
            "        ]\n"
            "    },\n"
            "    \"credentials\": [\n"
            "        \"crm\"\n"
            "    ],\n"
            "    \"version\": \"1.0.0\"\n"
            "}");
}

TEST(PluginConfig, EmptyNameGivesAnEmptyListAndAbsentMetadataIsNull) {
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, R"({"id":"P","type":"t","version":"v","credentials":["old"]})");
  // An empty name replaces the existing ["old"] with an empty list instead of appending. The
  // absent metadata is written as null.
  ASSERT_TRUE(AddCredentialToPluginConfig(RootOf(path), path, ""));
  EXPECT_EQ(ReadFile(path),
            "{\n    \"id\": \"P\",\n    \"type\": \"t\",\n    \"metadata\": null,\n    \"credentials\": [],\n"
            "    \"version\": \"v\"\n}");
  auto back = GetPluginConfig(RootOf(path), path);
  ASSERT_TRUE(back);
  // Credentials is present but empty, unlike the absent case below, and Metadata stays unset.
  ASSERT_TRUE(back->Credentials);
  EXPECT_TRUE(back->Credentials->empty());
  EXPECT_FALSE(back->Metadata);
}

TEST(PluginConfig, AbsentCredentialsStayNullAndKeysMatchIgnoringCase) {
  TempDir dir;
  const auto path = dir / "config.json";
  // Both ID and id are given, and c->ID must hold the value under id. Type fills Type even though
  // the key is capitalised.
  WriteFile(path, R"({"ID":"P","Type":"t","id":"exact"})");
  auto c = GetPluginConfig(RootOf(path), path);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ID, "exact");
  EXPECT_EQ(c->Type, "t");
  EXPECT_FALSE(c->Credentials);
  auto bytes = MarshalPluginConfig(*c);
  ASSERT_TRUE(bytes);
  // Credentials that were never set marshal as null, not as [].
  EXPECT_NE(bytes->find("\"credentials\": null"), std::string::npos);
}

TEST(PluginConfig, BadFilesFailWithTheirMessageAndAreLeftAlone) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* message;
  };
  // Covers a missing file (a read error) and, as unmarshal errors: malformed JSON, a number where
  // id needs text, a non-text credential, a top-level array, an out-of-range version, and
  // truncated metadata.
  const Case cases[] = {
      {nullptr, "Error: Trouble reading plugin config file at: %s. Try running command again."},
      {"{not json", "Error: Trouble unmashalling plugin config file at: %s. Run 'kolv validate extension' to "
                    "identify potential issues."},
      {R"({"id": 5})", "Error: Trouble unmashalling plugin config file at: %s. Run 'kolv validate extension' to "
                       "identify potential issues."},
      {R"({"credentials": [1]})", "Error: Trouble unmashalling plugin config file at: %s. Run 'kolv validate "
                                  "extension' to identify potential issues."},
      {"[1,2]", "Error: Trouble unmashalling plugin config file at: %s. Run 'kolv validate extension' to identify "
                "potential issues."},
      // A number no float64 holds fails a field the record reads, as a
      // number where a text belongs.
      {R"({"version": 1E400})", "Error: Trouble unmashalling plugin config file at: %s. Run 'kolv validate "
                                "extension' to identify potential issues."},
      {R"({"metadata": {"e": 1E400)", "Error: Trouble unmashalling plugin config file at: %s. Run 'kolv validate "
                                      "extension' to identify potential issues."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "config.json";
    if (c.content) WriteFile(path, c.content);
    auto st = AddCredentialToPluginConfig(RootOf(path), path, "crm");
    // Names the failing content in the assertion message, or "(missing)" when no file was written.
    ASSERT_FALSE(st) << (c.content ? c.content : "(missing)");
    std::string want = c.message;
    // Fills the single %s with this case's path so the whole message can be compared exactly.
    want.replace(want.find("%s"), 2, path.string());
    EXPECT_EQ(st.error().Text(), want);
    if (c.content) {
      // A failed call must leave the original bytes in place.
      EXPECT_EQ(ReadFile(path), c.content);
    }
  }
}

// The directory is made 0500 so that nothing new can be created beside the files, and one file is
// made 0444. The writable file must still be updated in place. The read-only one must fail with an
// open error naming its path.
TEST(PluginConfig, WritesAsAPlainWriteWouldAndNamesTheFailure) {
  platform::fsutil::testing::ScratchDir dir;
  const std::string path = dir.Path() + "/config.json";
  const std::string locked = dir.Path() + "/locked/config.json";
  WriteFile(path, R"({"id":"P"})");
  WriteFile(locked, R"({"id":"L"})");
  platform::fsutil::testing::GiveAway(dir.Path());
  ::chmod(locked.c_str(), 0444);
  ::chmod(dir.Path().c_str(), 0500);  // no new file can be made beside it
  // Both calls run inside RunUnprivileged and return one joined string, so the checks happen after
  // the directory's write bit is restored.
  const std::string text = platform::fsutil::testing::RunUnprivileged([&] {
    auto root = platform::fsutil::Root::Open(dir.Path(), "the extension root").value();
    auto inPlace = AddCredentialToPluginConfig(root, path, "crm");
    auto refused = AddCredentialToPluginConfig(root, locked, "crm");
    return (inPlace ? std::string("written") : inPlace.error().Text()) + "|" +
           (refused ? std::string("written") : refused.error().Text());
  });
  ::chmod(dir.Path().c_str(), 0700);
  // The writable file in the read-only directory is written in place.
  EXPECT_EQ(text, "written|Error: Trouble updating plugin config at " + locked + ": open " + locked +
                      ": permission denied. Try running command again.");
  EXPECT_NE(ReadFile(path).find("\"crm\""), std::string::npos);
  EXPECT_EQ(ReadFile(locked), R"({"id":"L"})");
  // The two entries, config.json and the locked directory, show that no temporary file was left
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(PluginConfig, AWholeValueIsWrittenIndentedWithoutAFinalNewline) {
  TempDir dir;
  const auto path = dir / "config.json";
  // The value is written as given: b stays before a, "<" is escaped, and no newline follows the
  // closing brace.
  ASSERT_TRUE(WritePluginConfig(RootOf(path), path, platform::gojson::OrderedJson::parse(R"({"b":1,"a":"<"})")));
  EXPECT_EQ(ReadFile(path), "{\n    \"b\": 1,\n    \"a\": \"\\u003c\"\n}");
}

}  // namespace
}  // namespace internal::server
