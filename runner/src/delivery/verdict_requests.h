// The QA verdicts people ask for: each open request of a project is
// checked against the candidate's QA reports and, when every finding is
// judged, recorded as the result of its consolidation step.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "common/job_runs.h"
#include "model/item.h"

namespace orvane::runner::delivery {

// Every open request of the project answered, oldest first; none when
// there is no open request.
std::optional<JobOutcome> answer_verdict_requests(JobStore& js, const std::string& project);

}  // namespace orvane::runner::delivery
