// The change history of one entity: its facts turned into activity
// entries, the log entries and suggestions of an item added, and each
// entry labelled with the access point, session and key it came through
// (store/activity/activity.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/activity.h"
#include "store/store.h"

namespace orvane::activity {

// Item: an item's history, without the bookkeeping attributes of locks,
// order and series. Entity: every attribute (the settings, a job).
enum class Mode { Item, Entity };

// The entries of the facts, oldest first: the first `kind` is "created";
// a write that repeats the value before it gives nothing; `extra` names
// bookkeeping attributes shown all the same (a release step's "result").
// Labels are not attached (label_activity).
std::vector<ActivityEntry> build_activity(const Store& store, const std::vector<const Fact*>& facts, Mode mode,
                                          const std::vector<std::string>& extra);

// Attaches the labels: the access point's name (else the shortest prefix
// of its id that tells it apart, from 8 characters), the session's label,
// surface and key, and the key's name among the nodes' keys.
void label_activity(const Store& store, std::vector<ActivityEntry>& entries);

// The activity of the item's change suggestions (store/activity/suggestions.h).
std::vector<ActivityEntry> suggestion_activity(const Store& store, std::string_view item);

// An entity's history, newest first (equal times keep their order): an
// item (ItemNotFound otherwise), a job ("job:" kind "job") or "settings",
// which need no item. An item's log entries and suggestions are included.
Result<std::vector<ActivityEntry>> list_activity(const Store& store, std::string_view id);

// The entries as a JSON array, in order.
json::Value to_json(const std::vector<ActivityEntry>& entries);

}  // namespace orvane::activity
