/*
 * Table tests for the two custom format checkers, each case pairing a JSON value with the verdict
 * expected, including values that are not strings.
 */
#include "scheme/apppackage/formats.h"

#include <gtest/gtest.h>

namespace scheme::apppackage {
namespace {

using nlohmann::json;

struct FormatCase {
  json value;
  bool ok;
};

TEST(CSPHostSource, Values) {
  // label63 is the longest label allowed, label64 one byte too long.
  const std::string label63(63, 'a'), label64(64, 'a');
  const FormatCase cases[] = {
      {"example.com", true},
      {"localhost", true},
      {"*.example.com", true},
      {"example.com:443", true},
      {"example.com:*", true},
      {"example.com:1", true},
      {"example.com:65535", true},
      {"https://example.com", true},
      {"https://*.example.com", true},
      {"https://example.com:443", true},
      {"https://*.example.com:*", true},
      {"my-host.example.com", true},
      {"123.example.com", true},
      {label63 + ".com", true},
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {"wss://example.com", false},
      {"xhttps://example.com", false},
      {"://example.com", false},
      {"example.com/path", false},
      {"https://example.com/", false},
      {"example.com?q=1", false},
      {"example.com:123456", false},
      {"example.com:", false},
      {"example.com:44a", false},
      {"example..com", false},
      {".example.com", false},
      {"example.com.", false},
      {"example.-", false},
      {"example.com-", false},
      {label64 + ".com", false},
      {"example." + label64, false},
      {"*", false},
      {"*.", false},
      {"*.*.example.com", false},
      {"a*.example.com", false},
      {"", false},
      {"'self'", false},
      {"example.com'", false},
      {"ex ample.com", false},
      {"bücher.example", false},
      {json(5), false},
      {json(nullptr), false},
      {json::array({"example.com"}), false},
  };
  CSPHostSourceChecker checker;
  // The dumped value names the failing case.
  for (const auto& c : cases) EXPECT_EQ(checker.IsFormat(c.value), c.ok) << c.value.dump();
}

TEST(URLWithSinglePlaceholder, Values) {
  // The placeholder may sit in the host, the path or the query; relative references, a lone "{{}}"
  // (which becomes just "foo"), backslashes and non-strings are rejected.
  const FormatCase cases[] = {
      {"https://api.example.com/token", true},
      {"https://api.example.com/{{}}/token", true},
      {"https://{{}}.example.com/oauth/token", true},
      {"https://login.example.com/oauth?tenant={{}}", true},
      {"http://localhost:8080/{{}}", true},
      {"urn:example:{{}}", true},
      {"api.example.com/{{}}", false},
      {"/oauth/token", false},
      {"{{}}", false},
      {"https://api.example.com\\token", false},
      {"https://api.example.com/{{}}\\x", false},
      {"", false},
      {json(1), false},
      {json(true), false},
  };
  URLWithPlaceholderFormatChecker checker;
  for (const auto& c : cases) EXPECT_EQ(checker.IsFormat(c.value), c.ok) << c.value.dump();
}

}  // namespace
}  // namespace scheme::apppackage
