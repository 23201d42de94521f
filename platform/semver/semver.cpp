/*
 * Parses version strings at three levels of strictness: Parse, NewVersion and StrictNewVersion,
 * which share Split, Segments and ValidIdentifiers. Version::Compare orders versions by their
 * numbers and then by pre-release, where a pre-release ranks below its release and metadata is
 * ignored. Constraints::Parse turns "||"-separated alternatives, each a list of operator-and-bound
 * terms, into plain comparisons; wildcards, tilde and caret become a lower bound plus an exclusive
 * upper bound computed by NextAt. Check accepts a version when every term of at least one
 * alternative holds for it.
 */
#include "platform/semver/semver.h"

#include <charconv>
#include <optional>

namespace platform::semver {
namespace {

// An empty text is not a number, so an empty segment such as the middle of "1..2" is rejected
// wherever this check applies.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsIdentChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-].
bool ValidIdentifiers(std::string_view s, bool no_leading_zero_numbers) {
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // A leading, trailing or doubled dot yields an empty identifier, which is rejected. Example:
    // "rc..1" and "rc." both fail.
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!IsIdentChar(c)) return false;
    // "01" is rejected here, while "0" and "0a" are accepted; the latter is not all digits, so it
    // is not a number.
    if (no_leading_zero_numbers && IsDigits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool ToNumber(std::string_view s, uint64_t& out) {
  // from_chars reports result_out_of_range for a value above UINT64_MAX. The ptr test rejects a
  // text with characters left over.
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

struct Pieces {
  std::string_view core, pre, meta;
  bool has_pre = false, has_meta = false;
};

// The '+' is split off first, so a dash inside the metadata is not taken as the pre-release start.
// The first remaining dash then splits the pre-release. Example: "1.2.3-rc-1+b-7" gives core
// "1.2.3", pre "rc-1" and meta "b-7".
Pieces Split(std::string_view t) {
  Pieces p;
  size_t plus = t.find('+');
  if (plus != std::string_view::npos) {
    p.meta = t.substr(plus + 1);
    p.has_meta = true;
    t = t.substr(0, plus);
  }
  size_t dash = t.find('-');
  if (dash != std::string_view::npos) {
    p.pre = t.substr(dash + 1);
    p.has_pre = true;
    t = t.substr(0, dash);
  }
  p.core = t;
  return p;
}

// The result always has at least one element: "" gives {""}, and "1..2" gives "1", "" and "2".
std::vector<std::string_view> Segments(std::string_view core) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    out.push_back(core.substr(start, dot == std::string_view::npos ? core.npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

int CompareIdentifiers(std::string_view a, std::string_view b) {
  bool an = IsDigits(a), bn = IsDigits(b);
  if (an && bn) {
    // Compare by value without overflow: strip leading zeros, then length.
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    // After the leading zeros are stripped, a longer digit string is the larger number. Example:
    // "007" against "10" becomes "7" against "10", and the shorter one ranks lower, so no value is
    // converted and none can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (an) return -1;  // numeric identifiers sort before alphanumeric ones
  if (bn) return 1;
  // Two non-numeric identifiers compare byte by byte in ASCII order, so "Beta" sorts before
  // "alpha".
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release ranks above its pre-releases
  if (b.empty()) return -1;
  // Identifiers are compared pairwise. When one list is a prefix of the other, the shorter ranks
  // lower. Example: "alpha.1" < "alpha.1.x", and "alpha.2" > "alpha.10" is false, because 2 < 10
  // numerically.
  auto as = Segments(a), bs = Segments(b);
  for (size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    if (int c = CompareIdentifiers(as[i], bs[i]); c != 0) return c;
  }
  if (as.size() == bs.size()) return 0;
  return as.size() < bs.size() ? -1 : 1;
}

Version Make(const uint64_t (&nums)[3], const Pieces& p, std::string_view text) {
  Version v;
  v.major = nums[0];
  v.minor = nums[1];
  v.patch = nums[2];
  v.prerelease = std::string(p.pre);
  v.metadata = std::string(p.meta);
  // original keeps the text as given, including a leading 'v', while String rebuilds it from the
  // parts.
  v.original = std::string(text);
  return v;
}

constexpr const char* kInvalid = "Invalid Semantic Version";

Result<Version> RangeParse(std::string_view text, bool strict) {
  std::string_view t = text;
  if (!strict && !t.empty() && t[0] == 'v') t.remove_prefix(1);
  Pieces p = Split(t);
  auto segs = Segments(p.core);
  // Non-strict parsing accepts one or two segments and fills the missing ones with 0, so "1.2"
  // becomes 1.2.0. Strict parsing needs exactly three. An empty text gives one empty segment,
  // which the digit check rejects.
  if (segs.size() > 3 || (strict && segs.size() != 3)) return Fail(kInvalid);
  uint64_t nums[3] = {0, 0, 0};
  for (size_t i = 0; i < segs.size(); ++i) {
    if (!IsDigits(segs[i])) return Fail(kInvalid);
    if (strict && segs[i].size() > 1 && segs[i][0] == '0') return Fail(kInvalid);
    if (!ToNumber(segs[i], nums[i])) {
      // Only a segment that is all digits but above UINT64_MAX reaches this message.
      return Fail("Error parsing version segment: strconv.ParseUint: parsing \"" +
                  std::string(segs[i]) + "\": value out of range");
    }
  }
  // In strict mode a numeric pre-release identifier may not have a leading zero, so "1.2.3-01"
  // fails, while metadata is never checked for that.
  if (p.has_pre && !ValidIdentifiers(p.pre, strict)) return Fail(kInvalid);
  if (p.has_meta && !ValidIdentifiers(p.meta, false)) return Fail(kInvalid);
  return Make(nums, p, text);
}

}  // namespace

std::string Version::Core() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// A leading 'v' and an empty pre-release or metadata leave no trace here, so "v1.2" parsed by
// NewVersion prints as "1.2.0".
std::string Version::String() const {
  std::string s = Core();
  if (!prerelease.empty()) s += "-" + prerelease;
  if (!metadata.empty()) s += "+" + metadata;
  return s;
}

int Version::Compare(const Version& o) const {
  if (major != o.major) return major < o.major ? -1 : 1;
  if (minor != o.minor) return minor < o.minor ? -1 : 1;
  if (patch != o.patch) return patch < o.patch ? -1 : 1;
  // Metadata takes no part, so "1.2.3+a" and "1.2.3+b" compare equal.
  return ComparePrerelease(prerelease, o.prerelease);
}

Result<Version> Parse(std::string_view text) {
  auto malformed = [&] { return Fail("malformed version: " + std::string(text)); };
  std::string_view t = text;
  if (!t.empty() && t[0] == 'v') t.remove_prefix(1);
  Pieces p = Split(t);
  auto segs = Segments(p.core);
  uint64_t nums[3] = {0, 0, 0};
  for (size_t i = 0; i < segs.size(); ++i) {
    uint64_t n;
    if (!IsDigits(segs[i]) || !ToNumber(segs[i], n)) return malformed();
    if (i < 3) nums[i] = n;
  }
  if (p.has_pre && !ValidIdentifiers(p.pre, false)) return malformed();
  if (p.has_meta && !ValidIdentifiers(p.meta, false)) return malformed();
  return Make(nums, p, text);
}

Result<Version> NewVersion(std::string_view text) { return RangeParse(text, false); }
Result<Version> StrictNewVersion(std::string_view text) { return RangeParse(text, true); }

// ---------------------------------------------------------------- constraints

namespace {

struct Bound {
  Version v;
  // any means the bound covers every version. wild_minor and wild_patch mark the parts given as
  // wildcards or left out.
  bool wild_minor = false, wild_patch = false, any = false;
};

std::optional<Bound> ParseBound(std::string_view t) {
  Bound b;
  if (t == "*" || t == "x" || t == "X") {
    b.any = true;
    return b;
  }
  if (!t.empty() && t[0] == 'v') t.remove_prefix(1);
  Pieces p = Split(t);
  auto segs = Segments(p.core);
  if (segs.empty() || segs.size() > 3) return std::nullopt;
  uint64_t nums[3] = {0, 0, 0};
  size_t given = 0;
  for (size_t i = 0; i < segs.size(); ++i) {
    auto s = segs[i];
    // Only trailing wildcards are allowed. In "1.x.3", the x stops the number loop and the 3 then
    // fails the wildcard loop. In "x.1", the 1 fails.
    if (s == "x" || s == "X" || s == "*") break;
    if (!IsDigits(s) || !ToNumber(s, nums[i])) return std::nullopt;
    given = i + 1;
  }
  for (size_t i = given; i < segs.size(); ++i) {
    auto s = segs[i];
    if (s != "x" && s != "X" && s != "*") return std::nullopt;
  }
  // A bound made only of wildcards, such as "x.x", covers everything, like "*".
  if (given == 0) {
    b.any = true;
    return b;
  }
  if (p.has_pre && !ValidIdentifiers(p.pre, false)) return std::nullopt;
  if (p.has_meta && !ValidIdentifiers(p.meta, false)) return std::nullopt;
  b.wild_minor = given < 2;
  b.wild_patch = given < 3;
  b.v.major = nums[0];
  b.v.minor = nums[1];
  b.v.patch = nums[2];
  // Metadata is dropped from the bound. For a wildcard bound, the pre-release is kept even though
  // the numbers are partial.
  b.v.prerelease = std::string(p.pre);
  return b;
}

// The lowest release above every version that agrees with v up to part
// (0 major, 1 minor, 2 patch): that part plus one, the parts after it 0. A
// part at its largest carries into the one before; nothing is above a major
// version at its largest.
std::optional<Version> NextAt(const Version& v, int part) {
  // Example: 1.2.3 at part 1 gives 1.3.0. With a minor at UINT64_MAX, the carry gives 2.0.0. A
  // major at UINT64_MAX with nothing to carry into gives nullopt.
  uint64_t nums[3] = {v.major, v.minor, v.patch};
  for (int i = part; i >= 0; --i) {
    if (nums[i] != UINT64_MAX) {
      ++nums[i];
      for (int k = i + 1; k < 3; ++k) nums[k] = 0;
      Version out;
      out.major = nums[0];
      out.minor = nums[1];
      out.patch = nums[2];
      return out;
    }
  }
  return std::nullopt;
}

// The first version above everything the bound's wildcard covers.
std::optional<Version> Above(const Bound& b) {
  // "1.x" gives 2.0.0 and "1.2.x" gives 1.3.0; a full bound is returned without its pre-release.
  if (b.wild_minor) return NextAt(b.v, 0);
  if (b.wild_patch) return NextAt(b.v, 1);
  Version v = b.v;
  v.prerelease.clear();
  return v;
}

}  // namespace

Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints c;
  c.original_ = std::string(text);
  auto bad = [&] { return Fail("improper constraint: " + std::string(text)); };
  size_t start = 0;
  while (true) {
    // Each "||" starts a new alternative. An empty alternative, as in "a ||" or "|| a", has no
    // terms and is rejected below.
    size_t bar = text.find("||", start);
    std::string_view alt =
        text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
    std::vector<Term> terms;
    size_t i = 0;
    while (true) {
      while (i < alt.size() && (alt[i] == ' ' || alt[i] == '\t' || alt[i] == ',')) ++i;
      if (i >= alt.size()) break;
      size_t op_start = i;
      // Operator characters are collected greedily in any mix, so an unknown run such as "=>="
      // reaches the final else and is rejected.
      while (i < alt.size() && (alt[i] == '=' || alt[i] == '!' || alt[i] == '<' ||
                                alt[i] == '>' || alt[i] == '~' || alt[i] == '^'))
        ++i;
      std::string_view op = alt.substr(op_start, i - op_start);
      while (i < alt.size() && (alt[i] == ' ' || alt[i] == '\t')) ++i;
      size_t v_start = i;
      while (i < alt.size() && alt[i] != ' ' && alt[i] != '\t' && alt[i] != ',') ++i;
      auto bound = ParseBound(alt.substr(v_start, i - v_start));
      if (!bound) return bad();
      const Bound& b = *bound;
      // A term wants pre-releases when its bound names one, and one such term lets the whole
      // alternative match pre-release versions in Check.
      bool pre = !b.v.prerelease.empty();
      auto add = [&](Term::Op o, Version v) { terms.push_back(Term{o, std::move(v), pre}); };
      // Below hi, when there is anything above the versions meant.
      auto below = [&](const std::optional<Version>& hi) {
        if (hi) add(Term::Op::Lt, *hi);
      };
      Version lo = b.v;
      // Example: "1.2" becomes >= 1.2.0 and < 1.3.0, "1" becomes >= 1.0.0 and < 2.0.0, and a full
      // "1.2.3" becomes == 1.2.3.
      if (op.empty() || op == "=") {
        if (b.any) {
          add(Term::Op::Ge, Version{});
        } else if (b.wild_patch) {
          add(Term::Op::Ge, lo);
          below(Above(b));
        } else {
          add(Term::Op::Eq, lo);
        }
      } else if (op == "!=") {
        if (b.any || b.wild_patch) return bad();  // a hole in a range is not one comparison
        add(Term::Op::Ne, lo);
      } else if (op == ">") {
        if (b.any) return bad();
        // ">1.2" means above every 1.2.x, so it becomes >= 1.3.0. When no version lies above that
        // range, Never makes the term fail for every version.
        if (!b.wild_patch) {
          add(Term::Op::Gt, lo);
        } else if (auto hi = Above(b)) {
          add(Term::Op::Ge, *hi);
        } else {
          add(Term::Op::Never, Version{});
        }
      } else if (op == ">=" || op == "=>") {
        add(Term::Op::Ge, b.any ? Version{} : lo);
      } else if (op == "<") {
        if (b.any) return bad();
        add(Term::Op::Lt, lo);
      } else if (op == "<=" || op == "=<") {
        if (b.any) {
          add(Term::Op::Ge, Version{});
        } else if (b.wild_patch) {
          if (auto hi = Above(b)) {
            add(Term::Op::Lt, *hi);
          } else {
            add(Term::Op::Ge, Version{});
          }
        } else {
          add(Term::Op::Le, lo);
        }
      } else if (op == "~" || op == "~>") {
        // Example: "~1.2.3" becomes >= 1.2.3 and < 1.3.0, and "~1" becomes >= 1.0.0 and < 2.0.0.
        if (b.any) {
          add(Term::Op::Ge, Version{});
        } else {
          add(Term::Op::Ge, lo);
          below(NextAt(b.v, b.wild_minor ? 0 : 1));
        }
      } else if (op == "^") {
        if (b.any) {
          add(Term::Op::Ge, Version{});
        } else {
          add(Term::Op::Ge, lo);
          // The first nonzero part given is held fixed. Example: "^1.2.3" becomes < 2.0.0,
          // "^0.2.3" becomes < 0.3.0, "^0.0.3" becomes < 0.0.4, and "^0.x" becomes < 1.0.0.
          if (b.v.major > 0 || b.wild_minor) {
            below(NextAt(b.v, 0));
          } else if (b.v.minor > 0 || b.wild_patch) {
            below(NextAt(b.v, 1));
          } else {
            below(NextAt(b.v, 2));
          }
        }
      } else {
        return bad();
      }
    }
    if (terms.empty()) return bad();
    c.alternatives_.push_back(std::move(terms));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  return c;
}

bool Constraints::Check(const Version& v) const {
  for (const auto& terms : alternatives_) {
    bool allow_pre = false;
    for (const auto& t : terms) allow_pre = allow_pre || t.wants_prerelease;
    // A pre-release version is tried only against alternatives with a pre-release bound. Example:
    // "1.2.3-beta" fails ">=1.0.0" but passes ">=1.2.3-alpha".
    if (!v.prerelease.empty() && !allow_pre) continue;
    bool all = true;
    for (const auto& t : terms) {
      // Compare ignores metadata, so "1.2.3+b" satisfies "=1.2.3".
      int c = v.Compare(t.v);
      bool ok = false;
      switch (t.op) {
        case Term::Op::Eq: ok = c == 0; break;
        case Term::Op::Ne: ok = c != 0; break;
        case Term::Op::Gt: ok = c > 0; break;
        case Term::Op::Lt: ok = c < 0; break;
        case Term::Op::Ge: ok = c >= 0; break;
        case Term::Op::Le: ok = c <= 0; break;
        case Term::Op::Never: ok = false; break;
      }
      if (!ok) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace platform::semver
