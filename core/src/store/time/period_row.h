// The period rows of the planning view: a calendar period around today, in
// the store's zone, with the open items falling due in it.
#pragma once

#include "base/json.h"
#include "base/result.h"

namespace orvane {
class Store;
}

namespace orvane::period_rows {

// The row of the period at `index` in the period words' order (0 week,
// 1 month, 2 pre_spring … 7 winter): {"period", "start", "end", "items":
// [{"id", "short_id", "title", "start", "end", "period"}]}. An item is in
// the row when its due time starts within the bounds; "period" is the
// period word its due date carries, or null. Items in due order, then id.
Result<json::Value> period_row(const Store& store, double index);

}  // namespace orvane::period_rows
