// The kept what's-next answers and the instant each stops holding.
#include "store/serving/feed_cache.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/spare_room.h"
#include "store/serving/serving.h"
#include "store/store.h"
#include "store/time/goals.h"
#include "store/time/series.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"
#include "time/frequency.h"

namespace orvane::serving {

namespace {

constexpr std::int64_t kMinute = 60'000;
// The delays the feed adds to the times it reads: a failure's retry and a
// completion's pause before a recurring item is served again.
constexpr std::int64_t kDelays[] = {0, 10 * kMinute, 30 * kMinute};
// Answers kept at once, and the most their rows' texts and written runs may
// take together, the newest answer's counted in.
constexpr std::size_t kKept = 4;
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

std::size_t bytes_of(const KeptFeed& feed) {
  std::size_t n = 0;
  for (const auto& row : feed.rows)
    n += row->text.size() + row->pretty.size() + row->id.size() + row->head.size() + row->tail.size() +
         (row->manual ? row->manual->size() : 0);
  return n + feed.written->bytes();
}

struct Earliest {
  std::int64_t now;
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  void at(std::int64_t t) {
    for (std::int64_t d : kDelays) {
      if (t > std::numeric_limits<std::int64_t>::max() - d) continue;
      // An instant that is now still moves a strict comparison a moment
      // on: a row due now is overdue the next millisecond.
      if (t + d >= now) first = std::min(first, t + d > now ? t + d : now + 1);
    }
  }
  // Every number in a value: lock ends, snooze ends, completion times and
  // dates sit in objects.
  void in(const json::Value& v) {
    if (v.is_number_integer()) {
      if (auto n = json::as_i64(v)) at(*n);
    } else if (v.is_number_float()) {
      number(v.get<double>());
    } else if (v.is_object() || v.is_array()) {
      for (const auto& member : v) in(member);
    }
  }
  // The same in a value's JSON text, read where it lies: the values of a
  // folder opened from its checkpoint stay packed.
  void in_text(std::string_view t) {
    bool quoted = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        std::size_t j = i + 1;
        bool integral = true;
        while (j < t.size() && (std::isdigit(static_cast<unsigned char>(t[j])) || t[j] == '.' || t[j] == 'e' ||
                                t[j] == 'E' || t[j] == '+' || t[j] == '-')) {
          integral = integral && std::isdigit(static_cast<unsigned char>(t[j]));
          ++j;
        }
        const std::string token(t.substr(i, j - i));
        if (integral) {
          errno = 0;
          const long long n = std::strtoll(token.c_str(), nullptr, 10);
          if (errno == 0) at(n);
        } else {
          number(std::strtod(token.c_str(), nullptr));
        }
        i = j - 1;
      }
    }
  }
  void number(double d) {
    if (d > -9e18 && d < 9e18) at(static_cast<std::int64_t>(d));
  }
  void resolved(const time::Resolution& r) {
    if (r.state != time::Resolution::State::Known) return;
    at(r.start);
    at(r.end);
  }
};

}  // namespace

std::string reason_at(const KeptRow& row, std::int64_t now, std::string_view rank) {
  std::string out;
  // Room for it all at once: the separators and a due part as "overdue
  // by 12 d 23 h" take less than this.
  out.reserve(row.head.size() + row.tail.size() + rank.size() + 48);
  out += row.head;
  auto part = [&out](std::string_view p) {
    if (!out.empty()) out += " · ";
    out += p;
  };
  if (row.due) {
    if (*row.due < now)
      part("overdue by " + whats_next::readable_duration(now - *row.due));
    else
      part("due in " + whats_next::readable_duration(*row.due - now));
  }
  part(row.tail);
  out += rank;
  return out;
}

std::int64_t reason_until(const KeptRow& row, std::int64_t now) {
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  if (!row.due) return kNever;
  const std::int64_t due = *row.due;
  // Whole minutes are read: "overdue by" grows at each minute past the
  // due time, "due in" shrinks a minute after each one before it and turns
  // into "overdue by" just past the due time. A time too far off to count
  // in minutes is never taken as holding.
  std::int64_t apart = 0, next = 0;
  if (__builtin_sub_overflow(due < now ? now : due, due < now ? due : now, &apart)) return now;
  const std::int64_t minutes = apart / kMinute;
  if (due < now) {
    std::int64_t step = 0;
    if (__builtin_mul_overflow(minutes + 1, kMinute, &step) || __builtin_add_overflow(due, step, &next)) return now;
    return next;
  }
  return due - minutes * kMinute + 1;
}

std::string rank_part(std::size_t at) { return " · rank " + std::to_string(at + 1); }

namespace {

using SteadyClock = std::chrono::steady_clock;

// The written runs kept, watched by a thread that lets idle ones go.
struct Watched {
  std::mutex mu;
  std::vector<std::weak_ptr<const WrittenBlocks>> all;
  bool sweeping = false;
};

Watched& watched() {
  static Watched* w = new Watched;  // never destroyed: answers may be let go as the process ends
  return *w;
}

void sweep_written() {
  Watched& w = watched();
  std::unique_lock<std::mutex> hold(w.mu);
  while (!w.all.empty()) {
    hold.unlock();
    std::this_thread::sleep_for(spare_room::kIdle / 10);
    (void)let_go_idle_written(SteadyClock::now());
    hold.lock();
  }
  w.sweeping = false;
}

void watch(std::weak_ptr<const WrittenBlocks> blocks) {
  Watched& w = watched();
  std::lock_guard<std::mutex> hold(w.mu);
  w.all.push_back(std::move(blocks));
  if (w.sweeping) return;
  try {
    std::thread(sweep_written).detach();
    w.sweeping = true;
  } catch (const std::system_error&) {
    // No thread to be had: the runs stay while their answer is kept.
  }
}

}  // namespace

std::size_t let_go_idle_written(SteadyClock::time_point now) {
  std::vector<std::shared_ptr<const WrittenBlocks>> live;
  {
    Watched& w = watched();
    std::lock_guard<std::mutex> hold(w.mu);
    std::erase_if(w.all, [](const auto& b) { return b.expired(); });
    for (const auto& b : w.all)
      if (auto held = b.lock()) live.push_back(std::move(held));
  }
  std::size_t freed = 0;
  for (const auto& b : live) freed += b->let_go_if_idle(now);
  live.clear();
  // The rooms of runs let go, kept for the next runs, go once unused as
  // long; all of them, the ones just let go too, when runs went for want
  // of asking.
  if (freed)
    (void)PageText::let_go_idle(SteadyClock::time_point::max(), SteadyClock::duration::zero());
  else
    (void)PageText::let_go_idle(now, spare_room::kIdle);
  if (freed) spare_room::return_pages();
  return freed;
}

std::size_t WrittenBlocks::let_go_if_idle(SteadyClock::time_point now) const {
  std::vector<std::shared_ptr<const WrittenBlock>> idle;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (blocks_.empty() || now - used_ < spare_room::kIdle) return 0;
    idle.swap(blocks_);
  }
  std::size_t n = 0;
  for (const auto& b : idle)
    if (b) n += b->compact.size() + b->pretty.size();
  return n;
}

std::shared_ptr<const WrittenBlock> WrittenBlocks::find(std::size_t number, std::size_t first,
                                                        const std::shared_ptr<const KeptRow>* rows,
                                                        std::size_t count, std::int64_t now) const {
  std::shared_ptr<const WrittenBlock> b;
  {
    std::lock_guard<std::mutex> hold(mu_);
    used_ = SteadyClock::now();
    if (number < blocks_.size()) b = blocks_[number];
  }
  if (!b || b->first != first || b->rows.size() != count || now < b->from || now >= b->until) return nullptr;
  for (std::size_t i = 0; i < count; ++i)
    if (b->rows[i] != rows[i]) return nullptr;
  return b;
}

std::shared_ptr<const WrittenBlock> WrittenBlocks::last(std::size_t number) const {
  std::lock_guard<std::mutex> hold(mu_);
  return number < blocks_.size() ? blocks_[number] : nullptr;
}

void WrittenBlocks::keep(std::size_t number, std::shared_ptr<const WrittenBlock> block) const {
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(mu_);
    used_ = SteadyClock::now();
    if (blocks_.size() <= number) blocks_.resize(number + 1);
    blocks_[number] = std::move(block);
    first = !watched_;
    watched_ = true;
  }
  if (first) watch(weak_from_this());
}

std::size_t WrittenBlocks::bytes() const {
  std::lock_guard<std::mutex> hold(mu_);
  std::size_t n = 0;
  for (const auto& b : blocks_)
    if (b) n += b->compact.size() + b->pretty.size();
  return n;
}

bool next_before(const KeptRow& a, const KeptRow& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  // Rows with a key in their list first, keys ascending.
  if (a.manual.has_value() != b.manual.has_value()) return a.manual.has_value();
  if (a.manual && *a.manual != *b.manual) return *a.manual < *b.manual;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;
}

std::int64_t entity_horizon(const Store& store, std::string_view id, std::int64_t now, bool* refers) {
  // One walk over the entity's facts, superseded ones too: a value that
  // no longer wins only makes the answer held for less long.
  Earliest e{now};
  bool due_refers = false, available_refers = false, of_series = false, goal = false;
  for (const Fact& f : store.log().facts_of(id)) {
    const std::string_view a = f.a;
    e.at(f.ts);
    // A packed value is read as it lies; a packed text holds no time.
    std::string_view packed_json;
    bool packed = false;
    if (const char* p = f.v.packed()) {
      packed = true;
      std::uint32_t len = 0;
      std::memcpy(&len, p, sizeof len);
      if (static_cast<std::uint8_t>(p[4]) == FactValue::kJson) packed_json = std::string_view(p + FactValue::kHead, len);
    }
    const bool null = packed ? packed_json == "null" : f.v.is_null();
    if (!null && a == "frequency") goal = true;
    if (!null && (a == "recurrence" || a == "occurrence" || a == "occurrence_start")) of_series = true;
    if (packed) {
      e.in_text(packed_json);
    } else {
      const json::Value& v = f.v;
      e.in(v);
    }
    // A time that is no fixed one may come from what it refers to.
    if (a == "due" || a == "available") {
      bool fixed;
      if (packed) {
        const std::size_t type = packed_json.find("\"type\"");
        fixed = packed_json.empty() ||
                (packed_json.compare(type == std::string_view::npos ? 0 : type, 14, "\"type\":\"fixed\"") == 0 &&
                 packed_json.find("\"type\"", type + 1) == std::string_view::npos);
      } else {
        const json::Value& v = f.v;
        auto t = v.is_object() ? v.find("type") : v.end();
        fixed = !v.is_object() || (t != v.end() && t->is_string() && t->get_ref<const std::string&>() == "fixed");
      }
      (a == "due" ? due_refers : available_refers) |= !fixed;
    }
  }
  if (refers && (due_refers || available_refers)) *refers = true;
  // An item of a series reads its current occurrence's times, worked out
  // from its rule and completions, and the occurrence a completion would
  // complete; a completion's pause is in its done time, read above.
  if (due_refers || of_series) e.resolved(time_resolve::resolve_time(store, id, time::Output::Due));
  if (available_refers || of_series) e.resolved(time_resolve::resolve_time(store, id, time::Output::Available));
  if (of_series)
    if (auto next = series::occurrence_to_complete(store, id)) {
      e.at(next->start);
      e.at(next->end);
    }
  // A goal counts the instants of its instances in the period that holds
  // now and in the one before: it reads otherwise only once another period
  // holds now. An instance's instant is worked out from other entities
  // when its due refers to one.
  if (goal)
    if (auto rule = goals::frequency_of(store, id)) {
      const auto change = frequency::next_period_change(*rule, now, time_zone::zone_of(store));
      if (!change) return now;
      e.at(*change);
      if (refers)
        for (const std::string& instance : goals::goal_instances(store, id))
          if (auto due = time_resolve::when_raw(store, instance, time::Output::Due); due && !due->as_fixed())
            *refers = true;
    }
  return e.first;
}

std::shared_ptr<const KeptFeed> FeedCache::find(const std::string& key, std::uint64_t version, std::size_t facts,
                                                std::int64_t now) const {
  std::lock_guard<std::mutex> hold(mu_);
  for (const auto& f : feeds_)
    if (f->key == key && f->version == version && f->facts == facts && f->from <= now && now < f->until) return f;
  return nullptr;
}

std::shared_ptr<const KeptFeed> FeedCache::find_any(const std::string& key, std::int64_t now) const {
  std::lock_guard<std::mutex> hold(mu_);
  for (auto f = feeds_.rbegin(); f != feeds_.rend(); ++f)
    if ((*f)->key == key && (*f)->from <= now && (now < (*f)->until || now < (*f)->whole_at))
      return *f;
  return nullptr;
}

void FeedCache::keep(std::shared_ptr<const KeptFeed> feed) const {
  std::lock_guard<std::mutex> hold(mu_);
  // Answers of another log never hold again: the log's version only grows.
  std::erase_if(feeds_, [&](const auto& f) {
    return f->key == feed->key || f->version != feed->version || f->facts != feed->facts;
  });
  // The newest is always kept, so alone it is not weighed: counting the
  // bytes of its 20,000 rows took up to half a millisecond a call.
  if (feeds_.empty()) {
    feeds_.push_back(std::move(feed));
    return;
  }
  // The oldest go first.
  std::size_t bytes = bytes_of(*feed);
  std::size_t keep = 0;
  for (auto f = feeds_.rbegin(); f != feeds_.rend() && keep + 1 < kKept; ++f, ++keep) {
    bytes += bytes_of(**f);
    if (bytes > kKeptBytes) break;
  }
  feeds_.erase(feeds_.begin(), feeds_.end() - static_cast<std::ptrdiff_t>(keep));
  feeds_.push_back(std::move(feed));
}

}  // namespace orvane::serving
