/*
 * Implements the shares Service as argument checks in front of a Repository. A call that fails a
 * check returns that status without reaching the repository. Create and Update share checkShare,
 * Delete repeats its first two checks, and List checks only the extension ID.
 */
#include <utility>

#include "internal/service/shares/shares.h"

namespace internal::service::shares {
namespace {

constexpr const char* kEmptyOrganization = "invalid organization; organization must not be empty";
constexpr const char* kEmptyVersion = "invalid version; version must not be empty";

// The checks of creating and updating a share, in order.
platform::Status checkShare(const std::string& extensionID, const std::string& organizationID,
                            const std::string& version, const std::string& audience) {
  // The checks stop at the first failure, in this order: ID, then organization, then version.
  if (auto st = entities::IsValidExtensionID(extensionID); !st) return st;
  if (organizationID.empty()) return platform::Fail(kEmptyOrganization);
  // An empty version is refused only for the audience "none". For example, version "" with
  // audience "none" fails with kEmptyVersion. Version "" with any other audience passes, even an
  // empty audience, and so does any non-empty version.
  if (version.empty() && audience == kAudienceNone) return platform::Fail(kEmptyVersion);
  return {};
}

class service final : public Service {
 public:
  explicit service(std::shared_ptr<Repository> repo) : repo(std::move(repo)) {}

  platform::Status Create(const Context& ctx, const std::string& extensionID, const std::string& organizationID,
                          const std::string& version, const std::string& audience) override {
    if (auto st = checkShare(extensionID, organizationID, version, audience); !st) return st;
    return repo->Create(ctx, extensionID, organizationID, version, audience);
  }

  platform::Status Delete(const Context& ctx, const std::string& extensionID,
                          const std::string& organizationID) override {
    // Version and audience play no part in deleting a share, so only the ID and organization are
    // checked.
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return st;
    if (organizationID.empty()) return platform::Fail(kEmptyOrganization);
    return repo->Delete(ctx, extensionID, organizationID);
  }

  platform::Result<std::vector<entities::Share>> List(const Context& ctx, const std::string& extensionID) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    // The validator's error is rewrapped because this method returns a Result rather than a
    // Status.
    return repo->List(ctx, extensionID);
  }

  platform::Status Update(const Context& ctx, const std::string& extensionID, const std::string& organizationID,
                          const std::string& version, const std::string& audience) override {
    if (auto st = checkShare(extensionID, organizationID, version, audience); !st) return st;
    return repo->Update(ctx, extensionID, organizationID, version, audience);
  }

 private:
  std::shared_ptr<Repository> repo;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo) {
  // repo is stored as given, with no null check.
  return std::make_shared<service>(std::move(repo));
}

}  // namespace internal::service::shares
