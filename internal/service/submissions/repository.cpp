/*
 * Implements the submissions repository over the registry client. Each method makes exactly one
 * client call, passes a failure through ClassifyRegistryError, and on success copies the wire
 * record into an entities::Submission. Get and List share the common field copy in toSubmission,
 * with Get adding the report on top. Create keeps only the two identifiers the upload answer
 * carries.
 */
#include <utility>

#include "internal/service/submissions/submissions.h"

namespace internal::service::submissions {
namespace {

// Registry failures of this area carry no extra texts.
std::unexpected<platform::Error> classified(const platform::Error& err) {
  return std::unexpected(extensionregistry::ClassifyRegistryError(err));
}

// The fields a listing and a single submission share; the report is added by
// the caller that has one.
template <class Wire>
entities::Submission toSubmission(const Wire& w) {
  entities::Submission s;
  s.ID = w.SubmissionID;
  s.ExtensionID = w.ExtensionID;
  s.Version = w.Version;
  s.Status = w.Status;
  s.SubmittedBy = w.SubmittedBy;
  s.SubmittedAt = w.SubmittedAt;
  s.LastModifiedAt = w.LastModified;
  return s;
}

class webRepository final : public Repository {
 public:
  explicit webRepository(std::shared_ptr<extensionregistry::Client> client) : client(std::move(client)) {}

  platform::Result<entities::Submission> Create(const Context& ctx, const std::string& extensionID,
                                                const std::string& party, const std::string& businessScenario,
                                                const std::string& billingTeam, std::istream* packageZip,
                                                const std::string& ldapGroup) override {
    auto res = client->CreateExtensionSubmission(ctx, extensionID, party, businessScenario, billingTeam, packageZip,
                                                 ldapGroup);
    if (!res) return classified(res.error());
    // Only the identifiers are filled; version, status and timestamps keep their defaults.
    entities::Submission s;
    s.ID = res->SubmissionID;
    s.ExtensionID = res->ExtensionID;
    return s;
  }

  platform::Result<entities::Submission> Get(const Context& ctx, const std::string& extensionID,
                                             const std::string& submissionID) override {
    auto res = client->GetSubmission(ctx, extensionID, submissionID);
    if (!res) return classified(res.error());
    entities::Submission s = toSubmission(*res);
    s.Report = res->Report;
    return s;
  }

  platform::Result<std::vector<entities::Submission>> List(const Context& ctx,
                                                           const std::string& extensionID) override {
    auto res = client->ListSubmissions(ctx, extensionID);
    if (!res) return classified(res.error());
    std::vector<entities::Submission> out;
    out.reserve(res->size());
    // Items are appended in the order the registry returned them; the reserve above avoids
    // regrowth.
    for (const auto& item : *res) out.push_back(toSubmission(item));
    return out;
  }

 private:
  std::shared_ptr<extensionregistry::Client> client;
};

}  // namespace

std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client) {
  return std::make_shared<webRepository>(std::move(client));
}

}  // namespace internal::service::submissions
