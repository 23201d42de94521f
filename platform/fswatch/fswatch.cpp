/*
 * Wraps an inotify descriptor and an eventfd. Add registers directory watches and records each
 * watch's path, and Close sets a flag and signals the eventfd. Wait is the single reader: it polls
 * both descriptors, decodes every record it reads into queued Next values, and returns them one
 * per call, checking the closed flag first. The mutex guards the flag and the watch map, which Add
 * and Wait both touch.
 */
#include "platform/fswatch/fswatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>

#include "platform/fsutil/fs.h"

namespace platform::fswatch {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_CLOSE_WRITE;

// Folds inotify bits into Op bits, several bits per Op: IN_MOVED_TO gives kCreate, and IN_MODIFY
// with IN_CLOSE_WRITE gives just kWrite.
std::uint32_t opsOf(std::uint32_t mask) {
  std::uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= kCreate;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) ops |= kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= kRename;
  if (mask & IN_ATTRIB) ops |= kChmod;
  return ops;
}

}  // namespace

struct Watcher::State {
  int fd = -1;
  int wake = -1;  // eventfd that Close writes to
  std::mutex mu;  // guards dirs: Add runs on any thread
  // Maps each watch descriptor to the directory path given to Add, used to build each event's full
  // path.
  std::map<int, std::string> dirs;
  std::deque<Next> ready;  // decoded but not yet taken (reader only)
  bool closed = false;
};

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Watcher>> Watcher::New() {
  auto state = std::make_unique<State>();
  state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) return Fail("inotify_init1: " + fsutil::ErrnoText(errno));
  state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake < 0) {
    // errno is saved first because close may change it.
    int e = errno;
    ::close(state->fd);
    return Fail("eventfd: " + fsutil::ErrnoText(e));
  }
  return std::unique_ptr<Watcher>(new Watcher(std::move(state)));
}

Watcher::~Watcher() {
  Close();
  ::close(state_->fd);
  ::close(state_->wake);
}

Status Watcher::Add(const std::string& dir) {
  // The lock is held across the closed check and the registration, so no watch is added after
  // Close has set the flag.
  std::lock_guard lock(state_->mu);
  if (state_->closed) return Fail(Error("inotify_add_watch " + dir + ": watcher closed").With(Closed{}));
  int wd = ::inotify_add_watch(state_->fd, dir.c_str(), kMask | IN_ONLYDIR);
  if (wd < 0) return std::unexpected(fsutil::PathError("inotify_add_watch", dir, errno));
  state_->dirs[wd] = dir;
  return {};
}

void Watcher::Close() {
  {
    std::lock_guard lock(state_->mu);
    // A second Close returns here, so the eventfd is written only once.
    if (state_->closed) return;
    state_->closed = true;
  }
  std::uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
}

Next Watcher::Wait(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return Next{.kind = Next::Kind::kClosed};
    }
    if (!state_->ready.empty()) {
      Next n = std::move(state_->ready.front());
      state_->ready.pop_front();
      return n;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Truncation goes toward zero: 0.4 ms left or 0.4 ms past both give 0, which polls for 1 ms;
    // kTimeout needs a full millisecond past the deadline.
    if (left.count() < 0) return Next{.kind = Next::Kind::kTimeout};
    pollfd fds[2] = {{state_->fd, POLLIN, 0}, {state_->wake, POLLIN, 0}};
    // Round up so a wait never ends a moment before its deadline.
    int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Next{.kind = Next::Kind::kError, .error = Error("poll: " + fsutil::ErrnoText(errno))};
    }
    // A poll timeout loops back so that the deadline check above can return kTimeout.
    if (r == 0) continue;
    if (fds[1].revents) continue;  // closed: reported at the top
    alignas(inotify_event) char buf[64 * 1024];
    ssize_t n = ::read(state_->fd, buf, sizeof buf);
    if (n < 0) {
      // The descriptor is nonblocking, so EAGAIN only means there was nothing to read and the loop
      // polls again.
      if (errno == EAGAIN || errno == EINTR) continue;
      return Next{.kind = Next::Kind::kError, .error = Error("read inotify: " + fsutil::ErrnoText(errno))};
    }
    std::lock_guard lock(state_->mu);
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // Each record is the fixed header followed by len bytes of NUL-padded name.
      p += sizeof(inotify_event) + ev->len;
      // Overflow is checked before the map lookup because its record's watch descriptor is -1,
      // which is never in dirs.
      if (ev->mask & IN_Q_OVERFLOW) {
        state_->ready.push_back(Next{.kind = Next::Kind::kError, .error = Error(kOverflow)});
        continue;
      }
      auto dir = state_->dirs.find(ev->wd);
      if (dir == state_->dirs.end()) continue;
      // IN_IGNORED means the kernel dropped the watch, so its map entry is dropped too.
      if (ev->mask & IN_IGNORED) {
        state_->dirs.erase(dir);
        continue;
      }
      std::uint32_t ops = opsOf(ev->mask);
      if (ops == 0) continue;
      std::string path = dir->second;
      // Events on the watched directory itself carry no name and report the directory's own path.
      if (ev->len > 0 && ev->name[0] != '\0') path += "/" + std::string(ev->name);
      state_->ready.push_back(Next{.kind = Next::Kind::kEvent, .event = Event{std::move(path), ops}});
    }
  }
}

}  // namespace platform::fswatch
