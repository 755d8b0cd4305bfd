/*
 * Records agents' proposals to change one field of an item, or to merge two items, together with
 * the decision on each, as facts in the store. A proposal is its own row, pending until an
 * "outcome" fact is written on it; the functions that decide or turn around a single proposal
 * first go through pending_row, which refuses a row that has one. Agents suggest and withdraw,
 * while people accept, refuse and turn merges around, and withdraw_changed ends pending rows that
 * a change of the item has overtaken. Values are checked when suggested, by the checks of the
 * operation that would apply them, but accepting here only records the decision. Readers collect
 * raw rows with rows_on or all_rows and mostly shape them with from_row.
 */
#include "store/activity/suggestions.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/text.h"
#include "model/json_extra.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/items/field_edits.h"
#include "store/items/merge.h"
#include "store/people/participants.h"
#include "store/items/retype.h"
#include "store/queries.h"
#include "store/statuses.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {
namespace {

// Both the value write_suggestion gives the row's "kind" and the key all_rows looks rows up by, so
// the two have to stay the same.
constexpr std::string_view kKind = "change_suggestion";

std::string quoted(std::string_view s) { return "\xE2\x80\x9C" + std::string(s) + "\xE2\x80\x9D"; }

// An id that is no participant gives false before its type is asked for.
bool is_agent(const Store& store, std::string_view participant) {
  return entities::is_participant(store, participant) && participants::participant_type(store, participant) == ParticipantType::Agent;
}

// Missing, empty and white-space reasons all come back as nullopt, so callers that require a
// reason test one thing, and refuse_suggestion stores none rather than an empty text.
std::optional<std::string> reason_text(std::optional<std::string_view> reason) {
  if (!reason) return std::nullopt;
  std::string_view t = trim_white_space(*reason);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

using json::member;
using json::text_member;

// A member that is absent or not an integer reads as nullopt, so a decision without a usable "at"
// has no time instead of failing the read.
std::optional<std::int64_t> int_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  return m->get<std::int64_t>();
}

// The item's value of a field, as a pending suggestion shows it.
json::Value current_value(const json::Value& item_json, std::string_view field) {
  // A missing member reads as null, so withdraw_changed sees no change between a field left out of
  // one form and null in the other.
  if (const json::Value* v = member(item_json, field)) return *v;
  return nullptr;
}

// Turns a raw row into the form callers see. The item_forms map, when given, keeps each item's
// JSON by id, so a list with ten pending suggestions on one item serialises it once; with nullptr
// the form is built for this call alone.
ChangeSuggestion from_row(const Store& store, queries::SuggestionRow row, const Index& index,
                          std::map<std::string, json::Value>* item_forms) {
  ChangeSuggestion s;
  s.id = row.id;
  s.item = row.item;
  s.field = row.field.value_or("");
  s.value = row.value;
  s.reason = row.reason.value_or("");
  // Without an author fact, the writer of the kind fact stands as the author; without a kind fact
  // either, the author is empty and the time is 0.
  s.author = row.author.value_or(row.kind ? row.kind->by : "");
  s.suggested_at = row.kind ? row.kind->ts : 0;
  s.replaces = row.replaces;
  // The item may not build. The suggestion is still returned then, with no short id or title
  // filled in and, unless it is a merge, no current value.
  std::optional<Item> item = store.build_item(row.item, index);
  if (item) {
    s.short_id = item->short_id;
    s.title = item->title;
  }
  if (row.outcome) {
    const json::Value& o = *row.outcome;
    if (auto st = text_member(o, "state"))
      if (auto w = json::from_word<SuggestionState>(*st)) s.state = *w;
    s.decided_by = text_member(o, "by");
    s.decided_at = int_member(o, "at");
    s.decision_reason = text_member(o, "reason");
    if (auto m = text_member(o, "motive")) s.motive = json::from_word<RefusalMotive>(*m);
    if (auto a = text_member(o, "auto")) s.auto_withdrawal = json::from_word<AutoWithdrawal>(*a);
    s.replaced_by = text_member(o, "replaced_by");
  }
  // Only a pending suggestion is shown beside the item's present value: after a decision the item
  // may have moved on, and the comparison would mislead.
  if (s.state == SuggestionState::Pending) {
    // A merge names no field of the item's JSON to look up, so the pair itself is repeated as the
    // current value.
    if (s.field == "merge") {
      s.current = s.value;
    } else if (item) {
      json::Value* form = nullptr;
      json::Value local;
      if (item_forms) {
        auto it = item_forms->find(s.item);
        // Addresses of std::map elements stay valid as others are added, so the pointer taken
        // below holds while the map grows.
        if (it == item_forms->end()) it = item_forms->emplace(s.item, item->to_json()).first;
        form = &it->second;
      } else {
        local = item->to_json();
        form = &local;
      }
      s.current = current_value(*form, s.field);
    }
  }
  return s;
}

// Reads one row by running the shared reader over a run of a single id, with no item to filter on;
// nullopt when the id gives no suggestion.
std::optional<queries::SuggestionRow> row_of(const Store& store, std::string_view id) {
  const queries::IdRun ids{id};
  std::size_t pos = 0;
  return queries::change_suggestion(store.log(), ids, pos, std::nullopt);
}

// Every suggestion row on the item (and merges that would fold it in).
std::vector<queries::SuggestionRow> rows_on(const Store& store, std::string_view item) {
  // The log's dependents of the item are candidates only: the reader below picks out the
  // suggestions among them. Callers that want just the item's own rows still compare row.item,
  // since a merge can be here for its other side.
  const auto& deps = store.log().dependents_of(item);
  queries::IdRun ids(deps.begin(), deps.end());
  // std::unique removes only neighbours that are equal, so the sort has to come first; an id left
  // in twice could give its suggestion twice.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<queries::SuggestionRow> out;
  std::size_t pos = 0;
  while (auto row = queries::change_suggestion(store.log(), ids, pos, item)) out.push_back(std::move(*row));
  return out;
}

std::vector<queries::SuggestionRow> all_rows(const Store& store) {
  const auto index = store.index();
  queries::IdRun ids;
  for (const Sym& id : index->of_kind(kKind)) ids.push_back(id);
  std::vector<queries::SuggestionRow> out;
  std::size_t pos = 0;
  while (auto row = queries::change_suggestion(store.log(), ids, pos, std::nullopt)) out.push_back(std::move(*row));
  return out;
}

// Pending is not a stored state but the absence of an outcome, so writing an outcome of any state
// ends it.
bool is_pending(const queries::SuggestionRow& row) { return !row.outcome; }

// The part shared by all decisions: state, who and when. Callers add their own members (reason,
// motive, auto, replaced_by) before writing it, and from_row reads them back under the same names.
json::Value outcome(const Store& store, SuggestionState state, std::string_view by) {
  json::Value o = json::Value::object();
  o["state"] = std::string(json::word(state));
  o["by"] = std::string(by);
  o["at"] = store.write_time();
  return o;
}

// The gate before a decision: it tells an unknown id from one already decided. A second refusal,
// for example, fails with "already refused" and leaves the first outcome as it was.
Result<queries::SuggestionRow> pending_row(const Store& store, std::string_view id) {
  auto row = row_of(store, id);
  if (!row) return store::invalid("suggestion", "no suggestion " + quoted(id));
  if (!is_pending(*row)) {
    std::string state = "decided";
    if (auto st = text_member(*row->outcome, "state")) state = *st;
    return store::invalid("suggestion", "this suggestion is already " + state + ": only a pending one changes");
  }
  return *row;
}

// A value of the right shape for the field.
Result<void> check_shape(const Store& store, std::string_view item, std::string_view field, const json::Value& v) {
  // The fallback for fields with no rule of their own below: text or null.
  auto text_or_null = [&]() -> Result<void> {
    if (v.is_null() || v.is_string()) return {};
    return store::invalid(field, "a text or null");
  };
  if (field == "status") {
    if (!v.is_string()) return store::invalid("status", "a status id or name");
    // Resolved against the statuses of the item's present type, so a status of another type is
    // refused here; the resolved value is dropped and the suggestion keeps the text as given.
    ORV_TRY(statuses::resolve(entities::type_of(store, item), v.get_ref<const std::string&>()));
    return {};
  }
  if (field == "type") {
    if (!v.is_string()) return store::invalid("type", "a type word");
    ORV_TRY(item_type_from_str(v.get_ref<const std::string&>()));
    return {};
  }
  if (field == "title") {
    if (!v.is_string() || is_blank(v.get_ref<const std::string&>()))
      return store::invalid("title", "a title cannot be emptied");
    return {};
  }
  if (field == "estimated_minutes") {
    // The upper bound is the largest std::uint32_t, which update_of casts to: 4294967295 passes,
    // while 4294967296 would wrap to 0 and is refused here.
    if (v.is_null() || (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
                        v.get<std::int64_t>() <= std::int64_t{4294967295}))
      return {};
    return store::invalid("estimated_minutes", "a number of minutes or null");
  }
  if (field == "projects" || field == "tags" || field == "contexts" || field == "legacy_ids") {
    if (v.is_null()) return {};
    if (!v.is_array()) return store::invalid(field, "a list of texts or null");
    // Each element is checked because list_edit reads them all as strings without looking.
    for (const json::Value& e : v)
      if (!e.is_string()) return store::invalid(field, "a list of texts or null");
    return {};
  }
  if (field == "due" || field == "available" || field == "recurrence") {
    if (v.is_null() || v.is_object()) return {};
    return store::invalid(field, "an object or null");
  }
  if (field == "executor") {
    // Null is refused too: an executor is one of two words and has no cleared form.
    if (v == json::Value("human") || v == json::Value("agent")) return {};
    return store::invalid("executor", "\"human\" or \"agent\"");
  }
  return text_or_null();
}

// A text edit as the update tool reads it: null or blank clears.
FieldEdit<std::string> text_edit(const json::Value& v) {
  // Needs null or a string, which check_shape has settled: get_ref on another type would throw.
  // The null test comes first for the same reason.
  if (v.is_null() || is_blank(v.get_ref<const std::string&>())) return FieldEdit<std::string>::clear();
  return FieldEdit<std::string>::set(v.get<std::string>());
}

FieldEdit<std::vector<std::string>> list_edit(const json::Value& v) {
  // Null gives an edit that sets an empty list, not a clear, so null and [] mean the same for list
  // fields.
  std::vector<std::string> out;
  if (v.is_array())
    for (const json::Value& e : v) out.push_back(e.get<std::string>());
  return FieldEdit<std::vector<std::string>>::set(std::move(out));
}

// For fields whose value is an object read into a type of its own. check_shape saw only that it is
// an object; a member that does not read is found here, and the reader's message is reported under
// the field's name.
template <class T>
Result<FieldEdit<T>> typed_edit(std::string_view field, const json::Value& v) {
  if (v.is_null()) return FieldEdit<T>::clear();
  auto read = json::read<T>(json::In(v));
  if (!read.ok()) return store::invalid(field, read.error().message);
  return FieldEdit<T>::set(std::move(read).value());
}

// The one-field update that accepting a change of an ordinary field makes,
// from a value of the right shape.
Result<ItemUpdate> update_of(std::string_view field, const json::Value& v) {
  // At most one branch matches, so the other edits keep their defaults and the update touches a
  // single field. A field with no branch, such as "status" or "type", would give an update that
  // changes nothing; check_value handles those two before calling.
  ItemUpdate u;
  if (field == "title") u.title = FieldEdit<std::string>::set(v.get<std::string>());
  if (field == "description") u.description = text_edit(v);
  if (field == "list") u.list = text_edit(v);
  if (field == "assignee") u.assignee = text_edit(v);
  if (field == "prompt") u.prompt = text_edit(v);
  if (field == "custom_script") u.custom_script = text_edit(v);
  if (field == "source") u.source = text_edit(v);
  if (field == "source_url") u.source_url = text_edit(v);
  if (field == "prefix") u.prefix = text_edit(v);
  if (field == "projects") u.projects = list_edit(v);
  if (field == "tags") u.tags = list_edit(v);
  if (field == "contexts") u.contexts = list_edit(v);
  if (field == "legacy_ids") u.legacy_ids = list_edit(v);
  if (field == "priority") {
    // Null and blank text keep this clear; other text must read as a priority or the whole update
    // fails.
    u.priority = FieldEdit<Priority>::clear();
    if (v.is_string() && !is_blank(v.get_ref<const std::string&>())) {
      ORV_ASSIGN(const Priority p, priority_from_str(v.get_ref<const std::string&>()));
      u.priority = FieldEdit<Priority>::set(p);
    }
  }
  if (field == "estimated_minutes")
    u.estimated_minutes = v.is_null() ? FieldEdit<std::uint32_t>::clear()
                                      : FieldEdit<std::uint32_t>::set(static_cast<std::uint32_t>(v.get<std::int64_t>()));
  // check_shape lets through only "human" and "agent", so whatever is not "agent" here is "human".
  if (field == "executor")
    u.executor = FieldEdit<Executor>::set(v == json::Value("agent") ? Executor::agent() : Executor::human());
  if (field == "due") {
    ORV_ASSIGN(u.due, typed_edit<time::When>(field, v));
  }
  if (field == "available") {
    ORV_ASSIGN(u.available, typed_edit<time::When>(field, v));
  }
  if (field == "recurrence") {
    ORV_ASSIGN(u.recurrence, typed_edit<Recurrence>(field, v));
  }
  return u;
}

// A value that accepting could write: the shape, then the value checks of
// the operation that applies it, with their errors. What the item's other
// fields (maybe suggested too) or who accepts decide is left for the
// acceptance.
Result<void> check_value(const Store& store, std::string_view item, std::string_view field, const json::Value& v) {
  // Must run first: the code below reads the value as the type its field calls for, without
  // testing it again.
  ORV_TRY(check_shape(store, item, field, v));
  // The shape check has already resolved the status, which is all that is checked for it at this
  // stage.
  if (field == "status") return {};
  if (field == "type") {
    ORV_ASSIGN(const ItemType to, item_type_from_str(v.get_ref<const std::string&>()));
    return retype::check_change(store, item, to);
  }
  ORV_ASSIGN(const ItemUpdate update, update_of(field, v));
  return field_edits::check_update(store, item, update);
}

// The new suggestion's facts, and the pending one it replaces marked so.
Result<void> write_suggestion(Store& store, const std::string& id, std::string_view item, std::string_view field,
                              const json::Value& value, const std::string& reason, std::string_view participant,
                              const std::optional<std::string>& replaced) {
  // Both callers run this inside store.atomically, so the new row and the outcome of the one it
  // replaces belong to one operation. The two end up linked both ways: the new row names the old
  // in "replaces", and the old one's outcome names the new in "replaced_by".
  Rows rows{{"kind", std::string(kKind)}, {"item", std::string(item)}, {"field", std::string(field)},
            {"value", value},             {"reason", reason},         {"author", std::string(participant)}};
  if (replaced) rows.emplace_back("replaces", *replaced);
  ORV_TRY(store.write(id, std::move(rows)));
  if (!replaced) return {};
  json::Value o = outcome(store, SuggestionState::Replaced, participant);
  o["replaced_by"] = id;
  return store.w1(*replaced, "outcome", std::move(o));
}

// `written` is the fact the entry reports and may be null, in which case the access point, session
// and batch stay unset. Author and time are passed in because, for a decision, they come from the
// outcome's own members.
ActivityEntry entry(const Store& store, const Fact* written, std::string_view author, std::int64_t at,
                    ActivityKind kind, std::string field, json::Value value) {
  ActivityEntry e;
  if (written) {
    e.access_point = "access_point:" + std::string(written->dev);
    if (written->ses) e.session = std::string(*written->ses);
    if (written->bat) e.batch = std::string(*written->bat);
  }
  e.author = std::string(author);
  e.timestamp = at;
  e.kind = kind;
  e.field = std::move(field);
  e.new_value = std::move(value);
  e.author_kind = participants::participant_type(store, author);
  return e;
}

}  // namespace

Result<std::string> suggestions::suggest_change(Store& store, std::string_view item, std::string_view participant,
                                                std::string_view field, const json::Value& value,
                                                std::optional<std::string_view> reason) {
  if (!is_agent(store, participant)) return store::invalid("participant", "only an agent suggests a change: a human changes the field");
  const std::optional<std::string> why = reason_text(reason);
  if (!why) return store::invalid("reason", "a suggestion says why: the evidence and its source");
  if (std::find(kFields.begin(), kFields.end(), field) == kFields.end())
    return store::invalid("field", quoted(field) + " is not a field a suggestion changes");
  ORV_TRY(entities::require_item(store, item));
  // Existing is not enough: an item can pass require_item and no longer be live, and is then
  // reported as not found.
  if (!entities::is_live_item(store, item)) return Error::item_not_found(std::string(item));
  ORV_TRY(check_value(store, item, field, value));
  return store.atomically([&]() -> Result<std::string> {
    const std::string id = store.new_id_at(store.write_time());
    std::optional<std::string> replaced;
    // Looks for the pending suggestion the new one supersedes: same item and same field, whoever
    // wrote it. A second suggestion for "title" replaces the first, while one for "due" stands
    // beside it. The row.item test leaves out merges listed for their other side.
    for (const auto& row : rows_on(store, item))
      if (is_pending(row) && row.item == item && row.field == field) replaced = row.id;
    ORV_TRY(write_suggestion(store, id, item, field, value, *why, participant, replaced));
    return id;
  });
}

Result<std::string> suggestions::suggest_merge(Store& store, std::string_view keep, std::string_view merged,
                                               std::string_view participant, std::optional<std::string_view> reason) {
  if (!is_agent(store, participant))
    return store::invalid("participant", "only an agent suggests a merge: a human merges from the \xC2\xAB Link \xC2\xBB menu");
  const std::optional<std::string> why = reason_text(reason);
  if (!why) return store::invalid("reason", "a suggestion says why: the evidence and its source");
  ORV_TRY(entities::require_item(store, keep));
  ORV_TRY(entities::require_item(store, merged));
  // Both sides have to be open; this is tested before the general merge check so that a closed
  // item gets its own message.
  if (status::status_group(store, keep) == StatusGroup::Closed || status::status_group(store, merged) == StatusGroup::Closed)
    return store::invalid("merged", "a closed item is not merged");
  ORV_TRY(merge::check_mergeable(store, keep, merged));
  return store.atomically([&]() -> Result<std::string> {
    const std::string id = store.new_id_at(store.write_time());
    std::optional<std::string> replaced;
    for (const auto& row : rows_on(store, keep)) {
      if (!is_pending(row) || row.field != "merge") continue;
      const auto k = text_member(row.value, "keep"), m = text_member(row.value, "merged");
      // The pair counts in either direction. With {keep: B, merged: A} pending, suggesting keep A
      // and merged B replaces it, so two opposite merges of the same items do not wait side by
      // side. A member missing from the stored value equals neither id.
      if ((k == keep && m == merged) || (k == merged && m == keep)) replaced = row.id;
    }
    const json::Value value{{"keep", std::string(keep)}, {"merged", std::string(merged)}};
    // The row is filed under the item that is kept, a rule swap_merge_suggestion preserves.
    ORV_TRY(write_suggestion(store, id, keep, "merge", value, *why, participant, replaced));
    return id;
  });
}

Result<void> suggestions::withdraw_suggestion(Store& store, std::string_view id, std::string_view participant,
                                              std::optional<std::string_view> reason) {
  if (!is_agent(store, participant))
    return store::invalid("participant", "only an agent withdraws a suggestion: a human refuses it");
  const std::optional<std::string> why = reason_text(reason);
  if (!why) return store::invalid("reason", "a withdrawal says why");
  ORV_TRY(pending_row(store, id));
  json::Value o = outcome(store, SuggestionState::Withdrawn, participant);
  o["reason"] = *why;
  return store.w1(id, "outcome", std::move(o));
}

// Records the acceptance and hands back what was accepted; the item itself is not changed here, so
// applying the value is the caller's part. Once the outcome is written the row is no longer
// pending, and withdraw_changed passes over it when the item then changes.
Result<ChangeSuggestion> suggestions::mark_accepted(Store& store, std::string_view id, std::string_view participant) {
  if (!participants::is_person(store, participant))
    return store::invalid("participant", "only a person accepts a suggestion: an agent suggests it");
  ORV_TRY(pending_row(store, id));
  // Read before the outcome is written, so the returned suggestion is still in its pending form,
  // with the item's current value beside the suggested one.
  ORV_ASSIGN(ChangeSuggestion s, get_suggestion(store, id));
  ORV_TRY(store.w1(id, "outcome", outcome(store, SuggestionState::Accepted, participant)));
  return s;
}

Result<void> suggestions::refuse_suggestion(Store& store, std::string_view id, std::string_view participant,
                                            std::optional<RefusalMotive> motive,
                                            std::optional<std::string_view> reason) {
  if (!participants::is_person(store, participant))
    return store::invalid("participant", "only a person refuses a suggestion: an agent withdraws it");
  ORV_TRY(pending_row(store, id));
  json::Value o = outcome(store, SuggestionState::Refused, participant);
  // A refusal always carries a motive, NotDoneYet when the person gives none; the free-text reason
  // is optional, unlike for a withdrawal.
  o["motive"] = std::string(json::word(motive.value_or(RefusalMotive::NotDoneYet)));
  if (auto why = reason_text(reason)) o["reason"] = *why;
  return store.w1(id, "outcome", std::move(o));
}

// Rewrites the pending row in place, keeping its id, author and reason. With keep A and merged B,
// the row moves to item B and its value becomes {keep: B, merged: A}.
Result<void> suggestions::swap_merge_suggestion(Store& store, std::string_view id, std::string_view participant) {
  if (!participants::is_person(store, participant))
    return store::invalid("participant", "only a person turns a merge around: an agent suggests it");
  ORV_ASSIGN(const queries::SuggestionRow row, pending_row(store, id));
  const auto keep = text_member(row.value, "keep"), merged = text_member(row.value, "merged");
  if (row.field != "merge" || !keep || !merged) return store::invalid("suggestion", "not a merge suggestion");
  // Checked again with the sides exchanged, since the earlier check was made for the other
  // direction.
  ORV_TRY(merge::check_mergeable(store, *merged, *keep));
  // Item and value go in one write: the row's item has to be the kept one, and changing only the
  // value would leave it filed under the item to be folded in.
  return store.write(id, {{"item", *merged}, {"value", json::Value{{"keep", *merged}, {"merged", *keep}}}});
}

Result<ChangeSuggestion> suggestions::get_suggestion(const Store& store, std::string_view id) {
  auto row = row_of(store, id);
  if (!row) return store::invalid("suggestion", "no suggestion " + quoted(id));
  const auto index = store.index();
  // A single suggestion has no item form to share, hence no map.
  return from_row(store, std::move(*row), *index, nullptr);
}

std::vector<ChangeSuggestion> suggestions::list_suggestions(const Store& store, const Query& q) {
  std::vector<queries::SuggestionRow> rows;
  if (q.item) {
    rows = rows_on(store, *q.item);
  } else {
    rows = all_rows(store);
  }
  const auto index = store.index();
  std::map<std::string, json::Value> forms;
  std::vector<ChangeSuggestion> out;
  for (auto& row : rows) {
    // Tested on the raw row, before the item is built and serialised for nothing; the other
    // filters need the shaped suggestion.
    if (q.field && row.field != *q.field) continue;
    ChangeSuggestion s = from_row(store, std::move(row), *index, &forms);
    if (q.state && s.state != *q.state) continue;
    if (q.author && s.author != *q.author) continue;
    // Keeps what was suggested or decided since then. With since = 100, one suggested at 40 and
    // decided at 120 stays, while one suggested at 40 and still pending is left out.
    if (q.since && s.suggested_at < *q.since && !(s.decided_at && *s.decided_at >= *q.since)) continue;
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const ChangeSuggestion& a, const ChangeSuggestion& b) {
    // The id breaks ties, so suggestions made at the same time keep a fixed order.
    return std::tie(a.suggested_at, a.id) < std::tie(b.suggested_at, b.id);
  });
  return out;
}

// Groups the pending suggestions by item. As the list comes oldest first, items appear in the
// order of their oldest pending suggestion, and each group is oldest first too.
std::vector<ItemSuggestions> suggestions::pending_suggestions(const Store& store) {
  Query q;
  q.state = SuggestionState::Pending;
  std::vector<ItemSuggestions> out;
  // Holds positions in `out`, not pointers: the vector moves its elements when it grows.
  std::map<std::string, std::size_t> at;
  const auto index = store.index();
  for (ChangeSuggestion& s : list_suggestions(store, q)) {
    auto it = at.find(s.item);
    if (it == at.end()) {
      std::optional<Item> item = store.build_item(s.item, *index);
      // An item that cannot be built gets no group, and its suggestions are left out of the
      // result.
      if (!item) continue;
      ItemSuggestions group;
      group.item = item->id;
      group.short_id = item->short_id;
      group.title = item->title;
      group.type = item->type;
      group.status = item->status;
      it = at.emplace(s.item, out.size()).first;
      out.push_back(std::move(group));
    }
    out[it->second].suggestions.push_back(std::move(s));
  }
  return out;
}

std::vector<SuggestionStats> suggestions::suggestion_stats(const Store& store, std::optional<std::string_view> author) {
  // Listed once without filters and shared by every field's count; the author is applied in the
  // per-field function. A field for which that returns nothing has no row.
  const std::vector<ChangeSuggestion> all = list_suggestions(store, Query{});
  std::vector<SuggestionStats> out;
  for (std::string_view field : kFields)
    if (auto st = suggestion_stats_for_field(all, field, author)) out.push_back(std::move(*st));
  if (auto st = suggestion_stats_for_field(all, "merge", author)) out.push_back(std::move(*st));
  return out;
}

// To be called after the item has changed, with `before` its JSON from ahead of the change; the
// present state is read from the store here. Merges come along from either side, so deleting or
// closing the item that would be folded in ends the merge suggestion too.
Result<void> suggestions::withdraw_changed(Store& store, std::string_view item, const json::Value& before) {
  std::vector<queries::SuggestionRow> pending;
  for (auto& row : rows_on(store, item))
    if (is_pending(row)) pending.push_back(std::move(row));
  if (pending.empty()) return {};
  const bool deleted = entities::is_deleted(store, item);
  // Deletion takes precedence: a deleted item's status group is not asked for, and the recorded
  // cause is ItemDeleted even if it was closed as well.
  const bool closed = !deleted && status::status_group(store, item) == StatusGroup::Closed;
  json::Value now;
  if (!closed && !deleted) {
    auto built = store.get_item(item);
    // With no present form there is nothing to compare against, so the suggestions stay pending.
    if (!built.ok()) return {};
    now = built->to_json();
  }
  for (const auto& row : pending) {
    std::optional<AutoWithdrawal> why;
    if (deleted) {
      why = AutoWithdrawal::ItemDeleted;
    } else if (closed) {
      why = AutoWithdrawal::ItemClosed;
    } else if (row.field != "merge" && row.item == item) {
      const std::string field = row.field.value_or("");
      // A field absent from `before` does not count as changed. With title "A" before and "B" now,
      // a pending title suggestion is withdrawn, while one for the description stays if that text
      // is the same.
      if (member(before, field) && current_value(before, field) != current_value(now, field))
        why = AutoWithdrawal::FieldChanged;
    }
    if (!why) continue;
    // The decider is the author of the change under way, who may be a person; the "auto" member is
    // what tells this from an agent's own withdrawal.
    json::Value o = outcome(store, SuggestionState::Withdrawn, store.current_author());
    o["auto"] = std::string(json::word(*why));
    ORV_TRY(store.w1(row.id, "outcome", std::move(o)));
  }
  return {};
}

// True as well for an item that is only the side to be folded in by a pending merge, as rows_on
// lists those.
bool suggestions::has_pending(const Store& store, std::string_view item) {
  for (const auto& row : rows_on(store, item))
    if (is_pending(row)) return true;
  return false;
}

// Each suggestion gives up to two entries, one for its making and one for its outcome, so a
// decided one shows twice in the item's history.
std::vector<ActivityEntry> suggestions::suggestion_activity(const Store& store, std::string_view item) {
  std::vector<ActivityEntry> out;
  for (const auto& row : rows_on(store, item)) {
    const std::string field = row.field.value_or("");
    if (row.kind)
      out.push_back(entry(store, row.kind, row.author.value_or(row.kind->by), row.kind->ts, ActivityKind::Suggested, field,
                          json::Value{{"suggestion", row.id}, {"value", row.value},
                                      {"reason", row.reason ? json::Value(*row.reason) : json::Value()}}));
    if (!row.outcome) continue;
    const json::Value& o = *row.outcome;
    const std::string state = text_member(o, "state").value_or("");
    // Withdrawn is the fallback: it covers the "withdrawn" state and any word not matched below.
    ActivityKind kind = ActivityKind::SuggestionWithdrawn;
    if (state == "accepted") kind = ActivityKind::SuggestionAccepted;
    else if (state == "refused") kind = ActivityKind::SuggestionRefused;
    else if (state == "replaced") kind = ActivityKind::SuggestionReplaced;
    // The entry carries the whole outcome, with its reason, motive or replaced_by if present, plus
    // the suggestion's id to tie it to the entry of its making.
    json::Value v = o;
    v["suggestion"] = row.id;
    out.push_back(entry(store, store.log().winner(row.id, "outcome"), text_member(o, "by").value_or(""),
                        int_member(o, "at").value_or(0), kind, field, std::move(v)));
  }
  // The sort has to be stable: a suggestion made and decided at the same timestamp keeps its
  // making ahead of its outcome, the order they were added in.
  std::stable_sort(out.begin(), out.end(),
                   [](const ActivityEntry& a, const ActivityEntry& b) { return a.timestamp < b.timestamp; });
  return out;
}

}  // namespace orvane
