#pragma once
// Picks the check of a plugin's type and names the plugin in its failure.

#include <string>

#include "platform/error/error.h"
#include "platform/fsutil/root.h"

namespace scheme::customvalidator {

// "actions_task" and "workflows_task" get the task-plugin check,
// "survey_question" the client-package version check, any other type none.
// A failure reads "plugins/<directory base name>: <failures joined by "; ">".
// pluginDir lies below root, the extension's own root, beneath which every
// file is read.
platform::Status ValidatePlugin(const platform::fsutil::Root& root, const std::string& pluginDir,
                                const std::string& pluginType);

}  // namespace scheme::customvalidator
