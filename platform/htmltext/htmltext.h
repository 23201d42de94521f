#pragma once
// HTML to plain text, the way submission reports are shown: tags dropped,
// white space collapsed, entities decoded, paragraphs, headings, line breaks
// and lists turned into CR LF line breaks, links shown as their addresses.
// Control characters never reach the output (a decoded "&#27;" cannot start a
// terminal escape sequence); decoded line feeds and tabs are kept.

#include <string>
#include <string_view>

namespace platform::htmltext {

std::string FromHTML(std::string_view html);

// Decodes one entity name (the text between "&" and ";"): "amp", "#38",
// "#x26". Empty when the name is unknown or malformed.
std::string DecodeEntity(std::string_view name);

}  // namespace platform::htmltext
