/*
 * Lexical path operations on strings that never touch the file system. Clean rewrites a path in
 * one pass, copying elements into an output buffer and cutting that buffer back for each "..". It
 * is skipped when AlreadyClean finds nothing to change, and Join and JoinList use both checks.
 * Base, Dir, Ext and Split scan back from the end to the last separator. Rel cleans both paths,
 * walks their shared leading elements, then climbs out of what is left of base.
 */
#include "platform/fsutil/path.h"

namespace platform::fsutil {

namespace {

// No empty, "." or ".." element and no trailing separator: Clean would give
// the path back as it is. Most paths are like this, and checking is cheaper
// than rebuilding.
bool AlreadyClean(std::string_view path) {
  const size_t n = path.size();
  size_t start = 0;
  // The path is non-empty here: Clean returns early on "", and JoinElements calls this only after
  // appending an element.
  if (IsSeparator(path[0])) {
    if (n == 1) return true;
    start = 1;
  }
  while (start < n) {
    size_t end = start;
    while (end < n && !IsSeparator(path[end])) ++end;
    const size_t len = end - start;
    // Two separators in a row, as in "a//b", leave an empty element.
    if (len == 0) return false;
    if (path[start] == '.' && (len == 1 || (len == 2 && path[start + 1] == '.'))) return false;
    if (end == n) return true;
    start = end + 1;
  }
  return false;  // a trailing separator
}

}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  if (AlreadyClean(path)) return std::string(path);
  const bool rooted = IsSeparator(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // where out can no longer be backtracked
  if (rooted) {
    out.push_back(kSeparator);
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;
      // For "a/b/.." out is "a/b" when the ".." is met: w walks back to the separator at index 1,
      // and the resize leaves "a". For "/.." out is just "/", equal to dotdot, so a rooted path
      // drops the "..".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !IsSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(kSeparator);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(kSeparator);
      for (; r < n && !IsSeparator(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

template <class List>
std::string JoinElements(const List& elems) {
  size_t size = 0;
  for (const auto& e : elems) size += e.size() + 1;
  std::string joined;
  joined.reserve(size);
  bool any = false;
  for (const auto& e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back(kSeparator);
    joined += e;
    any = true;
  }
  if (!any) return "";
  // The joined text can still hold "." or ".." elements or doubled separators: {"a/", "b/"} joins
  // to "a//b/", which cleans to "a/b".
  if (AlreadyClean(joined)) return joined;
  return Clean(joined);
}

}  // namespace

std::string JoinList(const std::vector<std::string>& elems) { return JoinElements(elems); }

std::string Join(std::initializer_list<std::string_view> elems) { return JoinElements(elems); }

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::string(1, kSeparator);
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string Dir(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  // For "abc" the prefix is empty and cleans to "."; for "a//b/" the prefix is the whole path.
  std::string dir = Clean(path.substr(0, i));
  return dir;
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && !IsSeparator(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::pair<std::string, std::string> Split(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return {std::string(path.substr(0, i)), std::string(path.substr(i))};
}

bool IsAbs(std::string_view path) { return !path.empty() && IsSeparator(path[0]); }

std::string ToSlash(std::string_view path) {
  std::string s(path);
  if constexpr (kSeparator != '/') {
    for (char& c : s) {
      if (c == kSeparator) c = '/';
    }
  }
  return s;
}

std::string FromSlash(std::string_view path) {
  std::string s(path);
  if constexpr (kSeparator != '/') {
    for (char& c : s) {
      if (c == '/') c = kSeparator;
    }
  }
  return s;
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  const std::string base = Clean(basepath);
  const std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  std::string_view b = base;
  std::string_view t = targ;
  if (b == ".") b = "";
  const bool base_slashed = !b.empty() && IsSeparator(b[0]);
  const bool targ_slashed = !t.empty() && IsSeparator(t[0]);
  auto cannot = [&] {
    return Fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  if (base_slashed != targ_slashed) return cannot();
  const size_t bl = b.size();
  const size_t tl = t.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && !IsSeparator(b[bi])) ++bi;
    while (ti < tl && !IsSeparator(t[ti])) ++ti;
    if (t.substr(t0, ti - t0) != b.substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // A ".." left in base where the paths part cannot be climbed back out of: for base ".." and
  // target "." this compares "." with ".." and fails.
  if (b.substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // One ".." is written per remaining base element: for base "a/b/c" and target "a/c/d" the rest
    // "b/c" holds one separator, giving "../..", then "/c/d" is appended.
    size_t seps = 0;
    for (size_t i = b0; i < bl; ++i) {
      if (IsSeparator(b[i])) ++seps;
    }
    std::string out = "..";
    for (size_t i = 0; i < seps; ++i) {
      out.push_back(kSeparator);
      out += "..";
    }
    if (t0 != tl) {
      out.push_back(kSeparator);
      out += t.substr(t0);
    }
    return out;
  }
  return std::string(t.substr(t0));
}

}  // namespace platform::fsutil
