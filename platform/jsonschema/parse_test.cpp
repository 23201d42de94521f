/*
 * Checks QuickParse against nlohmann::json::parse: texts it must read to identical values, texts
 * it must refuse, and every draft 7 file of the JSON Schema test suite. Identical is stricter than
 * json equality, since it also compares number types and member order. The refusal test also
 * drives ParseJson's fallback and checks the library's error text.
 */
#include "platform/jsonschema/parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::jsonschema::detail {
namespace {

using nlohmann::json;

// Same values and the same number representations.
bool Identical(const json& a, const json& b) {
  // type() separates unsigned, signed and floating numbers, which operator== would treat as equal,
  // such as 1 and 1.0.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects have the same size, so walking them side by side also checks that the keys come
    // in the same order.
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if (it.key() != jt.key() || !Identical(it.value(), jt.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!Identical(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

TEST(JsonSchemaQuickParse, ReadsWhatNlohmannReads) {
  const char* texts[] = {
      "0",
      "-0",
      "12",
      "-12",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.5",
      "-1e3",
      "1E+2",
      "0.1e-2",
      "true",
      "false",
      "null",
      "\"\"",
      R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u00e9\u20ac\ud83d\ude00")",
      "\"é€😀\"",
      " [ 1 , [ ] , { } ] ",
      R"({"b": 1, "a": {"c": [true, null]}, "b": 2})",
      "\n\t{\r\n}\n",
  };
  for (const char* text : texts) {
    auto quick = QuickParse(text);
    ASSERT_TRUE(quick.has_value()) << text;
    EXPECT_TRUE(Identical(*quick, json::parse(text))) << text << " -> " << quick->dump();
  }
}

TEST(JsonSchemaQuickParse, LeavesAnythingDoubtfulToNlohmann) {
  const char* texts[] = {
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "tru",
      "nul",
      "\"abc",
      "\"a\nb\"",
      R"("\x")",
      R"("\ud800")",
      R"("\udc00")",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "1e400",
      "\xef\xbb\xbf{}",
      "{} x",
      "[1] [2]",
  };
  for (const char* text : texts) EXPECT_FALSE(QuickParse(text).has_value()) << text;
  // 600 levels is past the nesting bound, so QuickParse must refuse it and the library parser must
  // fail as well.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  EXPECT_FALSE(QuickParse(deep).has_value());
  json out;
  std::string error;
  // The library's parser stops at the one nesting bound of every reader.
  EXPECT_FALSE(ParseJson(deep, out, error));
  EXPECT_NE(error.find("nesting deeper than 512 levels"), std::string::npos) << error;
  EXPECT_FALSE(ParseJson("{\"a\":1,}", out, error));
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

TEST(JsonSchemaQuickParse, AgreesOnTheTestSuiteFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(KOLV_JSON_SCHEMA_TEST_SUITE) / "tests/draft7";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int files = 0;
  // Every suite file must take the quick path; a refusal here means QuickParse turns down text the
  // suite's JSON files use.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto quick = QuickParse(text.str());
    ASSERT_TRUE(quick.has_value()) << e.path();
    EXPECT_TRUE(Identical(*quick, json::parse(text.str()))) << e.path();
    ++files;
  }
  // Keeps an empty or wrong folder from passing with no files checked.
  EXPECT_GT(files, 30);
}

}  // namespace
}  // namespace platform::jsonschema::detail
