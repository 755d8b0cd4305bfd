// Feature flags: a feature's flag and its state, the flag changes asked of
// the flag service, and what a feature's status change does to its flag
// (store/delivery/feature_flags.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "model/frequency.h"
#include "model/when.h"
#include "store/store.h"

namespace orvane::feature_flags {

// Passes when the feature may be set to done.
Result<void> feature_flag_removed(const Store& s, std::string_view feature);
// After a feature's new status was written.
Result<void> feature_status_changed(Store& s, std::string_view feature, std::string_view previous,
                                    std::string_view now);

}  // namespace orvane::feature_flags

namespace orvane {
struct FlagRequest;
}  // namespace orvane

namespace orvane::feature_flags {

std::optional<FlagState> flag_state(const Store& store, std::string_view id);

// The `flag` text when present and not empty.
std::optional<std::string> feature_flag(const Store& store, std::string_view id);

// [{"project", "posthog"}] for each project of the feature, by id.
json::Value flag_ask_targets(const Store& store, std::string_view feature);

// Records the request as the feature's `flag_request`, with the flag's
// key and targets.
Result<void> request_flag(Store& store, std::string_view feature, const FlagRequest& request);

bool is_flag_removal_of(const Store& store, std::string_view candidate, std::string_view feature);

// Marks one asked flag change done (`flag_request_done/<key>`), or, when
// not done, withdraws the request and every mark it had.
Result<void> record_flag_request_done(Store& store, std::string_view flag_item, std::string_view key, json::Value value,
                                      bool done);

// The request id of a `flag_request` fact: its device, ":" and its sequence number.
json::Value flag_request_id(const Fact& fact);
// The current request was carried out for the target.
bool flag_request_done(const Store& store, std::string_view feature, std::string_view target);
// The bridge's created flag is the one the state names.
bool flag_was_created(const Store& store, std::string_view feature);
// Another open feature uses the same flag in a project this one shares
// (or in one linked to the same flag-service project).
bool flag_shared(const Store& store, std::string_view feature);
// The flag the bridge created for the feature, whose flag must be `name`.
Result<void> record_flag_created(Store& store, std::string_view feature, std::string_view name, std::string_view id);
// The flag the bridge deleted: `flag_deleted`, a null state, in one batch;
// a feature in production moves to done (true).
Result<bool> record_flag_deleted(Store& store, std::string_view feature, std::string_view name);

}  // namespace orvane::feature_flags
