// A text quoted for a message, as a debug rendering quotes it.
#pragma once

#include <string>
#include <string_view>

namespace qor_stavel {

// Between double quotes, with the quote, the backslash and control
// characters escaped (\", \\, \n, \r, \t, \0, \u{hex}).
std::string debug_quoted(std::string_view s);

}  // namespace qor_stavel
