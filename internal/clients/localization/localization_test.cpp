/*
 * Runs client against a fake server. The tests check the exact query sent, the headers, the
 * decoding of nested answers with null and empty members, and the failures from a non-200 status,
 * bad bodies and an unreachable port.
 */
#include "internal/clients/localization/localization.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {
namespace loc = internal::clients::localization;
using tests::support::FakeServer;
using tests::support::Reply;

TEST(LocalizationTest, AsksForTheNamespacesAndDecodesTheAnswer) {
  FakeServer server;
  server.On("GET", loc::kTranslationsPath,
            Reply{200, R"({"de-DE":{"a":{"hello":"Hallo","bye":null}},"fr-FR":{"b":{}}})"});
  loc::client c(server.Url() + loc::kTranslationsPath, "team one");
  auto t = c.GetTranslations({"a", "b"});
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->at("de-DE").at("a").at("hello"), "Hallo");
  EXPECT_EQ(t->at("de-DE").at("a").at("bye"), "");
  EXPECT_TRUE(t->at("fr-FR").at("b").empty());
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, std::string(loc::kTranslationsPath) +
                                "?teamId=team+one&appId=kolv&data=%5B%22a%22%2C%22b%22%5D");
  // The request carries only the host header.
  std::multimap<std::string, std::string> want = {{"host", "127.0.0.1:" + std::to_string(server.Port())}};
  EXPECT_EQ(reqs[0].headers, want);
}

TEST(LocalizationTest, FailuresAndEdges) {
  FakeServer server;
  int status = 404;
  std::string body = "not found";
  server.Fallback([&](const tests::support::Request&) { return Reply{status, body, "text/plain"}; });
  loc::client c(server.Url() + loc::kTranslationsPath, "t");
  auto t = c.GetTranslations({"TranslationPlugin"});
  ASSERT_FALSE(t);
  // A non-200 answer's body becomes the error text.
  EXPECT_EQ(t.error().Text(), "not found");

  status = 200;
  body = "{}";
  t = c.GetTranslations({});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->empty());
  // An empty namespace list is still sent, as the escaped [].
  EXPECT_NE(server.Requests().back().target.find("data=%5B%5D"), std::string::npos);

  // An empty body, a body that is not JSON, a number where a text belongs, and an array where a
  // map belongs each fail.
  for (std::string bad : {"", "<html>", R"({"de":{"a":{"k":1}}})", R"({"de":[1]})"}) {
    body = bad;
    EXPECT_FALSE(c.GetTranslations({"a"})) << bad;
  }

  loc::client closed("http://127.0.0.1:1" + std::string(loc::kTranslationsPath), "t");
  EXPECT_FALSE(closed.GetTranslations({"a"}));
}

}  // namespace
