/*
 * Reads JSON text into nlohmann::json values with a hand-written recursive-descent Reader, and
 * hands anything it refuses to the library's parser. Reader keeps one forward-moving cursor, p_,
 * over the text. Document skips blanks, reads one Value and then demands that only blanks remain.
 * Value dispatches on the first byte to Object, Array, String, the three literals or Number, and
 * containers recurse back into Value with a depth count. Each method returns false at the first
 * byte it cannot accept, so QuickParse gives either a whole value or nothing, and ParseJson then
 * tries the library parser, whose exception text becomes the error.
 */
#include "platform/jsonschema/parse.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/jsonlib/parse.h"

namespace platform::jsonschema::detail {
namespace {

using nlohmann::json;

using platform::jsonlib::kMaxNesting;

// Bytes copied as they are inside a string: printable ASCII but the quote and
// the backslash. One look-up per byte instead of four comparisons.
constexpr auto kPlain = [] {
  // Indexed by byte value: 0x20 through 0x7F are true except the quote and the backslash, so
  // control bytes and every byte from 0x80 up stop the fast loop in String.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Pretty-printed documents are mostly indentation.
constexpr auto kBlank = [] {
  // Only the four blanks JSON allows; any other byte, including a byte order mark, stops
  // SkipBlank, and Document then fails on it.
  std::array<bool, 256> blank{};
  blank[' '] = blank['\n'] = blank['\r'] = blank['\t'] = true;
  return blank;
}();

// Single-use cursor over text that must outlive the Reader; p_ only moves forward, and end_ is one
// past the last byte.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // True only when one value spans the whole text apart from blanks: "{} x" reads the object, then
  // fails because p_ stops at the x.
  bool Document(json& out) {
    SkipBlank();
    if (!Value(out, 0)) return false;
    SkipBlank();
    return p_ == end_;
  }

 private:
  void SkipBlank() {
    while (p_ != end_ && kBlank[static_cast<unsigned char>(*p_)]) ++p_;
  }

  // The length check comes first, so a cut-off word such as "tru" never reads past end_; on a
  // mismatch p_ does not move.
  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // depth counts enclosing containers: Document passes 0, so the outermost array or object is at
  // depth 1 and the inner one of "[[]]" at 2. The literal cases set out before Literal checks the
  // spelling, which is harmless because a failed read is dropped whole. Any other first byte goes
  // to Number, which rejects everything but '-' or a digit.
  bool Value(json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(out, depth + 1);
      case '[':
        return Array(out, depth + 1);
      case '"': {
        std::string s;
        if (!String(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return Literal("true");
      case 'f':
        out = false;
        return Literal("false");
      case 'n':
        out = nullptr;
        return Literal("null");
      default:
        return Number(out);
    }
  }

  // Called with p_ on the opening brace. Past kMaxNesting the read fails before recursing further,
  // which bounds stack use on texts such as 600 opening brackets.
  bool Object(json& out, int depth) {
    if (depth > kMaxNesting) return false;
    ++p_;
    out = json::object();
    auto& members = out.get_ref<json::object_t&>();
    SkipBlank();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // Reused for every member so its buffer is allocated once; it is cleared before each String
    // call because String appends.
    std::string key;
    while (true) {
      SkipBlank();
      if (p_ == end_ || *p_ != '"') return false;
      key.clear();
      if (!String(key)) return false;
      SkipBlank();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipBlank();
      json value;
      if (!Value(value, depth)) return false;
      // A repeated name keeps its last value, as nlohmann does.
      members.insert_or_assign(members.end(), key, std::move(value));
      SkipBlank();
      // A trailing comma, as in {"a":1,}, loops back and then fails at the closing brace, because
      // a member must start with a quote.
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  // Same shape as Object. Each element is default-built in place and filled by Value, so no
  // element is moved after it is read; "[1,]" fails because ']' is not the start of a value.
  bool Array(json& out, int depth) {
    if (depth > kMaxNesting) return false;
    ++p_;
    out = json::array();
    auto& items = out.get_ref<json::array_t&>();
    SkipBlank();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      SkipBlank();
      items.emplace_back();
      if (!Value(items.back(), depth)) return false;
      SkipBlank();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // The value of one hex digit in either case, or -1 for any other byte.
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads exactly four hex digits, so "00e9" gives 0xE9; p_ moves only when all four are valid.
  bool Hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = Hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // Encodes a code point in 1 to 4 bytes; 0xE9 becomes 0xC3 0xA9, since 0xE9 >> 6 is 3 and 0xE9 &
  // 0x3F is 0x29. String never passes a surrogate here.
  static void AppendUTF8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // One well-formed UTF-8 sequence (no overlong forms, no surrogates).
  bool UTF8Sequence() {
    // byte(0) is in range because String calls this only with p_ on a byte; cont tests the bound
    // before reading, so every later byte is read only inside the text.
    auto byte = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    unsigned char b0 = byte(0);
    auto cont = [&](ptrdiff_t i) { return i < end_ - p_ && (byte(i) & 0xC0) == 0x80; };
    size_t n;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms and leads above 0xF4 would pass
    // U+10FFFF, so both reach the rejecting else, as does a stray continuation byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      if (!cont(1)) return false;
      // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
      // encode a surrogate, as "\xed\xa0\x80" does.
      if ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) > 0x9F)) return false;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      if (!cont(1)) return false;
      // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
      // pass U+10FFFF.
      if ((b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) > 0x8F)) return false;
    } else {
      return false;
    }
    for (size_t i = 1; i < n; ++i)
      if (!cont(static_cast<ptrdiff_t>(i))) return false;
    p_ += n;
    return true;
  }

  // Called with p_ on the opening quote; appends to s rather than replacing it. Plain runs go in
  // with one append each, validated UTF-8 sequences are copied unchanged, and only escapes are
  // decoded one by one.
  bool String(std::string& s) {
    ++p_;  // the opening quote
    while (true) {
      const char* run = p_;
      while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      s.append(run, p_);
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // A raw control byte, such as a newline between the quotes, is not allowed in a JSON string.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const char* start = p_;
        if (!UTF8Sequence()) return false;
        s.append(start, p_);
        continue;
      }
      // A backslash.
      ++p_;
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          std::uint32_t cp;
          if (!Hex4(cp)) return false;
          // A low surrogate is accepted only right after a high one.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUTF8(s, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // Walks the JSON number grammar by hand first, so that forms JSON forbids, such as "1.", ".5" or
  // "+1", fail here; p_ then marks the end of the text that from_chars converts.
  bool Number(json& out) {
    const char* start = p_;
    bool negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    // A leading zero ends the integer part, so "01" stops after the 0 and Document fails on the 1.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    // Like nlohmann: non-negative integers unsigned, negative ones signed,
    // integers out of range and everything else as doubles.
    if (integral) {
      // An integer out of range, such as "-9223372036854775809" or "18446744073709551616", makes
      // from_chars fail and falls through to the double conversion below.
      if (negative) {
        std::int64_t v;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(start, p_, d);
    // Rejects "1e400", whose conversion is out of range, and any result that is not finite,
    // leaving such text to the library parser.
    if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) return false;
    out = d;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// Gives no reason on failure; ParseJson leaves the wording to the library parser.
std::optional<nlohmann::json> QuickParse(std::string_view text) {
  json out;
  if (!Reader(text).Document(out)) return std::nullopt;
  return out;
}

// out is assigned only on success and otherwise keeps its old value. Text QuickParse refuses is
// read again by the library parser, which either returns a value or throws; the exception text
// goes to error.
bool ParseJson(std::string_view text, nlohmann::json& out, std::string& error) {
  if (auto quick = QuickParse(text)) {
    out = std::move(*quick);
    return true;
  }
  try {
    out = platform::jsonlib::Parse(text);
    return true;
  } catch (const json::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace platform::jsonschema::detail
