#pragma once
// A file read in pieces as a stream asks for them; a read failure ends the
// stream like its end, so a decoder reports the value as truncated.

#include <cstddef>
#include <streambuf>
#include <vector>

#include "platform/fsutil/fs.h"

namespace platform::fsutil {

class FileStreamBuf final : public std::streambuf {
 public:
  explicit FileStreamBuf(File& file, std::size_t size = 65536) : file_(file), buf_(size) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    auto n = file_.Read(buf_.data(), buf_.size());
    if (!n || *n == 0) return traits_type::eof();
    setg(buf_.data(), buf_.data(), buf_.data() + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  File& file_;
  std::vector<char> buf_;
};

}  // namespace platform::fsutil
