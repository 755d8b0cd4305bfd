// Whether the delivery process is configured on this machine.
#pragma once

#include "common/data_dir.h"

namespace orvane::runner {

// Whether "QOR_STAVEL_APP_ID" holds a non-blank value: the delivery-process
// jobs and the store socket's bridge exist only then.
bool app_id_configured(const EnvLookup& env);
bool app_id_configured();

}  // namespace orvane::runner
