/*
 * BuildZip writes each ArchiveEntry into a growable libzip buffer source, optionally forcing one
 * compression method, then closes the archive and copies the finished bytes into a std::string.
 * Names go in raw with no encoding check, and a later file entry with the same name replaces an
 * earlier one. Failures show up as gtest expectation failures, not exceptions.
 */
#pragma once
// Zip archives built in memory by libzip, hostile names and modes included;
// a target that includes this links platform_ondemand_zip.

#include <sys/types.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tests::support {

struct ArchiveEntry {
  std::string name;  // a trailing "/" makes a directory entry
  std::string content;
  mode_t unixMode = 0;  // 0: no Unix attributes
};

enum class ZipMethod { kDefault, kStore, kFastDeflate };

inline std::string BuildZip(const std::vector<ArchiveEntry>& entries, ZipMethod method = ZipMethod::kDefault) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  // The extra reference keeps the buffer alive after zip_close frees the archive; zip_source_free
  // at the end drops it.
  zip_source_keep(buffer);
  for (const auto& e : entries) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/') {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      char* copy = nullptr;
      if (!e.content.empty()) {
        // Passing freep=1 below hands this allocation to libzip; empty content passes null with
        // length zero.
        copy = static_cast<char*>(std::malloc(e.content.size()));
        std::copy(e.content.begin(), e.content.end(), copy);
      }
      zip_source_t* src = zip_source_buffer(za, copy, e.content.size(), 1);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (i >= 0 && method != ZipMethod::kDefault) {
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i),
                                 method == ZipMethod::kStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
      }
    }
    EXPECT_GE(i, 0) << e.name << ": " << zip_strerror(za);
    if (e.unixMode != 0) {
      // Unix mode bits belong in the upper 16 bits of the external attributes.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.unixMode) << 16);
    }
  }
  EXPECT_EQ(zip_close(za), 0);
  // After closing, the buffer holds the whole archive, so seek to the end to measure it before
  // reading.
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

}  // namespace tests::support
