#include "internal/packager/ziparchive.h"

#include <zip.h>

namespace internal::packager {

namespace {

// Deflate at zlib's default level, the trade-off zip tools use by default.
constexpr zip_uint32_t kDeflateLevel = 6;

std::string ArchiveError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

std::string CodeError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

}  // namespace

platform::Result<ZipWriter> ZipWriter::Create(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (za == nullptr) return platform::Fail("open " + path + ": " + CodeError(code));
  return ZipWriter(za);
}

ZipWriter::~ZipWriter() {
  if (za_ != nullptr) zip_discard(za_);
}

platform::Status ZipWriter::Plain(std::int64_t index) {
  const auto i = static_cast<zip_uint64_t>(index);
  // DOS as the creating system with no attributes: no permission bits.
  if (zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_DOS, 0) != 0) return platform::Fail(ArchiveError(za_));
  return {};
}

platform::Status ZipWriter::AddDirectory(const std::string& name) {
  const zip_int64_t i = zip_dir_add(za_, name.c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return platform::Fail(ArchiveError(za_));
  // Stored: no data, and no compressor set up for nothing.
  if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0) != 0) {
    return platform::Fail(ArchiveError(za_));
  }
  return Plain(i);
}

platform::Status ZipWriter::AddFile(const std::string& path, const std::string& name) {
  zip_source_t* src = zip_source_file(za_, path.c_str(), 0, -1);
  if (src == nullptr) return platform::Fail(ArchiveError(za_));
  const zip_int64_t i = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_GUESS);
  if (i < 0) {
    zip_source_free(src);
    return platform::Fail(ArchiveError(za_));
  }
  if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, kDeflateLevel) != 0) {
    return platform::Fail(ArchiveError(za_));
  }
  return Plain(i);
}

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

platform::Result<ZipTotals> ReadZipTotals(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (za == nullptr) return platform::Fail("open " + path + ": " + CodeError(code));
  ZipTotals t;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  t.entries = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  for (zip_uint64_t i = 0; i < t.entries; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0) {
      std::string err = ArchiveError(za);
      zip_discard(za);
      return platform::Fail("read " + path + ": " + err);
    }
    if ((st.valid & ZIP_STAT_SIZE) != 0) t.uncompressed += st.size;
  }
  zip_discard(za);
  return t;
}

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

std::uint32_t U16(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
void Zero(std::string& b, size_t at, size_t n) {
  for (size_t i = 0; i < n; ++i) b[at + i] = '\0';
}

}  // namespace

platform::Status ClearEntryTimes(std::string& b) {
  auto bad = [] { return platform::Fail("unexpected zip layout"); };
  if (b.size() < kEndSize) return bad();
  // The end record sits at the end, possibly followed by a comment.
  size_t end = std::string::npos;
  const size_t lowest = b.size() > kEndSize + 0xFFFF ? b.size() - kEndSize - 0xFFFF : 0;
  for (size_t at = b.size() - kEndSize + 1; at-- > lowest;) {
    if (U32(b, at) == kEndSig) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return bad();
  const std::uint32_t count = U16(b, end + 10);
  const std::uint32_t cd_size = U32(b, end + 12);
  const std::uint32_t cd_offset = U32(b, end + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) return bad();  // zip64
  if (static_cast<std::uint64_t>(cd_offset) + cd_size > end) return bad();

  size_t p = cd_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p + kCentralSize > end || U32(b, p) != kCentralSig) return bad();
    const size_t local = U32(b, p + 42);
    if (local == 0xFFFFFFFF || local + kLocalSize > cd_offset || U32(b, local) != kLocalSig) return bad();
    Zero(b, p + 12, 4);     // central: time and date
    Zero(b, local + 10, 4); // local: time and date
    p += kCentralSize + U16(b, p + 28) + U16(b, p + 30) + U16(b, p + 32);
  }
  return {};
}

}  // namespace internal::packager
