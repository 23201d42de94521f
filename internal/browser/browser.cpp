/*
 * Open tries the system opener first and then four browsers by name, stopping at the first that
 * starts and does not fail within the wait. Each started child is watched by a detached thread
 * that stores its outcome in a shared Slot. OpenBrowser starts only the system opener and leaves
 * the thread to reap it.
 */
#include "internal/browser/browser.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/browser/opener.h"

namespace internal::browser {
namespace {

// One slot, written once by the waiting thread; the thread holds its own
// reference, so it never blocks or dangles once the caller has stopped
// waiting.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> succeeded;
};

// The thread owns a copy of the shared pointer, so the Slot outlives a caller that timed out. It
// notifies only after releasing the lock.
std::shared_ptr<Slot> Await(long child) {
  auto slot = std::make_shared<Slot>();
  std::thread([slot, child] {
    bool ok = WaitSucceeded(child);
    {
      std::lock_guard lock(slot->mu);
      slot->succeeded = ok;
    }
    slot->cv.notify_one();
  }).detach();
  return slot;
}

}  // namespace

std::string EscapeForCommandInterpreter(const std::string& address) {
  std::string out;
  for (char c : address) {
    // For example, "a&b" becomes "a^&b".
    if (c == '&') out += '^';
    out += c;
  }
  return out;
}

bool Open(const std::string& address, const Options& options) {
  std::vector<std::vector<std::string>> candidates{SystemOpener(address)};
  for (const char* name : {"chrome", "google-chrome", "chromium", "firefox"}) candidates.push_back({name, address});
  for (const auto& argv : candidates) {
    auto child = StartDetached(argv);
    if (!child) continue;
    auto slot = Await(*child);
    std::unique_lock lock(slot->mu);
    // A timeout means the child is still running, and that counts as opened. A failed child moves
    // the loop on to the next candidate.
    if (!slot->cv.wait_for(lock, options.wait, [&] { return slot->succeeded.has_value(); })) return true;
    if (*slot->succeeded) return true;
  }
  return false;
}

platform::Status OpenBrowser(const std::string& address) {
  auto child = StartDetached(SystemOpener(address));
  if (!child) return std::unexpected(child.error());
  // The returned slot is dropped here. The thread keeps the Slot alive until the child ends.
  Await(*child);  // only reaps it
  return {};
}

}  // namespace internal::browser
