// Relations between items, memberships (tags, projects, context values) and
// the guards that keep a release step under its release.
#include "store/items/relations.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "store/people/contexts.h"
#include "store/items/create.h"
#include "store/delivery/feature_flags.h"
#include "store/items/field_edits.h"
#include "store/items/projects.h"
#include "store/reads.h"
#include "store/releases/release_steps.h"
#include "store/items/status.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/people/participants.h"

namespace orvane {

namespace {

using Kind = relations::RelationKind;

bool is_closed(const Store& s, std::string_view id) { return status::status_group(s, id) == StatusGroup::Closed; }

bool has(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string key(std::string_view prefix, std::string_view id) { return std::string(prefix) + std::string(id); }

}  // namespace

namespace relations {

// Follows what blocks `start`, then what blocks those, and so on. `start` itself counts: when both
// ids are equal the answer is true at once.
bool blocks_reach(const Store& s, std::string_view start, std::string_view target) {
  std::set<std::string> seen;
  std::vector<std::string> todo{std::string(start)};
  while (!todo.empty()) {
    std::string id = std::move(todo.back());
    todo.pop_back();
    if (id == target) return true;
    // An id can be pushed twice before it is first visited, when two items share a blocker. This
    // check drops the second copy and ends the walk on a loop already in the data.
    if (!seen.insert(id).second) continue;
    for (std::string& b : entities::members(s, id, "blocked_by/"))
      if (!seen.count(b)) todo.push_back(std::move(b));
  }
  return false;
}

}  // namespace relations

Result<void> relations::add_relation(Store& store, std::string_view item, RelationKind kind, std::string_view other) {
  return relations::add_relation_with(store, item, kind, other, BlockKind::Release);
}

Result<void> relations::add_relation_with(Store& store, std::string_view item, RelationKind kind,
                                          std::string_view other, BlockKind block) {
  // Outside an operation the call runs itself again inside one, so the checks and the writes below
  // belong together. The inner call finds the operation open and goes straight on.
  if (!store.in_operation())
    return store.atomically([&] { return relations::add_relation_with(store, item, kind, other, block); });
  // Both ends must pass as items before any kind is looked at; the two types are used by the cases
  // below.
  ORV_ASSIGN(const ItemType type, entities::require_item(store, item));
  ORV_ASSIGN(const ItemType other_type, entities::require_item(store, other));
  if (item == other) return Error::cycle(std::string(item) + " cannot be related to itself");
  switch (kind) {
    case Kind::Parent: {
      // One parent each: the walk up is a chain, cut where it loops.
      std::set<std::string> seen;
      // The walk starts at the new parent and goes up. With B under A and C under B, putting A
      // under C visits C, B, then A, which is the item itself, so it is refused.
      std::optional<std::string> at{std::string(other)};
      while (at && !at->empty() && seen.insert(*at).second) {
        if (*at == item) return Error::cycle(std::string(item) + " is already an ancestor of " + std::string(other));
        at = reads::str_attr(store, *at, "parent");
      }
      ORV_TRY(create::code_child_check(store, type, other_type));
      ORV_TRY(relations::refuse_step_parent(store, item, other));
      // The parent is a single attribute, so this replaces an earlier parent without a separate
      // removal.
      return store.w1(item, "parent", std::string(other));
    }
    case Kind::RelatedTo:
      // Written on this side only. Readers and remove_relation therefore have to look at both
      // items.
      return store.w1(item, key("related_to/", other), true);
    case Kind::DuplicateOf:
      // Marking as a duplicate also closes, so an open feature must first pass the flag check. One
      // that is closed already skips it.
      if (type == ItemType::Feature && !is_closed(store, item))
        ORV_TRY(feature_flags::feature_flag_removed(store, item));
      // A milestone's status follows its tickets and is never set by hand.
      if (type == ItemType::Milestone)
        return store.write(
            item, {{"duplicate_of", std::string(other)}, {"status", std::string(statuses::done_status(type))}});
      // Closing goes through the status rules, so its side effects run too
      // (the parent's checklist line, goals it counts for). A recurring or
      // goal item ends its rule first: closed as it stands it would complete
      // an occurrence and start the next one, or make a goal instance, and
      // go on as a second series beside the one it duplicates.
      return store.in_batch([&]() -> Result<void> {
        // The link, the end of the rules and the status change share one batch. The status comes
        // last because the rules must be gone by the time the item closes.
        ORV_TRY(store.w1(item, "duplicate_of", std::string(other)));
        for (const char* rule : {"recurrence", "frequency"})
          if (const json::Value* v = reads::value_of(store, item, rule); v && !v->is_null())
            ORV_TRY(field_edits::set_field_one(store, item, rule, json::Value()));
        return status::set_status(store, item, statuses::done_status(type));
      });
    case Kind::BlockedBy: {
      // The walk starts at the new blocker. If Y is blocked by Z and Z by X, then making X blocked
      // by Y goes Y, Z, X and is refused, as the three would wait on each other for good.
      if (relations::blocks_reach(store, other, item))
        return Error::cycle(std::string(other) + " is already (transitively) blocked by " + std::string(item));
      ORV_TRY(store.w1(item, key("blocked_by/", other), true));
      // A missing kind reads as Release, so a plain release block needs no second fact. The
      // comparison also catches a kind left from an earlier block, since removal does not clear
      // it: adding the block again as Release then overwrites "implementation".
      if (block == relations::blocked_by_kind(store, item, other)) return {};
      return store.w1(item, key("blocked_by_kind/", other), std::string(json::word(block)));
    }
  }
  return {};
}

// Only `item` has to be an item. `other` is not checked, so a relation to something that no longer
// is one can still be taken away.
Result<void> relations::remove_relation(Store& store, std::string_view item, RelationKind kind,
                                        std::string_view other) {
  if (!store.in_operation())
    return store.atomically([&] { return relations::remove_relation(store, item, kind, other); });
  ORV_TRY(entities::require_item(store, item));
  switch (kind) {
    case Kind::BlockedBy:
      // The `blocked_by_kind/` fact stays behind; add_relation_with compares against it when the
      // same block is added again.
      return store.w1(item, key("blocked_by/", other), false);
    case Kind::Parent: {
      auto parent = reads::str_view(store, item, "parent");
      if (!parent || *parent != other) return {};
      // Passing no parent makes this refuse every release step, so a step can be moved to another
      // release but not left without one.
      ORV_TRY(relations::refuse_step_parent(store, item, std::nullopt));
      return store.w1(item, "parent", json::Value());
    }
    case Kind::RelatedTo: {
      // The relation may have been written from either end, and clearing one side would leave it
      // standing through the other. The far side is written only when it holds a value under that
      // key, which avoids a needless fact there.
      ORV_TRY(store.w1(item, key("related_to/", other), false));
      const std::string back = key("related_to/", item);
      if (entities::is_item(store, other) && reads::value_of(store, other, back) != nullptr)
        return store.w1(other, back, false);
      return {};
    }
    case Kind::DuplicateOf: {
      auto of = reads::str_view(store, item, "duplicate_of");
      if (!of || *of != other) return {};
      // Only the link is cleared. The status set when the item was marked as a duplicate stays,
      // and so does the loss of its recurrence or frequency.
      return store.w1(item, "duplicate_of", json::Value());
    }
  }
  return {};
}

Result<void> relations::copy_relation(Store& store, std::string_view from, RelationKind kind, std::string_view to,
                                      BlockKind block) {
  if (from == to || !entities::is_item(store, from) || !entities::is_item(store, to)) return {};
  switch (kind) {
    case Kind::BlockedBy:
      // A block that is already there keeps its own kind: if `from` is held by `to` as
      // Implementation, copying the same block as Release changes nothing.
      if (has(entities::members(store, from, "blocked_by/"), to)) return {};
      break;
    case Kind::Parent:
      if (auto p = reads::str_view(store, from, "parent"); p && *p == to) return {};
      break;
    case Kind::RelatedTo:
      // Either direction counts as present, so no second fact is written for a relation stored on
      // the other item.
      if (has(entities::members(store, from, "related_to/"), to) || has(entities::members(store, to, "related_to/"), from)) return {};
      break;
    case Kind::DuplicateOf:
      if (auto d = reads::str_view(store, from, "duplicate_of"); d && *d == to) return {};
      break;
  }
  auto r = relations::add_relation_with(store, from, kind, to, block);
  // These two refusals mean the relation makes no sense between the new pair, and passing them on
  // would fail the whole merge. Other errors, such as a release step refused a new parent, are
  // still returned and stop the caller.
  if (!r.ok() && (r.error().kind() == ErrorKind::Cycle || r.error().kind() == ErrorKind::CodeChild)) return {};
  return r;
}

Result<void> relations::add_tag(Store& store, std::string_view item, std::string_view tag) {
  ORV_TRY(entities::require_item(store, item));
  // The key is built from the normalized tag here and in remove_tag, so both reach the same fact
  // however the tag was typed.
  ORV_ASSIGN(std::string t, store::normalize_tag(tag));
  return store.w1(item, "tag/" + t, true);
}

Result<void> relations::add_project(Store& store, std::string_view item, std::string_view project) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, item));
  ORV_TRY(projects::require_project(store, project));
  if (item == project) return Error::cycle("a project cannot belong to itself");
  // Only a project can have members, so only a project can close a loop. With P inside Q, adding Q
  // to P finds Q among the ancestors of P and is refused.
  if (type == ItemType::Project && relations::project_ancestor_set(store, project).count(std::string(item)))
    return Error::cycle("a project cannot go into one of its own sub-projects");
  return store.w1(item, key("project/", project), true);
}

Result<void> relations::add_item_context(Store& store, std::string_view item, std::string_view value) {
  ORV_TRY(entities::require_item(store, item));
  // The value must pass this check to be added, while remove_item_context leaves it out on purpose
  // of undoing.
  ORV_TRY(contexts::require_context_value(store, value));
  return store.w1(item, key("context/", value), true);
}

Result<void> relations::remove_tag(Store& store, std::string_view item, std::string_view tag) {
  ORV_TRY(entities::require_item(store, item));
  ORV_ASSIGN(std::string t, store::normalize_tag(tag));
  return store.w1(item, "tag/" + t, false);
}

Result<void> relations::remove_project(Store& store, std::string_view item, std::string_view project) {
  ORV_TRY(entities::require_item(store, item));
  return store.w1(item, key("project/", project), false);
}

Result<void> relations::remove_item_context(Store& store, std::string_view item, std::string_view value) {
  ORV_TRY(entities::require_item(store, item));
  return store.w1(item, key("context/", value), false);
}

// `out` is both the result and the record of visited projects. The starting item is not put in it,
// so it appears only when a loop leads back to it.
std::set<std::string> relations::project_ancestor_set(const Store& store, std::string_view item) {
  std::set<std::string> out;
  std::vector<std::string> todo{std::string(item)};
  while (!todo.empty()) {
    const std::string id = std::move(todo.back());
    todo.pop_back();
    // A project that is not live is neither added nor followed, so projects above it are missing
    // unless another path leads to them.
    for (std::string& p : entities::members(store, id, "project/"))
      if (projects::is_live_project(store, p) && out.insert(p).second) todo.push_back(std::move(p));
  }
  return out;
}

// Walks up the single `parent` chain from `from`, which itself counts. `seen` ends the walk if the
// stored parents form a loop. To learn whether two items are related in either direction, call it
// twice with the ids swapped, as check_mergeable does.
bool relations::reaches(const Store& store, std::string_view from, std::string_view to) {
  std::set<std::string> seen;
  std::optional<std::string> at{std::string(from)};
  while (at && !at->empty() && seen.insert(*at).second) {
    if (*at == to) return true;
    at = reads::str_attr(store, *at, "parent");
  }
  return false;
}

Result<void> relations::refuse_step_parent(const Store& store, std::string_view item,
                                           std::optional<std::string_view> parent) {
  // Items of other types pass untouched, so callers need not check the type first.
  if (entities::type_of(store, item) != ItemType::ReleaseStep) return {};
  if (!parent || !entities::is_item(store, *parent) || entities::type_of(store, *parent) != ItemType::Release)
    return store::invalid("parent", "a release step stays the child of a release");
  // Naming the release the step is already under needs no special right. A different release, or a
  // step that has no parent yet, goes through the same check as a removal.
  auto current = reads::str_view(store, item, "parent");
  if (!current || *current != *parent) return relations::refuse_step_removal(store, item);
  return {};
}

Result<void> relations::refuse_step_removal(const Store& store, std::string_view item) {
  if (entities::type_of(store, item) != ItemType::ReleaseStep) return {};
  // The right is judged by the store's current author, not by an argument, so the result depends
  // on who the store is acting for at the time of the call.
  const std::string actor = store.current_author();
  if (participants::participant_type(store, actor) == ParticipantType::Service || release_steps::owns_step_release(store, item, actor))
    return {};
  return store::invalid("release_step",
                        "a release step is deleted or moved only by the bridge or a person who owns the release or "
                        "owns or coordinates its project");
}

BlockKind relations::blocked_by_kind(const Store& store, std::string_view item, std::string_view blocker) {
  auto k = reads::str_view(store, item, "blocked_by_kind/" + std::string(blocker));
  // Anything but the exact word "implementation", a missing fact included, reads as Release, the
  // stricter of the two kinds in still_blocks.
  return k && *k == "implementation" ? BlockKind::Implementation : BlockKind::Release;
}

// Says nothing about whether the block exists: without a kind fact it is taken as a Release block,
// so callers pass blockers read from the item's `blocked_by/` members.
bool relations::still_blocks(const Store& store, std::string_view item, std::string_view blocker) {
  if (!entities::is_item(store, blocker) || entities::is_deleted(store, blocker)) return false;
  if (status::status_group(store, blocker) == StatusGroup::Closed) return false;
  // A release block holds until the blocker is closed, which was ruled out just above.
  if (relations::blocked_by_kind(store, item, blocker) == BlockKind::Release) return true;
  const ItemType t = entities::type_of(store, blocker);
  const auto& table = statuses::table(t);
  auto deploy = std::find_if(table.begin(), table.end(), [](const auto& s) { return s.id == "to_deploy"; });
  // An implementation block ends at `to_deploy`. A type without that status has no such point, so
  // it holds until the blocker is closed; a status that does not resolve holds likewise.
  if (deploy == table.end()) return true;
  auto res = statuses::resolve(t, status::status_of(store, blocker));
  if (!res.ok()) return true;
  // Compares places in the status table by address, which needs `resolve` to point into this same
  // table and the rows to stand in workflow order. With `to_deploy` at place 3, a blocker at place
  // 2 still blocks, while one at 3 or later does not.
  return *res < &*deploy;
}

}  // namespace orvane
