#pragma once
// Reading and writing registry JSON the way the registry's own Go clients
// do: bodies from records with Go's escapes; answers decoded from their
// first JSON value, unknown keys ignored, keys matched ignoring case, null
// leaving a field as it is, and a wrong-typed value noted while the rest is
// still decoded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/gojson/gojson.h"
#include "platform/timefmt/timefmt.h"

namespace internal::clients::extensionregistry {

using Json = platform::gojson::OrderedJson;


// The first JSON value of a body, as a streaming decoder reads it.
struct FirstValue {
  std::optional<Json> value;    // absent on a syntax error or end of input
  std::string error;            // "EOF", "unexpected EOF" or the syntax error
  std::size_t read = 0;         // bytes taken from the body, in 512-byte pieces
};
FirstValue ReadFirstValue(std::string_view body);

// Collects the first decoding problem of one record.
class JsonDecoder {
 public:
  explicit JsonDecoder(std::string record) : record_(std::move(record)) {}

  // The field's value in an object: the last key equal to it ignoring ASCII
  // case; nullptr when absent.
  static const Json* Field(const Json& object, std::string_view key);

  // Each leaves out unchanged when j is null or absent, and notes a problem
  // when j has the wrong type. `key` names the field in the problem's text.
  void Text(const Json* j, std::string_view key, std::string& out);
  void Int(const Json* j, std::string_view key, std::int64_t& out);
  void Bool(const Json* j, std::string_view key, bool& out);
  void OptBool(const Json* j, std::string_view key, std::optional<bool>& out);
  void Time(const Json* j, std::string_view key, platform::timefmt::Time& out);
  // Any JSON value, kept as compact text ("null" included).
  void Raw(const Json* j, std::string& out);
  // null clears the list.
  void TextList(const Json* j, std::string_view key, std::vector<std::string>& out);
  void OptTextList(const Json* j, std::string_view key, std::optional<std::vector<std::string>>& out);
  void TextMap(const Json* j, std::string_view key, std::map<std::string, std::string>& out);

  // True when j is an object to descend into; notes a problem when it is
  // neither an object nor null.
  bool Object(const Json* j, std::string_view key);
  // True when j is an array; null clears `out` (through the caller).
  bool Array(const Json* j, std::string_view key);

  void Note(std::string text) {
    if (!problem_) problem_ = std::move(text);
  }
  void Mismatch(const Json& j, std::string_view key, std::string_view type);
  const std::optional<std::string>& Problem() const { return problem_; }
  const std::string& Record() const { return record_; }

 private:
  std::string record_;
  std::optional<std::string> problem_;
};

// Decodes the first JSON value of body into out with fill(decoder, value,
// out). The status is the end-of-input or syntax error, or the first type
// problem (out then holds what could be decoded).
template <class T, class Fill>
platform::Status DecodeBody(std::string_view body, std::string record, T& out, Fill fill) {
  FirstValue first = ReadFirstValue(body);
  if (!first.value) return platform::Fail(first.error);
  JsonDecoder d(std::move(record));
  fill(d, *first.value, out);
  if (d.Problem()) return platform::Fail(*d.Problem());
  return {};
}

// Fills a record from an object (null leaves it; another kind is a problem).
template <class T, class Fields>
void DecodeRecord(JsonDecoder& d, const Json& j, std::string_view key, T& out, Fields fields) {
  if (d.Object(&j, key)) fields(d, j, out);
}

// Fills a list of records from an array (null clears it).
template <class T, class Fields>
void DecodeList(JsonDecoder& d, const Json* j, std::string_view key, std::vector<T>& out, Fields fields) {
  if (j == nullptr) return;
  if (j->is_null()) {
    out.clear();
    return;
  }
  if (!d.Array(j, key)) return;
  out.clear();
  for (const auto& item : *j) {
    T element{};
    if (d.Object(&item, key)) fields(d, item, element);
    out.push_back(std::move(element));
  }
}

// Compact JSON as Go's json.Marshal writes it (no final line feed).
std::string MarshalBody(const Json& value);
// As a Go json.Encoder writes it: compact JSON and a line feed.
std::string EncodeBody(const Json& value);

inline Json TextListOrNull(const std::optional<std::vector<std::string>>& list) {
  return list ? Json(*list) : Json(nullptr);
}

}  // namespace internal::clients::extensionregistry
