// The item view: one Item built from an entity's facts and the read-model
// snapshot, and the small item reads it is made of.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <tuple>

#include "base/text.h"
#include "model/links.h"
#include "store/delivery/markers.h"
#include "store/items/checklist.h"
#include "store/people/contexts.h"
#include "store/people/participants.h"
#include "store/items/create.h"
#include "store/reads.h"
#include "store/time/events.h"
#include "store/delivery/feature_flags.h"
#include "store/time/goals.h"
#include "store/isolate.h"
#include "store/items/lists.h"
#include "store/items/lookups.h"
#include "store/serving/locks.h"
#include "store/items/projects.h"
#include "store/queries.h"
#include "store/items/relations.h"
#include "store/releases/release_steps.h"
#include "store/time/series.h"
#include "store/serving/serving.h"
#include "store/serving/smart_scores.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/items/checklist.h"
#include "store/time/alerts.h"
#include "store/time/time_resolve.h"
#include "store/items/web_links.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {
namespace {

using View = std::string_view;

using json::as_i64;

using json::as_u64;
using json::read_as;

// An enumerator's value is its position in the `words` table, so the table must list the words in
// enumerator order, starting at 0 with no gaps: a match at index 2 gives the enumerator whose
// value is 2. Text that matches no word gives nothing instead of a default.
template <class E>
std::optional<E> word_of(View text) {
  const auto& words = json::EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// Treats an attribute set to "" like one that was never set, so the optional fields filled through
// it never hold an empty string.
std::optional<std::string> present(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// The contexts the item lies outside of for the reader: one of its values
// (its own, then those it inherits) belongs to the context, and the
// reader's current value there is none of them.
std::vector<std::string> outside_contexts(const Store& s, const Index& index, const Item& it,
                                          const std::optional<std::string>& reader) {
  std::vector<std::string> out;
  if (it.contexts.empty() && it.inherited_contexts.empty()) return out;
  const std::map<std::string, std::string>* current = index.reader_contexts(reader);
  // A reader with no current values lies in no context, so nothing can be outside for them.
  if (!current || current->empty()) return out;
  // Own values go first, which also fixes the order of the answer: contexts found through them
  // come before those found only through inherited values.
  std::vector<std::string> values = it.contexts;
  for (const InheritedContext& ic : it.inherited_contexts) values.push_back(ic.value);
  for (const std::string& v : values) {
    const std::optional<std::string> kind = contexts::context_of_value(s, v);
    // Values that belong to no context say nothing here, and a context reached through several
    // values is listed once.
    if (!kind || std::find(out.begin(), out.end(), *kind) != out.end()) continue;
    auto now = current->find(*kind);
    // The reader's value is looked for among all the item's values, not only `v`. With values
    // {office, home} of one context and a reader now at home, the check at office finds home in
    // the list and the context is not reported; with {office} alone it is.
    if (now != current->end() && std::find(values.begin(), values.end(), now->second) == values.end())
      out.push_back(*kind);
  }
  return out;
}
}

// ------------------------------------------------------------- building

std::optional<Item> Store::build_item(std::string_view id, const Index& index) const {
  // The Item is made inside the optional and filled there, so a finished one is not copied over. A
  // failed build empties the optional, which drops whatever was half filled.
  std::optional<Item> out(std::in_place);
  if (!build_item_into(id, index, *out)) out.reset();
  return out;
}

// Answers false both when `fill_item` refuses the id and when it throws, since `built` then keeps
// its initial false. After a throw `out` may be partly written, so callers must not use it on
// false.
bool Store::build_item_into(std::string_view id, const Index& index, Item& out, ItemParts parts,
                            std::optional<std::int64_t> at) const {
  bool built = false;
  const bool ok = isolate::isolated([&] { return "reading the item " + std::string(id); },
                                    [&] { built = fill_item(id, index, out, parts, false, at); });
  return ok && built;
}

// An unknown id, a deleted item and a build that threw all come back as the same not-found error;
// only the throw also leaves a line on the error output.
Result<Item> Store::get_item(std::string_view id, std::optional<std::int64_t> at) const {
  Item item;
  if (!build_item_into(id, *index(), item, kAllItemParts, at)) return Error::item_not_found(std::string(id));
  return item;
}

// Goes to `fill_item` directly to pass `deleted_too`, and repeats the isolation that
// `build_item_into` otherwise gives.
Result<Item> Store::get_item_even_deleted(std::string_view id) const {
  Item item;
  bool built = false;
  const auto idx = index();
  const bool ok = isolate::isolated([&] { return "reading the item " + std::string(id); },
                                    [&] { built = fill_item(id, *idx, item, kAllItemParts, true); });
  if (!ok || !built) return Error::item_not_found(std::string(id));
  return item;
}

// Without the isolated section an exception from a read reaches the caller, instead of being
// reported and turned into an empty answer.
std::optional<Item> Store::build_item_unguarded(std::string_view id, const Index& index) const {
  std::optional<Item> out(std::in_place);
  if (!fill_item(id, index, *out, kAllItemParts)) out.reset();
  return out;
}

bool Store::fill_item(std::string_view id_in, const Index& index, Item& it, ItemParts parts, bool deleted_too,
                      std::optional<std::int64_t> at) const {
  // Refusal comes before the first write, so an id that is no item, or a deleted one not asked
  // for, leaves `it` as it was.
  if (!entities::is_item(*this, id_in) || (entities::is_deleted(*this, id_in) && !deleted_too)) return false;
  const std::string_view id = id_in;  // a view of the log's copy keeps the reads below from comparing texts
  // One time serves every time-dependent answer below, so snooze, goal, lock and availability
  // agree within one item. A given `at` takes the place of the clock; when neither Rest nor Snooze
  // is asked for, the time is 0 and goes unread.
  const bool rest = has_part(parts, ItemPart::Rest);
  // Read only where a part needs it: a listing builds an item a row.
  const std::int64_t now = at ? *at : rest || has_part(parts, ItemPart::Snooze) ? clock_->now_ms() : 0;
  it.id = id;
  it.type = entities::type_of(*this, id);
  it.title = reads::str_attr(*this, id, "title").value_or("");
  it.list = present(reads::str_attr(*this, id, "list"));
  it.status = status::status_with(*this, id, index.children());
  // Assigned below only if the attribute exists, so without the reset a reused Item would keep the
  // priority of the row before it.
  it.priority.reset();
  if (auto p = reads::str_view(*this, id, "priority")) it.priority = word_of<Priority>(*p);
  // A listing fills one item again and again: the keys come in order, so
  // entries it already has are written over in place (ordering keys run to
  // kilobytes) and the others taken out.
  auto kept = it.order.begin();
  // `kept` walks the old entries alongside the facts. With old lists {a, c} and facts for a and b:
  // a is overwritten and `kept` moves to c, b is inserted before c, and c is erased after the
  // loop, leaving {a, b}.
  if (has_part(parts, ItemPart::Order))
    for (const auto& af : log_.attrs_with_prefix(id, "order/")) {
      if (!af.attr.starts_with("order/")) break;
      // A cleared key counts as no key. `kept` does not move for it, so an old entry for that list
      // is taken out by a later step.
      if (!af.fact.v.is_string() || af.fact.v.get_ref<const std::string&>().empty()) continue;
      // Skips the six characters of "order/": "order/today" names the list "today".
      const View list = af.attr.substr(6);
      const std::string& key = af.fact.v.get_ref<const std::string&>();
      while (kept != it.order.end() && kept->first < list) kept = it.order.erase(kept);
      if (kept != it.order.end() && kept->first == list) {
        kept->second.assign(key);
        ++kept;
      } else {
        // `kept` is the first entry greater than `list`, or the end, which is the exact spot for
        // the hint. It stays valid and is still the next old entry to compare.
        it.order.emplace_hint(kept, std::string(list), key);
      }
    }
  // If the Order part was not asked for, `kept` is still at the beginning and this empties the
  // map, so no keys of an earlier row remain.
  it.order.erase(kept, it.order.end());
  it.created_at = entities::created_at(*this, id);
  if (has_part(parts, ItemPart::Tags)) it.tags = entities::members(*this, id, "tag/");
  if (has_part(parts, ItemPart::Contexts)) {
    // Its own and inherited contexts, kept in the snapshot.
    const ItemContexts& contexts = index.context_for(id);
    // Both lists must be set before `outside_contexts`, which reads them from the item.
    it.contexts = contexts.own;
    it.inherited_contexts = contexts.inherited;
    it.outside_context = outside_contexts(*this, index, it, bound_caller()->reader());
  }
  if (has_part(parts, ItemPart::Assignee)) {
    it.assignee = present(reads::str_attr(*this, id, "assignee"));
    it.executor = create::executor_of(*this, id);
  }
  if (has_part(parts, ItemPart::Parent)) it.relations.parent = present(reads::str_attr(*this, id, "parent"));
  if (has_part(parts, ItemPart::Decisions)) {
    it.comments = index.comments(id);
    // Of requests c1 and c2, with a comment c3 that resolves c1, only c2 stays open. Cleared first
    // because the loop only appends.
    it.open_decisions.clear();
    for (const Comment& c : it.comments) {
      if (c.kind != CommentKind::DecisionRequest || c.withdrawn) continue;
      bool answered = false;
      for (const Comment& r : it.comments) answered = answered || (r.resolves && *r.resolves == c.id);
      if (!answered) it.open_decisions.push_back(c.id);
    }
  }
  if (has_part(parts, ItemPart::Snooze)) it.snooze = locks::snooze_of(*this, id, now);
  if (has_part(parts, ItemPart::CustomScript)) it.custom_script = present(reads::str_attr(*this, id, "custom_script"));
  if (has_part(parts, ItemPart::SmartNext)) it.smart_next = smart_scores::smart_score(*this, id);
  // Everything below belongs to Rest, so Detail has no effect unless Rest is asked for too.
  if (!rest) return true;
  const bool detail = has_part(parts, ItemPart::Detail);

  // A ticket's description is read even without Detail, because the refinement gaps are worked out
  // from it.
  if (detail || it.type == ItemType::Ticket) it.description = reads::str_attr(*this, id, "description").value_or("");
  // Only a ticket is refined or not, from what its description holds.
  if (it.type == ItemType::Ticket) {
    it.refinement_gaps = checklist::refinement_gaps(it.description, store::bridge_wrote_description(*this, id));
    it.refined = it.refinement_gaps.empty();
  } else {
    it.refinement_gaps.clear();
    // Unset means the question does not apply, which differs from false, a ticket with gaps.
    it.refined.reset();
  }
  it.projects = entities::members(*this, id, "project/");
  it.when.due = time_resolve::when_raw(*this, id, time::Output::Due);
  it.when.available = time_resolve::when_raw(*this, id, time::Output::Available);
  it.recurrence = series::recurrence_of(*this, id);
  it.completions = series::completions_of(*this, id);
  if (detail) {
    for (const std::string& key : entities::members(*this, id, "alert/"))
      if (auto n = alerts::offset_of(key)) it.alerts.push_back(Alert{AlertAnchor::Due, *n});
  }

  // Relations, both sides.
  Relations& rel = it.relations;
  rel.blocked_by = entities::members(*this, id, "blocked_by/");
  for (const std::string& b : rel.blocked_by)
    if (relations::blocked_by_kind(*this, id, b) == BlockKind::Implementation)
      rel.blocked_by_implementation.push_back(b);
  // These come from the snapshot because the facts behind them sit on the other items: a
  // `blocked_by/` fact is kept on the blocked item, not on its blocker.
  rel.blocks = index.blocked_items(id);
  rel.blocks_implementation = index.implementation_blocks(id);
  rel.children = index.children_of(id);
  rel.related_to = entities::members(*this, id, "related_to/");
  // The relation may be recorded on either item, so both sides are merged. Own {b, d} and {a, b}
  // from the snapshot become {b, d, a}, and the sort then gives {a, b, d}.
  for (const std::string& r : index.related_from(id))
    if (std::find(rel.related_to.begin(), rel.related_to.end(), r) == rel.related_to.end()) rel.related_to.push_back(r);
  std::sort(rel.related_to.begin(), rel.related_to.end());
  rel.duplicate_of = present(reads::str_attr(*this, id, "duplicate_of"));
  rel.duplicates = index.duplicates(id);
  rel.merged_into = present(reads::str_attr(*this, id, "merged_into"));
  rel.merged_from = entities::members(*this, id, "merged_from/");

  if (detail) {
    for (const auto& af : log_.attrs_with_prefix(id, "attachment/")) {
      if (!af.attr.starts_with("attachment/")) break;
      // An entry that is not an object, or that does not read as an Attachment, is left out
      // without failing the item.
      if (!af.fact.v.is_object()) continue;
      auto a = json::read<Attachment>(json::In(af.fact.v));
      if (a.ok()) it.attachments.push_back(std::move(a).value());
    }
  }
  it.web_links = web_links::grouped_web_links(*this, id);
  if (detail) it.legacy_ids = entities::members(*this, id, "legacy_id/");
  it.deleted = entities::is_deleted(*this, id);
  it.archived = archiving::is_archived(*this, id);
  if (detail) it.archive_loaded = archiving::archive_loaded(*this, id);
  // The bound keeps the cast from wrapping: 4294967296 would otherwise become 0. Such a value
  // leaves the estimate unset.
  if (const json::Value* v = reads::value_of(*this, id, "estimated_minutes"))
    if (auto n = as_u64(*v); n && *n <= 0xffffffffu) it.estimated_minutes = static_cast<std::uint32_t>(*n);
  if (detail) {
    it.prompt = reads::str_attr(*this, id, "prompt");
    it.script = read_as<Script>(reads::value_of(*this, id, "script"));
    it.instance_of = present(reads::str_attr(*this, id, "instance_of"));
  }
  if (auto r = series::occurrence_rank(*this, id); r && *r <= 0xffffffffu)
    it.occurrence = static_cast<std::uint32_t>(*r);
  // Only a boolean true makes a template; a value of another type counts as false.
  if (const json::Value* v = reads::value_of(*this, id, "template")) it.template_ = v->is_boolean() && v->get<bool>();
  it.frequency = read_as<frequency::Frequency>(reads::value_of(*this, id, "frequency"));
  it.goal = goals::goal_progress(*this, id, now);
  it.goal_of = present(reads::str_attr(*this, id, "goal_of"));
  if (detail) {
    if (const json::Value* v = reads::value_of(*this, id, "result"); v && !v->is_null()) it.result = *v;
    // Takes the winning fact rather than its value alone, because the time of the run is the
    // fact's own timestamp.
    if (const Fact* f = log_.winner(id, "last_run"); f && !f->v.is_null()) {
      it.last_run = f->v;
      it.last_run_at = f->ts;
    }
  }
  if (const json::Value* v = reads::value_of(*this, id, "next_run_at")) it.next_run_at = as_i64(*v);
  if (detail) it.waiting_for = events::event_waits(*this, id, now);

  const locks::RunState runs = locks::run_state(*this, id, now);
  it.failures_in_a_row = runs.failures;
  // Thirty minutes in milliseconds, 1,800,000, after the last failure: one at 10:00 gives 10:30.
  // It is not compared with `now`, so it can lie in the past.
  if (runs.last_failure_at) it.retry_at = *runs.last_failure_at + 30 * 60 * 1000;
  it.lock = locks::lock_of(*this, id, now);
  if (detail) it.inbox = lists::in_inbox(*this, id);
  it.short_id = projects::short_id(*this, index, id);
  // Built from the type and title set at the top, so those must be filled first.
  it.url = links::item_url(it.type, id, it.title);
  it.color = present(reads::str_attr(*this, id, "color"));
  if (detail) {
    it.prefix = present(reads::str_attr(*this, id, "prefix"));
    it.github_repo = present(reads::str_attr(*this, id, "github_repo"));
    it.sentry_project = present(reads::str_attr(*this, id, "sentry_project"));
    it.flag = present(reads::str_attr(*this, id, "flag"));
    it.flag_removal = present(reads::str_attr(*this, id, "flag_removal"));
    it.release_step = release_steps::release_step_of(*this, id);
    it.posthog_project = present(reads::str_attr(*this, id, "posthog_project"));
    it.flag_state = feature_flags::flag_state(*this, id);
    it.flag_request = read_as<FlagRequest>(reads::value_of(*this, id, "flag_request"));
  }

  // `blocked_by` keeps every recorded blocker, `blockers` only those still in force, and `blocked`
  // follows from the latter. If a no longer blocks, {a, b} gives blockers {b} and the item is
  // still blocked.
  for (const std::string& b : rel.blocked_by)
    if (relations::still_blocks(*this, id, b)) it.blockers.push_back(b);
  it.blocked = !it.blockers.empty();
  it.available = serving::is_available(*this, id, now);
  it.next_occurrence = series::occurrence_to_complete(*this, id);
  it.source = present(reads::str_attr(*this, id, "source"));
  it.source_url = present(reads::str_attr(*this, id, "source_url"));
  if (detail) {
    it.triage_reason = present(reads::str_attr(*this, id, "triage_reason"));
    // A code that matches no RejectReason word leaves the field empty, while the free-text reason
    // above is kept as written.
    if (auto c = reads::str_view(*this, id, "triage_reason_code")) it.triage_reason_code = word_of<RejectReason>(*c);
  }
  it.updated_at = entities::updated_at(*this, id);
  return true;
}

}  // namespace orvane
