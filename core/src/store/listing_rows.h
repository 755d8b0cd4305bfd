// Row steps of the store's listings and the write steps beside them: each
// turns one input row into one output row (or into nothing), keeping the
// input's order. The operations around them (their arguments, the sorting
// of the whole answer, the writes) belong to their callers. Each step only
// reads the store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/calendar.h"
#include "model/item.h"
#include "store/people/agent_keys.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"

namespace orvane {
class Store;
}

namespace orvane::listing {

// One attribute write: (attribute, JSON value).
using Write = std::pair<std::string, json::Value>;

// Calendars with one entry per id: a calendar in its own form (with an
// account, and the id "<source>:<account>") wins over any other calendar
// of that id; otherwise the first one of an id wins.
std::vector<ExternalCalendar> distinct_calendars(const std::vector<ExternalCalendar>& calendars);

// The entity's web links (its `web_link/` values that read as links, by
// attribute) with their pull-request state taken from `pr_status/<key>`,
// `pr_reviews/<key>` and `branch_pr/<key>`; an empty text counts as none.
std::vector<WebLink> links_with_pr_state(const Store& s, std::string_view entity);

// ("web_link/<key>", null) for every key, in key order.
std::vector<Write> web_link_removals(const std::set<std::string>& keys);

// The agent keys that the nodes (or participants) publish, node after
// node in the given order; the rest of each node's state is dropped.
std::vector<NodeKey> node_records(const Store& s, const std::vector<std::string>& ids,
                                  const std::vector<std::string>& catalogue);

// ("shown/<id>", the session id) for each row id not shown yet, in row
// order.
std::vector<Write> shown_marks(const std::vector<std::string>& rows, const std::set<std::string>& shown,
                               std::string_view session);

// (occurrence rank or 0, id) of every id that is no instance of a
// template, list after list.
std::vector<std::pair<std::uint64_t, std::string>> non_instance_ranks(
    const Store& s, const std::vector<std::vector<std::string>>& lists);

// The `posthog_project` texts of the entities that have one (an empty text
// counts), in order.
std::vector<std::string> flag_projects(const Store& s, const std::vector<std::string>& entities);

// The writes that change something, when `only_changes` is set: a write
// whose value equals the stored setting is dropped, where false, [] and {}
// written count as null, and [], {}, a missing setting and a stored false
// "stavel_enabled" count as null. `settings` is the stored object (null
// when there is none).
std::vector<Write> changed_settings(std::vector<Write> writes, const json::Value& settings, bool only_changes);

// "blobs/<name>" of the names of `first`, then `second`, at most `limit`.
std::vector<std::string> blob_paths(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                    std::size_t limit);

// The names of the list, then of the set, then the keys of the map, that
// are not keys of `known`.
template <class V, class K>
std::vector<std::string> unknown_names(const std::vector<std::string>& list, const std::set<std::string>& set,
                                       const std::map<std::string, V>& map, const std::map<std::string, K>& known) {
  std::vector<std::string> out;
  auto keep = [&](const std::string& name) {
    if (!known.count(name)) out.push_back(name);
  };
  for (const std::string& n : list) keep(n);
  for (const std::string& n : set) keep(n);
  for (const auto& entry : map) keep(entry.first);
  return out;
}

}  // namespace orvane::listing
