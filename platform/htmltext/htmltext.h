#pragma once
// HTML to plain text, the way submission reports are shown: tags dropped,
// white space collapsed, entities decoded, paragraphs, headings, line breaks
// and lists turned into CR LF line breaks, links shown as their addresses.
// Control characters never reach the output (a decoded "&#27;" cannot start a
// terminal escape sequence); decoded line feeds and tabs are kept.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::htmltext {

// The tree builder's cost grows with the depth of its open elements at every
// tag, with the formatting elements it opens again in every later block, and
// with the attributes of each tag (each is checked against the tag's others,
// and the attributes of every html and body tag join one element). Markup
// estimated deeper than kMaxDepth, with more than kMaxFormatting such
// elements open, with a tag of more than kMaxAttributes attributes (or more
// than that many over all its html tags, or all its body tags), or that
// would take the tree builder more than kMemoryAllowance bytes, whatever its
// size, is converted from its tags as they stand instead, with the same rules.
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kMaxFormatting = 16;
inline constexpr std::size_t kMaxAttributes = 256;
inline constexpr std::size_t kMemoryAllowance = 64u << 20;

std::string FromHTML(std::string_view html);

// Decodes one entity name (the text between "&" and ";"): "amp", "#38",
// "#x26". Empty when the name is unknown or malformed.
std::string DecodeEntity(std::string_view name);

}  // namespace platform::htmltext
