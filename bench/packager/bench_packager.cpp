// Times Package on an extension directory: bench_packager <extension> <output-dir> [runs]
// Prints one line per run: "<seconds> <zip path>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/packager/packager.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <extension> <output-dir> [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto zip = internal::packager::Package(argv[1], argv[2]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!zip) {
      std::fprintf(stderr, "%s\n", zip.error().Text().c_str());
      return 1;
    }
    std::printf("%.3f %s\n", took.count(), zip->c_str());
  }
  return 0;
}
