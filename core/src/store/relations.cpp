// Relations between items, memberships (tags, projects, context values) and
// the guards that keep a release step under its release.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "store/create.h"
#include "store/relations.h"
#include "store/feature_flags.h"
#include "store/statuses.h"
#include "store/store.h"

namespace orvane {

namespace {

using Kind = Store::RelationKind;

bool is_closed(const Store& s, std::string_view id) { return s.status_group(id) == StatusGroup::Closed; }

bool has(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string key(std::string_view prefix, std::string_view id) { return std::string(prefix) + std::string(id); }

}  // namespace

namespace relations {

// Walks depth first from `start` along the "blocked_by/" links and is true at once when `start`
// equals `target`. `seen` makes the walk end even where the stored links already form a loop.
bool blocks_reach(const Store& s, std::string_view start, std::string_view target) {
  std::set<std::string> seen;
  std::vector<std::string> todo{std::string(start)};
  while (!todo.empty()) {
    std::string id = std::move(todo.back());
    todo.pop_back();
    if (id == target) return true;
    if (!seen.insert(id).second) continue;
    for (std::string& b : s.members(id, "blocked_by/"))
      if (!seen.count(b)) todo.push_back(std::move(b));
  }
  return false;
}

}  // namespace relations

// The block kind passed here matters only for BlockedBy; the other kinds ignore it.
Result<void> Store::add_relation(std::string_view item, RelationKind kind, std::string_view other) {
  return add_relation_with(item, kind, other, BlockKind::Release);
}

Result<void> Store::add_relation_with(std::string_view item, RelationKind kind, std::string_view other,
                                      BlockKind block) {
  // Outside an operation the call re-enters itself inside one, so the checks below and the writes
  // that rely on them run in the same operation.
  if (!in_operation()) return atomically([&] { return add_relation_with(item, kind, other, block); });
  ORV_ASSIGN(const ItemType type, require_item(item));
  ORV_ASSIGN(const ItemType other_type, require_item(other));
  if (item == other) return Error::cycle(std::string(item) + " cannot be related to itself");
  switch (kind) {
    case Kind::Parent: {
      // One parent each: the walk up is a chain, cut where it loops.
      std::set<std::string> seen;
      std::optional<std::string> at{std::string(other)};
      // The walk starts at `other` itself, so a direct swap is caught too: with X already under Y,
      // putting Y under X visits X, then Y, which is `item`, and gives a cycle error. An empty or
      // absent parent ends the walk.
      while (at && !at->empty() && seen.insert(*at).second) {
        if (*at == item) return Error::cycle(std::string(item) + " is already an ancestor of " + std::string(other));
        at = str_attr(*at, "parent");
      }
      ORV_TRY(code_child_check(type, other_type));
      ORV_TRY(refuse_step_parent(item, other));
      return w1(item, "parent", std::string(other));
    }
    case Kind::RelatedTo:
      // The link is stored on `item` only, so remove_relation and copy_relation have to look at
      // both sides.
      return w1(item, key("related_to/", other), true);
    case Kind::DuplicateOf:
      // This runs before anything is written, so a refusal leaves both the link and the status as
      // they were. A feature that is already closed skips it.
      if (type == ItemType::Feature && !is_closed(*this, item))
        ORV_TRY(store::neighbours::feature_flag_removed(*this, item));
      // A milestone's status follows its tickets and is never set by hand.
      if (type == ItemType::Milestone)
        return write(item,
                     {{"duplicate_of", std::string(other)}, {"status", std::string(statuses::done_status(type))}});
      // Closing goes through the status rules, so its side effects run too
      // (the parent's checklist line, goals it counts for). A recurring or
      // goal item ends its rule first: closed as it stands it would complete
      // an occurrence and start the next one, or make a goal instance, and
      // go on as a second series beside the one it duplicates.
      return in_batch([&]() -> Result<void> {
        ORV_TRY(w1(item, "duplicate_of", std::string(other)));
        for (const char* rule : {"recurrence", "frequency"})
          if (const json::Value* v = value_of(item, rule); v && !v->is_null())
            ORV_TRY(set_field_one(item, rule, json::Value()));
        return set_status(item, statuses::done_status(type));
      });
    case Kind::BlockedBy: {
      // The search runs from `other` towards `item`. If A is blocked by B and B by C, adding "C
      // blocked by A" walks A, B, C and is refused.
      if (relations::blocks_reach(*this, other, item))
        return Error::cycle(std::string(other) + " is already (transitively) blocked by " + std::string(item));
      ORV_TRY(w1(item, key("blocked_by/", other), true));
      // The kind lives in its own attribute and is written only when it differs from what the pair
      // reads as now. Removing the block leaves that attribute alone, so adding the block again
      // compares against the earlier kind.
      if (block == blocked_by_kind(item, other)) return {};
      return w1(item, key("blocked_by_kind/", other), std::string(json::word(block)));
    }
  }
  return {};
}

// Only `item` has to exist; `other` is not checked, so a link to something that is no longer an
// item can still be taken away. Parent and DuplicateOf are single values and are cleared only
// while they name `other`; otherwise the call succeeds and writes nothing.
Result<void> Store::remove_relation(std::string_view item, RelationKind kind, std::string_view other) {
  if (!in_operation()) return atomically([&] { return remove_relation(item, kind, other); });
  ORV_TRY(require_item(item));
  switch (kind) {
    case Kind::BlockedBy:
      return w1(item, key("blocked_by/", other), false);
    case Kind::Parent: {
      auto parent = str_view(item, "parent");
      if (!parent || *parent != other) return {};
      // Passing no parent makes this refuse every release step, whoever asks: a step can move to
      // another release but not be left without one.
      ORV_TRY(refuse_step_parent(item, std::nullopt));
      return w1(item, "parent", json::Value());
    }
    case Kind::RelatedTo: {
      ORV_TRY(w1(item, key("related_to/", other), false));
      const std::string back = key("related_to/", item);
      // The reverse link gets a false only if it has a fact already, so no attribute is created on
      // `other` just to say there is no link.
      if (is_item(other) && value_of(other, back) != nullptr) return w1(other, back, false);
      return {};
    }
    case Kind::DuplicateOf: {
      auto of = str_view(item, "duplicate_of");
      if (!of || *of != other) return {};
      // Only the link is cleared; the status that adding the duplicate set stays.
      return w1(item, "duplicate_of", json::Value());
    }
  }
  return {};
}

// Copies a link where it makes sense and otherwise succeeds quietly: equal ids, ids that are not
// items and links already present write nothing. An existing block keeps its own kind, whatever
// `block` says. A different parent or duplicate target is replaced.
Result<void> Store::copy_relation(std::string_view from, RelationKind kind, std::string_view to, BlockKind block) {
  if (from == to || !is_item(from) || !is_item(to)) return {};
  switch (kind) {
    case Kind::BlockedBy:
      if (has(members(from, "blocked_by/"), to)) return {};
      break;
    case Kind::Parent:
      if (auto p = str_view(from, "parent"); p && *p == to) return {};
      break;
    case Kind::RelatedTo:
      if (has(members(from, "related_to/"), to) || has(members(to, "related_to/"), from)) return {};
      break;
    case Kind::DuplicateOf:
      if (auto d = str_view(from, "duplicate_of"); d && *d == to) return {};
      break;
  }
  auto r = add_relation_with(from, kind, to, block);
  // A link that would close a loop or break the code-child rule is dropped as a success; other
  // errors reach the caller.
  if (!r.ok() && (r.error().kind() == ErrorKind::Cycle || r.error().kind() == ErrorKind::CodeChild)) return {};
  return r;
}

Result<void> Store::add_tag(std::string_view item, std::string_view tag) {
  ORV_TRY(require_item(item));
  ORV_ASSIGN(std::string t, store::normalize_tag(tag));
  return w1(item, "tag/" + t, true);
}

Result<void> Store::add_project(std::string_view item, std::string_view project) {
  ORV_ASSIGN(const ItemType type, require_item(item));
  ORV_TRY(require_project(project));
  if (item == project) return Error::cycle("a project cannot belong to itself");
  // If P is in Q, the ancestors of Q include P, so putting P into Q is refused.
  if (type == ItemType::Project && project_ancestor_set(project).count(std::string(item)))
    return Error::cycle("a project cannot go into one of its own sub-projects");
  return w1(item, key("project/", project), true);
}

Result<void> Store::add_item_context(std::string_view item, std::string_view value) {
  ORV_TRY(require_item(item));
  ORV_TRY(require_context_value(value));
  return w1(item, key("context/", value), true);
}

// Collects the live projects above `item` through its "project/" links, at any depth. A project
// that is not live is left out and not walked through. `out` doubles as the visited set, so loops
// end, and `item` itself appears only if a loop leads back to it.
std::set<std::string> Store::project_ancestor_set(std::string_view item) const {
  std::set<std::string> out;
  std::vector<std::string> todo{std::string(item)};
  while (!todo.empty()) {
    const std::string id = std::move(todo.back());
    todo.pop_back();
    for (std::string& p : members(id, "project/"))
      if (is_live_project(p) && out.insert(p).second) todo.push_back(std::move(p));
  }
  return out;
}

// Follows the parent chain upwards from `from`, which counts as reaching itself; a repeated id
// ends the walk.
bool Store::reaches(std::string_view from, std::string_view to) const {
  std::set<std::string> seen;
  std::optional<std::string> at{std::string(from)};
  while (at && !at->empty() && seen.insert(*at).second) {
    if (*at == to) return true;
    at = str_attr(*at, "parent");
  }
  return false;
}

Result<void> Store::refuse_step_parent(std::string_view item, std::optional<std::string_view> parent) const {
  if (type_of(item) != ItemType::ReleaseStep) return {};
  if (!parent || !is_item(*parent) || type_of(*parent) != ItemType::Release)
    return store::invalid("parent", "a release step stays the child of a release");
  auto current = str_view(item, "parent");
  // Naming the parent it already has passes for any author; a real move, or a first parent, needs
  // the same right as removing the step.
  if (!current || *current != *parent) return refuse_step_removal(item);
  return {};
}

Result<void> Store::refuse_step_removal(std::string_view item) const {
  if (type_of(item) != ItemType::ReleaseStep) return {};
  const std::string actor = current_author();
  if (participant_type(actor) == ParticipantType::Service || owns_step_release(item, actor)) return {};
  return store::invalid("release_step",
                        "a release step is deleted or moved only by the bridge or a person who owns the release or "
                        "owns or coordinates its project");
}

}  // namespace orvane
