#include "internal/controller/develop.h"

#include <filesystem>
#include <system_error>

#include "internal/packager/packager.h"
#include "internal/validator/validator.h"

namespace internal::controller {

platform::Result<entities::DevelopContext> DevelopController::DevelopPrereleaseExtension(
    const transaction::Context& ctx, const std::string& extensionDir, const entities::DevelopRequest& request) const {
  auto outcome = validator::Validate(extensionDir);
  if (!outcome.ok) {
    std::string text = "failed validation:";
    for (const auto& line : outcome.lines) {
      Logger->Infof("- %s", line);
      text += "\n- " + line;
    }
    return platform::Fail(std::move(text));
  }

  auto zip = packager::Package(extensionDir, packager::TemporaryPackagesDir());
  if (!zip) return std::unexpected(zip.error());
  // The zip only proves the extension packs within the limits; a failure to
  // remove it must not hide the update's outcome.
  std::error_code ignored;
  std::filesystem::remove(*zip, ignored);

  return DevelopService->Update(ctx, extensionDir, request);
}

}  // namespace internal::controller
