#include "platform/gojson/gojson.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/gofmt/utf8.h"

namespace platform::gojson {
namespace {

using platform::gofmt::AppendRune;
using platform::gofmt::DecodeRune;

constexpr char kHex[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' &&
                  !(escape_html && (b == '<' || b == '>' || b == '&'));
      if (safe) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '\\':
        case '"':
          out.push_back('\\');
          out.push_back(static_cast<char>(b));
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          // Other control bytes (\b and \f included) and the HTML characters.
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    uint32_t r = 0;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      out.append(s.substr(start, i - start));
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      // Valid JSON, but they end lines in JavaScript.
      out.append(s.substr(start, i - start));
      out.append(r == 0x2028 ? "\\u2028" : "\\u2029");
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string UnsupportedFloat(double f) {
  if (std::isnan(f)) return "json: unsupported value: NaN";
  return f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

template <class J>
class Writer {
 public:
  Writer(const Options& o, std::string_view prefix, std::string_view indent, bool pretty)
      : o_(o), prefix_(prefix), indent_(indent), pretty_(pretty) {}

  Status Write(const J& v, int depth) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        out.append("null");
        return {};
      case nlohmann::json::value_t::boolean:
        out.append(v.template get<bool>() ? "true" : "false");
        return {};
      case nlohmann::json::value_t::number_integer:
        if (o_.float64_numbers) return Float(static_cast<double>(v.template get<int64_t>()));
        out.append(std::to_string(v.template get<int64_t>()));
        return {};
      case nlohmann::json::value_t::number_unsigned:
        if (o_.float64_numbers) return Float(static_cast<double>(v.template get<uint64_t>()));
        out.append(std::to_string(v.template get<uint64_t>()));
        return {};
      case nlohmann::json::value_t::number_float:
        return Float(v.template get<double>());
      case nlohmann::json::value_t::string:
        AppendQuoted(out, v.template get_ref<const std::string&>(), o_.escape_html);
        return {};
      case nlohmann::json::value_t::binary: {
        const auto& bytes = v.get_binary();
        WriteRaw(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), depth);
        return {};
      }
      case nlohmann::json::value_t::array: {
        if (v.empty()) {
          out.append("[]");
          return {};
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
          if (!first) out.push_back(',');
          first = false;
          Newline(depth + 1);
          if (auto st = Write(item, depth + 1); !st) return st;
        }
        Newline(depth);
        out.push_back(']');
        return {};
      }
      case nlohmann::json::value_t::object: {
        if (v.empty()) {
          out.append("{}");
          return {};
        }
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out.push_back(',');
          first = false;
          Newline(depth + 1);
          AppendQuoted(out, it.key(), o_.escape_html);
          out.append(pretty_ ? ": " : ":");
          if (auto st = Write(it.value(), depth + 1); !st) return st;
        }
        Newline(depth);
        out.push_back('}');
        return {};
      }
    }
    return {};
  }

  std::string out;

 private:
  // Raw JSON text compacted, or laid out as the rest; only the blanks
  // between tokens change (and, in texts, the HTML escapes).
  void WriteRaw(std::string_view raw, int depth) {
    bool open = false;  // just after "{" or "["
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (open && c != '}' && c != ']') Newline(++depth);
      const bool wasOpen = open;
      open = false;
      switch (c) {
        case '"':
          out.push_back('"');
          for (++i; i < raw.size() && raw[i] != '"'; ++i) {
            const char d = raw[i];
            if (d == '\\' && i + 1 < raw.size()) {
              out.push_back(d);
              out.push_back(raw[++i]);
            } else if (o_.escape_html && (d == '<' || d == '>' || d == '&')) {
              out.append("\\u00");
              out.push_back(kHex[static_cast<unsigned char>(d) >> 4]);
              out.push_back(kHex[static_cast<unsigned char>(d) & 0xF]);
            } else if (o_.escape_html && d == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                       (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
              out.append(raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
              i += 2;
            } else {
              out.push_back(d);
            }
          }
          out.push_back('"');
          break;
        case '{':
        case '[':
          out.push_back(c);
          open = true;
          break;
        case ',':
          out.push_back(c);
          Newline(depth);
          break;
        case ':':
          out.append(pretty_ ? ": " : ":");
          break;
        case '}':
        case ']':
          if (!wasOpen) Newline(--depth);
          out.push_back(c);
          break;
        default:
          out.push_back(c);
      }
    }
  }

  Status Float(double f) {
    auto s = FormatFloat(f);
    if (!s) return std::unexpected(s.error());
    out.append(*s);
    return {};
  }
  void Newline(int depth) {
    if (!pretty_) return;
    out.push_back('\n');
    out.append(prefix_);
    for (int i = 0; i < depth; ++i) out.append(indent_);
  }

  const Options& o_;
  std::string_view prefix_, indent_;
  bool pretty_;
};

template <class J>
Result<std::string> Run(const J& v, const Options& o, std::string_view prefix,
                        std::string_view indent, bool pretty) {
  Writer<J> w(o, prefix, indent, pretty);
  if (auto st = w.Write(v, 0); !st) return std::unexpected(st.error());
  return std::move(w.out);
}

// ------------------------------------------------------------------ decoding

// Go's quoteChar: how its decoder names an offending byte.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
      } else if (c < 0x80) {
        s.push_back(static_cast<char>(c));
      } else if (c < 0xA1 || c == 0xAD) {
        // The byte read as a Latin-1 rune that is not printable.
        s += "\\u00";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
      } else {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
  }
  return s + "'";
}

// Whether a number the float64 range cannot hold is too small rather than
// too large: the power of ten of its first significant digit is negative.
bool Underflows(std::string_view text) {
  size_t i = text[0] == '-' ? 1 : 0;
  long long point = 0;  // that power of ten, before the exponent
  bool seen = false;    // a significant digit
  bool fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      fraction = true;
    } else if (!seen && text[i] == '0') {
      if (fraction) --point;
    } else if (!seen) {
      seen = true;
      point = fraction ? point - 1 : 0;
    } else if (!fraction) {
      ++point;
    }
  }
  if (!seen) return true;
  long long exponent = 0;
  bool negative = false;
  if (i < text.size()) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturates: any exponent past a billion outweighs the digits of a text
    // the tool reads.
    for (; i < text.size(); ++i) exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1000000000000LL);
  }
  return point + (negative ? -exponent : exponent) < 0;
}

// Nesting deeper than this fails with Go's "exceeded max depth" error. Go
// allows 10000 levels; that many levels of recursion (here and in every
// recursive walk of the value afterwards) overflow a 1 MiB thread stack, and
// no answer or file the tool reads comes near this.
constexpr int kMaxDepth = kMaxNesting;
// Objects with more keys than this find a repeated key through an index
// instead of a scan.
constexpr size_t kIndexedKeys = 16;

class Parser {
 public:
  // build false only checks the text: nothing is kept of the values, and
  // numbers too large for float64 pass, as Go's json.Valid has them.
  Parser(std::string_view s, size_t maxValues, bool build = true) : s_(s), max_values_(maxValues), build_(build) {}

  Result<OrderedJson> Top() {
    SkipSpace();
    OrderedJson v;
    if (!Value(v)) return Failed();
    const size_t end = i_;
    SkipSpace();
    if (i_ < s_.size()) {
      err_ = Invalid("after top-level value");
      return Failed();
    }
    // As Go's decoder: the text is seen to be JSON first, and only then does
    // a number too large fail it, once the whole value has been read.
    if (build_ && !too_large_.empty()) {
      err_ = std::move(too_large_);
      shown_at_ = end;
      return Failed();
    }
    return v;
  }

 private:
  Result<OrderedJson> Failed() { return std::unexpected(platform::Error(err_).With(ParseFailure{shown_at_})); }
  bool Eof() {
    err_ = "unexpected end of JSON input";
    shown_at_ = s_.size();
    return false;
  }
  // The offending byte is the one at i_: no shorter text shows it.
  std::string Invalid(const char* where) {
    shown_at_ = i_ + 1;
    return "invalid character " + QuoteChar(static_cast<unsigned char>(s_[i_])) + " " + where;
  }
  bool Error(const char* where) {
    if (i_ >= s_.size()) return Eof();
    err_ = Invalid(where);
    return false;
  }
  void SkipSpace() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  // One value and everything inside it, with an explicit stack of the open
  // arrays and objects: nesting costs heap, not the thread's stack.
  bool Value(OrderedJson& out) {
    std::vector<Open> open;
    OrderedJson done;  // the value just completed
    for (;;) {
      // At the start of a value.
      if (!Scalar(done, open)) return false;
      if (done.is_discarded()) continue;  // an array or object was opened
      // A value is complete: it goes into its container, which may complete too.
      for (;;) {
        if (open.empty()) {
          out = std::move(done);
          return true;
        }
        Open& o = open.back();
        if (!build_) {
          // Checking only.
        } else if (o.object) {
          o.Place(std::move(o.key), std::move(done));
        } else {
          o.value.push_back(std::move(done));
        }
        SkipSpace();
        if (i_ >= s_.size()) return Eof();
        const char close = o.object ? '}' : ']';
        if (s_[i_] == ',') {
          ++i_;
          SkipSpace();
          if (o.object && !Key(o)) return false;
          break;  // the next element
        }
        if (s_[i_] != close) return Error(o.object ? "after object key:value pair" : "after array element");
        ++i_;
        done = std::move(o.value);
        open.pop_back();
      }
    }
  }

  struct Open {
    bool object = false;
    OrderedJson value;
    std::string key;  // of the member being read
    // A repeated key keeps its first place and takes the last value, as the
    // ordered map's operator[] does, without a scan per key.
    std::unordered_map<std::string, size_t> index;
    void Place(std::string k, OrderedJson v) {
      auto& members = static_cast<std::vector<std::pair<const std::string, OrderedJson>>&>(
          value.get_ref<OrderedJson::object_t&>());
      if (members.size() < kIndexedKeys) {
        for (auto& m : members) {
          if (m.first == k) {
            m.second = std::move(v);
            return;
          }
        }
      } else {
        if (index.empty()) {
          for (size_t n = 0; n < members.size(); ++n) index.emplace(members[n].first, n);
        }
        if (auto it = index.find(k); it != index.end()) {
          members[it->second].second = std::move(v);
          return;
        }
        index.emplace(k, members.size());
      }
      members.emplace_back(std::move(k), std::move(v));
    }
  };

  // Reads the value that starts at i_ into out, or opens the array or object
  // that starts there (out is then discarded and i_ at its first element).
  bool Scalar(OrderedJson& out, std::vector<Open>& open) {
    out = OrderedJson(OrderedJson::value_t::discarded);
    if (i_ >= s_.size()) return Eof();
    if (max_values_ != 0 && ++values_ > max_values_) {
      err_ = "json: more than " + std::to_string(max_values_) + " values";
      shown_at_ = i_ + 1;
      return false;
    }
    char c = s_[i_];
    switch (c) {
      case '{':
      case '[': {
        const bool object = c == '{';
        bool empty = false;
        if (!Enter(static_cast<int>(open.size()) + 1, object ? '}' : ']', empty)) return false;
        if (empty) {
          out = object ? OrderedJson::object() : OrderedJson::array();
          return true;
        }
        Open& o = open.emplace_back();
        o.object = object;
        o.value = object ? OrderedJson::object() : OrderedJson::array();
        if (object) return Key(o);
        SkipSpace();
        return true;
      }
      case '"': {
        std::string str;
        if (!String(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't':
        return Literal("true", out, OrderedJson(true));
      case 'f':
        return Literal("false", out, OrderedJson(false));
      case 'n':
        return Literal("null", out, OrderedJson(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        return Error("looking for beginning of value");
    }
  }

  // At a member's key: reads it and the colon, and leaves i_ at its value.
  bool Key(Open& o) {
    SkipSpace();
    if (i_ >= s_.size()) return Eof();
    if (s_[i_] != '"') return Error("looking for beginning of object key string");
    o.key.clear();
    if (!String(o.key)) return false;
    SkipSpace();
    if (i_ >= s_.size()) return Eof();
    if (s_[i_] != ':') return Error("after object key");
    ++i_;
    SkipSpace();
    return true;
  }

  bool Literal(std::string_view word, OrderedJson& out, OrderedJson value) {
    for (size_t k = 0; k < word.size(); ++k, ++i_) {
      if (i_ >= s_.size()) return Eof();
      if (s_[i_] != word[k]) {
        std::string where = "in literal " + std::string(word) + " (expecting '" + word[k] + "')";
        err_ = Invalid(where.c_str());
        return false;
      }
    }
    out = std::move(value);
    return true;
  }

  bool Digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool Number(OrderedJson& out) {
    size_t start = i_;
    bool integral = true;
    if (s_[i_] == '-') {
      ++i_;
      if (i_ >= s_.size()) return Eof();
      if (s_[i_] < '0' || s_[i_] > '9') return Error("in numeric literal");
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      Digits();
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (!Digits()) return Error("after decimal point in numeric literal");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return Error("in exponent of numeric literal");
    }
    std::string_view text = s_.substr(start, i_ - start);
    const char* b = text.data();
    const char* e = text.data() + text.size();
    if (integral) {
      int64_t n = 0;
      if (auto r = std::from_chars(b, e, n); r.ec == std::errc() && r.ptr == e) {
        // "-0" is a float64 minus zero to Go, written back as "-0": an
        // integer would lose the sign.
        if (n == 0 && text[0] == '-') {
          out = -0.0;
        } else {
          out = n;
        }
        return true;
      }
      uint64_t u = 0;
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) {
        out = u;
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range && Underflows(text)) {
      // Below the smallest subnormal: the nearest float64 is zero, as Go
      // reads it.
      out = text[0] == '-' ? -0.0 : 0.0;
      return true;
    }
    if (r.ec != std::errc() || !std::isfinite(d)) {
      // A number too large for float64, as Go's decoder reports it: the
      // first one, after the rest of the text has been read.
      if (too_large_.empty()) {
        too_large_ = "json: cannot unmarshal number " + std::string(text) + " into Go value of type float64";
      }
      out = nullptr;
      return true;
    }
    out = d;
    return true;
  }

  int Hex4(size_t at) {
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = s_[at + k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  bool String(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      if (i_ >= s_.size()) return Eof();
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return Error("in string literal");
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return Eof();
        char e = s_[i_];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            uint32_t r = 0;
            if (!Escape(r)) return false;
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate pairs only with an escaped low one that follows.
              if (i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                int lo = Hex4(i_ + 2);
                if (lo >= 0xDC00 && lo < 0xE000) {
                  r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
                  i_ += 6;
                } else {
                  r = 0xFFFD;
                }
              } else {
                r = 0xFFFD;
              }
            } else if (r >= 0xDC00 && r < 0xE000) {
              r = 0xFFFD;
            }
            AppendRune(out, r);
            continue;
          }
          default:
            return Error("in string escape code");
        }
        ++i_;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      uint32_t r = 0;
      size_t n = DecodeRune(s_, i_, &r);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i_;
      } else {
        out.append(s_.substr(i_, n));
        i_ += n;
      }
    }
  }

  // At the "u" of a \u escape; leaves i_ after the four digits.
  bool Escape(uint32_t& r) {
    ++i_;
    for (int k = 0; k < 4; ++k) {
      if (i_ + k >= s_.size()) {
        i_ += k;
        return Eof();
      }
      char c = s_[i_ + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        i_ += k;
        return Error("in \\u hexadecimal character escape");
      }
    }
    r = static_cast<uint32_t>(Hex4(i_));
    i_ += 4;
    return true;
  }

  // At an opening bracket: enters it, and tells whether the closing one follows.
  bool Enter(int depth, char close, bool& empty) {
    if (depth > kMaxDepth) {
      err_ = Invalid("exceeded max depth");
      return false;
    }
    ++i_;
    SkipSpace();
    empty = i_ < s_.size() && s_[i_] == close;
    if (empty) ++i_;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string err_;
  std::string too_large_;  // the first number too large for float64
  size_t shown_at_ = 0;
  size_t max_values_ = 0;
  size_t values_ = 0;
  bool build_ = true;
};

}  // namespace

Result<std::string> FormatFloat(double f) {
  if (!std::isfinite(f)) return Fail(UnsupportedFloat(f));
  double abs = std::fabs(f);
  char buf[64];
  // Shortest digits that read back as f, in exponent form: "d.ddde+XX".
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      sci.erase(n - 2, 1);  // e-07 -> e-7
    }
    return sci;
  }
  // Plain form from the same shortest digits, padded with zeros.
  std::string out;
  size_t pos = 0;
  if (sci[pos] == '-') {
    out.push_back('-');
    ++pos;
  }
  size_t epos = sci.find('e');
  std::string digits;
  for (size_t k = pos; k < epos; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exp = std::stoi(sci.substr(epos + 1));
  if (abs == 0) {
    out.push_back('0');
    return out;
  }
  if (exp >= 0) {
    size_t int_len = static_cast<size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out += digits.substr(0, int_len);
      out.push_back('.');
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::string Quote(std::string_view text, bool escape_html) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, escape_html);
  return out;
}

Result<std::string> Marshal(const OrderedJson& v, const Options& o) { return Run(v, o, "", "", false); }
Result<std::string> Marshal(const Json& v, const Options& o) { return Run(v, o, "", "", false); }

Result<std::string> MarshalIndent(const OrderedJson& v, std::string_view prefix,
                                  std::string_view indent, const Options& o) {
  return Run(v, o, prefix, indent, true);
}
Result<std::string> MarshalIndent(const Json& v, std::string_view prefix, std::string_view indent,
                                  const Options& o) {
  return Run(v, o, prefix, indent, true);
}

Result<std::string> Encoder::Encode(const OrderedJson& v) const {
  bool pretty = !prefix_.empty() || !indent_.empty();
  auto s = Run(v, options_, prefix_, indent_, pretty);
  if (s) s->push_back('\n');
  return s;
}
Result<std::string> Encoder::Encode(const Json& v) const { return Encode(ToOrdered(v)); }

void AppendNew(OrderedJson& object, std::string key, OrderedJson value) {
  if (object.is_null()) object = OrderedJson::object();
  // The ordered map is a vector of members; its own insertions scan it.
  auto& members = static_cast<std::vector<std::pair<const std::string, OrderedJson>>&>(
      object.get_ref<OrderedJson::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

OrderedJson Raw(std::string_view json) {
  return OrderedJson::binary(std::vector<std::uint8_t>(json.begin(), json.end()));
}

OrderedJson SortKeys(const OrderedJson& v) {
  if (v.is_array()) {
    OrderedJson a = OrderedJson::array();
    for (const auto& item : v) a.push_back(SortKeys(item));
    return a;
  }
  if (!v.is_object()) return v;
  std::vector<std::pair<const std::string*, const OrderedJson*>> members;
  members.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  OrderedJson o = OrderedJson::object();
  for (const auto& [key, value] : members) AppendNew(o, *key, SortKeys(*value));
  return o;
}

OrderedJson ToOrdered(const Json& v) {
  if (v.is_array()) {
    OrderedJson a = OrderedJson::array();
    for (const auto& item : v) a.push_back(ToOrdered(item));
    return a;
  }
  if (v.is_object()) {
    OrderedJson o = OrderedJson::object();
    for (auto it = v.begin(); it != v.end(); ++it) AppendNew(o, it.key(), ToOrdered(it.value()));
    return o;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return v.get<bool>();
    case nlohmann::json::value_t::number_integer: return v.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: return v.get<uint64_t>();
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    default: return nullptr;
  }
}

Result<OrderedJson> Parse(std::string_view text) { return Parser(text, 0).Top(); }

Result<OrderedJson> ParseAnswer(std::string_view text) { return Parser(text, kMaxAnswerValues).Top(); }

Status Valid(std::string_view text) {
  auto checked = Parser(text, 0, /*build=*/false).Top();
  if (!checked) return std::unexpected(checked.error());
  return {};
}

}  // namespace platform::gojson
