#pragma once
// Request tracing: one transaction per command. Every request of the command
// carries the same "X-Transaction-ID" and "X-Parent-Request-ID", so the
// services can tie them together.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/httpclient/httpclient.h"

namespace internal::transaction {

inline constexpr std::string_view kTransactionIDHeader = "X-Transaction-ID";
inline constexpr std::string_view kParentRequestIDHeader = "X-Parent-Request-ID";

struct Transaction {
  std::string TransactionID;    // sent as "X-Transaction-ID"
  std::string RequestID;        // this process's part; sent as "X-Parent-Request-ID"
  std::string ParentRequestID;  // the caller's request identifier; never sent
  bool operator==(const Transaction&) const = default;
};

// 16 random bytes with the version-4 and variant bits set.
struct uuid {
  std::array<std::uint8_t, 16> bytes{};
  // The 36-character form, lower-case hexadecimal in groups 8-4-4-4-12.
  std::string String() const;
};

// A new random identifier from the system's cryptographic source. If the
// source fails, the process stops with "failed to generate UUIDv4: %v".
uuid newUUIDv4();

// A transaction from an incoming request's headers: its transaction
// identifier (new when absent), a new request identifier, and its parent.
Transaction FromRequest(const platform::httpclient::Request& request);
Transaction FromRequest(const platform::httpclient::Headers& headers);

// Sets "X-Transaction-ID" and "X-Parent-Request-ID" (the RequestID),
// replacing headers of those names.
void SetRequestHeaders(platform::httpclient::Request& request, const Transaction& t);

// What a command hands to every client call: the command's transaction
// (stored under "transaction.context") and an optional cancellation flag.
// A copy shares the flag.
class Context {
 public:
  static constexpr std::string_view kKey = "transaction.context";

  // An empty context: no transaction, never cancelled.
  static Context Background() { return Context(); }

  Context WithTransaction(Transaction t) const {
    Context c = *this;
    c.transaction_ = std::move(t);
    return c;
  }
  // A context whose Cancelled() follows the flag.
  Context WithCancel(std::shared_ptr<const std::atomic<bool>> flag) const {
    Context c = *this;
    c.cancel_ = std::move(flag);
    return c;
  }

  const Transaction* GetTransaction() const { return transaction_ ? &*transaction_ : nullptr; }
  bool Cancelled() const { return cancel_ && cancel_->load(); }
  bool Cancellable() const { return cancel_ != nullptr; }

 private:
  std::optional<Transaction> transaction_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
};

// The context with a new transaction: new identifiers, no parent.
Context NewContext(const Context& parent = Context::Background());

}  // namespace internal::transaction
