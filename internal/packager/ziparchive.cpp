/*
 * Writes the package zip through libzip and checks or patches finished archives. ZipWriter owns
 * one open libzip archive: entries are only queued by AddDirectory, AddFile and AddCompressed, and
 * the file is read, compressed and written when Close runs. Each added entry then passes through
 * Plain, which clears its external attributes. ReadZipTotals reopens a finished archive read-only
 * to count entries and sum uncompressed sizes. ClearEntryTimes then parses the archive bytes
 * directly, without libzip, and zeroes the time and date of every local and central header in
 * place.
 */
#include "internal/packager/ziparchive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

#include "platform/fsutil/fs.h"

namespace internal::packager {

namespace {

// Deflate at zlib's default level, the trade-off zip tools use by default.
constexpr zip_uint32_t kDeflateLevel = 6;

// Text of the last error recorded on the open archive, used after any libzip call on it fails.
std::string ArchiveError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// zip_open reports failure only as an int code with no archive to ask, so a temporary zip_error_t
// turns the code into text and is finalised before returning.
std::string CodeError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

}  // namespace

// ZIP_TRUNCATE drops any existing contents; nothing reaches the path until Close calls zip_close.
platform::Result<ZipWriter> ZipWriter::Create(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) return platform::Fail("open " + path + ": " + CodeError(code));
  return ZipWriter(za);
}

// A writer that was never closed, or was moved from, discards its archive, so nothing is written
// to the path.
ZipWriter::~ZipWriter() {
  if (za_ != nullptr) zip_discard(za_);
}

// Shared last step of every Add method, applied to the index libzip returned for the new entry.
platform::Status ZipWriter::Plain(std::int64_t index) {
  const auto i = static_cast<zip_uint64_t>(index);
  // DOS as the creating system with no attributes: no permission bits.
  if (zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_DOS, 0) != 0) return platform::Fail(ArchiveError(za_));
  return {};
}

// zip_dir_add gives a negative index on failure; the index is used only after that check.
platform::Status ZipWriter::AddDirectory(const std::string& name) {
  const zip_int64_t i = zip_dir_add(za_, name.c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return platform::Fail(ArchiveError(za_));
  // Stored: no data, and no compressor set up for nothing.
  if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0) != 0) {
    return platform::Fail(ArchiveError(za_));
  }
  return Plain(i);
}

// Start 0 and length -1 make the source cover the whole file; libzip reads it at Close, so the
// file must still exist then.
platform::Status ZipWriter::AddFile(const std::string& path, const std::string& name) {
  zip_source_t* src = zip_source_file(za_, path.c_str(), 0, -1);
  if (src == nullptr) return platform::Fail(ArchiveError(za_));
  const zip_int64_t i = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_GUESS);
  // A source that zip_file_add did not take is still the caller's and is freed here; after success
  // the archive owns it.
  if (i < 0) {
    zip_source_free(src);
    return platform::Fail(ArchiveError(za_));
  }
  // The source now belongs to the archive, so this failure path frees nothing.
  if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, kDeflateLevel) != 0) {
    return platform::Fail(ArchiveError(za_));
  }
  return Plain(i);
}

namespace {

// A source that hands libzip data already in Deflate form; its stat names
// the method, so libzip copies the bytes instead of compressing them again.
struct RawSource {
  const Deflated* d;
  size_t pos = 0;
  zip_error_t error;
};

// Callback for libzip's function-source protocol, with user pointing at a RawSource; -1 signals
// failure and the reason is read back through ZIP_SOURCE_ERROR.
zip_int64_t RawSourceCallback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<RawSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      r->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Clamps to what is left, so a read at the end returns 0, which ends the data; e.g. 10 bytes
      // left and len 4096 copies 10.
      const size_t n = std::min<size_t>(len, r->d->data.size() - r->pos);
      std::memcpy(data, r->d->data.data() + r->pos, n);
      r->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    // Size, compressed size, method and CRC are all reported as valid, which lets libzip store the
    // data unchanged instead of deflating it again.
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = r->d->size;
      st->comp_size = r->d->data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = r->d->crc;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&r->error, data, len);
    // libzip sends FREE once it is done with the source, and the RawSource is deleted here; from
    // zip_source_function's success on, libzip owns it.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&r->error);
      delete r;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The -1 ends the list of supported commands; any other command reaches the default case.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

platform::Status ZipWriter::AddCompressed(const Deflated& data, const std::string& name) {
  // Only a pointer to data is kept and libzip reads it at zip_close, so data must stay alive until
  // Close returns.
  auto* raw = new RawSource{&data, 0, {}};
  zip_error_init(&raw->error);
  zip_source_t* src = zip_source_function(za_, RawSourceCallback, raw);
  // Without a source, libzip never sends FREE, so the RawSource is released here.
  if (src == nullptr) {
    zip_error_fini(&raw->error);
    delete raw;
    return platform::Fail(ArchiveError(za_));
  }
  const zip_int64_t i = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_GUESS);
  if (i < 0) {
    // Freeing the source sends FREE to the callback, which deletes the RawSource; deleting it here
    // as well would free it twice.
    zip_source_free(src);
    return platform::Fail(ArchiveError(za_));
  }
  return Plain(i);
}

// After the first call za_ is null, so later calls, and the destructor, do nothing; on failure the
// archive is discarded so no partial file stays at the path.
platform::Status ZipWriter::Close() {
  if (za_ == nullptr) return {};
  if (zip_close(za_) != 0) {
    std::string err = ArchiveError(za_);
    zip_discard(za_);
    za_ = nullptr;
    return platform::Fail(std::move(err));
  }
  za_ = nullptr;
  return {};
}

// Opens the archive read-only and discards it on every return path.
platform::Result<ZipTotals> ReadZipTotals(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return platform::Fail("open " + path + ": " + CodeError(code));
  ZipTotals t;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  // A negative entry count from libzip is treated as an empty archive.
  t.entries = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  for (zip_uint64_t i = 0; i < t.entries; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0) {
      std::string err = ArchiveError(za);
      zip_discard(za);
      return platform::Fail("read " + path + ": " + err);
    }
    // Only entries whose stat carries a valid size add to the total.
    if ((st.valid & ZIP_STAT_SIZE) != 0) t.uncompressed += st.size;
  }
  zip_discard(za);
  return t;
}

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
// Fixed lengths from the ZIP format: 22 bytes for the end record, 46 for a central header before
// its variable fields, and at most 0xFFFF bytes of archive comment after the end record.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kMaxComment = 0xFFFF;

// Little-endian reads, as the ZIP format stores its integers.
std::uint32_t U16(const char* b) {
  return static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8);
}
std::uint32_t U32(const char* b) { return U16(b) | (U16(b + 2) << 16); }

}  // namespace

// Works in place on a finished, closed archive; offsets below are the ZIP format's fixed header
// fields.
platform::Status ClearEntryTimes(const std::string& path) {
  auto bad = [&] { return platform::Fail("unexpected zip layout in " + path); };
  auto f = platform::fsutil::OpenReadWrite(path);
  if (!f) return std::unexpected(f.error());
  auto info = f->Stat();
  if (!info) return std::unexpected(info.error());
  const std::uint64_t size = info->size;
  if (size < kEndSize) return bad();

  // The end record sits at the end, possibly followed by a comment.
  const std::uint64_t tail_at = size > kEndSize + kMaxComment ? size - kEndSize - kMaxComment : 0;
  // The end record must start within the last 22 + 65535 bytes; for a 70000-byte file, tail_at =
  // 70000 - 22 - 65535 = 4443, and a file of 100 bytes is read whole.
  std::string tail(size - tail_at, '\0');
  if (auto n = f->ReadAt(tail.data(), tail.size(), tail_at); !n || *n != tail.size()) return bad();
  size_t end = std::string::npos;
  // Scans backwards from the last offset where a whole end record fits, so the match nearest the
  // file's end is taken.
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (U32(tail.data() + at) == kEndSig) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return bad();
  const char* e = tail.data() + end;
  // Entry count, central directory size and central directory offset sit at offsets 10, 12 and 16
  // of the end record.
  const std::uint32_t count = U16(e + 10);
  const std::uint32_t cd_size = U32(e + 12);
  const std::uint32_t cd_offset = U32(e + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) return bad();  // zip64
  // tail_at + end is the absolute offset of the end record, and the central directory must finish
  // at or before it.
  if (static_cast<std::uint64_t>(cd_offset) + cd_size > tail_at + end) return bad();

  std::string cd(cd_size, '\0');
  if (auto n = f->ReadAt(cd.data(), cd.size(), cd_offset); !n || *n != cd.size()) return bad();
  static constexpr char kZero[4] = {};
  size_t p = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p + kCentralSize > cd.size() || U32(cd.data() + p) != kCentralSig) return bad();
    // Offset 42 of a central header holds where that entry's local header starts, which must lie
    // before the central directory.
    const std::uint32_t local = U32(cd.data() + p + 42);
    char sig[4];
    if (local >= cd_offset) return bad();
    if (auto n = f->ReadAt(sig, 4, local); !n || *n != 4 || U32(sig) != kLocalSig) return bad();
    // Local header time and date share the 4 bytes at offset 10, and are written straight to the
    // file.
    if (auto w = f->WriteAt(std::string_view(kZero, 4), local + 10); !w) return w;  // local: time, date
    // The central copy of the same fields is cleared in memory and written back once after the
    // loop.
    std::memset(cd.data() + p + 12, 0, 4);                                         // central: time, date
    // The next header follows the fixed 46 bytes plus the name, extra and comment lengths stored
    // at offsets 28, 30 and 32.
    p += kCentralSize + U16(cd.data() + p + 28) + U16(cd.data() + p + 30) + U16(cd.data() + p + 32);
  }
  // A bad entry midway returns before this write, and the local headers already cleared stay
  // cleared.
  if (auto w = f->WriteAt(cd, cd_offset); !w) return w;
  return f->Close();
}

}  // namespace internal::packager
