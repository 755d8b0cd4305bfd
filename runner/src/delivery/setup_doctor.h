// The doctor job's pass: the project's set-up record (what its repository
// needs to run the delivery process, and what an upgrade would change),
// the follow-up of the set-up pull request, and the doctor when it is due.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "delivery/bridge_job.h"

namespace orvane::runner::delivery {

inline constexpr std::int64_t kDoctorInterval = 21600000;  // 6 hours

JobOutcome run_setup_and_doctor(const BridgeContext& ctx, JobStore& js);

// The byte span of the ref the line pins after `pattern` ("owner/repo/"):
// after the first "@" with no white space before it, up to white space, a
// quote, "#" or the end.
std::optional<std::pair<std::size_t, std::size_t>> find_pinned_ref(std::string_view line, std::string_view pattern);
// The line with the span replaced; unchanged when an end is inside a character.
std::string replace_span(std::string_view line, std::pair<std::size_t, std::size_t> span, std::string_view text);

// This process's last doctor run of the project (store-clock ms).
void remember_doctor_run(const std::string& project, std::int64_t at);

// "v2.3" of "2.3.0".
std::string minor_line_of(std::string_view version);

}  // namespace orvane::runner::delivery
