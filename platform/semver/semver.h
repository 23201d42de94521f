#pragma once
// Semantic versions: two parsers (a lenient one for what users type, a
// SemVer 2.0.0 one for package checks), precedence comparison and range
// constraints such as ">= 1.2.3, < 2".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string prerelease;  // without its "-"; empty when none
  std::string metadata;    // without its "+"; empty when none
  std::string original;    // the text as parsed

  // "major.minor.patch[-prerelease][+metadata]".
  std::string String() const;
  // "major.minor.patch".
  std::string Core() const;
  // SemVer 2.0.0 precedence: -1, 0 or 1; build metadata does not count.
  int Compare(const Version& other) const;
  bool LessThan(const Version& o) const { return Compare(o) < 0; }
  bool GreaterThan(const Version& o) const { return Compare(o) > 0; }
  bool Equal(const Version& o) const { return Compare(o) == 0; }
};

// What users type: an optional "v", one or more dot-separated numbers (a
// missing minor or patch counts as 0; further numbers are ignored), an
// optional "-pre-release" and "+build". Failure: "malformed version: %s".
Result<Version> Parse(std::string_view text);

// The range-checking parser: an optional "v", one to three numbers, optional
// pre-release and build parts whose identifiers are [0-9A-Za-z-]. Failure:
// "Invalid Semantic Version", or for a number too large for 64 bits
// "Error parsing version segment: ...".
Result<Version> NewVersion(std::string_view text);

// Strict SemVer 2.0.0: exactly three numbers without leading zeros, no "v",
// numeric pre-release identifiers without leading zeros. Same errors.
Result<Version> StrictNewVersion(std::string_view text);

// A set of range constraints: alternatives separated by "||", each a list of
// comparisons separated by "," or blanks that must all hold. Operators: "=",
// "!=", ">", "<", ">=", "<=" (also "=>", "=<"), "~" (same minor), "^" (same
// major, or same minor below 1.0), and wildcards "1.2.x", "1.*", "*".
// A pre-release version satisfies an alternative only when one of its
// comparisons names a pre-release too, as range checkers commonly do.
class Constraints {
 public:
  static Result<Constraints> Parse(std::string_view text);
  bool Check(const Version& v) const;
  const std::string& String() const { return original_; }

 private:
  struct Term {
    enum class Op { Eq, Ne, Gt, Lt, Ge, Le, Never } op = Op::Eq;
    Version v;
    bool wants_prerelease = false;
  };
  std::vector<std::vector<Term>> alternatives_;
  std::string original_;
};

}  // namespace platform::semver
