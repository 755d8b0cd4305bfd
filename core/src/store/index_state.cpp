// The read model kept between snapshots. The first snapshot folds every
// entity; after that only the entities that the new facts touch are folded
// again (with the items whose derived state depends on them: the targets of
// comments and logs, the tickets of archive entries, the parents up the
// tree), and only the blocks of the copy-on-write containers they live in
// are copied. When the log did anything but append (an eviction, a
// rollback, a row noted without its fact), everything is folded anew.
#include "store/index_state.h"

#include <algorithm>
#include <array>
#include <new>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "base/made_in_parts.h"
#include "base/sym.h"
#include "log/fractional.h"
#include "log/heap_room.h"
#include "log/short_id.h"
#include "store/people/contexts.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/people/participants.h"
#include "store/system.h"

namespace orvane {
namespace {

using View = std::string_view;
using CodeMap = ShardedMap<ShortCode, 4096, Sym>;

// An item's `project/` members and the ids it names in relations: most
// items have none, so they are held apart from the record.
struct ItemLinks {
  IdList projects;
  IdList blocked_by;
  IdList implementation;
  IdList related_to;
  std::string duplicate_of;
  IdList legacy;

  bool empty() const {
    return projects.empty() && blocked_by.empty() && implementation.empty() && related_to.empty() &&
           duplicate_of.empty() && legacy.empty();
  }
  bool same_relations(const ItemLinks& o) const {
    return blocked_by == o.blocked_by && implementation == o.implementation && related_to == o.related_to &&
           duplicate_of == o.duplicate_of && legacy == o.legacy;
  }
};

const ItemLinks kNoLinks{};

// What one item entity adds to the index, kept so it can be taken back.
struct ItemRec {
  bool item = false;  // kind "item"
  bool live = false;  // and not deleted
  // Where it is listed (beside the flags above: one record per entity).
  bool listed = false;
  bool archived = false;
  StatusGroup group = StatusGroup::Preparation;
  // Interned, as entity ids are: a record holds no copy of either text.
  Sym parent;
  // Where its inherited contexts come from: the `project/` members (in
  // links) and the `list` text, as named (whether they are live is asked
  // when resolving).
  Sym list;

  const ItemLinks& links() const { return links_ ? *links_ : kNoLinks; }
  // Keeps them only when there is any.
  void set_links(ItemLinks l) {
    if (l.empty())
      links_.reset();
    else
      links_ = std::make_unique<ItemLinks>(std::move(l));
  }

 private:
  std::unique_ptr<ItemLinks> links_;
};

void insert_sorted(IdList& list, View id) {
  auto it = std::lower_bound(list.begin(), list.end(), id, [](const std::string& a, View b) { return a < b; });
  if (it == list.end() || *it != id) list.insert(it, std::string(id));
}

void erase_sorted(IdList& list, View id) {
  auto it = std::lower_bound(list.begin(), list.end(), id, [](const std::string& a, View b) { return a < b; });
  if (it != list.end() && *it == id) list.erase(it);
}

template <class M>
void add_to(M& map, View key, View id) {
  insert_sorted(map.at_mut(key), id);
}

template <class M>
void remove_from(M& map, View key, View id) {
  if (!map.find(key)) return;
  IdList& l = map.at_mut(key);
  erase_sorted(l, id);
  if (l.empty()) map.erase(key);
}

bool comment_less(const Comment& a, const Comment& b) {
  if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
  return a.id < b.id;
}

std::size_t shared_prefix(View a, View b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// The short code of `self` between its two neighbours in code order.
ShortCode short_code_between(const CodeEntry& self, const CodeEntry* prev, const CodeEntry* next) {
  std::size_t v = 4;
  for (const CodeEntry* n : {prev, next}) {
    if (!n || n->code == self.code) continue;
    v = std::max(v, shared_prefix(self.code_view(), n->code_view()) + 1);
  }
  return ShortCode::of(self.code_view().substr(0, std::min<std::size_t>(v, 16)));
}

// How many code characters sort below `c`: the place of a code character
// in the alphabet, and for any byte a count that grows with it.
std::size_t code_digit(char c) {
  static constexpr auto kBelow = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t b = 0; b < 256; ++b)
      for (char a : short_id::kAlphabet) t[b] += static_cast<unsigned char>(a) < b ? 1 : 0;
    return t;
  }();
  return kBelow[static_cast<unsigned char>(c)];
}

// The code tables of the item entities `items` (in id order). The codes
// are digits of digests, spread evenly over their range: cut by their
// first two characters into one bucket a part, the buckets in order, each
// sorted on its own, are all the codes in order.
void make_code_tables(const std::vector<Sym>& items, CodeTables& out) {
  // Full codes as two big-endian words: most comparisons of the sort are
  // two integer compares.
  struct CodeAt {
    std::uint64_t hi = 0, lo = 0;
    Sym id;
    std::uint32_t rank = 0;   // place among the items in id order
    std::uint16_t shard = 0;  // of the id in the short codes' map
  };
  const std::size_t n = items.size();
  const std::size_t parts = parallel::parts_for(n);
  const std::size_t buckets = parts;
  auto bucket_of = [buckets](std::uint64_t hi) {
    const std::size_t first = code_digit(static_cast<char>(hi >> 56)) * 32 + code_digit(static_cast<char>(hi >> 48));
    return first * buckets / (32 * 32);
  };
  auto word = [](View code, std::size_t from) {
    std::uint64_t w = 0;
    for (std::size_t b = from; b < from + 8; ++b) w = (w << 8) | (b < code.size() ? static_cast<unsigned char>(code[b]) : 0u);
    return w;
  };
  // Each part's codes, with how many of them each bucket takes.
  std::vector<std::vector<CodeAt>> made(parts);
  std::vector<std::uint32_t> in_bucket(parts * buckets, 0);
  parallel::run_parts(parts, [&](std::size_t k) {
    const std::size_t from = parallel::part_begin(n, parts, k), to = parallel::part_begin(n, parts, k + 1);
    made[k].reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const View id = items[i].view();
      const std::string code = short_id::full_code(id);
      const CodeAt& c = made[k].emplace_back(CodeAt{word(code, 0), word(code, 8), items[i], static_cast<std::uint32_t>(i),
                                                    static_cast<std::uint16_t>(CodeMap::shard_of(id))});
      ++in_bucket[k * buckets + bucket_of(c.hi)];
    }
  });
  // Each part's codes moved to their buckets (a part's codes of one bucket
  // after the earlier parts' ones).
  std::vector<std::size_t> bucket_begin(buckets + 1, 0);
  std::vector<std::size_t> place(parts * buckets);  // part, bucket -> where its next code goes
  for (std::size_t b = 0; b < buckets; ++b) {
    std::size_t at = bucket_begin[b];
    for (std::size_t k = 0; k < parts; ++k) {
      place[k * buckets + b] = at;
      at += in_bucket[k * buckets + b];
    }
    bucket_begin[b + 1] = at;
  }
  std::vector<CodeAt> code_at(n);
  parallel::run_parts(parts, [&](std::size_t k) {
    std::size_t* at = &place[k * buckets];
    for (const CodeAt& c : made[k]) code_at[at[bucket_of(c.hi)]++] = c;
    made[k] = {};
  });
  // Each bucket sorted; then the entries in code order and the short codes
  // in id order (the map's shards then come out sorted) made from it where
  // they are stored.
  std::vector<std::uint32_t> at_rank(n);  // rank -> place in code order
  parallel::run_parts(buckets, [&](std::size_t b) {
    const auto from = static_cast<std::ptrdiff_t>(bucket_begin[b]), to = static_cast<std::ptrdiff_t>(bucket_begin[b + 1]);
    std::sort(code_at.begin() + from, code_at.begin() + to, [](const CodeAt& a, const CodeAt& c) {
      if (a.hi != c.hi) return a.hi < c.hi;
      if (a.lo != c.lo) return a.lo < c.lo;
      return a.id < c.id;
    });
    for (auto j = from; j < to; ++j) at_rank[code_at[static_cast<std::size_t>(j)].rank] = static_cast<std::uint32_t>(j);
  });
  auto entry_at = [&code_at](std::size_t j) {
    CodeEntry c;
    for (std::size_t byte = 0; byte < 8; ++byte) {
      c.code[byte] = static_cast<char>(code_at[j].hi >> (56 - 8 * byte));
      c.code[8 + byte] = static_cast<char>(code_at[j].lo >> (56 - 8 * byte));
    }
    c.id = code_at[j].id;
    return c;
  };
  out.short_codes = CodeMap::of_entries_in_shards(
      n, [&](std::size_t i) { return code_at[at_rank[i]].shard; },
      [&](std::size_t i) {
        const std::size_t j = at_rank[i];
        const CodeEntry self = entry_at(j);
        std::optional<CodeEntry> prev, after;
        if (j > 0) prev = entry_at(j - 1);
        if (j + 1 < n) after = entry_at(j + 1);
        return std::pair<Sym, ShortCode>(self.id,
                                         short_code_between(self, prev ? &*prev : nullptr, after ? &*after : nullptr));
      });
  out.codes = SortedChunks<CodeEntry>::from_sorted(n, entry_at);
}

// n slots in one block, made and ended range by range (the parts of
// parallel::part_begin), so that each part makes and ends its own on its
// thread; a range is read only once made. Ranges still made when the
// block goes are ended then.
template <class T>
class Slots {
 public:
  Slots(std::size_t n, std::size_t parts)
      : n_(n),
        parts_(parts),
        made_(parts, 0),
        block_(static_cast<T*>(::operator new(std::max<std::size_t>(n, 1) * sizeof(T)))) {}
  ~Slots() {
    for (std::size_t k = 0; k < parts_; ++k) end(k);
    ::operator delete(block_);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  void make(std::size_t k) {
    for (std::size_t i = parallel::part_begin(n_, parts_, k), e = parallel::part_begin(n_, parts_, k + 1); i < e; ++i)
      new (block_ + i) T();
    made_[k] = 1;
  }
  void end(std::size_t k) {
    if (!made_[k]) return;
    made_[k] = 0;
    for (std::size_t i = parallel::part_begin(n_, parts_, k), e = parallel::part_begin(n_, parts_, k + 1); i < e; ++i)
      block_[i].~T();
  }
  T& operator[](std::size_t i) { return block_[i]; }

 private:
  std::size_t n_;
  std::size_t parts_;
  std::vector<char> made_;
  T* block_;
};

template <class T>
using Entries = std::vector<std::pair<Sym, T>, MadeInParts<std::pair<Sym, T>>>;

// Makes entries [begin, end) of a block of Entries sized but not made.
template <class T>
void make_entries(Entries<T>& v, std::size_t begin, std::size_t end) noexcept {
  static_assert(std::is_nothrow_default_constructible_v<Sym> && std::is_nothrow_default_constructible_v<T>);
  for (std::size_t i = begin; i < end; ++i) ::new (static_cast<void*>(&v[i])) std::pair<Sym, T>();
}

// Values kept per entity, found by the number of the entity's Sym: a
// look-up is two array reads, with no hashing and no text compare. The
// entries sit in one vector; erasing one moves the last into its place,
// so a pointer to an entry holds only until the next insert or erase.
// A table taken whole (adopt) may hold unused entries, ones no slot
// points at; erasing drops those from the end first, so the last entry
// moved is always one in use.
template <class T>
class EntityTable {
 public:
  T* find(const Sym& e) {
    const std::uint32_t n = e.id();
    return n < slot_.size() && slot_[n] ? &vals_[slot_[n] - 1].second : nullptr;
  }
  // Entities are interned when they come in, so a text without a Sym
  // names no entity.
  T* find(View e) {
    Sym sym;
    return Sym::find(e, sym) ? find(sym) : nullptr;
  }
  bool contains(View e) { return find(e) != nullptr; }
  T& operator[](const Sym& e) {
    if (T* v = find(e)) return *v;
    const std::uint32_t n = e.id();
    if (n >= slot_.size()) slot_.resize(std::max<std::size_t>(n + 1, Sym::count()), 0);
    vals_.emplace_back(e, T{});
    slot_[n] = static_cast<std::uint32_t>(vals_.size());
    return vals_.back().second;
  }
  T& operator[](View e) { return (*this)[Sym(e)]; }
  void erase(View e) {
    Sym sym;
    if (!Sym::find(e, sym)) return;
    const std::uint32_t n = sym.id();
    if (n >= slot_.size() || !slot_[n]) return;
    const std::uint32_t at = slot_[n] - 1;
    slot_[n] = 0;
    while (!vals_.empty() && !in_use(vals_.size() - 1)) vals_.pop_back();
    if (at >= vals_.size()) return;
    vals_[at] = std::move(vals_.back());
    slot_[vals_[at].first.id()] = at + 1;
    vals_.pop_back();
  }
  void clear() {
    slot_.clear();
    vals_.clear();
  }
  void reserve(std::size_t n) {
    vals_.reserve(n);
    slot_.reserve(Sym::count());
  }
  // Takes the entries whose `keep` is set as the whole table, where they
  // are: the others stay as unused entries (made empty), so nothing is
  // moved. The kept Syms are distinct and were all made before this, so
  // each is below Sym::count().
  void adopt(Entries<T> vals, const std::vector<char>& keep) {
    const std::size_t n = vals.size();
    slot_.assign(std::max<std::size_t>(Sym::count(), 1), 0);
    const std::size_t parts = parallel::parts_for(n);
    parallel::run_parts(parts, [&](std::size_t k) {
      for (std::size_t i = parallel::part_begin(n, parts, k), e = parallel::part_begin(n, parts, k + 1); i < e; ++i)
        if (keep[i])
          slot_[vals[i].first.id()] = static_cast<std::uint32_t>(i + 1);
        else
          vals[i] = std::pair<Sym, T>();
    });
    vals_ = std::move(vals);
  }

 private:
  bool in_use(std::size_t at) const {
    const std::uint32_t n = vals_[at].first.id();
    return n < slot_.size() && slot_[n] == at + 1;
  }

  std::vector<std::uint32_t> slot_;  // Sym number -> place in vals_ + 1, 0 for none
  Entries<T> vals_;
};

// The places of `ids` (distinct) in ascending order. Entities come in the
// order they arrived, and ids made from the clock arrive nearly in order:
// a store's entities are a few ascending runs (those made first, then
// every item), which are merged in a pass or two instead of sorted. Ids
// in many runs are sorted.
std::vector<std::uint32_t> ascending_places(const std::vector<View>& ids) {
  const std::size_t n = ids.size();
  std::vector<std::uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(i);
  auto less = [&ids](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; };
  constexpr std::size_t kMostRuns = 64;
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < n && starts.size() <= kMostRuns; ++i)
    if (ids[i] < ids[i - 1]) starts.push_back(i);
  if (starts.size() > kMostRuns) {
    // Each id's first 12 bytes as a big-endian word and a half (zeros past
    // its end) beside its place, sorted as values: most compares are
    // integer compares, not a look at two texts anywhere in memory. Keys
    // that differ order the ids as their bytes do; equal ones leave the
    // ids to compare whole.
    struct Keyed {
      std::uint64_t hi;
      std::uint32_t lo;
      std::uint32_t at;
    };
    static_assert(sizeof(Keyed) == 16);
    auto bytes = [](View id, std::size_t from, std::size_t count) {
      std::uint64_t w = 0;
      for (std::size_t i = from; i < from + count; ++i)
        w = (w << 8) | (i < id.size() ? static_cast<unsigned char>(id[i]) : 0u);
      return w;
    };
    auto key_less = [&ids](const Keyed& x, const Keyed& y) {
      if (x.hi != y.hi) return x.hi < y.hi;
      if (x.lo != y.lo) return x.lo < y.lo;
      return ids[x.at] < ids[y.at];
    };
    // The keys in pages of their own, back to the system when they go: the
    // build's later steps run on other threads, which would not reuse them.
    heap_room::OwnPages room(n * sizeof(Keyed));
    Keyed* keyed = static_cast<Keyed*>(room.data());
    const std::size_t parts = parallel::parts_for(n);
    parallel::for_parts(n, parts, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i)
        keyed[i] = Keyed{bytes(ids[i], 0, 8), static_cast<std::uint32_t>(bytes(ids[i], 8, 4)), static_cast<std::uint32_t>(i)};
    });
    if (parts <= 1) {
      std::sort(keyed, keyed + n, key_less);
      for (std::size_t i = 0; i < n; ++i) out[i] = keyed[i].at;
      return out;
    }
    // Cut into one bucket a part by keys drawn evenly from all, each id's
    // place put in its bucket, and each bucket sorted on its own thread:
    // only the places move, where a sort of the keys themselves took room
    // for all of them twice.
    const std::size_t samples = std::min(n, parts * 64);
    std::vector<Keyed> sample(samples);
    for (std::size_t j = 0; j < samples; ++j) sample[j] = keyed[j * n / samples];
    std::sort(sample.begin(), sample.end(), key_less);
    std::vector<Keyed> splitters(parts - 1);
    for (std::size_t b = 0; b + 1 < parts; ++b) splitters[b] = sample[(b + 1) * samples / parts];
    auto bucket_of = [&](const Keyed& k) {
      return static_cast<std::size_t>(std::upper_bound(splitters.begin(), splitters.end(), k, key_less) - splitters.begin());
    };
    std::vector<std::size_t> counts(parts * parts, 0);  // [part][bucket]
    parallel::for_parts(n, parts, [&](std::size_t k, std::size_t from, std::size_t to) {
      std::vector<std::size_t> count(parts, 0);
      for (std::size_t i = from; i < to; ++i) ++count[bucket_of(keyed[i])];
      std::copy(count.begin(), count.end(), counts.begin() + static_cast<std::ptrdiff_t>(k * parts));
    });
    std::vector<std::size_t> bucket_at;
    std::vector<std::size_t> next = parallel::bucket_places(counts, parts, bucket_at);
    parallel::for_parts(n, parts, [&](std::size_t k, std::size_t from, std::size_t to) {
      std::size_t* at = next.data() + k * parts;
      for (std::size_t i = from; i < to; ++i) out[at[bucket_of(keyed[i])]++] = static_cast<std::uint32_t>(i);
    });
    parallel::run_parts(parts, [&](std::size_t b) {
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(bucket_at[b]),
                out.begin() + static_cast<std::ptrdiff_t>(bucket_at[b + 1]),
                [&](std::uint32_t x, std::uint32_t y) { return key_less(keyed[x], keyed[y]); });
    });
    return out;
  }
  // Runs merged in pairs, each merge copying a stretch of one run at a
  // time: a short run among long ones costs a few searches, not a compare
  // for every entry.
  std::vector<std::uint32_t> buf(n);
  while (starts.size() > 1) {
    std::vector<std::size_t> merged;
    for (std::size_t r = 0; r < starts.size(); r += 2) {
      const std::size_t lo = starts[r];
      merged.push_back(lo);
      const std::size_t mid = r + 1 < starts.size() ? starts[r + 1] : n;
      const std::size_t hi = r + 2 < starts.size() ? starts[r + 2] : n;
      auto a = out.begin() + static_cast<std::ptrdiff_t>(lo), a_end = out.begin() + static_cast<std::ptrdiff_t>(mid);
      auto b = a_end, b_end = out.begin() + static_cast<std::ptrdiff_t>(hi);
      auto to = buf.begin() + static_cast<std::ptrdiff_t>(lo);
      while (a != a_end && b != b_end) {
        if (less(*b, *a)) {
          auto stop = std::lower_bound(b, b_end, *a, less);
          to = std::copy(b, stop, to);
          b = stop;
        } else {
          auto stop = std::upper_bound(a, a_end, *b, less);
          to = std::copy(a, stop, to);
          a = stop;
        }
      }
      to = std::copy(a, a_end, to);
      std::copy(b, b_end, to);
    }
    out.swap(buf);
    starts = std::move(merged);
  }
  return out;
}

}  // namespace

struct IndexState::Impl {
  explicit Impl(const Store& s) : store(s), log(s.log()) {}

  const Store& store;
  const FactLog& log;
  bool built = false;
  std::size_t processed = 0;
  std::uint64_t version = 0;

  Index next;
  ChildrenMap children;
  EntityTable<ItemRec> items;
  // Comment id -> the item it is listed under.
  std::unordered_map<std::string, std::string> comment_target;
  // Entity id -> its kind word, for every entity with a text kind.
  EntityTable<Sym> kinds;
  // Project, parent or list id -> the live items that name it, whose
  // contexts follow its own.
  std::unordered_map<std::string, IdList> context_users;

  std::shared_ptr<const Index> snapshot() {
    const bool appended_only = built && log.appended_since(version, processed);
    if (!appended_only)
      full();
    else if (log.size() > processed)
      update(processed, log.size());
    processed = log.size();
    version = log.version();
    built = true;
    auto out = std::make_shared<Index>(next);
    out->children_ = std::make_shared<const ChildrenMap>(children);
    return out;
  }

  // ----------------------------------------------------------- one entity

  ItemRec base_of(View id) const {
    ItemRec r;
    r.item = entities::is_item(store, id);
    if (!r.item) return r;
    r.live = !entities::is_deleted(store, id);
    if (!r.live) return r;
    if (auto p = reads::str_view(store, id, "parent"); p && !p->empty()) r.parent = Sym(*p);
    ItemLinks links;
    links.projects = entities::members(store, id, "project/");
    if (auto l = reads::str_view(store, id, "list"); l && !l->empty()) r.list = Sym(*l);
    for (const auto& af : log.attrs_with_prefix(id, "blocked_by/")) {
      if (!af.attr.starts_with("blocked_by/")) break;
      if (!(af.fact.v.is_boolean() && af.fact.v.get<bool>())) continue;
      std::string b(af.attr.substr(11));
      auto kind = reads::str_view(store, id, "blocked_by_kind/" + b);
      if (kind && *kind == "implementation") links.implementation.push_back(b);
      links.blocked_by.push_back(std::move(b));
    }
    links.related_to = entities::members(store, id, "related_to/");
    if (auto d = reads::str_view(store, id, "duplicate_of"); d && !d->empty()) links.duplicate_of = std::string(*d);
    links.legacy = entities::members(store, id, "legacy_id/");
    r.set_links(std::move(links));
    return r;
  }

  std::optional<Comment> comment_of(View id, std::string& target) const {
    if (!entities::is_kind(store, id, "comment") || entities::is_deleted(store, id)) return std::nullopt;
    auto item = reads::str_view(store, id, "item");
    if (!item) return std::nullopt;
    target = std::string(*item);
    Comment c;
    c.id = std::string(id);
    c.author = reads::str_attr(store, id, "author").value_or("");
    c.text = reads::str_attr(store, id, "text").value_or("");
    c.timestamp = entities::created_at(store, id);
    auto k = reads::str_view(store, id, "comment_kind");
    c.kind = k && *k == "decision_request" ? CommentKind::DecisionRequest : CommentKind::Comment;
    if (auto r = reads::str_view(store, id, "resolves"); r && !r->empty()) c.resolves = std::string(*r);
    const json::Value* w = reads::value_of(store, id, "withdrawn");
    c.withdrawn = w && w->is_boolean() && w->get<bool>();
    return c;
  }

  void add_relations(View id, const ItemRec& rec) {
    const ItemLinks& r = rec.links();
    for (const auto& b : r.blocked_by) add_to(next.blocked_, b, id);
    for (const auto& b : r.implementation) add_to(next.implementation_, b, id);
    for (const auto& x : r.related_to) add_to(next.related_from_, x, id);
    if (!r.duplicate_of.empty()) add_to(next.duplicates_, r.duplicate_of, id);
    for (const auto& l : r.legacy) add_to(next.legacy_, l, id);
  }

  void remove_relations(View id, const ItemRec& rec) {
    const ItemLinks& r = rec.links();
    for (const auto& b : r.blocked_by) remove_from(next.blocked_, b, id);
    for (const auto& b : r.implementation) remove_from(next.implementation_, b, id);
    for (const auto& x : r.related_to) remove_from(next.related_from_, x, id);
    if (!r.duplicate_of.empty()) remove_from(next.duplicates_, r.duplicate_of, id);
    for (const auto& l : r.legacy) remove_from(next.legacy_, l, id);
  }

  // ----------------------------------------------------------- contexts

  void fold_contexts() {
    auto current = std::make_shared<std::map<std::string, std::string>>();
    auto ids = std::make_shared<std::vector<std::string>>(contexts::context_ids_in(store, next));
    for (const std::string& c : *ids) {
      auto v = reads::str_view(store, c, "current");
      if (!v) continue;
      auto ctx = contexts::context_of_value(store, *v);
      if (ctx && *ctx == c) (*current)[c] = std::string(*v);
    }
    auto parts = std::make_shared<std::map<std::string, std::map<std::string, std::string>, std::less<>>>();
    std::vector<std::string> people;
    if (!kinds.contains(store::system::kParticipant)) people.emplace_back(store::system::kParticipant);
    for (const Sym& p : next.of_kind("participant")) people.push_back(p);
    for (const std::string& p : people) {
      if (participants::participant_type(store, p) == ParticipantType::Human) {
        (*parts)[p] = *current;
        continue;
      }
      auto& own = (*parts)[p];
      for (const auto& af : log.attrs_with_prefix(p, "current_context/")) {
        if (!af.attr.starts_with("current_context/")) break;
        if (!af.fact.v.is_string()) continue;
        View ctx = af.attr.substr(16);
        const std::string& v = af.fact.v.get_ref<const std::string&>();
        auto of = contexts::context_of_value(store, v);
        if (of && *of == ctx) own[std::string(ctx)] = v;
      }
    }
    next.context_ids_ = std::move(ids);
    next.current_ = std::move(current);
    next.participants_ = std::move(parts);
  }

  // The item's own context values, then those of its live projects, its
  // live parent item and its live list, kind by kind: a source gives the
  // values of the contexts that neither the item nor a nearer source has
  // values of. A value of no live context counts by itself.
  ItemContexts resolve_contexts(View id, const ItemRec& r) const {
    ItemContexts c;
    c.own = entities::members(store, id, "context/");
    std::vector<std::string> held;
    auto hold = [&held](std::vector<std::string> kinds) {
      for (std::string& k : kinds)
        if (std::find(held.begin(), held.end(), k) == held.end()) held.push_back(std::move(k));
    };
    std::vector<std::string> own_kinds;
    for (const std::string& v : c.own)
      if (auto k = contexts::context_of_value(store, v)) own_kinds.push_back(std::move(*k));
    hold(std::move(own_kinds));
    auto inherit = [&](View from) {
      std::vector<std::string> given;
      for (std::string& v : entities::members(store, from, "context/")) {
        if (std::find(c.own.begin(), c.own.end(), v) != c.own.end()) continue;
        bool seen = false;
        for (const InheritedContext& ic : c.inherited) seen = seen || ic.value == v;
        if (seen) continue;
        std::optional<std::string> kind = contexts::context_of_value(store, v);
        if (kind && std::find(held.begin(), held.end(), *kind) != held.end()) continue;
        if (kind) given.push_back(std::move(*kind));
        c.inherited.push_back(InheritedContext{std::move(v), std::string(from)});
      }
      hold(std::move(given));
    };
    auto live_item = [&](View x) { return entities::is_item(store, x) && !entities::is_deleted(store, x); };
    for (const std::string& p : r.links().projects)
      if (live_item(p)) inherit(p);
    if (!r.parent.empty() && live_item(r.parent)) inherit(r.parent);
    if (!r.list.empty() && entities::is_kind(store, r.list, "list") && !entities::is_deleted(store, r.list)) inherit(r.list);
    return c;
  }

  template <class F>
  static void each_source(const ItemRec& r, F f) {
    for (const std::string& p : r.links().projects) f(p);
    if (!r.parent.empty()) f(r.parent);
    if (!r.list.empty()) f(r.list);
  }

  void link_sources(View id, const ItemRec& r) {
    each_source(r, [&](View src) { insert_sorted(context_users[std::string(src)], id); });
  }

  void unlink_sources(View id, const ItemRec& r) {
    each_source(r, [&](View src) {
      auto u = context_users.find(std::string(src));
      if (u == context_users.end()) return;
      erase_sorted(u->second, id);
      if (u->second.empty()) context_users.erase(u);
    });
  }

  // Sets the item's entry from the facts as they are now.
  void refresh_contexts(const std::string& id) {
    ItemContexts c;
    if (const ItemRec* r = items.find(View(id)); r && r->live) c = resolve_contexts(id, *r);
    const ItemContexts* old = next.item_contexts_.find(id);
    if (c.empty()) {
      if (old) next.item_contexts_.erase(id);
    } else if (!old || !(*old == c)) {
      next.item_contexts_.set(id, std::move(c));
    }
  }

  // Keeps the kind registry; true when the kind changed.
  bool note_kind(const std::string& id) {
    auto k = reads::str_view(store, id, "kind");
    const Sym* old = kinds.find(View(id));
    if (old && k && *old == *k) return false;
    if (!old && !k) return false;
    if (old) {
      auto reg = next.kinds_.find(old->view());
      if (reg != next.kinds_.end()) {
        reg->second.erase(View(id));
        if (reg->second.empty()) next.kinds_.erase(reg);
      }
      kinds.erase(id);
    }
    if (k) {
      // An entity with facts: its Sym is there already.
      const Sym e(id);
      next.kinds_[std::string(*k)].upsert(e);
      kinds[e] = Sym(*k);
    }
    return true;
  }

  static bool context_kind(View kind) {
    return kind == "context" || kind == "context_value" || kind == "participant";
  }

  // ----------------------------------------------------------- everything

  // What one pass over an entity's attributes finds: the first build reads
  // each entity once instead of asking for its attributes one by one.
  struct Scan {
    const Fact* kind = nullptr;
    const FactValue* type = nullptr;
    const FactValue* status = nullptr;
    const FactValue* deleted = nullptr;
    const FactValue* parent = nullptr;
    const FactValue* list = nullptr;
    bool has_contexts = false;  // some "context/" attribute
    const FactValue* duplicate_of = nullptr;
    bool archived = false;
    const FactValue* item = nullptr;
    const FactValue* author = nullptr;
    const FactValue* text = nullptr;
    const FactValue* comment_kind = nullptr;
    const FactValue* resolves = nullptr;
    const FactValue* withdrawn = nullptr;
    std::vector<View> blocked_by;
    std::vector<std::pair<View, View>> block_kinds;
    IdList related_to;
    IdList legacy;
    IdList projects;
  };

  static bool is_text(const FactValue* v) { return v && v->is_string(); }
  static View text(const FactValue* v) { return *v->view(); }

  void scan(View id, Scan& sc) const {
    sc = Scan();
    for (const auto& af : log.attrs(id)) {
      const View a = af.attr;
      const FactValue& v = af.fact.v;
      // By the first byte, then the names that begin with it: most of an
      // item's attributes (its title, its ordering keys) are none of these
      // and cost one compare.
      switch (a.empty() ? '\0' : a[0]) {
        case 'a':
          if (a == "archived") sc.archived = true;
          else if (a == "author") sc.author = &v;
          break;
        case 'b':
          if (a.starts_with("blocked_by/")) {
            if (v.is_boolean() && v.get<bool>()) sc.blocked_by.push_back(a.substr(11));
          } else if (a.starts_with("blocked_by_kind/")) {
            if (auto kind = v.view()) sc.block_kinds.emplace_back(a.substr(16), *kind);
          }
          break;
        case 'c':
          if (a == "comment_kind") sc.comment_kind = &v;
          else if (a.starts_with("context/")) sc.has_contexts = true;
          break;
        case 'd':
          if (a == "deleted") sc.deleted = &v;
          else if (a == "duplicate_of") sc.duplicate_of = &v;
          break;
        case 'i':
          if (a == "item") sc.item = &v;
          break;
        case 'k':
          if (a == "kind") sc.kind = &af.fact;
          break;
        case 'l':
          if (a == "list") sc.list = &v;
          else if (a.starts_with("legacy_id/")) {
            if (v.is_boolean() && v.get<bool>()) sc.legacy.emplace_back(a.substr(10));
          }
          break;
        case 'p':
          if (a == "parent") sc.parent = &v;
          else if (a.starts_with("project/")) {
            if (v.is_boolean() && v.get<bool>()) sc.projects.emplace_back(a.substr(8));
          }
          break;
        case 'r':
          if (a == "resolves") sc.resolves = &v;
          else if (a.starts_with("related_to/")) {
            if (v.is_boolean() && v.get<bool>()) sc.related_to.emplace_back(a.substr(11));
          }
          break;
        case 's':
          if (a == "status") sc.status = &v;
          break;
        case 't':
          if (a == "type") sc.type = &v;
          else if (a == "text") sc.text = &v;
          break;
        case 'w':
          if (a == "withdrawn") sc.withdrawn = &v;
          break;
        default:
          break;
      }
    }
  }

  // The same record base_of gives, from a scan.
  static ItemRec rec_of(Scan& sc) {
    ItemRec r;
    r.item = true;
    r.live = !(sc.deleted && sc.deleted->is_boolean() && sc.deleted->get<bool>());
    if (!r.live) return r;
    if (is_text(sc.parent) && !text(sc.parent).empty()) r.parent = Sym(text(sc.parent));
    ItemLinks links;
    links.projects = std::move(sc.projects);
    if (is_text(sc.list) && !text(sc.list).empty()) r.list = Sym(text(sc.list));
    for (View b : sc.blocked_by) {
      links.blocked_by.emplace_back(b);
      for (const auto& [k, v] : sc.block_kinds)
        if (k == b && v == "implementation") links.implementation.emplace_back(b);
    }
    links.related_to = std::move(sc.related_to);
    if (is_text(sc.duplicate_of) && !text(sc.duplicate_of).empty())
      links.duplicate_of = std::string(text(sc.duplicate_of));
    links.legacy = std::move(sc.legacy);
    r.set_links(std::move(links));
    return r;
  }

  // ----------------------------------------------------------- everything

  // What the first build keeps of one entity beyond its table entries,
  // made on the part's thread: small, one for every entity. The copy of
  // its id its parent's children list holds is made there too, in the
  // part's own list, so the merge only moves it (the other containers hold
  // the entity's Sym).
  struct Scanned {
    Sym sym;  // the entity's id as the log keeps it
    // Its comment and its id's copy: places in its part's lists.
    std::uint32_t comment_at = kNoComment;
    std::uint32_t child_at = kNoComment;
    std::uint16_t part = 0;
    bool kind = false;           // its kind fact's value is a text
    bool has_contexts = false;   // some "context/" attribute
    bool derived = false;        // a live milestone or archived item
    bool milestone = false;      // whose group follows its work
  };
  // 64 bytes with a string in it: at 166,667 entities 10 MB of the open's peak.
  static_assert(sizeof(Scanned) <= 20);
  static constexpr std::uint32_t kNoComment = 0xffffffffu;
  struct ScannedComment {
    Comment comment;
    std::string target;
  };

  // One entity on a part's thread: its kind, item record and group, or
  // its comment. Reads only the log and fixed tables.
  void scan_one(View id, Scan& sc, Scanned& out, std::pair<Sym, ItemRec>& rec, std::pair<Sym, Sym>& kind,
                std::size_t part, std::vector<ScannedComment>& comments, std::vector<std::string>& child_ids) const {
    scan(id, sc);
    out.has_contexts = sc.has_contexts;
    out.part = static_cast<std::uint16_t>(part);
    if (!sc.kind || !sc.kind->v.is_string()) return;
    out.kind = true;
    const View k(*sc.kind->v.view());
    // The kind fact names the entity by its Sym: no look-up by text.
    const Sym& sym = sc.kind->e;
    kind.first = sym;
    out.sym = sym;
    kind.second = Sym(k);  // a few words, each found in the thread's recent texts
    if (k == "item") {
      rec.first = sym;
      ItemRec& r = rec.second;
      r = rec_of(sc);
      if (!r.live) return;
      if (!r.parent.empty()) {
        out.child_at = static_cast<std::uint32_t>(child_ids.size());
        child_ids.emplace_back(id);
      }
      ItemType type = ItemType::Task;
      if (is_text(sc.type))
        if (auto t = item_type_from_str(text(sc.type)); t.ok()) type = *t;
      // A milestone's group and whether an item is archived are asked of
      // the store; any other item's group is its status's, read here.
      out.derived = type == ItemType::Milestone || sc.archived;
      out.milestone = type == ItemType::Milestone;
      if (!out.milestone) {
        const statuses::StatusDef* st = is_text(sc.status) ? statuses::find(type, text(sc.status)) : nullptr;
        r.group = st ? st->group : statuses::table(type).front().group;
      }
      r.listed = true;
    } else if (k == "comment") {
      const bool deleted = sc.deleted && sc.deleted->is_boolean() && sc.deleted->get<bool>();
      if (deleted || !is_text(sc.item)) return;
      out.comment_at = static_cast<std::uint32_t>(comments.size());
      ScannedComment& sc_out = comments.emplace_back();
      Comment& c = sc_out.comment;
      c.id = std::string(id);
      if (is_text(sc.author)) c.author = std::string(text(sc.author));
      if (is_text(sc.text)) c.text = std::string(text(sc.text));
      c.timestamp = sc.kind->ts;
      c.kind = is_text(sc.comment_kind) && text(sc.comment_kind) == "decision_request" ? CommentKind::DecisionRequest
                                                                                      : CommentKind::Comment;
      if (is_text(sc.resolves) && !text(sc.resolves).empty()) c.resolves = std::string(text(sc.resolves));
      c.withdrawn = sc.withdrawn && sc.withdrawn->is_boolean() && sc.withdrawn->get<bool>();
      sc_out.target = std::string(text(sc.item));
    }
  }

  void full() {
    next = Index();
    children = ChildrenMap();
    items.clear();
    comment_target.clear();
    kinds.clear();
    context_users.clear();
    // Entities with some "context/" attribute: only items that have one or
    // name one as a source can have contexts.
    std::unordered_set<View> with_contexts;
    std::map<std::string, std::vector<Sym>, std::less<>> by_kind;

    // Each entity is read on one of several threads into its own slots,
    // in the order the entities came in (the log finds each next one
    // without hashing its id); the merge below walks them in id order, as
    // one thread would.
    const std::vector<View> entities = log.entity_ids();
    const std::size_t n = entities.size();
    // Sized here, made by the parts.
    Entries<ItemRec> recs(n);
    Entries<Sym> kind_of(n);
    const std::size_t parts = parallel::parts_for(n);
    // Made and ended by the parts, each over its own range.
    Slots<Scanned> scanned(n, parts);
    std::vector<std::vector<ScannedComment>> part_comments(parts);
    std::vector<std::vector<std::string>> part_children(parts);
    // The id order needs nothing but the ids: found beside the scan, whose
    // parts wait on memory, rather than after it, on fewer threads.
    parallel::Aside<std::vector<std::uint32_t>> id_order([&entities] { return ascending_places(entities); });
    parallel::run_parts(parts, [&](std::size_t k) {
      const std::size_t from = parallel::part_begin(n, parts, k), to = parallel::part_begin(n, parts, k + 1);
      make_entries(recs, from, to);
      make_entries(kind_of, from, to);
      scanned.make(k);
      Scan sc;
      for (std::size_t i = parallel::part_begin(n, parts, k), end = parallel::part_begin(n, parts, k + 1); i < end; ++i)
        scan_one(entities[i], sc, scanned[i], recs[i], kind_of[i], k, part_comments[k], part_children[k]);
    });
    const std::vector<std::uint32_t> by_id = id_order.get();

    std::unordered_map<std::string, std::vector<Comment>> comments;
    std::vector<std::uint32_t> ordered;  // live items, in id order
    std::vector<std::uint32_t> derived;  // milestones and archived items: asked of the store
    std::vector<char> is_item(n, 0), has_kind(n, 0);
    // The walk in id order is cut into ranges of it, each walked on its own
    // thread into its own lists, which are then joined in range order. The
    // few entities that change shared tables (contexts, comments, children,
    // relations) are noted and taken after, in id order.
    struct Walk {
      std::vector<std::pair<View, std::vector<Sym>>> by_kind;  // in order of first sight
      std::vector<Sym> items;  // every item entity of the range, deleted ones too
      std::vector<std::uint32_t> ordered, derived, rare;
    };
    std::vector<Walk> walks(parts);
    parallel::run_parts(parts, [&](std::size_t k) {
      Walk& w = walks[k];
      const std::size_t from = parallel::part_begin(n, parts, k), to = parallel::part_begin(n, parts, k + 1);
      w.items.reserve(to - from);
      w.ordered.reserve(to - from);
      std::vector<Sym>* last_list = nullptr;
      View last_kind;
      for (std::size_t j = from; j < to; ++j) {
        const std::uint32_t i = by_id[j];
        Scanned& en = scanned[i];
        bool rare = en.has_contexts;
        if (en.kind) {
          has_kind[i] = 1;
          const View kind(kind_of[i].second.view());
          if (!last_list || kind != last_kind) {
            auto at = std::find_if(w.by_kind.begin(), w.by_kind.end(), [kind](const auto& e) { return e.first == kind; });
            if (at == w.by_kind.end()) at = w.by_kind.insert(at, {kind, {}});
            last_list = &at->second;
            last_kind = kind;
          }
          last_list->push_back(en.sym);
          rare = rare || en.comment_at != kNoComment;
          if (kind == "item") {
            is_item[i] = 1;
            const ItemRec& r = recs[i].second;
            w.items.push_back(en.sym);
            if (r.live) {
              rare = rare || !r.parent.empty() || !r.links().same_relations(kNoLinks);
              if (en.derived) w.derived.push_back(i);
              w.ordered.push_back(i);
            }
          }
        }
        if (rare) w.rare.push_back(i);
      }
    });
    std::size_t n_items = 0, n_live = 0;
    for (const Walk& w : walks) {
      n_items += w.items.size();
      n_live += w.ordered.size();
    }
    ordered.reserve(n_live);
    std::vector<Sym> item_ids;  // in id order
    item_ids.reserve(n_items);
    for (Walk& w : walks) {
      ordered.insert(ordered.end(), w.ordered.begin(), w.ordered.end());
      item_ids.insert(item_ids.end(), w.items.begin(), w.items.end());
      derived.insert(derived.end(), w.derived.begin(), w.derived.end());
      for (auto& [kind, ids] : w.by_kind) {
        std::vector<Sym>& all = by_kind[std::string(kind)];
        if (all.empty())
          all = std::move(ids);
        else
          all.insert(all.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
      }
      for (const std::uint32_t i : w.rare) {
        Scanned& en = scanned[i];
        const View id = entities[i];
        if (en.has_contexts) with_contexts.emplace(id);
        if (en.comment_at != kNoComment) {
          ScannedComment& c = part_comments[en.part][en.comment_at];
          comment_target.emplace(c.comment.id, c.target);
          comments[std::move(c.target)].push_back(std::move(c.comment));
        }
        if (!is_item[i]) continue;
        const ItemRec& r = recs[i].second;
        if (!r.live) continue;
        if (!r.parent.empty()) children.map_.at_mut(r.parent).push_back(std::move(part_children[en.part][en.child_at]));
        if (!r.links().same_relations(kNoLinks)) add_relations(id, r);
      }
    }
    part_comments.clear();
    part_children.clear();
    for (auto& [kind, ids] : by_kind) next.kinds_[kind] = SortedChunks<Sym>::from_sorted(std::move(ids));
    for (auto& [target, list] : comments) {
      std::sort(list.begin(), list.end(), comment_less);
      next.comments_.set(target, std::move(list));
    }

    walks = {};
    // The short codes are made when first read: a listing never reads them.
    next.lazy_codes_ = std::make_shared<LazyCodeTables>(
        [ids = std::move(item_ids)](CodeTables& tables) { make_code_tables(ids, tables); });

    // Milestones follow their children, which are all known now. Each
    // reads only the log and the finished children map and writes its own
    // record, so they go on threads: a folder of many archived tasks spent
    // longer here, on one thread, than on the rest of the build.
    // The archive catalog is taken once here: asked for per item, its lock
    // kept the threads waiting on each other.
    const Catalog* catalog = derived.empty() ? nullptr : &archiving::archive_catalog(store);
    parallel::for_parts(derived.size(), parallel::uneven_parts_for(derived.size()),
                        [&](std::size_t, std::size_t from, std::size_t to) {
                          for (std::size_t j = from; j < to; ++j) {
                            const std::uint32_t i = derived[j];
                            const View id = entities[i];
                            ItemRec& r = recs[i].second;
                            if (scanned[i].milestone) r.group = status::status_group_with(store, id, children);
                            r.archived = archiving::is_archived(store, id, *catalog);
                          }
                        });
    // The live items in id order cut into ranges, each sorted into its
    // live and archived entries on its own thread, noting the few that name
    // sources or may have contexts; those change shared tables, so they
    // are taken after, in id order.
    struct Listed {
    std::vector<IndexedItem> live, archived;
      std::vector<std::uint32_t> sourced;
    };
    const std::size_t list_parts = parallel::parts_for(ordered.size());
    std::vector<Listed> listed(list_parts);
    parallel::for_parts(ordered.size(), list_parts, [&](std::size_t k, std::size_t from, std::size_t to) {
      Listed& l = listed[k];
      l.live.reserve(to - from);
      for (std::size_t j = from; j < to; ++j) {
        const std::uint32_t i = ordered[j];
        const ItemRec& r = recs[i].second;
        bool sourced = !r.links().projects.empty() || !r.parent.empty() || !r.list.empty();
        if (!sourced && !with_contexts.empty()) sourced = with_contexts.count(entities[i]) > 0;
        if (sourced) l.sourced.push_back(i);
        (r.archived ? l.archived : l.live).push_back(IndexedItem{scanned[i].sym, r.group});
      }
    });
    std::vector<IndexedItem> live, archived;
    std::size_t n_listed_live = 0, n_listed_archived = 0;
    for (const Listed& l : listed) {
      n_listed_live += l.live.size();
      n_listed_archived += l.archived.size();
    }
    live.reserve(n_listed_live);
    archived.reserve(n_listed_archived);
    for (Listed& l : listed) {
      live.insert(live.end(), l.live.begin(), l.live.end());
      archived.insert(archived.end(), l.archived.begin(), l.archived.end());
      for (const std::uint32_t i : l.sourced) {
        const View id = entities[i];
        const ItemRec& r = recs[i].second;
        if (!r.links().projects.empty() || !r.parent.empty() || !r.list.empty()) link_sources(id, r);
        if (!with_contexts.empty()) {
          bool may = with_contexts.count(id) > 0;
          each_source(r, [&](View src) { may = may || with_contexts.count(src) > 0; });
          if (may)
            if (ItemContexts c = resolve_contexts(id, r); !c.empty()) next.item_contexts_.set(id, std::move(c));
        }
      }
      l = Listed();
    }
    parallel::run_parts(parts, [&](std::size_t k) { scanned.end(k); });
    next.live_ = Index::ItemList::from_sorted(std::move(live));
    next.archived_ = Index::ItemList::from_sorted(std::move(archived));
    items.adopt(std::move(recs), is_item);
    kinds.adopt(std::move(kind_of), has_kind);
    fold_contexts();
  }

  // ----------------------------------------------------------- what changed

  void update(std::size_t from, std::size_t to) {
    std::set<std::string, std::less<>> touched;
    // Contexts: entities whose own sources changed, and entities whose
    // contexts or liveness changed (with the items that draw on them).
    std::set<std::string, std::less<>> context_self, context_source;
    for (std::size_t p = from; p < to; ++p) {
      const Fact& f = log.at(p);
      touched.insert(f.e);
      if (f.a == "kind" || f.a == "deleted" || f.a.starts_with("context/"))
        context_source.insert(f.e);
      else if (f.a == "parent" || f.a == "list" || f.a.starts_with("project/"))
        context_self.insert(f.e);
      if (f.e.starts_with(kArchivePrefix)) touched.insert(f.e.substr(kArchivePrefix.size()));
      if (f.a == "item" && f.v.is_string()) touched.insert(f.v.get<std::string>());
    }

    bool contexts_dirty = false;
    // A context or a value changed: the kinds of values may have, so every
    // item's inheritance is looked at again. An item with no entry has no
    // value anywhere, so it has nothing to look at.
    bool kinds_dirty = false;
    auto value_kind = [](View kind) { return kind == "context" || kind == "context_value"; };
    std::set<std::string, std::less<>> items_touched;
    for (const std::string& e : touched) {
      if (const Sym* k = kinds.find(View(e)); k && context_kind(*k)) contexts_dirty = true;
      if (const Sym* k = kinds.find(View(e)); k && value_kind(*k)) kinds_dirty = true;
      if (builtin_context(e) || builtin_context_value(e)) kinds_dirty = true;
      if (builtin_context(e) || builtin_context_value(e) || e == store::system::kParticipant) contexts_dirty = true;
      note_kind(e);
      if (const Sym* k = kinds.find(View(e)); k && context_kind(*k)) contexts_dirty = true;
      if (const Sym* k = kinds.find(View(e)); k && value_kind(*k)) kinds_dirty = true;

      auto kind = reads::str_view(store, e, "kind");
      if (kind && (*kind == "comment" || *kind == "log")) {
        // Its item's archive state depends on its facts.
        for (const Fact& f : log.facts_of(e))
          if (f.a == "item" && f.v.is_string()) items_touched.insert(f.v.get<std::string>());
      }
      fold_comment(e, items_touched);
      items_touched.insert(e);
    }

    // Items: their own contributions first, then the groups and archive
    // state of everything whose derived state may follow from them.
    std::set<std::string, std::less<>> regroup;
    for (const std::string& e : items_touched) fold_item(e, regroup);
    std::set<std::string, std::less<>> seen;
    for (const std::string& e : regroup) {
      // Parents up the tree: a milestone's status follows its children.
      std::string cur = e;
      for (std::size_t guard = 0; guard < 10000 && seen.insert(cur).second; ++guard) {
        const ItemRec* r = items.find(View(cur));
        if (!r || r->parent.empty()) break;
        cur = r->parent.str();
      }
    }
    for (const std::string& e : seen) list_item(e);

    std::set<std::string, std::less<>> context_dirty = std::move(context_self);
    for (const std::string& e : context_source) {
      context_dirty.insert(e);
      if (auto u = context_users.find(e); u != context_users.end())
        context_dirty.insert(u->second.begin(), u->second.end());
    }
    if (kinds_dirty)
      next.item_contexts_.for_each([&](const auto& item, const ItemContexts&) { context_dirty.insert(std::string(item)); });
    for (const std::string& e : context_dirty) refresh_contexts(e);
    if (contexts_dirty) fold_contexts();
  }

  void fold_comment(const std::string& e, std::set<std::string, std::less<>>& items_touched) {
    auto old = comment_target.find(e);
    if (old != comment_target.end()) {
      items_touched.insert(old->second);
      if (next.comments_.find(old->second)) {
        auto& list = next.comments_.at_mut(old->second);
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Comment& c) { return c.id == e; }), list.end());
        if (list.empty()) next.comments_.erase(old->second);
      }
      comment_target.erase(old);
    }
    std::string target;
    if (auto c = comment_of(e, target)) {
      items_touched.insert(target);
      auto& list = next.comments_.at_mut(target);
      list.insert(std::upper_bound(list.begin(), list.end(), *c, comment_less), std::move(*c));
      comment_target.emplace(e, std::move(target));
    }
  }

  void fold_item(const std::string& e, std::set<std::string, std::less<>>& regroup) {
    ItemRec fresh = base_of(e);
    ItemRec* found = items.find(View(e));
    ItemRec old = found ? std::move(*found) : ItemRec{};
    if (!fresh.item && !old.item) {
      if (found) items.erase(e);
      return;
    }
    regroup.insert(e);
    if (!old.parent.empty()) regroup.insert(old.parent.str());
    if (!fresh.parent.empty()) regroup.insert(fresh.parent.str());

    // Short codes change only when the set of item entities does.
    if (fresh.item != old.item) {
      own_codes();
      CodeEntry c = CodeEntry::of(short_id::full_code(e), e);
      if (fresh.item) add_code(std::move(c));
      else remove_code(c);
    }

    if (old.links().projects != fresh.links().projects || old.parent != fresh.parent || old.list != fresh.list) {
      unlink_sources(e, old);
      link_sources(e, fresh);
    }
    if (old.parent != fresh.parent) {
      if (!old.parent.empty()) remove_from(children.map_, old.parent, e);
      if (!fresh.parent.empty()) add_to(children.map_, fresh.parent, e);
    }
    if (!old.links().same_relations(fresh.links())) {
      remove_relations(e, old);
      add_relations(e, fresh);
    }
    fresh.listed = old.listed;
    fresh.archived = old.archived;
    fresh.group = old.group;
    items[View(e)] = std::move(fresh);
  }

  void list_item(const std::string& e) {
    ItemRec* found = items.find(View(e));
    if (!found) return;
    ItemRec& r = *found;
    if (!r.live) {
      if (r.listed) (r.archived ? next.archived_ : next.live_).erase(View(e));
      r.listed = false;
      if (!r.item) items.erase(e);
      return;
    }
    const StatusGroup group = status::status_group_with(store, e, children);
    const bool archived = archiving::is_archived(store, e);
    if (r.listed && r.archived != archived) (r.archived ? next.archived_ : next.live_).erase(View(e));
    if (!r.listed || r.archived != archived || r.group != group)
      (archived ? next.archived_ : next.live_).upsert(IndexedItem{e, group});
    r.listed = true;
    r.archived = archived;
    r.group = group;
  }

  // ----------------------------------------------------------- short codes

  // The code tables made, when the first build left them to be, and held
  // by the next snapshots themselves, to be changed in place.
  void own_codes() {
    if (!next.lazy_codes_) return;
    next.codes_ = next.lazy_codes_->get();
    next.lazy_codes_.reset();
  }

  void recode(const CodeEntry* c) {
    if (!c) return;
    const auto key = sort_key(*c);
    CodeTables& t = next.codes_;
    t.short_codes.set(c->id, short_code_between(*c, t.codes.before(key), t.codes.after(key)));
  }

  void add_code(CodeEntry c) {
    const CodeEntry copy = c;
    next.codes_.codes.upsert(std::move(c));
    const auto key = sort_key(copy);
    const CodeEntry* self = next.codes_.codes.find(key);
    // Copies, so the neighbours stay valid while their codes are set.
    std::optional<CodeEntry> prev, after;
    if (const CodeEntry* p = next.codes_.codes.before(key)) prev = *p;
    if (const CodeEntry* n = next.codes_.codes.after(key)) after = *n;
    recode(self);
    if (prev) recode(&*prev);
    if (after) recode(&*after);
  }

  void remove_code(const CodeEntry& c) {
    const auto key = sort_key(c);
    std::optional<CodeEntry> prev, after;
    if (const CodeEntry* p = next.codes_.codes.before(key)) prev = *p;
    if (const CodeEntry* n = next.codes_.codes.after(key)) after = *n;
    next.codes_.codes.erase(key);
    next.codes_.short_codes.erase(c.id);
    if (prev) recode(&*prev);
    if (after) recode(&*after);
  }
};

IndexState::IndexState(const Store& store) : impl_(std::make_unique<Impl>(store)) {}
IndexState::~IndexState() = default;

std::shared_ptr<const Index> IndexState::snapshot() { return impl_->snapshot(); }

bool IndexState::built() const { return impl_->built; }

namespace {
bool is_item_entity(const FactLog& log, View id) {
  const Fact* kind = log.winner(id, "kind");
  return kind && kind->v.is_text("item");
}
}  // namespace

ChildrenMap IndexState::children_of(const Store& store) {
  // What full() puts in it: each live item under its parent, in id order.
  // Only entities holding a "parent" fact can have one, so those facts are
  // read in parts side by side (an attribute is one Sym: a pointer
  // compare each) and only their winners checked; the pairs put in order
  // after.
  const FactLog& log = store.log();
  ChildrenMap out;
  Sym a;
  if (!Sym::find("parent", a)) return out;  // no fact names it
  const std::size_t n = log.size();
  const std::size_t parts = parallel::parts_for(n);
  std::vector<std::vector<std::pair<View, View>>> found(parts);  // (parent, child)
  parallel::run_parts(parts, [&](std::size_t k) {
    // Filled apart and moved in once: parts side by side writing their
    // vectors' ends in one cache line take turns for it.
    std::vector<std::pair<View, View>> mine;
    const std::size_t end = parallel::part_begin(n, parts, k + 1);
    for (std::size_t p = parallel::part_begin(n, parts, k); p < end; ++p) {
      const Fact& f = log.at(p);
      if (!(f.a == a)) continue;
      const std::optional<View> parent = f.v.view();
      if (!parent || parent->empty()) continue;
      const View id = f.e.view();
      if (log.winner(id, "parent") != &f || !is_item_entity(log, id) || entities::is_deleted(store, id)) continue;
      mine.emplace_back(*parent, id);
    }
    found[k] = std::move(mine);
  });
  std::vector<std::pair<View, View>> pairs = std::move(found[0]);
  for (std::size_t k = 1; k < parts; ++k) pairs.insert(pairs.end(), found[k].begin(), found[k].end());
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [parent, child] : pairs) out.map_.at_mut(parent).push_back(std::string(child));
  return out;
}

namespace {
// (key, entity): the greater key first, of equal keys the smaller id, as
// a walk over the items in id order finds them.
using OrderKey = std::pair<View, View>;
bool above(const OrderKey& x, const OrderKey& y) {
  const int c = x.first.compare(y.first);
  return c > 0 || (c == 0 && x.second < y.second);
}
// A key as its run and rest, read from the fact without making the text:
// keys at a list's end are kilobytes of one byte, and only the greatest is
// ever read whole. The entity's id is read only for a tie: finding its
// text costs a look in the symbol table, elsewhere in memory.
struct RunKey {
  FactValue::Text key;
  const Fact* fact;
};
bool above(const RunKey& x, const RunKey& y) {
  const int c = leading::compare(x.key.run, x.key.rest, y.key.run, y.key.rest);
  return c > 0 || (c == 0 && x.fact->e.view() < y.fact->e.view());
}
OrderKey order_key(const RunKey& k) { return {k.fact->v.get_ref<const std::string&>(), k.fact->e.view()}; }

// The greatest valid key of `attr` among the live items. Only an entity's
// winner of that attribute can be its key, so the winners are taken from
// the log (one per entity, found through the entities, not through every
// fact) and read in parts side by side rather than every entity looked up
// by id three times. A winner counts when its entity is a live item; the
// greatest of those whose key reads wins. Keys that keep growing at the
// end of a list get long: the greatest is found first and only it is
// checked, the rest only when it fails. That first pass keeps nothing but
// each part's greatest, read as the winners are found: the list of them
// and the candidates of a big list take megabytes, built only when they
// are needed.
std::optional<OrderKey> greatest_order_key(const Store& store, const std::string& attr) {
  const FactLog& log = store.log();
  // One cache line each: a part's greatest changes at every fact of a list
  // whose keys were appended in order.
  struct alignas(64) Top {
    std::optional<RunKey> key;
  };
  std::vector<Top> tops(parallel::parts_for(log.entity_count()));
  log.each_winner_of(attr, tops.size(), [&](std::size_t k, const Fact& f) {
    std::optional<FactValue::Text> t = f.v.text();
    if (!t) return;
    const RunKey key{*t, &f};
    std::optional<RunKey>& top = tops[k].key;
    if (!top || above(key, *top)) top = key;
  });
  const RunKey* first_run = nullptr;
  for (const auto& t : tops)
    if (t.key && (!first_run || above(*t.key, *first_run))) first_run = &*t.key;
  if (!first_run) return std::nullopt;
  const OrderKey first = order_key(*first_run);
  auto counts = [&](View e) { return is_item_entity(log, e) && !entities::is_deleted(store, e); };
  if (counts(first.second) && fractional::validate(first.first).ok()) return first;
  const std::vector<std::uint32_t> held = log.winners_of(attr);
  const std::size_t n = held.size();
  const std::size_t parts = parallel::parts_for(n);
  std::vector<std::vector<OrderKey>> found(parts);
  std::vector<std::size_t> best(parts, 0);
  // The greatest does not count: the facts that do, each part's greatest
  // again, and then in order down to the first whose key reads.
  parallel::run_parts(parts, [&](std::size_t k) {
    // Filled apart and moved in once: parts side by side writing their
    // vectors' ends in one cache line take turns for it.
    std::vector<OrderKey> mine;
    std::size_t top = 0;
    const std::size_t end = parallel::part_begin(n, parts, k + 1);
    for (std::size_t j = parallel::part_begin(n, parts, k); j < end; ++j) {
      const Fact& f = log.at(held[j]);
      if (!f.v.is_string() || !counts(f.e.view())) continue;
      mine.emplace_back(f.v.get_ref<const std::string&>(), f.e.view());
      if (above(mine.back(), mine[top])) top = mine.size() - 1;
    }
    found[k] = std::move(mine);
    best[k] = top;
  });
  const OrderKey* kept = nullptr;
  for (std::size_t k = 0; k < parts; ++k)
    if (!found[k].empty() && (!kept || above(found[k][best[k]], *kept))) kept = &found[k][best[k]];
  if (!kept) return std::nullopt;
  if (fractional::validate(kept->first).ok()) return *kept;
  std::vector<OrderKey> keys;
  for (const auto& part : found) keys.insert(keys.end(), part.begin(), part.end());
  while (!keys.empty()) {
    auto top = keys.begin();
    for (auto it = keys.begin() + 1; it != keys.end(); ++it)
      if (above(*it, *top)) top = it;
    if (fractional::validate(top->first).ok()) return *top;
    const View bad = top->first;
    std::erase_if(keys, [bad](const OrderKey& k) { return k.first == bad; });
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> IndexState::last_order_in(const Store& store, std::string_view list) {
  std::lock_guard<std::mutex> lock(store.index_mu_);
  if (!store.index_state_) store.index_state_ = std::make_unique<IndexState>(store);
  return store.index_state_->last_order_in(list);
}

std::optional<std::string> IndexState::last_order_in(std::string_view list) {
  const Store& store = impl_->store;
  const FactLog& log = impl_->log;
  const std::string attr = "order/" + std::string(list);
  auto [at, made] = order_tops_.try_emplace(std::string(list));
  OrderTop& t = at->second;
  // An item's key counts when it is live and the key reads; the first
  // greatest in id order wins, and ties give the same text.
  auto consider = [&](View e) {
    if (!is_item_entity(log, e)) return;
    auto key = reads::str_view(store, e, attr);
    if (!key || (t.key && *key <= *t.key) || entities::is_deleted(store, e)) return;
    if (!fractional::validate(*key).ok()) return;
    t.key = std::string(*key);
    t.entity = std::string(e);
  };
  bool again = made || !log.appended_since(t.version, t.processed);
  // Only appended since: a greater key can only come from an entity the
  // new facts touch; the holder's own change may lower the greatest, so it
  // has everything asked again.
  // (consider() reads the entity as it is now, so the holder taken on the
  // way needs no second look.)
  const bool held = t.key.has_value();
  const std::string holder = t.entity;
  for (std::size_t p = t.processed; !again && p < log.size(); ++p) {
    const Fact& f = log.at(p);
    if (f.a != attr && f.a != "deleted" && f.a != "kind") continue;
    if (held && f.e == holder) again = true;
    else consider(f.e);
  }
  if (again) {
    t.key.reset();
    t.entity.clear();
    if (auto top = greatest_order_key(store, attr)) {
      t.key = std::string(top->first);
      t.entity = std::string(top->second);
    }
  }
  t.processed = log.size();
  t.version = log.version();
  return t.key;
}

}  // namespace orvane
