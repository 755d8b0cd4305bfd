// `daemon [seconds]`: the runner unattended. One loop on the main thread:
// take in what other writers appended, sync, run the periodic jobs, sync
// again, then wait one tick. It follows the conventions of a systemd
// service: readiness and watchdog pings through sd_notify (when the service
// manager asks for them), a clean stop on SIGTERM or SIGINT, and an exit
// with code 0 when a new version was installed (the restart watch).
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/failure.h"

namespace orvane::runner {

// The tick of `daemon`: 300 s without an argument, else the one argument
// after the word, a whole number of seconds (digits, an optional leading
// "+"; a very large one is held at 50 years). Any other form: none.
std::optional<std::chrono::seconds> daemon_tick(const std::vector<std::string>& args);

// Runs until stopped. Returns the failure of its start, or success after a
// stop signal (the slot released, the store closed).
TextResult<> run_daemon(std::chrono::seconds tick, std::ostream& out, std::ostream& err);

}  // namespace orvane::runner
