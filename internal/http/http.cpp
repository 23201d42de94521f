/*
 * Sends the tool's HTTP requests. Client sets its time-out and chains cancellation onto each
 * request, then hands it to a shared Transport. On first use the Transport picks its sender and
 * identity values once, and on every call it adds the transaction and identity headers before
 * sending.
 */
#include "internal/http/http.h"

#include <algorithm>
#include <cctype>

namespace internal::http {
namespace hc = platform::httpclient;

const std::string& DefaultClientID() {
  static const std::string id;
  return id;
}

const std::string& DefaultCRN() {
  static const std::string crn;
  return crn;
}

void Transport::init() const {
  std::call_once(once_, [this] {
    // A Transport built without a client falls back to the platform default; client_id_ is
    // lower-cased after the fallback, so a default ID is lower-cased too.
    sender_ = DefaultTransport ? DefaultTransport : hc::Default();
    client_id_ = ClientID.empty() ? DefaultClientID() : ClientID;
    std::transform(client_id_.begin(), client_id_.end(), client_id_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    crn_ = CRN.empty() ? DefaultCRN() : CRN;
  });
}

void Transport::setS2sIDHeaders(hc::Request& request) const {
  if (!client_id_.empty()) hc::SetHeader(request.headers, "X-Client-ID", client_id_);
  if (!crn_.empty()) hc::SetHeader(request.headers, "C-Issuer-Crn", crn_);
}

platform::Result<hc::Response> Transport::RoundTrip(const transaction::Context& ctx, hc::Request request) const {
  init();
  // Without a transaction only the identity headers are added.
  if (const transaction::Transaction* t = ctx.GetTransaction()) transaction::SetRequestHeaders(request, *t);
  setS2sIDHeaders(request);
  return sender_->Do(request);
}

Client::Client(std::chrono::milliseconds timeout, std::shared_ptr<const Transport> transport)
    : timeout_(timeout), transport_(transport ? std::move(transport) : std::make_shared<Transport>()) {}

platform::Result<hc::Response> Client::Do(const transaction::Context& ctx, hc::Request request) const {
  request.timeout = timeout_;
  if (ctx.Cancellable()) {
    // Any cancel check already on the request is kept and still consulted, so the request stops
    // when either the context or that earlier check reports cancellation.
    auto prior = std::move(request.cancelled);
    request.cancelled = [ctx, prior] { return ctx.Cancelled() || (prior && prior()); };
  }
  return transport_->RoundTrip(ctx, std::move(request));
}

}  // namespace internal::http
