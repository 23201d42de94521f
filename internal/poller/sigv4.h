#pragma once
// AWS Signature Version 4 for one HTTP request, header form. No SDK is
// packaged, so the signature is made here from SHA-256 and HMAC-SHA256.
//
// The canonical request is built from the method, the path as given (it is
// sent unencoded; callers pass "/" or an already encoded path), the query
// string sorted by key, the signed headers (names lower-cased, values trimmed
// and inner blank runs squeezed, sorted by name) and the hex SHA-256 of the
// body. Sign returns the headers to add: "X-Amz-Date", "X-Amz-Security-Token"
// when a session token is given, and "Authorization".

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpclient/httpclient.h"

namespace internal::poller::sigv4 {

struct Credentials {
  std::string accessKeyID;
  std::string secretAccessKey;
  std::string sessionToken;  // empty: none
};

struct Scope {
  std::string region;
  std::string service;
};

struct Signed {
  platform::httpclient::Headers add;  // X-Amz-Date, X-Amz-Security-Token, Authorization
  std::string canonicalRequest;       // for tests
  std::string stringToSign;           // for tests
  std::string signature;              // hex
};

// "20240501T100000Z" for a point in time (UTC).
std::string AmzDate(std::chrono::system_clock::time_point t);

// headers must hold every header to sign, "Host" among them; they are all
// signed, together with the added date and token.
Signed Sign(const Credentials& creds, const Scope& scope, std::string_view method, std::string_view path,
            std::string_view query, const platform::httpclient::Headers& headers, std::string_view body,
            std::chrono::system_clock::time_point now);

}  // namespace internal::poller::sigv4
