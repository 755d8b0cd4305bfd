// The last few what's-next answers written as text, kept so that a serving
// process asked again answers without building every row: an answer is
// served again only for the same question (participant, options, reader,
// writer, time zone), while the log is exactly as it was and the clock has
// not reached the first instant at which any row that could be served
// might change.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_text.h"
#include "base/sym.h"
#include "store/serving/rank_groups.h"
#include "store/store.h"

namespace orvane::serving {

// One kept row: its id and text, its reason around the part
// that reads the clock (the due time's "overdue by" or "due in"), and its
// place in the "next" order: its rank, its ordering key in its own list,
// its creation time, then its id.
struct KeptRow {
  std::string id;
  std::string text;
  // The text's pretty copy, when the answer keeps one.
  std::string pretty;
  std::string head;
  std::optional<std::int64_t> due;
  std::string tail;
  rank_groups::Rank rank;
  std::optional<std::string> manual;
  std::int64_t created_at = 0;
};

// The "next" order of kept rows, as the listing orders them.
bool next_before(const KeptRow& a, const KeptRow& b);

// A run of a kept answer's rows as the host writes them out, in the
// answer's compact text and in its pretty copy: an answer asked again takes
// the runs whose rows, places and reasons are as they were, and writes
// only the others again.
struct WrittenBlock {
  // The place of its first row in the answer.
  std::size_t first = 0;
  // The rows it was written from: a row built again is another row.
  std::vector<std::shared_ptr<const KeptRow>> rows;
  // Its rows' reasons read the same for from <= now < until.
  std::int64_t from = 0;
  std::int64_t until = 0;
  // In pages of their own: let go, they go back to the system whole.
  PageText compact;
  PageText pretty;
  // Where each row's stretch ends in each, its leading comma its own.
  std::vector<std::size_t> compact_ends;
  std::vector<std::size_t> pretty_ends;
};

// The last written run at each block number of an answer and of the
// answers followed from it after writes. Safe on any thread. Runs not
// asked for kIdle (base/spare_room.h) are let go, as idle rooms are: a
// process that stopped being asked holds only its kept rows.
class WrittenBlocks : public std::enable_shared_from_this<WrittenBlocks> {
 public:
  // The run numbered `number` when it was written from `count` rows from
  // `rows` on, placed at `first`, and still reads so at `now`.
  std::shared_ptr<const WrittenBlock> find(std::size_t number, std::size_t first,
                                           const std::shared_ptr<const KeptRow>* rows, std::size_t count,
                                           std::int64_t now) const;
  void keep(std::size_t number, std::shared_ptr<const WrittenBlock> block) const;
  // The run last kept at `number`, whatever it holds now; none once let go.
  std::shared_ptr<const WrittenBlock> last(std::size_t number) const;
  // What the runs kept take.
  std::size_t bytes() const;
  // Lets go of the runs when none was asked for since kIdle before `now`;
  // the bytes let go.
  std::size_t let_go_if_idle(std::chrono::steady_clock::time_point now) const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::shared_ptr<const WrittenBlock>> blocks_;
  mutable std::chrono::steady_clock::time_point used_;
  mutable bool watched_ = false;
};

// Lets go of the written runs of every kept answer asked for none since
// kIdle before `now` (a thread of its own does so while any is kept); the
// bytes let go.
std::size_t let_go_idle_written(std::chrono::steady_clock::time_point now);

// Entities and the instant each one's row might next change, in time order.
using TimedEntities = std::vector<std::pair<std::int64_t, Sym>>;

struct KeptFeed {
  std::string key;
  std::uint64_t version = 0;
  std::size_t facts = 0;
  // Served again for from <= now < until.
  std::int64_t from = 0;
  std::int64_t until = 0;
  // Shared with the answers built on this one after a write.
  std::vector<std::shared_ptr<const KeptRow>> rows;
  // The read model it was built on, and whether an answer after a write
  // may be built on it row by row: not when some row's time is worked
  // out from another entity's.
  std::shared_ptr<const Index> snapshot;
  bool follows = false;
  // The bracket depth its rows' pretty copies are made at; none below 0.
  int pretty_level = -1;
  // Its rows as last written out, shared with the answers followed from it.
  std::shared_ptr<const WrittenBlocks> written = std::make_shared<const WrittenBlocks>();
  // Every entity whose row might next change before `whole_at`, and the
  // instant it might, in time order: past `until` it is followed by
  // building those rows again, up to `whole_at`, past which an entity's
  // instant may have been left out. Shared with the answers followed from
  // it while it stands.
  std::shared_ptr<const TimedEntities> timed = std::make_shared<const TimedEntities>();
  std::int64_t whole_at = 0;
  // Where "due soon" ended for its rows' ranks: it reaches further at each
  // local midnight.
  std::int64_t soon_end = 0;
};

// The reason of a kept row at `now`, `rank` (its rank part, or none)
// after it.
std::string reason_at(const KeptRow& row, std::int64_t now, std::string_view rank = {});

// The first instant after `now` at which the row's reason reads otherwise
// than at `now` (its due part's minutes move).
std::int64_t reason_until(const KeptRow& row, std::int64_t now);

// The rank part of the reason of the row at place `at` (from 0).
std::string rank_part(std::size_t at);

// The first instant after `now` at which what the entity's row reads of
// the clock might change (its own times, a lock's or a failure's retry,
// a completion's pause, its resolved due and available times, for an
// item of a series its current occurrence's and the next one to
// complete, for a frequency goal the next start of a period it counts in;
// `now` itself when that cannot be worked out, which is never kept). With
// `refers`, sets it when a due or available time is worked out from
// another entity, or a goal's instance's due.
std::int64_t entity_horizon(const Store& store, std::string_view id, std::int64_t now, bool* refers = nullptr);

// Safe on any thread.
class FeedCache {
 public:
  std::shared_ptr<const KeptFeed> find(const std::string& key, std::uint64_t version, std::size_t facts,
                                       std::int64_t now) const;
  // The answer to the same question that still holds at `now`, or that
  // names the entities whose time came since, whatever log it was built on.
  std::shared_ptr<const KeptFeed> find_any(const std::string& key, std::int64_t now) const;
  // A cache: keeping an answer changes no answer, so a shared store keeps too.
  void keep(std::shared_ptr<const KeptFeed> feed) const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::shared_ptr<const KeptFeed>> feeds_;
};

}  // namespace orvane::serving

namespace orvane {
template <>
serving::FeedCache& Store::state<serving::FeedCache>();
template <>
const serving::FeedCache& Store::state<serving::FeedCache>() const;
}  // namespace orvane
