/*
 * Tests that ValidatePlugin picks a check only for exact type strings and prefixes failures with
 * plugins/<base name>. It uses one task-plugin directory whose config declares a worker but has
 * neither worker.js nor any tags.
 */
#include "scheme/customvalidator/customvalidator.h"

#include <gtest/gtest.h>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/testing.h"
#include "scheme/customvalidator/pluginvalidators/pluginvalidators.h"

namespace scheme::customvalidator {
namespace {

std::string Text(const platform::Status& s) { return s ? "" : s.error().Text(); }

TEST(ValidatePlugin, PicksTheCheckByExactType) {
  platform::fsutil::testing::ScratchDir root;
  const std::string dir = root.Path() + "/plugins/my-task";
  ASSERT_TRUE(platform::fsutil::MkdirAll(dir, 0755));
  {
    auto f = platform::fsutil::Create(dir + "/config.json");
    ASSERT_TRUE(f.has_value());
    // hasWorker is true with no worker.js, and no tags are given, so the task check fails both of
    // its parts, worker first.
    ASSERT_TRUE(f->WriteAll(R"({"metadata":{"hasWorker":true,"apiVersion":"1"}})").has_value());
  }
  const std::string task =
      "plugins/my-task: Plugin config.json with 'hasWorker' set to true is missing the 'worker.js' file.; Actions Task "
      "Plugins must include the 'wf-schematized' tag in metadata.tags in config.json and a workflow execution history "
      "schematization file. Reference the Developer Portal Documentation for more information.\n\n" +
      pluginvalidators::TaskDocumentationAddress() + "\n";
  auto ext = platform::fsutil::Root::Open(root.Path(), "the extension root");
  ASSERT_TRUE(ext);
  // Shadows the function name to turn the absolute scratch path into a path relative to the opened
  // root, the form pluginDir must take.
  auto ValidatePlugin = [&](const std::string& d, const std::string& type) {
    return customvalidator::ValidatePlugin(*ext, d.substr(root.Path().size() + 1), type);
  };
  EXPECT_EQ(Text(ValidatePlugin(dir, "actions_task")), task);
  EXPECT_EQ(Text(ValidatePlugin(dir, "workflows_task")), task);
  // A trailing slash still gives the "plugins/my-task" prefix, because only the base name is used.
  EXPECT_EQ(Text(ValidatePlugin(dir + "/", "workflows_task")), task);
  EXPECT_EQ(Text(ValidatePlugin(dir, "actions_event")), "");
  EXPECT_EQ(Text(ValidatePlugin(dir, "Actions_Task")), "");
  // Without node_modules the survey-question check passes whatever the config says.
  EXPECT_EQ(Text(ValidatePlugin(dir, "survey_question")), "");
  // Once node_modules exists, the client package's package.json is missing while config.json asks
  // for apiVersion "1", so the check fails.
  ASSERT_TRUE(platform::fsutil::MkdirAll(dir + "/node_modules", 0755));
  EXPECT_EQ(Text(ValidatePlugin(dir, "survey_question")),
            "plugins/my-task: package not found, please install the plover-client package to use this plugin");
}

}  // namespace
}  // namespace scheme::customvalidator
