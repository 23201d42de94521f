#pragma once
// Build values, fixed when the executable is built.

#include <string>
#include <string_view>

namespace internal::version {

extern const std::string Version;  // the tool's version
extern const std::string Release;  // release channel: "stable" or "beta"
extern const std::string Build;    // commit hash, "-", channel

// Every executable carries its build identifier as kBuildStampPrefix, the
// identifier and a line feed among its bytes (Build is read from there), so
// a downloaded build can be told by its own bytes. The linker keeps it
// whatever sections it leaves out.
inline constexpr std::string_view kBuildStampPrefix = "kolv-build: ";
extern const char BuildStamp[];

}  // namespace internal::version
