#include "internal/server/pluginconfig.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace internal::server {
namespace {

using tests::support::ReadFile;
using tests::support::TempDir;
using tests::support::WriteFile;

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
  ASSERT_TRUE(AddCredentialToPluginConfig(path, "crm"));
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
  EXPECT_EQ(Mode(path), 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(PluginConfig, EmptyNameGivesAnEmptyListAndAbsentMetadataIsNull) {
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, R"({"id":"P","type":"t","version":"v","credentials":["old"]})");
  ASSERT_TRUE(AddCredentialToPluginConfig(path, ""));
  EXPECT_EQ(ReadFile(path),
            "{\n    \"id\": \"P\",\n    \"type\": \"t\",\n    \"metadata\": null,\n    \"credentials\": [],\n"
            "    \"version\": \"v\"\n}");
  auto back = GetPluginConfig(path);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->Credentials);
  EXPECT_TRUE(back->Credentials->empty());
  EXPECT_FALSE(back->Metadata);
}

TEST(PluginConfig, AbsentCredentialsStayNullAndKeysMatchIgnoringCase) {
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, R"({"ID":"P","Type":"t","id":"exact"})");
  auto c = GetPluginConfig(path);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ID, "exact");
  EXPECT_EQ(c->Type, "t");
  EXPECT_FALSE(c->Credentials);
  auto bytes = MarshalPluginConfig(*c);
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("\"credentials\": null"), std::string::npos);
}

TEST(PluginConfig, BadFilesFailWithTheirMessageAndAreLeftAlone) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* message;
  };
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
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "config.json";
    if (c.content) WriteFile(path, c.content);
    auto st = AddCredentialToPluginConfig(path, "crm");
    ASSERT_FALSE(st) << (c.content ? c.content : "(missing)");
    std::string want = c.message;
    want.replace(want.find("%s"), 2, path.string());
    EXPECT_EQ(st.error().Text(), want);
    if (c.content) {
      EXPECT_EQ(ReadFile(path), c.content);
    }
  }
}

TEST(PluginConfig, AFailedWriteKeepsTheOldFileAndNamesTheFailure) {
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, R"({"id":"P"})");
  ::chmod(dir.Path().c_str(), 0500);  // no new file can be made beside it
  auto st = AddCredentialToPluginConfig(path, "crm");
  ::chmod(dir.Path().c_str(), 0700);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind("Error: Trouble updating plugin config at " + path.string() + ": ", 0), 0u);
  EXPECT_EQ(ReadFile(path), R"({"id":"P"})");
}

TEST(PluginConfig, AWholeValueIsWrittenIndentedWithoutAFinalNewline) {
  TempDir dir;
  const auto path = dir / "config.json";
  ASSERT_TRUE(WritePluginConfig(path, platform::gojson::OrderedJson::parse(R"({"b":1,"a":"<"})")));
  EXPECT_EQ(ReadFile(path), "{\n    \"b\": 1,\n    \"a\": \"\\u003c\"\n}");
}

}  // namespace
}  // namespace internal::server
