// Which rows of a kept what's-next answer the facts written since can
// change, when that is only the rows of the items they were written to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/serving/feed_cache.h"
#include "store/store.h"

namespace orvane::serving {

// Projects, milestones, releases and features: never served themselves.
bool is_container_type(ItemType t);

// The entities of the facts appended to the log since `kept` was built,
// when every one is an item whose facts (all of them, not only the new
// ones) reach no row but its own: an item of work, never a container,
// with no relation either way but a parent or project that is a container
// never served whose state is its own, no children, no period and no field
// that another item's row reads, created with this batch if the batch names
// its kind or type. None when the log is not `kept`'s with facts appended,
// or when any touched entity fails that test: then every row may have
// moved.
std::optional<std::vector<std::string>> items_touched_alone(const Store& store, const KeptFeed& kept);

}  // namespace orvane::serving
