// The QA verdicts people ask for: each open request of a project is
// checked against the candidate's QA reports and, when every finding is
// judged, recorded as the result of its consolidation step. Also the
// checker of step results the runner installs in its store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "jobs/job_runs.h"
#include "model/item.h"

namespace orvane::runner::delivery {

// Every open request of the project answered, oldest first; none when
// there is no open request.
std::optional<JobOutcome> answer_verdict_requests(JobStore& js, const std::string& project);

// The problems of a result given to a step of `spec`; empty when it holds.
std::vector<std::string> check_step_result(const StepSpec& spec, const json::Value& result);

}  // namespace orvane::runner::delivery
