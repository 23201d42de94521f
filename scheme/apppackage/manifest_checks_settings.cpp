/*
 * Keeps the settings the package checks read. The documentation base is passed straight through to
 * the task-plugin checks, so both read one value. The exempt extension ids sit in a static built
 * on first use and guarded by its mutex, so setters and readers may run on different threads. Each
 * reader gets its own copy of the list.
 */
#include "scheme/apppackage/manifest_checks_settings.h"

#include <mutex>

#include "scheme/customvalidator/pluginvalidators/pluginvalidators.h"

namespace scheme::apppackage {
namespace {

struct Settings {
  std::mutex mu;
  std::vector<std::string> exempt;
};

Settings& Get() {
  static Settings s;
  return s;
}

}  // namespace

// The task-plugin checks keep the one copy of the documentation base.
void SetDocumentationBase(std::string base) {
  customvalidator::pluginvalidators::SetDocumentationBase(std::move(base));
}
std::string DocumentationBase() { return customvalidator::pluginvalidators::DocumentationBase(); }

void SetValidDomainsExemptIDs(std::vector<std::string> ids) {
  std::lock_guard lock(Get().mu);
  Get().exempt = std::move(ids);
}
std::vector<std::string> ValidDomainsExemptIDs() {
  std::lock_guard lock(Get().mu);
  return Get().exempt;
}

}  // namespace scheme::apppackage
