#include "platform/htmltext/htmltext.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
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

class Converter {
 public:
  explicit Converter(std::string_view html) : html_(html) {}

  std::string Run() {
    GumboOutput* parsed = gumbo_parse_with_options(&kGumboDefaultOptions, html_.data(), html_.size());
    Walk(parsed->document);
    gumbo_destroy_output(&kGumboDefaultOptions, parsed);
    return std::move(out_);
  }

 private:
  static bool Explicit(const GumboStringPiece& tag) { return tag.data != nullptr && tag.length > 0; }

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

  void Link(const GumboAttribute* href) {
    const std::string_view address = href->value;
    if (address.find("javascript:") != std::string_view::npos) return;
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
          Link(href);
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
          // The source text, so entities are decoded by the rules above.
          const GumboStringPiece& raw = n->v.text.original_text;
          Text(Explicit(raw) ? std::string_view(raw.data, raw.length) : std::string_view(n->v.text.text));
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
