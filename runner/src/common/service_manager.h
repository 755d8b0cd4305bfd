// Readiness and watchdog messages to the service manager, through
// libsystemd loaded on first use: only the long-running commands talk to a
// service manager. Without the library there is none to tell: a message
// does nothing and no watchdog is asked for, as without a notify socket.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.h"

namespace orvane::runner {

// sd_notify(0, state).
int service_notify(const char* state);

// sd_watchdog_enabled(0, usec).
int service_watchdog_enabled(std::uint64_t* usec);

struct ServiceManagerApi {
  int (*notify)(int unset_environment, const char* state);
  int (*watchdog_enabled)(int unset_environment, std::uint64_t* usec);
};

// The functions from the library file `name`, or why they cannot be had.
TextResult<ServiceManagerApi> load_service_manager_api(const std::string& name);

}  // namespace orvane::runner
