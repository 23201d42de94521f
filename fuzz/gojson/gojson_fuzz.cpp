// The JSON decoder of files and server answers (one pass, an explicit stack)
// and the Go-compatible writer.
//
// Holds for every input: Parse and ParseAnswer agree; a failure carries
// where it was seen, and the text up to there fails the same way while a
// shorter one merely ends early; a parsed value writes (compact, indented,
// without HTML escapes), reads back equal, and its written form reads and
// writes back to the same bytes; SortKeys writes what a sorted map of the
// same value writes.

#include <cstdint>
#include <string>

#include "fuzz/common/fuzz.h"
#include "fuzz/common/json.h"
#include "platform/gojson/gojson.h"

namespace kolv::fuzz::gojson_target {

namespace gojson = platform::gojson;

constexpr std::string_view kEarlyEnd = "unexpected end of JSON input";
constexpr std::string_view kTooLarge = "json: cannot unmarshal number ";

void CheckFailure(std::string_view text, const platform::Error& error) {
  const auto* failure = error.Find<gojson::ParseFailure>();
  KOLV_FUZZ_CHECK(failure != nullptr);
  KOLV_FUZZ_CHECK(failure->shown_at <= text.size());
  auto shown = gojson::Parse(text.substr(0, failure->shown_at));
  KOLV_FUZZ_CHECK(!shown);
  KOLV_FUZZ_CHECK(shown.error().Text() == error.Text());
  if (failure->shown_at == 0) return;
  // A shorter part ends early, or is a complete top-level number (which may
  // be too large itself).
  auto shorter = gojson::Parse(text.substr(0, failure->shown_at - 1));
  KOLV_FUZZ_CHECK(shorter || shorter.error().Text() == kEarlyEnd || shorter.error().Text().starts_with(kTooLarge));
}

void CheckRoundTrip(const gojson::OrderedJson& value, const gojson::Options& options) {
  auto compact = gojson::Marshal(value, options);
  KOLV_FUZZ_CHECK(compact.has_value());
  auto back = gojson::Parse(*compact);
  KOLV_FUZZ_CHECK(back.has_value());
  KOLV_FUZZ_CHECK(*back == value);
  // "-0" reads back as the integer 0, so the bytes settle one round later.
  auto again = gojson::Marshal(*back, options);
  KOLV_FUZZ_CHECK(again.has_value());
  auto settled = gojson::Parse(*again);
  KOLV_FUZZ_CHECK(settled && *settled == value);
  auto same = gojson::Marshal(*settled, options);
  KOLV_FUZZ_CHECK(same && *same == *again);

  auto indented = gojson::MarshalIndent(value, " ", "\t", options);
  KOLV_FUZZ_CHECK(indented.has_value());
  auto fromIndented = gojson::Parse(*indented);
  KOLV_FUZZ_CHECK(fromIndented && *fromIndented == value);
}


int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Text(data, size);
  auto parsed = gojson::Parse(text);
  auto answer = gojson::ParseAnswer(text);
  if (!parsed) {
    CheckFailure(text, parsed.error());
    KOLV_FUZZ_CHECK(!answer);
    return 0;
  }
  if (!answer) {
    // Only the value budget tells the two apart.
    KOLV_FUZZ_CHECK(answer.error().Text().starts_with("json: more than"));
  } else {
    KOLV_FUZZ_CHECK(*answer == *parsed);
  }

  CheckRoundTrip(*parsed, {});
  CheckRoundTrip(*parsed, {.escape_html = false});

  // What Go writes for a map is what a sorted-key value writes.
  const gojson::Json sortedMap = ToMap(*parsed);
  auto sorted = gojson::Marshal(gojson::SortKeys(*parsed));
  auto fromMap = gojson::Marshal(sortedMap);
  KOLV_FUZZ_CHECK(sorted && fromMap && *sorted == *fromMap);
  KOLV_FUZZ_CHECK(gojson::ToOrdered(sortedMap) == gojson::SortKeys(*parsed));
  return 0;
}

const Register registered("gojson", TestOneInput);

}  // namespace kolv::fuzz::gojson_target
