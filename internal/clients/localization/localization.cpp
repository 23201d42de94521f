/*
 * Asks the translation service for a list of namespaces with one GET, sending them as a JSON array
 * in a query parameter. It decodes the three levels of nested objects into Translations, keeping
 * the first type problem while still filling the rest. PackageHTTPClient gives one client, created
 * once, that every client instance built with the default argument shares.
 */
#include "internal/clients/localization/localization.h"

#include <chrono>

#include "platform/gojson/gojson.h"
#include "platform/httpclient/httpclient.h"
#include "platform/table/printable.h"

namespace internal::clients::localization {
namespace {
namespace hc = platform::httpclient;
using Json = platform::gojson::OrderedJson;

// Callers handle null before calling this, so every kind left over is an object.
const char* KindName(const Json& j) {
  if (j.is_string()) return "string";
  if (j.is_number()) return "number";
  if (j.is_boolean()) return "bool";
  if (j.is_array()) return "array";
  return "object";
}

// Fills one level of nested text maps as Go's decoder does: null leaves
// nothing (or an empty text), the first wrong-typed value is reported and the
// rest still decoded.
template <class Map, class Inner>
void FillMap(const Json& j, Map& out, std::string& problem, const char* type, Inner inner) {
  if (j.is_null()) return;
  if (!j.is_object()) {
    // Only the first problem is kept; later ones are dropped.
    if (problem.empty()) problem = std::string("json: cannot unmarshal ") + KindName(j) + " into value of type " + type;
    return;
  }
  // out[key] creates the entry before inner runs, so a null or wrong-typed text still leaves an
  // empty string there.
  for (auto it = j.begin(); it != j.end(); ++it) inner(it.value(), out[it.key()]);
}

}  // namespace

std::shared_ptr<const internal::http::HTTPClient> PackageHTTPClient() {
  // A function-local static is built once, on first use, and then shared.
  static const std::shared_ptr<const internal::http::HTTPClient> c =
      std::make_shared<const internal::http::Client>(std::chrono::seconds(10));
  return c;
}

platform::Result<Translations> client::GetTranslations(const std::vector<std::string>& namespaces) const {
  // For example, {"a","b"} becomes ["a","b"], which is then query-escaped into data.
  auto data = platform::gojson::Marshal(Json(namespaces));
  if (!data) return std::unexpected(data.error());
  hc::Request request;
  // The team id is escaped too, so "team one" is sent as team+one.
  request.url = ServiceURL + "?teamId=" + hc::QueryValue(TeamID) + "&appId=kolv&data=" + hc::QueryValue(*data);
  if (auto valid = hc::ValidateURL(request.url); !valid) return std::unexpected(valid.error());
  auto response = HTTPClient->Do(internal::transaction::Context::Background(), std::move(request));
  if (!response) return std::unexpected(response.error());
  // The answer's text is the failure, shown within one line.
  if (response->status != 200) return platform::Fail(platform::table::PrintableLine(response->body));

  auto parsed = platform::gojson::ParseAnswer(response->body);
  if (!parsed) return std::unexpected(parsed.error());
  Translations out;
  std::string problem;
  FillMap(*parsed, out, problem, "map[string]map[string]map[string]string", [&](const Json& byNs, auto& nsMap) {
    FillMap(byNs, nsMap, problem, "map[string]map[string]string", [&](const Json& byKey, auto& keyMap) {
      FillMap(byKey, keyMap, problem, "map[string]string", [&](const Json& text, std::string& s) {
        if (text.is_string()) {
          s = text.get<std::string>();
        } else if (!text.is_null() && problem.empty()) {
          problem = std::string("json: cannot unmarshal ") + KindName(text) + " into value of type string";
        }
      });
    });
  });
  // Any problem fails the whole call, and the partly filled map is discarded.
  if (!problem.empty()) return platform::Fail(problem);
  return out;
}

}  // namespace internal::clients::localization
