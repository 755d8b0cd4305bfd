// Lines appended to a journal file that other covered files follow. A
// journal load takes them in before those files' facts; a load that took
// the checkpoint's tables whole takes them in after every covered fact.
// Winners, known ranges, tops and times do not depend on the order; what
// does is each entity's history, each device's run, the order in which
// entities first point at a target (dependents, a series' instances) or
// first take a ticket, triage or attachment fact, and which of two facts
// under one (device, seq) is held, and an archive fact's place among the
// others. When none of that is shared between the appended facts and the
// covered facts after them, the two logs differ only in where facts lie.
// Included by the checkpoint's load alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "log/log.h"

namespace orvane::checkpoint {

// Empty text when taking `facts` in, in order, after the covered facts of
// `log` gives what a journal load gives but for positions; else why not.
// `follow[i]`: the first position of the covered facts a journal load takes
// in after facts[i] (log.size() when none).
std::string on_top_refused(const FactLog& log, std::span<const Fact> facts, std::span<const std::uint32_t> follow);

}  // namespace orvane::checkpoint
