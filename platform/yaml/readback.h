#pragma once
// For tests: a document as a real YAML parser (Python's) reads it, given back
// as JSON. Byte strings come back as {"binary": hex}, dates and times as
// {"time": ISO text}.

#include <string>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"

namespace platform::yaml {

Result<nlohmann::json> ReadBack(const std::string& document);

}  // namespace platform::yaml
