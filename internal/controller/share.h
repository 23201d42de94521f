#pragma once
// The share use cases: offering an extension to an organization, changing
// or revoking that offer, and listing an extension's shares.

#include <istream>
#include <memory>
#include <string>
#include <utility>

#include "internal/controller/controller.h"
#include "internal/presenter/presenter.h"
#include "internal/service/shares/shares.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::controller {

// Audiences the commands hand in.
inline constexpr const char* kAudienceLatest = "latest";    // every new version
inline constexpr const char* kAudiencePreview = "preview";  // the latest preview version
inline constexpr const char* kAudienceNone = "none";        // the share's own version only

struct ShareController {
  std::shared_ptr<service::shares::Service> ShareService;
  std::shared_ptr<presenter::SharesPresenter> Presenter;  // only ListShares uses it
  std::shared_ptr<logger> Logger;

  platform::Status CreateShare(const transaction::Context& ctx, const std::string& extensionID,
                               const std::string& version, const std::string& organizationID,
                               const std::string& audience, std::istream* manifest) const;
  platform::Status UpdateShare(const transaction::Context& ctx, const std::string& extensionID,
                               const std::string& version, const std::string& organizationID,
                               const std::string& audience, std::istream* manifest) const;
  platform::Status DeleteShare(const transaction::Context& ctx, const std::string& extensionID,
                               const std::string& organizationID, std::istream* manifest) const;
  // Lists the shares that are installed or not yet installed.
  platform::Status ListShares(const transaction::Context& ctx, const std::string& extensionID,
                              std::istream* manifest) const;

  // The extension and version, the missing ones from the manifest; the
  // manifest's version is taken only for the audience "none".
  platform::Result<std::pair<std::string, std::string>> getManifestDataIfEmpty(const std::string& extensionID,
                                                                               const std::string& version,
                                                                               const std::string& audience,
                                                                               std::istream* manifest) const;

  // Create and update: the same steps over the shares service's operation.
  using ServiceCall = platform::Status (service::shares::Service::*)(const transaction::Context&, const std::string&,
                                                                     const std::string&, const std::string&,
                                                                     const std::string&);
  platform::Status offer(const transaction::Context& ctx, ServiceCall call, const std::string& extensionID,
                         const std::string& version, const std::string& organizationID,
                         const std::string& audience, std::istream* manifest) const;
};

}  // namespace internal::controller
