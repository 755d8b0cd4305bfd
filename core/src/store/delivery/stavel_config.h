// What the project's delivery settings hand to the delivery process: the
// set-up answers and the instance configuration text, both computed from
// the facts on demand (store/delivery/stavel_config.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace orvane::stavel_config {

// {"product", "repository", "test_command", "review_angles", "release_angles"}.
Result<json::Value> stavel_answers(const Store& store, std::string_view project);

// The TOML the bridge lays over the repository's configuration. The
// escalation and automation tables only when the installed program is
// current (older ones refuse them).
Result<std::string> stavel_instance_config(const Store& store, std::string_view project, bool program_current);

// The name of the participant the id names; none without one.
std::optional<std::string> participant_name(const Store& store, const std::optional<std::string>& id);

}  // namespace orvane::stavel_config
