/*
 * Runs a single focus session kept as facts on one entity: a session id, a domain, an end time, a
 * start time and one "shown/" mark for each item put on the list. Entering or extending writes
 * those facts and then has refresh_focus add marks for as many items as there is room for. The
 * rows themselves are not stored: focus_items rebuilds them from the marks and the current items
 * at each read. A mark counts only while its value equals the running session id, so a new session
 * starts with an empty list although old marks stay in the log.
 */
#include "store/serving/focus.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "model/filter.h"
#include "store/people/contexts.h"
#include "store/listing.h"
#include "store/reads.h"
#include "store/serving/serving.h"
#include "store/items/status.h"

namespace orvane {
namespace {

constexpr std::string_view kWorkContext = "ctx-work";
// An item without an estimate counts for half an hour; without a duration
// the list shows five items.
constexpr std::int64_t kDefaultMinutes = 30;
constexpr std::size_t kUntimedRows = 5;
constexpr std::int64_t kMinute = 60000;

std::optional<std::string> running_session(const Store& store) {
  return reads::str_attr(store, focus::kEntity, "session");
}

// No minutes at all passes and means a focus without an end; only an explicit zero is refused.
Result<void> check_minutes(std::optional<std::uint32_t> minutes) {
  if (minutes && *minutes == 0) return Error::invalid_value("minutes", "a focus lasts at least one minute");
  return {};
}

// Without minutes this gives a null to be written, not skipped, so that it replaces the end time
// left by an earlier focus.
json::Value until_of(const Store& store, std::optional<std::uint32_t> minutes) {
  if (!minutes) return json::Value();
  return json::Value(store.now() + static_cast<std::int64_t>(*minutes) * kMinute);
}

bool in_domain(const Item& item, std::string_view domain) {
  if (std::find(item.contexts.begin(), item.contexts.end(), domain) != item.contexts.end()) return true;
  return std::any_of(item.inherited_contexts.begin(), item.inherited_contexts.end(),
                     [&](const InheritedContext& c) { return c.value == domain; });
}

// The open items of the domain a person can do now, in the Smart next order.
std::vector<Item> candidates(const Store& store, std::string_view domain) {
  // The order of the result matters: refresh_focus takes items from the front until the room is
  // used up.
  Filter f;
  f.state = StateFilter::Open;
  f.depth = ListDepth::Items;
  const Caller nobody;
  std::vector<Item> out;
  const std::int64_t now = store.now();
  for (Item& item : listing::list_items_filtered(store, nobody, f, Sort::SmartNext)) {
    if (!in_domain(item, domain) || !serving::is_distributable_at(store, item, now)) continue;
    if (item.executor.kind != Executor::Kind::Human) continue;
    out.push_back(std::move(item));
  }
  return out;
}

// The occurrence of a recurring item completed since the focus started.
std::optional<std::int64_t> completed_in_focus(const Store& store, const Item& item) {
  // Picks the highest occurrence, not the one completed last: if occurrences 200 and then 100 were
  // done since the start, the result is 200. An item without a recurrence gives nothing, whatever
  // its completions.
  const json::Value* started = reads::value_of(store, focus::kEntity, "started");
  const std::optional<std::int64_t> since = started ? json::as_i64(*started) : std::nullopt;
  if (!since || !item.recurrence) return std::nullopt;
  std::optional<std::int64_t> latest;
  for (const Completion& c : item.completions)
    if (c.done_at >= *since && (!latest || c.occurrence > *latest)) latest = c.occurrence;
  return latest;
}

// The time left in whole minutes, a started minute counting whole: the
// clock moves on while a focus is entered, and 49:59.998 left still holds
// fifty minutes of work.
std::int64_t minutes_left(std::int64_t remaining_ms) { return (remaining_ms + kMinute - 1) / kMinute; }

// Marks which open rows still fit in the time left and which one is active.
void settle_rows(const Store& store, std::vector<focus::FocusRow>& rows) {
  const auto f = focus::focus(store);
  // -1 stands for a focus without an end; fits then keeps its default on every row.
  std::int64_t left = f && f->remaining_ms ? minutes_left(*f->remaining_ms) : -1;
  bool active = false;
  for (focus::FocusRow& r : rows) {
    if (r.done) continue;
    if (!active) r.active = active = true;
    if (left >= 0) {
      // Each open row uses up time in list order, even one that does not fit. With 50 minutes left
      // and rows of 30, 30 and 10, the first fits and leaves 20, the second does not and leaves 0,
      // so the third does not fit either.
      const std::int64_t need = r.item.estimated_minutes ? *r.item.estimated_minutes : kDefaultMinutes;
      r.fits = need <= left;
      left = std::max<std::int64_t>(0, left - need);
    }
  }
}

}  // namespace

Result<void> focus::enter_focus(Store& store, std::string_view domain, std::optional<std::uint32_t> minutes) {
  // A value that belongs to no context yields an empty optional, which differs from the work
  // context and is refused too.
  if (contexts::context_of_value(store, domain) != std::optional<std::string>(kWorkContext))
    return Error::invalid_value("domain", "value " + std::string(domain) + " is not a domain");
  ORV_TRY(check_minutes(minutes));
  return store.atomically([&]() -> Result<void> {
    Rows rows;
    if (store.log().facts_of(kEntity).empty()) rows.emplace_back("kind", json::Value("focus"));
    // The fresh id is what drops the previous session's marks from the list, even when the same
    // domain is entered again.
    rows.emplace_back("session", json::Value(store.new_id_at(store.write_time())));
    rows.emplace_back("domain", json::Value(std::string(domain)));
    rows.emplace_back("until", until_of(store, minutes));
    rows.emplace_back("started", json::Value(store.now()));
    ORV_TRY(store.write(kEntity, std::move(rows)));
    // Must follow the write above, since it reads the session, domain and end time back from the
    // store.
    ORV_TRY(refresh_focus(store));
    return {};
  });
}

Result<void> focus::extend_focus(Store& store, std::optional<std::uint32_t> minutes) {
  if (!running_session(store)) return Error::invalid_value("focus", "no focus to extend");
  ORV_TRY(check_minutes(minutes));
  return store.atomically([&]() -> Result<void> {
    // The new end counts from now, not from the old end: with 10 minutes left, extending by 30
    // leaves 30, not 40. Session and start stay, so the rows already shown and the completions
    // counted stay as well.
    ORV_TRY(store.w1(kEntity, "until", until_of(store, minutes)));
    ORV_TRY(refresh_focus(store));
    return {};
  });
}

Result<void> focus::exit_focus(Store& store) {
  if (!running_session(store)) return {};
  // Nulling the session is enough to end the focus; the other facts remain and are overwritten by
  // the next one.
  return store.w1(kEntity, "session", json::Value());
}

std::optional<focus::Focus> focus::focus(const Store& store) {
  if (!running_session(store)) return std::nullopt;
  Focus f;
  f.domain = reads::str_attr(store, kEntity, "domain").value_or("");
  if (const json::Value* until = reads::value_of(store, kEntity, "until")) f.until = json::as_i64(*until);
  if (f.until) {
    const std::int64_t now = store.now();
    // A focus past its end is still returned, with 0 remaining and finished set, until it is
    // exited or extended.
    f.remaining_ms = std::max<std::int64_t>(0, *f.until - now);
    f.finished = now >= *f.until;
  }
  return f;
}

std::vector<std::string> focus::focus_shown(const Store& store) {
  const std::optional<std::string> session = running_session(store);
  if (!session) return {};
  std::vector<std::tuple<std::int64_t, std::string, std::uint64_t, std::string>> shown;
  for (const auto& af : store.log().attrs_with_prefix(kEntity, "shown/")) {
    if (!af.attr.starts_with("shown/")) break;
    const Fact& f = af.fact;
    if (!f.v.is_string() || f.v.get_ref<const std::string&>() != *session) continue;
    // The tuple's order is the sort order: time of the mark first, then dev and seq for equal
    // times. 6 is the length of "shown/", leaving the item id.
    shown.emplace_back(f.ts, f.dev.str(), f.seq, std::string(af.attr.substr(6)));
  }
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> ids;
  for (auto& t : shown) ids.push_back(std::move(std::get<3>(t)));
  return ids;
}

std::vector<focus::FocusRow> focus::focus_items(const Store& store) {
  const auto f = focus(store);
  if (!f) return {};
  std::map<std::string, Item> open;
  for (Item& item : candidates(store, f->domain)) {
    // The id is copied out first because the item holding it is moved in the same call.
    std::string id = item.id;
    open.emplace(std::move(id), std::move(item));
  }
  std::vector<FocusRow> rows;
  for (const std::string& id : focus_shown(store)) {
    FocusRow row;
    if (auto it = open.find(id); it != open.end()) {
      row.item = std::move(it->second);
      open.erase(it);
      // A recurring item can still be open after an occurrence is completed, so it counts as done
      // here through that completion.
      if ((row.completed_occurrence = completed_in_focus(store, row.item))) row.done = true;
    } else {
      auto item = store.get_item(id);
      // A marked item that can no longer be read is left out; its mark stays.
      if (!item.ok()) continue;
      row.item = std::move(*item);
      row.completed_occurrence = completed_in_focus(store, row.item);
      // A shown item that left the domain or is out of reach is no row.
      if (status::status_group(store, id) != StatusGroup::Closed && !row.completed_occurrence) continue;
      row.done = true;
    }
    rows.push_back(std::move(row));
  }
  settle_rows(store, rows);
  return rows;
}

Result<std::vector<focus::FocusRow>> focus::refresh_focus(Store& store) {
  const auto f = focus(store);
  if (!f) return std::vector<FocusRow>{};
  // Safe to dereference: focus returns a value only while a session is running.
  const std::string session = *running_session(store);
  std::vector<FocusRow> rows = focus_items(store);
  std::set<std::string> shown;
  for (const FocusRow& r : rows) shown.insert(r.item.id);
  // Marked items that give no row are added too, so they are not marked a second time.
  for (const std::string& id : focus_shown(store)) shown.insert(id);
  // Room left: the open rows' estimates against the time, or five rows.
  std::size_t open_rows = 0;
  // Done rows take no room, so finishing an item lets the next refresh bring in another.
  std::int64_t need = 0;
  for (const FocusRow& r : rows)
    if (!r.done) {
      ++open_rows;
      need += r.item.estimated_minutes ? *r.item.estimated_minutes : kDefaultMinutes;
    }
  const std::optional<std::int64_t> left = f->remaining_ms ? std::optional<std::int64_t>(minutes_left(*f->remaining_ms))
                                                           : std::nullopt;
  Rows marks;
  for (const Item& item : candidates(store, f->domain)) {
    if (shown.count(item.id)) continue;
    const std::int64_t minutes = item.estimated_minutes ? *item.estimated_minutes : kDefaultMinutes;
    // Stops at the first item that does not fit instead of looking for a smaller one, which keeps
    // the Smart next order. With 50 minutes left and 30 taken, a 30-minute item ends the loop even
    // if a 10-minute one follows.
    if (left ? need + minutes > *left : open_rows >= kUntimedRows) break;
    need += minutes;
    ++open_rows;
    marks.emplace_back("shown/" + item.id, json::Value(session));
  }
  // With nothing new to show, no fact is written, so repeated refreshes do not grow the log.
  if (!marks.empty()) ORV_TRY(store.write(kEntity, std::move(marks)));
  // Read again so that the new marks become rows and fits and active are settled over the whole
  // list.
  return focus_items(store);
}

json::Value focus::to_json(const Focus& f) {
  // An absent value goes out as null, so the keys are present with or without an end time.
  auto opt = [](const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(); };
  return json::Value{{"domain", f.domain}, {"until", opt(f.until)}, {"remaining_ms", opt(f.remaining_ms)},
                     {"finished", f.finished}};
}

json::Value focus::to_json(const FocusRow& r) {
  return json::Value{{"item", r.item.to_json()},
                     {"fits", r.fits},
                     {"active", r.active},
                     {"done", r.done},
                     {"completed_occurrence", r.completed_occurrence ? json::Value(*r.completed_occurrence) : json::Value()}};
}

}  // namespace orvane
