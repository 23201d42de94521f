#include "internal/packager/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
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
    out.crc = static_cast<std::uint32_t>(crc);
    return std::nullopt;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  char in_[1 << 16];
};

}  // namespace

std::expected<std::vector<Deflated>, DeflateFailure> DeflateFiles(const std::vector<std::string>& paths) {
  std::vector<Deflated> out(paths.size());
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<DeflateFailure> first;
  auto work = [&] {
    Compressor c;
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      {
        std::lock_guard lock(mu);
        if (first && first->index < i) return;  // an earlier file failed already
      }
      if (auto f = c.Run(i, paths[i], out[i])) {
        std::lock_guard lock(mu);
        if (!first || f->index < first->index) first = std::move(*f);
      }
    }
  };
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({hw, kMaxThreads, std::max<size_t>(paths.size(), 1)});
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (first) return std::unexpected(std::move(*first));
  return out;
}

}  // namespace internal::packager
