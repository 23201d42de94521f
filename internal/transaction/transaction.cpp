/*
 * Creates tracing identifiers: random version-4 identifiers, transactions read from incoming
 * headers, the headers set on outgoing requests, and contexts that carry a fresh transaction.
 */
#include "internal/transaction/transaction.h"

#include <cstdio>
#include <cstdlib>

#include "platform/uuid/uuid.h"

namespace internal::transaction {
namespace hc = platform::httpclient;

std::string uuid::String() const { return platform::uuid::ToString(bytes); }

// Never returns without an identifier: a failing random source ends the process.
uuid newUUIDv4() {
  auto id = platform::uuid::NewV4();
  if (!id) {
    std::fprintf(stderr, "failed to generate UUIDv4: %s\n", id.error().Text().c_str());
    std::exit(1);
  }
  return uuid{*id};
}

Transaction FromRequest(const hc::Headers& headers) {
  Transaction t;
  t.TransactionID = hc::FindHeader(headers, kTransactionIDHeader).value_or("");
  t.RequestID = newUUIDv4().String();
  t.ParentRequestID = hc::FindHeader(headers, kParentRequestIDHeader).value_or("");
  // Only an absent or empty transaction header gets a new identifier. The request identifier is
  // new on every call.
  if (t.TransactionID.empty()) t.TransactionID = newUUIDv4().String();
  return t;
}

Transaction FromRequest(const hc::Request& request) { return FromRequest(request.headers); }

void SetRequestHeaders(hc::Request& request, const Transaction& t) {
  hc::SetHeader(request.headers, kTransactionIDHeader, t.TransactionID);
  hc::SetHeader(request.headers, kParentRequestIDHeader, t.RequestID);
}

// A request with no headers yields new identifiers and an empty parent. Everything else in parent,
// its cancel flag included, is kept.
Context NewContext(const Context& parent) { return parent.WithTransaction(FromRequest(hc::Request{})); }

}  // namespace internal::transaction
