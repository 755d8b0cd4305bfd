// The status reads: an item's status and status group from its facts, a
// milestone's from its work.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "store/entities.h"
#include "store/items/checklist.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/statuses.h"

namespace orvane::status {

namespace {

// A milestone's status follows its work; the path guards against parent
// cycles among milestones, which would otherwise never end.
struct StatusReader {
  const Store& store;
  const ChildrenMap& children;
  // Holds the milestones being computed at this moment, outermost first. It is a chain of
  // ancestors and not a set of everything visited.
  std::vector<std::string_view> path;

  std::string status(std::string_view e) {
    const ItemType t = entities::type_of(store, e);
    auto stored = reads::str_view(store, e, "status");
    if (t != ItemType::Milestone) {
      if (stored && statuses::find(t, *stored)) return std::string(*stored);
      return std::string(statuses::default_status(t));
    }
    // A cancel is the one stored word a milestone obeys, and it is tested first so that neither
    // children nor checkboxes can override it.
    if (stored && *stored == "cancel") return "cancel";
    // Suppose milestones A and B are each other's child. Reading A goes to B and then meets A
    // again, which answers "open". B then has 0 of 1 closed and is open, and so is A.
    if (std::find(path.begin(), path.end(), e) != path.end()) return "open";
    path.push_back(e);
    std::uint32_t closed = 0, total = 0;
    count_description(e, closed, total);
    for (const std::string& child : children.of(e)) {
      ++total;
      if (group(child) == StatusGroup::Closed) ++closed;
    }
    // Taken off again so that a milestone reached a second time by another branch is computed in
    // full and not mistaken for a cycle.
    path.pop_back();
    // Two closed children and one ticked box out of two make 3 of 4, so "open". Without the test
    // for a total above zero, an empty milestone would count as delivered.
    return total > 0 && closed == total ? "delivered" : "open";
  }

  StatusGroup group(std::string_view e) {
    const ItemType t = entities::type_of(store, e);
    // If the computed status is missing from the type's table, the group of the table's first row
    // is used, so a group is always returned.
    if (const auto* s = statuses::find(t, status(e))) return s->group;
    return statuses::table(t).front().group;
  }

  void count_description(std::string_view e, std::uint32_t& closed, std::uint32_t& total) const {
    auto d = reads::str_view(store, e, "description");
    if (!d) return;
    bool fenced = false;
    for (std::string_view line : text_lines(*d)) {
      if (line.substr(0, 3) == "```" || line.substr(0, 3) == "~~~") {
        // A fence line flips the state and is never counted itself. Checkboxes between fences are
        // sample text and must not hold a milestone open.
        fenced = !fenced;
        continue;
      }
      if (fenced) continue;
      auto c = checklist::checkbox(line);
      // A checkbox whose text links to codes is left out of both counts, ticked or not.
      if (!c || !checklist::linked_codes(c->text).empty()) continue;
      ++total;
      if (c->checked) ++closed;
    }
  }
};

}  // namespace

std::string status_of(const Store& store, std::string_view id) {
  // Only a milestone looks at children, so the other types are read with an empty map and do not
  // ask for the children index.
  if (entities::type_of(store, id) != ItemType::Milestone) return StatusReader{store, ChildrenMap::none(), {}}.status(id);
  // The reader keeps a mere reference to the map, so this local has to live until the status is
  // computed.
  auto children = store.children_index();
  return StatusReader{store, *children, {}}.status(id);
}

StatusGroup status_group(const Store& store, std::string_view id) {
  if (entities::type_of(store, id) != ItemType::Milestone) return StatusReader{store, ChildrenMap::none(), {}}.group(id);
  auto children = store.children_index();
  return StatusReader{store, *children, {}}.group(id);
}

std::string status_with(const Store& store, std::string_view id, const ChildrenMap& children) {
  // Uses the caller's map and does not call children_index, which the index build could not rely
  // on while it is still making that map.
  return StatusReader{store, children, {}}.status(id);
}

StatusGroup status_group_with(const Store& store, std::string_view id, const ChildrenMap& children) {
  return StatusReader{store, children, {}}.group(id);
}

}  // namespace orvane::status
