#pragma once
// A quick JSON reader for schema documents and instances: the same values as
// nlohmann::json::parse for plain well-formed text, in a fraction of the time.
// Anything it is not sure of (malformed text, a byte order mark, numbers out
// of range, very deep nesting) yields nothing, and the caller falls back to
// nlohmann's parser (with the one nesting bound), which also words the error.

#include "platform/jsonlib/json.h"
#include <optional>
#include <string_view>

namespace platform::jsonschema::detail {

std::optional<nlohmann::json> QuickParse(std::string_view text);

// QuickParse, else nlohmann's parser; the parser's message when the text is
// not JSON.
bool ParseJson(std::string_view text, nlohmann::json& out, std::string& error);

}  // namespace platform::jsonschema::detail
