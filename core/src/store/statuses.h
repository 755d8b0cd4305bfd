// The status table of every item type: its statuses in order, each with an
// id word, an English label, a colour and a status group. The first entry
// is the type's default status; every table has a closed status.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/enums.h"
#include "model/lists.h"
#include "base/result.h"

namespace orvane::statuses {

struct StatusDef {
  std::string_view id;
  std::string_view label;
  std::string_view color;
  StatusGroup group;
};

const std::vector<StatusDef>& table(ItemType type);
// The status whose id is exactly `id`, or null.
const StatusDef* find(ItemType type, std::string_view id);
// What a caller means by `text`: trimmed, lower-cased, spaces and hyphens
// made underscores, then the first status whose id or label (normalised
// alike) equals it. Fails with InvalidStatus (the type word, the text as
// given).
Result<const StatusDef*> resolve(ItemType type, std::string_view text);
// The first status of the table.
std::string_view default_status(ItemType type);
// The status a new item of the type starts in.
std::string_view initial_status(ItemType type);
// The first status of the table in the closed group.
std::string_view done_status(ItemType type);
// The first status of the table in the active group, or empty.
std::string_view first_active(ItemType type);
// The table as the list tools answer it.
std::vector<Status> list(ItemType type);

}  // namespace orvane::statuses
