#pragma once
// Web addresses as Go's net/url reads them, for the checks the authoring
// flows make: Parse is url.Parse, ParseRequestURI is url.ParseRequestURI.
// Failures carry Go's texts: `parse "<text>": <reason>` with the reasons
// "empty url", "missing protocol scheme", "invalid URI for request",
// "net/url: invalid control character in URL", `invalid port ":x" after
// host`, `invalid character "{" in host name` and `invalid URL escape "%zz"`.

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::url {

struct URL {
  std::string scheme;  // lower-cased
  std::string opaque;  // what follows "scheme:" when no "/" does
  std::string user;    // userinfo before "@", escapes kept
  std::string host;    // host and port, unescaped
  std::string path;    // unescaped
  std::string raw_query;
  std::string fragment;
};

// An absolute address with a scheme, or an absolute path beginning with "/";
// no fragment is split off.
Result<URL> ParseRequestURI(std::string_view text);
// Any address or reference, with its fragment split off at the first "#".
Result<URL> Parse(std::string_view text);

}  // namespace platform::url
