// Standard base64 (RFC 4648 alphabet, "=" padding), strict on reading.
#pragma once

#include <string>
#include <string_view>

#include "common/failure.h"

namespace orvane::runner {

std::string base64_encode(std::string_view bytes);

// Refuses anything but canonical padded base64: a length that is not a
// multiple of 4, a byte outside the alphabet, misplaced padding, or unused
// bits that are not zero. The error is a short text naming the fault.
TextResult<std::string> base64_decode(std::string_view text);

}  // namespace orvane::runner
