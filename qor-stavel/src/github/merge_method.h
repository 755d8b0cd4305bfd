// How a pull request is merged: the configuration's choice and what the
// GitHub client sends, one type for both.
#pragma once

#include <cstdint>

namespace qor_stavel {

enum class MergeMethod : std::uint8_t { Squash, Merge };

}  // namespace qor_stavel
