#pragma once
// UUIDs in their 36-character text form, and random (version 4) ones.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::uuid {

using UUID = std::array<uint8_t, 16>;

// The canonical form: 32 hexadecimal digits of either case with hyphens after
// the 8th, 12th, 16th and 20th. Errors: "uuid: incorrect UUID length: %s",
// "uuid: incorrect UUID format %s" (a hyphen misplaced), or the hexadecimal
// decoder's "encoding/hex: invalid byte: U+0067 'g'".
Result<UUID> Parse(std::string_view text);

// Lower-case canonical form.
std::string ToString(const UUID& u);

// A random UUID (version 4, RFC 4122 variant) from the system's secure source.
Result<UUID> NewV4();

// The version nibble of a UUID.
inline int Version(const UUID& u) { return u[6] >> 4; }

}  // namespace platform::uuid
