// The constructor and destructor of httplib::Server, by their mangled names:
// a C++ definition of either would build or tear down the members itself.
// This file must not include <httplib.h>, whose declarations carry the same
// names.
#include <cxxabi.h>
#include <signal.h>

#include <mutex>

#include "platform/ondemand/httplib_library.h"

namespace platform::ondemand {

Library& Httplib() {
  static Library library(KOLV_HTTPLIB_SONAME);
  return library;
}

}  // namespace platform::ondemand

// External, under the names the callers link against.
void ConstructServer(void* self) __asm__("_ZN7httplib6ServerC1Ev");
void DestroyServer(void* self) __asm__("_ZN7httplib6ServerD1Ev");

using ServerStep = void (*)(void*);

void ConstructServer(void* self) {
  static const auto real =
      reinterpret_cast<ServerStep>(platform::ondemand::Httplib().Require("_ZN7httplib6ServerC1Ev"));
  // The library's constructor ignores SIGPIPE for the whole process, so a
  // closed standard output would no longer end kolv. Its disposition is put
  // back; our loopback sockets are written with MSG_NOSIGNAL instead. One
  // construction at a time, so none takes another's ignore for the original.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  struct sigaction before {};
  const bool known = ::sigaction(SIGPIPE, nullptr, &before) == 0;
  real(self);
  if (known) ::sigaction(SIGPIPE, &before, nullptr);
}

void DestroyServer(void* self) {
  static const auto real =
      reinterpret_cast<ServerStep>(platform::ondemand::Httplib().Require("_ZN7httplib6ServerD1Ev"));
  real(self);
}

// The class's type record, which the sanitizer build's dynamic-type checks
// name; it is compared by its mangled name.
extern const abi::__class_type_info kServerType __asm__("_ZTIN7httplib6ServerE");
const abi::__class_type_info kServerType("N7httplib6ServerE");
