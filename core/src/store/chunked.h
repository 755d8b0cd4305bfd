// Copy-on-write containers of the read model. A snapshot copies them in
// O(1) (a shared pointer); the next snapshot is made by changing a copy,
// which duplicates only the blocks it touches, so a write that changes one
// item costs a few hundred entries, not the whole store.
//
// Not thread-safe for writing: the one writer (the store's index rebuild,
// under its lock) changes its own copy while readers hold older copies.
// A block whose only owner is the writer is changed in place.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/sym.h"

namespace orvane {

// An item's full 16-character code and its id, ordered by both. The code
// is held inline: copying a block of entries costs one allocation per id.
struct CodeEntry {
  std::array<char, 16> code{};
  Sym id;  // the log's own copy of the id

  static CodeEntry of(std::string_view full, Sym id) {
    CodeEntry c;
    for (std::size_t i = 0; i < 16 && i < full.size(); ++i) c.code[i] = full[i];
    c.id = std::move(id);
    return c;
  }
  std::string_view code_view() const { return std::string_view(code.data(), code.size()); }
};

inline std::string_view sort_key(const std::string& s) { return s; }
inline std::string_view sort_key(const Sym& s) { return s.view(); }
template <class T>
auto sort_key(const T& t) -> decltype(std::string_view(t.id)) {
  return t.id;
}
inline std::pair<std::string_view, std::string_view> sort_key(const CodeEntry& c) { return {c.code_view(), c.id}; }

// A sorted sequence kept in blocks. T is ordered by sort_key(T), unique.
template <class T>
class SortedChunks {
  using Block = std::vector<T>;
  using Key = decltype(sort_key(std::declval<const T&>()));
  // Small blocks: a change copies at most this many entries.
  static constexpr std::size_t kMax = 256;

 public:
  SortedChunks() : blocks_(std::make_shared<Blocks>()) {}

  // From entries already sorted and unique: blocks half full, made in
  // ranges on several threads when there are many. Each block takes only
  // the room its entries fill: a snapshot shares its blocks, so the first
  // change to one copies it anyway, and room kept for inserts was never
  // used, only held.
  static SortedChunks from_sorted(std::vector<T> sorted) {
    return from_sorted(sorted.size(), [&sorted](std::size_t i) { return std::move(sorted[i]); });
  }
  // The same of n entries made by entry(i) in order, each called once (on
  // the thread of its block): no sequence of them is made first.
  template <class Entry>
  static SortedChunks from_sorted(std::size_t n, Entry entry) {
    SortedChunks c;
    auto& bs = *c.blocks_;
    const std::size_t half = kMax / 2;
    bs.resize((n + half - 1) / half);
    parallel::for_parts(bs.size(), parallel::parts_for(n), [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) {
        const std::size_t begin = k * half, end = std::min(n, begin + half);
        auto blk = std::make_shared<Block>();
        blk->reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) blk->push_back(entry(i));
        bs[k] = std::move(blk);
      }
    });
    c.size_ = n;
    return c;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;
    using iterator_category = std::forward_iterator_tag;
    iterator() = default;
    iterator(const std::vector<std::shared_ptr<Block>>* bs, std::size_t b, std::size_t i) : bs_(bs), b_(b), i_(i) {}
    const T& operator*() const { return (*(*bs_)[b_])[i_]; }
    const T* operator->() const { return &**this; }
    iterator& operator++() {
      if (++i_ == (*bs_)[b_]->size()) {
        ++b_;
        i_ = 0;
      }
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const iterator& o) const { return b_ == o.b_ && i_ == o.i_; }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    const std::vector<std::shared_ptr<Block>>* bs_ = nullptr;
    std::size_t b_ = 0;
    std::size_t i_ = 0;
  };
  iterator begin() const { return iterator(blocks_.get(), 0, 0); }
  iterator end() const { return iterator(blocks_.get(), blocks_->size(), 0); }
  // The entry at this place in order; end() from size() on.
  iterator at(std::size_t pos) const {
    const auto& bs = *blocks_;
    for (std::size_t b = 0; b < bs.size(); ++b) {
      if (pos < bs[b]->size()) return iterator(blocks_.get(), b, pos);
      pos -= bs[b]->size();
    }
    return end();
  }

  // The entry with this key, or null.
  template <class K>
  const T* find(const K& key) const {
    auto [b, i] = locate(key);
    if (b == blocks_->size()) return nullptr;
    const Block& blk = *(*blocks_)[b];
    if (i < blk.size() && !(Key(key) < sort_key(blk[i]))) return &blk[i];
    return nullptr;
  }
  // The first entry whose key is not below `key`.
  template <class K>
  iterator lower_bound(const K& key) const {
    auto [b, i] = locate(key);
    if (b < blocks_->size() && i == (*blocks_)[b]->size()) return iterator(blocks_.get(), b + 1, 0);
    return iterator(blocks_.get(), b, i);
  }

  // The greatest entry below the key, or null.
  template <class K>
  const T* before(const K& key) const {
    auto [b, i] = locate(key);
    if (i > 0) return &(*(*blocks_)[b])[i - 1];
    if (b == 0) return nullptr;
    return &(*blocks_)[b - 1]->back();
  }
  // The smallest entry above the key, or null.
  template <class K>
  const T* after(const K& key) const {
    auto it = lower_bound(key);
    if (it == end()) return nullptr;
    if (!(Key(key) < sort_key(*it))) {
      ++it;
      if (it == end()) return nullptr;
    }
    return &*it;
  }

  // Inserts or replaces the entry of the same key.
  void upsert(T value) {
    own_blocks();
    auto& bs = *blocks_;
    const Key key = sort_key(value);
    if (bs.empty()) {
      bs.push_back(std::make_shared<Block>());
      bs[0]->push_back(std::move(value));
      ++size_;
      return;
    }
    auto [b, i] = locate(key);
    if (b == bs.size()) {  // after every entry: goes at the end of the last block
      b = bs.size() - 1;
      i = bs[b]->size();
    }
    Block& blk = own_block(b);
    if (i < blk.size() && !(key < sort_key(blk[i]))) {
      blk[i] = std::move(value);
      return;
    }
    blk.insert(blk.begin() + static_cast<std::ptrdiff_t>(i), std::move(value));
    ++size_;
    if (blk.size() > kMax) {
      auto second = std::make_shared<Block>(std::make_move_iterator(blk.begin() + kMax / 2),
                                            std::make_move_iterator(blk.end()));
      blk.resize(kMax / 2);
      bs.insert(bs.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(second));
    }
  }

  // Removes the entry with this key, if any.
  template <class K>
  void erase(const K& key) {
    auto [b, i] = locate(key);
    if (b == blocks_->size()) return;
    if (i >= (*blocks_)[b]->size() || Key(key) < sort_key((*(*blocks_)[b])[i])) return;
    own_blocks();
    Block& blk = own_block(b);
    blk.erase(blk.begin() + static_cast<std::ptrdiff_t>(i));
    --size_;
    if (blk.empty()) blocks_->erase(blocks_->begin() + static_cast<std::ptrdiff_t>(b));
  }

 private:
  using Blocks = std::vector<std::shared_ptr<Block>>;

  // (block, position in it) of the first entry not below the key; the
  // block count when every entry is below it.
  template <class K>
  std::pair<std::size_t, std::size_t> locate(const K& key_in) const {
    const Key key(key_in);
    const auto& bs = *blocks_;
    auto it = std::partition_point(bs.begin(), bs.end(),
                                   [&](const std::shared_ptr<Block>& blk) { return sort_key(blk->back()) < key; });
    if (it == bs.end()) return {bs.size(), 0};
    const Block& blk = **it;
    auto j = std::partition_point(blk.begin(), blk.end(), [&](const T& t) { return sort_key(t) < key; });
    return {static_cast<std::size_t>(it - bs.begin()), static_cast<std::size_t>(j - blk.begin())};
  }
  void own_blocks() {
    if (blocks_.use_count() != 1) blocks_ = std::make_shared<Blocks>(*blocks_);
  }
  Block& own_block(std::size_t b) {
    auto& p = (*blocks_)[b];
    if (p.use_count() != 1) p = std::make_shared<Block>(*p);
    return *p;
  }

  std::shared_ptr<Blocks> blocks_;
  std::size_t size_ = 0;
};

// A map from text keys, cut into shards by a hash of the key; each shard a
// sorted vector, so copying one costs one allocation per key. Keys may be
// held as Syms (texts the log keeps), which costs no copy of the text.
template <class V, std::size_t kShards = 512, class Key = std::string>
class ShardedMap {
  using Entry = std::pair<Key, V>;
  using Shard = std::vector<Entry>;
  using Shards = std::array<std::shared_ptr<Shard>, kShards>;

 public:
  ShardedMap() : shards_(std::make_shared<Shards>()) {}

  const V* find(std::string_view key) const {
    const auto& s = (*shards_)[shard_of(key)];
    if (!s) return nullptr;
    auto it = lower(*s, key);
    return it != s->end() && it->first == key ? &it->second : nullptr;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The value of the key, made default when absent; copies its shard first
  // when a snapshot shares it.
  V& at_mut(std::string_view key) {
    Shard& s = own(shard_of(key));
    auto it = lower(s, key);
    if (it == s.end() || it->first != key) {
      it = s.insert(it, Entry(Key(key), V{}));
      ++size_;
    }
    return it->second;
  }
  void set(std::string_view key, V value) { at_mut(key) = std::move(value); }
  // The map set() would make of these entries one after another (a later
  // entry of a key wins), each shard filled and sorted once rather than
  // searched and shifted for every key.
  // Large maps are made on several threads: the shard of every key, each
  // part's entries moved to their places in the shards (a part's entries
  // of one shard follow the earlier parts' ones), then the shards' sorts;
  // a shard already in key order (entries given in key order) is not sorted.
  static ShardedMap of_entries(std::vector<Entry> entries) {
    return of_entries(
        entries.size(), [&entries](std::size_t i) -> const Key& { return entries[i].first; },
        [&entries](std::size_t i) { return std::move(entries[i]); });
  }
  // The same of n entries given by index: key(i) its key, entry(i) the
  // whole entry, called once each (on some part's thread), so no sequence
  // of them is made first.
  template <class KeyOf, class EntryOf>
  static ShardedMap of_entries(std::size_t n, KeyOf key, EntryOf entry) {
    return of_entries_in_shards(n, [&key](std::size_t i) { return shard_of(key(i)); }, entry);
  }
  // The same with each entry's shard given: shard_for(i) is shard_of() of
  // its key, worked out by a caller that had the key's text at hand.
  template <class ShardFor, class EntryOf>
  static ShardedMap of_entries_in_shards(std::size_t n, ShardFor shard_for, EntryOf entry) {
    ShardedMap m;
    std::vector<std::uint32_t> shard(n);
    const std::size_t parts = parallel::parts_for(n);
    // Per part, then per shard: how many of the part's entries go there,
    // then where the first of them goes.
    std::vector<std::uint32_t> place(parts * kShards, 0);
    parallel::run_parts(parts, [&](std::size_t k) {
      std::uint32_t* counts = &place[k * kShards];
      for (std::size_t i = parallel::part_begin(n, parts, k), end = parallel::part_begin(n, parts, k + 1); i < end;
           ++i) {
        shard[i] = static_cast<std::uint32_t>(shard_for(i));
        ++counts[shard[i]];
      }
    });
    std::vector<std::uint32_t> count(kShards, 0);
    for (std::size_t s = 0; s < kShards; ++s)
      for (std::size_t k = 0; k < parts; ++k) {
        const std::uint32_t c = place[k * kShards + s];
        place[k * kShards + s] = count[s];
        count[s] += c;
      }
    Shards& all = *m.shards_;
    const std::size_t shard_parts = std::min(parts, kShards);
    parallel::run_parts(shard_parts, [&](std::size_t k) {
      for (std::size_t s = parallel::part_begin(kShards, shard_parts, k),
                       end = parallel::part_begin(kShards, shard_parts, k + 1);
           s < end; ++s)
        if (count[s]) all[s] = std::make_shared<Shard>(count[s]);
    });
    parallel::run_parts(parts, [&](std::size_t k) {
      std::uint32_t* at = &place[k * kShards];
      for (std::size_t i = parallel::part_begin(n, parts, k), end = parallel::part_begin(n, parts, k + 1); i < end;
           ++i)
        (*all[shard[i]])[at[shard[i]]++] = entry(i);
    });
    std::vector<std::size_t> sizes(shard_parts, 0);
    parallel::run_parts(shard_parts, [&](std::size_t k) {
      for (std::size_t j = parallel::part_begin(kShards, shard_parts, k),
                       end = parallel::part_begin(kShards, shard_parts, k + 1);
           j < end; ++j) {
        auto& s = all[j];
        if (!s) continue;
        auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
        if (!std::is_sorted(s->begin(), s->end(), less)) std::stable_sort(s->begin(), s->end(), less);
        // Of equal keys the last one stays.
        auto out = s->begin();
        for (auto it = s->begin(); it != s->end(); ++it) {
          if (std::next(it) != s->end() && std::next(it)->first == it->first) continue;
          if (out != it) *out = std::move(*it);
          ++out;
        }
        s->erase(out, s->end());
        sizes[k] += s->size();
      }
    });
    for (std::size_t c : sizes) m.size_ += c;
    return m;
  }
  void erase(std::string_view key) {
    const std::size_t i = shard_of(key);
    if (!find(key)) return;
    Shard& s = own(i);
    s.erase(lower(s, key));
    --size_;
  }

  // Every (key, value), shard by shard.
  template <class F>
  void for_each(F f) const {
    for (const auto& s : *shards_)
      if (s)
        for (const auto& [k, v] : *s) f(k, v);
  }

 private:
  template <class S>
  static auto lower(S& s, std::string_view key) {
    return std::lower_bound(s.begin(), s.end(), key, [](const Entry& e, std::string_view k) { return e.first < k; });
  }

 public:
  // The shard a key is kept in.
  static std::size_t shard_of(std::string_view key) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(h % kShards);
  }

 private:
  Shard& own(std::size_t i) {
    if (shards_.use_count() != 1) shards_ = std::make_shared<Shards>(*shards_);
    auto& p = (*shards_)[i];
    if (!p)
      p = std::make_shared<Shard>();
    else if (p.use_count() != 1)
      p = std::make_shared<Shard>(*p);
    return *p;
  }

  std::shared_ptr<Shards> shards_;
  std::size_t size_ = 0;
};

// A short code held inline (4 to 16 characters).
struct ShortCode {
  std::array<char, 16> c{};
  std::uint8_t n = 0;

  static ShortCode of(std::string_view s) {
    ShortCode out;
    out.n = static_cast<std::uint8_t>(std::min<std::size_t>(s.size(), 16));
    for (std::size_t i = 0; i < out.n; ++i) out.c[i] = s[i];
    return out;
  }
  std::string_view view() const { return std::string_view(c.data(), n); }
};

}  // namespace orvane
