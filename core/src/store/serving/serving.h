// The names the serving operations give their records, and the readable
// durations of the feed's reasons.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/people/agent_keys.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"
#include "store/store.h"

namespace orvane {
struct Heartbeat;
struct SavedView;
}  // namespace orvane

namespace orvane::serving {

struct KeptFeed;

// Available: its available time has started, it is not snoozed, and its
// frequency goal (if any) still wants instances this period.
bool is_available(const Store& store, std::string_view id, std::int64_t now);

// May the built item be handed out now (at the clock's time, or `now`).
bool is_distributable(const Store& store, const Item& item);

bool is_distributable_at(const Store& store, const Item& item, std::int64_t now);

// "session:" + the caller's session id, else + the access point id.
std::string serve_entity(const Store& store, const Caller& caller);

struct WhatsNextOptions {
  std::optional<std::uint32_t> available_minutes;
  std::int32_t utc_offset_min = 0;
  bool no_lock = false;
  bool budget_tight = false;
  bool assigned_only = false;
  // Release steps stay in the feed's listing: only for the listing's
  // what's-next mode read by a reader that is no person.
  bool release_steps = false;
};

struct Suggestion {
  Item item;
  std::string reason;
};

// The serving feed for the participant; locks the first item unless
// `no_lock`. Opens decision requests on work that keeps failing first.
Result<std::vector<Suggestion>> whats_next(Store& store, std::string_view participant, const WhatsNextOptions& options);

// The feed with its reasons alone, as the caller reads it: no
// escalation, no lock, nothing written (the listing's what's-next mode).
std::vector<Suggestion> serving_feed(const Store& store, const Caller& caller, std::string_view participant,
                                     const WhatsNextOptions& options, std::int64_t now);

// Writes an item's text (appended to the string); called on any of a few
// threads at once.
using ItemWriter = std::function<void(const Item&, std::string&)>;

// One served row as text: the item's id, the text `write` gave it, and
// its reason.
struct WrittenRow {
  std::string id;
  std::string text;
  std::string reason;
  // A kept answer's text (store/serving/feed_cache.h) in place of `text`,
  // held by the feed the row came in.
  const std::string* kept = nullptr;
  // The kept text's pretty copy, when the answer keeps one.
  const std::string* pretty = nullptr;
  std::string_view written() const { return kept ? std::string_view(*kept) : std::string_view(text); }
};

// serving_feed's rows, each item written by `write` as it is built
// instead of kept.
std::vector<WrittenRow> serving_feed_written(const Store& store, const Caller& caller, std::string_view participant,
                                             const WhatsNextOptions& options, std::int64_t now,
                                             const ItemWriter& write);

// What whats_next_written served: the rows, and the first row's item
// whole when the call locked it.
struct WrittenFeed {
  std::vector<WrittenRow> rows;
  std::optional<Item> locked;
  // What the rows' kept texts belong to.
  std::shared_ptr<const void> holds;
  // Asked `kept_whole`: the kept answer whose rows are served, in place of
  // `rows`, at `now`; the locked first row's reason then stands in
  // `locked_reason`.
  std::shared_ptr<const KeptFeed> kept;
  std::int64_t now = 0;
  std::string locked_reason;
};

// whats_next with its rows as serving_feed_written gives them: the same
// escalation, lock, items and reasons. Named by `kept_as`, a writer whose
// text depends on the item alone lets an answer that takes no lock be kept
// and served again while the log and what the rows read of the clock stay
// as they were (store/serving/feed_cache.h). With `pretty_level` (0 or
// more), each kept row also keeps the pretty copy of its text as it stands
// at that bracket depth (base/pretty_text.h), made once. With
// `kept_whole`, a kept answer is given as it is kept (`kept`), its rows not
// copied out.
Result<WrittenFeed> whats_next_written(Store& store, std::string_view participant, const WhatsNextOptions& options,
                                       const ItemWriter& write, std::string_view kept_as = {},
                                       int pretty_level = -1, bool kept_whole = false);

// A decision request on the third failure in a row, once; whether one
// was opened. Read at `at` when given, else at the clock's instant.
Result<bool> escalate_failures(Store& store, std::string_view item, std::optional<std::int64_t> at = std::nullopt);

// The participant's `heartbeat_view` when it names a live view.
std::optional<std::string> heartbeat_view_id(const Store& store, std::string_view participant);

// The view's items as the participant is served them, the first one
// locked unless `no_lock`; nothing for a service.
Result<std::vector<Suggestion>> serve_view(Store& store, const SavedView& view, std::string_view participant,
                                           std::optional<std::string_view> project, const WhatsNextOptions& options,
                                           bool assigned_only);

Result<std::vector<Suggestion>> queue_next(Store& store, std::string_view queue, std::string_view participant,
                                           std::optional<std::string_view> project, const WhatsNextOptions& options);

// The chosen heartbeat view served as the participant, else what's next
// with the whats_next preset (the record is in store/serving/serving.h).
Result<Heartbeat> heartbeat(Store& store, std::string_view participant, const WhatsNextOptions& options);

// The key of the caller's session entity, where locks and served
// occurrences are noted.
inline std::string session_key(const Store& store, const Caller& caller) {
  return serving::serve_entity(store, caller);
}

// The caller's reader (the context reader, else the author) is a
// person; false for an agent, a service or an unknown id.
bool reader_is_human(const Store& store, const Caller& caller);

}  // namespace orvane::serving

namespace orvane::whats_next {

using Suggestion = serving::Suggestion;
using Options = serving::WhatsNextOptions;

// "45 min", "3 h 5 min", "2 d 4 h": minutes rounded down, never negative.
std::string readable_duration(std::int64_t ms);

}  // namespace orvane::whats_next

namespace orvane {

// What a heartbeat served: the participant's view (none when what's next
// served it), the entries, and the protocol with its preset's name.
struct Heartbeat {
  std::optional<SavedView> view;
  std::vector<serving::Suggestion> entries;
  std::optional<std::string> protocol;
  std::optional<std::string> preset;
};

}  // namespace orvane
