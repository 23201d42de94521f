// The semantic-version parsers (what users type, the range checker's, and
// strict SemVer) with precedence and range constraints. The input is up to
// four lines: three versions and a constraint.
//
// Holds for every input: a strict version is a range-checker version is a
// typed version, each with the same parts; a strict version writes back as
// its own text; a version's written form parses to an equal version;
// precedence is antisymmetric and transitive; a version satisfies "=v",
// ">=v" and "<=v" of its own written form and not "<v", ">v" or "!=v".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/common/fuzz.h"
#include "platform/semver/semver.h"

namespace kolv::fuzz::semver_target {

namespace semver = platform::semver;

bool SameParts(const semver::Version& a, const semver::Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.prerelease == b.prerelease &&
         a.metadata == b.metadata;
}

std::optional<semver::Version> CheckVersion(std::string_view text) {
  auto typed = semver::Parse(text);
  auto ranged = semver::NewVersion(text);
  auto strict = semver::StrictNewVersion(text);
  if (strict) {
    KOLV_FUZZ_CHECK(ranged && SameParts(*strict, *ranged));
    KOLV_FUZZ_CHECK(strict->String() == text);
  }
  if (ranged) KOLV_FUZZ_CHECK(typed && SameParts(*ranged, *typed));
  if (!typed) return std::nullopt;

  auto again = semver::Parse(typed->String());
  KOLV_FUZZ_CHECK(again && SameParts(*again, *typed));
  KOLV_FUZZ_CHECK(typed->Compare(*typed) == 0);
  KOLV_FUZZ_CHECK(typed->Compare(*again) == 0);
  KOLV_FUZZ_CHECK(typed->Core() == typed->String().substr(0, typed->Core().size()));

  auto holds = [&](const std::string& op) {
    auto c = semver::Constraints::Parse(op + typed->String());
    KOLV_FUZZ_CHECK(c.has_value());
    return c->Check(*typed);
  };
  KOLV_FUZZ_CHECK(holds("="));
  KOLV_FUZZ_CHECK(holds(">="));
  KOLV_FUZZ_CHECK(holds("<="));
  KOLV_FUZZ_CHECK(!holds("<"));
  KOLV_FUZZ_CHECK(!holds(">"));
  KOLV_FUZZ_CHECK(!holds("!="));
  KOLV_FUZZ_CHECK(holds("~"));
  KOLV_FUZZ_CHECK(holds("^"));
  return *typed;
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = Text(data, size);
  std::vector<std::string_view> lines;
  while (lines.size() < 4) {
    const size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }

  std::vector<semver::Version> versions;
  for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
    if (auto v = CheckVersion(lines[i])) versions.push_back(std::move(*v));
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      KOLV_FUZZ_CHECK(a.Compare(b) == -b.Compare(a));
      for (const auto& c : versions) {
        if (a.Compare(b) <= 0 && b.Compare(c) <= 0) KOLV_FUZZ_CHECK(a.Compare(c) <= 0);
      }
    }
  }
  if (lines.size() == 4) {
    if (auto c = semver::Constraints::Parse(lines[3])) {
      KOLV_FUZZ_CHECK(c->String() == lines[3]);
      for (const auto& v : versions) (void)c->Check(v);
    }
  }
  return 0;
}

const Register registered("semver", TestOneInput);

}  // namespace kolv::fuzz::semver_target
