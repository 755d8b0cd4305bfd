// What's next: the serving feed of a participant, its reasons, the lock on
// the first item, and the escalation of work that keeps failing.
#include "store/serving/serving.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>
#include <cstring>

#include "base/parallel.h"
#include "base/pretty_text.h"

#include "model/filter.h"
#include "store/caller_binding.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "store/reads.h"
#include "store/releases/in_flight.h"
#include "store/time/goals.h"
#include "store/listed_item.h"
#include "store/listing.h"
#include "store/serving/feed_cache.h"
#include "store/serving/feed_update.h"
#include "store/serving/locks.h"
#include "store/people/participants.h"
#include "store/time/series.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

namespace {

using serving::is_container_type;

constexpr std::int64_t kAgentLockMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;
// A recurring item waits this long after a completion before an agent is
// served it again.
constexpr std::int64_t kAfterCompletionMs = 600'000;

std::int64_t add_capped(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string priority_part(const std::optional<Priority>& p) {
  if (!p) return "empty (ranked as medium)";
  return "priority " + std::string(json::EnumWords<Priority>::words[static_cast<std::size_t>(*p)]);
}

}  // namespace

namespace whats_next {

std::string readable_duration(std::int64_t ms) {
  const std::int64_t minutes = std::max<std::int64_t>(ms, 0) / 60'000;
  const std::int64_t days = minutes / 1440, hours = minutes % 1440 / 60, mins = minutes % 60;
  if (days > 0) return std::to_string(days) + " d" + (hours ? " " + std::to_string(hours) + " h" : "");
  if (hours > 0) return std::to_string(hours) + " h" + (mins ? " " + std::to_string(mins) + " min" : "");
  return std::to_string(mins) + " min";
}

}  // namespace whats_next

Result<bool> serving::escalate_failures(Store& store, std::string_view item, std::optional<std::int64_t> at) {
  const std::int64_t now = at ? *at : store.now();
  const locks::RunState state = locks::run_state(store, item, now);
  if (!state.third_failure_at) return false;
  const std::int64_t third = *state.third_failure_at;
  ORV_ASSIGN(const Item built, store.get_item(item, now));
  for (const Comment& c : built.comments)
    if (c.kind == CommentKind::DecisionRequest && c.timestamp >= third) return false;

  std::string text = "Failed " + std::to_string(state.failures) + " times in a row";
  if (state.last_message && !state.last_message->empty()) text += ": " + *state.last_message;
  text += ". Retry, change the task, or stop it?";

  static const std::string kSystem = "participant-orvane";
  ORV_TRY(store.as(store.caller().as_author(kSystem),
                   [&] { return comments::request_decision(store, item, kSystem, text); }));
  return true;
}

namespace {

// A service is served nothing (none); an id that is no participant is
// served like an agent.
std::optional<bool> serves_agent(const Store& s, std::string_view participant) {
  if (auto p = participants::get_participant(s, participant)) {
    if (p->type == ParticipantType::Service) return std::nullopt;
    return p->type != ParticipantType::Human;
  }
  return true;
}

}  // namespace

namespace {

// What the feed's tests, its reasons and the summaries read: the item
// without its contexts and details.
constexpr ItemParts kServedParts =
    kAllItemParts & ~static_cast<ItemParts>(ItemPart::Contexts) & ~static_cast<ItemParts>(ItemPart::Detail);

// Below this many entries a chunk is not worth a thread.
constexpr std::size_t kMinChunk = 512;
// At most this many entities named by the instant their row might next
// change, the earliest ones; past the first instant of those left out the
// answer is built whole.
constexpr std::size_t kMostTimed = 4096;
// Below this many rows built again after a write a part is not worth a
// thread.
constexpr std::size_t kMinFollowChunk = 32;

}  // namespace

namespace {

// The feed's listing: who is served, and the listed rows in the feed's
// order with the due times the listing resolved.
struct FeedListing {
  bool agent = false;
  std::string who;
  std::map<std::string, std::string> served;
  std::shared_ptr<const Index> snapshot;
  std::vector<ListedItem> rows;
  std::vector<std::optional<time::Resolution>> dues;
};

// Of entities in time order, those before the instant of the
// kMostTimed-th, if there are more, and `below` brought down to it: those
// tied at the edge all go, as each one left out comes at or after it.
void keep_earliest_in_order(serving::TimedEntities& timed, std::int64_t& below) {
  if (timed.size() <= kMostTimed) return;
  below = std::min(below, timed[kMostTimed].first);
  timed.erase(std::lower_bound(timed.begin(), timed.end(), below,
                               [](const auto& entry, std::int64_t t) { return entry.first < t; }),
              timed.end());
}

// The earliest of the instants given to it, from any thread, and whether
// any of the entities it was given works a time out from another one.
// The entities whose instant falls before `note_below` are noted with it:
// the kMostTimed earliest, `note_below` brought down to the first instant
// left out, so that every entity whose instant falls before it is noted.
struct Horizon {
  std::atomic<std::int64_t> first{std::numeric_limits<std::int64_t>::max()};
  std::atomic<bool> refers{false};
  std::atomic<std::int64_t> note_below{std::numeric_limits<std::int64_t>::min()};
  std::mutex mu;
  serving::TimedEntities noted;
  void at(std::int64_t t) {
    std::int64_t seen = first.load(std::memory_order_relaxed);
    while (t < seen && !first.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
    }
  }
  void of(const Store& store, std::string_view id, std::int64_t now) {
    bool r = false;
    const std::int64_t t = serving::entity_horizon(store, id, now, &r);
    at(t);
    if (r) refers.store(true, std::memory_order_relaxed);
    if (t < note_below.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> hold(mu);
      if (t >= note_below.load(std::memory_order_relaxed)) return;
      noted.emplace_back(t, Sym(id));
      // Sorted out now and then, not at each one.
      if (noted.size() >= 2 * kMostTimed) keep_earliest();
    }
  }
  // The noted entities in time order, each once: a row built again is
  // given both as reached and as listed.
  serving::TimedEntities take_noted() {
    std::lock_guard<std::mutex> hold(mu);
    std::sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.view() < b.second.view();
    });
    noted.erase(std::unique(noted.begin(), noted.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first && a.second.view() == b.second.view(); }),
                noted.end());
    std::int64_t below = note_below.load(std::memory_order_relaxed);
    keep_earliest_in_order(noted, below);
    note_below.store(below, std::memory_order_relaxed);
    return std::move(noted);
  }

 private:
  // Entities tied at the edge all go: each one left out comes at or after it.
  void keep_earliest() {
    if (noted.size() <= kMostTimed) return;
    const auto edge = noted.begin() + static_cast<std::ptrdiff_t>(kMostTimed);
    std::nth_element(noted.begin(), edge, noted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::int64_t cut = edge->first;
    std::erase_if(noted, [cut](const auto& n) { return n.first >= cut; });
    if (cut < note_below.load(std::memory_order_relaxed)) note_below.store(cut, std::memory_order_relaxed);
  }
};

// A kept row and the count beside it (one block, as make_shared lays them
// out) fetched ahead of their use.
inline void prefetch_row(const serving::KeptRow* row) {
  const char* at = reinterpret_cast<const char*>(row);
  __builtin_prefetch(at);
  __builtin_prefetch(at - 16);
}

// Some ids, up to a thousand and more, asked of every listed id: each is
// looked up by a key of its first, second and last eight bytes among
// theirs in order. Ids one device made share their last bytes and those
// made in the same minute their first ones, so no part alone tells them
// apart; a full hash costs more than the look-up.
class FewIds {
 public:
  explicit FewIds(const std::vector<std::string>& ids) : named_(ids), ids_(ids.begin(), ids.end()) {
    by_hash_.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) by_hash_.emplace_back(hash(ids_[i]), i);
    std::sort(by_hash_.begin(), by_hash_.end());
  }
  bool has(std::string_view id) const {
    const std::uint64_t h = hash(id);
    for (auto it = std::lower_bound(by_hash_.begin(), by_hash_.end(), std::pair<std::uint64_t, std::size_t>(h, 0));
         it != by_hash_.end() && it->first == h; ++it)
      if (ids_[it->second] == id) return true;
    return false;
  }
  const std::vector<std::string_view>& ids() const { return ids_; }
  const std::vector<std::string>& named() const { return named_; }

 private:
  static std::uint64_t hash(std::string_view id) {
    constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ull;
    std::uint64_t first = 0, second = 0, last = id.size();
    if (id.size() >= 16) {
      std::memcpy(&first, id.data(), 8);
      std::memcpy(&second, id.data() + 8, 8);
      std::memcpy(&last, id.data() + id.size() - 8, 8);
    } else {
      std::memcpy(&first, id.data(), std::min<std::size_t>(id.size(), 8));
      if (id.size() > 8) std::memcpy(&second, id.data() + 8, id.size() - 8);
    }
    return ((first * kMix) ^ second) * kMix ^ last;
  }
  const std::vector<std::string>& named_;
  std::vector<std::string_view> ids_;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_hash_;
};

// None for a service, which is served nothing. With `horizon`, each item
// that passes the test on the facts gives it the instant its row might
// next change. With `only`, no other item is listed.
std::optional<FeedListing> list_feed(const Store& store, const Caller& caller, std::string_view participant,
                                     const serving::WhatsNextOptions& options, std::int64_t now_ms,
                                     Horizon* horizon = nullptr,
                                     const FewIds* only = nullptr) {
  const auto agent_kind = serves_agent(store, participant);
  if (!agent_kind) return std::nullopt;
  FeedListing l;
  l.agent = *agent_kind;
  l.who = std::string(participant);
  // Only items of a series read which occurrence is served.
  if (!only || std::any_of(only->ids().begin(), only->ids().end(),
                           [&](std::string_view id) { return series::series_key(store, id).has_value(); }))
    l.served = series::served_occurrences(store);
  l.snapshot = store.index();
  const bool agent = l.agent;
  const std::string& who = l.who;
  Filter listing;
  listing.release_steps = options.release_steps;
  // Someone else's work, work of the other kind, containers and items out
  // of the active group are passed over before their items are built: the
  // same tests as serve_row's and is_distributable_at's, on the facts.
  auto theirs = [&](std::string_view id) {
    if (only && !only->has(id)) return false;
    if (auto a = reads::str_view(store, id, "assignee"); a && !a->empty()) {
      if (*a != who) return false;
    } else if (options.assigned_only || (create::executor_of(store, id).kind == Executor::Kind::Agent) != agent) {
      return false;
    }
    // A milestone is a container, so what is left reads its group without
    // children, as status_group would, and the type is read once.
    if (is_container_type(entities::type_of(store, id)) ||
        status::status_group_with(store, id, ChildrenMap::none()) != StatusGroup::Active)
      return false;
    // Everything past this test may read the clock.
    if (horizon) horizon->of(store, id, now_ms);
    return true;
  };
  // The test holds no place, so the listing asks it in ranges on its
  // threads; rows are built only as far as the listing needs. A few named
  // rows are found by their ids, the other items not walked.
  if (only)
    l.rows = listing::list_rows_named(store, caller, listing, Sort::Next, only->named(), theirs, l.dues, now_ms);
  else
    l.rows = listing::list_rows_split(store, caller, listing, Sort::Next, theirs, l.dues, now_ms);
  return l;
}

// Builds the listed row `at` as far as the tests, the reasons and the
// summaries read, into `item` (a default Item); whether it is served, and
// then its reason but for its rank in `reason`. Safe on any thread.
bool serve_row(const Store& store, const Caller& caller, const serving::WhatsNextOptions& options,
               std::int64_t now_ms, FeedListing& l, std::size_t at, Item& item, serving::KeptRow& reason) {
  const bool agent = l.agent;
  if (!store.build_item_into(l.rows[at].id, *l.snapshot, item, kServedParts, now_ms)) return false;
  if (!serving::is_distributable_at(store, item, now_ms)) return false;
  if (!series::served_in_series(store, item.id, l.served)) return false;
  if (agent && item.refined == false) return false;
  if (item.assignee) {
    if (*item.assignee != l.who) return false;
  } else if (options.assigned_only || (item.executor.kind == Executor::Kind::Agent) != agent) {
    return false;
  }
  if (auto lock = locks::lock_of(store, item.id, now_ms); lock && (agent || !locks::owns_lock(store, caller, *lock)))
    return false;
  if (agent && item.recurrence) {
    const auto completions = series::series_completions(store, item.id).first;
    const bool just_done = std::any_of(completions.begin(), completions.end(), [now_ms](const Completion& c) {
      return now_ms < add_capped(c.done_at, kAfterCompletionMs);
    });
    if (just_done) return false;
  }
  if (options.available_minutes && item.estimated_minutes && *item.estimated_minutes > *options.available_minutes)
    return false;
  const bool release = store::releases::in_release_in_progress(store, item.id);
  if (options.budget_tight && !release && item.priority != Priority::Urgent) return false;

  // The reason around its due part, the one part that reads the clock.
  if (release) reason.head = "release in progress";
  const time::Resolution due =
      l.dues[at] ? std::move(*l.dues[at]) : time_resolve::resolve_time(store, item.id, time::Output::Due);
  if (due.state == time::Resolution::State::Known) reason.due = due.start;
  std::string& tail = reason.tail;
  auto part = [&tail](std::string_view p) {
    if (!tail.empty()) tail += " · ";
    tail += p;
  };
  part(priority_part(item.priority));
  part(item.assignee ? "assigned to you" : agent ? "any agent" : "any human");
  if (item.estimated_minutes) part("≈ " + std::to_string(*item.estimated_minutes) + " min");
  return true;
}

// A served row kept: its id and text (with its pretty copy at
// `pretty_level`, 0 or more), and its place in the "next" order as the
// listing works it out (`soon_end`: where its "due soon" ends).
std::shared_ptr<const serving::KeptRow> kept_row(const Store& store, const Item& item, std::int64_t now_ms,
                                                 std::int64_t soon_end, std::string text, serving::KeptRow&& row,
                                                 int pretty_level) {
  row.id = item.id;
  row.text = std::move(text);
  if (pretty_level >= 0) pretty_text::append_value(row.pretty, row.text, pretty_level);
  row.rank = rank_groups::rank_of(store::releases::rank_key_at(store, item, row.due, now_ms, soon_end));
  if (const Fact* key = store.log().winner(item.id, "order/" + (item.list ? *item.list : std::string("inbox"))))
    if (auto text_key = key->v.view(); text_key && !text_key->empty()) row.manual = std::string(*text_key);
  row.created_at = item.created_at;
  return std::make_shared<const serving::KeptRow>(std::move(row));
}

}  // namespace

std::vector<serving::Suggestion> serving::serving_feed(const Store& store, const Caller& caller,
                                                       std::string_view participant, const WhatsNextOptions& options,
                                                       std::int64_t now_ms) {
  std::optional<FeedListing> l = list_feed(store, caller, participant, options, now_ms);
  if (!l) return {};
  // Each listed row into its own slot, in chunks over a few threads.
  std::vector<Suggestion> feed(l->rows.size());
  std::vector<char> kept(l->rows.size());
  parallel::for_parts(l->rows.size(), parallel::parts_for(l->rows.size(), kMinChunk),
                     [&](std::size_t, std::size_t begin, std::size_t end) {
                       for (std::size_t i = begin; i < end; ++i) {
                         serving::KeptRow reason;
                         kept[i] = serve_row(store, caller, options, now_ms, *l, i, feed[i].item, reason);
                         if (kept[i]) feed[i].reason = serving::reason_at(reason, now_ms);
                       }
                     });
  // The kept ones close up in order and take their ranks.
  std::size_t n = 0;
  for (std::size_t at = 0; at < feed.size(); ++at) {
    if (!kept[at]) continue;
    if (n != at) feed[n] = std::move(feed[at]);
    feed[n].reason += serving::rank_part(n);
    ++n;
  }
  feed.erase(feed.begin() + static_cast<std::ptrdiff_t>(n), feed.end());
  return feed;
}

namespace {

// serving_feed_written's rows; with `keep`, the served rows go there
// instead, their reasons in parts, and `horizon` takes from every item that
// could be served the instant its row might next change.
std::vector<serving::WrittenRow> written_rows(const Store& store, const Caller& caller, std::string_view participant,
                                              const serving::WhatsNextOptions& options, std::int64_t now_ms,
                                              const serving::ItemWriter& write,
                                              std::vector<std::shared_ptr<const serving::KeptRow>>* keep,
                                              Horizon* horizon, int pretty_level = -1) {
  std::optional<FeedListing> l = list_feed(store, caller, participant, options, now_ms, horizon);
  if (!l) return {};
  // Each chunk builds its items one at a time in one item of its own and
  // keeps the served ones' rows: the items never pile up.
  const std::size_t count = parallel::parts_for(l->rows.size(), kMinChunk);
  std::vector<std::vector<serving::WrittenRow>> parts(count);
  std::vector<std::vector<std::shared_ptr<const serving::KeptRow>>> kept(keep ? count : 0);
  const std::int64_t soon_end = time_zone::local_day_end(store, now_ms, 2);
  // Written in one kind of row or the other.
  parallel::for_parts(l->rows.size(), count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    Item item;
    bool used = false;
    // Rows of one store are much alike: each text starts with room for the
    // last one, not grown step by step.
    std::size_t room = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (used) item = Item{};
      used = true;
      serving::KeptRow reason;
      if (!serve_row(store, caller, options, now_ms, *l, i, item, reason)) continue;
      // A kept row takes its text; the answer's rows then point at it.
      std::string own;
      std::string& text = keep ? own : parts[chunk].emplace_back().text;
      text.reserve(room);
      write(item, text);
      room = text.size() + 64;
      if (keep) {
        kept[chunk].push_back(
            kept_row(store, item, now_ms, soon_end, std::move(own), std::move(reason), pretty_level));
      } else {
        serving::WrittenRow& row = parts[chunk].back();
        row.id = item.id;
        row.reason = serving::reason_at(reason, now_ms);
      }
    }
  });
  if (keep) {
    std::size_t total = 0;
    for (const auto& p : kept) total += p.size();
    keep->reserve(total);
    for (auto& p : kept)
      for (auto& row : p) keep->push_back(std::move(row));
    return {};
  }
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<serving::WrittenRow> out;
  out.reserve(total);
  for (auto& p : parts)
    for (serving::WrittenRow& row : p) {
      row.reason += serving::rank_part(out.size());
      out.push_back(std::move(row));
    }
  return out;
}

// A kept answer's rows at `now`, copied over a few threads.
std::vector<serving::WrittenRow> rows_of(const serving::KeptFeed& feed, std::int64_t now_ms) {
  std::vector<serving::WrittenRow> out(feed.rows.size());
  parallel::for_parts(out.size(), parallel::parts_for(out.size(), kMinChunk),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) {
                          const serving::KeptRow& kept = *feed.rows[i];
                          out[i].id = kept.id;
                          out[i].kept = &kept.text;
                          if (feed.pretty_level >= 0) out[i].pretty = &kept.pretty;
                          out[i].reason = serving::reason_at(kept, now_ms, serving::rank_part(i));
                        }
                      });
  return out;
}

// Everything but the log and the clock that a written answer depends on.
// A call that locks its first row is served the rows of one that does not,
// and an agent is never served a locked row, whoever holds the lock.
std::string feed_key(const Store& store, const Caller& reading, std::string_view participant,
                     const serving::WhatsNextOptions& o, std::string_view kept_as, bool agent) {
  std::string k;
  auto field = [&k](std::string_view v) {
    k += v;
    k += '\x1f';
  };
  auto maybe = [&](const std::optional<std::string>& v) { field(v ? "+" + *v : "-"); };
  field(kept_as);
  field(participant);
  field(o.available_minutes ? std::to_string(*o.available_minutes) : "-");
  field(std::to_string(o.utc_offset_min));
  field(std::string{agent ? '1' : '0', o.budget_tight ? '1' : '0', o.assigned_only ? '1' : '0',
                    o.release_steps ? '1' : '0', reading.session_mode() ? '1' : '0'});
  field(reading.author());
  maybe(reading.session());
  maybe(reading.session_name());
  maybe(reading.context_reader());
  field(reading.key_kind() ? std::to_string(static_cast<int>(*reading.key_kind())) : "-");
  if (!agent)
    for (const std::string& token : reading.own_lock_tokens()) field(token);
  field("|");
  field(std::to_string(reinterpret_cast<std::uintptr_t>(time_zone::zone_of(store))));
  maybe(time_zone::time_zone_name(store));
  return k;
}

}  // namespace

std::vector<serving::WrittenRow> serving::serving_feed_written(const Store& store, const Caller& caller,
                                                               std::string_view participant,
                                                               const WhatsNextOptions& options, std::int64_t now_ms,
                                                               const ItemWriter& write) {
  return written_rows(store, caller, participant, options, now_ms, write, nullptr, nullptr);
}

namespace {

// Opens a decision request on each item (assigned to the participant,
// with `assigned_only`) that failed three times in a row.
// With `horizon`, each item with a run history gives it the instant its
// run state might next change.
Result<void> escalate_all(Store& store, const Caller& reading, const std::string& who,
                          const serving::WhatsNextOptions& options, std::int64_t now_ms, Horizon* horizon = nullptr) {
  // Only items with three failures in a row are listed, so a store of
  // healthy items builds none of them here. Read over a few threads, each
  // chunk of ids into its own list.
  const auto snapshot = store.index();
  std::vector<std::string_view> items;
  for (const Sym& id : snapshot->of_kind("item")) items.push_back(id);
  const std::size_t count = parallel::parts_for(items.size(), 4 * kMinChunk);
  std::vector<std::vector<std::string_view>> found(count);
  parallel::for_parts(items.size(), count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (locks::run_state(store, items[i], now_ms).failures >= 3) found[chunk].push_back(items[i]);
      if (horizon && (store.log().winner(items[i], "last_run") || store.log().winner(items[i], "lock_by")))
        horizon->of(store, items[i], now_ms);
    }
  });
  std::set<std::string, std::less<>> failing;
  for (const auto& ids : found)
    for (std::string_view id : ids) failing.emplace(id);
  if (failing.empty()) return {};
  auto admit = [&failing](std::string_view id) { return failing.count(id) > 0; };
  for (const Item& item : listing::list_items_scoped(store, reading, Filter{}, Sort::Order, admit, now_ms)) {
    if (options.assigned_only && item.assignee != who) continue;
    ORV_TRY(serving::escalate_failures(store, item.id, now_ms));
  }
  return {};
}

// Locks the first served item for the participant (an hour for an agent,
// the end of the local day for a person) and reads it back whole.
Result<Item> lock_first(Store& store, bool agent, const serving::WhatsNextOptions& options, std::int64_t now_ms,
                        std::string_view id, std::string& reason) {
  std::int64_t until = now_ms + kAgentLockMs;
  if (!agent) {
    const std::int64_t o = static_cast<std::int64_t>(options.utc_offset_min) * 60'000;
    until = floor_div(now_ms + o, kDayMs) * kDayMs - o + kDayMs;
  }
  ORV_TRY(locks::set_lock(store, id, until));
  ORV_ASSIGN(Item locked, store.get_item(id, now_ms));
  const std::string code = locked.lock ? locked.lock->code : std::string();
  reason += " · locked for you (lock " + code + ")";
  return locked;
}

}  // namespace

Result<std::vector<serving::Suggestion>> serving::whats_next(Store& store, std::string_view participant,
                                                             const WhatsNextOptions& options) {
  if (!store.in_operation()) return store.atomically([&] { return serving::whats_next(store, participant, options); });
  // Listed as the participant reads; written as the caller.
  const Caller reading = store.caller().reading_as(std::string(participant));
  return store.as(reading, [&]() -> Result<std::vector<Suggestion>> {
    const std::int64_t now_ms = store.now();
    const auto agent_kind = serves_agent(store, participant);
    if (!agent_kind) return std::vector<Suggestion>{};
    // Escalation first, so the feed already leaves out what now waits for
    // a decision.
    ORV_TRY(escalate_all(store, reading, std::string(participant), options, now_ms));
    std::vector<Suggestion> feed = serving::serving_feed(store, reading, participant, options, now_ms);
    if (!options.no_lock && !feed.empty()) {
      ORV_ASSIGN(feed.front().item, lock_first(store, *agent_kind, options, now_ms, feed.front().item.id,
                                               feed.front().reason));
    }
    return feed;
  });
}

namespace {

// `before`'s answer at `now` after the facts appended since, when they
// reach only rows that can be named: the other rows are taken as kept,
// those built again, and all ranked afresh. None when the answer must be
// built whole.
std::shared_ptr<serving::KeptFeed> follow_feed(const Store& store, const Caller& reading, std::string_view participant,
                                               const serving::WhatsNextOptions& options, std::int64_t now_ms,
                                               const serving::ItemWriter& write, const serving::KeptFeed& before) {
  if (!before.follows) return nullptr;
  // Past the instant it held until, only the rows whose time came are
  // built again, while every entity whose instant came is known.
  const bool timed = now_ms >= before.until;
  if (timed && now_ms >= before.whole_at) return nullptr;
  // Past a local midnight "due soon" reaches further: the rows due in the
  // days it now takes in rank otherwise, and only they.
  const std::int64_t soon_end = time_zone::local_day_end(store, now_ms, 2);
  if (soon_end < before.soon_end) return nullptr;
  const bool new_day = soon_end != before.soon_end;
  auto soon_now = [&](const serving::KeptRow& row) {
    return new_day && row.due && *row.due > before.soon_end && *row.due <= soon_end;
  };
  const FactLog& log = store.log();
  // Past a share of the answer, building it whole costs less.
  const std::size_t most = serving::most_followed(before.rows.size());
  const auto touched = log.version() == before.version && log.size() == before.facts
                           ? std::optional<serving::RowsToBuild>(serving::RowsToBuild{})
                           : serving::rows_touched(store, before, most);
  if (!touched) return nullptr;
  std::vector<std::string> reached = touched->rows;
  std::unordered_set<std::string> in_reached(reached.begin(), reached.end());
  auto reach = [&](std::string_view id) {
    if (in_reached.emplace(id).second) reached.emplace_back(id);
  };
  if (timed) {
    for (const auto& [t, id] : *before.timed) {
      if (t > now_ms) break;
      reach(id.view());
    }
    if (reached.size() > most) return nullptr;
  }
  // A new item may lengthen the short codes of the items beside it in
  // code order, which share its code's first four characters: their rows
  // are built again too.
  const auto snapshot = store.index();
  for (const std::string& id : touched->written) {
    if (!before.snapshot->short_code(id).empty()) continue;
    const std::string_view code = snapshot->short_code(id);
    for (const std::string& near : snapshot->ids_with_code(code.substr(0, 4)))
      if (near != id && before.snapshot->short_code(near) != snapshot->short_code(near)) reach(near);
  }

  Horizon horizon;
  // Those not reached keep their instants.
  horizon.note_below = before.whole_at;
  // Escalation would write for a reached item failing three times in a
  // row; the others' run state is as it was. Each reached item gives its
  // instant, whether it is listed or not.
  std::atomic<bool> failing{false};
  parallel::for_parts(reached.size(), parallel::parts_for(reached.size(), kMinFollowChunk),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) {
                          if (locks::run_state(store, reached[i], now_ms).failures >= 3) failing = true;
                          horizon.of(store, reached[i], now_ms);
                        }
                      });
  if (failing) return nullptr;
  const FewIds only(reached);
  // Only the reached items are listed and built again, in parts on a few
  // threads: none after a write no row reads.
  std::vector<std::shared_ptr<const serving::KeptRow>> fresh;
  if (!reached.empty()) {
    std::optional<FeedListing> l = list_feed(store, reading, participant, options, now_ms, nullptr, &only);
    if (!l) return nullptr;
    const std::size_t count = parallel::parts_for(l->rows.size(), kMinFollowChunk);
    std::vector<std::vector<std::shared_ptr<const serving::KeptRow>>> parts(count);
    parallel::for_parts(l->rows.size(), count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        Item item;
        serving::KeptRow row;
        if (!serve_row(store, reading, options, now_ms, *l, i, item, row)) continue;
        std::string text;
        write(item, text);
        parts[chunk].push_back(
            kept_row(store, item, now_ms, soon_end, std::move(text), std::move(row), before.pretty_level));
      }
    });
    for (auto& part : parts)
      for (auto& row : part) fresh.push_back(std::move(row));
  }
  // The rows due in the days "due soon" now takes in read as they did:
  // their rank alone moves. None of them is overdue, or its due time would
  // have been reached.
  if (new_day)
    for (const auto& row : before.rows)
      if (soon_now(*row) && !only.has(row->id)) {
        auto moved = std::make_shared<serving::KeptRow>(*row);
        moved->rank = rank_groups::due_soon_by(row->rank, row->due, soon_end);
        fresh.push_back(std::move(moved));
      }
  // The others keep their places; the ones built again go where the order
  // puts them.
  auto before_in_order = [](const auto& a, const auto& b) { return serving::next_before(*a, *b); };
  std::sort(fresh.begin(), fresh.end(), before_in_order);
  std::vector<std::shared_ptr<const serving::KeptRow>> rows;
  rows.reserve(before.rows.size() + fresh.size());
  auto next = fresh.begin();
  // The rows lie all over the heap, each read and its count taken here:
  // fetched some rows ahead (the row, then its id's text), so the walk of
  // 20,000 does not wait on each in turn.
  constexpr std::size_t kAhead = 16;
  const std::size_t count = before.rows.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) prefetch_row(before.rows[i + kAhead].get());
    if (i + kAhead / 2 < count) __builtin_prefetch(before.rows[i + kAhead / 2]->id.data());
    const auto& row = before.rows[i];
    if (soon_now(*row) || only.has(row->id)) continue;
    for (; next != fresh.end() && before_in_order(*next, row); ++next) rows.push_back(std::move(*next));
    rows.push_back(row);
  }
  for (; next != fresh.end(); ++next) rows.push_back(std::move(*next));
  // Those not reached keep their instants, in order still, merged with
  // those noted now: the earliest of them, while they are not too many.
  std::vector<std::uint32_t> reached_syms;
  reached_syms.reserve(reached.size());
  for (const std::string& id : reached) reached_syms.push_back(Sym(id).id());
  std::sort(reached_syms.begin(), reached_syms.end());
  auto stays = [&](const std::pair<std::int64_t, Sym>& entry) {
    return entry.first > now_ms && !std::binary_search(reached_syms.begin(), reached_syms.end(), entry.second.id());
  };
  const auto noted = horizon.take_noted();
  auto kept = std::make_shared<serving::KeptFeed>();
  kept->whole_at = horizon.note_below.load();
  const serving::TimedEntities& was = *before.timed;
  if (noted.empty() && std::all_of(was.begin(), was.end(), stays)) {
    // After a write to rows with no instant of their own: shared as it was.
    kept->timed = before.timed;
  } else {
    serving::TimedEntities carried;
    carried.reserve(was.size());
    std::copy_if(was.begin(), was.end(), std::back_inserter(carried), stays);
    auto timed = std::make_shared<serving::TimedEntities>();
    timed->reserve(carried.size() + noted.size());
    std::merge(carried.begin(), carried.end(), noted.begin(), noted.end(), std::back_inserter(*timed),
               [](const auto& a, const auto& b) { return a.first < b.first; });
    keep_earliest_in_order(*timed, kept->whole_at);
    kept->timed = std::move(timed);
  }
  if (!kept->timed->empty()) horizon.at(kept->timed->front().first);
  horizon.at(kept->whole_at);
  horizon.at(add_capped(time_zone::local_day_end(store, now_ms, 0), 1));
  kept->key = before.key;
  kept->version = store.log().version();
  kept->facts = store.log().size();
  kept->from = now_ms;
  kept->until = horizon.first.load();
  kept->soon_end = soon_end;
  kept->rows = std::move(rows);
  kept->snapshot = snapshot;
  kept->follows = !horizon.refers.load();
  kept->pretty_level = before.pretty_level;
  kept->written = before.written;
  return kept;
}

}  // namespace

Result<serving::WrittenFeed> serving::whats_next_written(Store& store, std::string_view participant,
                                                         const WhatsNextOptions& options, const ItemWriter& write,
                                                         std::string_view kept_as, int pretty_level,
                                                         bool kept_whole) {
  if (!store.in_operation())
    return store.atomically([&] {
      return serving::whats_next_written(store, participant, options, write, kept_as, pretty_level, kept_whole);
    });
  const Caller reading = store.caller().reading_as(std::string(participant));
  return store.as(reading, [&]() -> Result<WrittenFeed> {
    const std::int64_t now_ms = store.now();
    const auto agent_kind = serves_agent(store, participant);
    if (!agent_kind) return WrittenFeed{};
    WrittenFeed feed;
    // The answer is kept before its lock is taken: the next call finds the
    // lock written to one row and builds that row again.
    const std::string key =
        kept_as.empty() ? std::string()
                        : feed_key(store, reading, participant, options,
                                   std::string(kept_as) + (pretty_level >= 0 ? " pretty " + std::to_string(pretty_level) : ""),
                                   *agent_kind);
    const FactLog& log = store.log();
    FeedCache& cache = store.state<serving::FeedCache>();
    std::shared_ptr<const KeptFeed> kept =
        key.empty() ? nullptr : cache.find(key, log.version(), log.size(), now_ms);
    // The same log and no row's time reached: the escalation would find
    // what it found then, and wrote nothing then.
    if (!kept && !key.empty()) {
      if (auto before = cache.find_any(key, now_ms)) {
        if (auto followed = follow_feed(store, reading, participant, options, now_ms, write, *before)) {
          if (followed->until > now_ms) cache.keep(followed);
          kept = std::move(followed);
        }
      }
    }
    feed.now = now_ms;
    if (kept && kept_whole && !kept->rows.empty()) {
      feed.kept = kept;
      feed.holds = std::move(kept);
    } else if (kept) {
      feed.rows = rows_of(*kept, now_ms);
      feed.holds = std::move(kept);
    } else {
      const std::uint64_t version = log.version();
      Horizon horizon;
      Horizon* keeping = key.empty() ? nullptr : &horizon;
      // Every entity's instant is noted, the earliest ones while they are
      // too many.
      horizon.note_below = std::numeric_limits<std::int64_t>::max();
      ORV_TRY(escalate_all(store, reading, std::string(participant), options, now_ms, keeping));
      if (log.version() != version) keeping = nullptr;
      std::vector<std::shared_ptr<const KeptRow>> rows;
      feed.rows =
          written_rows(store, reading, participant, options, now_ms, write, keeping ? &rows : nullptr, keeping,
                       pretty_level);
      if (keeping) {
        auto timed = horizon.take_noted();
        const std::int64_t whole_at = horizon.note_below.load();
        horizon.at(whole_at);
        // The listing's "due soon" reaches two local days on: it moves at
        // the next local midnight.
        horizon.at(add_capped(time_zone::local_day_end(store, now_ms, 0), 1));
        auto fresh = std::make_shared<KeptFeed>();
        fresh->key = key;
        fresh->version = log.version();
        fresh->facts = log.size();
        fresh->from = now_ms;
        fresh->until = horizon.first.load();
        fresh->rows = std::move(rows);
        fresh->snapshot = store.index();
        fresh->follows = !horizon.refers.load();
        fresh->pretty_level = pretty_level;
        fresh->whole_at = whole_at;
        fresh->timed = std::make_shared<const TimedEntities>(std::move(timed));
        fresh->soon_end = time_zone::local_day_end(store, now_ms, 2);
        if (kept_whole && !fresh->rows.empty()) {
          feed.rows.clear();
          feed.kept = fresh;
        } else {
          feed.rows = rows_of(*fresh, now_ms);
        }
        if (fresh->until > now_ms) cache.keep(fresh);
        feed.holds = std::move(fresh);
      }
    }
    if (!options.no_lock && feed.kept) {
      feed.locked_reason = serving::reason_at(*feed.kept->rows.front(), now_ms, serving::rank_part(0));
      ORV_ASSIGN(Item locked,
                 lock_first(store, *agent_kind, options, now_ms, feed.kept->rows.front()->id, feed.locked_reason));
      feed.locked = std::move(locked);
    } else if (!options.no_lock && !feed.rows.empty()) {
      ORV_ASSIGN(Item locked,
                 lock_first(store, *agent_kind, options, now_ms, feed.rows.front().id, feed.rows.front().reason));
      feed.locked = std::move(locked);
    }
    return feed;
  });
}

bool serving::is_available(const Store& store, std::string_view id, std::int64_t now) {
  const time::Resolution a = time_resolve::resolve_time(store, id, time::Output::Available);
  if (a.state == time::Resolution::State::Known && a.start > now) return false;
  if (locks::snooze_of(store, id, now)) return false;
  if (auto goal = goals::goal_progress(store, id, now); goal && goal->remaining == 0) return false;
  return true;
}

std::string serving::serve_entity(const Store& store, const Caller& caller) {
  return "session:" + (caller.session() ? *caller.session() : store.device_id());
}

bool serving::is_distributable(const Store& store, const Item& item) {
  return serving::is_distributable_at(store, item, store.now());
}

bool serving::is_distributable_at(const Store& store, const Item& item, std::int64_t now) {
  if (is_container_type(item.type)) return false;
  if (status::status_group(store, item.id) != StatusGroup::Active) return false;
  if (!item.available) return false;
  if (item.template_) return false;
  const bool dated_by_availability = item.when.available.has_value();
  if (item.recurrence && !item.completions.empty() && !dated_by_availability) {
    if (!item.next_occurrence || item.next_occurrence->start > now) return false;
  }
  if (!dated_by_availability && item.occurrence && *item.occurrence != 0) {
    const time::Resolution due = time_resolve::resolve_time(store, item.id, time::Output::Due);
    if (due.state == time::Resolution::State::Known && due.start > now) return false;
  }
  if (item.blocked || !item.open_decisions.empty()) return false;
  if (item.retry_at && now < *item.retry_at) return false;
  return true;
}

bool serving::reader_is_human(const Store& store, const Caller& caller) {
  const std::string reader = caller.context_reader() ? *caller.context_reader() : store.author_of(caller);
  return participants::is_person(store, reader);
}

}  // namespace orvane
