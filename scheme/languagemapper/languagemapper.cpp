/*
 * Holds the one constant table of 80 BCP-47 and legacy code pairs and derives from it two sets and
 * two maps, one for lookup in each direction. The span of pairs reads the constant array directly.
 * The set and map accessors share one static instance that is built on first use, so every call
 * returns references to the same containers.
 */
#include "scheme/languagemapper/languagemapper.h"

#include <array>

namespace scheme::languagemapper {
namespace {

// Each pair is {BCP-47, legacy}. The 59 pairs before the marker map by upper-casing alone, so
// "en-GB" gives "EN-GB". The 21 after it do not: "es-419" gives "ES" while "es" gives "ES-ES".
constexpr std::array<CodePair, 80> kPairs = {{
    {"ar", "AR"},         {"bg", "BG"},       {"bn", "BN"},       {"bs", "BS"},
    {"ca", "CA"},         {"ceb", "CEB"},     {"ckb", "CKB"},     {"cs", "CS"},
    {"cy", "CY"},         {"da", "DA"},       {"de", "DE"},       {"el", "EL"},
    {"en", "EN"},         {"en-GB", "EN-GB"}, {"eo", "EO"},       {"et", "ET"},
    {"fa", "FA"},         {"fi", "FI"},       {"fr", "FR"},       {"fr-CA", "FR-CA"},
    {"gu", "GU"},         {"he", "HE"},       {"hi", "HI"},       {"hil", "HIL"},
    {"hr", "HR"},         {"hu", "HU"},       {"id", "ID"},       {"it", "IT"},
    {"ja", "JA"},         {"km", "KM"},       {"ko", "KO"},       {"lt", "LT"},
    {"lv", "LV"},         {"mk", "MK"},       {"mn", "MN"},       {"ms", "MS"},
    {"my", "MY"},         {"ne", "NE"},       {"nl", "NL"},       {"no", "NO"},
    {"pb", "PB"},         {"pl", "PL"},       {"pt", "PT"},       {"pt-BR", "PT-BR"},
    {"ri-GI", "RI-GI"},   {"ro", "RO"},       {"ru", "RU"},       {"sk", "SK"},
    {"sl", "SL"},         {"so", "SO"},       {"sr", "SR"},       {"sv", "SV"},
    {"sw", "SW"},         {"ta", "TA"},       {"th", "TH"},       {"tr", "TR"},
    {"uk", "UK"},         {"ur", "UR"},       {"vi", "VI"},
    // Codes whose legacy form is not simply upper case.
    {"as", "ASM"},        {"az", "AZ-AZ"},    {"be", "BEL"},      {"cnr", "SR-ME"},
    {"es", "ES-ES"},      {"es-419", "ES"},   {"hy", "HYE"},      {"is", "ISL"},
    {"ka", "KAT"},        {"kk", "KAZ"},      {"kn", "KAN"},      {"ml", "MAL"},
    {"mr", "MAR"},        {"or", "ORI"},      {"pa", "PA-IN"},    {"si", "SIN"},
    {"sq", "SQI"},        {"te", "TEL"},      {"tl", "TGL"},      {"zh-Hans", "ZH-S"},
    {"zh-Hant", "ZH-T"},
}};

struct Tables {
  CodeSet bcp47, legacy;
  CodeMap to_legacy, to_bcp47;
  Tables() {
    // emplace ignores a key already present, so a repeated code would keep its first pairing and
    // leave a set or map smaller than 80; the tests check that all four sizes are 80.
    for (const auto& p : kPairs) {
      bcp47.emplace(p.bcp47);
      legacy.emplace(p.legacy);
      to_legacy.emplace(p.bcp47, p.legacy);
      to_bcp47.emplace(p.legacy, p.bcp47);
    }
  }
};

// A function-local static is built once, on the first call from any accessor, and C++ makes that
// first construction thread-safe.
const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

// The array converts to a span over its 80 elements without copying; the string_views point at
// literals, so they stay valid for the whole run.
std::span<const CodePair> Pairs() { return kPairs; }
const CodeSet& BCP47Codes() { return tables().bcp47; }
const CodeSet& LegacyCodes() { return tables().legacy; }
const CodeMap& BCP47ToLegacy() { return tables().to_legacy; }
const CodeMap& LegacyToBCP47() { return tables().to_bcp47; }

}  // namespace scheme::languagemapper
