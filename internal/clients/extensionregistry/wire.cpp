/*
 * Finds the first JSON value in a response body by scanning brackets and quotes, parses only that
 * prefix, and reports the error text and the bytes a reader taking 512-byte pieces would have
 * consumed. JsonDecoder's typed setters leave their output alone for absent or null values, and
 * Note keeps only the first type mismatch, so a record is still decoded as far as it can be. Field
 * matches keys ignoring case, and the last match wins. MarshalBody and EncodeBody write compact
 * bodies; EncodeBody adds a line feed.
 */
#include "internal/clients/extensionregistry/wire.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace internal::clients::extensionregistry {
namespace {

// Read counts are rounded up to whole multiples of this, then capped at the body's size.
constexpr std::size_t kPiece = 512;
// The parser's text for a body cut short; ReadFirstValue reports it as "unexpected EOF".
constexpr std::string_view kEndOfInput = "unexpected end of JSON input";

// Only the four JSON whitespace bytes are skipped; any other byte starts a value, so a stray one
// reaches the parser.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first value starting at `start` ends, by structure alone (the
// parser checks the rest); npos when the body ends inside it.
std::size_t ValueEnd(std::string_view s, std::size_t start) {
  // Precondition: start < s.size(); ReadFirstValue only calls this after finding a non-space byte.
  char c = s[start];
  if (c == '{' || c == '[' || c == '"') {
    // Counts open braces and brackets outside strings. A top-level string opens here at depth 0
    // and ends at its closing quote.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < s.size(); ++i) {
      char ch = s[i];
      if (in_string) {
        // A backslash skips the escaped byte, so \" does not end the string. A trailing backslash
        // pushes i past the end, and the result is npos.
        if (ch == '\\') {
          ++i;
        } else if (ch == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
      } else if (ch == '"') {
        in_string = true;
      } else if (ch == '{' || ch == '[') {
        ++depth;
      } else if (ch == '}' || ch == ']') {
        // Closers are not matched against openers: in "{]" the value ends at "]", and the parse
        // then reports the error.
        if (--depth == 0) return i + 1;
      }
    }
    // For example, {"a": runs out at depth 1, and "open never finds its closing quote.
    return std::string_view::npos;
  }
  // A literal or number ends at the first byte that cannot continue it (at
  // least one byte, so a stray character reaches the parser).
  std::size_t i = start + 1;
  // For example, in "true," the scan stops at the comma, giving start + 4; in "-1e+5" every byte
  // continues the number.
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
    ++i;
  }
  return i;
}

std::size_t PiecesUpTo(std::size_t offset, std::size_t size) {
  // Rounds up to the end of offset's piece: offsets 0 to 511 give 512, and 606 gives 1024. For the
  // 607-byte padded body, min(1024, 607) gives 607.
  std::size_t end = (offset / kPiece + 1) * kPiece;
  return std::min(end, size);
}

// How much a piecewise reader takes before a failure shows: the whole
// pieces up to the part of the body that shows it, found by the one parse
// that failed (no prefix is parsed again).
std::size_t ReadUntilFailure(const platform::Error& failure, std::size_t size) {
  const auto* at = failure.Find<platform::gojson::ParseFailure>();
  // With no position, or position 0, the first piece counts as read. Otherwise the reader goes
  // through the piece that holds the byte before shown_at.
  if (at == nullptr || at->shown_at == 0) return std::min(kPiece, size);
  return PiecesUpTo(at->shown_at - 1, size);
}

// The kind names used in mismatch texts; anything that matches no other kind is "null".
const char* KindName(const Json& j) {
  if (j.is_string()) return "string";
  if (j.is_number()) return "number";
  if (j.is_boolean()) return "bool";
  if (j.is_array()) return "array";
  if (j.is_object()) return "object";
  return "null";
}

bool EqualFold(std::string_view a, std::string_view b) {
  // The lengths are compared first, then each byte is compared after lower-casing.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

FirstValue ReadFirstValue(std::string_view body) {
  FirstValue out;
  std::size_t start = 0;
  while (start < body.size() && IsSpace(body[start])) ++start;
  // An empty or all-whitespace body is "EOF", with every byte counted as read: "  \n" gives 3.
  if (start == body.size()) {
    out.error = "EOF";
    out.read = body.size();
    return out;
  }
  std::size_t end = ValueEnd(body, start);
  if (end == std::string_view::npos) {
    // The whole body is parsed so that a truncated value can be told apart from an earlier syntax
    // error inside it.
    auto r = platform::gojson::Parse(body);
    if (r || r.error().Text() == kEndOfInput) {
      out.error = "unexpected EOF";
      out.read = body.size();
    } else {
      out.error = r.error().Text();
      // Any other failure counts the reader as going only through the piece where that failure
      // shows.
      out.read = ReadUntilFailure(r.error(), body.size());
    }
    return out;
  }
  // The body up to the value's end is parsed alone; a failure inside it
  // shows at the same place in the whole body.
  auto r = platform::gojson::Parse(body.substr(0, end));
  // For example, {"a" 1} is found to end at 7, its parse fails, and the read is capped at the
  // body's 7 bytes.
  if (!r) {
    out.error = r.error().Text();
    out.read = ReadUntilFailure(r.error(), body.size());
    return out;
  }
  out.value = std::move(*r);
  // Bytes after the value are never parsed but are still counted up to the piece end. In {"a":1}
  // trailing <html>, the value ends at 7, and PiecesUpTo(6, 23) gives 23.
  out.read = PiecesUpTo(end - 1, body.size());
  return out;
}

const Json* JsonDecoder::Field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  // No early exit, so a later key equal ignoring case replaces an earlier match.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

void JsonDecoder::Mismatch(const Json& j, std::string_view key, std::string_view type) {
  std::string what = KindName(j);
  // Only a number going into an int spells out its value, as in "number 1.5"; every other kind is
  // named alone.
  if (j.is_number() && type == "int") {
    auto text = platform::gojson::Marshal(j);
    if (text) what = "number " + *text;
  }
  // An empty key means the value is the record itself, so the text names no field.
  if (key.empty()) {
    Note("json: cannot unmarshal " + what + " into value of type " + std::string(type));
    return;
  }
  Note("json: cannot unmarshal " + what + " into field " + record_ + "." + std::string(key) + " of type " +
       std::string(type));
}

void JsonDecoder::Text(const Json* j, std::string_view key, std::string& out) {
  if (j == nullptr || j->is_null()) return;
  if (!j->is_string()) return Mismatch(*j, key, "string");
  out = j->get<std::string>();
}

// Only integer values are accepted. A fraction such as 1.5 is noted, and out keeps its old value.
void JsonDecoder::Int(const Json* j, std::string_view key, std::int64_t& out) {
  if (j == nullptr || j->is_null()) return;
  if (j->is_number_integer()) {
    // An unsigned value above the int64 maximum, such as 9223372036854775808, would not fit, so it
    // is a mismatch.
    if (j->is_number_unsigned() && j->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Mismatch(*j, key, "int");
    }
    out = j->get<std::int64_t>();
    return;
  }
  Mismatch(*j, key, "int");
}

void JsonDecoder::Bool(const Json* j, std::string_view key, bool& out) {
  if (j == nullptr || j->is_null()) return;
  if (!j->is_boolean()) return Mismatch(*j, key, "bool");
  out = j->get<bool>();
}

// A false value still makes out present; null leaves out as it is and does not reset it.
void JsonDecoder::OptBool(const Json* j, std::string_view key, std::optional<bool>& out) {
  if (j == nullptr || j->is_null()) return;
  if (!j->is_boolean()) return Mismatch(*j, key, "bool");
  out = j->get<bool>();
}

void JsonDecoder::Time(const Json* j, std::string_view key, platform::timefmt::Time& out) {
  if (j == nullptr || j->is_null()) return;
  // A non-string or an unparseable time is noted with its own text rather than through Mismatch,
  // so key is unused.
  if (!j->is_string()) {
    Note("Time.UnmarshalJSON: input is not a JSON string");
    return;
  }
  auto t = platform::timefmt::ParseRFC3339(j->get<std::string>());
  if (!t) {
    Note(t.error().Text());
    return;
  }
  (void)key;
  out = *t;
}

void JsonDecoder::Raw(const Json* j, std::string& out) {
  if (j == nullptr) return;
  auto text = platform::gojson::Marshal(*j);
  // If Marshal fails, out is left unchanged.
  if (text) out = std::move(*text);
}

void JsonDecoder::TextList(const Json* j, std::string_view key, std::vector<std::string>& out) {
  if (j == nullptr) return;
  // Unlike the scalar setters, null empties the list.
  if (j->is_null()) {
    out.clear();
    return;
  }
  if (!j->is_array()) return Mismatch(*j, key, "[]string");
  // The list is cleared only after the type check, so a wrong-typed value keeps the old list.
  out.clear();
  for (const auto& item : *j) {
    std::string s;
    // A null or non-string element becomes an empty string (non-strings are also noted), so
    // positions stay aligned with the array.
    Text(&item, key, s);
    out.push_back(std::move(s));
  }
}

void JsonDecoder::OptTextList(const Json* j, std::string_view key, std::optional<std::vector<std::string>>& out) {
  if (j == nullptr) return;
  if (j->is_null()) {
    out.reset();
    return;
  }
  // Checking here keeps a wrong type from leaving out as an empty list, which is what TextList's
  // result would be after its own mismatch.
  if (!j->is_array()) return Mismatch(*j, key, "[]string");
  std::vector<std::string> list;
  TextList(j, key, list);
  // An empty array gives a present, empty list, which differs from null.
  out = std::move(list);
}

void JsonDecoder::TextMap(const Json* j, std::string_view key, std::map<std::string, std::string>& out) {
  if (j == nullptr) return;
  if (j->is_null()) {
    out.clear();
    return;
  }
  if (!j->is_object()) return Mismatch(*j, key, "map[string]string");
  // Entries are merged into out, not replacing it: keys that are already there but absent from j
  // stay.
  for (auto it = j->begin(); it != j->end(); ++it) {
    std::string s;
    Text(&it.value(), key, s);
    out[it.key()] = std::move(s);
  }
}

bool JsonDecoder::Object(const Json* j, std::string_view key) {
  if (j == nullptr || j->is_null()) return false;
  if (j->is_object()) return true;
  // For the top-level record, the record's name stands as the type, as in "cannot unmarshal array
  // into value of type Rec".
  Mismatch(*j, key, key.empty() ? record_ : "object");
  return false;
}

bool JsonDecoder::Array(const Json* j, std::string_view key) {
  if (j == nullptr || j->is_null()) return false;
  if (j->is_array()) return true;
  Mismatch(*j, key, "array");
  return false;
}

std::string MarshalBody(const Json& value) {
  // Only texts, flags, lists and objects go into bodies: nothing can fail.
  auto text = platform::gojson::Marshal(value);
  // A failed Marshal would give an empty body.
  return text ? *text : std::string();
}

std::string EncodeBody(const Json& value) { return MarshalBody(value) + "\n"; }

}  // namespace internal::clients::extensionregistry
