#pragma once
// The one-method interface of a plugin-type check.

#include "platform/error/error.h"

namespace scheme::customvalidator::validators {

class PluginValidator {
 public:
  virtual ~PluginValidator() = default;
  virtual platform::Status Validate() = 0;
};

}  // namespace scheme::customvalidator::validators
