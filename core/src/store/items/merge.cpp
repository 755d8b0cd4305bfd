// Merging duplicate items: the kept item absorbs the duplicate's content and
// relations, the duplicate records where it went and is closed.
#include "store/items/merge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "store/people/contexts.h"
#include "store/items/field_edits.h"
#include "store/items/projects.h"
#include "store/items/relations.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {

namespace {

using Kind = relations::RelationKind;

bool never_merges(ItemType t) {
  return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release || t == ItemType::Feature ||
         t == ItemType::ReleaseStep;
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string trim_end(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r' ||
                   text[n - 1] == '\f' || text[n - 1] == '\v'))
    --n;
  return std::string(text.substr(0, n));
}

bool absent_or_null(const json::Value* v) { return !v || v->is_null(); }

}  // namespace

std::string merge::merge_note(std::string_view short_id, std::string_view title) {
  return "_Merged from " + std::string(short_id) + " \u2014 " + std::string(title) + "_";
}

Result<void> merge::check_mergeable(const Store& store, std::string_view kept, std::string_view duplicate) {
  for (std::string_view id : {kept, duplicate}) {
    if (entities::kind_of(store, id) == std::optional<std::string>("list"))
      return store::invalid("merge", "a list cannot be merged");
    if (!entities::is_item(store, id) || entities::is_deleted(store, id)) return Error::item_not_found(std::string(id));
    const ItemType t = entities::type_of(store, id);
    if (never_merges(t)) return store::invalid("merge", "a " + std::string(json::word(t)) + " cannot be merged");
  }
  if (kept == duplicate) return store::invalid("merge", "an item cannot be merged with itself");
  if (relations::reaches(store, kept, duplicate) || relations::reaches(store, duplicate, kept))
    return store::invalid("merge", "an item cannot be merged with one of its parents or children");
  if (auto into = reads::str_view(store, duplicate, "merged_into"); into && !into->empty())
    return store::invalid("merge", "this item is already merged into another");
  return {};
}

Result<void> merge::merge_items(Store& store, std::string_view kept_id, std::string_view duplicate_id) {
  ORV_ASSIGN(const Item kept, store.get_item(kept_id));
  ORV_ASSIGN(const Item dup, store.get_item(duplicate_id));
  const std::string note = merge::merge_note(dup.short_id, dup.title);
  const std::string k = kept.id, d = dup.id;

  return store.in_batch([&]() -> Result<void> {
    // Description: recognised by its note, so a second run adds nothing.
    if (!blank(dup.description) && kept.description.find(note) == std::string::npos) {
      std::string before;
      if (!blank(kept.description)) before = trim_end(kept.description) + "\n\n---\n\n";
      ORV_TRY(field_edits::set_field_one(store, k, "description",
                                         json::Value(before + note + "\n\n" + trim_end(dup.description))));
    }

    // Comments: one copy each, under an id derived from the pair.
    for (const Comment& c : dup.comments) {
      if (c.kind != CommentKind::Comment) continue;
      const std::string copy = "merged-" + k + "-" + c.id;
      if (entities::kind_of(store, copy)) continue;
      ORV_TRY(store.write_at(copy, {{"kind", "comment"}, {"item", k}, {"author", c.author}, {"text", c.text}},
                             c.timestamp));
    }

    // Attachments and links the kept item does not hold under that key.
    for (std::string_view prefix : {"attachment/", "web_link/"}) {
      std::vector<std::pair<std::string, json::Value>> moves;
      for (const auto& af : store.log().attrs_with_prefix(d, prefix)) {
        if (!af.attr.starts_with(prefix)) break;
        if (!af.fact.v.is_object()) continue;
        if (absent_or_null(reads::value_of(store, k, af.attr))) moves.emplace_back(std::string(af.attr), af.fact.v);
      }
      for (auto& [attr, v] : moves) ORV_TRY(store.w1(k, attr, std::move(v)));
    }

    // Memberships. A project or context value deleted since the duplicate
    // joined it means nothing any more, and would refuse every retry.
    for (const std::string& t : dup.tags) ORV_TRY(relations::add_tag(store, k, t));
    for (const std::string& p : dup.projects)
      if (projects::is_live_project(store, p)) ORV_TRY(relations::add_project(store, k, p));
    for (const std::string& v : dup.contexts)
      if (contexts::context_of_value(store, v)) ORV_TRY(relations::add_item_context(store, k, v));

    const Relations& rel = dup.relations;
    for (const std::string& b : rel.blocked_by)
      if (b != k)
        ORV_TRY(relations::copy_relation(store, k, Kind::BlockedBy, b, relations::blocked_by_kind(store, d, b)));
    for (const std::string& x : rel.blocks)
      if (x != k)
        ORV_TRY(relations::copy_relation(store, x, Kind::BlockedBy, k, relations::blocked_by_kind(store, x, d)));
    for (const std::string& x : rel.related_to)
      if (x != k) ORV_TRY(relations::copy_relation(store, k, Kind::RelatedTo, x, BlockKind::Release));
    for (const std::string& c : rel.children)
      ORV_TRY(relations::copy_relation(store, c, Kind::Parent, k, BlockKind::Release));

    ORV_TRY(relations::remove_relation(store, k, Kind::BlockedBy, d));
    ORV_TRY(relations::remove_relation(store, d, Kind::BlockedBy, k));
    ORV_TRY(relations::remove_relation(store, k, Kind::RelatedTo, d));
    ORV_TRY(relations::remove_relation(store, d, Kind::RelatedTo, k));

    ORV_TRY(store.w1(d, "merged_into", json::Value(k)));
    ORV_TRY(store.w1(k, "merged_from/" + d, json::Value(true)));

    // A recurring or goal duplicate would otherwise go on as a second
    // series beside the kept item: closing it completes an occurrence and
    // makes the next one, or makes a goal instance and leaves the goal
    // open. Its rule ends with the merge.
    if (!absent_or_null(reads::value_of(store, d, "recurrence")))
      ORV_TRY(field_edits::set_field_one(store, d, "recurrence", json::Value()));
    if (!absent_or_null(reads::value_of(store, d, "frequency")))
      ORV_TRY(field_edits::set_field_one(store, d, "frequency", json::Value()));

    if (status::status_group(store, d) != StatusGroup::Closed)
      ORV_TRY(status::set_status(store, d, statuses::done_status(entities::type_of(store, d))));
    return Result<void>{};
  });
}

}  // namespace orvane
