/*
 * Implements the shares Repository over the extension registry client; each method builds one
 * request and makes one client call. Create, Delete and Update return the classifier's result for
 * that call, passing along the organization ID. List maps each registry share onto entities::Share
 * and classifies failures without the organization.
 */
#include <utility>

#include "internal/service/shares/shares.h"

namespace internal::service::shares {
namespace {

class webRepository final : public Repository {
 public:
  explicit webRepository(std::shared_ptr<extensionregistry::Client> client) : client(std::move(client)) {}

  platform::Status Create(const Context& ctx, const std::string& extensionID, const std::string& organizationID,
                          const std::string& version, const std::string& audience) override {
    // Version and audience are sent exactly as given, empty or not; any refusal of them happens in
    // the service.
    extensionregistry::CreateShareRequest req;
    req.Audience = audience;
    req.Version = version;
    req.OrganizationID = organizationID;
    // The client call's status goes straight to the classifier together with the organization ID,
    // so this method returns whatever the classifier gives back.
    return extensionregistry::ClassifyRegistryError(client->CreateShare(ctx, extensionID, req), {organizationID});
  }

  platform::Status Delete(const Context& ctx, const std::string& extensionID,
                          const std::string& organizationID) override {
    return extensionregistry::ClassifyRegistryError(client->DeleteShare(ctx, extensionID, organizationID),
                                                    {organizationID});
  }

  platform::Result<std::vector<entities::Share>> List(const Context& ctx, const std::string& extensionID) override {
    auto res = client->ListShares(ctx, extensionID);
    // No organization is passed here, since the listing covers the whole extension.
    if (!res) return std::unexpected(extensionregistry::ClassifyRegistryError(res.error()));
    std::vector<entities::Share> shares;
    shares.reserve(res->size());
    // Each registry share becomes one entity, in the registry's order, with all seven fields
    // copied.
    for (const auto& s : *res) {
      entities::Share share;
      share.ExtensionID = s.ExtensionID;
      share.Version = s.Version;
      share.OrganizationID = s.OrganizationID;
      share.State = s.State;
      share.Audience = s.Audience;
      share.IsAutoUpdate = s.IsAutoUpdate;
      share.SharedBy = s.SharedBy;
      shares.push_back(std::move(share));
    }
    return shares;
  }

  platform::Status Update(const Context& ctx, const std::string& extensionID, const std::string& organizationID,
                          const std::string& version, const std::string& audience) override {
    extensionregistry::UpdateShareRequest req;
    req.Audience = audience;
    req.Version = version;
    req.OrganizationID = organizationID;
    // Same request shape as Create, sent through the registry's update call instead.
    return extensionregistry::ClassifyRegistryError(client->UpdateShare(ctx, extensionID, req), {organizationID});
  }

 private:
  std::shared_ptr<extensionregistry::Client> client;
};

}  // namespace

std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client) {
  return std::make_shared<webRepository>(std::move(client));
}

}  // namespace internal::service::shares
