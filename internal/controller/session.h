#pragma once
// What the tool knows about the current sign-in, read from the configuration
// store without asking the registry: a browser sign-in, else a directory
// (LDAP) session.

#include <cstdint>
#include <memory>

#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "internal/presenter/presenter.h"
#include "platform/error/error.h"

namespace internal::controller {

struct SessionController {
  std::shared_ptr<presenter::SessionPresenter> Presenter;
  std::shared_ptr<logger> Logger;
  std::shared_ptr<const configStore> Config;

  // Shows the browser sign-in when one is stored, else the directory
  // session; with neither, the browser sign-in's failure is logged and
  // returned.
  platform::Status ViewSession() const;
};

// The issue time plus the lifetime, in the local zone; both must be positive
// and the sum no later than the end of year 9999.
platform::Result<entities::Time> getExpirationTime(std::int64_t issuedAt, std::int64_t expiresIn);
platform::Result<entities::SessionInfo> getSessionInfo(const configStore& config);
platform::Result<entities::LdapSessionInfo> getLdapSessionInfo(const configStore& config);

}  // namespace internal::controller
