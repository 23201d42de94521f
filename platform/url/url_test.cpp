/*
 * Tests that ParseRequestURI accepts absolute addresses and paths, which fields it fills, and the
 * exact error text of each refusal. They also test that Parse splits off fragments and reads bare
 * words and "a:b" as references.
 */
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace platform::url {
namespace {

TEST(ParseRequestURITest, AcceptsAbsoluteAddressesAndPaths) {
  for (const char* ok : {"https://example.com/a?b=c", "http://127.0.0.1:8080/x", "/just/a/path", "mailto:someone",
                         "https://placeholder.example.com/token", "https://a%25b/x"}) {
    EXPECT_TRUE(ParseRequestURI(ok)) << ok;
  }
  // The scheme is lower-cased, while the host keeps its case and its port. The path is unescaped
  // ("%20" becomes a space), but the query is kept raw.
  auto u = ParseRequestURI("HTTPS://user@Host.example:443/p%20q?x=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->user, "user");
  EXPECT_EQ(u->host, "Host.example:443");
  EXPECT_EQ(u->path, "/p q");
  EXPECT_EQ(u->raw_query, "x=1");
}

TEST(ParseRequestURITest, RefusalsCarryGoTexts) {
  struct Case {
    const char* in;
    const char* text;
  };
  // Each row pairs an input with the full error text, which repeats the input in quotes; "%4"
  // shows that a cut-off escape is reported as far as it goes.
  const Case cases[] = {
      {"", R"(parse "": empty url)"},
      {"plain words", R"(parse "plain words": invalid URI for request)"},
      {"relative/file.zip", R"(parse "relative/file.zip": invalid URI for request)"},
      {":nothing", R"(parse ":nothing": missing protocol scheme)"},
      {"https://{{}}.example.com", R"(parse "https://{{}}.example.com": invalid character "{" in host name)"},
      {"https://host:port/x", R"(parse "https://host:port/x": invalid port ":port" after host)"},
      {"/a%zzb", R"(parse "/a%zzb": invalid URL escape "%zz")"},
      {"/a%4", R"(parse "/a%4": invalid URL escape "%4")"},
      {"https://x/\n", R"(parse "https://x/\n": net/url: invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    auto u = ParseRequestURI(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().Text(), c.text);
  }
}

TEST(ParseTest, SchemeAndHostOfReferences) {
  auto u = Parse("https://cdn.example.com/tarnfield_app.zip#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "cdn.example.com");
  EXPECT_EQ(u->fragment, "frag");
  // A word with no colon parses as a reference with empty scheme and host, where ParseRequestURI
  // refuses it.
  auto word = Parse("bareword");
  ASSERT_TRUE(word);
  EXPECT_TRUE(word->scheme.empty());
  EXPECT_TRUE(word->host.empty());
  // With no "//" after the colon there is no host, so "b" is not taken as one.
  auto colon = Parse("a:b");
  ASSERT_TRUE(colon);
  EXPECT_EQ(colon->scheme, "a");
  EXPECT_TRUE(colon->host.empty());
  EXPECT_FALSE(Parse("1a:b"));  // first segment holds a colon
}

}  // namespace
}  // namespace platform::url
