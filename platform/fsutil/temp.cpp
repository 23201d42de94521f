/*
 * Makes temporary directories and files under random names, each returned as a TempPath from
 * exits::Make. A pattern that holds a separator is rejected, and any other pattern is split at its
 * last star. FirstFreeName then tries random names until the create callback succeeds. The file
 * functions capture the descriptor opened inside the callback and wrap it in a File once Make
 * succeeds.
 */
#include "platform/fsutil/temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>

#include "platform/fsutil/path.h"

namespace platform::fsutil {
namespace {

std::string TempRandomPart() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Gives at most ten decimal digits with no leading zeros, so the random part varies in length.
  return std::to_string(rng() % 10000000000ULL);
}

struct Pattern {
  std::string prefix, suffix;
};

// Splits at the last star: "log-*.txt" gives "log-" and ".txt", and "a*b*c" gives "a*b" and "c".
// With no star the whole pattern is the prefix, so the random part is appended.
Pattern SplitPattern(std::string_view pattern) {
  Pattern p{std::string(pattern), ""};
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    p.prefix = std::string(pattern.substr(0, star));
    p.suffix = std::string(pattern.substr(star + 1));
  }
  return p;
}

constexpr int kTempAttempts = 10000;

// The first random name in dir that create (0 or an error number) makes.
std::expected<std::string, int> FirstFreeName(const std::string& dir, const Pattern& p,
                                              const std::function<int(const std::string&)>& create) {
  int err = EEXIST;
  // Only EEXIST retries; any other error ends the loop at once, and when every attempt collides,
  // EEXIST is returned.
  for (int attempt = 0; attempt < kTempAttempts && err == EEXIST; ++attempt) {
    std::string name = Join({dir, p.prefix + TempRandomPart() + p.suffix});
    err = create(name);
    if (err == 0) return name;
  }
  return std::unexpected(err);
}

}  // namespace

Result<TempPath> MakeTempDir(const std::string& dir_in, std::string_view pattern) {
  const std::string dir = dir_in.empty() ? TempDir() : dir_in;
  if (pattern.find(kSeparator) != std::string_view::npos) return Fail(PathError("mkdirtemp", pattern, EINVAL));
  const Pattern p = SplitPattern(pattern);
  auto made = exits::Make(exits::Kind::kTree, [&] {
    return FirstFreeName(dir, p, [](const std::string& name) { return ::mkdir(detail::CPath(name), 0700) == 0 ? 0 : errno; });
  });
  if (!made) return Fail(PathError("mkdirtemp", Join({dir, std::string(pattern)}), made.error()));
  return std::move(*made);
}

Result<TempFile> CreateTempFile(const std::string& path, mode_t perm, exits::Kind kind) {
  int fd = -1;
  auto made = exits::Make(kind, [&]() -> std::expected<std::string, int> {
    // O_EXCL together with O_NOFOLLOW makes the open fail when anything, a dangling link included,
    // already exists at path.
    fd = ::open(detail::CPath(path), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd < 0) return std::unexpected(errno);
    return path;
  });
  if (!made) return Fail(PathError("open", path, made.error()));
  return TempFile{std::move(*made), File(fd, path)};
}

Result<TempFile> CreateTemp(const std::string& dir_in, std::string_view pattern, mode_t perm) {
  const std::string dir = dir_in.empty() ? TempDir() : dir_in;
  if (pattern.find(kSeparator) != std::string_view::npos) return Fail(PathError("createtemp", pattern, EINVAL));
  const Pattern p = SplitPattern(pattern);
  int fd = -1;
  auto made = exits::Make(exits::Kind::kFile, [&] {
    return FirstFreeName(dir, p, [&](const std::string& name) {
      // fd keeps the descriptor of the latest attempt, which is the open one when the callback
      // returns 0.
      fd = ::open(detail::CPath(name), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
      return fd >= 0 ? 0 : errno;
    });
  });
  if (!made) return Fail(PathError("open", Join({dir, std::string(pattern)}), made.error()));
  std::string name = made->Path();
  return TempFile{std::move(*made), File(fd, std::move(name))};
}

}  // namespace platform::fsutil
