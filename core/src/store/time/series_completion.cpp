// Completing an occurrence of a recurring item: the completion, the closing
// of a chain item, its successor and the note of a late completion; and
// the undoing of it all when a completed chain item is reopened.
//
// The successor and the late entry have ids every device derives alike, so
// two devices that complete the same occurrence before a sync write to the
// same entities instead of splitting the series.
#include <algorithm>

#include "base/text.h"
#include "model/base_fields.h"
#include "store/people/contexts.h"
#include "store/items/create.h"
#include "store/items/lists.h"
#include "store/items/projects.h"
#include "store/reads.h"
#include "store/system.h"
#include "store/time/series.h"
#include "store/time/series_repair.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/time/time_internal.h"
#include "store/time/time_zone.h"
#include "store/time/time_resolve.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

namespace {

// The position of the word is the enum value, so the word list and the enum must keep the same
// order. An unknown word gives no priority.
std::optional<Priority> priority_of(const Store& s, std::string_view id) {
  auto text = reads::str_view(s, id, "priority");
  if (!text) return std::nullopt;
  const auto& words = json::EnumWords<Priority>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == *text) return static_cast<Priority>(i);
  return std::nullopt;
}

// An estimate beyond 32 bits is dropped, not cut down to fit.
std::optional<std::uint32_t> estimate_of(const Store& s, std::string_view id) {
  const json::Value* v = reads::value_of(s, id, "estimated_minutes");
  if (!v) return std::nullopt;
  auto n = store::time_detail::uint64_of(*v);
  if (!n || *n > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// A null value stands for a cleared field, as chain_reopened writes it, so a found value is not
// enough.
bool present(const json::Value* v) { return v && !v->is_null(); }

// The fields a successor takes over from the occurrence it follows.
Result<Rows> successor_rows(const Store& s, std::string_view id, std::string_view next, std::int64_t start) {
  const ItemType type = entities::type_of(s, id);
  BaseFields f;
  f.title = reads::str_attr(s, id, "title").value_or(std::string());
  // A blank description is left out, so the successor gets none instead of an empty text.
  if (auto d = reads::str_attr(s, id, "description"); d && !is_blank(*d)) f.description = std::move(d);
  f.list = lists::live_list_of(s, id);
  for (std::string& p : entities::members(s, id, "project/"))
    if (projects::is_live_project(s, p)) f.projects.push_back(std::move(p));
  f.tags = entities::members(s, id, "tag/");
  // Only what can still be given: a context value or an assignee that is
  // gone would fail the creation after the occurrence was closed, and the
  // series would end without a word.
  f.contexts = contexts::item_contexts(s, id, contexts::live_context_values(s));
  std::optional<Executor> follows;
  if (auto a = reads::str_attr(s, id, "assignee"); a && !a->empty())
    if (auto kind = create::assignee_executor(s, *a); kind.ok()) {
      f.assignee = std::move(a);
      follows = *kind;
    }
  if (present(reads::value_of(s, id, "executor"))) {
    const Executor own = create::executor_of(s, id);
    // With an assignee the item's own executor is carried over only if both agree; otherwise it is
    // left out and the assignee's kind is not contradicted.
    if (!follows || *follows == own) f.executor = own;
  }
  f.priority = priority_of(s, id);
  f.due = time_resolve::when_raw(s, id, time::Output::Due);
  f.estimated_minutes = estimate_of(s, id);
  f.recurrence = series::recurrence_of(s, id);
  ORV_ASSIGN(Rows rows, create::item_facts(s, type, f));

  for (const char* attr : {"prompt", "script"})
    if (const json::Value* v = reads::value_of(s, id, attr); present(v)) rows.emplace_back(attr, *v);
  // Unlike the due, which is taken over with no shift here, the availability is worked out anew
  // from the completed start and the successor's id.
  if (const json::Value* v = reads::value_of(s, id, "available"); present(v))
    rows.emplace_back("available", instances::successor_available(id, next, start, *v));
  for (const std::string& key : entities::members(s, id, "alert/")) rows.emplace_back("alert/" + key, json::Value(true));
  // The completion must already be written when this runs, as complete_occurrence does, or the
  // history handed on would lack the occurrence just completed.
  if (auto p = series::prior_after(s, id)) rows.emplace_back("series_prior", p->to_json());
  // An item without a rank counts as 0, so its first successor gets 1.
  rows.emplace_back("occurrence", json::Value(series::occurrence_rank(s, id).value_or(0) + 1));
  // live_successor recognises the successor by this link. Written together with the rule, it also
  // marks that rule as a copy for is_rule_copy, not as an edit by hand.
  rows.emplace_back("previous", json::Value(std::string(id)));
  return rows;
}

Result<void> note_late(Store& s, std::string_view id, std::int64_t start, std::int64_t end, const Interval& next) {
  const std::string entry = series::late_log_id(s, id, start);
  const bool exists = s.log().facts_of(entry).begin() != s.log().facts_of(entry).end();
  // An entry that still stands is left alone, so completing the same occurrence again adds no
  // second note.
  if (exists && entities::is_kind(s, entry, "log") && !entities::is_deleted(s, entry)) return {};
  const tz::Zone* zone = time_zone::zone_of(s);
  Rows rows;
  rows.emplace_back("kind", json::Value("log"));
  rows.emplace_back("item", json::Value(std::string(id)));
  rows.emplace_back("author", json::Value(std::string(store::system::kParticipant)));
  rows.emplace_back("text", json::Value("Done late (due " + instances::local_text(end, zone) +
                                        "). The next occurrence jumped to the next slot still to come: " +
                                        instances::local_text(next.start, zone) + "."));
  // Brings back an entry that chain_reopened withdrew, since the same occurrence always leads to
  // the same id.
  if (exists && entities::is_deleted(s, entry)) rows.emplace_back("deleted", json::Value(false));
  return s.write(entry, std::move(rows));
}

}  // namespace

Result<void> series::complete_occurrence(Store& store, std::string_view id, std::int64_t start, std::int64_t end) {
  // Outside an operation the call runs itself again within one, so that all the writes below
  // belong together.
  if (!store.in_operation())
    return store.atomically([&] { return series::complete_occurrence(store, id, start, end); });
  const ItemType type = entities::type_of(store, id);
  const json::Value done(std::string(statuses::done_status(type)));
  // A chain item that was completed already stands for no occurrence any
  // more: its successor carries the series.
  if (series::chains(store, id) && status::status_group(store, id) == StatusGroup::Closed &&
      series::instance_occurrence_start(store, id))
    return {};

  // 1. and 2.
  const std::int64_t now_ms = store.now();
  json::Value completion = json::Value::object();
  completion["done_at"] = now_ms;
  // The key is the occurrence's start, so completing the same occurrence twice writes to one
  // attribute and does not count as two completions.
  ORV_TRY(store.w1(id, "completion/" + std::to_string(start), std::move(completion)));

  // 3. One item that collects its completions.
  if (!series::chains(store, id)) {
    // Asked after the completion is written: an occurrence still to come keeps the item open, and
    // only a series that has ended closes it.
    if (series::occurrence_to_complete(store, id)) return {};
    return store.w1(id, "status", done);
  }

  // 4.
  const std::optional<Interval> next = series::occurrence_to_complete(store, id);
  Rows closing;
  closing.emplace_back("status", done);
  // The start is kept with the closing because chain_reopened needs it to find the completion and
  // the late entry again.
  closing.emplace_back("occurrence_start", json::Value(start));
  ORV_TRY(store.write(id, std::move(closing)));
  // The series has ended: the item stays closed and gets no successor.
  if (!next) return {};

  // 5. Another open item already carries the series on.
  const std::string successor = series::successor_id(store, id);
  if (auto key = series::series_key(store, id)) {
    auto groups = series::open_occurrences_by_series(store);
    auto it = groups.find(*key);
    if (it != groups.end()) {
      std::vector<OpenOccurrence> rest;
      for (const OpenOccurrence& o : it->second)
        if (o.id != id) rest.push_back(o);
      std::sort(rest.begin(), rest.end());
      // The greatest by rank, creation time and id carries the series on. If that is this item's
      // own successor, the steps below handle it; any other takes over the history, and no second
      // open item is created.
      if (!rest.empty() && rest.back().id != successor)
        return series::fold_prior(store, {std::string(id), rest.back().id}, rest.back().id);
    }
  }

  // 6.
  const std::int64_t now2 = store.now();
  const bool exists = store.log().facts_of(successor).begin() != store.log().facts_of(successor).end();
  // A successor that already stands is not written again, so changes made to it are kept.
  if (!exists || entities::is_deleted(store, successor)) {
    ORV_ASSIGN(Rows rows, successor_rows(store, id, successor, start));
    ORV_TRY(store.in_batch([&]() { return store.write(successor, std::move(rows)); }));
  }

  // 7.
  if (end >= now2) return {};
  return note_late(store, id, start, end, *next);
}

Result<void> series::reopen_allowed(const Store& store, std::string_view id) {
  auto successor = series::live_successor(store, id);
  if (!successor) return {};
  const Fact* prev = store.log().winner(*successor, "previous");
  bool untouched = prev != nullptr;
  if (untouched)
    for (const Fact& f : store.log().facts_of(*successor))
      if (f.ts > prev->ts && !series::is_rule_copy(store, f)) {
        untouched = false;
        break;
      }
  if (untouched && !store.index()->comments(*successor).empty()) untouched = false;
  if (untouched) return {};
  auto item = store.get_item(*successor);
  // When the successor cannot be read as an item, the error names it by its full id.
  return Error::next_occurrence_touched(item.ok() ? item->short_id : *successor);
}

Result<void> series::chain_reopened(Store& store, std::string_view id) {
  if (!store.in_operation()) return store.atomically([&] { return series::chain_reopened(store, id); });
  // The start is read before it is cleared below, since the completion key and the late entry's id
  // both derive from it. Without one there is nothing to undo.
  auto start = series::instance_occurrence_start(store, id);
  if (!start) return {};
  const std::string key = "completion/" + std::to_string(*start);
  if (const json::Value* c = reads::value_of(store, id, key); c && !c->is_null())
    ORV_TRY(store.w1(id, key, json::Value()));
  ORV_TRY(store.w1(id, "occurrence_start", json::Value()));
  const std::string entry = series::late_log_id(store, id, *start);
  if (entities::is_kind(store, entry, "log") && !entities::is_deleted(store, entry)) ORV_TRY(store.w1(entry, "deleted", json::Value(true)));
  // The successor is withdrawn here whatever was changed in it; reopen_allowed is the test for
  // that. Once deleted, it can be written again under the same id when the item is completed anew.
  if (auto successor = series::live_successor(store, id)) ORV_TRY(store.w1(*successor, "deleted", json::Value(true)));
  return {};
}

}  // namespace orvane
