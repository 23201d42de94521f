#pragma once
// A JSON writer whose bytes are those of Go's encoding/json: the same string
// escapes (HTML characters, U+2028/U+2029, control bytes, invalid UTF-8 as
// U+FFFD), the same number forms, and MarshalIndent's layout. Key order is the
// order of the value given; SortKeys gives Go's map order.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"

namespace platform::gojson {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

struct Options {
  // "<", ">" and "&" in texts as \u003c, \u003e, \u0026 (Go's SetEscapeHTML).
  bool escape_html = true;
  // Write every number as the float64 Go decodes into an interface{} value
  // (so 2.0 is 2 and 12345678901234567890 is 12345678901234567000).
  bool float64_numbers = false;
};

// Compact form (json.Marshal). Fails only on NaN or infinite numbers.
Result<std::string> Marshal(const OrderedJson& value, const Options& options = {});
Result<std::string> Marshal(const Json& value, const Options& options = {});

// Indented form (json.MarshalIndent): every element on its own line, beginning
// with prefix and one indent per level; empty objects and arrays stay {} and [].
// No final newline.
Result<std::string> MarshalIndent(const OrderedJson& value, std::string_view prefix,
                                  std::string_view indent, const Options& options = {});
Result<std::string> MarshalIndent(const Json& value, std::string_view prefix,
                                  std::string_view indent, const Options& options = {});

// json.NewEncoder(w).Encode(v): the compact or indented form plus "\n".
class Encoder {
 public:
  void SetEscapeHTML(bool on) { options_.escape_html = on; }
  void SetIndent(std::string prefix, std::string indent) {
    prefix_ = std::move(prefix);
    indent_ = std::move(indent);
  }
  void SetFloat64Numbers(bool on) { options_.float64_numbers = on; }
  Result<std::string> Encode(const OrderedJson& value) const;
  Result<std::string> Encode(const Json& value) const;

 private:
  Options options_;
  std::string prefix_, indent_;
};

// A value that the writers put down as the JSON text given, as Go writes a
// json.RawMessage: its numbers, key order and texts as they are, only the
// blanks between its tokens compacted (or laid out with the rest by
// MarshalIndent) and, in texts, the escapes of the options. The text must be
// one valid JSON value, such as a part of what Parse accepted. (It is held
// as a binary value.)
OrderedJson Raw(std::string_view json);

// The value with the keys of every object in byte order, as Go writes maps.
// Linear in the number of keys besides the sort.
OrderedJson SortKeys(const OrderedJson& value);
// An ordered copy of a sorted-map value (keys stay in byte order).
OrderedJson ToOrdered(const Json& value);

// Adds a member to an object (a null value becomes an empty object) whose
// key it does not hold yet, without the ordered map's scan for the key:
// copying n distinct keys costs n lookups' worth, not n squared. The caller
// vouches that the key is new.
void AppendNew(OrderedJson& object, std::string key, OrderedJson value);

// One text as a JSON string literal.
std::string Quote(std::string_view text, bool escape_html = true);
// A float64 as Go's encoder writes it ('f' form, 'e' form below 1e-6 and from
// 1e21 up, "e-07" shortened to "e-7"). Fails on NaN and infinities.
Result<std::string> FormatFloat(double value);

// The deepest nesting of arrays and objects Parse accepts: the one bound of
// every JSON reader.
inline constexpr int kMaxNesting = platform::jsonlib::kMaxNesting;

// Where a failed Parse saw its failure: the length of the shortest leading
// part of the text that shows it (one past the offending byte, the end of
// the value that holds a number too large, or the whole text for an early
// end). A shorter part merely ends early ("unexpected end of JSON input"),
// or is a complete value (which a number too large may fail). The payload
// of every error Parse returns.
struct ParseFailure {
  size_t shown_at = 0;
};

// Decodes one JSON text in one pass, in time linear in its length. Syntax
// errors read as Go's decoder writes them ("unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value", ...); nesting past
// kMaxNesting gives "invalid character '[' exceeded max depth". As in Go, a
// number too large for float64 fails only a text that is otherwise JSON,
// with "json: cannot unmarshal number <n> into Go value of type float64"
// for the first such number; one too small ("1e-400") reads as the nearest
// float64 (zero, or a subnormal such as 5e-324). Invalid
// UTF-8 and lone surrogates in strings become U+FFFD, as Go decodes them.
// A repeated key keeps its first place and takes its last value.
Result<OrderedJson> Parse(std::string_view text);

// Whether the text is one JSON value, as Go's json.Valid says: the syntax
// errors and the nesting bound of Parse, without building the value, and
// numbers too large for float64 pass (their text is valid JSON).
Status Valid(std::string_view text);

// The most values (numbers, texts, literals, arrays and objects) a server's
// answer may hold. Each takes tens of bytes in memory; real answers hold a
// few thousand, and an answer of the largest size allowed made of "{}," would
// otherwise take gigabytes.
inline constexpr size_t kMaxAnswerValues = 4000000;

// Parse for a server's answer: past kMaxAnswerValues values it fails with
// "json: more than 4000000 values".
Result<OrderedJson> ParseAnswer(std::string_view text);

}  // namespace platform::gojson
