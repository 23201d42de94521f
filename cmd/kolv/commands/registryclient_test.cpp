/*
 * Tests registry client construction against a fake server and without one. The first test sends a
 * real request to a local registry. It checks the host, session cookie, missing authorization
 * header, client-app header and transaction ID. The second checks that a data-center client has no
 * address until UpdateDataCenter builds one.
 */
#include "cmd/kolv/commands/registryclient.h"

#include <gtest/gtest.h>

#include "internal/version/version.h"
#include "tests/support/support.h"

namespace {
namespace cmds = cmd::kolv::commands;
using tests::support::FakeServer;
using tests::support::Reply;

TEST(RegistryClientTest, LocalRegistryCredentialAndClientApp) {
  FakeServer server;
  server.On("GET", "/extension-registry/v1/user", Reply{200, R"({"levelID":"LVL_INTERNAL"})"});
  cmds::RegistryClientOptions o;
  o.localRegistry = true;
  o.localPort = std::to_string(server.Port());
  // Set to show that a local registry ignores the data center in its address.
  o.dataCenter = "gov1";
  // A directory-session token must travel as a cookie, not as an authorization header.
  o.token = {"session-9", cmds::TokenKind::DirectorySession};
  auto client = cmds::newRegistryServiceClient(o);
  auto ctx = cmds::contextWithTransaction(cmds::Context::Background());
  ASSERT_TRUE(ctx);
  // The transaction ID checked below comes from this context, so the context must carry a
  // transaction.
  ASSERT_NE(ctx->GetTransaction(), nullptr);
  auto user = client->GetUser(*ctx);
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->LevelID, "LVL_INTERNAL");
  auto reqs = server.Requests();
  // Exactly one request proves the call made no extra round trips.
  ASSERT_EQ(reqs.size(), 1u);
  // The host header shows the request went to the local port, not to a data-center address.
  EXPECT_EQ(reqs[0].Header("host"), "localhost:" + o.localPort);
  EXPECT_EQ(reqs[0].Header("cookie"), "devplatsessionid=session-9");
  EXPECT_FALSE(reqs[0].HasHeader("authorization"));
  EXPECT_EQ(reqs[0].Header("x-client-app"), "kolv - version: " + internal::version::Version +
                                                " release: " + internal::version::Release +
                                                " build: " + internal::version::Build);
  EXPECT_EQ(reqs[0].Header("x-transaction-id"), ctx->GetTransaction()->TransactionID);
}

TEST(RegistryClientTest, DataCenterAddressAndBearer) {
  cmds::RegistryClientOptions o;
  o.dataCenter = "b1-prv";
  o.registryDomain = "registry.example.test";
  o.token = {"tok", cmds::TokenKind::Bearer};
  auto client = cmds::newRegistryServiceClient(o);
  // Without local-registry the constructor sets no address, so ServiceURL is empty.
  EXPECT_TRUE(client->ServiceURL.empty());
  EXPECT_FALSE(client->UsingLdapSession);
  client->UpdateDataCenter("b1-prv", false);
  // The address is https, with the data center as the first label ahead of registryDomain.
  EXPECT_EQ(client->ServiceURL, "https://b1-prv.registry.example.test/extension-registry/v1");
}

}  // namespace
