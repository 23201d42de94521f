/*
 * Exercises the portal client end to end: the defaults New fills in and the addresses it builds,
 * the callback's answer to each "accepted" value, and the console-only, failed-browser,
 * bad-address and port-in-use paths. Browser opening is replaced through the client's Open field.
 * A real HTTP GET to a reserved local port plays the portal sending the browser back to the
 * redirect address.
 */
#include "internal/clients/developerportal/developerportal.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "internal/clients/veylaconnect/listener.h"
#include "platform/httpclient/httpclient.h"
#include "tests/support/support.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace developerportal_cases {
namespace dp = internal::clients::developerportal;
namespace vc = internal::clients::veylaconnect;
namespace hc = platform::httpclient;

// Any transport failure yields a default Response instead of an error, so callers compare its
// status like any other answer.
hc::Response Get(const std::string& url) {
  hc::Request r;
  r.url = url;
  r.timeout = std::chrono::seconds(10);
  auto res = hc::Default()->Do(r);
  return res ? *res : hc::Response{};
}

// The full text the user sees: the client's sentence with the "Error: " prefix and browser hint
// added by the shared user error.
const char* const kUnableToOpen =
    "Error: Unable to open page in browser. Try running 'kolv init' again or try running 'kolv init -c' to "
    "generate a link that you can copy and paste into your browser.";

TEST(DeveloperPortalTest, NewDefaultsAndAddresses) {
  std::vector<std::string> asked;
  // Records each data center the base is asked for, so the test can check it is consulted only
  // when no service address is given.
  auto base = [&](std::string_view dc) {
    asked.emplace_back(dc);
    return "https://portal." + std::string(dc) + "/developer/portal";
  };
  auto c = dp::New("", "", nullptr, nullptr, base);
  EXPECT_EQ(c->DataCenter, "developer");
  EXPECT_EQ(c->ServiceURL, "https://portal.developer/developer/portal");
  EXPECT_EQ(c->HTTPClient, dp::PackageHTTPClient());
  EXPECT_EQ(dp::New("gov1", "", nullptr, nullptr, base)->ServiceURL, "https://portal.gov1/developer/portal");
  EXPECT_EQ(dp::New("gov1", "http://x/developer/portal", nullptr, nullptr, base)->ServiceURL,
            "http://x/developer/portal");
  // The third New had its own service address, so the base was asked just twice, once per data
  // center.
  EXPECT_EQ(asked, (std::vector<std::string>{"developer", "gov1"}));
  EXPECT_EQ(c->LegalAddress("http://127.0.0.1:8085/"),
            "https://portal.developer/developer/portal/legal?header=kolv&redirect_uri=http%3A%2F%2F127.0.0.1%3A8085%2F");
  EXPECT_EQ(c->DocumentationAddress(), "https://portal.developer/developer/portal/documentation");
}

TEST(DeveloperPortalTest, LegalCallbackAnswers) {
  struct Case {
    std::string query;
    long status;
    std::string bodyHas;
  };
  // Only exact "true" and "false" give 200. A repeated key uses its first value, so
  // "?accepted=true&accepted=false" still succeeds.
  for (const auto& c : std::vector<Case>{
           {"?accepted=true", 200, "Success "},
           {"?accepted=false", 200, dp::kDeclinedPage},
           {"?accepted=TRUE", 400, dp::kTermsErrorPage},
           {"?accepted=", 400, dp::kTermsErrorPage},
           {"", 400, dp::kTermsErrorPage},
           {"?accepted=true&accepted=false", 200, "Success "},
       }) {
    // A fresh port for each case, since each OpenLegalAgreement binds its own one-shot listener.
    tests::support::ReservedPort reserved;
    int port = reserved.Port();
    // The fake opener hands the address over through this promise; once it is set the listener is
    // already bound, because OpenLegalAgreement listens before opening.
    std::promise<std::string> opened;
    std::ostringstream out;
    auto client = dp::New("", "https://portal.example/developer/portal", nullptr, &out, nullptr);
    client->Open = [&](const std::string& address) {
      opened.set_value(address);
      return true;
    };
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Run on its own thread because OpenLegalAgreement blocks until the callback request arrives.
    auto done = std::async(std::launch::async, [&] { return client->OpenLegalAgreement(redirect, false); });
    EXPECT_EQ(opened.get_future().get(), client->LegalAddress(redirect));
    auto res = Get(redirect + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    EXPECT_EQ(res.Header("Content-Type").value_or(""), "text/html");
    EXPECT_NE(res.body.find(c.bodyHas), std::string::npos) << c.query;
    // The portal's answer is never an error.
    EXPECT_TRUE(done.get()) << c.query;
    // With consoleOnly false nothing is printed to the writer.
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(DeveloperPortalTest, ConsoleOnlyAndFailures) {
  tests::support::ReservedPort reserved;
  int port = reserved.Port();
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::ostringstream out;
  bool opened = false;
  auto client = dp::New("", "https://portal.example/developer/portal", nullptr, &out, nullptr);
  client->Open = [&](const std::string&) {
    opened = true;
    return false;
  };

  // Console-only: the link is printed without a signal that the listener is up, so the GET is
  // retried up to 500 times 10 ms, about five seconds, until it answers 200.
  auto done = std::async(std::launch::async, [&] { return client->OpenLegalAgreement(redirect, true); });
  long status = 0;
  for (int i = 0; i < 500 && status != 200; ++i) {
    status = Get(redirect + "?accepted=false").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done.get());
  EXPECT_EQ(out.str(), "Go to the following link in your browser:\n\n" + client->LegalAddress(redirect) + "\n\n");

  out.str("");
  // The documentation page needs no listener, so console-only returns at once after printing.
  EXPECT_TRUE(client->OpenDocumentation(true));
  EXPECT_EQ(out.str(),
            "Go to the following documentation link in your browser to get started:\n\n"
            "https://portal.example/developer/portal/documentation\n\n");
  // Neither console-only call reached the browser opener.
  EXPECT_FALSE(opened);

  auto doc = client->OpenDocumentation(false);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Text(), kUnableToOpen);
  // With the opener returning false, the legal page fails with the same text as the documentation
  // page.
  auto legal = client->OpenLegalAgreement(redirect, false);
  ASSERT_FALSE(legal);
  EXPECT_EQ(legal.error().Text(), kUnableToOpen);
  EXPECT_TRUE(vc::Listener::Listen(port, nullptr));  // nothing left listening

  opened = false;
  // A redirect without a port fails before the opener is ever called.
  EXPECT_FALSE(client->OpenLegalAgreement("http://127.0.0.1/", false));
  EXPECT_FALSE(opened);

  // Holding the port first makes OpenLegalAgreement's own bind fail, giving a ListenerFailure with
  // the bind error in its text.
  auto first = vc::Listener::Listen(port, nullptr);
  ASSERT_TRUE(first);
  auto taken = client->OpenLegalAgreement(redirect, true);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(platform::Is<vc::ListenerFailure>(taken.error()));
  EXPECT_EQ(taken.error().Text(), "Error: local auth server error: listen tcp 127.0.0.1:" + std::to_string(port) +
                                      ": bind: address already in use. Try running command again.");
}

}  // namespace developerportal_cases
}  // namespace
