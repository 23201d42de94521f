#pragma once
// The package zip over libzip: Deflate file entries and empty directory
// entries, none with permission bits, plus the post-pass that clears the
// date and time fields libzip cannot write as zero.

#include <cstdint>
#include <string>

#include "internal/packager/deflate.h"
#include "platform/error/error.h"

struct zip;

namespace internal::packager {

class ZipWriter {
 public:
  // Starts a new archive at path (an existing file there is replaced when
  // the archive is closed).
  static platform::Result<ZipWriter> Create(const std::string& path);
  ZipWriter(ZipWriter&& o) noexcept : za_(o.za_) { o.za_ = nullptr; }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  // A directory entry; name ends with "/".
  platform::Status AddDirectory(const std::string& name);
  // A Deflate entry with the file's bytes, read when the archive is closed.
  platform::Status AddFile(const std::string& path, const std::string& name);
  // A Deflate entry from data compressed beforehand; the data must outlive
  // Close.
  platform::Status AddCompressed(const Deflated& data, const std::string& name);
  // Compresses and writes everything; on failure nothing is left at the path.
  platform::Status Close();

 private:
  explicit ZipWriter(zip* za) : za_(za) {}
  platform::Status Plain(std::int64_t index);
  zip* za_ = nullptr;
};

struct ZipTotals {
  std::uint64_t entries = 0;
  std::uint64_t uncompressed = 0;
};

// Entry count and summed uncompressed sizes of a finished archive.
platform::Result<ZipTotals> ReadZipTotals(const std::string& path);

// Sets the modification time and date of every local and central header of
// the archive file to zero. The archive must be a plain (not zip64) one.
platform::Status ClearEntryTimes(const std::string& path);

}  // namespace internal::packager
