#pragma once
// The platform's translation service: translated strings of a list of
// namespaces (translation files of the service's repository).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/http/http.h"
#include "platform/error/error.h"

namespace internal::clients::localization {

// language -> namespace -> key -> text, as the service returns it.
using Translations = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

inline constexpr const char* kTranslationsPath = "/localization/v1/translations";

class Client {
 public:
  virtual ~Client() = default;
  virtual platform::Result<Translations> GetTranslations(const std::vector<std::string>& namespaces) const = 0;
};

// The process-wide HTTP client of the service: 10 s per exchange.
std::shared_ptr<const internal::http::HTTPClient> PackageHTTPClient();

class client final : public Client {
 public:
  // serviceURL: the full address of the translation endpoint; teamID: the
  // value the service expects in "teamId".
  client(std::string serviceURL, std::string teamID,
         std::shared_ptr<const internal::http::HTTPClient> httpClient = PackageHTTPClient())
      : ServiceURL(std::move(serviceURL)), TeamID(std::move(teamID)), HTTPClient(std::move(httpClient)) {}

  // GET <ServiceURL>?teamId=<id>&appId=kolv&data=<JSON array of namespaces>.
  // A transport failure comes back unchanged; any status but 200 gives an
  // error whose text is the answer's body.
  platform::Result<Translations> GetTranslations(const std::vector<std::string>& namespaces) const override;

  std::string ServiceURL;
  std::string TeamID;
  std::shared_ptr<const internal::http::HTTPClient> HTTPClient;
};

}  // namespace internal::clients::localization
