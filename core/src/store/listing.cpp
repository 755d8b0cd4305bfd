// The item listing engine: one snapshot, one now and one set of prepared
// values per call; the per-item test (listing_filter.cpp) picks the items,
// then the keys it does not read (no_due, due_start, due_end) narrow them,
// the sort key orders them and the limit cuts the list.
#include "store/listing.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <type_traits>
#include <unordered_map>

#include "base/leading_run.h"
#include "log/heap_room.h"
#include "model/filter.h"
#include "store/items/lists.h"
#include "base/parallel.h"
#include "store/statuses.h"
#include "store/items/web_links.h"
#include "store/releases/in_flight.h"
#include "store/store.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"
#include "store/people/participants.h"

namespace orvane {

namespace {

constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::max();

// The ordering scope a listing is read in: the container the filter names,
// when it names exactly one.
std::optional<std::string> order_scope(const Filter& f) {
  if (f.project) return f.project;
  if (f.projects.size() == 1) return f.projects.front();
  if (f.list) return f.list;
  if (f.lists.size() == 1) return f.lists.front();
  if (f.inbox) return std::string("inbox");
  return std::nullopt;
}

std::uint8_t priority_rank(const std::optional<Priority>& p) {
  return static_cast<std::uint8_t>(p.value_or(Priority::Medium));
}

// The texts a part's rows make (folded titles), kept in
// large pieces that never move: the rows hold views of them and need no
// destructor, so letting go of the rows reads none of them.
class Texts {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      const std::size_t n = std::max(kPiece, text.size());
      pieces_.emplace_back(new char[n]);
      at_ = pieces_.back().get();
      left_ = n;
    }
    std::copy(text.begin(), text.end(), at_);
    const std::string_view kept(at_, text.size());
    at_ += text.size();
    left_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{16} << 10;
  std::vector<std::unique_ptr<char[]>> pieces_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

// One listed item with the keys its sort reads, computed once. The
// narrow fields sit together: a listing holds a row for every item.
struct Row {
  std::string_view id;     // the kept item's
  std::string_view title;  // the kept item's (the title sort reads its folded form, kept beside the rows)
  // The keys every sort ends on, copied next to the others so that sorting
  // does not reach into the items.
  // The ordering key in scope is held as its leading run and the bytes
  // from the run's end on (read where the key is held: the log, or the kept
  // item, both outliving the rows): keys made one after the
  // other are a long run and a short tail, and most comparisons read no
  // byte.
  std::string_view manual_tail;
  std::size_t manual_length = 0;  // the run's, as in leading::Run (manual_run)
  std::uint64_t manual_head = 0;  // the tail's first eight bytes, big-endian, zeros past its end
  std::int64_t created_at = 0;
  std::int64_t due_at = kNoTime;  // known due start; kNoTime when none
  std::uint32_t served = 0;       // whats-next mode: the place in the feed
  std::uint32_t part = 0;         // the range it was found in
  std::uint32_t at = 0;           // its place in that range's store of kept items (and rows)
  std::uint32_t id_rank = 0;      // its place in id order among the rows: every order ends on it
  int score = -1;                 // smart_next: the agent's score; -1 when none
  std::int16_t manual_first = -1, manual_after = -1;
  bool has_manual = false;
  bool archived = false;  // found among the archived items, which are walked after the live ones
  bool in_release = false;
  bool urgent = false;
  bool overdue = false;
  bool due_soon = false;
  std::uint8_t priority = 1;
  std::uint8_t column = 0;  // from_right: the item's board column
};
static_assert(std::is_trivially_destructible_v<Row>);
// A listing holds a row for every candidate: 136 bytes were 23 MB at a
// million facts.
static_assert(sizeof(Row) <= 112);

leading::Run manual_run(const Row& r) { return {r.manual_length, r.manual_first, r.manual_after}; }

// Every part's rows in one block, taken on the calling thread without
// touching it, each part filling its own range from its start. Let go as
// one piece before the answer is made, its room is given back at once:
// rows taken in pieces stayed held by the heap beside the answer.
class RowBlock {
 public:
  RowBlock(std::size_t n, std::size_t parts)
      : n_(n), parts_(parts), used_(parts, 0),
        block_(static_cast<Row*>(::operator new(std::max<std::size_t>(n, 1) * sizeof(Row)))) {}
  ~RowBlock() { release(); }
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;

  // Part k's rows: at most as many as its range of the n holds.
  void push(std::size_t k, Row&& r) {
    ::new (static_cast<void*>(first(k) + used_[k])) Row(std::move(r));
    ++used_[k];
  }
  std::span<Row> rows(std::size_t k) const { return {first(k), used_[k]}; }
  void release() {
    if (!block_) return;
    for (std::size_t k = 0; k < parts_; ++k) std::destroy_n(first(k), used_[k]);
    ::operator delete(block_);
    block_ = nullptr;
  }

 private:
  Row* first(std::size_t k) const { return block_ + parallel::part_begin(n_, parts_, k); }
  std::size_t n_, parts_;
  std::vector<std::size_t> used_;
  Row* block_;
};

// The item's due time, resolved at most once for it.
const time::Resolution& due_of(const Store& s, std::string_view id, std::optional<time::Resolution>& due) {
  if (!due) due = time_resolve::resolve_time(s, id, time::Output::Due);
  return *due;
}

// Bytewise order of two ordering keys, as std::string compares them. Keys
// with equal runs are mostly told apart, or found equal, by the heads of
// their tails the rows hold, without reading the tails.
int key_cmp(const Row& a, const Row& b) {
  const leading::Run x = manual_run(a), y = manual_run(b);
  if (x.first == y.first && x.length == y.length && x.after == y.after) {
    if (a.manual_head != b.manual_head) return a.manual_head < b.manual_head ? -1 : 1;
    if (a.manual_tail.size() <= 8 && b.manual_tail.size() <= 8)
      return a.manual_tail.size() == b.manual_tail.size() ? 0 : a.manual_tail.size() < b.manual_tail.size() ? -1 : 1;
  }
  return leading::compare(x, a.manual_tail, y, b.manual_tail);
}

// Manual key first: items with a key in the container before those
// without, keys ascending, one key shared by two items broken by the id.
int manual_cmp(const Row& a, const Row& b) {
  if (a.has_manual != b.has_manual) return a.has_manual ? -1 : 1;
  if (a.has_manual) return key_cmp(a, b);
  return 0;
}

int due_cmp(const Row& a, const Row& b) {
  if (a.due_at != b.due_at) return a.due_at < b.due_at ? -1 : 1;  // none is kNoTime: last
  return 0;
}

// The ids compared once, when the rows were ranked (rank_by_id), not on
// every step of the sort: two texts elsewhere in memory each time.
bool id_less(const Row& a, const Row& b) { return a.id_rank < b.id_rank; }

// Each row's place in id order. The candidates are walked in id order, the
// live items then the archived ones, so the rows in walk order are one or
// two ascending runs: merged once, id by id.
void rank_by_id(const std::vector<Row*>& walked) {
  const std::size_t n = walked.size();
  std::size_t live = 0;
  while (live < n && !walked[live]->archived) ++live;
  std::size_t a = 0, b = live;
  for (std::uint32_t rank = 0; a < live || b < n; ++rank) {
    const bool take_a = b == n || (a < live && walked[a]->id < walked[b]->id);
    walked[take_a ? a++ : b++]->id_rank = rank;
  }
}

// "order": the manual key; two items without one by due, then title.
bool order_less(const Row& a, const Row& b) {
  if (int c = manual_cmp(a, b)) return c < 0;
  if (!a.has_manual) {
    if (int c = due_cmp(a, b)) return c < 0;
    if (a.title != b.title) return a.title < b.title;
  }
  return id_less(a, b);
}

// Release in progress, urgent, overdue, due within three local days (the
// earlier first), priority (none as medium), the closest due time.
int rank_cmp(const Row& a, const Row& b) {
  if (a.in_release != b.in_release) return a.in_release ? -1 : 1;
  if (a.urgent != b.urgent) return a.urgent ? -1 : 1;
  if (a.overdue != b.overdue) return a.overdue ? -1 : 1;
  if (a.due_soon != b.due_soon) return a.due_soon ? -1 : 1;
  if (a.due_soon && a.due_at != b.due_at) return a.due_at < b.due_at ? -1 : 1;
  if (a.priority != b.priority) return a.priority > b.priority ? -1 : 1;
  return due_cmp(a, b);
}

// The "order" sort's keys, held together and sorted as values: the rows
// they stand for are read only where the keys cannot tell two apart
// (tails past their first eight bytes, rows without a key).
// 32 bytes: the keys and the sort's second buffer are both at the listing's
// peak.
struct OrderKey {
  std::uint64_t head = 0;
  Row* row = nullptr;
  std::uint32_t length = 0;  // of the key's run
  std::uint32_t rank = 0;
  std::int16_t first = 0, after = 0;
  std::uint8_t tail = 0;  // the tail's length, up to nine
  bool manual = false;
  bool wide = false;  // a run too long for `length`: the rows compared
};
static_assert(sizeof(OrderKey) == 32);

// order_less on the keys.
bool order_key_less(const OrderKey& a, const OrderKey& b) {
  if (a.manual != b.manual) return a.manual;
  if (!a.manual || a.wide || b.wide) return order_less(*a.row, *b.row);
  if (a.first != b.first) return a.first < b.first;
  if (a.length != b.length) {
    // As leading::compare: the byte where the shorter run ends decides.
    const bool a_shorter = a.length < b.length;
    const OrderKey& s = a_shorter ? a : b;
    return (s.after < s.first) == a_shorter;
  }
  if (a.after != b.after) return a.after < b.after;
  if (a.head != b.head) return a.head < b.head;
  if (a.tail > 8 || b.tail > 8) return order_less(*a.row, *b.row);
  if (a.tail != b.tail) return a.tail < b.tail;
  return a.rank < b.rank;
}

// Sorts the rows as order_less does, through their keys.
void sort_in_order(std::vector<Row*>& order) {
  std::vector<OrderKey> keys(order.size());
  parallel::for_parts(order.size(), parallel::parts_for(order.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      Row& r = *order[i];
      OrderKey& k = keys[i];
      k.row = &r;
      k.rank = r.id_rank;
      k.manual = r.has_manual;
      if (!r.has_manual) continue;
      k.wide = r.manual_length > std::numeric_limits<std::uint32_t>::max();
      k.length = static_cast<std::uint32_t>(r.manual_length);
      k.first = r.manual_first;
      k.after = r.manual_after;
      k.head = r.manual_head;
      k.tail = static_cast<std::uint8_t>(std::min<std::size_t>(r.manual_tail.size(), 9));
    }
  });
  parallel::sort(keys, order_key_less);
  parallel::for_parts(order.size(), parallel::parts_for(order.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) order[i] = keys[i].row;
  });
}

// The manual key, then creation, then the id: the tail of "next" and "board".
bool placed_less(const Row& a, const Row& b) {
  if (int c = manual_cmp(a, b)) return c < 0;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return id_less(a, b);
}

bool next_less(const Row& a, const Row& b) {
  if (int c = rank_cmp(a, b)) return c < 0;
  return placed_less(a, b);
}

// `folded(row)`: the row's title in Unicode lower case, for the title sort.
template <class Folded>
bool less_by(Sort sort, bool served, const Row& a, const Row& b, const Folded& folded) {
  const bool ranked = sort == Sort::Next || sort == Sort::FromRight || sort == Sort::SmartNext;
  if (served && ranked) {
    if (a.served != b.served) return a.served < b.served;
    return id_less(a, b);
  }
  switch (sort) {
    case Sort::Order: return order_less(a, b);
    case Sort::Priority:
      if (a.priority != b.priority) return a.priority > b.priority;
      return order_less(a, b);
    case Sort::Due:
      if (int c = due_cmp(a, b)) return c < 0;
      if (a.title != b.title) return a.title < b.title;
      return id_less(a, b);
    case Sort::DueDesc:
      if (a.due_at != b.due_at) {
        if (a.due_at == kNoTime || b.due_at == kNoTime) return b.due_at == kNoTime;
        return a.due_at > b.due_at;
      }
      if (a.title != b.title) return a.title < b.title;
      return id_less(a, b);
    case Sort::Title: {
      const std::string_view x = folded(a), y = folded(b);
      if (x != y) return x < y;
      return id_less(a, b);
    }
    case Sort::Next: return next_less(a, b);
    case Sort::FromRight:
      // The column closest to done first.
      if (a.column != b.column) return a.column < b.column;
      return next_less(a, b);
    case Sort::SmartNext:
      if (a.score != b.score) return a.score > b.score;
      return next_less(a, b);
    case Sort::Board:
      if (a.priority != b.priority) return a.priority > b.priority;
      return placed_less(a, b);
  }
  return id_less(a, b);
}

// The scope whose ordering key the item's row reads. A board of several
// lists reads the keys items have on the board, never those of their own
// list.
std::string_view own_scope(Sort sort, const std::optional<std::string>& scope, const Item& item) {
  if (scope) return *scope;
  if (sort == Sort::Board) return "board";
  return item.list ? std::string_view(*item.list) : std::string_view("inbox");
}

// `key`: the item's ordering key in its own scope, when it has one, as its
// leading run and the bytes after it.
void fill_keys(const Store& s, Sort sort, const std::optional<FactValue::Text>& key, std::int64_t now,
               std::int64_t soon_end, const Item& item, std::optional<time::Resolution>& due_time, Row& r) {
  r.has_manual = key.has_value();
  if (r.has_manual) {
    r.manual_length = key->run.length;
    // A run's bytes and its end are -1 to 255.
    r.manual_first = static_cast<std::int16_t>(key->run.first);
    r.manual_after = static_cast<std::int16_t>(key->run.after);
    r.manual_tail = key->rest;
    for (std::size_t i = 0; i < 8; ++i)
      r.manual_head = (r.manual_head << 8) | (i < key->rest.size() ? static_cast<unsigned char>(key->rest[i]) : 0u);
  }
  r.created_at = item.created_at;
  r.priority = priority_rank(item.priority);
  const bool ranked = sort == Sort::Next || sort == Sort::FromRight || sort == Sort::SmartNext;
  const bool by_due = sort == Sort::Due || sort == Sort::DueDesc ||
                      ((sort == Sort::Order || sort == Sort::Priority) && !r.has_manual);
  if (ranked || by_due) {
    const time::Resolution& due = due_of(s, item.id, due_time);
    if (due.state == time::Resolution::State::Known) r.due_at = due.start;
  }
  if (ranked) {
    const RankKey k = store::releases::rank_key_at(
        s, item, r.due_at != kNoTime ? std::optional<std::int64_t>(r.due_at) : std::nullopt, now, soon_end);
    r.in_release = k.in_release;
    r.urgent = k.urgent;
    r.overdue = k.overdue;
    r.due_soon = k.due_soon;
  }
  if (sort == Sort::FromRight) r.column = lists::status_column(item);
  if (sort == Sort::SmartNext && item.smart_next) r.score = item.smart_next->score;
}

// Keeps each passing item whole: built once where it is kept (a deque, no
// moves as it grows; an item is some kilobytes), moved once into the answer.
struct WholeItems {
  // Whole items read much more of the store, and callers' admission tests
  // may hold state: built on the calling thread alone.
  static constexpr bool kParallel = false;
  static constexpr std::size_t kHeapPerRow = 0;
  static constexpr bool kOutOfRows = false;
  using Out = Item;
  std::deque<Item> kept;
  static ItemParts parts(const Filter&, Sort, const listing::Prepared&) { return kAllItemParts; }
  std::optional<FactValue::Text> order_key(const Store&, const Item& item, std::string_view scope) const {
    auto at = item.order.find(std::string(scope));
    if (at == item.order.end()) return std::nullopt;
    return FactValue::text_of(at->second);
  }
  void room(std::size_t) {}
  Item& slot() { return kept.emplace_back(); }
  void drop() { kept.pop_back(); }
  // The row reads the kept item's id and title.
  void keep(const Store&, const Item& built, Row& r) {
    r.id = built.id;
    r.title = built.title;
  }
};

// Builds only the fields the steps, the sort and the row read, into one
// scratch item reused without a reset (each build writes those fields
// whole); the kept forms below keep the small row.
struct BuiltRows {
  static constexpr bool kParallel = true;
  static constexpr bool kOutOfRows = false;
  Item scratch;
  static ItemParts parts(const Filter& f, Sort sort, const listing::Prepared& prepared) {
    ItemParts parts = listing::item_step_parts(f, prepared);
    if (sort == Sort::SmartNext) parts = parts | ItemPart::SmartNext;
    return parts;
  }
  // The ordering keys are not built into the scratch item (each a copy of
  // up to kilobytes): the row reads its one key from the facts, as the
  // item's keys are built (a text, not empty), and as its run, so a key
  // still packed stays so.
  std::optional<FactValue::Text> order_key(const Store& s, const Item& item, std::string_view scope) {
    attr.assign("order/").append(scope);
    const Fact* f = s.log().winner(item.id, attr);
    if (!f) return std::nullopt;
    std::optional<FactValue::Text> key = f->v.text();
    if (key && key->run.first < 0) return std::nullopt;  // empty
    return key;
  }
  std::string attr;  // "order/<scope>", its room kept from row to row
  Item& slot() { return scratch; }
  void drop() {}
};

// Rows that own their texts. Room for every candidate is taken first, so
// the rows never move and the sort's pointers into them hold; a deque took
// twice the memory.
struct ListedRows : BuiltRows {
  static constexpr std::size_t kHeapPerRow = 192;
  using Out = ListedItem;
  std::vector<ListedItem> kept;
  void room(std::size_t n) { kept.reserve(n); }
  void keep(const Store&, Item& built, Row& r) {
    ListedItem& row = kept.emplace_back();
    row.id = std::move(built.id);
    row.status = std::move(built.status);
    row.title = std::move(built.title);
    row.priority = built.priority;
    r.id = row.id;
    r.title = row.title;
  }
};

// Rows read in place (ListedView): the id and title the log holds, no
// copy of either. The built item's title is the title fact's text (or
// none), its id the one the kind fact names. The sort's row holds both
// already, so only the rest is kept beside it, and each answer is made
// from its row: a second copy of the views for every candidate was a
// good part of a long listing's peak.
struct ViewRows : BuiltRows {
  static constexpr std::size_t kHeapPerRow = 0;
  static constexpr bool kOutOfRows = true;
  using Out = ListedView;
  struct Rest {
    std::string_view status;
    std::optional<Priority> priority;
  };
  std::vector<Rest> kept;
  void room(std::size_t n) { kept.reserve(n); }
  void keep(const Store& s, Item& built, Row& r) {
    const Fact* kind = s.log().winner(built.id, "kind");
    r.id = kind ? kind->e.view() : std::string_view();
    if (const Fact* title = s.log().winner(built.id, "title"))
      if (auto text = title->v.view()) r.title = *text;
    kept.push_back(Rest{listing::fixed_status(built.type, built.status), built.priority});
  }
  static ListedView out_of(const Row& r, const Rest& rest) { return {r.id, rest.status, r.title, rest.priority}; }
};

// The run, the keys the test does not read, the order and the limit.
// `served` maps the ids of the what's-next feed to their places; null
// outside that mode.
// `dues`, when given, takes each kept item's due time beside it.
// `named`, when given, ids in ascending order, each once: only their
// entries are walked, in the walk's own order, on one thread.
// `at`, when given, is the instant listed at; else the clock's, read once.
template <class Kept>
auto run_listing(const Store& s, const Caller& caller, const Filter& filter, Sort sort,
                 const std::function<bool(std::string_view)>& admit,
                 const std::unordered_map<std::string, std::size_t>* served,
                 std::vector<std::optional<time::Resolution>>* dues, bool may_split,
                 const std::vector<std::string_view>* named, std::optional<std::int64_t> at) {
  using Out = typename Kept::Out;
  if (filter.limit && *filter.limit == 0) return std::vector<Out>{};
  const auto snapshot = s.index();
  const std::int64_t now = at ? *at : s.now();
  const listing::Prepared prepared = listing::prepare(s, caller, *snapshot, filter, now);
  const ItemParts item_parts = Kept::parts(filter, sort, prepared);

  const bool due_range = filter.due_start || filter.due_end;
  const std::int64_t lo = filter.due_start.value_or(std::numeric_limits<std::int64_t>::min());
  const std::int64_t hi = filter.due_end.value_or(std::numeric_limits<std::int64_t>::max());
  const std::optional<std::string> scope = order_scope(filter);
  const std::int64_t soon_end = time_zone::local_day_end(s, now, 2);

  // The candidates cut into consecutive ranges, each run on its own thread
  // into its own rows and kept items when the kept form allows it; put
  // back in range order they are what one run over all gives.
  // The due times sit beside the rows, and only for a caller that takes
  // them: the sort never reads them.
  struct Part {
    Kept store;
    std::vector<std::optional<time::Resolution>> dues;
    Texts texts;
    // The title sort's: the kept rows' titles folded, in their order.
    std::vector<std::string_view> folded;
  };
  const std::size_t candidates = named ? named->size() : listing::FilterRun::candidates(*snapshot, filter);
  const std::size_t n_parts = Kept::kParallel && may_split && !named ? parallel::parts_for(candidates) : 1;
  std::vector<Part> parts(n_parts);
  RowBlock rows(candidates, n_parts);
  parallel::run_parts(n_parts, [&](std::size_t k) {
    Part& part = parts[k];
    Kept& store = part.store;
    const std::size_t from = parallel::part_begin(candidates, n_parts, k);
    const std::size_t to = parallel::part_begin(candidates, n_parts, k + 1);
    // Room for every candidate up front: pages a short listing never
    // writes are never touched.
    if (dues) part.dues.reserve(to - from);
    store.room(to - from);
    if (sort == Sort::Title) part.folded.reserve(to - from);
    // And in the thread's heap for the rows' texts, where they hold any.
    if (n_parts > 1 && Kept::kHeapPerRow > 0) heap_room::make((to - from) * Kept::kHeapPerRow);
    std::optional<time::Resolution> due;
    auto drain = [&](listing::FilterRun& run) {
      for (;;) {
        Item& item = store.slot();
        if (!run.next(item, due)) {
          store.drop();
          break;
        }
        Row r;
        bool keep = true;
        if (filter.no_due && due_of(s, item.id, due).state != time::Resolution::State::None) keep = false;
        if (keep && due_range) {
          const time::Resolution& d = due_of(s, item.id, due);
          keep = d.state == time::Resolution::State::Known && d.start <= hi && d.end >= lo;
        }
        if (!keep) {
          store.drop();
          continue;
        }
        fill_keys(s, sort, store.order_key(s, item, own_scope(sort, scope, item)), now, soon_end, item, due, r);
        if (sort == Sort::Title) part.folded.push_back(part.texts.keep(store::lower_text(item.title)));
        if (served) {
          auto at = served->find(item.id);
          r.served = static_cast<std::uint32_t>(at == served->end() ? served->size() : at->second);
        }
        r.archived = run.in_archived();
        store.keep(s, item, r);
        r.at = static_cast<std::uint32_t>(store.kept.size() - 1);
        rows.push(k, std::move(r));
        if (dues) part.dues.push_back(std::move(due));
      }
    };
    if (!named) {
      listing::FilterRun run(s, *snapshot, filter, prepared, admit, item_parts, from, to);
      drain(run);
      return;
    }
    // The live items, then the archived ones, as the whole walk meets them.
    for (const bool archived : {false, true}) {
      if (archived && !filter.include_archived) break;
      const Index::ItemList& list = archived ? snapshot->archived() : snapshot->live();
      for (std::string_view id : *named) {
        const auto at = list.lower_bound(id);
        if (at == list.end() || std::string_view(at->id) != id) continue;
        listing::FilterRun run(s, *snapshot, filter, prepared, admit, item_parts, at, archived);
        drain(run);
      }
    }
  });

  // The order is worked out on the rows, then each kept item moves once,
  // into the answer.
  std::size_t total = 0;
  for (std::size_t k = 0; k < n_parts; ++k) total += rows.rows(k).size();
  std::vector<Row*> order;
  order.reserve(total);
  for (std::size_t k = 0; k < n_parts; ++k)
    for (Row& r : rows.rows(k)) {
      r.part = static_cast<std::uint32_t>(k);
      order.push_back(&r);
    }
  rank_by_id(order);
  auto folded = [&parts](const Row& r) { return parts[r.part].folded[r.at]; };
  auto less = [sort, served, &folded](const Row* a, const Row* b) {
    return less_by(sort, served != nullptr, *a, *b, folded);
  };
  if (filter.limit && *filter.limit < order.size()) {
    const auto cut = order.begin() + static_cast<std::ptrdiff_t>(*filter.limit);
    std::partial_sort(order.begin(), cut, order.end(), less);
    order.erase(cut, order.end());
  } else if (sort == Sort::Order && !served) {
    sort_in_order(order);
  } else {
    // Every order ends on the id: no two rows are equivalent.
    parallel::sort(order, less);
  }
  // Where each answer comes from, so that the rows and their keys are let
  // go before the answer takes its room.
  struct Place {
    std::uint32_t part, at;
  };
  std::vector<Out> out;
  if constexpr (Kept::kOutOfRows) {
    // Made from the rows, on threads, before the rows are let go.
    out.reserve(order.size());
    heap_room::fault_in(out.data(), order.size() * sizeof(Out));
    out.resize(order.size());
    parallel::for_parts(order.size(), n_parts > 1 ? parallel::parts_for(order.size()) : 1,
                        [&](std::size_t, std::size_t from, std::size_t to) {
                          for (std::size_t i = from; i < to; ++i)
                            out[i] = Kept::out_of(*order[i], parts[order[i]->part].store.kept[order[i]->at]);
                        });
  }
  std::vector<Place> places(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    places[i] = Place{order[i]->part, order[i]->at};
  order = {};
  rows.release();
  if constexpr (Kept::kOutOfRows) {
    // Made from the rows above.
  } else if constexpr (Kept::kParallel) {
    // The kept items move to their places on threads, each over a range of
    // the answer; the parts are let go on threads too.
    const std::size_t moves = n_parts > 1 ? parallel::parts_for(places.size()) : 1;
    out.reserve(places.size());
    heap_room::fault_in(out.data(), places.size() * sizeof(Out));
    out.resize(places.size());
    parallel::for_parts(places.size(), moves, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) out[i] = std::move(parts[places[i].part].store.kept[places[i].at]);
    });
  } else {
    out.reserve(places.size());
    for (const Place& p : places) out.push_back(std::move(parts[p.part].store.kept[p.at]));
  }
  if (dues) {
    dues->clear();
    dues->reserve(places.size());
    for (const Place& p : places) dues->push_back(std::move(parts[p.part].dues[p.at]));
  }
  if (n_parts > 1) parallel::run_parts(n_parts, [&parts](std::size_t k) { parts[k] = Part(); });
  return out;
}

// What's next: what the feed serves the reader, narrowed by the rest of
// the filter. The feed is read without taking a lock, so listing never
// writes.
template <class Kept>
auto list_scoped(const Store& s, const Caller& caller, const Filter& filter, Sort sort,
                 const std::function<bool(std::string_view)>& scope,
                 std::vector<std::optional<time::Resolution>>* dues = nullptr, bool scope_splits = false,
                 const std::vector<std::string_view>* named = nullptr, std::optional<std::int64_t> at = std::nullopt) {
  // A caller's admission test is asked on the calling thread, in the
  // snapshot's order (it may keep its place in that order between calls),
  // unless the caller says it holds no place; without one the candidates
  // may be split into ranges.
  const bool may_split = !scope || scope_splits;
  if (!filter.whats_next)
    return run_listing<Kept>(s, caller, filter, sort, scope, nullptr, dues, may_split, named, at);
  // The feed and the listing read one instant.
  const std::int64_t now = at ? *at : s.now();
  std::unordered_map<std::string, std::size_t> served;
  const auto reader = caller.reader();
  for (std::string& id : listing::served_ids(s, caller, reader, now)) served.emplace(std::move(id), served.size());
  Filter rest = filter;
  rest.whats_next = false;
  rest.release_steps = filter.release_steps || !(reader && participants::is_person(s, *reader));
  auto admit = [&served, &scope](std::string_view id) {
    return served.count(std::string(id)) > 0 && (!scope || scope(id));
  };
  return run_listing<Kept>(s, caller, rest, sort, admit, &served, dues, may_split, named, now);
}

}  // namespace

template <class SortKey>
std::vector<Item> listing::list_items_scoped(const Store& store, const Caller& caller, const Filter& filter,
                                             SortKey sort, const std::function<bool(std::string_view)>& scope,
                                             std::optional<std::int64_t> at) {
  static_assert(std::is_same_v<SortKey, Sort>);
  return list_scoped<WholeItems>(store, caller, filter, sort, scope, nullptr, false, nullptr, at);
}

template <class SortKey>
std::vector<Item> listing::list_items_scoped(const Store& store, const Caller& caller, const Filter& filter,
                                             SortKey sort, const std::function<bool(std::string_view)>& scope,
                                             std::vector<std::optional<time::Resolution>>& dues) {
  static_assert(std::is_same_v<SortKey, Sort>);
  return list_scoped<WholeItems>(store, caller, filter, sort, scope, &dues);
}

template <class SortKey>
std::vector<Item> listing::list_items_filtered(const Store& store, const Caller& caller, const Filter& filter,
                                               SortKey sort) {
  return listing::list_items_scoped(store, caller, filter, sort, {});
}

template std::vector<Item> listing::list_items_scoped<Sort>(const Store& store, const Caller&, const Filter&, Sort,
                                                            const std::function<bool(std::string_view)>&,
                                                            std::optional<std::int64_t>);
template std::vector<Item> listing::list_items_scoped<Sort>(const Store& store, const Caller&, const Filter&, Sort,
                                                            const std::function<bool(std::string_view)>&,
                                                            std::vector<std::optional<time::Resolution>>&);
template std::vector<Item> listing::list_items_filtered<Sort>(const Store& store, const Caller&, const Filter&, Sort);

std::vector<Item> listing::list_items(const Store& store, const Caller& caller) {
  return listing::list_items_filtered(store, caller, Filter{}, Sort::Order);
}

std::vector<Item> listing::work_items_only(std::vector<Item> items) {
  std::erase_if(items, [](const Item& it) {
    return it.type == ItemType::Milestone || it.type == ItemType::Release || it.type == ItemType::Feature;
  });
  return items;
}

template <class SortKey>
std::vector<ListedItem> listing::list_rows_filtered(const Store& store, const Caller& caller, const Filter& filter,
                                                    SortKey sort, std::optional<std::int64_t> at) {
  static_assert(std::is_same_v<SortKey, Sort>);
  return list_scoped<ListedRows>(store, caller, filter, sort, {}, nullptr, false, nullptr, at);
}

template std::vector<ListedItem> listing::list_rows_filtered<Sort>(const Store& store, const Caller&, const Filter&,
                                                                   Sort, std::optional<std::int64_t>);

template <class SortKey>
std::vector<ListedItem> listing::list_rows_scoped(const Store& store, const Caller& caller, const Filter& filter,
                                                  SortKey sort, const std::function<bool(std::string_view)>& scope,
                                                  std::vector<std::optional<time::Resolution>>& dues) {
  static_assert(std::is_same_v<SortKey, Sort>);
  return list_scoped<ListedRows>(store, caller, filter, sort, scope, &dues);
}

template std::vector<ListedItem> listing::list_rows_scoped<Sort>(const Store& store, const Caller&, const Filter&,
                                                                 Sort, const std::function<bool(std::string_view)>&,
                                                                 std::vector<std::optional<time::Resolution>>&);

template <class SortKey>
std::vector<ListedItem> listing::list_rows_split(const Store& store, const Caller& caller, const Filter& filter,
                                                 SortKey sort, const std::function<bool(std::string_view)>& scope,
                                                 std::vector<std::optional<time::Resolution>>& dues,
                                                 std::optional<std::int64_t> at) {
  static_assert(std::is_same_v<SortKey, Sort>);
  return list_scoped<ListedRows>(store, caller, filter, sort, scope, &dues, true, nullptr, at);
}

template std::vector<ListedItem> listing::list_rows_split<Sort>(const Store& store, const Caller&, const Filter&, Sort,
                                                                const std::function<bool(std::string_view)>&,
                                                                std::vector<std::optional<time::Resolution>>&,
                                                                std::optional<std::int64_t>);

template <class SortKey>
std::vector<ListedItem> listing::list_rows_named(const Store& store, const Caller& caller, const Filter& filter,
                                                 SortKey sort, const std::vector<std::string>& ids,
                                                 const std::function<bool(std::string_view)>& scope,
                                                 std::vector<std::optional<time::Resolution>>& dues,
                                                 std::optional<std::int64_t> at) {
  static_assert(std::is_same_v<SortKey, Sort>);
  std::vector<std::string_view> named(ids.begin(), ids.end());
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return list_scoped<ListedRows>(store, caller, filter, sort, scope, &dues, false, &named, at);
}

template std::vector<ListedItem> listing::list_rows_named<Sort>(const Store& store, const Caller&, const Filter&, Sort,
                                                                const std::vector<std::string>&,
                                                                const std::function<bool(std::string_view)>&,
                                                                std::vector<std::optional<time::Resolution>>&,
                                                                std::optional<std::int64_t>);

std::vector<ListedItem> listing::list_rows(const Store& store, const Caller& caller) {
  return listing::list_rows_filtered(store, caller, Filter{}, Sort::Order);
}

std::vector<ListedView> listing::list_row_views(const Store& store, const Caller& caller) {
  return list_scoped<ViewRows>(store, caller, Filter{}, Sort::Order, {});
}

std::string listing::board_container(const Store&, const Filter& filter) {
  if (filter.project) return *filter.project;
  if (filter.projects.size() == 1) return filter.projects.front();
  if (filter.list) return *filter.list;
  if (filter.lists.size() == 1) return filter.lists.front();
  return filter.inbox ? "inbox" : "board";
}

std::vector<Item> listing::project_work_items(const Store& store, const Caller& caller, const Filter& filter,
                                              std::string_view project) {
  Filter scoped = filter;
  if (!project.empty()) scoped.project = std::string(project);
  return listing::work_items_only(listing::list_items_scoped(store, caller, scoped, Sort::Order, nullptr));
}

}  // namespace orvane
