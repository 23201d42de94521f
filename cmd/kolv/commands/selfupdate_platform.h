#pragma once
// What the self-update needs to know about the system it runs on: the
// platform's name in the download area, the published asset names, and how
// this process finds its own file and arguments. A Windows build puts
// "windows", GetModuleFileNameW and the parsed command line here.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace cmd::kolv::commands {

inline constexpr const char* kUpdatePlatform = "linux";
inline constexpr const char* kUpdateAsset = "kolv";
inline constexpr const char* kUpdateSignatureAsset = "kolv.sig";

// The running executable's file, links resolved, as it was when the process
// started: the entry point asks first. Asked later, the kernel would name a
// file that another run's update has replaced meanwhile "<path> (deleted)".
inline const platform::Result<std::string>& executablePath() {
  static const platform::Result<std::string> path = []() -> platform::Result<std::string> {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return platform::Fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    if (static_cast<std::size_t>(n) >= buf.size()) return platform::Fail("readlink /proc/self/exe: path too long");
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }();
  return path;
}

// This process's arguments without the program name.
inline std::vector<std::string> processArguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.emplace_back(all, start, i - start);
      start = i + 1;
    }
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace cmd::kolv::commands
