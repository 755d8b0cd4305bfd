// The item list's rows read in place (ListedView), in manual order, held
// as one small record a row. The listing in listing.cpp keeps a row of
// every sort's keys for each candidate, then the sort's keys and the
// answer's views beside them; at a million facts those were a good part
// of the runner's peak. Here each record is its own sort key and names
// what its view is made of: the views are made only as a caller reads a
// range of them.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "base/leading_run.h"
#include "base/parallel.h"
#include "log/heap_room.h"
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
// sorts as a number, none last) and `text` the title. Its title is then
// read again when its view is made.
struct Record {
  std::uint64_t head;
  const char* text;
  std::uint32_t length;  // the leading run's, its low 32 bits
  std::uint32_t text_size;
  std::uint32_t rank;  // its place in the walk: the live items in id order
  Sym id;
  std::int16_t first, after;  // the run's byte and the one after it: -1 to 255
  std::uint8_t length_high;   // the run's length, bits 32 to 39
  std::uint8_t status;        // in its part's table of status words
  std::uint8_t part;
  std::uint8_t bits;  // kManual, and the priority plus one (none: 0) below it
};
constexpr std::uint8_t kManual = 0x80;
constexpr std::uint8_t kPriority = 0x07;
// Two of them for each row at the sort, and nothing else.
static_assert(sizeof(Record) == 40);
static_assert(std::is_trivially_copyable_v<Record>);

std::uint64_t run_length(const Record& r) { return (std::uint64_t{r.length_high} << 32) | r.length; }

std::uint64_t due_head(std::int64_t due) { return static_cast<std::uint64_t>(due) ^ (std::uint64_t{1} << 63); }

// The listing's "order": rows with a key first, keys ascending bytewise;
// those without by due, then title; the id breaks every tie.
bool record_less(const Record& a, const Record& b) {
  const bool am = a.bits & kManual, bm = b.bits & kManual;
  if (am != bm) return am;
  if (am) {
    if (a.first != b.first) return a.first < b.first;  // empty: -1, first
    const std::uint64_t la = run_length(a), lb = run_length(b);
    if (la != lb) {
      // Where the shorter run ends, that key holds another byte (or ends)
      // while the other still holds the run's byte: that byte decides.
      const bool a_shorter = la < lb;
      const Record& s = a_shorter ? a : b;
      return (s.after < s.first) == a_shorter;
    }
    if (a.after != b.after) return a.after < b.after;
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

// Room for records, not initialised: the walk and the sort write each one
// before it is read.
struct Block {
  explicit Block(std::size_t n) : at(static_cast<Record*>(::operator new(std::max<std::size_t>(n, 1) * sizeof(Record)))) {}
  ~Block() { ::operator delete(at); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Record* at;
};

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
  const Store* store = nullptr;
  std::unique_ptr<Block> block;
  std::size_t size = 0;
  // Each part's status words, by the index its records hold.
  std::vector<std::vector<std::string_view>> statuses;
  // Where the records could not hold the listing (a part with more status
  // words than a record can name, runs of a terabyte, an item with no kind
  // fact): list_row_views' views, whole.
  std::vector<ListedView> whole;
  bool records = true;
};

listing::ListedViews::ListedViews() = default;
listing::ListedViews::~ListedViews() = default;
listing::ListedViews::ListedViews(ListedViews&&) noexcept = default;
listing::ListedViews& listing::ListedViews::operator=(ListedViews&&) noexcept = default;
listing::ListedViews::ListedViews(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::size_t listing::ListedViews::size() const {
  if (!impl_) return 0;
  return impl_->records ? impl_->size : impl_->whole.size();
}

void listing::ListedViews::views(std::size_t from, std::size_t to, std::vector<ListedView>& into) const {
  to = std::min(to, size());
  from = std::min(from, to);
  into.resize(to - from);
  if (from == to) return;
  if (!impl_->records) {
    std::copy(impl_->whole.begin() + static_cast<std::ptrdiff_t>(from),
              impl_->whole.begin() + static_cast<std::ptrdiff_t>(to), into.begin());
    return;
  }
  const FactLog& log = impl_->store->log();
  const Record* records = impl_->block->at;
  const auto& statuses = impl_->statuses;
  parallel::for_parts(to - from, parallel::parts_for(to - from), [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Record& r = records[from + i];
      ListedView& v = into[i];
      v.id = r.id.view();
      v.status = statuses[r.part][r.status];
      const std::uint8_t p = r.bits & kPriority;
      v.priority = p ? std::optional<Priority>(static_cast<Priority>(p - 1)) : std::nullopt;
      if (!(r.bits & kManual)) {
        v.title = std::string_view(r.text, r.text_size);
        continue;
      }
      v.title = {};
      if (const Fact* title = log.winner(log.find(r.id), "title"))
        if (auto text = title->v.view()) v.title = *text;
    }
  });
}

namespace {

// Sorts the parts' records (part k's `used[k]` of them from `begin[k]` in
// `block`) as record_less orders them, into one run from the first place
// of `block` or of a second block; returns the one that holds it. Each
// part is sorted in place on its thread, then the parts are merged in
// pairs.
std::unique_ptr<Block> sort_records(std::unique_ptr<Block> block, const std::vector<std::size_t>& begin,
                                    const std::vector<std::size_t>& used) {
  const std::size_t parts = used.size();
  std::vector<std::size_t> at(parts + 1, 0);  // where each part lies once they are one run
  for (std::size_t k = 0; k < parts; ++k) at[k + 1] = at[k] + used[k];
  const std::size_t n = at[parts];
  Record* const v = block->at;
  // Rows often come in order already (keys made one after the other, in
  // id order): each part and the first row after it are checked for that.
  std::vector<char> out_of_order(parts, 0);
  parallel::run_parts(parts, [&](std::size_t k) {
    Record* b = v + begin[k];
    Record* e = b + used[k];
    out_of_order[k] = std::is_sorted(b, e, record_less) ? 0 : 1;
    if (out_of_order[k] || used[k] == 0) return;
    for (std::size_t j = k + 1; j < parts; ++j)
      if (used[j] > 0) {
        out_of_order[k] = record_less(v[begin[j]], e[-1]) ? 1 : 0;
        break;
      }
  });
  const bool sorted = std::find(out_of_order.begin(), out_of_order.end(), 1) == out_of_order.end();
  if (!sorted)
    parallel::run_parts(parts, [&](std::size_t k) { std::sort(v + begin[k], v + begin[k] + used[k], record_less); });
  if (parts <= 1) return block;
  if (sorted) {
    // One run already: the parts closed up, each moved down in turn.
    for (std::size_t k = 1; k < parts; ++k)
      if (used[k] > 0 && at[k] != begin[k]) std::memmove(v + at[k], v + begin[k], used[k] * sizeof(Record));
    return block;
  }
  auto other = std::make_unique<Block>(n);
  heap_room::fault_in(other->at, n * sizeof(Record));
  // The first round reads the parts where they were filled and writes
  // them as one run; the later ones go back and forth between the two.
  std::unique_ptr<Block> from = std::move(block), to = std::move(other);
  bool first = true;
  for (std::size_t width = 1; width < parts; width *= 2) {
    const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
    parallel::run_parts(pairs, [&](std::size_t p) {
      const std::size_t lo = std::min(parts, 2 * width * p);
      const std::size_t mid = std::min(parts, 2 * width * p + width);
      const std::size_t hi = std::min(parts, 2 * width * (p + 1));
      Record* out = to->at + at[lo];
      if (!first) {
        std::merge(from->at + at[lo], from->at + at[mid], from->at + at[mid], from->at + at[hi], out, record_less);
        return;
      }
      // Width one: a part and the next, each from its own start.
      const Record* a = from->at + begin[lo];
      if (mid == hi) {
        std::copy(a, a + used[lo], out);
        return;
      }
      const Record* b = from->at + begin[mid];
      std::merge(a, a + used[lo], b, b + used[mid], out, record_less);
    });
    first = false;
    std::swap(from, to);
  }
  return from;
}

}  // namespace

listing::ListedViews listing::list_view_rounds(const Store& s, const Caller& caller) {
  auto impl = std::make_unique<ListedViews::Impl>();
  impl->store = &s;
  const Filter filter;
  const auto snapshot = s.index();
  const std::int64_t now = s.now();
  const Prepared prepared = prepare(s, caller, *snapshot, filter, now);
  const ItemParts item_parts = item_step_parts(filter, prepared);
  const std::size_t candidates = FilterRun::candidates(*snapshot, filter);
  if (candidates >= std::numeric_limits<std::uint32_t>::max()) {
    impl->records = false;
    impl->whole = list_row_views(s, caller);
    return ListedViews(std::move(impl));
  }
  // A record names its part in a byte.
  const std::size_t parts = std::min<std::size_t>(parallel::parts_for(candidates), 255);
  auto block = std::make_unique<Block>(candidates);
  std::vector<std::size_t> begin(parts), used(parts, 0);
  std::vector<char> overflow(parts, 0);
  impl->statuses.resize(parts);
  parallel::run_parts(parts, [&](std::size_t k) {
    const std::size_t from = parallel::part_begin(candidates, parts, k);
    const std::size_t to = parallel::part_begin(candidates, parts, k + 1);
    begin[k] = from;
    Record* const out = block->at + from;
    std::vector<std::string_view>& words = impl->statuses[k];
    const FactLog& log = s.log();
    // Built only as far as the filter's steps read, into one item reused
    // without a reset; the ordering key, the id and the title are read
    // from the facts in place.
    Item item;
    std::optional<time::Resolution> due;
    std::string attr;
    FilterRun run(s, *snapshot, filter, prepared, {}, item_parts, from, to);
    std::size_t n = 0;
    while (run.next(item, due)) {
      Record& r = out[n];
      r.rank = static_cast<std::uint32_t>(from + n);
      r.part = static_cast<std::uint8_t>(k);
      // The id as the kind fact names it, the title found again through it.
      const Fact* kind = log.winner(item.id, "kind");
      if (!kind) overflow[k] = 1;
      r.id = kind ? kind->e : Sym();
      attr.assign("order/").append(item.list ? std::string_view(*item.list) : std::string_view("inbox"));
      std::optional<FactValue::Text> key;
      if (const Fact* f = log.winner(item.id, attr)) key = f->v.text();
      if (key && key->run.first < 0) key.reset();  // empty
      r.bits = static_cast<std::uint8_t>(item.priority ? static_cast<unsigned>(*item.priority) + 1 : 0);
      if (key) {
        const std::uint64_t length = key->run.length;
        if (length >> 40) overflow[k] = 1;
        r.bits |= kManual;
        r.length = static_cast<std::uint32_t>(length);
        r.length_high = static_cast<std::uint8_t>(length >> 32);
        r.first = static_cast<std::int16_t>(key->run.first);
        r.after = static_cast<std::int16_t>(key->run.after);
        r.text = key->rest.data();
        r.text_size = static_cast<std::uint32_t>(key->rest.size());
        if (key->rest.size() > std::numeric_limits<std::uint32_t>::max()) overflow[k] = 1;
        r.head = 0;
        for (std::size_t i = 0; i < 8; ++i)
          r.head = (r.head << 8) | (i < key->rest.size() ? static_cast<unsigned char>(key->rest[i]) : 0u);
      } else {
        if (!due) due = time_resolve::resolve_time(s, item.id, time::Output::Due);
        r.head = due_head(due->state == time::Resolution::State::Known ? due->start : kNoTime);
        std::string_view title;
        if (const Fact* t = log.winner(item.id, "title"))
          if (auto text = t->v.view()) title = *text;
        r.text = title.data();
        r.text_size = static_cast<std::uint32_t>(title.size());
        if (title.size() > std::numeric_limits<std::uint32_t>::max()) overflow[k] = 1;
        r.length = 0;
        r.length_high = 0;
        r.first = r.after = -1;
      }
      const std::string_view status = fixed_status(item.type, item.status);
      std::size_t w = 0;
      while (w < words.size() && !(words[w].data() == status.data() && words[w].size() == status.size())) ++w;
      if (w == words.size()) {
        if (w > std::numeric_limits<std::uint8_t>::max()) overflow[k] = 1;
        words.push_back(status);
      }
      r.status = static_cast<std::uint8_t>(w);
      ++n;
    }
    used[k] = n;
  });
  if (std::find(overflow.begin(), overflow.end(), 1) != overflow.end()) {
    block.reset();
    impl->statuses.clear();
    impl->records = false;
    impl->whole = list_row_views(s, caller);
    return ListedViews(std::move(impl));
  }
  for (std::size_t k = 0; k < parts; ++k) impl->size += used[k];
  impl->block = sort_records(std::move(block), begin, used);
  return ListedViews(std::move(impl));
}

}  // namespace orvane
