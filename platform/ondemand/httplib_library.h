#pragma once

#include "platform/ondemand/ondemand.h"

namespace platform::ondemand {

// The cpp-httplib shared library; see httplib.cpp.
Library& Httplib();

}  // namespace platform::ondemand
