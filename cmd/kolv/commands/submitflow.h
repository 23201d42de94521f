#pragma once
// The submit flow for code that keeps a flow's result as (message, failure)
// and so cannot include the creator's FlowResult: develop's resubmission.
// It runs SubmitExtension (see submit.h) and hands back the same outcome.

#include <string>
#include <utility>

#include "platform/error/error.h"

namespace cmd::kolv::commands {

std::pair<std::string, platform::Status> runSubmitFlow();

}  // namespace cmd::kolv::commands
