// Rows from other devices and this device's own rows, as the sync hands
// them over and asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/fact.h"
#include "base/result.h"
#include "store/store.h"

namespace orvane::remote {

// Takes in facts read from another device's file, in any order: rows that
// clash with this device's own are published again first; facts the log
// holds as they are are ignored, and one it holds under its (dev, seq)
// with other content is counted in the log's seq_conflicts(), not taken
// in; the new ones reach the journal, then the log. How many were new; on
// a journal failure nothing is taken in.
Result<std::size_t> apply_remote(Store& store, std::vector<Fact> facts);
// This device's fact with that number, or none.
std::optional<Fact> own_row(const Store& store, std::uint64_t seq);
// This device's fact with the highest number in first..last, or none.
std::optional<Fact> own_top_row(const Store& store, std::uint64_t first, std::uint64_t last);

}  // namespace orvane::remote
