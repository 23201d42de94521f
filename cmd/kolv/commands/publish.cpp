// publish extension, package extension, validate extension and certify.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/prompt.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/browser/browser.h"
#include "internal/controller/controller.h"
#include "internal/controller/extension.h"
#include "internal/entities/entities.h"
#include "internal/service/extensions/extensions.h"
#include "internal/controller/package.h"
#include "internal/validator/validator.h"
#include "platform/gofmt/gofmt.h"
#include "platform/table/printable.h"

namespace cmd::kolv::commands {

namespace {

// Printed when validate extension is reached by another name, such as its "app" alias.
constexpr const char* kValidateRenamed = "[\33[1;36mINFO\33[0m] kolv validate %s is now kolv validate extension\n";
constexpr const char* kTidyHint = "Run 'kolv validate extension --tidy' to try to auto-fix the validation errors\n";
constexpr const char* kValidExtension = "Valid extension!\n";

// Flushes after each write so stdout and stderr messages keep their order when both go to one
// terminal.
void Out(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

constexpr const char* kPreRelease = "Trouble publishing extension. Extension version %v is a pre-release version.";
constexpr const char* kPreReleaseHint = "Use a different non-pre-release version.";
constexpr const char* kCertifyLabel = "Certification cannot be requested from the kolv cli";
constexpr const char* kCertifyLearnMore =
    "Learn more about the app certification process and request certification review (opens external browser)";
constexpr const char* kCertifyDone = "Done";

// True when validation failed.
bool validateExtension(const Invocation& inv) {
  // Unlike the other actions, validation needs no sign-in or client, only the logger.
  auto logger = initLogger();
  if (inv.calledAs != "extension") Out(stdout, platform::gofmt::Sprintf(kValidateRenamed, inv.calledAs));
  platform::fsutil::OpenedRoot root;
  // A path that cannot be opened is only logged, and the command falls back to the working
  // directory instead of failing.
  if (auto found = loadPath(flags::path)) {
    root = *found;
  } else {
    // Validation still runs, on the working directory.
    logger->Info(found.error().Text());
    root = openWorkingDirectory();
  }
  // With --tidy the upgrade rules are applied before validating, so outcome reflects the tidied
  // files.
  const internal::validator::Outcome outcome =
      flags::tidy ? internal::validator::TidyAndValidate(root) : internal::validator::Validate(root);
  // Findings quote the extension's files only filtered; their own line breaks stay.
  for (const auto& line : outcome.lines) Out(stderr, "- " + platform::table::Printable(line) + "\n");
  // The tidy hint is shown only when there were findings and tidy was not already used.
  if (!outcome.lines.empty() && !flags::tidy) Out(stderr, kTidyHint);
  // ok, not the number of lines, decides the result: findings may be printed and validation still
  // pass.
  if (!outcome.ok) return true;
  Out(stdout, kValidExtension);
  return false;
}

}  // namespace

// Publishes a version either to the preview or to the published audience. It exits 1 on any
// failure and 0 on success.
int runPublishExtension(const Invocation&) {
  auto a = startAction();
  // startAction is taken to report its own failure, so this only maps it to exit code 1.
  if (!a) return 1;
  auto& logger = a->log;
  // A pre-release goes out only as the preview; this is settled before any request.
  if (auto tag = internal::entities::GetPreReleaseTag(flags::version); tag && !tag->empty() && !flags::preview) {
    logger->Info(platform::gofmt::Sprintf("Error: %v %v", platform::gofmt::Sprintf(kPreRelease, flags::version),
                                          kPreReleaseHint));
    return 1;
  }
  std::unique_ptr<std::istream> manifest;
  // The manifest is read only when no extension ID was given, because the ID then comes from it.
  // With an ID, manifest stays null and Publish gets nullptr.
  if (flags::extension.empty()) {
    manifest = extensionManifest(flags::path, *logger);
    if (!manifest) return 1;
  }
  // The service is bound to the action's client, so it carries that client's address and
  // credential.
  internal::controller::ExtensionController c{
      .ExtensionService = internal::service::extensions::NewService(internal::service::extensions::NewWebRepository(a->client)),
      .Logger = controllerLogger(logger)};
  const std::string audience = flags::preview ? "preview" : "published";
  // Publish's boolean result becomes the exit code: true gives 0.
  return c.Publish(a->ctx, flags::extension, flags::version, audience, manifest.get()) ? 0 : 1;
}

int runCertify(const Invocation&) {
  auto logger = initLogger();
  // A two-item list where index 0 is the learn-more entry and index 1 ends the command.
  platform::terminal::Select list;
  list.label = kCertifyLabel;
  list.items = {kCertifyLearnMore, kCertifyDone};
  list.cursor_pos = 0;
  auto choice = runPrompt(list);
  if (!choice) {
    // A prompt that fails, including one the user cancels, exits 1 after logging the error.
    logger->Infof("%v", choice.error());
    return 1;
  }
  // The browser is started and left to itself; a failure to start it is no failure of the command.
  if (choice->index == 0) (void)internal::browser::OpenBrowser(Setting(settings::kCertificationForm));
  return 0;
}

// Unlike validate, packaging needs the path to open: a bad --path logs the error and exits 1.
int runPackageExtension(const Invocation&) {
  auto logger = initLogger();
  auto root = loadPath(flags::path);
  if (!root) {
    logger->Info(root.error().Text());
    return 1;
  }
  // The controller is built without an extension service, so packaging makes no registry requests.
  internal::controller::ExtensionController c{.Logger = controllerLogger(logger)};
  return c.PackageExtension(*root, flags::output) ? 0 : 1;
}

// Inverts validateExtension's "failed" result into the usual exit code.
int runValidateExtension(const Invocation& inv) { return validateExtension(inv) ? 1 : 0; }

// Adds the publish, package, validate and certify commands to root. flags::path is bound once
// under each of the three commands that take it. The parent commands have no action, so running
// one alone shows help.
void registerPublishCommands(CLI::App& root) {
  auto* publish = AddCommand(root, {.name = "publish", .shortHelp = "Publish an extension", .hidden = true});
  auto* publishExtension =
      AddCommand(*publish, {.name = "extension",
                            .shortHelp = "Publish an Veyla extension",
                            .longHelp = "Publishes an Veyla extension and makes it available for use in the "
                                        "Corvantis platform by enabled organizations.",
                            .action = runPublishExtension});
  TextFlag(publishExtension, flags::extension, "extension", 'e',
           "Target extension (ID) for listing shares. If run within an extension root directory, the default value is "
           "the id in the extension manifest");
  // required makes the parser reject a publish without --version before the action runs.
  TextFlag(publishExtension, flags::version, "version", 'v', "Target extension version to publish. (required)",
           {.required = true});
  TextFlag(publishExtension, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
  // This flag also decides the audience and lets a pre-release through in runPublishExtension.
  BoolFlag(publishExtension, flags::preview, "preview", 'P', "Target extension version to set as the preview version.");

  auto* package = AddCommand(root, {.name = "package", .shortHelp = "Package an extension for submission"});
  auto* packageExtension =
      AddCommand(*package, {.name = "extension",
                            .aliases = {"app"},
                            .shortHelp = "Package an Veyla extension",
                            .longHelp = "Packages an Veyla extension. This package can then be submitted on the "
                                        "Corvantis Developer Portal",
                            .action = runPackageExtension});
  TextFlag(packageExtension, flags::path, "path", 'p',
           "The filepath to the extension directory. The default value is the current working directory");
  TextFlag(packageExtension, flags::output, "output", 'o',
           "The filepath to the directory to store the package in. The default value is the packages directory if "
           "within an extension directory.");

  auto* validate = AddCommand(root, {.name = "validate", .shortHelp = "Validate a resource"});
  // This local pointer shares its name with the anonymous-namespace function, which it hides for
  // the rest of this function.
  auto* validateExtension =
      AddCommand(*validate, {.name = "extension",
                             .aliases = {"app"},
                             .shortHelp = "Checks if the extension is configured correctly",
                             .longHelp = "Checks if the extension is configured correctly for use on the Veyla "
                                         "Platform. If it is not valid, it will return a list of errors encountered "
                                         "during validation",
                             .action = runValidateExtension});
  TextFlag(validateExtension, flags::path, "path", 'p',
           "The filepath to the extension. The default value is the current working directory");
  // The same flags::tidy that validateExtension reads to choose TidyAndValidate and to hide the
  // hint.
  BoolFlag(validateExtension, flags::tidy, "tidy", 't', "automatically apply upgrade rules to the extension");

  // Hidden like publish, and it takes no flags.
  AddCommand(root, {.name = "certify", .shortHelp = "Certify an extension", .hidden = true, .action = runCertify});
}

}  // namespace cmd::kolv::commands
