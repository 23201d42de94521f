/*
 * Registers a hidden "run" subcommand whose action reads the local port and registry time-out
 * settings, applies loopback settings, loads and validates the extension directory, and then
 * serves it through the local app server. Each setting or load failure is logged and ends the
 * action with exit code 1. Validation findings go to standard error one per line, and a failed
 * validation stops the action before any server setup. Registry lookups use an HTTP client built
 * with the configured time-out, and a page that goes away can cancel its own lookup. The action
 * returns 1 on every path, because the server returning at all is treated as a failure.
 */
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/http/http.h"
#include "internal/server/appserver.h"
#include "internal/validator/validator.h"
#include "platform/gofmt/gofmt.h"
#include "platform/table/printable.h"

namespace cmd::kolv::commands {
namespace {

constexpr const char* kNoLongerSupported =
    "kolv run is no longer supported and will be disabled at a later date. It is recommended to use \"kolv develop "
    "extension\" instead";
constexpr const char* kFailedValidation = "failed validation; cannot run local extension server\n";
constexpr const char* kRunTidyHint = "run 'kolv validate extension --tidy' to cleanup errors\n";
constexpr const char* kRunFailed = "failed to run local extension server: %s\n";

// The text goes to standard error as is, with no format handling, so a finding that contains '%'
// prints unchanged. It is flushed at once.
void Err(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

int runRun(const Invocation&) {
  auto log = initLogger();
  log->Info(kNoLongerSupported);
  // Checked as read: a port the address cannot carry as it is ("19123/x#")
  // would otherwise reach the logo addresses.
  auto port = SettingPort(settings::kLocalAppPort, 9121);
  if (!port) {
    log->Info(port.error().Text());
    return 1;
  }
  if (auto st = applyLoopbackSettings(); !st) {
    log->Info(st.error().Text());
    return 1;
  }
  auto lookupTimeout = SettingSeconds(settings::kLocalAppRegistryTimeout, 5, 300);
  if (!lookupTimeout) {
    log->Info(lookupTimeout.error().Text());
    return 1;
  }
  auto root = loadPath(flags::path);
  if (!root) {
    log->Info(root.error().Text());
    return 1;
  }
  // Validation runs before the context and registry client exist, so a broken extension fails
  // without any registry request.
  const auto outcome = internal::validator::Validate(*root);
  // Findings are printed whether or not the outcome passes.
  for (const auto& line : outcome.lines) Err("- " + platform::table::Printable(line) + "\n");
  if (!outcome.ok) {
    Err(kFailedValidation);
    Err(kRunTidyHint);
    return 1;
  }
  auto ctx = actionContext(*log);
  // No message is logged here on failure; the exit code alone reports it.
  if (!ctx) return 1;
  auto client = createRegistryServiceClient(*ctx);
  // A page waits for its description while the registry is asked: a
  // registry that stalls must not hold it (or a worker) for the client's
  // usual time-out, nor once the page has left.
  client->HTTPClient = std::make_shared<const internal::http::Client>(*lookupTimeout);
  // The lambda below captures a copy of the context by value, so it does not refer to ctx.
  const Context context = *ctx;
  internal::server::localRegistryClient registry{
      .GetExtension = [client, context](const std::string& id, const std::shared_ptr<const std::atomic<bool>>& gone) {
        // When a cancel flag is given, the lookup runs under a context derived from it. A null
        // flag uses the plain context.
        return client->GetExtension(gone ? context.WithCancel(gone) : context, id);
      }};
  // The port option is the decimal text of the checked port; for example, 9121 becomes "9121".
  auto status = internal::server::Run(*root, std::move(registry), {.port = std::to_string(*port)});
  // A clean stop is reported in the failure format too: "failed to run local extension server:
  // server stopped".
  Err(platform::gofmt::Sprintf(kRunFailed, status ? std::string("server stopped") : status.error().Text()));
  return 1;
}

// The --path/-p flag fills flags::path, which the action passes to loadPath.
void registerRunCommand(CLI::App& root) {
  auto* run = AddCommand(root, {.name = "run",
                                .shortHelp = "Spins up a local server to host extension and plugin content",
                                .hidden = true,
                                .action = runRun});
  TextFlag(run, flags::path, "path", 'p',
           "The filepath to the extension directory. The default value is the current working directory");
}

}  // namespace cmd::kolv::commands
