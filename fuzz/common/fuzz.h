#pragma once
// What the fuzz targets share. A broken property ends the run the way a
// sanitizer report does (an abort), so libFuzzer saves the input that broke
// it. Files go below the process's scratch directory, inside TMPDIR, which
// the scripts that run the targets create and remove.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace kolv::fuzz {

[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "==fuzz== property broken at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define KOLV_FUZZ_CHECK(cond) ((cond) ? void(0) : ::kolv::fuzz::Broken(#cond, __FILE__, __LINE__))

// The targets share one executable, whose name (a link per target) says
// which one runs; each registers itself under its name.
using TestOneInput = int (*)(const std::uint8_t* data, std::size_t size);
struct Register {
  Register(const char* name, TestOneInput test);
};

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A directory of this process's own, made on first use and removed at a
// normal exit.
inline const std::filesystem::path& ScratchDir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::error_code ec;
      std::filesystem::path base = std::filesystem::temp_directory_path(ec);
      if (ec) base = "/tmp";
      std::string pattern = (base / "kolv-fuzz-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) Broken("mkdtemp", __FILE__, __LINE__);
      path = pattern;
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Dir dir;
  return dir.path;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Broken(("cannot write " + path.string()).c_str(), __FILE__, __LINE__);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether text holds a byte that drives a terminal: a C0 control other than
// line feed and tab, DEL, or a C1 control in its UTF-8 form.
inline bool HasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace kolv::fuzz
