#pragma once
// Raw Deflate of many files at once: one compressor per worker thread, each
// reused from file to file, so that packaging is not held to one core.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace internal::packager {

struct Deflated {
  std::string data;  // raw Deflate stream, as a zip entry holds it
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
};

struct DeflateFailure {
  size_t index = 0;     // of the file that failed
  bool opening = true;  // false: reading or compressing failed
  platform::Error error;
};

// Compresses files on worker threads while the caller goes on submitting
// more, so that compression overlaps the work that finds the files.
class DeflatePool {
 public:
  DeflatePool();
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  // Queues a file; returns its index in the results.
  size_t Submit(std::string path);
  // Waits for every queued file: the results in submission order, or the
  // failure of the earliest failing file.
  std::expected<std::vector<Deflated>, DeflateFailure> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace internal::packager
