#pragma once
// The tool's outbound transport: stamps every request with the transaction
// of its context (and identity headers when configured) before the
// platform HTTP client sends it.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/httpclient/httpclient.h"

namespace internal::http {

// Process-wide identity of the calling service; the tool leaves both empty,
// so it sends neither identity header.
const std::string& DefaultClientID();
const std::string& DefaultCRN();

class Transport {
 public:
  Transport() = default;
  explicit Transport(std::shared_ptr<const platform::httpclient::Client> default_transport)
      : DefaultTransport(std::move(default_transport)) {}

  // Fields may be set before the first RoundTrip; the set-up then fills the
  // empty ones once (thread-safe) and they are only read afterwards.
  std::shared_ptr<const platform::httpclient::Client> DefaultTransport;
  std::string ClientID;  // sent as "X-Client-ID", in lower case
  std::string CRN;       // sent as "C-Issuer-Crn"

  // Adds the trace headers of the context's transaction (none without one)
  // and the identity headers, then sends. Failures come back unchanged.
  platform::Result<platform::httpclient::Response> RoundTrip(const transaction::Context& ctx,
                                                             platform::httpclient::Request request) const;

 private:
  void init() const;
  void setS2sIDHeaders(platform::httpclient::Request& request) const;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const platform::httpclient::Client> sender_;
  mutable std::string client_id_, crn_;
};

// What the tool's clients send through.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual platform::Result<platform::httpclient::Response> Do(const transaction::Context& ctx,
                                                              platform::httpclient::Request request) const = 0;
};

// An HTTP client over a Transport with one time-out for a whole exchange
// (body included). Safe for concurrent use. A cancellable context aborts the
// transfer when it is cancelled.
class Client final : public HTTPClient {
 public:
  explicit Client(std::chrono::milliseconds timeout, std::shared_ptr<const Transport> transport = nullptr);
  platform::Result<platform::httpclient::Response> Do(const transaction::Context& ctx,
                                                      platform::httpclient::Request request) const override;
  std::chrono::milliseconds Timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
  std::shared_ptr<const Transport> transport_;
};

}  // namespace internal::http
