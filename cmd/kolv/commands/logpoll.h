#pragma once
// The log poller of `create logdrain --local`, set up from the settings.

#include "internal/poller/logpoller.h"

namespace cmd::kolv::commands {

// Cloud account, logs endpoint, poll interval and duration and the request
// time-out from their settings, each checked: a failure names the setting.
platform::Result<internal::poller::Options> logPollerOptions();

}  // namespace cmd::kolv::commands
