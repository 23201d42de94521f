// publish extension, package extension, validate extension and certify.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "internal/controller/controller.h"
#include "internal/controller/package.h"
#include "internal/validator/validator.h"
#include "platform/gofmt/gofmt.h"

namespace cmd::kolv::commands {

namespace {

constexpr const char* kValidateRenamed = "[\33[1;36mINFO\33[0m] kolv validate %s is now kolv validate extension\n";
constexpr const char* kTidyHint = "Run 'kolv validate extension --tidy' to try to auto-fix the validation errors\n";
constexpr const char* kValidExtension = "Valid extension!\n";

void Out(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

std::shared_ptr<internal::controller::logger> controllerLogger(const std::shared_ptr<Logger>& logger) {
  return internal::controller::NewLogger([logger](std::string_view line) { logger->Info(line); });
}

// True when validation failed.
bool validateExtension(const Invocation& inv) {
  auto logger = initLogger();
  if (inv.calledAs != "extension") Out(stdout, platform::gofmt::Sprintf(kValidateRenamed, inv.calledAs));
  std::string root;
  if (auto found = loadPath(flags::path)) {
    root = *found;
  } else {
    // Validation still runs, on the working directory.
    logger->Info(found.error().Text());
  }
  const internal::validator::Outcome outcome =
      flags::tidy ? internal::validator::TidyAndValidate(root) : internal::validator::Validate(root);
  for (const auto& line : outcome.lines) Out(stderr, "- " + line + "\n");
  if (!outcome.lines.empty() && !flags::tidy) Out(stderr, kTidyHint);
  if (!outcome.ok) return true;
  Out(stdout, kValidExtension);
  return false;
}

}  // namespace

// These arrive with the extension controller.
int runPublishExtension(const Invocation& inv) { return notAvailableYet(inv); }
int runCertify(const Invocation& inv) { return notAvailableYet(inv); }

int runPackageExtension(const Invocation&) {
  auto logger = initLogger();
  auto root = loadPath(flags::path);
  if (!root) {
    logger->Info(root.error().Text());
    return 1;
  }
  auto log = controllerLogger(logger);
  return internal::controller::PackageExtension(*log, *root, flags::output) ? 0 : 1;
}

int runValidateExtension(const Invocation& inv) { return validateExtension(inv) ? 1 : 0; }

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
  TextFlag(publishExtension, flags::version, "version", 'v', "Target extension version to publish. (required)",
           {.required = true});
  TextFlag(publishExtension, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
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
  BoolFlag(validateExtension, flags::tidy, "tidy", 't', "automatically apply upgrade rules to the extension");

  AddCommand(root, {.name = "certify", .shortHelp = "Certify an extension", .hidden = true, .action = runCertify});
}

}  // namespace cmd::kolv::commands
