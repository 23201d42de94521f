/*
 * Tests for the Go-compatible writer and reader. Writing cases build a value, run Marshal,
 * MarshalIndent, Quote, FormatFloat or Encoder on it, and compare the result with fixed expected
 * bytes. Reading cases check Parse's values, error texts and ParseFailure positions, the nesting
 * and answer-size bounds, and how Valid differs from Parse. Several cases feed one function's
 * output into another, such as Parse and then Marshal, so the two functions must agree.
 */
#include "platform/gojson/gojson.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::gojson {
namespace {

using J = OrderedJson;

// Records a test failure when Marshal fails and then returns "<error>", so the comparison that
// follows fails too rather than reading an empty result.
std::string M(const J& v, Options o = {}) {
  auto s = Marshal(v, o);
  EXPECT_TRUE(s.has_value());
  return s.value_or("<error>");
}

TEST(GoJSON, StringEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      // Invalid UTF-8: every byte that starts no valid sequence is one U+FFFD.
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"/", R"("/")"},
  };
  // Each case goes through both Marshal of a string value and Quote, so the two escaping paths
  // must give the same bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(M(J(c.in)), c.out) << c.in;
    EXPECT_EQ(Quote(c.in), c.out) << c.in;
  }
  EXPECT_EQ(M(J("<&>"), Options{.escape_html = false}), R"("<&>")");
  EXPECT_EQ(Quote("\xe2\x80\xa8<", false), R"("\u2028<")");
}

TEST(GoJSON, Floats) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {2.0, "2"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {100, "100"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1e-10, "1e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {0.000123, "0.000123"},
      {3.14159, "3.14159"},
  };
  // FormatFloat and Marshal of a double must give the same text: 1e20 stays in 'f' form, 1e21
  // switches to "1e+21", and 1e-7 is "1e-7" with no leading zero in the exponent.
  for (const auto& c : cases) {
    auto s = FormatFloat(c.in);
    ASSERT_TRUE(s.has_value()) << c.out;
    EXPECT_EQ(*s, c.out);
    EXPECT_EQ(M(J(c.in)), c.out);
  }
  // NaN and both infinities fail on their own and also inside an array, so one bad element fails
  // the whole value.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(FormatFloat(bad).has_value());
    EXPECT_FALSE(Marshal(J::array({1, bad})).has_value());
  }
  // The error names the value as Go does: "NaN" here, "-Inf" for negative infinity.
  EXPECT_EQ(Marshal(J(std::nan(""))).error().Text(), "json: unsupported value: NaN");
  EXPECT_EQ(Marshal(J(-std::numeric_limits<double>::infinity())).error().Text(),
            "json: unsupported value: -Inf");
}

TEST(GoJSON, IntegersExactUnlessFloat64) {
  // The first value is -(2^53+1), which float64 cannot hold, so float64_numbers writes it as
  // -9007199254740992. The uint64 maximum rounds to 2^64 and is written as 18446744073709552000.
  J v = J::array({int64_t{-9007199254740993}, uint64_t{18446744073709551615u}, 7});
  EXPECT_EQ(M(v), "[-9007199254740993,18446744073709551615,7]");
  EXPECT_EQ(M(v, Options{.float64_numbers = true}),
            "[-9007199254740992,18446744073709552000,7]");
}

// What is read and written back reads and writes the same again.
TEST(GoJSON, NumbersReadBackAsWritten) {
  // Each text is parsed and written, then the written form is parsed and written again. Both
  // writes must equal out, so "-0.0" settles on "-0" and the int64 minimum stays exact.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"-0", "-0"}, {"-0.0", "-0"}, {"[-0e5, 0, -1]", "[-0,0,-1]"}, {"0.0", "0"}, {"-9223372036854775808", "-9223372036854775808"}}) {
    auto once = Parse(in);
    ASSERT_TRUE(once) << in;
    EXPECT_EQ(Marshal(*once).value_or("?"), out) << in;
    auto twice = Parse(out);
    ASSERT_TRUE(twice) << out;
    EXPECT_EQ(Marshal(*twice).value_or("?"), out) << in;
  }
}

TEST(GoJSON, NullIsNotEmpty) {
  J v;
  v["null"] = nullptr;
  v["list"] = J::array();
  v["object"] = J::object();
  v["flag"] = false;
  // Null, an empty array, an empty object and false are all written; none is dropped. Keys keep
  // their insertion order.
  EXPECT_EQ(M(v), R"({"null":null,"list":[],"object":{},"flag":false})");
}

TEST(GoJSON, IndentLayout) {
  J v;
  v["b"] = J::array({1, "x", J::object(), J::array()});
  v["a"] = J::object({{"k", true}});
  v["e"] = J::array();
  // The keys come out in the order b, a, e as inserted, not sorted.
  auto s = MarshalIndent(v, "", "    ");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s,
            "{\n"
            "    \"b\": [\n"
            "        1,\n"
            "        \"x\",\n"
            "        {},\n"
            "        []\n"
            "    ],\n"
            "    \"a\": {\n"
            "        \"k\": true\n"
            "    },\n"
            "    \"e\": []\n"
            "}");
  auto p = MarshalIndent(J::object({{"a", 1}}), ">", "\t");
  // The prefix starts every line after the first, including the closing brace's line, but not the
  // opening brace's line.
  EXPECT_EQ(*p, "{\n>\t\"a\": 1\n>}");
  // An empty container and a scalar at the top level come out on one line with no newline.
  EXPECT_EQ(*MarshalIndent(J::array(), "", "  "), "[]");
  EXPECT_EQ(*MarshalIndent(J("s"), "", "  "), "\"s\"");
}

TEST(GoJSON, RawTextKeepsItsTokens) {
  const std::string raw = " { \"n\" : 1.50 , \"big\":12345678901234567890123,\"e\":1E+2, \"z\": [ ], \"o\": {},"
                          "\"s\": \"<a b=\\\"&\\\">\xe2\x80\xa8 \\u00e9\", \"l\": [true, null] } ";
  J v;
  v["raw"] = Raw(raw);
  v["after"] = 2;
  EXPECT_EQ(M(v), R"({"raw":{"n":1.50,"big":12345678901234567890123,"e":1E+2,"z":[],"o":{},)"
                  R"("s":"\u003ca b=\"\u0026\"\u003e\u2028 \u00e9","l":[true,null]},"after":2})");
  // With escape_html off, the raw "<" stays unescaped, and -0.0 keeps the form the raw text gave
  // it.
  EXPECT_EQ(*Marshal(J::array({Raw("\"<\""), Raw("-0.0")}), {.escape_html = false}), R"(["<",-0.0])");
  // A raw object is laid out by MarshalIndent like any other nested value.
  EXPECT_EQ(*MarshalIndent(J::object({{"m", Raw(R"({"a":[1,{}],"b":[]})")}}), "", "  "),
            "{\n"
            "  \"m\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"b\": []\n"
            "  }\n"
            "}");
}

TEST(GoJSON, EncoderAppendsNewline) {
  Encoder e;
  // A default Encoder escapes HTML and writes the compact form; both of its settings then apply to
  // every later Encode call.
  EXPECT_EQ(*e.Encode(J::object({{"a", "<"}})), "{\"a\":\"\\u003c\"}\n");
  e.SetEscapeHTML(false);
  e.SetIndent("", "  ");
  EXPECT_EQ(*e.Encode(J::object({{"a", "<"}})), "{\n  \"a\": \"<\"\n}\n");
  // The Json overload accepts an unordered value as well.
  EXPECT_EQ(*e.Encode(Json::array()), "[]\n");
}

TEST(GoJSON, SortKeysRecursively) {
  J v;
  v["z"] = 1;
  v["B"] = J::array({J::object({{"y", 1}, {"x", 2}})});
  v["a"] = J::object({{"\xc3\xa9", 1}, {"e", 2}});
  // The sort reaches objects inside arrays. Byte order puts "B" (0x42) before "a" (0x61), and "e"
  // (0x65) before "\xc3\xa9" (0xc3).
  EXPECT_EQ(M(SortKeys(v)), "{\"B\":[{\"x\":2,\"y\":1}],\"a\":{\"e\":2,\"\xc3\xa9\":1},\"z\":1}");
  // A nlohmann::json already keeps its keys sorted, so Marshal writes them in that order without
  // calling SortKeys.
  Json sorted = Json::parse(R"({"b":1,"a":[{"d":1,"c":2}]})");
  EXPECT_EQ(*Marshal(sorted), R"({"a":[{"c":2,"d":1}],"b":1})");
}

TEST(GoJSON, ParseValues) {
  auto v = Parse(" {\"a\": [1, -2, 1.5, 18446744073709551615, true, null, \"x\\u00e9\\n\"]} \n");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(M(*v), "{\"a\":[1,-2,1.5,18446744073709551615,true,null,\"x\xc3\xa9\\n\"]}");
  // Key order of the text is kept; a repeated key keeps its last value.
  EXPECT_EQ(M(*Parse(R"({"b":1,"a":2,"b":3})")), R"({"b":3,"a":2})");
  // Surrogates: a pair joins, a lone half becomes U+FFFD.
  EXPECT_EQ(Parse(R"("\ud83d\ude00")")->get<std::string>(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(Parse(R"("\ud83dx")")->get<std::string>(), "\xef\xbf\xbdx");
  EXPECT_EQ(Parse(R"("\ude00")")->get<std::string>(), "\xef\xbf\xbd");
  // A high surrogate followed by an escape that is not a low surrogate becomes U+FFFD, and the
  // escaped 'A' after it is kept.
  EXPECT_EQ(Parse(R"("\ud83d\u0041")")->get<std::string>(), "\xef\xbf\xbd" "A");
  EXPECT_EQ(Parse("\"a\xff\"")->get<std::string>(), "a\xef\xbf\xbd");
}

TEST(GoJSON, ParseErrorsReadLikeGo) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
      // A number too large fails only an otherwise valid text, once it is read.
      {"[-3e5000, 1e999] ", "json: cannot unmarshal number -3e5000 into Go value of type float64"},
      {"{\"a\": [1e400, x]}", "invalid character 'x' looking for beginning of value"},
      {"[1e400] 2", "invalid character '2' after top-level value"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().Text(), c.err) << c.in;
    // The leading part that shows the failure: the same failure there, an
    // early end (or a complete value, which may hold a number too large) in
    // anything shorter.
    const auto* at = v.error().Find<ParseFailure>();
    ASSERT_NE(at, nullptr) << c.in;
    ASSERT_LE(at->shown_at, c.in.size()) << c.in;
    EXPECT_EQ(Parse(c.in.substr(0, at->shown_at)).error().Text(), c.err) << c.in;
    if (at->shown_at > 0) {
      auto shorter = Parse(c.in.substr(0, at->shown_at - 1));
      // The shorter part may parse (for example "0" from "01") or fail on a number too large in a
      // complete value; any other failure must be an early end.
      if (!shorter && !shorter.error().Text().starts_with("json: cannot unmarshal number ")) {
        EXPECT_EQ(shorter.error().Text(), "unexpected end of JSON input") << c.in;
      }
    }
  }
  // In "[1, 2] x " the 'x' is at index 7, so shown_at is 8, one past the offending byte.
  EXPECT_EQ(Parse("[1, 2] x ").error().Find<ParseFailure>()->shown_at, 8u);
  // In "[1e400, 2]  " the array closes at index 9, so shown_at is 10: the end of the value holding
  // the number, without the trailing blanks.
  EXPECT_EQ(Parse("[1e400, 2]  ").error().Find<ParseFailure>()->shown_at, 10u);
}

TEST(GoJSON, ParseDepthIsBounded) {
  const std::string most = std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']');
  EXPECT_TRUE(Parse(most).has_value());
  // Every depth past the bound, even 2^20, fails at the same place: kMaxNesting+1 bytes, one past
  // the first '[' beyond the bound.
  for (size_t depth : {size_t{kMaxNesting} + 1, size_t{10001}, size_t{1} << 20}) {
    auto deep = Parse(std::string(depth, '[') + std::string(depth, ']'));
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().Text(), "invalid character '[' exceeded max depth") << depth;
    EXPECT_EQ(deep.error().Find<ParseFailure>()->shown_at, size_t{kMaxNesting} + 1) << depth;
  }
  std::string nested;
  // The text never closes, yet the depth error is reported before the early end, with objects
  // counted against the same bound as arrays.
  for (int k = 0; k < 1000; ++k) nested += R"({"a":)";
  auto objects = Parse(nested);
  EXPECT_EQ(objects.error().Text(), "invalid character '{' exceeded max depth");
}

TEST(GoJSON, AnAnswerHoldsABoundedNumberOfValues) {
  // The array counts as one value and each element as one. The loop adds elements for i from 2 to
  // kMaxAnswerValues-1, so with the first element the array holds 3999999 elements: exactly
  // 4000000 values in all.
  std::string most = "[0";  // the array and its elements
  for (size_t i = 2; i < kMaxAnswerValues; ++i) most += ",0";
  EXPECT_TRUE(ParseAnswer(most + "]").has_value());
  auto over = ParseAnswer(most + ",0]");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "json: more than 4000000 values");
  // The failure is shown one past the '0' of the extra ",0".
  EXPECT_EQ(over.error().Find<ParseFailure>()->shown_at, most.size() + 2);
}

TEST(GoJSON, RepeatedKeysKeepTheirPlaceAndTakeTheLastValue) {
  // Past the scan threshold too: every key of a large object is indexed.
  for (int n : {3, 40}) {
    std::string text = "{";
    for (int k = 0; k < n; ++k) text += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
    // Re-adding k1 and k0 at the end must leave the size at n, keep k0 first and k1 second, and
    // hold the last values.
    text += "\"k1\":\"again\",\"k0\":null}";
    auto v = Parse(text);
    ASSERT_TRUE(v) << n;
    EXPECT_EQ(v->size(), static_cast<size_t>(n)) << n;
    EXPECT_EQ(v->begin().key(), "k0") << n;
    EXPECT_TRUE((*v)["k0"].is_null()) << n;
    EXPECT_EQ((*v)["k1"], "again") << n;
    EXPECT_EQ(std::next(v->begin()).key(), "k1") << n;
  }
}

// Numbers below the smallest float64 read as the nearest one, as Go reads
// them; only numbers too large fail.
TEST(GoJSON, NumbersTooSmallReadAsTheNearestFloat64) {
  struct Case {
    std::string in;
    std::string out;  // written back
  };
  const Case cases[] = {
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"4.9e-325", "0"},
      {"2.4703282292062327e-324", "0"},
      {"2.4703282292062328e-324", "5e-324"},
      {"4.9e-324", "5e-324"},
      {"1e-310", "1e-310"},
      {"0.00000000001e-320", "0"},
      {"100000000000000000000e-400", "0"},
      {"0e-99999999999999999999999", "0"},
      {"1E-99999999999999999999999", "0"},
  };
  for (const auto& c : cases) {
    // Each number is wrapped in an array so it is read as an element; the element is then written
    // back on its own.
    auto v = Parse("[" + c.in + "]");
    ASSERT_TRUE(v) << c.in << ": " << v.error().Text();
    EXPECT_EQ(Marshal((*v)[0]).value(), c.out) << c.in;
  }
  // "1" followed by 400 zeros and then "e-1" is 1e399, and "0.0000000000001e322" is 1e309; both
  // exceed the float64 maximum (about 1.8e308). The error quotes each number as it was written.
  const std::vector<std::string> large = {"1e400", "1" + std::string(400, '0') + "e-1", "0.0000000000001e322",
                                          "-1e99999999999999999999"};
  for (const auto& text : large) {
    auto v = Parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().Text(), "json: cannot unmarshal number " + text + " into Go value of type float64");
  }
}

// Valid checks the syntax and the nesting of Parse, and lets numbers too
// large pass.
TEST(GoJSON, ValidChecksOnlyTheText) {
  // Valid accepts 1E400 and -1e9999, which Parse would reject as numbers too large.
  EXPECT_TRUE(Valid(R"({"e": 1E400, "a": [-1e9999, {"b": null}]})"));
  EXPECT_TRUE(Valid(" null "));
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "[1] 2", "\"\\x\""}) {
    auto st = Valid(bad);
    ASSERT_FALSE(st) << bad;
    // For each bad text, Valid returns the same error text as Parse.
    EXPECT_EQ(st.error().Text(), Parse(bad).error().Text()) << bad;
  }
  // Opening brackets alone, with no closing ones, hit the depth error before the text ends.
  auto deep = Valid(std::string(100000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace platform::gojson
