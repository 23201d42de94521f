#include "platform/ondemand/ondemand.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/exits/exits.h"

namespace platform::ondemand {

void* Library::Handle(std::string* error) {
  std::call_once(once_, [this] {
    // Local: its symbols must not stand in for ours, nor ours for its own.
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      error_ = std::string("cannot load ") + soname_ + (why != nullptr ? std::string(": ") + why : "");
    }
  });
  if (handle_ == nullptr && error != nullptr) *error = error_;
  return handle_;
}

void* Library::Symbol(const char* symbol, std::string* error) {
  void* handle = Handle(error);
  if (handle == nullptr) return nullptr;
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr && error != nullptr) *error = std::string("cannot load ") + soname_ + ": no " + symbol;
  return address;
}

void* Library::Require(const char* symbol) {
  std::string error;
  void* address = Symbol(symbol, &error);
  if (address != nullptr) return address;
  error = "kolv: " + error + "\n";
  // A plain write once the console is back: the failing call may come from
  // any thread or library state.
  platform::exits::Exit(1, error);
}

}  // namespace platform::ondemand
