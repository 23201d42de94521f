/*
 * Reproduces Go's fmt.Sprintf and strconv quoting over a list of Arg values. Walk splits a format
 * into literal runs and parsed directives (flags, width, precision and verb in a Spec). FormatWith
 * hands each directive the next argument through FormatArg, which dispatches on the argument's
 * kind to the integer, float and string formatters; these finish in Pad for width. Wrong verbs,
 * missing arguments and extra arguments are written inline in Go's %! forms rather than returned
 * as errors. WrapIndex reuses Walk only to count the directives that consume an argument.
 */
#include "platform/gofmt/gofmt.h"

#include "platform/gofmt/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform::gofmt {
namespace {

// Indexed by a value from 0 to 15; Digits indexes them by u % base, so the base must be at most
// 16, and FormatInteger passes only 2, 8, 10 or 16.
constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

// Go's unicode.IsPrint for the code points the tool meets: ASCII graphics and
// space, and above that everything except controls, format characters,
// separators other than the ASCII space, private use and non-characters.
bool IsPrint(uint32_t r) {
  // ASCII is printable only from space through tilde; controls and DEL fall through to escapes.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // The C1 control range is never printable.
  if (r < 0xA0) return false;
  if (r == 0xA0 || r == 0xAD || r == 0x061C || r == 0x1680 || r == 0x180E || r == 0x3000)
    return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;
  if (r == 0xFEFF || (r >= 0xFFF0 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xE0000) return false;
  // Masking catches the last two code points of each plane: 0x1FFFE & 0xFFFE and 0x1FFFF & 0xFFFE
  // both give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  // Values above the Unicode maximum are not printable, so AppendEscapedRune escapes them.
  return r <= 0x10FFFF;
}

void AppendEscapedRune(std::string& out, uint32_t r, char quote) {
  // This check comes before IsPrint because both quote characters and the backslash are printable
  // and would otherwise be copied bare.
  if (r == static_cast<uint32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  // Only ASCII controls and DEL reach here; r is below 0x80, so r >> 4 stays inside the table.
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out.push_back(kLower[r >> 4]);
    out.push_back(kLower[r & 0xF]);
    return;
  }
  if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) r = 0xFFFD;
  if (r < 0x10000) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kLower[(r >> sh) & 0xF]);
  } else {
    out += "\\U";
    for (int sh = 28; sh >= 0; sh -= 4) out.push_back(kLower[(r >> sh) & 0xF]);
  }
}

// One parsed directive; width and prec are -1 when absent, and verb is '?' when the directive ends
// in a multi-byte rune.
struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

// Counts each invalid byte as one rune, because a zero width advances by one byte.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t w = DecodeRune(s, i, &r);
    i += w ? w : 1;
    ++n;
  }
  return n;
}

// Width padding; zeros go after a sign when the text is a number.
std::string Pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  size_t n = RuneCount(s);
  // Width is measured in runes rather than bytes; text already that wide comes back unchanged.
  if (n >= static_cast<size_t>(sp.width)) return s;
  size_t fill = sp.width - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero) {
    size_t at = 0;
    // Only numeric text moves the zeros past a leading sign: width 5 turns -42 into -0042, while
    // non-numeric text would give 00-42.
    if (numeric && !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) at = 1;
    s.insert(at, fill, '0');
    return s;
  }
  return std::string(fill, ' ') + s;
}

// Go's type names for the %!verb(type=value) and EXTRA forms; a List reports map or []interface {}
// whatever its elements are.
std::string TypeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Bool: return "bool";
    case Arg::Kind::Int: return "int";
    case Arg::Kind::Uint: return "uint";
    case Arg::Kind::Float: return "float64";
    case Arg::Kind::String: return "string";
    case Arg::Kind::Error: return "*errors.errorString";
    case Arg::Kind::List: return a.is_map() ? "map" : "[]interface {}";
    case Arg::Kind::Nil: return "<nil>";
  }
  return "";
}

// Declared ahead because BadVerb and FormatArg call each other.
std::string FormatArg(const Arg& a, const Spec& sp);

// Shows the value with %v after its type name; nil gives only %!verb(<nil>).
std::string BadVerb(const Arg& a, char verb) {
  if (a.kind() == Arg::Kind::Nil) return std::string("%!") + verb + "(<nil>)";
  Spec v;
  v.verb = 'v';
  return std::string("%!") + verb + "(" + TypeName(a) + "=" + FormatArg(a, v) + ")";
}

// Builds the digits least significant first and then reverses them: 255 in base 16 gives ff.
std::string Digits(uint64_t u, int base, bool upper) {
  if (u == 0) return "0";
  const char* tab = upper ? kUpper : kLower;
  std::string s;
  while (u) {
    s.push_back(tab[u % base]);
    u /= base;
  }
  return std::string(s.rbegin(), s.rend());
}

std::string FormatInteger(bool neg, uint64_t mag, const Spec& sp) {
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (sp.verb) {
    case 'v': case 'd': break;
    case 'b': base = 2; break;
    case 'o': base = 8; if (sp.sharp) prefix = "0"; break;
    case 'O': base = 8; prefix = "0o"; break;
    case 'x': base = 16; if (sp.sharp) prefix = "0x"; break;
    case 'X': base = 16; upper = true; if (sp.sharp) prefix = "0X"; break;
    default: break;
  }
  std::string d = Digits(mag, base, upper);
  // Precision is a minimum digit count: %.3d of 7 gives 007, and %.0d of 0 gives no digits at all.
  if (sp.prec >= 0) {
    if (sp.prec == 0 && mag == 0) d.clear();
    if (d.size() < static_cast<size_t>(sp.prec)) d.insert(0, sp.prec - d.size(), '0');
  }
  std::string sign = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  Spec padspec = sp;
  if (sp.prec >= 0) padspec.zero = false;  // precision turns off zero padding
  // The zeros go after the sign and prefix: %05d of -42 gives -0042, and %#08x of 255 gives
  // 0x0000ff.
  if (padspec.zero && !padspec.minus && padspec.width > 0) {
    size_t body = sign.size() + prefix.size() + d.size();
    if (body < static_cast<size_t>(padspec.width)) d.insert(0, padspec.width - body, '0');
    return sign + prefix + d;
  }
  // With a precision set, the padding is spaces: %08.3d of 7 gives five spaces and then 007.
  return Pad(sign + prefix + d, padspec, true);
}

// Shortest digits and decimal exponent of a finite non-zero |f|.
void Shortest(double f, std::string& digits, int& exp) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  digits.clear();
  for (size_t k = 0; k < e; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  exp = std::stoi(sci.substr(e + 1));
}

// Writes one digit, an optional fraction, and an exponent of at least two digits: digits 1 with
// exp 6 gives 1e+06.
std::string ExpForm(const std::string& digits, int exp, char e) {
  std::string s(1, digits[0]);
  if (digits.size() > 1) s += "." + digits.substr(1);
  s.push_back(e);
  s.push_back(exp < 0 ? '-' : '+');
  int a = exp < 0 ? -exp : exp;
  if (a < 10) s.push_back('0');
  s += std::to_string(a);
  return s;
}

// Puts the point exp+1 digits in: 15 with exp 0 gives 1.5, 1 with exp 5 gives 100000, and 25 with
// exp -1 gives 0.25 after -exp-1 leading zeros.
std::string PlainForm(const std::string& digits, int exp) {
  std::string s;
  if (exp >= 0) {
    size_t il = static_cast<size_t>(exp) + 1;
    if (digits.size() <= il) {
      s = digits + std::string(il - digits.size(), '0');
    } else {
      s = digits.substr(0, il) + "." + digits.substr(il);
    }
  } else {
    s = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  return s;
}

std::string FormatFloat(double f, const Spec& sp) {
  // For a float, %v means %g.
  char verb = sp.verb == 'v' ? 'g' : sp.verb;
  std::string body;
  // signbit keeps the minus of -0.0, so %v prints it as -0.
  bool neg = std::signbit(f);
  if (std::isnan(f)) {
    body = "NaN";
    neg = false;
  } else if (std::isinf(f)) {
    body = "Inf";
  } else if ((verb == 'g' || verb == 'G') && sp.prec < 0) {
    if (f == 0) {
      body = "0";
    } else {
      std::string digits;
      int exp;
      Shortest(f, digits, exp);
      body = (exp < -4 || exp >= 6) ? ExpForm(digits, exp, verb == 'G' ? 'E' : 'e')
                                           : PlainForm(digits, exp);
    }
  } else {
    // Explicit precisions and the other verbs go through snprintf on the magnitude, with precision
    // 6 by default; the sign is added below, and %F maps to C's %f.
    int prec = sp.prec < 0 ? 6 : sp.prec;
    char cfmt[8] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, cfmt, prec, std::fabs(f));
    if (n < 0) return "";
    // snprintf returns the full length even when it truncates, so a result of 512 bytes or more is
    // formatted again into a buffer of exactly that size.
    if (static_cast<size_t>(n) >= sizeof buf) {
      std::string big(n + 1, '\0');
      std::snprintf(big.data(), big.size(), cfmt, prec, std::fabs(f));
      big.resize(n);
      body = big;
    } else {
      body.assign(buf, n);
    }
  }
  std::string sign = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  if (std::isnan(f) || std::isinf(f)) {
    // Go keeps the sign of an infinity even when not asked for it.
    if (std::isnan(f)) sign = sp.plus ? "+" : sp.space ? " " : "";
    else if (!neg) sign = sp.space && !sp.plus ? " " : "+";
    // NaN and Inf never take zero padding; they are padded with spaces instead.
    Spec nz = sp;
    nz.zero = false;
    return Pad(sign + body, nz, false);
  }
  return Pad(sign + body, sp, true);
}

std::string FormatString(const std::string& s, const Spec& sp) {
  std::string v = s;
  if (sp.prec >= 0 && (sp.verb == 's' || sp.verb == 'v' || sp.verb == 'q')) {
    // Precision counts runes.
    size_t i = 0;
    // i stops at the byte after the prec-th rune, so a multi-byte rune is never cut in half.
    for (int n = 0; n < sp.prec && i < v.size(); ++n) {
      uint32_t r;
      size_t w = DecodeRune(v, i, &r);
      i += w ? w : 1;
    }
    v.resize(i);
  }
  switch (sp.verb) {
    case 'v':
    case 's':
      return Pad(v, sp, false);
    case 'q':
      return Pad(Quote(v), sp, false);
    case 'x':
    case 'X': {
      const char* tab = sp.verb == 'X' ? kUpper : kLower;
      // Hex works on bytes of the untruncated s; precision limits how many bytes are hexed, so
      // %.1x of hi gives 68.
      size_t limit = sp.prec >= 0 ? std::min<size_t>(sp.prec, s.size()) : s.size();
      std::string h;
      for (size_t k = 0; k < limit; ++k) {
        auto b = static_cast<unsigned char>(s[k]);
        h.push_back(tab[b >> 4]);
        h.push_back(tab[b & 0xF]);
      }
      return Pad(h, sp, false);
    }
    default:
      // Any other verb goes to the wrong-verb form: %d of x gives %!d(string=x).
      return BadVerb(Arg(s), sp.verb);
  }
}

// Each kind accepts only its own verbs and sends the rest to BadVerb.
std::string FormatArg(const Arg& a, const Spec& sp) {
  char v = sp.verb;
  switch (a.kind()) {
    case Arg::Kind::Nil:
      if (v == 'v') return Pad("<nil>", sp, false);
      return BadVerb(a, v);
    case Arg::Kind::Bool:
      if (v == 'v' || v == 't') return Pad(a.b() ? "true" : "false", sp, false);
      return BadVerb(a, v);
    case Arg::Kind::Int:
    case Arg::Kind::Uint: {
      bool neg = a.kind() == Arg::Kind::Int && a.i() < 0;
      // The magnitude of a negative value is 0 minus the value in unsigned arithmetic, which is
      // also right for INT64_MIN, whose negation overflows int64.
      uint64_t mag = a.kind() == Arg::Kind::Uint ? a.u()
                     : neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(a.i())
                           : static_cast<uint64_t>(a.i());
      switch (v) {
        case 'v': case 'd': case 'b': case 'o': case 'O': case 'x': case 'X':
          return FormatInteger(neg, mag, sp);
        case 'c': {
          std::string s;
          // %c of a negative or out-of-range number prints U+FFFD.
          AppendRune(s, neg || mag > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(mag));
          return Pad(s, sp, false);
        }
        case 'q':
          // A negative number is passed as -1, which QuoteRune turns into U+FFFD.
          return Pad(QuoteRune(neg ? -1 : static_cast<int64_t>(mag)), sp, false);
        default:
          return BadVerb(a, v);
      }
    }
    case Arg::Kind::Float:
      switch (v) {
        case 'v': case 'g': case 'G': case 'f': case 'F': case 'e': case 'E':
          return FormatFloat(a.f(), sp);
        default:
          return BadVerb(a, v);
      }
    case Arg::Kind::String:
      return FormatString(a.s(), sp);
    case Arg::Kind::Error:
      // An error prints through its text for the text verbs; otherwise Go
      // shows the pointer's struct with the verb applied to the field.
      if (v == 'v' || v == 's' || v == 'q' || v == 'x' || v == 'X') return FormatString(a.s(), sp);
      // For example, %d of an error with text e gives &{%!d(string=e)}.
      return "&{" + BadVerb(Arg(a.s()), v) + "}";
    // Every element gets the same Spec, so %d or %q applies element by element. A map's items
    // alternate key and value, joined by ':' within a pair and ' ' between pairs, as in map[a:1
    // b:2].
    case Arg::Kind::List: {
      std::string out = a.is_map() ? "map[" : "[";
      const auto& items = a.items();
      for (size_t k = 0; k < items.size(); ++k) {
        if (a.is_map()) {
          if (k % 2 == 1) {
            out.push_back(':');
          } else if (k > 0) {
            out.push_back(' ');
          }
        } else if (k > 0) {
          out.push_back(' ');
        }
        out += FormatArg(items[k], sp);
      }
      out.push_back(']');
      return out;
    }
  }
  return "";
}

// Walks a format; calls on_text for literal runs and on_verb for directives.
template <class Text, class Verb>
void Walk(std::string_view f, Text on_text, Verb on_verb) {
  size_t i = 0;
  while (i < f.size()) {
    size_t start = i;
    while (i < f.size() && f[i] != '%') ++i;
    if (i > start) on_text(f.substr(start, i - start));
    if (i >= f.size()) break;
    ++i;  // '%'
    Spec sp;
    for (; i < f.size(); ++i) {
      char c = f[i];
      // A minus flag always cancels zero padding: '0' is ignored after '-', and '-' clears an
      // earlier '0'.
      if (c == '-') { sp.minus = true; sp.zero = false; }
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = !sp.minus;
      else break;
    }
    // Sets out only when at least one digit is present. Reading stops once n reaches a million,
    // and any further digit is left to be read as the verb.
    auto number = [&](int& out) {
      size_t s0 = i;
      int n = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9' && n < 1000000) n = n * 10 + (f[i++] - '0');
      if (i > s0) out = n;
      return i > s0;
    };
    number(sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A dot with no digits after it sets the precision to 0.
      if (!number(sp.prec)) sp.prec = 0;
    }
    // NOVERB goes out through on_text, so a Shown filter never touches it.
    if (i >= f.size()) {
      on_text("%!(NOVERB)");
      break;
    }
    uint32_t r;
    size_t w = DecodeRune(f, i, &r);
    if (w == 0) w = 1;
    // Spec holds one byte, so a multi-byte verb is recorded as '?', and i still moves past the
    // whole rune; an invalid byte is kept as it is.
    sp.verb = w == 1 ? f[i] : '?';
    i += w;
    on_verb(sp);
  }
}

}  // namespace

// Invalid UTF-8 becomes \xHH one byte at a time; valid runes are escaped with the double quote as
// delimiter.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t w = DecodeRune(s, i, &r);
    if (w == 0) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kLower[b >> 4]);
      out.push_back(kLower[b & 0xF]);
      ++i;
      continue;
    }
    AppendEscapedRune(out, r, '"');
    i += w;
  }
  out.push_back('"');
  return out;
}

// Negative, out-of-range and surrogate values become U+FFFD before escaping.
std::string QuoteRune(int64_t r) {
  std::string out = "'";
  uint32_t u = (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) ? 0xFFFD
                                                                       : static_cast<uint32_t>(r);
  AppendEscapedRune(out, u, '\'');
  out.push_back('\'');
  return out;
}

namespace {

// shown is applied to what each verb prints, or only to what it prints of a
// text argument.
std::string FormatWith(Shown shown, bool textsOnly, std::string_view format, std::span<const Arg> args) {
  std::string out;
  // shown applies to every argument when textsOnly is false; otherwise it applies only to String
  // arguments, so errors and numbers pass through unfiltered.
  const auto put = [&](const Arg& arg, std::string text) {
    const bool apply = shown != nullptr && (!textsOnly || arg.kind() == Arg::Kind::String);
    out += apply ? shown(text) : text;
  };
  // next is the index of the first unconsumed argument; %% consumes none.
  size_t next = 0;
  Walk(
      format, [&](std::string_view text) { out.append(text); },
      [&](const Spec& sp) {
        if (sp.verb == '%') {
          out.push_back('%');
          return;
        }
        if (next >= args.size()) {
          out += std::string("%!") + sp.verb + "(MISSING)";
          return;
        }
        Spec s = sp;
        // %w prints as %v here; which argument becomes the cause is decided separately by
        // WrapIndex.
        if (s.verb == 'w') s.verb = 'v';
        put(args[next], FormatArg(args[next], s));
        ++next;
      });
  // Leftover arguments are listed with their type names, and only the value part passes through
  // put, so a filter never sees the string= label.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      Spec v;
      v.verb = 'v';
      out += TypeName(args[k]) + "=";
      put(args[k], FormatArg(args[k], v));
    }
    out += ")";
  }
  return out;
}

}  // namespace

std::string FormatShown(Shown shown, std::string_view format, std::span<const Arg> args) {
  return FormatWith(shown, false, format, args);
}

std::string FormatTexts(Shown shown, std::string_view format, std::span<const Arg> args) {
  return FormatWith(shown, true, format, args);
}

// With a null filter, put copies every text as it is.
std::string Format(std::string_view format, std::span<const Arg> args) { return FormatShown(nullptr, format, args); }

namespace detail {
// Counts the argument-consuming directives in the same order as FormatWith, so the index matches
// the argument that %w prints. %% is skipped, and only the first %w counts: unable to read %v: %w
// gives 1.
int WrapIndex(std::string_view format) {
  int idx = -1, next = 0;
  Walk(
      format, [](std::string_view) {},
      [&](const Spec& sp) {
        if (sp.verb == '%') return;
        if (sp.verb == 'w' && idx < 0) idx = next;
        ++next;
      });
  return idx;
}
}  // namespace detail

}  // namespace platform::gofmt
