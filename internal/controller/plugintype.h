#pragma once
// The plugin types the registry offers.

#include <memory>

#include "internal/controller/controller.h"
#include "internal/presenter/presenter.h"
#include "internal/service/plugintypes/plugintypes.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"

namespace internal::controller {

struct PluginTypeController {
  std::shared_ptr<service::plugintypes::Service> PluginTypeService;
  std::shared_ptr<presenter::PluginTypePresenter> Presenter;
  std::shared_ptr<logger> Logger;

  // Prints the registry's plugin types in the order received.
  platform::Status ListPluginTypes(const transaction::Context& ctx) const;
};

}  // namespace internal::controller
