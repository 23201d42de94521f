#include "platform/htmltext/htmltext.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/table/utf8.h"

namespace platform::htmltext {
namespace {

using platform::table::AppendRune;
using platform::table::DecodeRune;

struct Entity {
  std::string_view name;
  char32_t rune;
};

#include "platform/htmltext/entities.inc"

constexpr std::string_view kLineBreak = "\r\n";
// An entity is "&", at most this many characters, then ";".
constexpr size_t kMaxEntityName = 10;

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

bool IsWhite(char32_t r) {
  return r == ' ' || IsControl(r) || r == 0x2028 || r == 0x2029 || (r >= 0x2008 && r <= 0x200B);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Text that came out of an entity or an attribute: control characters other
// than line feed and tab are dropped so they cannot drive the terminal.
std::string Sanitize(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t r = DecodeRune(text, i, len);
    if (!IsControl(r) || r == '\n' || r == '\t') AppendRune(out, r);
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------- markup scan

// One piece of the markup as a plain scanner sees it: text, a start or end
// tag (its name lower-cased, its attributes raw), or something else (a
// comment, a doctype).
struct Token {
  enum Kind { kText, kStart, kEnd, kOther } kind = kText;
  std::string_view raw;    // the whole piece
  std::string name;        // tags: lower-cased, at most kMaxName bytes
  std::string_view attrs;  // start tags
  GumboTag tag = GUMBO_TAG_UNKNOWN;
};

constexpr size_t kMaxName = 32;
// The tree builder opens at most three alike formatting elements again.
constexpr size_t kAlikeFormatting = 3;

// Splits markup into tokens the way the HTML tokenizer does in the common
// cases: quoted attribute values may hold ">", comments end at "-->", and
// the contents of script, style and the other raw-text elements are text.
class Scanner {
 public:
  explicit Scanner(std::string_view html) : s_(html) {}

  bool Next(Token& t) {
    if (i_ >= s_.size()) return false;
    const size_t start = i_;
    if (plaintext_) {
      i_ = s_.size();
      return Emit(t, Token::kText, start);
    }
    if (!raw_end_.empty()) {
      // Inside a raw-text element: text up to its end tag.
      const size_t at = FindEndTag(raw_end_);
      raw_end_.clear();
      i_ = at;
      if (at > start) return Emit(t, Token::kText, start);
    }
    if (s_[i_] == '<' && i_ + 1 < s_.size()) {
      const char c = s_[i_ + 1];
      if (IsLetter(c)) return Tag(t, start, Token::kStart, i_ + 1);
      if (c == '/' && i_ + 2 < s_.size() && IsLetter(s_[i_ + 2])) return Tag(t, start, Token::kEnd, i_ + 2);
      if (c == '!' || c == '?' || c == '/') {
        if (s_.substr(i_, 4) == "<!--") {
          const size_t close = s_.find("-->", i_ + 4);
          i_ = close == std::string_view::npos ? s_.size() : close + 3;
        } else {
          const size_t close = s_.find('>', i_ + 2);
          i_ = close == std::string_view::npos ? s_.size() : close + 1;
        }
        return Emit(t, Token::kOther, start);
      }
    }
    // Text up to the next "<" that may start markup.
    i_ = s_.find('<', i_ + 1);
    if (i_ == std::string_view::npos) i_ = s_.size();
    return Emit(t, Token::kText, start);
  }

 private:
  bool Emit(Token& t, Token::Kind kind, size_t start) {
    t.kind = kind;
    t.raw = s_.substr(start, i_ - start);
    t.name.clear();
    t.attrs = {};
    t.tag = GUMBO_TAG_UNKNOWN;
    return true;
  }

  bool Tag(Token& t, size_t start, Token::Kind kind, size_t name_at) {
    size_t i = name_at;
    while (i < s_.size() && !IsSpace(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    std::string name;
    for (size_t k = name_at; k < i && name.size() < kMaxName; ++k) name.push_back(LowerASCII(s_[k]));
    const size_t attrs_at = i;
    // The tag ends at the first ">" outside a quoted attribute value.
    bool after_equals = false;
    while (i < s_.size() && s_[i] != '>') {
      const char c = s_[i];
      if ((c == '"' || c == '\'') && after_equals) {
        const size_t close = s_.find(c, i + 1);
        i = close == std::string_view::npos ? s_.size() : close + 1;
        after_equals = false;
        continue;
      }
      if (c == '=') {
        after_equals = true;
      } else if (!IsSpace(c)) {
        after_equals = false;
      }
      ++i;
    }
    const size_t attrs_end = i;
    i_ = i < s_.size() ? i + 1 : s_.size();
    Emit(t, kind, start);
    t.name = std::move(name);
    t.attrs = s_.substr(attrs_at, attrs_end - attrs_at);
    t.tag = gumbo_tagn_enum(t.name.data(), static_cast<unsigned int>(t.name.size()));
    if (kind == Token::kStart) {
      switch (t.tag) {
        case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE:
        case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES:
          raw_end_ = t.name;
          break;
        case GUMBO_TAG_PLAINTEXT:
          plaintext_ = true;  // the rest is text
          break;
        default:
          break;
      }
    }
    return true;
  }

  // Where "</name" (any case) begins from i_ on, or the end.
  size_t FindEndTag(const std::string& name) const {
    for (size_t at = s_.find("</", i_); at != std::string_view::npos; at = s_.find("</", at + 2)) {
      if (at + 2 + name.size() > s_.size()) break;
      bool same = true;
      for (size_t k = 0; k < name.size() && same; ++k) same = LowerASCII(s_[at + 2 + k]) == name[k];
      if (same) return at;
    }
    return s_.size();
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string raw_end_;  // the raw-text element being read
  bool plaintext_ = false;
};

bool In(GumboTag tag, std::initializer_list<GumboTag> set) {
  return std::find(set.begin(), set.end(), tag) != set.end();
}

bool IsVoid(GumboTag tag) {
  return In(tag, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR, GUMBO_TAG_COL,
                  GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMAGE, GUMBO_TAG_IMG, GUMBO_TAG_INPUT,
                  GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_MENUITEM, GUMBO_TAG_META, GUMBO_TAG_PARAM,
                  GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
}

bool IsTablePart(GumboTag tag) {
  return In(tag, {GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
                  GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP});
}

// Elements whose end the tree builder implies when an enclosing element ends.
bool EndImplied(GumboTag tag) {
  return In(tag, {GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION, GUMBO_TAG_P,
                  GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC});
}

// Whether the start of tag closes an open element top of the given kind.
bool StartCloses(GumboTag tag, GumboTag top) {
  switch (tag) {
    case GUMBO_TAG_LI:
      return top == GUMBO_TAG_LI || top == GUMBO_TAG_P;
    case GUMBO_TAG_DD: case GUMBO_TAG_DT:
      return top == GUMBO_TAG_DD || top == GUMBO_TAG_DT || top == GUMBO_TAG_P;
    case GUMBO_TAG_OPTION:
      return top == GUMBO_TAG_OPTION;
    case GUMBO_TAG_OPTGROUP:
      return top == GUMBO_TAG_OPTION || top == GUMBO_TAG_OPTGROUP;
    case GUMBO_TAG_TR:
      return top == GUMBO_TAG_TD || top == GUMBO_TAG_TH || top == GUMBO_TAG_TR;
    case GUMBO_TAG_TD: case GUMBO_TAG_TH:
      return top == GUMBO_TAG_TD || top == GUMBO_TAG_TH;
    case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT:
      return IsTablePart(top) && top != GUMBO_TAG_CAPTION && top != GUMBO_TAG_COLGROUP;
    case GUMBO_TAG_RB: case GUMBO_TAG_RP: case GUMBO_TAG_RT: case GUMBO_TAG_RTC:
      return top == GUMBO_TAG_RB || top == GUMBO_TAG_RP || top == GUMBO_TAG_RT || top == GUMBO_TAG_RTC;
    case GUMBO_TAG_P: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_UL:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_FORM: case GUMBO_TAG_TABLE:
      return top == GUMBO_TAG_P;
    default:
      return false;
  }
}

// End tags the tree builder honours through open elements whose end is
// implied (an inline element's end stops at them instead).
bool EndsThroughImplied(GumboTag tag) {
  return StartCloses(tag, GUMBO_TAG_P) || IsTablePart(tag) || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML;
}

bool IsFormatting(GumboTag tag) {
  return In(tag, {GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
                  GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,
                  GUMBO_TAG_U});
}

// An upper estimate of what the tree builder's cost grows with: the depth
// of its open elements, and the formatting elements it may open again in
// every later block (three alike at most). Every start tag is counted as
// open until an end tag closes it as the innermost element, or a start tag
// or enclosing end that the tree builder certainly honours implies its end;
// anything the markup leaves doubtful stays counted, so misnested markup
// only raises the estimate. False as soon as either passes its bound.
bool WithinBounds(std::string_view html) {
  struct Open {
    std::string name;
    GumboTag tag;
    std::string formatting;  // name and attributes of a formatting element
  };
  std::vector<Open> open;
  std::unordered_map<std::string, size_t> count, alike;
  size_t formatting = 0;
  auto pop = [&] {
    Open& o = open.back();
    if (--count[o.name] == 0) count.erase(o.name);
    if (!o.formatting.empty() && alike[o.formatting]-- <= kAlikeFormatting) --formatting;
    open.pop_back();
  };
  Scanner scan(html);
  Token t;
  while (scan.Next(t)) {
    if (t.kind == Token::kStart) {
      if (IsVoid(t.tag)) continue;
      while (!open.empty() && StartCloses(t.tag, open.back().tag)) pop();
      ++count[t.name];
      Open& o = open.emplace_back(Open{t.name, t.tag, {}});
      if (IsFormatting(t.tag)) {
        o.formatting = t.name + std::string(t.attrs.substr(0, kMaxName * 8));
        if (++alike[o.formatting] <= kAlikeFormatting) ++formatting;
      }
      if (open.size() > kMaxDepth || formatting > kMaxFormatting) return false;
    } else if (t.kind == Token::kEnd) {
      if (!count.contains(t.name)) continue;
      if (EndsThroughImplied(t.tag)) {
        const bool table = IsTablePart(t.tag) || t.tag == GUMBO_TAG_TABLE;
        while (!open.empty() && open.back().name != t.name &&
               (EndImplied(open.back().tag) || (table && IsTablePart(open.back().tag)))) {
          pop();
        }
      }
      if (!open.empty() && open.back().name == t.name) pop();
    }
  }
  return true;
}

// Whether no tag the tokenizer may read has more than kMaxAttributes
// attributes, and the html tags together, and the body tags together, no
// more than that. Which pieces of the markup are tags depends on the tree
// builder (raw text, comments, foreign content), so every "<" followed by a
// letter, or "</" and a letter, is taken as the start of a tag and followed
// through the tokenizer's tag states; runs that reach the same state at the
// same place go on as one (keeping the larger count), so at most one run per
// state is alive and the pass is linear.
bool AttributesWithinBounds(std::string_view html) {
  enum State {
    kTagOpen, kEndTagOpen, kTagName, kBeforeName, kName, kAfterName, kBeforeValue, kDoubleQuoted,
    kSingleQuoted, kUnquoted, kAfterQuoted, kSelfClosing
  };
  // The attributes of all html start tags add up, and those of all body tags.
  enum Kind { kOtherTag, kHtml, kBody, kKinds };
  // The runs alive: a state, a kind of tag and the attributes read so far.
  struct Run {
    int state, kind;
    size_t count;
  };
  std::vector<Run> runs, next;
  size_t totals[kKinds] = {0, 0, 0};
  bool over = false;
  auto go = [&](int to, int kind, size_t count) {
    if (count > kMaxAttributes) over = true;
    for (Run& r : next) {
      if (r.state != to || r.kind != kind) continue;
      r.count = std::max(r.count, count);
      return;
    }
    next.push_back(Run{to, kind, count});
  };
  auto end = [&](int kind, size_t count) {
    if (kind != kOtherTag && (totals[kind] += count) > kMaxAttributes) over = true;
  };
  auto starts = [&](size_t at, std::string_view open) {
    if (at < open.size()) return false;
    for (size_t k = 0; k < open.size(); ++k)
      if (LowerASCII(html[at - open.size() + k]) != open[k]) return false;
    return true;
  };
  for (size_t i = 0; i < html.size() && !over; ++i) {
    if (runs.empty()) {
      // Nothing is being read as a tag: on to the next "<".
      i = html.find('<', i);
      if (i == std::string_view::npos) break;
    }
    const char c = html[i];
    next.clear();
    for (const Run& run : runs) {
      const int st = run.state, kind = run.kind;
      const size_t n = run.count;
      switch (st) {
        case kTagOpen:
          if (IsLetter(c)) go(kTagName, kOtherTag, n);
          if (c == '/') go(kEndTagOpen, kOtherTag, n);
          break;
        case kEndTagOpen:
          if (IsLetter(c)) go(kTagName, kOtherTag, n);
          break;
        case kTagName:
          if (IsSpace(c) || c == '/' || c == '>') {
            // Runs merged here may differ in where their names began; the
            // text says whether one of them is an html or a body tag.
            const int k = starts(i, "<html") ? kHtml : starts(i, "<body") ? kBody : kOtherTag;
            if (c == '>') {
              end(k, n);
            } else {
              go(c == '/' ? kSelfClosing : kBeforeName, k, n);
            }
          } else {
            go(kTagName, kind, n);
          }
          break;
        case kBeforeName:
        case kAfterName:
        case kAfterQuoted:
        case kSelfClosing:
          if (IsSpace(c)) {
            go(st == kAfterName ? kAfterName : kBeforeName, kind, n);
          } else if (c == '/') {
            go(kSelfClosing, kind, n);
          } else if (c == '>') {
            end(kind, n);
          } else if (c == '=' && st == kAfterName) {
            go(kBeforeValue, kind, n);
          } else {
            go(kName, kind, n + 1);  // the next attribute begins
          }
          break;
        case kName:
          if (IsSpace(c)) {
            go(kAfterName, kind, n);
          } else if (c == '/') {
            go(kSelfClosing, kind, n);
          } else if (c == '=') {
            go(kBeforeValue, kind, n);
          } else if (c == '>') {
            end(kind, n);
          } else {
            go(kName, kind, n);
          }
          break;
        case kBeforeValue:
          if (IsSpace(c)) {
            go(kBeforeValue, kind, n);
          } else if (c == '"') {
            go(kDoubleQuoted, kind, n);
          } else if (c == '\'') {
            go(kSingleQuoted, kind, n);
          } else if (c == '>') {
            end(kind, n);
          } else {
            go(kUnquoted, kind, n);
          }
          break;
        case kDoubleQuoted:
          go(c == '"' ? kAfterQuoted : kDoubleQuoted, kind, n);
          break;
        case kSingleQuoted:
          go(c == '\'' ? kAfterQuoted : kSingleQuoted, kind, n);
          break;
        case kUnquoted:
          if (IsSpace(c)) {
            go(kBeforeName, kind, n);
          } else if (c == '>') {
            end(kind, n);
          } else {
            go(kUnquoted, kind, n);
          }
          break;
        default:
          break;
      }
    }
    if (c == '<') go(kTagOpen, kOtherTag, 0);
    std::swap(runs, next);
  }
  // A tag cut off by the end of the markup was read all the same.
  for (const Run& run : runs) end(run.kind, run.count);
  return !over;
}

// ------------------------------------------------------- tree builder memory

// The tree builder's allocations, counted against a budget; past it the
// parse is abandoned by a jump back to its caller, and every block it still
// held is freed.
class Arena {
 public:
  Arena(size_t limit, std::jmp_buf* bail) : limit_(limit), bail_(bail) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { FreeAll(); }

  static void* Allocate(void* self, size_t size) { return static_cast<Arena*>(self)->Take(size); }
  static void Deallocate(void* self, void* p) { static_cast<Arena*>(self)->Give(p); }

  void FreeAll() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
    live_ = 0;
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
    size_t size;
  };

  // A block's header counts too: the tree builder makes many small ones.
  void* Take(size_t size) {
    if (size > limit_ - live_ || sizeof(Block) > limit_ - live_ - size) std::longjmp(*bail_, 1);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (b == nullptr) std::longjmp(*bail_, 1);
    b->prev = nullptr;
    b->next = head_;
    b->size = size;
    if (head_ != nullptr) head_->prev = b;
    head_ = b;
    live_ += sizeof(Block) + size;
    return b + 1;
  }

  void Give(void* p) {
    if (p == nullptr) return;
    Block* b = static_cast<Block*>(p) - 1;
    if (b->prev != nullptr) b->prev->next = b->next;
    if (b->next != nullptr) b->next->prev = b->prev;
    if (head_ == b) head_ = b->next;
    live_ -= sizeof(Block) + b->size;
    std::free(b);
  }

  size_t limit_;
  size_t live_ = 0;
  std::jmp_buf* bail_;
  Block* head_ = nullptr;
};

// ------------------------------------------------------------------ converter

class Converter {
 public:
  explicit Converter(std::string_view html) : html_(html) {}

  std::string Run() {
    if (!WithinBounds(html_) || !AttributesWithinBounds(html_)) return Strip();
    std::jmp_buf bail;
    Arena arena(kMemoryAllowance, &bail);
    GumboOptions options = kGumboDefaultOptions;
    // Each recorded error keeps a copy of the stack of open elements.
    options.max_errors = 0;
    options.allocator = &Arena::Allocate;
    options.deallocator = &Arena::Deallocate;
    options.userdata = &arena;
    if (setjmp(bail) != 0) {
      arena.FreeAll();
      return Strip();
    }
    GumboOutput* parsed = gumbo_parse_with_options(&options, html_.data(), html_.size());
    Walk(parsed->document);
    gumbo_destroy_output(&options, parsed);
    return std::move(out_);
  }

 private:
  static bool Explicit(const GumboStringPiece& tag) { return tag.data != nullptr && tag.length > 0; }

  // Source text with every tag in it (a "<" before a letter, "/", "!" or
  // "?", through the next ">") left out.
  static std::string WithoutTags(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
      const bool tag = raw[i] == '<' && (IsLetter(next) || next == '/' || next == '!' || next == '?');
      if (!tag) {
        out.push_back(raw[i]);
        continue;
      }
      const size_t end = raw.find('>', i);
      if (end == std::string_view::npos) break;
      i = end;
    }
    return out;
  }

  // The document's last tag gives no paragraph break: nothing follows it.
  bool EndsDocument(const GumboStringPiece& tag) const {
    return tag.data + tag.length == html_.data() + html_.size();
  }

  // Paragraphs and headings break the text the same way.
  static bool IsParagraph(GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_P: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
      case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
        return true;
      default:
        return false;
    }
  }

  void Space() {
    if (!out_.empty() && out_.back() != ' ') out_ += ' ';
  }

  void Paragraph(const GumboStringPiece& tag) {
    if (can_break_ && !EndsDocument(tag)) {
      out_ += kLineBreak;
      out_ += kLineBreak;
    }
    can_break_ = false;
  }

  void Text(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      size_t len = 1;
      const char32_t r = DecodeRune(text, i, len);
      if (IsWhite(r)) {
        Space();
        i += len;
        continue;
      }
      if (r == '&') {
        // Ten code points are at most forty bytes.
        const size_t semi = text.substr(0, i + 2 + 4 * kMaxEntityName).find(';', i + 1);
        if (semi != std::string_view::npos && CodePoints(text.substr(i + 1, semi - i - 1)) <= kMaxEntityName) {
          const std::string decoded = DecodeEntity(text.substr(i + 1, semi - i - 1));
          if (!decoded.empty()) {
            const std::string safe = Sanitize(decoded);
            out_ += safe;
            if (!safe.empty()) can_break_ = true;
            i = semi + 1;
            continue;
          }
        }
      }
      AppendRune(out_, r);
      can_break_ = true;
      i += len;
    }
  }

  static size_t CodePoints(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
      size_t len = 1;
      DecodeRune(s, i, len);
      i += len;
    }
    return n;
  }

  // Whether the address holds "javascript:" as a browser reads it: without
  // case, and with the tabs and line breaks it strips from addresses.
  static bool Scripted(std::string_view address) {
    std::string folded;
    folded.reserve(address.size());
    for (char c : address) {
      if (c == '\t' || c == '\n' || c == '\r') continue;
      folded.push_back(LowerASCII(c));
    }
    return folded.find("javascript:") != std::string::npos;
  }

  void Link(std::string_view address) {
    if (Scripted(address)) return;
    const std::string safe = Sanitize(address);
    out_ += safe;
    if (!safe.empty()) can_break_ = true;
  }

  // Returns false when the element's contents are to be skipped.
  bool Open(const GumboElement& e) {
    const bool opened = Explicit(e.original_tag);
    switch (e.tag) {
      case GUMBO_TAG_HEAD:
        return !opened;
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
        return false;
      case GUMBO_TAG_A:
        if (const GumboAttribute* href = gumbo_get_attribute(&e.attributes, "href")) {
          Link(href->value);
          return false;
        }
        return true;
      case GUMBO_TAG_BR:
        if (opened) out_ += kLineBreak;
        return true;
      case GUMBO_TAG_LI:
        if (opened) out_ += kLineBreak;
        return true;
      default:
        if (opened && IsParagraph(e.tag)) Paragraph(e.original_tag);
        return true;
    }
  }

  void Close(const GumboElement& e) {
    if (!Explicit(e.original_end_tag)) return;
    if (e.tag == GUMBO_TAG_UL || e.tag == GUMBO_TAG_OL) {
      out_ += kLineBreak;
    } else if (IsParagraph(e.tag)) {
      Paragraph(e.original_end_tag);
    }
  }

  // Iterative, so deeply nested reports cannot exhaust the stack.
  void Walk(const GumboNode* root) {
    struct Step {
      const GumboNode* node;
      bool closing;
    };
    std::vector<Step> stack{{root, false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const GumboNode* n = step.node;
      if (step.closing) {
        Close(n->v.element);
        continue;
      }
      const GumboVector* children = nullptr;
      switch (n->type) {
        case GUMBO_NODE_DOCUMENT:
          children = &n->v.document.children;
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          if (!Open(n->v.element)) continue;
          stack.push_back({n, true});
          children = &n->v.element.children;
          break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
          // The source text, so entities are decoded by the rules above. The
          // tree builder joins the text around a tag it ignores (a stray end
          // tag, a second head) into one node: such tags are left out.
          const GumboStringPiece& raw = n->v.text.original_text;
          if (!Explicit(raw)) {
            Text(n->v.text.text);
          } else if (std::memchr(raw.data, '<', raw.length) == nullptr) {
            Text(std::string_view(raw.data, raw.length));
          } else {
            Text(WithoutTags(std::string_view(raw.data, raw.length)));
          }
          continue;
        }
        case GUMBO_NODE_COMMENT:
          continue;
      }
      for (unsigned int k = children->length; k-- > 0;) {
        stack.push_back({static_cast<const GumboNode*>(children->data[k]), false});
      }
    }
  }

  // The value of an attribute in a start tag's raw attribute text, its
  // entities decoded; nothing when it is not there.
  static std::optional<std::string> Attribute(std::string_view attrs, std::string_view name) {
    size_t i = 0;
    while (i < attrs.size()) {
      while (i < attrs.size() && (IsSpace(attrs[i]) || attrs[i] == '/')) ++i;
      const size_t name_at = i;
      while (i < attrs.size() && !IsSpace(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
      std::string found;
      for (size_t k = name_at; k < i; ++k) found.push_back(LowerASCII(attrs[k]));
      while (i < attrs.size() && IsSpace(attrs[i])) ++i;
      std::string_view value;
      if (i < attrs.size() && attrs[i] == '=') {
        ++i;
        while (i < attrs.size() && IsSpace(attrs[i])) ++i;
        if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
          const size_t close = attrs.find(attrs[i], i + 1);
          const size_t end = close == std::string_view::npos ? attrs.size() : close;
          value = attrs.substr(i + 1, end - i - 1);
          i = end + 1;
        } else {
          const size_t start = i;
          while (i < attrs.size() && !IsSpace(attrs[i])) ++i;
          value = attrs.substr(start, i - start);
        }
      }
      if (found == name) {
        std::string decoded;
        for (size_t k = 0; k < value.size(); ++k) {
          const size_t semi = value.substr(0, k + 2 + 4 * kMaxEntityName).find(';', k + 1);
          if (value[k] == '&' && semi != std::string_view::npos) {
            const std::string entity = DecodeEntity(value.substr(k + 1, semi - k - 1));
            if (!entity.empty()) {
              decoded += entity;
              k = semi;
              continue;
            }
          }
          decoded.push_back(value[k]);
        }
        return decoded;
      }
      if (i == name_at) ++i;
    }
    return std::nullopt;
  }

  // Markup too deep or too costly for the tree builder: its tags are taken
  // one by one as they stand, with the breaks, links and dropped elements of
  // the rules above, so well-formed markup reads the same.
  std::string Strip() {
    out_.clear();
    can_break_ = false;
    Scanner scan(html_);
    Token t;
    GumboTag skip_to = GUMBO_TAG_UNKNOWN;  // an element whose contents are dropped
    while (scan.Next(t)) {
      const GumboStringPiece piece{t.raw.data(), t.raw.size()};
      if (skip_to != GUMBO_TAG_UNKNOWN) {
        if (t.kind == Token::kEnd && t.tag == skip_to) skip_to = GUMBO_TAG_UNKNOWN;
        continue;
      }
      switch (t.kind) {
        case Token::kText:
          Text(t.raw);
          break;
        case Token::kOther:
          break;
        case Token::kStart:
          switch (t.tag) {
            case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE:
              skip_to = t.tag;
              break;
            case GUMBO_TAG_A:
              if (auto href = Attribute(t.attrs, "href")) {
                Link(*href);
                skip_to = GUMBO_TAG_A;
              }
              break;
            case GUMBO_TAG_BR: case GUMBO_TAG_LI:
              out_ += kLineBreak;
              break;
            default:
              if (IsParagraph(t.tag)) Paragraph(piece);
          }
          break;
        case Token::kEnd:
          if (t.tag == GUMBO_TAG_UL || t.tag == GUMBO_TAG_OL) {
            out_ += kLineBreak;
          } else if (IsParagraph(t.tag)) {
            Paragraph(piece);
          }
          break;
      }
    }
    return std::move(out_);
  }

  std::string_view html_;
  std::string out_;
  bool can_break_ = false;  // text written since the last paragraph break
};

}  // namespace

std::string DecodeEntity(std::string_view name) {
  std::string out;
  if (name.empty()) return out;
  if (name[0] == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return out;
    int64_t value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return out;
      }
      value = value * base + d;
      if (value > INT32_MAX) return out;
    }
    const bool valid = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    AppendRune(out, valid ? static_cast<char32_t>(value) : 0xFFFD);
    return out;
  }
  const Entity* end = std::end(kEntities);
  const Entity* it = std::lower_bound(std::begin(kEntities), end, name,
                                      [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it != end && it->name == name) AppendRune(out, it->rune);
  return out;
}

std::string FromHTML(std::string_view html) { return Converter(html).Run(); }

}  // namespace platform::htmltext
