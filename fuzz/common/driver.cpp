// libFuzzer's entry points for the one executable of every target: the
// name it was started by picks the target.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/common/fuzz.h"

namespace kolv::fuzz {
namespace {

std::map<std::string, TestOneInput>& Targets() {
  static std::map<std::string, TestOneInput> targets;
  return targets;
}

TestOneInput chosen = nullptr;

// Some targets change the working directory while an input runs, so a
// relative or missing -artifact_prefix is made to name the starting one.
void AbsoluteArtifactPrefix(int* argc, char*** argv) {
  constexpr std::string_view kPrefix = "-artifact_prefix=";
  static std::vector<std::string> args(*argv, *argv + *argc);
  static std::vector<char*> pointers;
  const std::filesystem::path here = std::filesystem::current_path();
  bool given = false;
  for (auto& a : args) {
    if (!a.starts_with(kPrefix)) continue;
    given = true;
    if (a.size() > kPrefix.size() && a[kPrefix.size()] != '/') {
      a = std::string(kPrefix) + (here / a.substr(kPrefix.size())).string();
    }
  }
  if (!given) args.push_back(std::string(kPrefix) + here.string() + "/");
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

}  // namespace

Register::Register(const char* name, TestOneInput test) { Targets()[name] = test; }

}  // namespace kolv::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  auto& targets = kolv::fuzz::Targets();
  const std::string name = std::filesystem::path((*argv)[0]).filename().string();
  auto it = targets.find(name);
  if (it == targets.end()) {
    std::fprintf(stderr, "start this as one of the targets (a link named after it):");
    for (const auto& [target, test] : targets) std::fprintf(stderr, " %s", target.c_str());
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  kolv::fuzz::chosen = it->second;
  kolv::fuzz::AbsoluteArtifactPrefix(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kolv::fuzz::chosen(data, size);
}
