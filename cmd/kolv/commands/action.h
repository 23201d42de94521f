#pragma once
// The start that the registry-backed command actions share.

#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "internal/controller/controller.h"

namespace cmd::kolv::commands {

// The action's logger as the controllers' logger.
std::shared_ptr<internal::controller::logger> controllerLogger(const std::shared_ptr<Logger>& log);
// A context with the command's transaction; logs and gives nothing on failure.
std::optional<Context> actionContext(Logger& log);
// The manifest of the extension root found from path; logs and gives nothing on failure.
std::unique_ptr<std::istream> extensionManifest(const std::string& path, Logger& log);

}  // namespace cmd::kolv::commands
