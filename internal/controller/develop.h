#pragma once
// One incremental update of a develop session. Before anything is sent the
// extension directory must pass validation and must be packageable within
// the package limits; the trial package proves the latter and is never
// uploaded.

#include <functional>
#include <memory>
#include <string>

#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "internal/presenter/presenter.h"
#include "internal/service/develop/develop.h"
#include "internal/service/extensions/extensions.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::controller {

struct DevelopController {
  std::shared_ptr<service::extensions::Service> ExtensionService;  // unused by the update; may be absent
  std::shared_ptr<service::develop::Service> DevelopService;
  std::shared_ptr<presenter::SubmissionPresenter> Presenter;       // unused by the update; may be absent
  std::shared_ptr<logger> Logger;

  // Validates extensionDir (each finding of a refused package is logged as
  // "- <finding>" and the error is "failed validation:" with one "\n- "
  // line per finding), builds the trial zip in the temporary packages
  // directory (removed on every way out), then sends the update. Packaging
  // and registry failures are returned without a log line.
  platform::Result<entities::DevelopContext> DevelopPrereleaseExtension(const transaction::Context& ctx,
                                                                        const platform::fsutil::OpenedRoot& extensionDir,
                                                                        const entities::DevelopRequest& request) const;
};

}  // namespace internal::controller
