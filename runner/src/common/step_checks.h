// The checker of step results the runner installs in every store it opens:
// QA reports and verdicts in the delivery process's formats, release notes
// as their step takes them.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "model/item.h"

namespace orvane::runner::delivery {

// The problems of a result given to a step of `spec`; empty when it holds.
std::vector<std::string> check_step_result(const StepSpec& spec, const json::Value& result);

}  // namespace orvane::runner::delivery
