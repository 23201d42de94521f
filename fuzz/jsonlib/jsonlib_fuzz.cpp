// The readers of nlohmann values (extension manifests, plugin translation
// files, starter-code manifests, cloud-logs answers).
//
// Holds for every input: nested no deeper than the bound, each reader gives
// what the library's own parser gives (the same value, or a failure), with
// exceptions or without, read whole or one value from a stream; nested
// deeper, every whole read fails, with the library's parse error or the
// discarded value.

#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/common/fuzz.h"
#include "platform/jsonlib/parse.h"

namespace kolv::fuzz::jsonlib_target {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::jsonlib::kMaxNesting;

// The deepest nesting of brackets outside texts.
int Depth(std::string_view text) {
  int depth = 0, most = 0;
  bool inText = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inText) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inText = false;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return most;
}

// The value's text, or "!" for a failure.
template <class J>
std::string Shown(const J& value) {
  return value.is_discarded() ? "!" : value.dump(-1, ' ', false, J::error_handler_t::replace);
}

template <class J, class Read>
std::string Thrown(Read read) {
  try {
    return Shown<J>(read());
  } catch (const json::exception&) {
    // A parse error, or a number too large (out_of_range).
    return "!";
  }
}

// One value read from a stream, as operator>> reads it.
template <class J, class Read>
std::string FromStream(std::string_view text, Read read) {
  std::istringstream in{std::string(text)};
  std::string value = Thrown<J>([&] { return read(in); });
  if (value == "!") return value;
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return value + "|" + rest;
}

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Text(data, size);
  const std::string plain = Shown(platform::jsonlib::Parse(text, false));
  const std::string ordered = Shown(platform::jsonlib::ParseOrdered(text, false));
  KOLV_FUZZ_CHECK(Thrown<json>([&] { return platform::jsonlib::Parse(text); }) == plain);
  KOLV_FUZZ_CHECK(Thrown<ordered_json>([&] { return platform::jsonlib::ParseOrdered(text); }) == ordered);
  const std::string streamed = FromStream<ordered_json>(
      text, [](std::istream& in) { return platform::jsonlib::ParseOrdered(in, true, false); });
  if (Depth(text) > kMaxNesting) {
    KOLV_FUZZ_CHECK(plain == "!" && ordered == "!");
    return 0;
  }
  KOLV_FUZZ_CHECK(plain == Shown(json::parse(text, nullptr, false)));
  KOLV_FUZZ_CHECK(ordered == Shown(ordered_json::parse(text, nullptr, false)));
  KOLV_FUZZ_CHECK(streamed == FromStream<ordered_json>(text, [](std::istream& in) {
                    ordered_json value;
                    in >> value;
                    return value;
                  }));
  return 0;
}

const Register registered("jsonlib", TestOneInput);

}  // namespace kolv::fuzz::jsonlib_target
