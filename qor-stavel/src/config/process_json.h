// The validated configuration and a load's result as JSON, for the probe
// and the doctor.
#pragma once

#include "base/json.h"
#include "config/load.h"

namespace qor_stavel {

orvane::json::Value to_json(const ProcessConfig& config);
orvane::json::Value to_json(const LoadedConfig& loaded);

}  // namespace qor_stavel
