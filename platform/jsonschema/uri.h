#pragma once
// URI helpers for reference resolution (RFC 3986) and the "uri" format.

#include <string>
#include <string_view>

namespace platform::jsonschema::detail {

// Resolves a reference against a base URI (RFC 3986 section 5.2).
std::string ResolveURI(std::string_view base, std::string_view reference);

// The URI without its fragment, and the fragment (without "#").
std::string_view StripFragment(std::string_view uri);
std::string_view FragmentOf(std::string_view uri);
bool HasFragment(std::string_view uri);
bool HasScheme(std::string_view uri);

// Decodes %XX escapes; malformed escapes are kept as written.
std::string PercentDecode(std::string_view text);

// RFC 3986 absolute URI (with optional fragment); bytes from 0x80 up are let
// through as in an IRI.
bool IsAbsoluteURI(std::string_view text);
bool IsIPv4(std::string_view text);
bool IsIPv6(std::string_view text);

}  // namespace platform::jsonschema::detail
