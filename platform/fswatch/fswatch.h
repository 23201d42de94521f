#pragma once
// A file-change watcher over inotify: directories are added one by one (a
// watched directory reports changes of its entries), from any thread;
// events and errors are taken by one reader. A full kernel queue is
// reported as an error, never passed over in silence, so the reader can
// re-add its watches and rescan.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error/error.h"

namespace platform::fswatch {

// What happened to a path; more than one bit may be set.
enum Op : std::uint32_t {
  kCreate = 1,
  kWrite = 2,
  kRemove = 4,
  kRename = 8,
  kChmod = 16,
};

struct Event {
  std::string path;  // the watched directory joined with the entry's name
  std::uint32_t ops = 0;
};

// The text of the error a full queue gives.
inline constexpr const char* kOverflow = "fsnotify: queue or buffer overflow";

struct Next {
  enum class Kind { kEvent, kError, kTimeout, kClosed } kind = Kind::kTimeout;
  Event event;
  Error error;
};

// Payload of Add's failure once the watch has ended.
struct Closed {};

class Watcher {
 public:
  static Result<std::unique_ptr<Watcher>> New();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches dir; adding a watched directory again changes nothing. Once
  // Close was called it fails with a Closed payload.
  Status Add(const std::string& dir);
  // The next event or error, waiting at most until deadline; kClosed once
  // Close was called.
  Next Wait(std::chrono::steady_clock::time_point deadline);
  // Ends the watch; a Wait in progress returns kClosed.
  void Close();

 private:
  struct State;
  explicit Watcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::fswatch
