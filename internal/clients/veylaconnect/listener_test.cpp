/*
 * Tests for the loopback listener helpers: parsing an address into origin and port, taking the
 * callback port from a redirect address, binding the listening port exclusively, and replacing
 * control characters before text reaches a terminal.
 */
#include "internal/clients/veylaconnect/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/httpclient/httpclient.h"
#include "tests/support/support.h"

namespace {
namespace vc = internal::clients::veylaconnect;

TEST(VeylaConnectListenerTest, AddressesAndOrigins) {
  struct Case {
    std::string address, origin;
    int port;
  };
  // Origin lower-cases the scheme and host and drops a port equal to the scheme's default (443 for
  // https, 80 for http). The port field keeps what was written, or 0 when none was given.
  for (const auto& c : std::vector<Case>{
           {"https://developer.example.com/developer/portal/login", "https://developer.example.com", 0},
           {"HTTPS://Developer.Example.COM:443/x", "https://developer.example.com", 443},
           {"http://127.0.0.1:8085/", "http://127.0.0.1:8085", 8085},
           {"http://localhost:80/", "http://localhost", 80},
           {"https://portal.example:8443/login?x=1", "https://portal.example:8443", 8443},
       }) {
    auto a = vc::ParseAddress(c.address);
    ASSERT_TRUE(a) << c.address;
    EXPECT_EQ(a->Origin(), c.origin) << c.address;
    EXPECT_EQ(a->port, c.port) << c.address;
  }
  // Rejected inputs are empty text, no scheme, a scheme other than http or https, port 0, and a
  // port above 65535.
  for (std::string bad : {"", "127.0.0.1:8085", "ftp://host/", "http://host:0/", "http://host:70000/"}) {
    EXPECT_FALSE(vc::ParseAddress(bad)) << bad;
  }
  EXPECT_EQ(*vc::CallbackPort("http://127.0.0.1:8085/"), 8085);
  // CallbackPort needs a port written in the address, even though ParseAddress accepts the same
  // address with port 0.
  EXPECT_FALSE(vc::CallbackPort("http://127.0.0.1/"));
}

TEST(VeylaConnectListenerTest, ThePortIsNeverShared) {
  tests::support::ReservedPort reserved;
  int port = reserved.Port();
  // Another program that asks for port sharing does not get to share ours...
  int other = ::socket(AF_INET, SOCK_STREAM, 0);
  // The foreign socket invites sharing, so Listen's failure shows our listener does not join such
  // a socket.
  int yes = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  auto taken = vc::Listener::Listen(port, nullptr);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(platform::Is<vc::ListenerFailure>(taken.error()));
  ::close(other);
  // ...and ours is not shared with a second listener of our own.
  auto first = vc::Listener::Listen(port, nullptr);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_FALSE(vc::Listener::Listen(port, nullptr));
  (*first)->Stop();
  // Stopped means the port is free again at once.
  auto again = vc::Listener::Listen(port, nullptr);
  EXPECT_TRUE(again);
}

TEST(VeylaConnectListenerTest, PrintableReplacesControlCharacters) {
  // ESC, CR, LF and DEL each become '?', while printable ASCII and the two-byte UTF-8 sequence
  // pass through unchanged.
  EXPECT_EQ(vc::Printable("a\x1b[31mb\r\n\x7f\xc3\xa9"), "a?[31mb???\xc3\xa9");
  // C1 controls (CSI as U+009B) and bytes that are not UTF-8 as well.
  EXPECT_EQ(vc::Printable("\xc2\x9b" "2J\x9b" "2J\t\xef\xbf\xbd"), "?2J?2J?\xef\xbf\xbd");
}

}  // namespace
