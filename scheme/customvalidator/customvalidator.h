#pragma once
// Picks the check of a plugin's type and names the plugin in its failure.

#include <string>

#include "platform/error/error.h"

namespace scheme::customvalidator {

// "actions_task" and "workflows_task" get the task-plugin check,
// "survey_question" the client-package version check, any other type none.
// A failure reads "plugins/<directory base name>: <failures joined by "; ">".
platform::Status ValidatePlugin(const std::string& pluginDir, const std::string& pluginType);

}  // namespace scheme::customvalidator
