// The ids the store gives meaning without facts: this system's own
// participant, the system list and the settings entity.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::store::system {

inline constexpr std::string_view kParticipant = "participant-orvane";
inline constexpr std::string_view kSystemList = "list-system";
inline constexpr std::string_view kSettings = "settings";
// The kind an entity has without facts: "participant" for participant-orvane,
// "list" for list-system; none for any other id.
std::optional<std::string_view> builtin_kind(std::string_view id);

}  // namespace orvane::store::system
