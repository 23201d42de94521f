#pragma once
// Build values, fixed when the executable is built.

#include <string>

namespace internal::version {

extern const std::string Version;  // the tool's version
extern const std::string Release;  // release channel: "stable" or "beta"
extern const std::string Build;    // commit hash, "-", channel

}  // namespace internal::version
