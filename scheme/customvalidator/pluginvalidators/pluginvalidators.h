#pragma once
// The plugin-type checks: a task plugin must declare its execution-history
// schema and ship its worker when it says it has one; a survey-question
// plugin must agree with the version of the client package beside it.

#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/fsutil/root.h"
#include "scheme/customvalidator/validators/validators.h"

namespace scheme::customvalidator::pluginvalidators {

// The developer documentation site's base address (a setting; see
// scheme::apppackage::SetDocumentationBase, which sets it).
void SetDocumentationBase(std::string base);
std::string DocumentationBase();
// The base followed by the task-plugin documentation path.
std::string TaskDocumentationAddress();

struct ActionsTaskMetadata {
  bool HasWorker = false;         // "hasWorker"
  std::vector<std::string> Tags;  // "tags"
};
struct ActionsTaskConfigJson {
  std::optional<ActionsTaskMetadata> Metadata;  // "metadata"
};

// The task-plugin check ("actions_task", "workflows_task").
class validator : public validators::PluginValidator {
 public:
  // dir: the plugin directory below root, the extension's own root.
  validator(const platform::fsutil::Root& root, std::string dir) : root(root), path(std::move(dir)) {}
  // The worker check, then the execution-history check; failures joined by "; ".
  platform::Status Validate() override;

  platform::Status validateVeylaFunctionConfiguration();
  bool getHasWorker();
  platform::Status verifyWorkerFile(bool hasWorker);
  platform::Status verifyExecutionHistorySchematization();
  platform::Result<ActionsTaskConfigJson> getActionsTaskConfig();

 private:
  const platform::fsutil::Root& root;
  std::string path;  // the plugin directory, below root
};

// The survey-question check.
class ApiVersionValidator : public validators::PluginValidator {
 public:
  // dir: the plugin directory below root, the extension's own root.
  ApiVersionValidator(const platform::fsutil::Root& root, std::string dir) : root(root), path(std::move(dir)) {}
  platform::Status Validate() override;

  platform::Status validateApiVersion();
  // "apiVersion" of the client package's package.json.
  platform::Result<std::string> getPackageJsonApiVersion();
  // "metadata"."apiVersion" of config.json.
  platform::Result<std::string> getConfigApiVersion();
  bool doesNodeModulesExist();

 private:
  const platform::fsutil::Root& root;
  std::string path;  // the plugin directory, below root
};

}  // namespace scheme::customvalidator::pluginvalidators
