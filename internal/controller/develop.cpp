#include "internal/controller/develop.h"

#include "internal/packager/packager.h"
#include "internal/validator/validator.h"
#include "platform/exits/exits.h"

namespace internal::controller {

platform::Result<entities::DevelopContext> DevelopController::DevelopPrereleaseExtension(
    const transaction::Context& ctx, const platform::fsutil::OpenedRoot& extensionDir,
    const entities::DevelopRequest& request) const {
  auto outcome = validator::Validate(extensionDir);
  if (!outcome.ok) {
    std::string text = "failed validation:";
    for (const auto& line : outcome.lines) {
      // A finding keeps its own line breaks (an error value, not a text).
      Logger->Infof("- %s", platform::Error(line));
      text += "\n- " + line;
    }
    return platform::Fail(std::move(text));
  }

  auto zip = packager::Package(extensionDir, packager::TemporaryPackagesDir(), {.temporary = true});
  if (!zip) return std::unexpected(zip.error());
  // The zip only proves the extension packs within the limits; a failure to
  // remove it must not hide the update's outcome.
  platform::exits::Take(*zip, platform::exits::Kind::kFileAndSiblings).Remove();

  return DevelopService->Update(ctx, extensionDir, request);
}

}  // namespace internal::controller
