// The runner's half of a project's doctor: whether its repository, its
// settings and this runner work together. Every problem is a check; only a
// program that cannot run or answers no list of checks is an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/load.h"
#include "delivery/bridge_job.h"
#include "model/stavel.h"

namespace orvane::runner::delivery {

StavelCheck make_check(std::string name, CheckState state, std::string detail,
                       std::optional<std::string> fix = std::nullopt);

// The checks the program's doctor output holds: a JSON array, its elements
// that read as checks in order; else the reader's reason.
TextResult<std::vector<StavelCheck>> collect_program_checks(const std::string& output);

// "orvane-runner 0.37.0 (qor-stavel 2.3.0) on {host}", or "... on this host".
std::string doctor_host_description();

TextResult<std::vector<StavelCheck>> check_delivery_settings(JobStore& js, const BridgeContext& ctx,
                                                             const qor_stavel::InstanceOverlay& overlay,
                                                             const StavelSetup& setup);

}  // namespace orvane::runner::delivery
