// The ignore file's reader and the glob matcher behind it, over a small
// extension tree that is also the working directory (relative patterns
// expand against it).
//
// Holds for every input: the patterns are the file's lines less line ends,
// empty lines, comments and over-long lines, in file order; a path is
// ignored when a pattern equals it, its extension or its base name, and the
// matcher answers as the one-off check does; a matcher drawing on
// expansions another matcher made answers as one of its own; the way to a
// target is judged as prefix by prefix; every match of an expansion exists
// and matches its pattern; a pattern with its meta characters escaped
// matches its own text; the compiled matcher answers as Go's, which reads
// the pattern's text at every try, for the tree's names and the input's
// lines.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/common/fuzz.h"
#include "platform/fsutil/match.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/testing_match.h"
#include "scheme/apppackage/ignore.h"

namespace kolv::fuzz::ignore_target {

namespace fs = std::filesystem;
namespace fsutil = platform::fsutil;
namespace apppackage = scheme::apppackage;

// Directory entries one expansion may read here: the tree holds a few dozen,
// so this only cuts short patterns that climb out of it.
constexpr std::size_t kGlobBudget = 2000;
// Patterns of one input whose expansions and matches are checked one by one.
constexpr std::size_t kPatternsChecked = 4;
// Lines of one input each of those patterns is also matched against.
constexpr std::size_t kLinesAsNames = 16;
// The most pattern bytes times name bytes compared with the plain matcher,
// whose cost is about their product.
constexpr std::size_t kReferenceWork = 1 << 16;

struct Tree {
  fs::path root;
  std::vector<std::string> paths;  // absolute, as a walk gives them
};

const Tree& TheTree() {
  static const Tree tree = [] {
    Tree t;
    t.root = kolv::fuzz::ScratchDir() / "extension";
    const char* files[] = {
        "manifest.json", "a.map", "b.js", "b.js.map", ".kolvignore", "node_modules/x/index.js",
        "dist/app.js", "dist/app.js.map", "plugins/p/config.json", "plugins/p/public/index.html",
        "plugins/p/node_modules/y.js", ".git/HEAD", "sub/dir/deep.txt", "sub/[x].txt", "sub/*star",
        "sub/q?.txt", "sub/back\\slash", "assets/translations/en.json", "node_modulesx/z.js",
    };
    for (const char* f : files) {
      const fs::path p = t.root / f;
      fs::create_directories(p.parent_path());
      kolv::fuzz::WriteFile(p, f);
    }
    // Links an expansion must not follow out of the tree or round in a loop.
    const fs::path outside = kolv::fuzz::ScratchDir() / "outside";
    for (const char* f : {"a.map", "node_modules/x.js", "deep/er/y.txt"}) {
      fs::create_directories((outside / f).parent_path());
      kolv::fuzz::WriteFile(outside / f, f);
    }
    fs::create_directory_symlink(outside, t.root / "sub" / "out");
    fs::create_directory_symlink("..", t.root / "sub" / "loop");
    for (auto it = fs::recursive_directory_iterator(t.root); it != fs::recursive_directory_iterator(); ++it) {
      t.paths.push_back(it->path().string());
    }
    return t;
  }();
  return tree;
}

// The file's patterns by the rules of the format, written out plainly.
std::vector<std::string> ExpectedPatterns(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    const size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    if (line.size() >= apppackage::kMaxIgnoreLine) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    out.emplace_back(line);
  }
  return out;
}

std::string QuoteMeta(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '-' || c == '^') out += '\\';
    out += c;
  }
  return out;
}

// Whether a path an expansion gave (relative to the tree, or absolute)
// stays in the tree without passing a link.
bool InsideTree(const std::string& path, const Tree& tree) {
  const std::string clean = fsutil::Clean(path);
  std::string rel = clean;
  if (fsutil::IsAbs(clean)) {
    const std::string root = tree.root.string();
    if (!clean.starts_with(root + "/")) return false;
    rel = clean.substr(root.size() + 1);
  }
  return rel != ".." && !rel.starts_with("../") && !rel.starts_with("sub/out") && !rel.starts_with("sub/loop");
}

// The compiled pattern against Go's matcher written out plainly, which
// reads the pattern's text at every try (so only names it can try cheaply).
void CheckMatch(const std::string& pattern, const platform::Result<fsutil::GlobPattern>& compiled,
                const std::string& name) {
  if (pattern.size() * (name.size() + 1) > kReferenceWork) return;
  const auto want = fsutil::testing::ReferenceMatch(pattern, name);
  KOLV_FUZZ_CHECK(compiled.has_value() == want.has_value());
  if (compiled && want) KOLV_FUZZ_CHECK(compiled->Matches(name) == *want);
}

void CheckPattern(const std::string& pattern, const std::vector<std::string>& lines, const Tree& tree) {
  auto self = fsutil::Match(QuoteMeta(pattern), pattern);
  KOLV_FUZZ_CHECK(self && *self);
  const auto compiled = fsutil::GlobPattern::Compile(pattern);
  auto once = fsutil::Match(pattern, "");
  KOLV_FUZZ_CHECK(once.has_value() == compiled.has_value());
  if (!once) KOLV_FUZZ_CHECK(platform::Is<fsutil::BadPattern>(once.error()));
  for (const auto& path : tree.paths) {
    CheckMatch(pattern, compiled, fsutil::Base(path));
    CheckMatch(pattern, compiled, path.substr(tree.root.string().size() + 1));
  }
  for (std::size_t i = 0; i < lines.size() && i < kLinesAsNames; ++i) CheckMatch(pattern, compiled, lines[i]);
  if (!fsutil::HasMeta(pattern)) {
    for (const auto& path : tree.paths) {
      const std::string base = fsutil::Base(path);
      auto m = fsutil::Match(pattern, base);
      KOLV_FUZZ_CHECK(m && *m == (pattern == base));
    }
  }
  auto globbed = fsutil::GlobBounded(pattern, kGlobBudget);
  if (!globbed) {
    KOLV_FUZZ_CHECK(platform::Is<fsutil::BadPattern>(globbed.error()));
    return;
  }
  const bool plain = fsutil::Clean(pattern) == pattern;
  for (const auto& found : globbed->matches) {
    // Only the tree holds still: what lies beyond it may come and go. A
    // match is cleaned as it is joined, so "sub/out/../*" (through a link)
    // names "sub/<what lies beside outside>": only a clean pattern's
    // matches name what they found.
    if (plain && InsideTree(found, tree)) {
      std::error_code ec;
      KOLV_FUZZ_CHECK(fs::symlink_status(found, ec).type() != fs::file_type::not_found);
    }
    if (plain && fsutil::HasMeta(pattern)) {
      auto m = fsutil::Match(pattern, found);
      KOLV_FUZZ_CHECK(m && *m);
    }
  }
}

// The working directory is the tree only while an input runs: libFuzzer
// reads its corpus and writes what it finds by paths relative to its own
// (the driver makes -artifact_prefix absolute for that).
struct InTree {
  explicit InTree(const Tree& tree) : start(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (start < 0 || ::chdir(tree.root.c_str()) != 0) kolv::fuzz::Broken("chdir", __FILE__, __LINE__);
  }
  ~InTree() {
    if (::fchdir(start) != 0) kolv::fuzz::Broken("fchdir", __FILE__, __LINE__);
    ::close(start);
  }
  int start;
};

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& tree = TheTree();
  const InTree inTree(tree);
  const std::string_view text = Text(data, size);
  const fs::path file = kolv::fuzz::ScratchDir() / "ignore-file";
  kolv::fuzz::WriteFile(file, text);

  auto dir = fsutil::Root::Open(file.parent_path().string(), "the scratch directory");
  KOLV_FUZZ_CHECK(dir.has_value());
  auto patterns = apppackage::GetIgnorePatterns(*dir, file.filename().string(), [](const std::string&) {});
  KOLV_FUZZ_CHECK(patterns.has_value());
  KOLV_FUZZ_CHECK(*patterns == ExpectedPatterns(text));

  const apppackage::IgnoreMatcher matcher(*patterns, [](const std::string&) {});
  const bool within = std::none_of(patterns->begin(), patterns->end(), [](const std::string& p) {
    return fsutil::IsAbs(p) || p.find("..") != std::string::npos;
  });
  // Half the patterns in a file of their own, expanded after a file of the
  // other half on one budget: they take only what they reached themselves.
  const std::vector<std::string> first(patterns->begin(), patterns->begin() + patterns->size() / 2);
  const std::vector<std::string> second(patterns->begin() + patterns->size() / 2, patterns->end());
  auto budget = apppackage::MakeIgnoreBudget(kGlobBudget);
  const apppackage::IgnoreMatcher before(first, nullptr, budget);
  if (within) (void)before.ShouldIgnore(tree.paths[0]);
  const apppackage::IgnoreMatcher after(second, nullptr, budget);
  const apppackage::IgnoreMatcher alone(second, nullptr, kGlobBudget);
  auto root = fsutil::Root::Open(tree.root.string());
  KOLV_FUZZ_CHECK(root.has_value());
  for (std::size_t i = 0; i < tree.paths.size(); ++i) {
    const std::string& path = tree.paths[i];
    const bool ignored = matcher.ShouldIgnore(path);
    // The one-off check expands every pattern again, so one path shows that
    // it agrees; patterns that reach beyond the tree may see it change.
    if (i == 0 && within) KOLV_FUZZ_CHECK(ignored == apppackage::ShouldIgnore(path, *patterns));
    if (within) {
      const bool shared = after.ShouldIgnore(path);
      if (!budget->glob.exhausted) KOLV_FUZZ_CHECK(shared == alone.ShouldIgnore(path));
    }
    for (const auto& p : *patterns) {
      if (p == path || p == fsutil::Base(path) || (!fsutil::Ext(path).empty() && p == fsutil::Ext(path))) {
        KOLV_FUZZ_CHECK(ignored);
      }
    }
    // The way to each path of the tree, judged twice (the second time from
    // what the first one learned), as the walk judges each prefix.
    const std::string rel = path.substr(tree.root.string().size() + 1);
    bool prefixes = false;
    for (std::size_t end = 0; end != std::string::npos && !prefixes;) {
      end = rel.find('/', end + 1);
      prefixes = matcher.ShouldIgnore(root->Full(rel.substr(0, end)));
    }
    KOLV_FUZZ_CHECK(apppackage::IgnoredOnTheWay(matcher, *root, rel) == prefixes);
    KOLV_FUZZ_CHECK(apppackage::IgnoredOnTheWay(matcher, *root, rel) == prefixes);
  }
  for (std::size_t i = 0; i < patterns->size() && i < kPatternsChecked; ++i) {
    CheckPattern((*patterns)[i], *patterns, tree);
  }
  return 0;
}

const Register registered("ignore", TestOneInput);

}  // namespace kolv::fuzz::ignore_target
