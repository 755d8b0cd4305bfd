// Helpers of item creation that other operations share.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace orvane::store {

// The tag trimmed of white space, case and any "#" kept; "empty tag" on
// "tags" when nothing is left.
Result<std::string> normalize_tag(std::string_view text);

}  // namespace orvane::store
