// Checks of the results that release steps are given. The release note is
// checked here; reports and verdicts follow the delivery process's own
// formats, which the host that knows them checks.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace orvane::release_step {

// The problems of a release note given as a step's result: it must be an
// object {"en", "fr"} of two non-empty texts and nothing else. Empty when
// the note is acceptable.
std::vector<std::string> check_release_note(const json::Value& value);

}  // namespace orvane::release_step
