#pragma once
// Raw Deflate of many files at once: one compressor per worker thread, each
// reused from file to file, so that packaging is not held to one core.

#include <cstdint>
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

// Compresses every file, results in the order of paths. Fails with the
// first failing file (lowest index).
std::expected<std::vector<Deflated>, DeflateFailure> DeflateFiles(const std::vector<std::string>& paths);

}  // namespace internal::packager
