// Two ways of cutting a text at a separator character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor_stavel {

// The non-empty segments, each with an ASCII lowercase first letter made a
// capital: "ux-copy" at '-' gives "Ux", "Copy".
std::vector<std::string> title_words(std::string_view text, char separator);

// The segments up to the first empty one, which ends them for good: git's
// NUL-separated path lists end at an empty entry.
std::vector<std::string> leading_segments(std::string_view text, char separator);

}  // namespace qor_stavel
