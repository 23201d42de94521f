// The process-wide format registry and the built-in formats.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/jsonschema/jsonschema.h"
#include "platform/jsonschema/uri.h"

namespace platform::jsonschema {

using nlohmann::json;

namespace {

// Each checker sits behind a shared_ptr to const, so Check can copy the pointer under a shared
// lock and run the checker after unlocking, even while Register or Unregister replaces or drops
// the entry. The std::less<> comparator lets find take a std::string_view without building a
// std::string.
struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<const FormatRegistry::Checker>, std::less<>> checkers;
};

// The registry is built once, on first use, with "uri" and "email" already present. Initialising a
// function-local static is thread-safe in C++11. The shown code never deletes the pointer, so it
// stays usable during static destruction.
Registry& Global() {
  static Registry* registry = [] {
    auto* r = new Registry();
    r->checkers.emplace("uri", std::make_shared<const FormatRegistry::Checker>(IsURI));
    r->checkers.emplace("email", std::make_shared<const FormatRegistry::Checker>(IsEmail));
    return r;
  }();
  return *registry;
}

// Accepts ASCII letters, digits and the listed specials. A char at or above 0x80 is negative when
// char is signed, so it matches none of these and is rejected.
bool IsAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return kSpecials.find(c) != std::string_view::npos;
}

// A dot may only sit between atext runs, so "a..b" fails at index 1. The leading and trailing dot
// test before the loop also guarantees that s[i + 1] exists whenever s[i] is a dot.
bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!IsAtext(s[i])) {
      return false;
    }
  }
  return true;
}

// Between the quotes, printable ASCII is allowed except a bare quote. A backslash skips the
// character after it, so an escaped quote passes.
bool IsQuotedLocal(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // The escaped character must come before the closing quote. For the four characters quote,
      // a, backslash, quote, the backslash at 2 gives i + 2 == 4 == size, so the string fails.
      if (i + 2 >= s.size()) return false;
      ++i;
    } else if (c == '"' || c < 0x20 || c == 0x7f || c >= 0x80) {
      return false;
    }
  }
  return true;
}

// Splits on dots. Each label must be 1 to 63 letters, digits or hyphens, with no hyphen at either
// end. An empty label, as in "a..b" or after a trailing dot, fails.
bool IsHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  while (true) {
    size_t dot = s.find('.');
    std::string_view label = s.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    // substr(0, npos) took the whole remainder, so reaching npos means the last label has been
    // checked.
    if (dot == std::string_view::npos) return true;
    s = s.substr(dot + 1);
  }
}

}  // namespace

// The shared checker is built before the lock is taken, keeping the allocation outside the
// critical section. A replaced checker stays alive for any Check that already copied it.
void FormatRegistry::Register(std::string name, Checker checker) {
  Registry& r = Global();
  auto shared = std::make_shared<const Checker>(std::move(checker));
  std::unique_lock lock(r.mutex);
  r.checkers.insert_or_assign(std::move(name), std::move(shared));
}

// emplace leaves an existing entry untouched, and .second reports whether the new one went in. If
// it did not, the checker built beforehand is simply dropped.
bool FormatRegistry::RegisterIfAbsent(std::string name, Checker checker) {
  Registry& r = Global();
  auto shared = std::make_shared<const Checker>(std::move(checker));
  std::unique_lock lock(r.mutex);
  return r.checkers.emplace(std::move(name), std::move(shared)).second;
}

bool FormatRegistry::Has(std::string_view name) {
  Registry& r = Global();
  std::shared_lock lock(r.mutex);
  return r.checkers.find(name) != r.checkers.end();
}

// A name that is not present is ignored.
void FormatRegistry::Unregister(std::string_view name) {
  Registry& r = Global();
  std::unique_lock lock(r.mutex);
  if (auto it = r.checkers.find(name); it != r.checkers.end()) r.checkers.erase(it);
}

std::optional<bool> FormatRegistry::Check(std::string_view name, const json& value) {
  Registry& r = Global();
  std::shared_ptr<const Checker> checker;
  {
    std::shared_lock lock(r.mutex);
    auto it = r.checkers.find(name);
    if (it == r.checkers.end()) return std::nullopt;
    checker = it->second;
  }
  // Called outside the lock, so a checker may itself use the registry.
  return (*checker)(value);
}

bool IsURI(const json& value) {
  if (!value.is_string()) return false;
  return detail::IsAbsoluteURI(value.get_ref<const std::string&>());
}

// Splits at the last '@' because a quoted local part may itself contain one. In "\"a@b\"@x.org"
// the local part is "\"a@b\"".
bool IsEmail(const json& value) {
  if (!value.is_string()) return false;
  std::string_view s = value.get_ref<const std::string&>();
  size_t at = s.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = s.substr(0, at);
  std::string_view domain = s.substr(at + 1);
  if (local.size() > 64 || !(IsDotAtom(local) || IsQuotedLocal(local))) return false;
  // A bracketed domain is an address literal. "[IPv6:::1]" passes "::1" to IsIPv6, and any other
  // bracketed text goes to IsIPv4.
  if (domain.starts_with("[") && domain.ends_with("]")) {
    std::string_view literal = domain.substr(1, domain.size() - 2);
    if (literal.starts_with("IPv6:")) return detail::IsIPv6(literal.substr(5));
    return detail::IsIPv4(literal);
  }
  return IsHostName(domain);
}

}  // namespace platform::jsonschema
