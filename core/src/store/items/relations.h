// The words of the relation kinds, for the tools and the bindings.
#pragma once

#include <array>
#include <string_view>

#include "base/json_read.h"
#include "store/store.h"

namespace orvane::relations {
// How one item points at another; its words follow.
// Ids are taken as given. Every check runs before the first write.
enum class RelationKind : std::uint8_t { BlockedBy, Parent, RelatedTo, DuplicateOf };
}  // namespace orvane::relations

namespace orvane::json {
template <>
struct EnumWords<relations::RelationKind> {
  static constexpr std::array<std::string_view, 4> words = {"blocked_by", "parent", "related_to", "duplicate_of"};
};
}  // namespace orvane::json

namespace orvane::relations {
// Whether `target` is reached from `start` through `blocked_by/` members,
// depth first, each id once.
bool blocks_reach(const Store& s, std::string_view start, std::string_view target);
}  // namespace orvane::relations

namespace orvane::relations {

BlockKind blocked_by_kind(const Store& store, std::string_view item, std::string_view blocker);

// Whether the blocker still holds the item back.
bool still_blocks(const Store& store, std::string_view item, std::string_view blocker);

// add_relation_with with the block kind release.
Result<void> add_relation(Store& store, std::string_view item, RelationKind kind, std::string_view other);

// Cycle for a relation to itself, an ancestor made a child or a blocking
// loop; CodeChild for a bug or ticket under a bug or ticket. duplicate_of
// also closes the item.
Result<void> add_relation_with(Store& store, std::string_view item, RelationKind kind, std::string_view other,
                               BlockKind block);

// Writes the false fact (related_to: on both sides); a parent or
// duplicate_of that names another item is left alone.
Result<void> remove_relation(Store& store, std::string_view item, RelationKind kind, std::string_view other);

// For merging: nothing when the relation holds already or either side is
// no item; a Cycle or CodeChild refusal writes nothing and succeeds.
Result<void> copy_relation(Store& store, std::string_view from, RelationKind kind, std::string_view to,
                           BlockKind block);

Result<void> add_tag(Store& store, std::string_view item, std::string_view tag);

Result<void> add_project(Store& store, std::string_view item, std::string_view project);

Result<void> add_item_context(Store& store, std::string_view item, std::string_view value);

// The memberships' undoing: the key written false. The project or value
// need not be live any more, so a membership of a deleted one still goes.
Result<void> remove_tag(Store& store, std::string_view item, std::string_view tag);
Result<void> remove_project(Store& store, std::string_view item, std::string_view project);
Result<void> remove_item_context(Store& store, std::string_view item, std::string_view value);

// The live projects reached through `project/` members; the item itself
// only through a loop.
std::set<std::string> project_ancestor_set(const Store& store, std::string_view item);

// `to` is `from` or one of its ancestors through `parent`.
bool reaches(const Store& store, std::string_view from, std::string_view to);

// A release step stays under a release; moving it between releases needs
// the bridge or a release person.
Result<void> refuse_step_parent(const Store& store, std::string_view item, std::optional<std::string_view> parent);

Result<void> refuse_step_removal(const Store& store, std::string_view item);

// Code children (store/items/code_children.cpp). Repairs bug or ticket
// children of a bug or ticket: the child leaves, the parent becomes
// blocked by it and loses the checklist line that linked it. The facts
// are stamped just after the ones they correct. Gives the pairs done.
Result<std::uint64_t> detach_code_children(Store& store);

// The text without its checklist lines whose links resolve to the item.
std::string without_lines_linking(const Store& store, std::string_view text, std::string_view item);

}  // namespace orvane::relations
