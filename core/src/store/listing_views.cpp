// The item list's rows read in place (ListedView), in manual order, held
// as one small record a row. The listing in listing.cpp keeps a row of
// every sort's keys for each candidate, then the sort's keys and the
// answer's views beside them; at a million facts those were a good part
// of the runner's peak. Here each record is its own sort key and names
// what its view is made of, the views made only as a caller reads a range
// of them. Each part's records are reserved on the calling thread, whose
// heap holds room the open let go, filled on the part's thread and sorted
// where they lie; the order across parts is a list of places, four bytes
// a row.
#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "base/leading_run.h"
#include "base/parallel.h"
#include "model/filter.h"
#include "store/listing.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/time/time_resolve.h"

namespace orvane {

namespace {

constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::max();

// One listed row. With an ordering key in its scope, `head` is the first
// eight bytes (big-endian, zeros past the end) of the key's bytes after
// its leading run and `text` those bytes, read where the log holds the
// key; without one, `head` is the known due start (biased so that it
// sorts as a number, none last) and `text` the title.
struct Record {
  std::uint64_t head;
  const char* text;
  // The title fact, or the kind fact where there is none (kTitled): its
  // entity is the row's id. Found as the row is walked, read again when
  // its view is made.
  const Fact* named;
  std::uint32_t length;  // the leading run's
  std::uint32_t rank;    // its place in the walk: the live items in id order
  std::uint32_t text_size : 24;
  std::uint32_t status : 8;  // in its part's table of status words
  std::uint8_t first;        // the run's byte
  std::uint8_t after;        // the byte after the run, unless kEnded
  std::uint8_t bits;         // kManual, kEnded, kTitled, and the priority plus one (none: 0)
};
constexpr std::uint8_t kManual = 0x80;
constexpr std::uint8_t kEnded = 0x40;  // the key ends with its run
constexpr std::uint8_t kTitled = 0x20;
constexpr std::uint8_t kPriority = 0x07;
constexpr std::size_t kMostText = (std::size_t{1} << 24) - 1;
// A row's place: its part in the top byte, its index in that part's records below.
constexpr unsigned kPartShift = 24;
constexpr std::uint32_t kInPart = (std::uint32_t{1} << kPartShift) - 1;
// A row holds one and its place: 44 bytes.
static_assert(sizeof(void*) != 8 || sizeof(Record) == 40);
static_assert(std::is_trivially_copyable_v<Record>);

// The byte after the run, -1 where the key ends there.
int after_of(const Record& r) { return r.bits & kEnded ? -1 : r.after; }

std::uint64_t due_head(std::int64_t due) { return static_cast<std::uint64_t>(due) ^ (std::uint64_t{1} << 63); }

// The listing's "order": rows with a key first, keys ascending bytewise;
// those without by due, then title; the id breaks every tie.
bool record_less(const Record& a, const Record& b) {
  const bool am = a.bits & kManual, bm = b.bits & kManual;
  if (am != bm) return am;
  if (am) {
    if (a.first != b.first) return a.first < b.first;
    if (a.length != b.length) {
      // Where the shorter run ends, that key holds another byte (or ends)
      // while the other still holds the run's byte: that byte decides.
      const bool a_shorter = a.length < b.length;
      const Record& s = a_shorter ? a : b;
      return (after_of(s) < s.first) == a_shorter;
    }
    if (after_of(a) != after_of(b)) return after_of(a) < after_of(b);
    if (a.head != b.head) return a.head < b.head;
    if (a.text_size > 8 || b.text_size > 8) {
      const int c = std::string_view(a.text, a.text_size).compare(std::string_view(b.text, b.text_size));
      if (c != 0) return c < 0;
    } else if (a.text_size != b.text_size) {
      return a.text_size < b.text_size;
    }
    return a.rank < b.rank;
  }
  if (a.head != b.head) return a.head < b.head;
  const std::string_view x(a.text, a.text_size), y(b.text, b.text_size);
  if (x != y) return x < y;
  return a.rank < b.rank;
}

}  // namespace

// The status word as one of the fixed texts of the status tables (a
// status read is always one of them); any other is kept once for the
// process.
std::string_view listing::fixed_status(ItemType type, std::string_view status) {
  if (const statuses::StatusDef* def = statuses::find(type, status)) return def->id;
  for (std::string_view word : {"open", "delivered", "cancel"})
    if (status == word) return word;
  static std::mutex mu;
  static auto* others = new std::set<std::string, std::less<>>();
  const std::lock_guard<std::mutex> lock(mu);
  return *others->emplace(status).first;
}

struct listing::ListedViews::Impl {
  // Each part's records, and its status words by the index they hold.
  std::vector<std::vector<Record>> records;
  std::vector<std::vector<std::string_view>> statuses;
  // The rows in order, as places.
  std::vector<std::uint32_t> order;
  // Where the records could not hold the listing (a part with more status
  // words than a record can name, runs of 4 GB, tails or titles of 16 MB,
  // an item with no kind fact): list_row_views' views, whole.
  std::vector<ListedView> whole;
  bool by_records = true;

  const Record& at(std::uint32_t place) const { return records[place >> kPartShift][place & kInPart]; }
};

listing::ListedViews::ListedViews() = default;
listing::ListedViews::~ListedViews() = default;
listing::ListedViews::ListedViews(ListedViews&&) noexcept = default;
listing::ListedViews& listing::ListedViews::operator=(ListedViews&&) noexcept = default;
listing::ListedViews::ListedViews(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::size_t listing::ListedViews::size() const {
  if (!impl_) return 0;
  return impl_->by_records ? impl_->order.size() : impl_->whole.size();
}

void listing::ListedViews::views(std::size_t from, std::size_t to, std::vector<ListedView>& into) const {
  to = std::min(to, size());
  from = std::min(from, to);
  into.resize(to - from);
  if (from == to) return;
  if (!impl_->by_records) {
    std::copy(impl_->whole.begin() + static_cast<std::ptrdiff_t>(from),
              impl_->whole.begin() + static_cast<std::ptrdiff_t>(to), into.begin());
    return;
  }
  const Impl& impl = *impl_;
  // Rows in order lie anywhere in memory: each row's record, then its
  // fact, then the fact's id and title texts are asked for some rows
  // ahead, each once the one it is found through has come.
  constexpr std::size_t kRecordAhead = 24, kFactAhead = 16, kTextAhead = 8;
  parallel::for_parts(to - from, parallel::parts_for(to - from), [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      if (i + kRecordAhead < e) __builtin_prefetch(&impl.at(impl.order[from + i + kRecordAhead]));
      if (i + kFactAhead < e) __builtin_prefetch(impl.at(impl.order[from + i + kFactAhead]).named);
      if (i + kTextAhead < e) {
        const Fact& f = *impl.at(impl.order[from + i + kTextAhead]).named;
        __builtin_prefetch(f.e.data());
        __builtin_prefetch(f.v.packed());
      }
      const std::uint32_t place = impl.order[from + i];
      const Record& r = impl.at(place);
      ListedView& v = into[i];
      v.id = r.named->e.view();
      v.status = impl.statuses[place >> kPartShift][r.status];
      const std::uint8_t p = r.bits & kPriority;
      v.priority = p ? std::optional<Priority>(static_cast<Priority>(p - 1)) : std::nullopt;
      if (!(r.bits & kManual)) {
        v.title = std::string_view(r.text, r.text_size);
        continue;
      }
      v.title = {};
      if (r.bits & kTitled)
        if (auto text = r.named->v.view()) v.title = *text;
    }
  });
}

namespace {

// Sorts each part's records as record_less orders them, where they lie,
// on its thread, and returns the places of all of them in that order:
// the parts' places merged in pairs.
std::vector<std::uint32_t> sort_records(std::vector<std::vector<Record>>& records) {
  const std::size_t parts = records.size();
  std::vector<std::size_t> at(parts + 1, 0);  // where each part's places begin
  for (std::size_t k = 0; k < parts; ++k) at[k + 1] = at[k] + records[k].size();
  const std::size_t n = at[parts];
  // Rows often come in order already (keys made one after the other, in
  // id order): each part and the first row after it are checked for that.
  std::vector<char> out_of_order(parts, 0);
  parallel::run_parts(parts, [&](std::size_t k) {
    const std::vector<Record>& part = records[k];
    out_of_order[k] = std::is_sorted(part.begin(), part.end(), record_less) ? 0 : 1;
    if (out_of_order[k] || part.empty()) return;
    for (std::size_t j = k + 1; j < parts; ++j)
      if (!records[j].empty()) {
        out_of_order[k] = record_less(records[j].front(), part.back()) ? 1 : 0;
        break;
      }
  });
  const bool sorted = std::find(out_of_order.begin(), out_of_order.end(), 1) == out_of_order.end();
  std::vector<std::uint32_t> order(n);
  parallel::run_parts(parts, [&](std::size_t k) {
    std::vector<Record>& part = records[k];
    if (!sorted) std::sort(part.begin(), part.end(), record_less);
    const std::uint32_t top = static_cast<std::uint32_t>(k) << kPartShift;
    for (std::size_t i = 0; i < part.size(); ++i) order[at[k] + i] = top | static_cast<std::uint32_t>(i);
  });
  if (sorted || parts <= 1) return order;
  auto less = [&records](std::uint32_t x, std::uint32_t y) {
    return record_less(records[x >> kPartShift][x & kInPart], records[y >> kPartShift][y & kInPart]);
  };
  parallel::merge_runs(order, at, less);
  return order;
}

}  // namespace

namespace {

// A candidate of the walk: where its entity came in, its place in the walk
// (its rank) and a copy of its entry (the index's own lie in id order).
struct Placed {
  std::uint32_t arrival;
  std::uint32_t place;
  IndexedItem entry;
};

// The walk's candidates (the items of `list`, in id order) cut into
// `parts` buckets by where their entities came in, each bucket in that
// order: walked so, a part reads the records and facts of its rows where
// they lie, one after another, however the ids of a folder merged from
// several devices interleave. `bucket_at` gets where each bucket begins
// (parts + 1).
std::vector<Placed> by_arrival(const FactLog& log, const Index::ItemList& list, std::size_t parts,
                               std::vector<std::size_t>& bucket_at) {
  const std::size_t n = list.size();
  const std::uint64_t entities = std::max<std::uint64_t>(log.entity_count(), 1);
  auto bucket_of = [&](std::uint32_t a) {
    return a >= entities ? parts - 1 : static_cast<std::size_t>(std::uint64_t{a} * parts / entities);
  };
  // Each part's share of the walk (its places in id order) is walked
  // twice: counted into the buckets, then put where they go. Nothing is
  // kept between the two but the counts.
  std::vector<std::size_t> counts(parts * parts, 0);  // [part][bucket]
  parallel::run_parts(parts, [&](std::size_t k) {
    const std::size_t from = parallel::part_begin(n, parts, k), to = parallel::part_begin(n, parts, k + 1);
    if (from == to) return;
    // Counted apart: the parts' rows of counts share cache lines.
    std::vector<std::size_t> count(parts, 0);
    auto it = list.at(from);
    for (std::size_t j = from; j < to; ++j, ++it) ++count[bucket_of(log.arrival_place(it->id))];
    std::copy(count.begin(), count.end(), counts.begin() + static_cast<std::ptrdiff_t>(k * parts));
  });
  // Where each part's rows of each bucket go: buckets one after another,
  // in a bucket the parts in order.
  const std::vector<std::size_t> at = parallel::bucket_places(counts, parts, bucket_at);
  std::vector<Placed> out(n);
  parallel::run_parts(parts, [&](std::size_t k) {
    const std::size_t from = parallel::part_begin(n, parts, k), to = parallel::part_begin(n, parts, k + 1);
    if (from == to) return;
    std::vector<std::size_t> next(at.begin() + static_cast<std::ptrdiff_t>(k * parts),
                                  at.begin() + static_cast<std::ptrdiff_t>((k + 1) * parts));
    auto it = list.at(from);
    for (std::size_t j = from; j < to; ++j, ++it) {
      const std::uint32_t arrival = log.arrival_place(it->id);
      out[next[bucket_of(arrival)]++] = Placed{arrival, static_cast<std::uint32_t>(j), *it};
    }
  });
  parallel::run_parts(parts, [&](std::size_t b) {
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(bucket_at[b]),
              out.begin() + static_cast<std::ptrdiff_t>(bucket_at[b + 1]), [](const Placed& x, const Placed& y) {
                return x.arrival != y.arrival ? x.arrival < y.arrival : x.place < y.place;
              });
  });
  return out;
}

}  // namespace

listing::ListedViews listing::list_view_rounds(const Store& s, const Caller& caller) {
  auto impl = std::make_unique<ListedViews::Impl>();
  const Filter filter;
  const auto snapshot = s.index();
  const std::int64_t now = s.now();
  const Prepared prepared = prepare(s, caller, *snapshot, filter, now);
  const ItemParts item_parts = item_step_parts(filter, prepared);
  const std::size_t candidates = FilterRun::candidates(*snapshot, filter);
  auto whole = [&] {
    impl->records.clear();
    impl->statuses.clear();
    impl->by_records = false;
    impl->whole = list_row_views(s, caller);
    return ListedViews(std::move(impl));
  };
  // A place names its part in a byte and the row in the part below it.
  const std::size_t parts = std::min<std::size_t>(parallel::parts_for(candidates), 255);
  if (candidates >= std::numeric_limits<std::uint32_t>::max()) return whole();
  const FactLog& log = s.log();
  std::vector<std::size_t> bucket_at;
  // The default filter leaves the archived items out: its candidates are
  // the live ones.
  if (candidates != snapshot->live().size()) return whole();
  std::vector<Placed> walk = by_arrival(log, snapshot->live(), parts, bucket_at);
  for (std::size_t k = 0; k < parts; ++k)
    if (bucket_at[k + 1] - bucket_at[k] >= kInPart) return whole();
  std::vector<char> overflow(parts, 0);
  impl->records.resize(parts);
  impl->statuses.resize(parts);
  // Taken here, a part at a time: the calling thread's heap holds room
  // the open let go, in pieces smaller than one block for all.
  for (std::size_t k = 0; k < parts; ++k) impl->records[k].reserve(bucket_at[k + 1] - bucket_at[k]);
  static const Sym kKind("kind");
  static const Sym kTitle("title");
  static const Sym kInboxOrder("order/inbox");
  parallel::run_parts(parts, [&](std::size_t k) {
    // Filled here and put back at the end: the parts' vectors lie side by
    // side, and each row's push to one kept the others' cache line moving
    // between the cores.
    std::vector<Record> out = std::move(impl->records[k]);
    std::vector<std::string_view> words;
    bool overflowed = false;
    // Built only as far as the filter's steps read, into one item reused
    // without a reset; the ordering key, the id and the title are read
    // from the facts in place.
    Item item;
    std::optional<time::Resolution> due;
    std::string attr;
    FilterRun run(s, *snapshot, filter, prepared, {}, item_parts, 0, 0);
    for (std::size_t j = bucket_at[k]; j < bucket_at[k + 1]; ++j) {
      const Placed& p = walk[j];
      if (has_part(item_parts, ItemPart::Rest)) item = Item{};
      if (!run.test(p.entry, item, due)) continue;
      Record& r = out.emplace_back();
      r.rank = p.place;
      // The id as the kind fact or the title fact names it.
      const FactLog::EntityRef ref = log.find(p.entry.id);
      const Fact* kind = log.winner(ref, kKind);
      const Fact* title = log.winner(ref, kTitle);
      if (!kind) overflowed = true;
      r.named = title ? title : kind;
      const Fact* order = nullptr;
      if (!item.list) {
        order = log.winner(ref, kInboxOrder);
      } else {
        attr.assign("order/").append(*item.list);
        order = log.winner(ref, std::string_view(attr));
      }
      std::optional<FactValue::Text> key;
      if (order) key = order->v.text();
      if (key && key->run.first < 0) key.reset();  // empty
      r.bits = static_cast<std::uint8_t>(item.priority ? static_cast<unsigned>(*item.priority) + 1 : 0);
      if (title) r.bits |= kTitled;
      std::string_view text;
      if (key) {
        if (key->run.length > std::numeric_limits<std::uint32_t>::max()) overflowed = true;
        r.bits |= kManual;
        r.length = static_cast<std::uint32_t>(key->run.length);
        r.first = static_cast<std::uint8_t>(key->run.first);
        r.after = static_cast<std::uint8_t>(std::max(key->run.after, 0));
        if (key->run.after < 0) r.bits |= kEnded;
        text = key->rest;
        r.head = 0;
        for (std::size_t i = 0; i < 8; ++i)
          r.head = (r.head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
      } else {
        if (!due) due = time_resolve::resolve_time(s, item.id, time::Output::Due);
        r.head = due_head(due->state == time::Resolution::State::Known ? due->start : kNoTime);
        if (title)
          if (auto view = title->v.view()) text = *view;
        r.length = 0;
        r.first = r.after = 0;
      }
      if (text.size() > kMostText) overflowed = true;
      r.text = text.data();
      r.text_size = static_cast<std::uint32_t>(text.size()) & kMostText;
      const std::string_view status = fixed_status(item.type, item.status);
      std::size_t w = 0;
      while (w < words.size() && !(words[w].data() == status.data() && words[w].size() == status.size())) ++w;
      if (w == words.size()) {
        if (w > 255) overflowed = true;
        words.push_back(status);
      }
      r.status = static_cast<std::uint32_t>(w) & 255;
    }
    impl->records[k] = std::move(out);
    impl->statuses[k] = std::move(words);
    overflow[k] = overflowed ? 1 : 0;
  });
  std::vector<Placed>().swap(walk);  // before the sort's room is taken
  if (std::find(overflow.begin(), overflow.end(), 1) != overflow.end()) return whole();
  impl->order = sort_records(impl->records);
  return ListedViews(std::move(impl));
}

}  // namespace orvane
