#pragma once
// The two custom string formats of the schema documents, called by the
// validator by format name.

#include "platform/jsonlib/json.h"

namespace scheme::apppackage {

// "csp-host-source": a host-source of a content security policy as the
// platform accepts it: an optional "https://", an optional "*." before the
// host, ASCII labels of 1 to 63 letters, digits or hyphens (the last without
// hyphens), and an optional port of one to five digits or "*". Nothing else:
// no other scheme, path, query or trailing dot.
struct CSPHostSourceChecker {
  bool IsFormat(const nlohmann::json& value) const;
};

// "url-with-single-placeholder": an absolute URI once its first "{{}}" is
// filled in.
struct URLWithPlaceholderFormatChecker {
  bool IsFormat(const nlohmann::json& value) const;
};

inline constexpr const char* kCSPHostSourceFormat = "csp-host-source";
inline constexpr const char* kURLWithSinglePlaceholderFormat = "url-with-single-placeholder";

}  // namespace scheme::apppackage
