#pragma once
// Shared libraries opened the first time they are needed rather than by the
// dynamic loader at start-up: each one mapped, relocated and initialised
// (with what it pulls in) is paid by every run of the tool, also by the runs
// that never use it. A library, once opened, stays open for the process.

#include <mutex>
#include <string>

namespace platform::ondemand {

class Library {
 public:
  // soname: the versioned file name, as the dynamic loader looks it up.
  explicit Library(const char* soname) : soname_(soname) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const char* Name() const { return soname_; }

  // Opens the library on the first call (any thread). Null on failure,
  // with the reason in *error.
  void* Handle(std::string* error);

  // The address of symbol, or null with the reason in *error.
  void* Symbol(const char* symbol, std::string* error);

  // For call-through definitions that cannot report a failure: the address
  // of symbol, or the process ends with the reason and exit code 1. Only a
  // broken installation gets there.
  void* Require(const char* symbol);

  template <typename F>
  F Bind(const char* symbol, std::string* error) {
    return reinterpret_cast<F>(Symbol(symbol, error));
  }

 private:
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform::ondemand
