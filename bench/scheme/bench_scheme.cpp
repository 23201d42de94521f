// Timings of the app-package schema library.
//   bench_scheme startup [--runs N]   start-up compilation of the 22 documents:
//                                     the first in this process, then N more
//   bench_scheme phases               the first compilation split into adding
//                                     the texts and compiling them
//   bench_scheme validate DIR         read, parse and validate every *.json of
//                                     DIR against the extension-translations
//                                     schema
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/jsonlib/json.h"
#include <malloc.h>
#include <sys/resource.h>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "scheme/apppackage/schema_cache.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional microseconds.
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Gives the process's minor page faults so far. Callers subtract two readings taken around the
// step they measure.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The first call is timed and its faults counted on their own, since every later call runs after
// it in the same process. runs of 0 or less stop after the first call. The median is the upper
// middle of the sorted times.
int Startup(int runs) {
  const long faults_before = MinorFaults();
  auto start = Clock::now();
  auto first = scheme::apppackage::loadAllValidationSchemas();
  const double first_us = Micros(Clock::now() - start);
  const long faults = MinorFaults() - faults_before;
  if (!first) {
    std::fprintf(stderr, "Unable to load validation schemas: %s\n", first.error().Text().c_str());
    return 1;
  }
  std::printf("startup compile, first in process: %.1f us\n", first_us);
  std::printf("startup compile, page faults: %ld\n", faults);
  if (runs <= 0) return 0;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    auto again = scheme::apppackage::loadAllValidationSchemas();
    times.push_back(Micros(Clock::now() - start));
    // A failed repeat returns 1 without a message.
    if (!again) return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("startup compile, repeated %d times: median %.1f us\n", runs, times[times.size() / 2]);
  return 0;
}

// The first start-up compilation split into adding the texts and compiling
// them, with the page faults of each: where a fresh process spends its time.
int Phases() {
  namespace js = platform::jsonschema;
  // Adds every start-up schema's raw text to one loader, then compiles each schema by its ID. Each
  // phase gets its own time and fault count. A missing text or a failed add or compile returns 1
  // with no message.
  const auto schemas = scheme::apppackage::StartupSchemas();
  js::Loader loader;
  long faults = MinorFaults();
  auto start = Clock::now();
  for (scheme::Schema s : schemas) {
    auto raw = s.GetRawMessage();
    if (!raw || !loader.AddText(*raw)) return 1;
  }
  const double add_us = Micros(Clock::now() - start);
  const long add_faults = MinorFaults() - faults;
  faults = MinorFaults();
  start = Clock::now();
  for (scheme::Schema s : schemas)
    if (!loader.Compile(s.ID())) return 1;
  const double compile_us = Micros(Clock::now() - start);
  const long compile_faults = MinorFaults() - faults;
  // Read after both phases while the loader is still alive, so the bytes in allocated chunks
  // include what it holds.
  const auto heap = mallinfo2();
  std::printf("add %.1f us (%ld faults), compile %.1f us (%ld faults), heap in use %zu KiB\n", add_us, add_faults,
              compile_us, compile_faults, heap.uordblks / 1024);
  return 0;
}

// Lists DIR without recursing and validates only names ending in ".json". A text that ValidateText
// rejects outright counts as invalid with no violations, while a read failure stops with 1.
int Validate(const std::string& dir) {
  auto schema = scheme::apppackage::GetPreloadedSchema(scheme::ExtensionTranslations);
  if (!schema) {
    std::fprintf(stderr, "%s\n", schema.error().Text().c_str());
    return 1;
  }
  auto entries = platform::fsutil::ReadDir(dir);
  if (!entries) {
    std::fprintf(stderr, "%s\n", entries.error().Text().c_str());
    return 1;
  }
  std::size_t files = 0, invalid = 0, violations = 0;
  const auto start = Clock::now();
  for (const auto& e : *entries) {
    if (!e.name.ends_with(".json")) continue;
    auto text = platform::fsutil::ReadFile(platform::fsutil::Join({dir, e.name}));
    if (!text) return 1;
    auto found = schema->ValidateText(*text);
    ++files;
    if (!found) {
      ++invalid;
      continue;
    }
    if (!found->empty()) ++invalid;
    violations += found->size();
  }
  // Covers reading as well as validating every file, converted to milliseconds.
  const double ms = Micros(Clock::now() - start) / 1000;
  std::printf("kolv: %zu files, %zu invalid, %zu violations, %.1f ms\n", files, invalid, violations, ms);
  return 0;
}

}  // namespace

// --runs is honoured only as exactly two arguments after "startup". Any other extra arguments are
// ignored, and 100 runs are used.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "startup") {
    int runs = 100;
    if (args.size() == 3 && args[1] == "--runs") runs = std::atoi(args[2].c_str());
    return Startup(runs);
  }
  if (args.size() == 1 && args[0] == "phases") return Phases();
  if (args.size() == 2 && args[0] == "validate") return Validate(args[1]);
  std::fprintf(stderr, "usage: bench_scheme startup [--runs N] | phases | validate DIR\n");
  return 2;
}
