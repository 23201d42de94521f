#pragma once
// A directory opened once for the whole of a command and handed to every
// step that works below it, so that each reads, walks and writes the
// directory that was opened, whatever its path comes to name meanwhile.
// Copies share the one descriptor (threads of one command included).
//
// When the open fails the failure is kept instead: each step then fails as
// its own open of the path would have, naming the path as it was given.

#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/fsutil/root.h"

namespace platform::fsutil {

class OpenedRoot {
 public:
  // Nothing opened yet: every use fails as for a missing directory.
  OpenedRoot();
  // Opens dir ("." when empty; links in dir itself are followed). outside
  // names the root in the failure for a path leaving it.
  static OpenedRoot Open(const std::string& dir, std::string outside);

  // The path as given.
  const std::string& Path() const { return path_; }
  // The root; null when the open failed.
  const Root* Get() const { return root_.get(); }
  explicit operator bool() const { return root_ != nullptr; }
  const Root& operator*() const { return *root_; }
  const Root* operator->() const { return root_.get(); }

  // The open's failure, as Root::Open gave it ("open <dir>: <reason>").
  const Error& error() const { return error_; }
  // The failure named for rel as Root::OpenFor names it ("open <dir>/<rel>:
  // <reason>").
  Error ErrorFor(std::string_view rel) const;
  // The root, or ErrorFor(rel).
  Result<const Root*> For(std::string_view rel) const;

 private:
  OpenedRoot(std::string path, std::shared_ptr<const Root> root, Error error)
      : path_(std::move(path)), root_(std::move(root)), error_(std::move(error)) {}

  std::string path_;
  std::shared_ptr<const Root> root_;
  Error error_;
};

}  // namespace platform::fsutil
