/*
 * Tests of the HTTP layer: a Transport wraps an hc::Client and adds headers before passing each
 * request on, taken from the context's transaction and from its own identity fields, and a Client
 * adds a timeout and a cancellation check. A Recorder client stands in for the network, except in
 * the threaded test, which uses a FakeServer.
 */
#include "internal/http/http.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace {
namespace hc = platform::httpclient;
namespace tx = internal::transaction;
using internal::http::Client;
using internal::http::Transport;

// Records what would have been sent.
class Recorder : public hc::Client {
 public:
  // Do is const in the interface, so the fields it changes are mutable; the lock lets calls from
  // several threads append to seen.
  platform::Result<hc::Response> Do(const hc::Request& r) const override {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(r);
    return hc::Response{200, {}, ""};
  }
  mutable std::mutex mu;
  mutable std::vector<hc::Request> seen;
};

TEST(TransportTest, StampsTheContextsTransaction) {
  auto rec = std::make_shared<Recorder>();
  Transport t(rec);
  // The transaction's first two fields are sent as X-Transaction-ID and X-Parent-Request-ID, as
  // want shows with "T" and "R".
  tx::Context ctx = tx::Context::Background().WithTransaction({"T", "R", "P"});
  hc::Request r;
  // A parent ID already on the request is replaced, not kept beside the new one: "stale" gives way
  // to "R".
  r.headers = {{"X-Parent-Request-ID", "stale"}};
  ASSERT_TRUE(t.RoundTrip(ctx, r));
  // A background context carries no transaction, so no header is added.
  ASSERT_TRUE(t.RoundTrip(tx::Context::Background(), hc::Request{}));
  ASSERT_EQ(rec->seen.size(), 2u);
  hc::Headers want = {{"X-Parent-Request-ID", "R"}, {"X-Transaction-ID", "T"}};
  EXPECT_EQ(rec->seen[0].headers, want);
  EXPECT_TRUE(rec->seen[1].headers.empty());
}

TEST(TransportTest, IdentityHeadersOnlyWhenSet) {
  auto rec = std::make_shared<Recorder>();
  Transport t(rec);
  // The client ID is sent lowercased: "My-Service" arrives as "my-service".
  t.ClientID = "My-Service";
  t.CRN = "crn:x";
  ASSERT_TRUE(t.RoundTrip(tx::Context::Background(), hc::Request{}));
  hc::Headers want = {{"X-Client-ID", "my-service"}, {"C-Issuer-Crn", "crn:x"}};
  EXPECT_EQ(rec->seen[0].headers, want);
}

TEST(TransportTest, OneTransactionAcrossThreadsAndRequests) {
  tests::support::FakeServer server;
  Client client(std::chrono::seconds(20));
  tx::Context ctx = tx::NewContext();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        hc::Request r;
        r.url = server.Url() + "/x";
        EXPECT_TRUE(client.Do(ctx, r));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto reqs = server.Requests();
  // Four threads times five requests each.
  ASSERT_EQ(reqs.size(), 20u);
  for (const auto& q : reqs) {
    // Every request, whatever its thread, carries the IDs of the one shared context.
    EXPECT_EQ(q.Header("x-transaction-id"), ctx.GetTransaction()->TransactionID);
    EXPECT_EQ(q.Header("x-parent-request-id"), ctx.GetTransaction()->RequestID);
  }
}

TEST(ClientTest, TimeoutAndCancellation) {
  auto rec = std::make_shared<Recorder>();
  auto transport = std::make_shared<Transport>(rec);
  Client client(std::chrono::seconds(300), transport);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(client.Do(tx::Context::Background().WithCancel(flag), hc::Request{}));
  ASSERT_TRUE(client.Do(tx::Context::Background(), hc::Request{}));
  EXPECT_EQ(rec->seen[0].timeout, std::chrono::seconds(300));
  // The request gets a callable that reads the flag each time it is called, so it turns true only
  // after the store.
  ASSERT_TRUE(rec->seen[0].cancelled);
  EXPECT_FALSE(rec->seen[0].cancelled());
  flag->store(true);
  EXPECT_TRUE(rec->seen[0].cancelled());
  // Without a cancel flag the callable is left empty.
  EXPECT_FALSE(rec->seen[1].cancelled);
}

}  // namespace
