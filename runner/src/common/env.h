// Environment variables as texts.
#pragma once

#include <optional>
#include <string>

namespace orvane::runner {

// The variable's value when it is set and valid UTF-8 (an empty value
// counts); none otherwise.
std::optional<std::string> env_text(const char* name);

// The same, and none for an empty value too.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace orvane::runner
