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

// What a registry-backed action starts with, in this order: its logger, a
// context with the command's transaction, the registry client, and, when the
// action asks for it, the manifest of the extension root found from a path.
struct ActionStart {
  std::shared_ptr<Logger> log;
  Context ctx;
  std::shared_ptr<RegistryClient> client;
  std::unique_ptr<std::istream> manifest;  // null unless it was asked for
};
// Logs the failure and gives nothing when the context or the manifest fails.
std::optional<ActionStart> startAction(bool readManifest = false, const std::string& manifestPath = "");

}  // namespace cmd::kolv::commands
