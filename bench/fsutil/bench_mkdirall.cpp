// Unpacks a tree the way the scaffolder does, through a Root: for each of
// <entries> files, its directory <depth> levels deep is made with MkdirAll and
// the file created in it. Prints the wall time in milliseconds, and on a
// failure the time until then and the failure (exit code 1).
//
//   bench_mkdirall <empty directory> <depth> <entries>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/fsutil/root.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_mkdirall <empty directory> <depth> <entries>\n");
    return 2;
  }
  const int depth = std::atoi(argv[2]), entries = std::atoi(argv[3]);
  auto root = platform::fsutil::Root::Open(argv[1], "the destination directory");
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().Text().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto ms = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  const auto failed = [&](const platform::Error& e) {
    const std::string text = e.Text();
    std::printf("%lld failed: %s...%s\n", ms(), text.substr(0, 60).c_str(), text.substr(text.size() - std::min<std::size_t>(text.size(), 40)).c_str());
    return 1;
  };
  for (int e = 0; e < entries; ++e) {
    std::string dir = "e" + std::to_string(e);
    for (int i = 1; i < depth; ++i) dir += "/d";
    if (auto made = root->MkdirAll(dir, 0777); !made) return failed(made.error());
    if (auto file = root->Create(dir + "/f", 0666, true); !file) return failed(file.error());
  }
  std::printf("%lld\n", ms());
  return 0;
}
