/*
 * Builds a tree of Node values and writes it as one block-style YAML document. Emitter walks the
 * tree recursively, writing mapping entries and sequence items on their own lines. For each scalar
 * it picks plain, single-quoted, double-quoted or literal style from ResolvesToNonText and
 * Analyze. All output goes through a few primitives that track the column, whether the last write
 * was whitespace or indentation, and whether the document is open-ended. Finish must follow Emit
 * to end the last line.
 */
#include "platform/yaml/yaml.h"

#include <initializer_list>
#include <string_view>

#include <re2/re2.h>

#include "platform/crypto/crypto.h"
#include "platform/table/utf8.h"

namespace platform::yaml {

Node Node::Str(std::string text) {
  Node n;
  n.text_ = std::move(text);
  return n;
}
// A Plain scalar skips Scalar's binary, literal and resolution checks; only the syntax analysis
// can still force quotes on it.
Node Node::Plain(std::string text) {
  Node n;
  n.text_ = std::move(text);
  n.as_text_ = false;
  return n;
}
Node Node::Bool(bool value) { return Plain(value ? "true" : "false"); }
Node Node::Int(int64_t value) { return Plain(std::to_string(value)); }
Node Node::Mapping() {
  Node n;
  n.kind_ = Kind::kMapping;
  return n;
}
Node Node::Sequence() {
  Node n;
  n.kind_ = Kind::kSequence;
  return n;
}
Node Node::Sequence(const std::vector<std::string>& texts) {
  Node n = Sequence();
  for (const auto& t : texts) n.Push(Str(t));
  return n;
}
// Keys are always text scalars; a duplicate key is appended as a second entry, not replaced.
Node& Node::Set(std::string key, Node value) {
  entries_.emplace_back(Str(std::move(key)), std::move(value));
  return *this;
}
Node& Node::Push(Node value) {
  items_.push_back(std::move(value));
  return *this;
}
// A mapping holding one entry with an empty value is not empty.
bool Node::Empty() const {
  switch (kind_) {
    case Kind::kScalar:
      return text_.empty();
    case Kind::kMapping:
      return entries_.empty();
    case Kind::kSequence:
      return items_.empty();
  }
  return true;
}

namespace {

// Indentation step, and the column past which blanks may become line breaks.
constexpr int kBestIndent = 2;
constexpr int kBestWidth = 80;

// Byte-level character classes over valid UTF-8.
bool At(std::string_view v, size_t i, char c) { return i < v.size() && v[i] == c; }
// Out-of-range reads yield 0, so lookahead near the end needs no bounds check of its own.
unsigned char Byte(std::string_view v, size_t i) { return i < v.size() ? static_cast<unsigned char>(v[i]) : 0; }
bool IsSpace(std::string_view v, size_t i) { return At(v, i, ' '); }
bool IsBlank(std::string_view v, size_t i) { return At(v, i, ' ') || At(v, i, '\t'); }
// Line breaks are CR, LF, NEL (C2 85) and U+2028/U+2029 (E2 80 A8/A9).
bool IsBreak(std::string_view v, size_t i) {
  const unsigned char c = Byte(v, i);
  return c == '\r' || c == '\n' || (c == 0xC2 && Byte(v, i + 1) == 0x85) ||
         (c == 0xE2 && Byte(v, i + 1) == 0x80 && (Byte(v, i + 2) == 0xA8 || Byte(v, i + 2) == 0xA9));
}
// The end of the text and a NUL byte also count, so the last character counts as followed by
// whitespace.
bool IsBlankz(std::string_view v, size_t i) { return IsBlank(v, i) || IsBreak(v, i) || i >= v.size() || v[i] == '\0'; }
bool IsBom(std::string_view v, size_t i) { return Byte(v, i) == 0xEF && Byte(v, i + 1) == 0xBB && Byte(v, i + 2) == 0xBF; }
// Tested from the lead byte: LF, ASCII printables, two-byte characters from U+00A0, three-byte
// characters outside the surrogates, and EF sequences other than the byte order mark and
// U+FFFE/U+FFFF. Tab, CR and four-byte characters fall outside.
bool IsPrintable(std::string_view v, size_t i) {
  const unsigned char c = Byte(v, i), d = Byte(v, i + 1), e = Byte(v, i + 2);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && d >= 0xA0) || (c > 0xC2 && c < 0xED) ||
         (c == 0xED && d < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(d == 0xBB && e == 0xBF) && !(d == 0xBF && (e == 0xBE || e == 0xBF)));
}
// A stray continuation or invalid lead byte counts as width 1, so scans always advance.
size_t Width(unsigned char c) {
  if ((c & 0x80) == 0) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Would this text, written plain, be read back as something other than a
// text by a YAML 1.1 or 1.2 reader (Go's and Python's among them)?
bool ResolvesToNonText(const std::string& s) {
  // Words that YAML 1.1 or 1.2 readers take as booleans, nulls, special floats, or the merge and
  // value keys.
  static const std::initializer_list<std::string_view> kWords = {
      "y",     "Y",     "yes",   "Yes",   "YES",   "n",     "N",     "no",    "No",    "NO",   "true",
      "True",  "TRUE",  "false", "False", "FALSE", "on",    "On",    "ON",    "off",   "Off",  "OFF",
      "",      "~",     "null",  "Null",  "NULL",  ".nan",  ".NaN",  ".NAN",  ".inf",  ".Inf", ".INF",
      "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", "<<",    "="};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  if (s.empty()) return true;
  const char c = s[0];
  // Only texts starting with a digit, sign or dot can be numbers or timestamps, so all others stop
  // here.
  if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  // Underscores are dropped for the 1.2-style patterns, so "1_000" counts as a number; the 1.1
  // patterns see the raw text.
  std::string bare;
  for (char ch : s) {
    if (ch != '_') bare += ch;
  }
  static const RE2 kInt(R"([-+]?(0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+|[0-9]+))");
  static const RE2 kFloat(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  // Base-60 numbers such as "1:30", read as numbers by YAML 1.1.
  static const RE2 kSexagesimal(R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?)");
  static const RE2 kFloat11(
      R"([-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)?|\.[0-9_]+([eE][-+][0-9]+)?|)"
      R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  static const RE2 kInt11(R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+)");
  // Dates, with an optional time and zone, that readers turn into timestamps.
  static const RE2 kTimestamp(
      R"([0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}(\.[0-9]*)?)"
      R"(([ \t]*(Z|[-+][0-9]{1,2}(:?[0-9]{2})?))?)?)");
  // E.g. "0x1F" and "007" match kInt and "1e3" and ".5" match kFloat; any match means the text
  // must be quoted.
  return RE2::FullMatch(bare, kInt) || RE2::FullMatch(bare, kFloat) || RE2::FullMatch(s, kSexagesimal) ||
         RE2::FullMatch(s, kFloat11) || RE2::FullMatch(s, kInt11) || RE2::FullMatch(s, kTimestamp);
}

// Which styles the text's content allows; multiline records any line break.
struct Analysis {
  bool multiline = false;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

// One pass over the characters notes indicators, unprintable characters, and spaces next to breaks
// at either end or inside. The allowed styles are derived from these at the end.
Analysis Analyze(std::string_view v) {
  Analysis a;
  // An empty text may not be a literal block; an empty Str is double-quoted anyway, since ""
  // resolves to null.
  if (v.empty()) {
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false;
  bool previous_space = false, previous_break = false;
  // A leading "---" or "..." would read as a document marker.
  if (v.starts_with("---") || v.starts_with("...")) block_indicators = true;
  bool preceded_by_whitespace = true;
  // w is the width of the current character, so followed_by_whitespace looks at the next
  // character, not the next byte.
  for (size_t i = 0, w = 0; i < v.size(); i += w) {
    w = Width(Byte(v, i));
    const bool followed_by_whitespace = i + w >= v.size() || IsBlank(v, i + w);
    const char c = v[i];
    // These characters cannot start a plain scalar; "?", ":" and "-" count only when a blank or
    // the end follows them.
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          block_indicators = true;
          break;
        case '?': case ':': case '-':
          if (followed_by_whitespace) block_indicators = true;
          break;
        default:
          break;
      }
    } else if ((c == ':' && followed_by_whitespace) || (c == '#' && preceded_by_whitespace)) {
      block_indicators = true;
    }
    // Any unprintable character, tab included, leaves only double quotes.
    if (!IsPrintable(v, i)) special = true;
    if (IsSpace(v, i)) {
      if (i == 0) leading_space = true;
      if (i + w == v.size()) trailing_space = true;
      // A space after a break rules out plain and single quotes; a space before a break rules out
      // the literal block as well.
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreak(v, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == v.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    // Becomes preceded_by_whitespace for the next character; the first character counts as
    // preceded by whitespace.
    preceded_by_whitespace = IsBlankz(v, i);
  }
  a.multiline = line_breaks;
  // Leading or trailing blanks or breaks rule out plain style, and a trailing space also rules out
  // the literal block.
  if (leading_space || leading_break || trailing_space || trailing_break) a.block_plain_allowed = false;
  if (trailing_space) a.block_allowed = false;
  if (break_space) a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special) a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed = false;
  // Any break or indicator rules out plain, so "a\nb" goes literal or quoted.
  if (line_breaks || block_indicators) a.block_plain_allowed = false;
  return a;
}

// Base64 in lines of 70 characters, each ending in a line feed, when it does
// not fit on one.
std::string Base64Lines(std::string_view bytes) {
  const std::string b64 = platform::crypto::Base64Encode(bytes);
  if (b64.size() < 70) return b64;
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out;
}

enum class Style { kPlain, kSingle, kDouble, kLiteral };

// out_ collects the text, and column_ counts characters on the current line. whitespace_ means the
// last write was a blank or indentation, and indention_ that the line holds only indentation so
// far. indent_ is where continuation lines of the scalar being written start.
class Emitter {
 public:
  // After a "|+" literal block, writes the "..." end marker on its own line.
  std::string Finish() {
    WriteIndent(0);
    if (open_ended_) {
      WriteIndicator("...", true, false, false);
      WriteIndent(0);
    }
    return std::move(out_);
  }

  // parent: the indentation of the enclosing block, -1 at the root.
  void Emit(const Node& node, int parent, bool mapping_value, bool simple_key) {
    switch (node.kind()) {
      case Node::Kind::kScalar:
        Scalar(node, parent, simple_key);
        return;
      case Node::Kind::kMapping:
        // Empty collections are written in flow form on the key's or dash's line.
        if (node.entries().empty()) return Flow("{}");
        {
          // The root mapping starts at column 0; nested ones sit two past the parent, e.g. parent
          // 0 gives 2.
          const int indent = parent < 0 ? 0 : parent + kBestIndent;
          for (const auto& [key, value] : node.entries()) {
            WriteIndent(indent);
            // Keys go through Scalar as simple keys, so they never fold and multi-line keys are
            // double-quoted.
            Scalar(key, indent, true);
            WriteIndicator(":", false, false, false);
            Emit(value, indent, true, false);
          }
        }
        return;
      case Node::Kind::kSequence:
        if (node.items().empty()) return Flow("[]");
        {
          // After ":", indention_ is false, so a sequence under a key starts at the key's column
          // ("k:\n- a"); a sequence inside a sequence is indented two more.
          const bool indentless = mapping_value && !indention_;
          const int indent = parent < 0 ? 0 : (indentless ? parent : parent + kBestIndent);
          for (const Node& item : node.items()) {
            WriteIndent(indent);
            // "-" keeps indention_ set, so WriteIndent for a nested item pads on the same line,
            // giving "- k: v" or "- - a".
            WriteIndicator("-", true, false, true);
            Emit(item, indent, false, false);
          }
        }
        return;
    }
  }

 private:
  // One column per byte; only called with ASCII.
  void Put(char c) {
    out_ += c;
    ++column_;
  }
  void PutBreak() {
    out_ += '\n';
    column_ = 0;
  }
  // Copies one character; the column counts characters, not bytes.
  void Write(std::string_view v, size_t& i) {
    const size_t w = Width(Byte(v, i));
    out_.append(v.substr(i, w));
    i += w;
    ++column_;
  }
  // A line feed goes through PutBreak; other break characters are copied as they are and then
  // reset the column.
  void WriteBreak(std::string_view v, size_t& i) {
    if (v[i] == '\n') {
      PutBreak();
      ++i;
    } else {
      Write(v, i);
      column_ = 0;
    }
  }
  // Breaks the line unless the current line holds only indentation at or before the target. At the
  // start (column 0, nothing written) indent 0 adds nothing, so the document never opens with a
  // blank line.
  void WriteIndent(int indent) {
    if (indent < 0) indent = 0;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) PutBreak();
    while (column_ < indent) Put(' ');
    whitespace_ = true;
    indention_ = true;
  }
  // need_whitespace adds a space unless the last write was whitespace; indention_ survives only if
  // it already held and is_indention is set; every indicator clears open_ended_.
  void WriteIndicator(std::string_view text, bool need_whitespace, bool is_whitespace, bool is_indention) {
    if (need_whitespace && !whitespace_) Put(' ');
    for (char c : text) Put(c);
    whitespace_ = is_whitespace;
    indention_ = indention_ && is_indention;
    open_ended_ = false;
  }
  // Writes "{}" or "[]", with a space before the opening bracket when needed.
  void Flow(std::string_view brackets) {
    WriteIndicator(brackets.substr(0, 1), true, true, false);
    WriteIndicator(brackets.substr(1, 1), false, false, false);
  }

  // Rules about the text come first: binary, line breaks, and resolving to another type. The
  // syntax analysis can then only move the style toward stronger quoting, plain to single to
  // double and literal to double.
  void Scalar(const Node& node, int parent, bool simple_key) {
    std::string value = node.text();
    bool binary = false;
    Style style = Style::kPlain;
    if (node.quoted_if_needed()) {
      // Invalid UTF-8 becomes Base64 under !!binary; the tag fixes its type, so the resolution
      // check below is skipped.
      if (!platform::table::ValidUTF8(value)) {
        binary = true;
        value = Base64Lines(value);
      }
      if (value.find('\n') != std::string::npos) {
        style = Style::kLiteral;
      } else if (!binary && ResolvesToNonText(value)) {
        style = Style::kDouble;
      }
    }
    const Analysis a = Analyze(value);
    // Simple keys must stay on one line, so multi-line keys use double quotes with escaped breaks.
    if (simple_key && a.multiline) style = Style::kDouble;
    if (style == Style::kPlain) {
      // An empty key is written as ''.
      if (!a.block_plain_allowed || (value.empty() && simple_key)) style = Style::kSingle;
    }
    if (style == Style::kSingle && !a.single_quoted_allowed) style = Style::kDouble;
    if (style == Style::kLiteral && (!a.block_allowed || simple_key)) style = Style::kDouble;

    // The tag comes before the value, after a space if needed; 8 is its width in columns.
    if (binary) {
      if (!whitespace_) Put(' ');
      out_ += "!!binary";
      column_ += 8;
      whitespace_ = indention_ = false;
    }
    const int saved = indent_;
    // Continuation lines sit two past the parent's indentation, and at 2 for a root scalar.
    indent_ = parent < 0 ? kBestIndent : parent + kBestIndent;
    // Keys never fold.
    const bool breaks = !simple_key;
    switch (style) {
      case Style::kPlain:
        WriteFoldable(value, breaks, false);
        break;
      case Style::kSingle:
        WriteFoldable(value, breaks, true);
        break;
      case Style::kDouble:
        WriteDouble(value, breaks);
        break;
      case Style::kLiteral:
        WriteLiteral(value);
        break;
    }
    indent_ = saved;
  }

  // Plain and single-quoted text: a blank past the width becomes a line
  // break (plain text never starts or ends with a blank).
  void WriteFoldable(std::string_view v, bool allow_breaks, bool single_quoted) {
    if (single_quoted) {
      WriteIndicator("'", true, false, false);
    } else if (!whitespace_) {
      Put(' ');
    }
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < v.size();) {
      if (IsSpace(v, i)) {
        // Folds only at a single space past column 80 that is neither first nor last and not
        // followed by another space, so the reader turns the line break back into that space.
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i + 1 < v.size() && !IsSpace(v, i + 1)) {
          WriteIndent(indent_);
          ++i;
        } else {
          Write(v, i);
        }
        spaces = true;
      } else if (IsBreak(v, i)) {
        // The first line feed of a run is written twice, since one break inside a folded scalar
        // reads back as a space: 'a\nb' comes out as 'a', an empty line, then 'b'.
        if (!breaks && v[i] == '\n') PutBreak();
        WriteBreak(v, i);
        indention_ = true;
        breaks = true;
      } else {
        // After breaks, the next character starts a freshly indented line.
        if (breaks) WriteIndent(indent_);
        // A quote inside single quotes is doubled: it's becomes 'it''s'.
        if (single_quoted && v[i] == '\'') Put('\'');
        Write(v, i);
        indention_ = false;
        spaces = breaks = false;
      }
    }
    if (single_quoted) WriteIndicator("'", false, false, false);
    whitespace_ = indention_ = false;
  }

  void WriteDouble(std::string_view v, bool allow_breaks) {
    WriteIndicator("\"", true, false, false);
    bool spaces = false;
    for (size_t i = 0; i < v.size();) {
      // Unprintable characters, the byte order mark, every break, quotes and backslashes are
      // escaped; the code point is rebuilt from the UTF-8 bytes to choose the escape.
      if (!IsPrintable(v, i) || IsBom(v, i) || IsBreak(v, i) || v[i] == '"' || v[i] == '\\') {
        const unsigned char lead = Byte(v, i);
        size_t w = Width(lead);
        char32_t r = w == 1 ? lead : w == 2 ? (lead & 0x1F) : w == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < w; ++k) r = (r << 6) | (Byte(v, i + k) & 0x3F);
        i += w;
        Put('\\');
        switch (r) {
          case 0x00: Put('0'); break;
          case 0x07: Put('a'); break;
          case 0x08: Put('b'); break;
          case 0x09: Put('t'); break;
          case 0x0A: Put('n'); break;
          case 0x0B: Put('v'); break;
          case 0x0C: Put('f'); break;
          case 0x0D: Put('r'); break;
          case 0x1B: Put('e'); break;
          case 0x22: Put('"'); break;
          case 0x5C: Put('\\'); break;
          case 0x85: Put('N'); break;
          case 0xA0: Put('_'); break;
          case 0x2028: Put('L'); break;
          case 0x2029: Put('P'); break;
          default: {
            int digits;
            if (r <= 0xFF) {
              Put('x'), digits = 2;
            } else if (r <= 0xFFFF) {
              Put('u'), digits = 4;
            } else {
              Put('U'), digits = 8;
            }
            for (int k = (digits - 1) * 4; k >= 0; k -= 4) Put("0123456789ABCDEF"[(r >> k) & 0x0F]);
          }
        }
        spaces = false;
      } else if (IsSpace(v, i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i + 1 < v.size()) {
          WriteIndent(indent_);
          if (IsSpace(v, i + 1)) Put('\\');
          ++i;
        } else {
          Write(v, i);
        }
        spaces = true;
      } else {
        Write(v, i);
        spaces = false;
      }
    }
    WriteIndicator("\"", false, false, false);
    whitespace_ = indention_ = false;
  }

  void WriteLiteral(std::string_view v) {
    WriteIndicator("|", true, false, false);
    // Text starting with a space or break needs the explicit indentation indicator "|2", or the
    // reader would take its indentation from the first line.
    if (IsSpace(v, 0) || IsBreak(v, 0)) WriteIndicator(std::string(1, static_cast<char>('0' + kBestIndent)), false, false, false);
    open_ended_ = false;
    // Chomping: "-" without a final line break, "+" with more than one.
    size_t last = v.size() - 1;
    while (last > 0 && (Byte(v, last) & 0xC0) == 0x80) --last;
    // Chomping is read from the last character, backing over continuation bytes. No final break
    // gives "|-", one gives "|", and two or more give "|+" and make the document open-ended.
    if (!IsBreak(v, last)) {
      WriteIndicator("-", false, false, false);
    } else {
      size_t prev = last;
      // A text that is a single break also keeps its break.
      bool keep = last == 0;
      if (!keep) {
        --prev;
        while (prev > 0 && (Byte(v, prev) & 0xC0) == 0x80) --prev;
        keep = IsBreak(v, prev);
      }
      if (keep) {
        WriteIndicator("+", false, false, false);
        open_ended_ = true;
      }
    }
    // Content starts on the next line; breaks are copied from the text, and each run of other
    // characters starts at indent_.
    PutBreak();
    indention_ = whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < v.size();) {
      if (IsBreak(v, i)) {
        WriteBreak(v, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) {
          WriteIndent(indent_);
          breaks = false;
        }
        Write(v, i);
        indention_ = false;
      }
    }
  }

  std::string out_;
  int column_ = 0;
  int indent_ = -1;
  bool whitespace_ = true;
  bool indention_ = true;
  bool open_ended_ = false;
};

}  // namespace

// Parent -1 puts top-level collections at column 0; Finish adds the final line feed.
std::string Marshal(const Node& document) {
  Emitter e;
  e.Emit(document, -1, false, false);
  return e.Finish();
}

// The whole text is built first, then written and flushed once; the stream state after the flush
// reports a failure in either step.
Status Write(std::ostream& out, const Node& document) {
  const std::string text = Marshal(document);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return Fail("yaml: write failed");
  return {};
}

}  // namespace platform::yaml
