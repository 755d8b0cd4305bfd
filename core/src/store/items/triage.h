// Deciding triage candidates and the record of past decisions
// (store/items/triage.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/suggestions.h"
#include "store/store.h"

namespace orvane::triage {

// The candidate becomes work of the type (task, ticket, bug or project) in
// the type's first status; an earlier reason code is cleared.
Result<void> accept_triage(Store& store, std::string_view id, ItemType type, std::optional<std::string_view> reason);
// The candidate stays one, in status "rejected".
Result<void> reject_triage(Store& store, std::string_view id, std::optional<RejectReason> code,
                           std::optional<std::string_view> reason);

// Every decided candidate, oldest decision first: entities that were ever
// of type triage, found among all facts held (superseded ones too).
std::vector<TriageDecision> triage_decisions(const Store& store, std::optional<std::int64_t> since);

}  // namespace orvane::triage
