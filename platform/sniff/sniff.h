#pragma once
// Content-type sniffing: the algorithm of Go's http.DetectContentType over the
// first 512 bytes, with one addition: an SVG document (optionally after a
// byte-order mark, an XML declaration, comments, processing instructions and
// a DOCTYPE) is named "image/svg+xml", which the plain algorithm never does.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::sniff {

inline constexpr std::size_t kSniffLen = 512;
inline constexpr const char* kSVG = "image/svg+xml";

// The MIME type of the data (only the first kSniffLen bytes count); never
// empty, "application/octet-stream" when nothing else fits.
std::string DetectContentType(std::string_view data);

// The plain algorithm, without the SVG rule.
std::string DetectHTTPContentType(std::string_view data);

// Whether the data starts an SVG document within its first kSniffLen bytes.
bool LooksLikeSVG(std::string_view data);

// The content type of an open file from one read request of at most
// kSniffLen bytes at its current offset. Reading nothing (an empty file)
// fails with "EOF", as does any read failure with its system text.
Result<std::string> DetectFileContentType(int fd);

}  // namespace platform::sniff
