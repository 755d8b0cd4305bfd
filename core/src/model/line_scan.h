// The pieces every line scan of release texts uses: the lines of a text
// (every piece between line feeds, a carriage return before one dropped), a
// text without its leading white space, and a run of ASCII digits as a
// number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::line_scan {

std::vector<std::string_view> lines(std::string_view text);
std::string_view trim_start(std::string_view text);
// Nothing for an empty text, a character that is no digit, or a value past
// 64 bits.
std::optional<std::uint64_t> decimal(std::string_view digits);

}  // namespace orvane::line_scan
