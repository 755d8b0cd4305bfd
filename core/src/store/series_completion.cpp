// Completing an occurrence of a recurring item: the completion, the closing
// of a chain item, its successor and the note of a late completion; and
// the undoing of it all when a completed chain item is reopened.
//
// The successor and the late entry have ids every device derives alike, so
// two devices that complete the same occurrence before a sync write to the
// same entities instead of splitting the series.
#include <algorithm>

#include "model/base_fields.h"
#include "store/series_repair.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/time_internal.h"
#include "base/text.h"

namespace orvane {

namespace {

std::optional<Priority> priority_of(const Store& s, std::string_view id) {
  auto text = s.str_view(id, "priority");
  if (!text) return std::nullopt;
  const auto& words = json::EnumWords<Priority>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == *text) return static_cast<Priority>(i);
  return std::nullopt;
}

std::optional<std::uint32_t> estimate_of(const Store& s, std::string_view id) {
  const json::Value* v = s.value_of(id, "estimated_minutes");
  if (!v) return std::nullopt;
  auto n = store::time_detail::uint64_of(*v);
  if (!n || *n > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

bool present(const json::Value* v) { return v && !v->is_null(); }

// The fields a successor takes over from the occurrence it follows.
Result<Rows> successor_rows(const Store& s, std::string_view id, std::string_view next, std::int64_t start) {
  const ItemType type = s.type_of(id);
  BaseFields f;
  f.title = s.str_attr(id, "title").value_or(std::string());
  if (auto d = s.str_attr(id, "description"); d && !is_blank(*d)) f.description = std::move(d);
  f.list = s.live_list_of(id);
  for (std::string& p : s.members(id, "project/"))
    if (s.is_live_project(p)) f.projects.push_back(std::move(p));
  f.tags = s.members(id, "tag/");
  // Only what can still be given: a context value or an assignee that is
  // gone would fail the creation after the occurrence was closed, and the
  // series would end without a word.
  f.contexts = s.item_contexts(id, s.live_context_values());
  std::optional<Executor> follows;
  if (auto a = s.str_attr(id, "assignee"); a && !a->empty())
    if (auto kind = s.assignee_executor(*a); kind.ok()) {
      f.assignee = std::move(a);
      follows = *kind;
    }
  if (present(s.value_of(id, "executor"))) {
    const Executor own = s.executor_of(id);
    if (!follows || *follows == own) f.executor = own;
  }
  f.priority = priority_of(s, id);
  f.due = s.when_raw(id, time::Output::Due);
  f.estimated_minutes = estimate_of(s, id);
  f.recurrence = s.recurrence_of(id);
  ORV_ASSIGN(Rows rows, s.item_facts(type, f));

  for (const char* attr : {"prompt", "script"})
    if (const json::Value* v = s.value_of(id, attr); present(v)) rows.emplace_back(attr, *v);
  if (const json::Value* v = s.value_of(id, "available"); present(v))
    rows.emplace_back("available", instances::successor_available(id, next, start, *v));
  for (const std::string& key : s.members(id, "alert/")) rows.emplace_back("alert/" + key, json::Value(true));
  if (auto p = s.prior_after(id)) rows.emplace_back("series_prior", p->to_json());
  rows.emplace_back("occurrence", json::Value(s.occurrence_rank(id).value_or(0) + 1));
  rows.emplace_back("previous", json::Value(std::string(id)));
  return rows;
}

Result<void> note_late(Store& s, std::string_view id, std::int64_t start, std::int64_t end, const Interval& next) {
  const std::string entry = s.late_log_id(id, start);
  const bool exists = s.log().facts_of(entry).begin() != s.log().facts_of(entry).end();
  if (exists && s.is_kind(entry, "log") && !s.is_deleted(entry)) return {};
  const tz::Zone* zone = store::time_detail::zone_of(s);
  Rows rows;
  rows.emplace_back("kind", json::Value("log"));
  rows.emplace_back("item", json::Value(std::string(id)));
  rows.emplace_back("author", json::Value(std::string(store::system::kParticipant)));
  rows.emplace_back("text", json::Value("Done late (due " + instances::local_text(end, zone) +
                                        "). The next occurrence jumped to the next slot still to come: " +
                                        instances::local_text(next.start, zone) + "."));
  if (exists && s.is_deleted(entry)) rows.emplace_back("deleted", json::Value(false));
  return s.write(entry, std::move(rows));
}

}  // namespace

Result<void> Store::complete_occurrence(std::string_view id, std::int64_t start, std::int64_t end) {
  if (!in_operation()) return atomically([&] { return complete_occurrence(id, start, end); });
  const ItemType type = type_of(id);
  const json::Value done(std::string(statuses::done_status(type)));
  // A chain item that was completed already stands for no occurrence any
  // more: its successor carries the series.
  if (chains(id) && status_group(id) == StatusGroup::Closed && instance_occurrence_start(id)) return {};

  // 1. and 2.
  const std::int64_t now_ms = now();
  json::Value completion = json::Value::object();
  completion["done_at"] = now_ms;
  ORV_TRY(w1(id, "completion/" + std::to_string(start), std::move(completion)));

  // 3. One item that collects its completions.
  if (!chains(id)) {
    if (occurrence_to_complete(id)) return {};
    return w1(id, "status", done);
  }

  // 4.
  const std::optional<Interval> next = occurrence_to_complete(id);
  Rows closing;
  closing.emplace_back("status", done);
  closing.emplace_back("occurrence_start", json::Value(start));
  ORV_TRY(write(id, std::move(closing)));
  if (!next) return {};

  // 5. Another open item already carries the series on.
  const std::string successor = successor_id(id);
  if (auto key = series_key(id)) {
    auto groups = open_occurrences_by_series();
    auto it = groups.find(*key);
    if (it != groups.end()) {
      std::vector<OpenOccurrence> rest;
      for (const OpenOccurrence& o : it->second)
        if (o.id != id) rest.push_back(o);
      std::sort(rest.begin(), rest.end());
      if (!rest.empty() && rest.back().id != successor)
        return fold_prior({std::string(id), rest.back().id}, rest.back().id);
    }
  }

  // 6.
  const std::int64_t now2 = now();
  const bool exists = log_.facts_of(successor).begin() != log_.facts_of(successor).end();
  if (!exists || is_deleted(successor)) {
    ORV_ASSIGN(Rows rows, successor_rows(*this, id, successor, start));
    ORV_TRY(in_batch([&]() { return write(successor, std::move(rows)); }));
  }

  // 7.
  if (end >= now2) return {};
  return note_late(*this, id, start, end, *next);
}

Result<void> Store::reopen_allowed(std::string_view id) const {
  auto successor = live_successor(id);
  if (!successor) return {};
  const Fact* prev = log_.winner(*successor, "previous");
  bool untouched = prev != nullptr;
  if (untouched)
    for (const Fact& f : log_.facts_of(*successor))
      if (f.ts > prev->ts && !is_rule_copy(f)) {
        untouched = false;
        break;
      }
  if (untouched && !index()->comments(*successor).empty()) untouched = false;
  if (untouched) return {};
  auto item = get_item(*successor);
  return Error::next_occurrence_touched(item.ok() ? item->short_id : *successor);
}

Result<void> Store::chain_reopened(std::string_view id) {
  if (!in_operation()) return atomically([&] { return chain_reopened(id); });
  auto start = instance_occurrence_start(id);
  if (!start) return {};
  const std::string key = "completion/" + std::to_string(*start);
  if (const json::Value* c = value_of(id, key); c && !c->is_null()) ORV_TRY(w1(id, key, json::Value()));
  ORV_TRY(w1(id, "occurrence_start", json::Value()));
  const std::string entry = late_log_id(id, *start);
  if (is_kind(entry, "log") && !is_deleted(entry)) ORV_TRY(w1(entry, "deleted", json::Value(true)));
  if (auto successor = live_successor(id)) ORV_TRY(w1(*successor, "deleted", json::Value(true)));
  return {};
}

}  // namespace orvane
