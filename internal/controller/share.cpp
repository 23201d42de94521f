/*
 * Carries out share commands by filling in the extension ID, and for create and update the
 * version, from a manifest stream when the caller left them empty, then calling the shares service
 * and logging the outcome. CreateShare and UpdateShare differ only in which service member
 * function offer invokes through a pointer-to-member. DeleteShare and ListShares resolve only the
 * extension, and ListShares filters the returned shares by state before the presenter sees them.
 */
#include "internal/controller/share.h"

#include <vector>

#include "internal/controller/utils.h"

namespace internal::controller {
namespace {

// Exact, case-sensitive match on the two state texts; a share in any other state is left out of
// the listing.
bool listed(const std::string& state) { return state == "Installed" || state == "Not Installed"; }

}  // namespace

platform::Result<std::pair<std::string, std::string>> ShareController::getManifestDataIfEmpty(
    const std::string& extensionID, const std::string& version, const std::string& audience,
    std::istream* manifest) const {
  // With both given, the manifest stream is not touched here, so it may be null in that case.
  if (!extensionID.empty() && !version.empty()) return std::pair{extensionID, version};
  // Read even when only the version is missing and the audience does not
  // need one: a broken manifest is reported either way.
  auto m = readManifestContents(manifest);
  if (!m) {
    Logger->Infof("%v", m.error());
    return platform::Fail(m.error());
  }
  std::pair<std::string, std::string> out{extensionID, version};
  if (out.first.empty()) out.first = m->GetExtensionID();
  // A given version always wins; a missing one is filled only for audience "none", so with
  // "latest" it stays empty and goes to the service that way.
  if (out.second.empty() && audience == kAudienceNone) out.second = m->Version;
  return out;
}

platform::Status ShareController::offer(const transaction::Context& ctx, ServiceCall call,
                                        const std::string& extensionID, const std::string& version,
                                        const std::string& organizationID, const std::string& audience,
                                        std::istream* manifest) const {
  auto data = getManifestDataIfEmpty(extensionID, version, audience, manifest);
  if (!data) return platform::Fail(data.error());
  const auto& [extension, v] = *data;
  // call is applied to the shared service object, Create for CreateShare and Update for
  // UpdateShare, with ctx, extension, organization, version and audience in that order.
  if (auto st = ((*ShareService).*call)(ctx, extension, organizationID, v, audience); !st) {
    Logger->Infof("%v", st.error());
    return st;
  }
  Logger->Infof("Successfully shared %s@%s with %s", extension, audience == kAudienceNone ? v : audience,
                organizationID);
  return {};
}

platform::Status ShareController::CreateShare(const transaction::Context& ctx, const std::string& extensionID,
                                              const std::string& version, const std::string& organizationID,
                                              const std::string& audience, std::istream* manifest) const {
  return offer(ctx, &service::shares::Service::Create, extensionID, version, organizationID, audience, manifest);
}

platform::Status ShareController::UpdateShare(const transaction::Context& ctx, const std::string& extensionID,
                                              const std::string& version, const std::string& organizationID,
                                              const std::string& audience, std::istream* manifest) const {
  return offer(ctx, &service::shares::Service::Update, extensionID, version, organizationID, audience, manifest);
}

platform::Status ShareController::DeleteShare(const transaction::Context& ctx, const std::string& extensionID,
                                              const std::string& organizationID, std::istream* manifest) const {
  // Deletion needs no version or audience; only the extension ID is resolved, from the argument or
  // the manifest.
  auto extension = extensionIDOrManifest(extensionID, manifest);
  if (!extension) {
    Logger->Infof("%v", extension.error());
    return platform::Fail(extension.error());
  }
  if (auto st = ShareService->Delete(ctx, *extension, organizationID); !st) {
    Logger->Infof("%v", st.error());
    return st;
  }
  Logger->Infof("Successfully removed share of extension %s with %s.", *extension, organizationID);
  return {};
}

platform::Status ShareController::ListShares(const transaction::Context& ctx, const std::string& extensionID,
                                             std::istream* manifest) const {
  auto extension = extensionIDOrManifest(extensionID, manifest);
  if (!extension) {
    Logger->Infof("%v", extension.error());
    return platform::Fail(extension.error());
  }
  Logger->Infof("Listing existing shares for %s. Hang tight...", *extension);
  auto shares = ShareService->List(ctx, *extension);
  if (!shares) {
    Logger->Infof("%v", shares.error());
    return platform::Fail(shares.error());
  }
  std::vector<entities::Share> kept;
  // Shares are moved out of the service result into kept, since that result is not used
  // afterwards.
  for (auto& share : *shares) {
    if (listed(share.State)) kept.push_back(std::move(share));
  }
  Presenter->DisplayShares(kept);
  return {};
}

}  // namespace internal::controller
