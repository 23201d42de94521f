/*
 * Builds a Signature Version 4 Authorization header from a request's parts. Header names are
 * lower-cased and values squeezed, then sorted into a canonical request. The hash of that request,
 * with the date and credential scope, forms the string to sign. A key derived from the secret
 * through the day, region, service and "aws4_request" signs it. The date and token headers are
 * added before the canonical request is built, so they are signed too; Authorization is added last
 * and is not.
 */
#include "internal/poller/sigv4.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/crypto/crypto.h"

namespace internal::poller::sigv4 {
namespace {

using platform::crypto::HexEncode;
using platform::crypto::HmacSha256;
using platform::crypto::Sha256;

// Changes ASCII letters only; other bytes pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Trimmed, with every run of blanks inside made one blank.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    // A blank only marks that one space is owed once more text follows, and only after some text
    // exists. Leading and trailing blanks therefore vanish: "  a \t b  " becomes "a b".
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string CanonicalQuery(std::string_view query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // Using <= lets the last item, which ends at the string's end, be read; start then passes the
  // size and the loop stops. "b=2&a=1&&c" gives "a=1&b=2&c=": the empty item is skipped and a key
  // without "=" gets an empty value. Keys and values are used as given, with no percent-encoding.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(std::string(item), "");
      } else {
        pairs.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

}  // namespace

std::string AmzDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  // The 16-character stamp plus its terminator fits in the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

Signed Sign(const Credentials& creds, const Scope& scope, std::string_view method, std::string_view path,
            std::string_view query, const platform::httpclient::Headers& headers, std::string_view body,
            std::chrono::system_clock::time_point now) {
  Signed out;
  const std::string amzDate = AmzDate(now);
  const std::string day = amzDate.substr(0, 8);
  out.add.push_back({"X-Amz-Date", amzDate});
  if (!creds.sessionToken.empty()) out.add.push_back({"X-Amz-Security-Token", creds.sessionToken});

  std::vector<std::pair<std::string, std::string>> canon;
  for (const auto& h : headers) canon.emplace_back(Lower(h.name), CanonicalValue(h.value));
  for (const auto& h : out.add) canon.emplace_back(Lower(h.name), CanonicalValue(h.value));
  // A stable sort keeps headers with the same name in the order given, which is the order their
  // values are joined below.
  std::stable_sort(canon.begin(), canon.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Repeated names are one line with their values joined by commas.
  std::string headerBlock, signedNames;
  for (size_t i = 0; i < canon.size();) {
    std::string line = canon[i].first + ":" + canon[i].second;
    size_t j = i + 1;
    for (; j < canon.size() && canon[j].first == canon[i].first; ++j) line += "," + canon[j].second;
    headerBlock += line + "\n";
    if (!signedNames.empty()) signedNames += ';';
    signedNames += canon[i].first;
    i = j;
  }

  out.canonicalRequest = std::string(method) + "\n" + std::string(path.empty() ? "/" : path) + "\n" +
                         CanonicalQuery(query) + "\n" + headerBlock + "\n" + signedNames + "\n" +
                         HexEncode(Sha256(body));
  const std::string credentialScope = day + "/" + scope.region + "/" + scope.service + "/aws4_request";
  out.stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + credentialScope + "\n" +
                     HexEncode(Sha256(out.canonicalRequest));
  std::string key = HmacSha256("AWS4" + creds.secretAccessKey, day);
  key = HmacSha256(key, scope.region);
  key = HmacSha256(key, scope.service);
  key = HmacSha256(key, "aws4_request");
  out.signature = HexEncode(HmacSha256(key, out.stringToSign));
  out.add.push_back({"Authorization", "AWS4-HMAC-SHA256 Credential=" + creds.accessKeyID + "/" + credentialScope +
                                          ", SignedHeaders=" + signedNames + ", Signature=" + out.signature});
  return out;
}

}  // namespace internal::poller::sigv4
