#pragma once
// The one table relating BCP-47 language codes to the platform's older
// ("legacy") codes. Lookups are exact and case-sensitive: "en" is only a
// BCP-47 code and "EN" only a legacy one.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace scheme::languagemapper {

struct CodePair {
  std::string_view bcp47;
  std::string_view legacy;
};

// The 80 pairs; every code occurs once.
std::span<const CodePair> Pairs();

using CodeSet = std::set<std::string, std::less<>>;
using CodeMap = std::map<std::string, std::string, std::less<>>;

const CodeSet& BCP47Codes();
const CodeSet& LegacyCodes();
const CodeMap& BCP47ToLegacy();
const CodeMap& LegacyToBCP47();

}  // namespace scheme::languagemapper
