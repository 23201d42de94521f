/*
 * Checks that Marshal turns Node trees into YAML text, and that the text reads back through the
 * readback parser to the intended JSON values. Each test builds nodes with the Node factories and
 * chained Set and Push calls, compares the exact text Marshal writes, and then feeds that text to
 * ReadBack. The local ReadBack wrapper turns a parse failure into a test failure. The One helper
 * wraps a single string under the key "k", so every expected line starts with "k: ". The last test
 * covers Write, which sends the same text to a stream and reports when the stream has failed.
 */
#include "platform/yaml/yaml.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/jsonlib/json.h"

#include "platform/yaml/readback.h"

namespace platform::yaml {
namespace {

// Shadows the library ReadBack inside this namespace. When parsing fails, the expectation prints
// the parser's error text and the whole document, and the function returns JSON null so the test
// goes on with failing comparisons instead of stopping.
nlohmann::json ReadBack(const std::string& document) {
  auto value = platform::yaml::ReadBack(document);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().Text()) << "\n" << document;
  return value.value_or(nullptr);
}

// Set returns the mapping, so the call chains straight into the return value.
Node One(const std::string& text) { return Node::Mapping().Set("k", Node::Str(text)); }

// A text is written plain unless a reader would take it differently. Reserved words, number-like
// and date-like texts and the empty text get double quotes. Texts starting with an indicator or
// blank, or containing ": " or " #", get single quotes, with an inner quote doubled. Control
// characters force double quotes with escapes. Multi-line texts become literal blocks, where the
// chomping indicator records the trailing newlines. The byte case is written as !!binary.
TEST(YamlTest, TextsQuotedOnlyWhereAPlainScalarWouldReadDifferently) {
  // Each case pairs an input text with the exact Marshal output for the single mapping One builds.
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain text", "k: plain text\n"},
      {"true", "k: \"true\"\n"},
      {"False", "k: \"False\"\n"},
      {"yes", "k: \"yes\"\n"},
      {"off", "k: \"off\"\n"},
      {"y", "k: \"y\"\n"},
      {"null", "k: \"null\"\n"},
      {"~", "k: \"~\"\n"},
      {"", "k: \"\"\n"},
      {"1.0", "k: \"1.0\"\n"},
      {"42", "k: \"42\"\n"},
      {"-7", "k: \"-7\"\n"},
      {"1e5", "k: \"1e5\"\n"},
      {".5", "k: \".5\"\n"},
      {"0x1F", "k: \"0x1F\"\n"},
      {"0o17", "k: \"0o17\"\n"},
      {"1_000", "k: \"1_000\"\n"},
      {"1:20", "k: \"1:20\"\n"},
      {".inf", "k: \".inf\"\n"},
      {".NaN", "k: \".NaN\"\n"},
      {"2024-03-05", "k: \"2024-03-05\"\n"},
      {"2024-03-05T14:07:09+01:00", "k: \"2024-03-05T14:07:09+01:00\"\n"},
      {"<<", "k: \"<<\"\n"},
      {"=", "k: \"=\"\n"},
      {" lead", "k: ' lead'\n"},
      {"trail ", "k: 'trail '\n"},
      {"a: b", "k: 'a: b'\n"},
      {"key:", "k: 'key:'\n"},
      {"a:b", "k: a:b\n"},
      {"a #b", "k: 'a #b'\n"},
      {"a#b", "k: a#b\n"},
      {"#x", "k: '#x'\n"},
      {"- x", "k: '- x'\n"},
      {"-x", "k: -x\n"},
      {"---", "k: '---'\n"},
      {"@at", "k: '@at'\n"},
      {"%p", "k: '%p'\n"},
      {"*ref", "k: '*ref'\n"},
      {"&anchor", "k: '&anchor'\n"},
      {"!tag", "k: '!tag'\n"},
      {"[x]", "k: '[x]'\n"},
      {"{x}", "k: '{x}'\n"},
      {"|x", "k: '|x'\n"},
      {">x", "k: '>x'\n"},
      {"`x", "k: '`x'\n"},
      {"\"q\"", "k: '\"q\"'\n"},
      {"'q'", "k: '''q'''\n"},
      {"it's", "k: it's\n"},
      {"? x", "k: '? x'\n"},
      {"a, b", "k: a, b\n"},
      {"http://example.com/a?b=c#d", "k: http://example.com/a?b=c#d\n"},
      {"日本語", "k: 日本語\n"},
      {"tab\there", "k: \"tab\\there\"\n"},
      {"esc\x1b[31m", "k: \"esc\\e[31m\"\n"},
      {"nul\x01", "k: \"nul\\x01\"\n"},
      {"line1\nline2", "k: |-\n  line1\n  line2\n"},
      {"end\n", "k: |\n  end\n"},
      {"two\n\n", "k: |+\n  two\n\n...\n"},
      {" indented\nnext", "k: |2-\n   indented\n  next\n"},
      {"trailing \nspace", "k: \"trailing \\nspace\"\n"},
      {"\xff\xfe", "k: !!binary //4=\n"},
  };
  // Every case in one document, so the parser starts once.
  Node all = Node::Mapping();
  // Each case is checked alone for its exact text and also added under its own key "k<i>", so a
  // single parse covers all cases.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Marshal(One(cases[i].in)), cases[i].want) << cases[i].in;
    all.Set("k" + std::to_string(i), Node::Str(cases[i].in));
  }
  // Reading everything back proves the chosen quoting or block style restores the exact original
  // text, including the chomping and indentation-indicator cases.
  const nlohmann::json back = ReadBack(Marshal(all));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const nlohmann::json& got = back["k" + std::to_string(i)];
    // The readback parser reports a !!binary value as an object holding its bytes in hex, not as a
    // string, so this case is compared on its own.
    if (cases[i].in == "\xff\xfe") {
      EXPECT_EQ(got, (nlohmann::json{{"binary", "fffe"}}));
    } else {
      EXPECT_EQ(got, cases[i].in);
    }
  }
}

// Sequence items under a mapping key are not indented further. The string "true" is quoted so it
// stays a string. Node::Plain writes the timestamp without quotes, unlike Node::Str in the quoting
// table.
TEST(YamlTest, SessionShape) {
  Node doc = Node::Mapping();
  doc.Set("filepath", Node::Str("/home/ann/.config/kolv/config.json"));
  doc.Set("user", Node::Mapping().Set("name", Node::Str("Ann Lee")).Set("id", Node::Str("U-1")));
  doc.Set("datacenter", Node::Str("pdx1"));
  doc.Set("expiration", Node::Plain("2024-03-05T14:07:09+01:00"));
  doc.Set("groups", Node::Sequence({"admins", "true", "dev ops"}));
  const std::string text = Marshal(doc);
  EXPECT_EQ(text,
            "filepath: /home/ann/.config/kolv/config.json\n"
            "user:\n"
            "  name: Ann Lee\n"
            "  id: U-1\n"
            "datacenter: pdx1\n"
            "expiration: 2024-03-05T14:07:09+01:00\n"
            "groups:\n"
            "- admins\n"
            "- \"true\"\n"
            "- dev ops\n");
  const nlohmann::json back = ReadBack(text);
  EXPECT_EQ(back["filepath"], "/home/ann/.config/kolv/config.json");
  EXPECT_EQ(back["user"], (nlohmann::json{{"name", "Ann Lee"}, {"id", "U-1"}}));
  // Because it is unquoted, the timestamp reads back typed, as an object holding the text under
  // "time", not as a plain string.
  EXPECT_EQ(back["expiration"]["time"], "2024-03-05T14:07:09+01:00");
  EXPECT_EQ(back["groups"], (nlohmann::json{"admins", "true", "dev ops"}));
}

// Empty collections are written in flow style, both at top level and as values. The key "on" is
// quoted because a plain "on" would read as a boolean. A sequence nested in a sequence starts on
// the same line as its dash.
TEST(YamlTest, NestingAndEmptyCollections) {
  EXPECT_EQ(Marshal(Node::Mapping()), "{}\n");
  EXPECT_EQ(Marshal(Node::Sequence()), "[]\n");
  Node doc = Node::Mapping();
  doc.Set("none", Node::Sequence());
  doc.Set("nothing", Node::Mapping());
  doc.Set("inner", Node::Mapping().Set("list", Node::Sequence({"a", "b"})));
  doc.Set("items", Node::Sequence()
                       .Push(Node::Mapping().Set("x", Node::Int(1)).Set("on", Node::Bool(true)))
                       .Push(Node::Sequence({"p", "q"}))
                       .Push(Node::Str("z")));
  const std::string text = Marshal(doc);
  EXPECT_EQ(text,
            "none: []\n"
            "nothing: {}\n"
            "inner:\n"
            "  list:\n"
            "  - a\n"
            "  - b\n"
            "items:\n"
            "- x: 1\n"
            "  \"on\": true\n"
            "- - p\n"
            "  - q\n"
            "- z\n");
  // Int and Bool nodes come back as a JSON number and a JSON boolean, while the quoted "on" key
  // stays a string key.
  EXPECT_EQ(ReadBack(text), nlohmann::json::parse(R"({"none": [], "nothing": {}, "inner": {"list": ["a", "b"]},
      "items": [{"x": 1, "on": true}, ["p", "q"], "z"]})"));
}

// The same long text is written in three styles to show that each one folds: plain, single-quoted
// (it contains ": ") and double-quoted (it ends in a tab, written as \t).
TEST(YamlTest, LongLinesFoldAtBlanksAndReadBackWhole) {
  std::string words;
  // Joins "word0" through "word13" with single spaces and no leading blank.
  for (int i = 0; i < 14; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
  const std::string path = "/home/user/My Documents/" + words;
  Node doc = Node::Mapping();
  doc.Set("filepath", Node::Str(path));
  doc.Set("user", Node::Mapping().Set("name", Node::Str(path + ": quoted")));
  doc.Set("groups", Node::Sequence({path + "\t"}));
  const std::string text = Marshal(doc);
  EXPECT_EQ(text,
            // A blank is turned into a line break once the line is past column 80.
            "filepath: /home/user/My Documents/word0 word1 word2 word3 word4 word5 word6 word7\n"
            "  word8 word9 word10 word11 word12 word13\n"
            "user:\n"
            "  name: '/home/user/My Documents/word0 word1 word2 word3 word4 word5 word6 word7 word8\n"
            "    word9 word10 word11 word12 word13: quoted'\n"
            "groups:\n"
            "- \"/home/user/My Documents/word0 word1 word2 word3 word4 word5 word6 word7 word8 word9\n"
            "  word10 word11 word12 word13\\t\"\n");
  // The reader must rejoin each folded line break into a single space, so all three values compare
  // equal to the unfolded originals.
  const nlohmann::json back = ReadBack(text);
  EXPECT_EQ(back["filepath"], path);
  EXPECT_EQ(back["user"]["name"], path + ": quoted");
  EXPECT_EQ(back["groups"][0], path + "\t");
}

// Write returns a result that holds a value on success. The same node that succeeds on a good
// stream must give no value on a stream that is already bad.
TEST(YamlTest, WriteReportsAFailedStream) {
  std::ostringstream ok;
  EXPECT_TRUE(Write(ok, One("v")).has_value());
  EXPECT_EQ(ok.str(), "k: v\n");
  std::ostringstream bad;
  // Setting badbit before the call makes every insertion fail, so the failure comes only from the
  // stream state.
  bad.setstate(std::ios::badbit);
  EXPECT_FALSE(Write(bad, One("v")).has_value());
}

}  // namespace
}  // namespace platform::yaml
