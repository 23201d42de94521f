/*
 * Checks the bounded readers against nlohmann's own parser. ParseOrdered must give the same
 * values, discarded results and exception texts. Objects of many keys must be read within fixed
 * time and memory limits. Nesting past kMaxNesting must fail in every mode of Parse and
 * ParseOrdered.
 */
#include "platform/jsonlib/parse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/gojson/gojson.h"
#include "tests/support/bounded.h"

namespace {

using nlohmann::ordered_json;

TEST(JsonlibParseOrdered, GivesWhatTheLibrarysParserGives) {
  // The texts include a repeated key, an unsigned number at the type's top, trailing text, a huge
  // exponent, an invalid escape, an unclosed object and nothing at all, so both accepting and
  // failing paths are compared.
  const std::vector<std::string> texts = {
      R"({"b": 1, "a": {"y": [1, {"z": null}], "x": "s"}, "b": 2})",
      R"([1, -2, 1.5, 18446744073709551615, true, false, null, "\u00e9"])",
      "\"text\"",
      "{}",
      "[[[]]]",
      R"({"k": 1} trailing)",
      R"({"k": 1e400})",
      R"({"k": "\xff"})",
      "{",
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    ordered_json want = ordered_json::parse(text, nullptr, false);
    ordered_json got = platform::jsonlib::ParseOrdered(text, false);
    EXPECT_EQ(got.is_discarded(), want.is_discarded());
    if (!want.is_discarded()) {
      EXPECT_EQ(got.dump(), want.dump());
    }
    // In throwing mode the dump or the exception's what() text is compared, so error ids,
    // positions and messages must match the library's too.
    std::string thrown, expected;
    try {
      const ordered_json parsed = ordered_json::parse(text);
      expected = parsed.dump();
    } catch (const nlohmann::json::exception& e) {
      expected = e.what();
    }
    try {
      const ordered_json parsed = platform::jsonlib::ParseOrdered(text);
      thrown = parsed.dump();
    } catch (const nlohmann::json::exception& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, expected);
  }
  // Not strict: one value is read and the rest stays in the stream.
  std::istringstream in(R"({"a": 1} {"b": 2})");
  // Reads only {"a": 1}; getline then finds the space and the second object still in the stream.
  EXPECT_EQ(platform::jsonlib::ParseOrdered(in, true, false).dump(), R"({"a":1})");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, R"( {"b": 2})");
}

// Objects of many keys, a repeated key among them, are read, sorted and
// copied in linear time (each is a scan per key in the library).
TEST(JsonlibParseOrdered, ObjectsOfManyKeysCostLinearTime) {
  constexpr int kKeys = 50000;
  std::string text = "{";
  // Keys run from k49999 down to k0, then k7 repeats. The result keeps 50000 keys with k49999
  // first, and k7 takes "last" while keeping its place.
  for (int i = kKeys; i-- > 0;) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"last\"}";
  auto outcome = tests::support::RunBounded({.memory_mib = 512, .seconds = 60}, [&] {
    const ordered_json parsed = platform::jsonlib::ParseOrdered(text);
    if (parsed.size() != kKeys || parsed.begin().key() != "k49999" || parsed["k7"] != "last") return false;
    const ordered_json sorted = platform::gojson::SortKeys(parsed);
    // Byte order of the keys puts k10 before k2, so the first three sorted keys are k0, k1 and
    // k10.
    if (sorted.begin().key() != "k0" || (++sorted.begin()).key() != "k1" || (++++sorted.begin()).key() != "k10") {
      return false;
    }
    const ordered_json copied = platform::gojson::ToOrdered(nlohmann::json(sorted));
    return copied == sorted;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// Nesting past the bound fails before the next level is built, in every
// mode of both readers: a deep text costs its own bytes and no more.
TEST(JsonlibParse, NestingPastTheBoundFailsBeforeItIsBuilt) {
  using platform::jsonlib::kMaxNesting;
  // This is exactly kMaxNesting levels. Enter sees open counts 0 through 511, all below 512, so
  // the text is accepted.
  const std::string most = std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']');
  EXPECT_FALSE(platform::jsonlib::Parse(most, false).is_discarded());
  EXPECT_FALSE(platform::jsonlib::ParseOrdered(most, false).is_discarded());
  std::string objects;
  for (int i = 0; i < kMaxNesting; ++i) objects += "{\"k\":";
  objects += "1" + std::string(kMaxNesting, '}');
  // The text has no spaces, so a compact dump of the 512 nested objects has the same length.
  EXPECT_EQ(platform::jsonlib::ParseOrdered(objects).dump().size(), objects.size());
  for (std::size_t depth : {std::size_t(kMaxNesting) + 1, std::size_t(100000), std::size_t(32) << 20}) {
    SCOPED_TRACE(depth);
    for (char open : {'[', '{'}) {
      if (open == '{' && depth > 100000) continue;
      // Unclosed, as a hostile file is: the failure comes at the bound.
      const std::string text = open == '[' ? std::string(depth, '[') : [&] {
        std::string t;
        for (std::size_t i = 0; i < depth; ++i) t += "{\"\":";
        return t;
      }();
      // The memory limit grows with the text: 32 << 20 '[' are 32 MiB, which gives a 48 MiB limit.
      auto outcome = tests::support::RunBounded({.memory_mib = 16 + text.size() / (1 << 20), .seconds = 60}, [&] {
        if (!platform::jsonlib::Parse(text, false).is_discarded()) return false;
        if (!platform::jsonlib::ParseOrdered(text, false).is_discarded()) return false;
        std::istringstream in(text);
        if (!platform::jsonlib::ParseOrdered(in, false, false).is_discarded()) return false;
        for (int ordered = 0; ordered < 2; ++ordered) {
          // With exceptions allowed, both readers must throw parse_error id 101 naming the
          // 512-level bound.
          try {
            if (ordered) {
              (void)platform::jsonlib::ParseOrdered(text);
            } else {
              (void)platform::jsonlib::Parse(text);
            }
            return false;
          } catch (const nlohmann::json::parse_error& e) {
            if (e.id != 101 || std::string(e.what()).find("nesting deeper than 512 levels") == std::string::npos) {
              return false;
            }
          }
        }
        return true;
      });
      EXPECT_EQ(outcome, tests::support::Outcome::kPassed) << open;
    }
  }
}

}  // namespace
