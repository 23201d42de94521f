/*
 * Checks that the pair table has 80 distinct codes on each side, that the derived sets and maps
 * agree with it, and that lookups match only the exact spelling.
 */
#include "scheme/languagemapper/languagemapper.h"

#include <cctype>

#include <gtest/gtest.h>

namespace scheme::languagemapper {
namespace {

TEST(LanguageMapper, EightyPairsEveryCodeOnce) {
  EXPECT_EQ(Pairs().size(), 80u);
  EXPECT_EQ(BCP47Codes().size(), 80u);
  EXPECT_EQ(LegacyCodes().size(), 80u);
  EXPECT_EQ(BCP47ToLegacy().size(), 80u);
  EXPECT_EQ(LegacyToBCP47().size(), 80u);
  int upper = 0;
  for (const auto& p : Pairs()) {
    std::string up(p.bcp47);
    // The cast to unsigned char keeps toupper defined for any byte value.
    for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (up == p.legacy) ++upper;
    EXPECT_EQ(LegacyToBCP47().at(std::string(p.legacy)), p.bcp47);
  }
  // 59 pairs are plain upper-case; the other 21 are the irregular ones.
  EXPECT_EQ(upper, 59);
}

TEST(LanguageMapper, LookupsAreExact) {
  EXPECT_TRUE(BCP47Codes().contains("en"));
  EXPECT_FALSE(BCP47Codes().contains("EN"));
  EXPECT_TRUE(LegacyCodes().contains("EN"));
  EXPECT_FALSE(LegacyCodes().contains("en"));
  EXPECT_EQ(BCP47ToLegacy().at("zh-Hans"), "ZH-S");
  EXPECT_EQ(BCP47ToLegacy().at("en-GB"), "EN-GB");
  EXPECT_EQ(LegacyToBCP47().at("ES"), "es-419");
  EXPECT_EQ(LegacyToBCP47().at("ES-ES"), "es");
  EXPECT_EQ(LegacyToBCP47().at("SR-ME"), "cnr");
  EXPECT_FALSE(LegacyToBCP47().contains("zh-hans"));
}

}  // namespace
}  // namespace scheme::languagemapper
