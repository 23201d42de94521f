#pragma once
// What every controller shares: the logger it reports through and its view
// of the configuration store. Controllers write progress and failures only
// through the logger (standard error); presenters alone write results.
//
// The logging rule: a failing step is logged once with Infof("%v", err) and
// the same error is returned to the command action.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/config.h"
#include "platform/gofmt/gofmt.h"

namespace internal::controller {

// A format written into the program. It can only be made from a literal or
// another compile-time constant, so text from users, files or servers can
// never become a format: it is always an argument.
class Format {
 public:
  consteval Format(const char* text) : text_(text) {}        // NOLINT: literals convert
  consteval Format(std::string_view text) : text_(text) {}   // NOLINT
  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// The controllers' logger: one informational line per call.
class logger {
 public:
  virtual ~logger() = default;

  template <class... A>
  void Infof(Format format, const A&... args) {
    const platform::gofmt::Arg list[] = {platform::gofmt::Arg(args)..., platform::gofmt::Arg(nullptr)};
    infof(format, std::span<const platform::gofmt::Arg>(list, sizeof...(A)));
  }

 protected:
  virtual void infof(Format format, std::span<const platform::gofmt::Arg> args) = 0;
};

// The tool's logger as a controller logger: each call formats its text and
// hands it to info as one line (the command layer passes its logger's
// informational entry).
std::shared_ptr<logger> NewLogger(std::function<void(std::string_view line)> info);

// The controllers' read-only view of the configuration.
class configStore {
 public:
  virtual ~configStore() = default;
  // The configuration file in use; empty when none was read.
  virtual std::string ConfigFileUsed() const = 0;
  virtual std::int64_t GetInt64(std::string_view key) const = 0;
  virtual std::string GetString(std::string_view key) const = 0;
  virtual std::vector<std::string> GetStringSlice(std::string_view key) const = 0;
};

// The configuration store as a controller configStore. The store must outlive
// the result (the process-wide platform::config::Default() does).
std::shared_ptr<configStore> NewConfigStore(const platform::config::Store& store);

}  // namespace internal::controller
