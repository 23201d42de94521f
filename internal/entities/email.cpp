/*
 * Parses one mail address from text with a small recursive-descent parser that consumes a
 * string_view from the front. Single drives Address, which first tries a bare addr-spec and, when
 * that fails, rewinds and reads a display-name phrase followed by an angle-addr or a group.
 * AddrSpec, Atom, QuotedString, DomainLiteral and Comment each read one grammar piece and advance
 * the shared view only on success, with the exception noted at Atom. Errors are returned as Status
 * values, and the first failure ends the parse.
 */
#include "internal/entities/email.h"

#include <vector>

#include "platform/gofmt/gofmt.h"
#include "platform/gofmt/utf8.h"

namespace internal::entities {
namespace {

using platform::gofmt::Sprintf;

// ASCII characters that end an atom; '.' is handled separately by IsAtext.
constexpr std::string_view kSpecials = "()<>[]:;@\\,\"";

// Printable ASCII other than space, plus every non-ASCII rune, so UTF-8 names and local parts
// pass.
bool IsVchar(uint32_t r) { return (r >= '!' && r <= '~') || r >= 0x80; }
bool IsWSP(uint32_t r) { return r == ' ' || r == '\t'; }
// The specials lookup is limited to runes below 0x80 because the char cast would otherwise
// truncate a wide rune into a false match.
bool IsAtext(uint32_t r, bool dot) {
  if (r == '.') return dot;
  if (r < 0x80 && kSpecials.find(static_cast<char>(r)) != std::string_view::npos) return false;
  return IsVchar(r);
}
bool IsQtext(uint32_t r) {
  if (r == '\\' || r == '"') return false;
  return IsVchar(r);
}
bool IsDtext(uint32_t r) {
  if (r == '[' || r == ']' || r == '\\') return false;
  return IsVchar(r);
}

// Quoted rune text for error messages.
std::string RuneText(uint32_t r) {
  return platform::gofmt::QuoteRune(static_cast<int64_t>(r));
}

// s_ is a view into the caller's text, so that text must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  platform::Result<MailAddress> Single() {
    std::vector<MailAddress> addrs;
    if (auto st = Address(true, addrs); !st) return std::unexpected(st.error());
    if (!SkipCFWS()) return platform::Fail("mail: misformatted parenthetical comment");
    if (!s_.empty()) return platform::Fail(Sprintf("mail: expected single address, got %q", s_));
    if (addrs.empty()) return platform::Fail("mail: empty group");
    if (addrs.size() > 1) return platform::Fail("mail: group with multiple addresses");
    return addrs[0];
  }

 private:
  void SkipSpace() {
    while (!s_.empty() && (s_[0] == ' ' || s_[0] == '\t')) s_.remove_prefix(1);
  }
  // Advances only when c is next, so failed probes leave the input untouched.
  bool Consume(char c) {
    if (s_.empty() || s_[0] != c) return false;
    s_.remove_prefix(1);
    return true;
  }

  // Blanks and (nested) comments; false for an unclosed comment.
  bool SkipCFWS() {
    SkipSpace();
    while (Consume('(')) {
      std::string ignored;
      if (!Comment(ignored)) return false;
      SkipSpace();
    }
    return true;
  }

  // After "(": the comment's text up to its closing ")".
  bool Comment(std::string& text) {
    // Works on bytes, not runes; a backslash copies the next byte without changing depth. For
    // "a(b)c) x", depth goes 1,2,1,0, text becomes "a(b)c", and s_ becomes " x". A trailing lone
    // backslash leaves depth above zero and fails.
    int depth = 1;
    size_t i = 0;
    for (; i < s_.size() && depth > 0; ++i) {
      char c = s_[i];
      if (c == '\\') {
        ++i;
        if (i < s_.size()) text.push_back(s_[i]);
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (depth > 0) text.push_back(c);
    }
    if (depth > 0) return false;
    s_.remove_prefix(i);
    return true;
  }

  // permissive skips the dot checks, so a phrase word like "Q." is accepted. Strict mode rejects
  // ".a", "a..b" and "a." after consuming them; AddrSpec restores the input in that case.
  platform::Status Atom(bool dot, bool permissive, std::string& atom) {
    size_t i = 0;
    while (i < s_.size()) {
      uint32_t r;
      size_t n = platform::gofmt::DecodeRune(s_, i, &r);
      if (n == 0) return platform::Fail(Sprintf("mail: invalid utf-8 in address: %q", s_));
      if (!IsAtext(r, dot)) break;
      i += n;
    }
    // Nothing consumed: the next character is not atext, such as '<' or ':'.
    if (i == 0) return platform::Fail("mail: invalid string");
    atom = std::string(s_.substr(0, i));
    s_.remove_prefix(i);
    if (!permissive) {
      if (atom.front() == '.') return platform::Fail("mail: leading dot in atom");
      if (atom.find("..") != std::string::npos) return platform::Fail("mail: double dot in atom");
      if (atom.back() == '.') return platform::Fail("mail: trailing dot in atom");
    }
    return {};
  }

  // Precondition: s_ starts with '"'. Quotes and escaping backslashes are dropped, so "a\"b"
  // yields a"b. On failure s_ is unchanged.
  platform::Status QuotedString(std::string& out) {
    size_t i = 1;  // past the opening quote
    bool escaped = false;
    while (true) {
      if (i >= s_.size()) return platform::Fail("mail: unclosed quoted-string");
      uint32_t r;
      size_t n = platform::gofmt::DecodeRune(s_, i, &r);
      if (n == 0) return platform::Fail(Sprintf("mail: invalid utf-8 in quoted-string: %q", s_));
      if (escaped) {
        if (!IsVchar(r) && !IsWSP(r))
          return platform::Fail("mail: bad character in quoted-string: " + RuneText(r));
        out.append(s_.substr(i, n));
        escaped = false;
      } else if (IsQtext(r) || IsWSP(r)) {
        out.append(s_.substr(i, n));
      } else if (r == '"') {
        break;
      } else if (r == '\\') {
        escaped = true;
      } else {
        return platform::Fail("mail: bad character in quoted-string: " + RuneText(r));
      }
      i += n;
    }
    // The +1 also consumes the closing quote.
    s_.remove_prefix(i + 1);
    return {};
  }

  platform::Status DomainLiteral(std::string& out) {
    size_t i = 1;  // past "["
    std::string dtext;
    while (true) {
      if (i >= s_.size()) return platform::Fail("mail: unclosed domain-literal");
      uint32_t r;
      size_t n = platform::gofmt::DecodeRune(s_, i, &r);
      if (n == 0) return platform::Fail(Sprintf("mail: invalid utf-8 in domain-literal: %q", s_));
      if (r == ']') break;
      if (!IsDtext(r))
        return platform::Fail("mail: bad character in domain-literal: " + RuneText(r));
      dtext.append(s_.substr(i, n));
      i += n;
    }
    s_.remove_prefix(i + 1);
    out = "[" + dtext + "]";
    return {};
  }

  // Every failure rewinds s_ to the entry point, so Address can reparse "Ann <a@b>" as a phrase
  // after "Ann" fails to find '@'.
  platform::Status AddrSpec(std::string& spec) {
    std::string_view orig = s_;
    auto fail = [&](platform::Error e) {
      s_ = orig;
      return platform::Fail(std::move(e));
    };
    SkipSpace();
    if (s_.empty()) return fail(platform::Error("mail: no addr-spec"));
    std::string local;
    if (s_[0] == '"') {
      auto st = QuotedString(local);
      // A quoted local part must not be empty, so ""@x is rejected.
      if (st && local.empty()) return fail(platform::Error("mail: empty quoted-string in addr-spec"));
      if (!st) return fail(st.error());
    } else if (auto st = Atom(true, false, local); !st) {
      return fail(st.error());
    }
    // No blank is skipped before '@', so "a @b" fails here, while blanks after '@' are allowed.
    if (!Consume('@')) return fail(platform::Error("mail: missing @ in addr-spec"));
    SkipSpace();
    if (s_.empty()) return fail(platform::Error("mail: no domain in addr-spec"));
    std::string domain;
    if (s_[0] == '[') {
      if (auto st = DomainLiteral(domain); !st) return fail(st.error());
    } else if (auto st = Atom(true, false, domain); !st) {
      return fail(st.error());
    }
    // The local part is rebuilt unquoted, so "a b"@c yields a b@c.
    spec = local + "@" + domain;
    return {};
  }

  // Collects words until one fails to parse, then joins them with single spaces; "John  Q. Public
  // <x@y>" yields "John Q. Public". It fails only when no word was read.
  platform::Status Phrase(std::string& phrase) {
    std::vector<std::string> words;
    platform::Status last;
    while (true) {
      // Comments are allowed only between words, not before the first one.
      if (!words.empty() && !SkipCFWS())
        return platform::Fail("mail: misformatted parenthetical comment");
      SkipSpace();
      if (s_.empty()) break;
      std::string word;
      if (s_[0] == '"') {
        last = QuotedString(word);
      } else {
        last = Atom(true, true, word);
      }
      // The error from the word that stopped the phrase is reported only when no word preceded it.
      if (!last) break;
      words.push_back(std::move(word));
    }
    if (!last && words.empty())
      return platform::Fail(Sprintf("mail: missing word in phrase: %v", last.error()));
    for (size_t k = 0; k < words.size(); ++k) phrase += (k ? " " : "") + words[k];
    return {};
  }

  // Called after ':'. A bare ';' is an empty group and adds nothing. Members use group=false, so
  // groups cannot nest.
  platform::Status GroupList(std::vector<MailAddress>& out) {
    SkipSpace();
    if (Consume(';')) {
      if (!SkipCFWS()) return platform::Fail("mail: misformatted parenthetical comment");
      return {};
    }
    while (true) {
      SkipSpace();
      if (auto st = Address(false, out); !st) return st;
      if (!SkipCFWS()) return platform::Fail("mail: misformatted parenthetical comment");
      if (Consume(';')) {
        if (!SkipCFWS()) return platform::Fail("mail: misformatted parenthetical comment");
        return {};
      }
      if (!Consume(',')) return platform::Fail("mail: expected comma");
    }
  }

  platform::Status Address(bool group, std::vector<MailAddress>& out) {
    SkipSpace();
    if (s_.empty()) return platform::Fail("mail: no address");
    std::string spec;
    if (AddrSpec(spec)) {
      std::string name;
      SkipSpace();
      if (!s_.empty() && s_[0] == '(') {
        s_.remove_prefix(1);
        if (!Comment(name)) return platform::Fail("mail: misformatted parenthetical comment");
      }
      out.push_back({name, spec});
      return {};
    }
    std::string name;
    if (s_.empty() || s_[0] != '<') {
      if (auto st = Phrase(name); !st) return st;
    }
    SkipSpace();
    if (group && Consume(':')) return GroupList(out);
    // Picks the error by whether the joined name is all atext: "foo.bar" reports a missing @,
    // while "Full Name" has a space and reports no angle-addr.
    if (!Consume('<')) {
      bool atext = true;
      for (size_t i = 0; i < name.size();) {
        uint32_t r;
        size_t n = platform::gofmt::DecodeRune(name, i, &r);
        if (n == 0 || !IsAtext(r, true)) {
          atext = false;
          break;
        }
        i += n;
      }
      // "foo.bar" probably lacks its "@domain"; "Full Name" lacks its "<...>".
      if (atext) return platform::Fail("mail: missing @ in addr-spec");
      return platform::Fail("mail: no angle-addr");
    }
    if (auto st = AddrSpec(spec); !st) return st;
    // No blank is skipped before '>'.
    if (!Consume('>')) return platform::Fail("mail: unclosed angle-addr");
    out.push_back({name, spec});
    return {};
  }

  // The unread remainder of the input; each step removes what it consumed from the front.
  std::string_view s_;
};

}  // namespace

platform::Result<MailAddress> ParseMailAddress(std::string_view text) {
  return Parser(text).Single();
}

}  // namespace internal::entities
