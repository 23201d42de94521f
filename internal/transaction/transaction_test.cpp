/*
 * Tests the identifier text form, the version and variant characters of new identifiers, how
 * transactions are read from headers, how headers are set on requests, and how a context carries a
 * transaction and a cancel flag.
 */
#include "internal/transaction/transaction.h"

#include <gtest/gtest.h>

#include <set>

namespace {
namespace tx = internal::transaction;
namespace hc = platform::httpclient;

TEST(TransactionTest, UuidText) {
  tx::uuid id;
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
  // Bytes 0 to 15 show as lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 characters.
  EXPECT_EQ(id.String(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
}

TEST(TransactionTest, NewIdentifiersAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string s = tx::newUUIDv4().String();
    ASSERT_EQ(s.size(), 36u);
    // Index 14 is the first character of the third group, the version. Index 19 starts the fourth
    // group, where the variant allows only 8, 9, a or b.
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(TransactionTest, FromRequest) {
  hc::Request in;
  // A lower-case header name is still found, so header lookup ignores case.
  in.headers = {{"x-transaction-id", "T1"}, {"X-Parent-Request-ID", "P1"}};
  tx::Transaction t = tx::FromRequest(in);
  EXPECT_EQ(t.TransactionID, "T1");
  EXPECT_EQ(t.ParentRequestID, "P1");
  EXPECT_EQ(t.RequestID.size(), 36u);
  // Reading the same request twice gives two different request identifiers.
  EXPECT_NE(tx::FromRequest(in).RequestID, t.RequestID);

  tx::Transaction blank = tx::FromRequest(hc::Request{});
  EXPECT_EQ(blank.TransactionID.size(), 36u);
  EXPECT_NE(blank.TransactionID, blank.RequestID);
  EXPECT_EQ(blank.ParentRequestID, "");
}

TEST(TransactionTest, HeadersCarryTheRequestIdNeverTheParent) {
  hc::Request r;
  r.headers = {{"x-transaction-id", "old"}, {"Other", "1"}};
  tx::SetRequestHeaders(r, {"T", "R", "P"});
  // The old transaction header is replaced in place under the canonical name and "Other" stays
  // put. The parent header is appended and carries "R", so "P" is never sent.
  hc::Headers want = {{"X-Transaction-ID", "T"}, {"Other", "1"}, {"X-Parent-Request-ID", "R"}};
  EXPECT_EQ(r.headers, want);
}

TEST(TransactionTest, ContextCarriesTransactionAndCancel) {
  EXPECT_EQ(tx::Context::Background().GetTransaction(), nullptr);
  tx::Context c = tx::NewContext();
  ASSERT_NE(c.GetTransaction(), nullptr);
  EXPECT_EQ(c.GetTransaction()->ParentRequestID, "");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  tx::Context cc = c.WithCancel(flag);
  EXPECT_FALSE(cc.Cancelled());
  flag->store(true);
  EXPECT_TRUE(cc.Cancelled());
  // WithCancel keeps the transaction it was given.
  EXPECT_EQ(*cc.GetTransaction(), *c.GetTransaction());
}

}  // namespace
