/*
 * Maps a plugin type string to one of the plugin checks, runs it, and on failure puts the plugin's
 * directory in front of the check's text.
 */
#include "scheme/customvalidator/customvalidator.h"

#include <memory>

#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "platform/table/printable.h"
#include "scheme/customvalidator/pluginvalidators/pluginvalidators.h"

namespace scheme::customvalidator {

platform::Status ValidatePlugin(const platform::fsutil::Root& root, const std::string& pluginDir,
                                const std::string& pluginType) {
  std::unique_ptr<validators::PluginValidator> check;
  // The comparison is exact and case-sensitive, so "Actions_Task" gets no check.
  if (pluginType == "actions_task" || pluginType == "workflows_task") {
    check = std::make_unique<pluginvalidators::validator>(root, pluginDir);
  } else if (pluginType == "survey_question") {
    check = std::make_unique<pluginvalidators::ApiVersionValidator>(root, pluginDir);
  } else {
    // Unknown types pass without any check.
    return {};
  }
  if (auto s = check->Validate(); !s) {
    // The directory's name comes from the disk; the failure's own text keeps
    // its line breaks.
    const std::string dir = platform::fsutil::Join({"plugins", platform::fsutil::Base(pluginDir)});
    // Base ignores a trailing slash, so "plugins/my-task/" and "plugins/my-task" give the same
    // prefix. Only the directory goes through PrintableLine.
    return platform::Fail(platform::gofmt::Sprintf("%v: %v", platform::table::PrintableLine(dir), s.error().Text()));
  }
  return {};
}

}  // namespace scheme::customvalidator
