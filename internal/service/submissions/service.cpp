/*
 * Implements the submissions service as a guard in front of a repository. Each method validates
 * its identifiers with the entity validators and, only if all pass, forwards the unchanged
 * arguments to the repository and returns its result as is. A failed check returns the validator's
 * error without calling the repository.
 */
#include <utility>

#include "internal/service/submissions/submissions.h"

namespace internal::service::submissions {
namespace {

class service final : public Service {
 public:
  explicit service(std::shared_ptr<Repository> repo) : repo(std::move(repo)) {}

  platform::Result<entities::Submission> Create(const Context& ctx, const std::string& extensionID,
                                                const std::string& party, const std::string& businessScenario,
                                                const std::string& billingTeam, std::istream* packageZip,
                                                const std::string& ldapGroup) override {
    // Only the extension ID is checked. Party, scenario, billing team, group and the package
    // stream reach the repository unvalidated.
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    return repo->Create(ctx, extensionID, party, businessScenario, billingTeam, packageZip, ldapGroup);
  }

  platform::Result<entities::Submission> Get(const Context& ctx, const std::string& extensionID,
                                             const std::string& submissionID) override {
    // The extension ID is checked first, so when both IDs are bad the extension error is the one
    // reported.
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    if (auto st = entities::IsValidSubmissionID(submissionID); !st) return std::unexpected(st.error());
    return repo->Get(ctx, extensionID, submissionID);
  }

  platform::Result<std::vector<entities::Submission>> List(const Context& ctx,
                                                           const std::string& extensionID) override {
    if (auto st = entities::IsValidExtensionID(extensionID); !st) return std::unexpected(st.error());
    return repo->List(ctx, extensionID);
  }

 private:
  std::shared_ptr<Repository> repo;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo) {
  return std::make_shared<service>(std::move(repo));
}

}  // namespace internal::service::submissions
