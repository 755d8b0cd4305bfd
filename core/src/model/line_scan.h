// The two pieces every line scan of release texts uses: the lines of a
// text (every piece between line feeds, a carriage return before one
// dropped) and a text without its leading white space.
#pragma once

#include <string_view>
#include <vector>

namespace orvane::line_scan {

std::vector<std::string_view> lines(std::string_view text);
std::string_view trim_start(std::string_view text);

}  // namespace orvane::line_scan
