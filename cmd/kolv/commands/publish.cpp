// publish extension, package extension, validate extension and certify.
#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"

namespace cmd::kolv::commands {

// These arrive with the extension controller, the packager and the validator.
int runPublishExtension(const Invocation& inv) { return notAvailableYet(inv); }
int runPackageExtension(const Invocation& inv) { return notAvailableYet(inv); }
int runValidateExtension(const Invocation& inv) { return notAvailableYet(inv); }
int runCertify(const Invocation& inv) { return notAvailableYet(inv); }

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
