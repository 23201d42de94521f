#pragma once
// A text in double quotes with Go's escapes, as the library's messages print
// names and codes ("%q").

#include <string>
#include <string_view>

namespace scheme {

std::string GoQuote(std::string_view text);

}  // namespace scheme
