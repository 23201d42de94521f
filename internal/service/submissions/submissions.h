#pragma once
// The submissions service: uploading an extension's package for
// certification and reading the submissions with their reports. The service
// checks identifiers and forwards to its repository; the registry-backed
// repository calls one registry operation per call, maps the answer and
// classifies failures.
//
// A command action builds both inline, for one use:
//   auto service = submissions::NewService(submissions::NewWebRepository(client));

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/entities/entities.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::service::submissions {

namespace entities = internal::entities;
namespace extensionregistry = internal::clients::extensionregistry;
using Context = internal::transaction::Context;

class Service {
 public:
  virtual ~Service() = default;
  // Uploads the package zip read whole from packageZip (nullptr is refused
  // by the registry client). The result holds only ID and ExtensionID.
  virtual platform::Result<entities::Submission> Create(const Context& ctx, const std::string& extensionID,
                                                        const std::string& party,
                                                        const std::string& businessScenario,
                                                        const std::string& billingTeam, std::istream* packageZip,
                                                        const std::string& ldapGroup) = 0;
  // With its report.
  virtual platform::Result<entities::Submission> Get(const Context& ctx, const std::string& extensionID,
                                                     const std::string& submissionID) = 0;
  // Without reports.
  virtual platform::Result<std::vector<entities::Submission>> List(const Context& ctx,
                                                                   const std::string& extensionID) = 0;
};

// The same operations, without checks, against the registry.
class Repository {
 public:
  virtual ~Repository() = default;
  virtual platform::Result<entities::Submission> Create(const Context& ctx, const std::string& extensionID,
                                                        const std::string& party,
                                                        const std::string& businessScenario,
                                                        const std::string& billingTeam, std::istream* packageZip,
                                                        const std::string& ldapGroup) = 0;
  virtual platform::Result<entities::Submission> Get(const Context& ctx, const std::string& extensionID,
                                                     const std::string& submissionID) = 0;
  virtual platform::Result<std::vector<entities::Submission>> List(const Context& ctx,
                                                                   const std::string& extensionID) = 0;
};

// The service over repo (which must not be null).
std::shared_ptr<Service> NewService(std::shared_ptr<Repository> repo);
// The repository over the command's registry client (not null; never changed).
std::shared_ptr<Repository> NewWebRepository(std::shared_ptr<extensionregistry::Client> client);

}  // namespace internal::service::submissions
