/*
 * Implements the two format checkers declared in formats.h with RE2 patterns compiled once on
 * first use. The host-source check strips an optional scheme, then a port, then a "*." prefix, and
 * matches what is left as a host; the placeholder check fills the first "{{}}" and leaves the rest
 * to the URI check.
 */
#include "scheme/apppackage/formats.h"

#include <string>

#include <re2/re2.h>

#include "platform/jsonschema/jsonschema.h"

namespace scheme::apppackage {
namespace {

// Compiled once; RE2 objects are safe to share between threads.
const RE2& PortPattern() {
  // A colon followed by "*" or one to five digits, with nothing else.
  static const RE2 re("^:(?:\\*|[[:digit:]]{1,5})$");
  return re;
}

const RE2& HostPattern() {
  // Dot-separated labels of 1 to 63 letters, digits or hyphens, the last with no hyphen; empty
  // labels and a trailing dot fail.
  static const RE2 re("^(?:[[:alnum:]-]{1,63}\\.)*[[:alnum:]]{1,63}$");
  return re;
}

}  // namespace

bool CSPHostSourceChecker::IsFormat(const nlohmann::json& value) const {
  if (!value.is_string()) return false;
  std::string_view s = value.get_ref<const std::string&>();
  // Any quote fails, which rules out keywords such as 'self'.
  if (s.find('\'') != std::string_view::npos) return false;
  if (auto scheme_end = s.find("://"); scheme_end != std::string_view::npos) {
    // "://" must follow exactly "https" in lower case, so "http", "HTTPS", "wss" and a bare "://"
    // all fail.
    if (scheme_end != 5 || s.substr(0, 5) != "https") return false;
    s.remove_prefix(scheme_end + 3);
  }
  // The first colon left after the scheme starts the port, and the whole rest must match the port
  // pattern, so "example.com:" and "example.com:44a" fail.
  if (auto colon = s.find(':'); colon != std::string_view::npos) {
    if (!RE2::FullMatch(s.substr(colon), PortPattern())) return false;
    s = s.substr(0, colon);
  }
  // Only one "*." is removed; a second "*" then fails the host pattern.
  if (s.starts_with("*.")) s.remove_prefix(2);
  return RE2::FullMatch(s, HostPattern());
}

bool URLWithPlaceholderFormatChecker::IsFormat(const nlohmann::json& value) const {
  if (!value.is_string()) return false;
  std::string s = value.get<std::string>();
  // Only the first placeholder is replaced, with "foo"; the result is judged by IsURI.
  if (auto at = s.find("{{}}"); at != std::string::npos) s.replace(at, 4, "foo");
  return platform::jsonschema::IsURI(nlohmann::json(s));
}

}  // namespace scheme::apppackage
