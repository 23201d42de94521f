// The local ETags of one tree, as a develop sync takes them; prints the file
// count and the process's peak resident memory in KiB.
#include <sys/resource.h>

#include <cstdio>

#include "cmd/kolv/commands/develop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_etags <extension root>\n");
    return 2;
  }
  auto etags = cmd::kolv::commands::getLocalEtags(argv[1], {}, 0);
  if (!etags) {
    std::fprintf(stderr, "%s\n", etags.error().Text().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%zu %ld\n", etags->size(), usage.ru_maxrss);
  return 0;
}
