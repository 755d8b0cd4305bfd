// Lines of the delivery-process configuration that name a participant of
// the project's delivery settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {
class Store;
}

namespace orvane::stavel {

// `key = "name"`, both written as TOML strings; none without an id or when
// the id names no participant.
std::optional<std::string> participant_line(const Store& s, std::string_view key,
                                            const std::optional<std::string>& participant);
// The same line commented out: "# " + line + "\n".
std::optional<std::string> participant_comment_line(const Store& s, std::string_view key,
                                                    const std::optional<std::string>& participant);

}  // namespace orvane::stavel
