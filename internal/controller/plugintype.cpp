/*
 * Fetches the plugin types through the service in the caller's context and passes them to the
 * presenter, logging a fetch failure.
 */
#include "internal/controller/plugintype.h"

namespace internal::controller {

platform::Status PluginTypeController::ListPluginTypes(const transaction::Context& ctx) const {
  auto types = PluginTypeService->List(ctx);
  if (!types) {
    Logger->Infof("%v", types.error());
    return platform::Fail(types.error());
  }
  return Presenter->DisplayPluginTypes(*types);
}

}  // namespace internal::controller
