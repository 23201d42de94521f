#include "internal/packager/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/fsutil/fs.h"

namespace internal::packager {

namespace {

namespace fsutil = platform::fsutil;

// zlib's default level, what zip tools use by default.
constexpr int kLevel = 6;
constexpr unsigned kMaxThreads = 8;

class Compressor {
 public:
  Compressor() { ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Compressor() {
    if (ok_) deflateEnd(&z_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  std::optional<DeflateFailure> Run(size_t index, const std::string& path, Deflated& out) {
    auto fail = [&](bool opening, platform::Error e) { return DeflateFailure{index, opening, std::move(e)}; };
    if (!ok_) return fail(false, platform::Error("deflate: cannot set up the compressor"));
    auto file = fsutil::Open(path, {.no_follow = true});
    if (!file) return fail(true, file.error());
    if (auto info = file->Stat(); info) out.data.reserve(info->size / 2 + 64);
    deflateReset(&z_);
    uLong crc = crc32(0, nullptr, 0);
    std::string& dst = out.data;
    bool end = false;
    while (!end) {
      auto n = file->Read(in_, sizeof in_);
      if (!n) return fail(false, n.error());
      end = *n == 0;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(in_), static_cast<uInt>(*n));
      out.size += *n;
      z_.next_in = reinterpret_cast<Bytef*>(in_);
      z_.avail_in = static_cast<uInt>(*n);
      const int flush = end ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        const size_t room = std::max<size_t>(deflateBound(&z_, z_.avail_in), 1 << 14);
        const size_t at = dst.size();
        dst.resize(at + room);
        z_.next_out = reinterpret_cast<Bytef*>(dst.data() + at);
        z_.avail_out = static_cast<uInt>(room);
        rc = deflate(&z_, flush);
        dst.resize(at + room - z_.avail_out);
        if (rc == Z_STREAM_ERROR) return fail(false, platform::Error("deflate: stream error"));
      } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    // The output grew in pieces of at least 16 KiB: what it holds is kept,
    // not the room, or every empty file would cost a piece.
    if (dst.capacity() > dst.size() + 64) dst.shrink_to_fit();
    out.crc = static_cast<std::uint32_t>(crc);
    return std::nullopt;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  char in_[1 << 16];
};

}  // namespace

struct DeflatePool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> paths;    // by index
  std::deque<Deflated> results;     // by index; a deque keeps references valid as it grows
  std::deque<size_t> queue;
  std::optional<DeflateFailure> first;
  bool closing = false;
  std::vector<std::thread> workers;

  void Work() {
    Compressor c;
    while (true) {
      size_t i;
      const std::string* path;
      Deflated* out;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closing || !queue.empty(); });
        if (queue.empty()) return;
        i = queue.front();
        queue.pop_front();
        if (first && first->index < i) continue;  // an earlier file failed already
        path = &paths[i];
        out = &results[i];
      }
      std::optional<DeflateFailure> f;
      // A worker that runs out of memory fails its file, not the process:
      // the packaging then ends as for any failure, and removes its copy.
      try {
        f = c.Run(i, *path, *out);
      } catch (const std::bad_alloc&) {
        *out = Deflated{};
        f = DeflateFailure{i, false, platform::Error("deflate: out of memory")};
      } catch (const std::exception& e) {
        *out = Deflated{};
        f = DeflateFailure{i, false, platform::Error(std::string("deflate: ") + e.what())};
      }
      if (f) {
        std::lock_guard lock(mu);
        if (!first || f->index < first->index) first = std::move(*f);
      }
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mu);
      closing = true;
    }
    cv.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
  }
};

DeflatePool::DeflatePool() : state_(std::make_unique<State>()) {
  const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxThreads);
  try {
    for (unsigned t = 0; t < threads; ++t) state_->workers.emplace_back([s = state_.get()] { s->Work(); });
  } catch (const std::system_error&) {
    // No more threads to be had (a process or memory limit): the workers
    // made so far do the work, or Finish does it on the caller's thread.
  }
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard lock(state_->mu);
    state_->queue.clear();
  }
  state_->Stop();
}

size_t DeflatePool::Submit(std::string path) {
  size_t i;
  {
    std::lock_guard lock(state_->mu);
    i = state_->paths.size();
    state_->paths.push_back(std::move(path));
    state_->results.emplace_back();
    state_->queue.push_back(i);
  }
  state_->cv.notify_one();
  return i;
}

std::expected<std::vector<Deflated>, DeflateFailure> DeflatePool::Finish() {
  if (state_->workers.empty()) {
    {
      std::lock_guard lock(state_->mu);
      state_->closing = true;
    }
    state_->Work();
  }
  state_->Stop();
  if (state_->first) return std::unexpected(std::move(*state_->first));
  return std::vector<Deflated>(std::make_move_iterator(state_->results.begin()),
                               std::make_move_iterator(state_->results.end()));
}

}  // namespace internal::packager
