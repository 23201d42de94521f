#include "platform/htmltext/htmltext.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bounded.h"

namespace platform::htmltext {
namespace {

struct Case {
  const char* name;
  std::string html;
  std::string want;
};

// Each case also behind more open elements than the tree builder is given:
// converted from its tags as they stand, ordinary markup reads the same.
void Check(const std::vector<Case>& cases) {
  std::string deep;
  for (size_t i = 0; i <= kMaxDepth; ++i) deep += "<span>";
  for (const auto& c : cases) {
    EXPECT_EQ(FromHTML(c.html), c.want) << c.name << ": " << c.html;
    EXPECT_EQ(FromHTML(deep + c.html), c.want) << c.name << " (too deep): " << c.html;
  }
}

TEST(HtmlTextTest, ParagraphsHeadingsAndBreaks) {
  Check({
      {"empty", "", ""},
      {"plain text", "just text", "just text"},
      {"last paragraph gives no break", "<p>Hello</p>", "Hello"},
      {"two paragraphs", "<p>one</p><p>two</p>", "one\r\n\r\ntwo"},
      {"paragraph then more", "<p>Report</p>done", "Report\r\n\r\ndone"},
      {"no break before the first text", "<p><p>x", "x"},
      {"blank after break kept", "<p>one</p>\n<p>two</p>\n", "one\r\n\r\n two\r\n\r\n "},
      {"attributes do not matter", "<p class=\"lead\">a</p><P>b</P>", "a\r\n\r\nb"},
      {"headings", "<h1>Title</h1><h3>Sub</h3><p>Body</p>", "Title\r\n\r\nSub\r\n\r\nBody"},
      {"line breaks", "a<br>b<br/>c<br />d", "a\r\nb\r\nc\r\nd"},
      {"line break does not reset paragraph", "a<br><p>b", "a\r\n\r\n\r\nb"},
      {"implied paragraph end gives nothing", "<p>a<div>b</div>", "ab"},
  });
}

TEST(HtmlTextTest, WhiteSpaceCollapses) {
  Check({
      {"runs become one blank", "a  \t\n\r\n  b", "a b"},
      {"leading dropped, trailing kept", "  a b  ", "a b "},
      {"control characters are blanks", "a\x01\x1b[31mb\x7f", "a [31mb "},
      {"no blank after a blank across tags", "a <b> c</b>", "a c"},
  });
}

TEST(HtmlTextTest, Entities) {
  Check({
      {"ampersand", "Fish &amp; Chips", "Fish & Chips"},
      {"angle brackets", "&lt;tag&gt;", "<tag>"},
      {"numeric", "&#65;&#x42;&#X43;", "ABC"},
      {"named", "&copy;&nbsp;&eacute;&apos;", "©\u00a0é'"},
      {"unknown kept", "&unknown; x", "&unknown; x"},
      {"no semicolon kept", "AT&T &amp x", "AT&T &amp x"},
      {"ten characters at most", "&abcdefghij; &abcdefghijk;", "&abcdefghij; &abcdefghijk;"},
      {"out of range", "&#x110000;&#xD800;", "\uFFFD\uFFFD"},
      {"too large kept", "&#99999999999;", "&#99999999999;"},
      {"invalid UTF-8 replaced", "a\xff" "b", "a\uFFFDb"},
  });
}

TEST(HtmlTextTest, DecodedControlCharactersAreDropped) {
  Check({
      {"escape", "red&#27;[31m!", "red[31m!"},
      {"hex escape and CSI", "&#x1b;&#x9b;2J", "2J"},
      {"nul and bell", "a&#0;&#7;b", "ab"},
      {"carriage return", "a&#13;b", "ab"},
      {"line feed and tab kept", "a&#10;b&#9;c", "a\nb\tc"},
      {"in a link address", "<a href=\"https://x.test/&#27;]0;t&#7;\">x</a>", "https://x.test/]0;t"},
  });
}

TEST(HtmlTextTest, LinksListsAndDroppedElements) {
  Check({
      {"link shows its address", "See <a href=\"https://x.test/r?a=1&amp;b=2\">the report</a>.",
       "See https://x.test/r?a=1&b=2."},
      {"javascript link dropped", "x<a href=\"javascript:alert(1)\">click</a>y", "xy"},
      {"javascript link in any case, broken by line feeds, dropped",
       "x<a href=\"Java&#x0A;Scr&#9;ipt:alert(1)\">a</a><a href=\"JAVASCRIPT:x\">b</a>y", "xy"},
      {"anchor without address keeps text", "<a name=\"n\">kept</a>", "kept"},
      {"bulleted list", "<ul><li>a</li><li>b</li></ul>", "\r\na\r\nb\r\n"},
      {"numbered list then text", "Steps:<ol><li>one<li>two</ol>Done", "Steps:\r\none\r\ntwo\r\nDone"},
      {"head, script and style dropped",
       "<html><head><title>T</title><style>p{color:red}</style></head>"
       "<body><script>alert(1)</script>Body<style>x</style></body></html>",
       "Body"},
      {"comments dropped", "a<!-- hidden -->b", "ab"},
  });
}

// The tree builder joins the text around a tag it ignores into one node; the
// tag itself is never shown.
TEST(HtmlTextTest, TagsTheTreeBuilderIgnoresAreNotShown) {
  for (const auto& [html, want] : std::vector<std::pair<std::string, std::string>>{
           {"<p>a</b>b", "ab"},
           {"a</span>b</i>c", "abc"},
           {"a &lt;b&gt; </b>c &amp; d", "a <b> c & d"},
           {"1 < 2</b> and 3 <4", "1 < 2 and 3 <4"},
           {"a</div>b</div>c", "abc"},
           {"x<head>y", "xy"},
       }) {
    EXPECT_EQ(FromHTML(html), want) << html;
  }
}

TEST(HtmlTextTest, Tables) {
  Check({
      {"cells run together", "<table><tr><th>Check</th><th>Result</th></tr><tr><td>Icons</td><td>Pass</td></tr></table>",
       "CheckResultIconsPass"},
      {"laid-out source gives blanks",
       "<table>\n  <tr>\n    <td>Icons</td>\n    <td>Pass</td>\n  </tr>\n</table>\n", "Icons Pass "},
      {"paragraphs inside cells", "<table><tr><td><p>a</p></td><td><p>b</p></td></tr></table>",
       "a\r\n\r\nb\r\n\r\n"},
      {"text outside cells", "<table>lost<tr><td>cell</td></tr></table>", "lostcell"},
  });
}

TEST(HtmlTextTest, DeepNestingDoesNotExhaustTheStack) {
  std::string html;
  for (int i = 0; i < 3000; ++i) html += "<span>";
  html += "deep";
  EXPECT_EQ(FromHTML(html), "deep");
}

// Markup whose tree costs the tree builder quadratic time or memory (deep
// nesting, unclosed or misnested elements, formatting elements copied into
// every later block) costs linear time and memory, with the text the rules
// give.
TEST(HtmlTextTest, HostileMarkupCostsLinearTimeAndMemory) {
  auto times = [](int n, const std::function<std::string(int)>& piece) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece(i);
    return s;
  };
  std::string bolds;
  for (int i = 0; i < 100; ++i) bolds += "<b id=" + std::to_string(i) + ">";
  const std::vector<Case> cases = {
      {"100 KB of nested bold", times(34000, [](int) { return "<b>"; }) + "deep", "deep"},
      {"distinct formatting elements", times(20000, [](int i) { return "<b id=" + std::to_string(i) + ">"; }) + "x",
       "x"},
      {"formatting copied into every paragraph",
       times(20000, [](int i) { return "<p><b id=" + std::to_string(i) + ">x"; }),
       "x" + times(19999, [](int) { return "\r\n\r\nx"; })},
      {"many, copied into every block", "<div>" + bolds + "</div>" + times(10000, [](int) { return "<div>x</div>"; }),
       std::string(10000, 'x')},
      {"few, copied into every paragraph",
       times(kMaxFormatting, [](int i) { return "<b id=" + std::to_string(i) + ">"; }) +
           times(20000, [](int) { return "<p>x"; }),
       "x" + times(19999, [](int) { return "\r\n\r\nx"; })},
      {"nested blocks", times(20000, [](int) { return "<div>"; }) + "x", "x"},
      {"list items inside definitions", times(20000, [](int) { return "<li><dd>"; }) + "x",
       times(20000, [](int) { return "\r\n"; }) + "x"},
      {"end tags of nothing open", times(20000, [](int) { return "<b></i>"; }) + "x", "x"},
      {"inline ends that blocks stop", times(10000, [](int i) { return i % 2 ? "<span><li></span>" : "<span><dd></span>"; }),
       times(5000, [](int) { return "\r\n"; })},
  };
  auto outcome = tests::support::RunBounded({.memory_mib = 256, .seconds = 60}, [&] {
    bool all = true;
    for (const auto& c : cases) {
      if (FromHTML(c.html) == c.want) continue;
      std::fprintf(stderr, "wrong text for %s\n", c.name);
      all = false;
    }
    return all;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// The tree builder checks each attribute against the others of its tag, and
// merges the attributes of every html and body tag into one element: past
// kMaxAttributes the markup is converted from its tags as they stand (where
// a paragraph inside a select breaks the text, while the tree builder drops
// that tag).
TEST(HtmlTextTest, AttributesPerTagAreBounded) {
  auto attributes = [](size_t n, const std::string& prefix) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += " " + prefix + std::to_string(i) + "=\"v\"";
    return s;
  };
  const std::string select = ">x<select><p>a</select>";
  struct Bounded {
    const char* name;
    std::string html;
    bool tree;
  };
  const Bounded cases[] = {
      {"a tag at the bound", "<p" + attributes(kMaxAttributes, "a") + select, true},
      {"a tag past it", "<p" + attributes(kMaxAttributes + 1, "a") + select, false},
      {"an end tag past it", "</i" + attributes(kMaxAttributes + 1, "a") + select, false},
      {"bare attributes count", "<p" + attributes(kMaxAttributes, "a") + " x" + select, false},
      {"body tags up to it together",
       "<body" + attributes(kMaxAttributes / 2, "a") + "><body" + attributes(kMaxAttributes / 2, "b") + select, true},
      {"body tags past it together",
       "<body" + attributes(kMaxAttributes / 2, "a") + "><BODY" + attributes(kMaxAttributes / 2 + 1, "b") + select,
       false},
      {"html tags past it together",
       "<html" + attributes(kMaxAttributes / 2, "a") + "><html" + attributes(kMaxAttributes / 2 + 1, "b") + select,
       false},
      // What the tokenizer might take for a tag counts, wherever it stands.
      {"a tag inside a script", "<script>if (a<p" + attributes(kMaxAttributes + 1, "a") + ">b) {}</script" + select,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(FromHTML(c.html), c.tree ? "xa" : "x\r\n\r\na") << c.name;
}

// The tree builder's memory has one ceiling whatever the size of the report
// (it grew by 128 bytes per byte: 50 MB of "<p>x" took 6.5 GB), and a tag
// of 100,000 attributes no longer costs a quadratic check of each against
// the others.
TEST(HtmlTextTest, LargeReportsStayWithinOneCeiling) {
  std::string paragraphs, want = "x";
  for (int i = 0; i < 1000000; ++i) paragraphs += "<p>x";
  for (int i = 1; i < 1000000; ++i) want += "\r\n\r\nx";
  std::string wide = "<p", bodies;
  for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i);
  for (int i = 0; i < 20000; ++i) bodies += "<body a" + std::to_string(i) + ">";
  auto outcome = tests::support::RunBounded({.memory_mib = 128, .seconds = 60}, [&] {
    return FromHTML(paragraphs) == want && FromHTML(wide + ">x") == "x" && FromHTML(bodies + "x") == "x" &&
           FromHTML("<!-->" + wide + ">x").size() <= 1;
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

}  // namespace
}  // namespace platform::htmltext
