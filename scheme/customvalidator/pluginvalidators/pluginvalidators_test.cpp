/*
 * Tests both plugin checks on scratch directories, each opened as the root with the plugin at ".".
 * Table cases cover every message, followed by the documentation base setting, links that lead
 * outside, and FIFOs that would block a read.
 */
#include "scheme/customvalidator/pluginvalidators/pluginvalidators.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/testing.h"

namespace scheme::customvalidator::pluginvalidators {
namespace {

using platform::fsutil::testing::ScratchDir;

// Parents are created first, so one call can write a nested path such as
// public/schemas/schema.json. A failing ASSERT here returns only from this helper.
void Write(const std::string& path, const std::string& content) {
  ASSERT_TRUE(platform::fsutil::MkdirAll(platform::fsutil::Dir(path), 0755));
  auto f = platform::fsutil::Create(path);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->WriteAll(content).has_value());
}

// The plugin directory as the root it is checked beneath.
std::optional<platform::fsutil::Root> OpenRoot(const std::string& dir) {
  auto root = platform::fsutil::Root::Open(dir, "the extension root");
  if (!root) return std::nullopt;
  return std::move(*root);
}

// Success becomes "", so each expectation compares a single string.
std::string Text(const platform::Status& s) { return s ? "" : s.error().Text(); }

// This config has the tag but no hasWorker, so the worker step passes and the result depends only
// on the schema file.
const std::string kTagged = R"({"id":"x","type":"actions_task","metadata":{"tags":["wf-schematized"]}})";

// Built from TaskDocumentationAddress on each call, so the text follows the current base.
std::string TagMessage() {
  return "Actions Task Plugins must include the 'wf-schematized' tag in metadata.tags in config.json and a workflow "
         "execution history schematization file. Reference the Developer Portal Documentation for more information.\n\n" +
         TaskDocumentationAddress() + "\n";
}

TEST(TaskPluginValidator, Cases) {
  const std::string schemaMessage =
      "Actions Task Plugins must include a 'public/schemas/schema.json' file in the plugin directory. Reference the "
      "Developer Portal Documentation for more information.\n\n" +
      TaskDocumentationAddress() + "\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string want;
  };
  // In "tags as a text" the config fails to decode, so the worker step sees no worker and only the
  // read message remains. In "no config" the worker step also passes silently.
  const Case cases[] = {
      {"complete", {{"config.json", kTagged}, {"public/schemas/schema.json", "{}"}}, ""},
      {"worker present", {{"config.json", R"({"metadata":{"hasWorker":true,"tags":["wf-schematized"]}})"},
                          {"worker.js", ""}, {"public/schemas/schema.json", "{}"}}, ""},
      {"missing worker and tag", {{"config.json", R"({"metadata":{"hasWorker":true,"tags":["other"]}})"}},
       "Plugin config.json with 'hasWorker' set to true is missing the 'worker.js' file.; " + TagMessage()},
      {"no metadata", {{"config.json", R"({"id":"x"})"}}, TagMessage()},
      {"tags as a text", {{"config.json", R"({"metadata":{"hasWorker":true,"tags":"wf-schematized"}})"}},
       "Error attempting to read plugin's config.json file."},
      {"no config", {}, "Error attempting to read plugin's config.json file."},
      {"no schema file", {{"config.json", kTagged}}, schemaMessage},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const auto& [rel, content] : c.files) Write(dir.Path() + "/" + rel, content);
    // "." makes the scratch directory itself the plugin directory.
    EXPECT_EQ(Text(validator(*OpenRoot(dir.Path()), ".").Validate()), c.want) << c.name;
  }
}

TEST(TaskPluginValidator, DocumentationBaseIsASetting) {
  // This changes a process-wide setting.
  SetDocumentationBase("http://127.0.0.1:9");
  EXPECT_EQ(TaskDocumentationAddress(),
            "http://127.0.0.1:9/developer/portal/documentation/4d4a457173a30-workflows-task"
            "#choosing-the-input-and-output-fields-present-in-workflows-run-history");
  // Restores the default base so that the setting does not carry into later tests.
  SetDocumentationBase("https://developer.veyla.corvantis.com");
}

TEST(TaskPluginValidator, NeverReadsThroughALinkLeavingThePlugin) {
  ScratchDir outside;
  Write(outside.Path() + "/schema.json", "{}");
  ScratchDir dir;
  Write(dir.Path() + "/config.json", kTagged);
  ASSERT_TRUE(platform::fsutil::MkdirAll(dir.Path() + "/public/schemas", 0755));
  // An absolute link to a file outside the root gets the generic read message, not the
  // missing-file message.
  ASSERT_EQ(::symlink((outside.Path() + "/schema.json").c_str(), (dir.Path() + "/public/schemas/schema.json").c_str()), 0);
  EXPECT_EQ(Text(validator(*OpenRoot(dir.Path()), ".").Validate()), "Error attempting to read plugin's public/schemas/schema.json file.");
  // A link that stays inside the plugin is fine.
  Write(dir.Path() + "/public/real.json", "{}");
  ASSERT_EQ(::unlink((dir.Path() + "/public/schemas/schema.json").c_str()), 0);
  // A relative link that resolves inside the root reads normally, so the check passes.
  ASSERT_EQ(::symlink("../real.json", (dir.Path() + "/public/schemas/schema.json").c_str()), 0);
  EXPECT_EQ(Text(validator(*OpenRoot(dir.Path()), ".").Validate()), "");
}

TEST(PluginValidators, FilesThatWouldBlockAreRefusedWithoutWaiting) {
  ScratchDir dir;
  Write(dir.Path() + "/config.json", kTagged);
  ASSERT_TRUE(platform::fsutil::MkdirAll(dir.Path() + "/public/schemas", 0755));
  // A blocking open of this FIFO would hang the test. The check is expected to refuse it and
  // return the generic read message.
  ASSERT_EQ(::mkfifo((dir.Path() + "/public/schemas/schema.json").c_str(), 0644), 0);
  EXPECT_EQ(Text(validator(*OpenRoot(dir.Path()), ".").Validate()), "Error attempting to read plugin's public/schemas/schema.json file.");

  ScratchDir survey;
  const std::string pkg = survey.Path() + "/node_modules/@corvantis/plover-client";
  ASSERT_TRUE(platform::fsutil::MkdirAll(pkg, 0755));
  // The package file is a FIFO, so the survey check reports the wrapped read error with its full
  // path and "not a regular file".
  ASSERT_EQ(::mkfifo((pkg + "/package.json").c_str(), 0644), 0);
  Write(survey.Path() + "/config.json", R"({"metadata":{"apiVersion":"1"}})");
  EXPECT_EQ(Text(ApiVersionValidator(*OpenRoot(survey.Path()), ".").Validate()),
            "error reading package.json: open " + pkg + "/package.json: not a regular file");
}

TEST(ApiVersionValidator, Cases) {
  const std::string pkg = "node_modules/@corvantis/plover-client/package.json";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string want;
  };
  // In "neither file", node_modules exists only through other/x, and both files are missing, so
  // the check passes. node_modules/.keep likewise creates node_modules without the package.
  const Case cases[] = {
      {"no node_modules", {{"config.json", R"({"metadata":{"apiVersion":"1"}})"}}, ""},
      {"neither file", {{"node_modules/other/x", ""}}, ""},
      {"package asks for another version", {{pkg, R"({"apiVersion":"2"})"}, {"config.json", R"({"metadata":{"apiVersion":"1"}})"}},
       "config.json metadata.apiVersion should be set to \"2\" to match the plover-client package"},
      {"package without a version", {{pkg, R"({"apiVersion":""})"}, {"config.json", R"({"metadata":{"apiVersion":"1"}})"}},
       "config.json metadata.apiVersion \"1\" should be removed as it's not compatible with current version of the plover-client package"},
      {"neither set", {{pkg, R"({"name":"plover"})"}, {"config.json", R"({"id":"x"})"}}, ""},
      {"agreeing", {{pkg, R"({"apiVersion":"2"})"}, {"config.json", R"({"metadata":{"apiVersion":"2"}})"}}, ""},
      {"package missing", {{"node_modules/.keep", ""}, {"config.json", R"({"metadata":{"apiVersion":"1"}})"}},
       "package not found, please install the plover-client package to use this plugin"},
      {"package missing, no version asked", {{"node_modules/.keep", ""}, {"config.json", R"({"id":"x"})"}}, ""},
      {"config missing", {{pkg, R"({"apiVersion":"2"})"}},
       "config.json not found, please add metadata.apiVersion: \"2\" to match the plover-client package"},
      {"config missing, package without version", {{pkg, R"({})"}}, ""},
      {"package not JSON", {{pkg, "{"}, {"config.json", "{}"}}, "error reading package.json: unexpected end of JSON input"},
      {"config version not a text", {{pkg, R"({"apiVersion":"2"})"}, {"config.json", R"({"metadata":{"apiVersion":2}})"}},
       "error reading config.json: json: cannot unmarshal number into Go struct field ConfigJson.metadata.apiVersion of type string"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const auto& [rel, content] : c.files) Write(dir.Path() + "/" + rel, content);
    // Each case starts in a fresh scratch directory, so files from one case never leak into the
    // next.
    EXPECT_EQ(Text(ApiVersionValidator(*OpenRoot(dir.Path()), ".").Validate()), c.want) << c.name;
  }
}

}  // namespace
}  // namespace scheme::customvalidator::pluginvalidators
