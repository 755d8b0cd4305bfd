// Bytes read as UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::runner {

// The bytes with every ill-formed sequence (each maximal ill-formed part, as
// Unicode recommends) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Why the bytes are not UTF-8 ("invalid UTF-8 sequence at byte 5"), or none
// when they are.
std::optional<std::string> utf8_problem(std::string_view bytes);

}  // namespace orvane::runner
