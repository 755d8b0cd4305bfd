#include "base/sym.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "base/digest.h"

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace orvane {

namespace {

constexpr std::size_t kShards = 64;
constexpr std::size_t kLeafSize = std::size_t{1} << sym_table::kLeafBits;

// The empty text, number 0, stored outside the shards and in the first
// leaf from the start, so a default Sym costs nothing.
struct EmptyRecord {
  Sym::Header header;
  char text[8];
};
constinit EmptyRecord g_empty{{0, 0, 0}, {}};
constinit const char* g_leaf0[kLeafSize] = {g_empty.text};

}  // namespace

constinit std::atomic<const char**> sym_table::leaves[std::size_t{1} << (32 - sym_table::kLeafBits)] = {g_leaf0};

namespace {

// Where text number `id` is placed; its leaf made by whoever gets there
// first. Calloc'd: fresh pages, touched only as numbers fill them.
void place_text(std::uint32_t id, const char* p) {
  std::atomic<const char**>& slot = sym_table::leaves[id >> sym_table::kLeafBits];
  const char** leaf = slot.load(std::memory_order_acquire);
  if (!leaf) {
    auto* fresh = static_cast<const char**>(std::calloc(kLeafSize, sizeof(const char*)));
    if (!fresh) throw std::bad_alloc();
    if (slot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel)) leaf = fresh;
    else std::free(fresh);
  }
  leaf[id & sym_table::kLeafMask] = p;
}

// 0 is the empty text's.
std::atomic<std::uint32_t>& next_id() {
  static std::atomic<std::uint32_t> n{1};
  return n;
}

// One lock's worth of the texts: an open-addressing table of pointers to the
// texts, which sit in blocks that are never freed or moved.
class Shard {
 public:
  const char* find(std::uint64_t h, std::string_view s) const {
    if (cells_.empty()) return nullptr;
    std::size_t free_cell;
    return probe(h, s, free_cell);
  }

  const char* add(std::uint64_t h, std::string_view s) {
    return add(h, s, next_id().fetch_add(1, std::memory_order_relaxed));
  }
  static std::size_t room_for(std::size_t len) { return (sizeof(Sym::Header) + len + 1 + 7) & ~std::size_t{7}; }

  // Room for `count` more texts taking `bytes` in all, so that many adds
  // neither regrow the cells nor take a block each 64 KiB.
  void reserve(std::size_t count, std::size_t bytes) {
    std::size_t want = cells_.empty() ? 256 : cells_.size();
    while ((used_ + count) * 2 > want) want *= 2;
    if (want != cells_.size()) {
      std::vector<Cell> old = std::move(cells_);
      cells_.assign(want, Cell{0, 0});
      for (const Cell& c : old)
        if (c.id != 0) place(sym_table::text(c.id));
    }
    if (cap_ - used_bytes_ < bytes) {
      const std::size_t size = std::max<std::size_t>(std::size_t{1} << 16, (bytes + 7) & ~std::size_t{7});
      blocks_.emplace_back(new std::uint64_t[size / 8]);
      used_bytes_ = 0;
      cap_ = size;
    }
  }

  // The text's own, or else it added under `id` (`added` then set): one
  // probe run for both, where a find and then an add walk it twice.
  const char* find_or_add(std::uint64_t h, std::string_view s, std::uint32_t id, bool& added) {
    added = false;
    if (!cells_.empty() && (used_ + 1) * 2 <= cells_.size()) {
      std::size_t free_cell;
      if (const char* p = probe(h, s, free_cell)) return p;
      added = true;
      return add_at(h, s, id, free_cell);
    }
    if (const char* p = find(h, s)) return p;
    added = true;
    return add(h, s, id);
  }

  const char* add(std::uint64_t h, std::string_view s, std::uint32_t id) {
    if ((used_ + 1) * 2 > cells_.size()) grow();
    const std::size_t mask = cells_.size() - 1;
    std::size_t i = (h >> 6) & mask;
    while (cells_[i].id != 0) i = (i + 1) & mask;
    return add_at(h, s, id, i);
  }

  // Adds it in free cell `at` of its probe run (the cells have room).
  const char* add_at(std::uint64_t h, std::string_view s, std::uint32_t id, std::size_t at_cell) {
    if (id == 0 || id == 0xFFFFFFFFu) std::abort();  // four billion texts: out of numbers
    const std::size_t need = room_for(s.size());
    if (cap_ - used_bytes_ < need) {
      const std::size_t size = std::max<std::size_t>(std::size_t{1} << 16, need);
      blocks_.emplace_back(new std::uint64_t[size / 8]);
      used_bytes_ = 0;
      cap_ = size;
    }
    char* at = reinterpret_cast<char*>(blocks_.back().get()) + used_bytes_;
    used_bytes_ += need;
    auto* hd = reinterpret_cast<Sym::Header*>(at);
    hd->hash = h;
    hd->size = static_cast<std::uint32_t>(s.size());
    hd->id = id;
    char* p = at + sizeof(Sym::Header);
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    place_text(id, p);
    cells_[at_cell] = Cell{frag_of(h), id};
    ++used_;
    return p;
  }

  std::mutex lock;

 private:
  // The text when h's probe run holds it, else null and `free_cell` the
  // free cell that ends the run (the cells not empty).
  const char* probe(std::uint64_t h, std::string_view s, std::size_t& free_cell) const {
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t i = (h >> 6) & mask;; i = (i + 1) & mask) {
      const Cell& c = cells_[i];
      if (c.id == 0) {
        free_cell = i;
        return nullptr;
      }
      if (c.frag != frag_of(h)) continue;  // no visit to the text unless the hash matches
      const char* text = sym_table::text(c.id);
      const auto* hd = reinterpret_cast<const Sym::Header*>(text - sizeof(Sym::Header));
      if (hd->hash == h && hd->size == s.size() && std::memcmp(text, s.data(), s.size()) == 0) return text;
    }
  }

  static std::uint64_t hash_at(const char* p) {
    return reinterpret_cast<const Sym::Header*>(p - sizeof(Sym::Header))->hash;
  }
  // Half the hash sits beside the text's number, so a probe reads no text
  // (8 bytes a cell: at a million facts the cells held 52 bytes a text).
  // Number 0, the empty text's, is never in a shard: a free cell.
  struct Cell {
    std::uint32_t frag;
    std::uint32_t id;
  };
  static std::uint32_t frag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 26); }
  void place(const char* p) {
    const std::size_t mask = cells_.size() - 1;
    const std::uint64_t h = hash_at(p);
    std::size_t i = (h >> 6) & mask;
    while (cells_[i].id != 0) i = (i + 1) & mask;
    cells_[i] = Cell{frag_of(h), id_of(p)};
  }
  static std::uint32_t id_of(const char* p) { return reinterpret_cast<const Sym::Header*>(p - sizeof(Sym::Header))->id; }
  void grow() {
    std::vector<Cell> old = std::move(cells_);
    cells_.assign(old.empty() ? 256 : old.size() * 2, Cell{0, 0});
    for (const Cell& c : old)
      if (c.id != 0) place(sym_table::text(c.id));
  }

  std::vector<Cell> cells_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::size_t used_bytes_ = 0;
  std::size_t cap_ = 0;
};

struct Interner {
  std::uint64_t seed = 0;
  Shard shards[kShards];
  Interner() {
    // A keyed hash, so no input can be made to collide on purpose. From
    // the kernel where it gives it: the first draw from the crypto
    // library sets up its generator, 1.7 ms that every thread making a
    // Sym would wait for.
#if defined(__linux__)
    if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return;
#endif
    digest::random_bytes(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed);
  }
};

// Never destroyed: facts in static storage may outlive any destructor order.
Interner& interner() {
  static Interner* in = new Interner();
  return *in;
}

std::uint32_t id_at(const char* p) { return reinterpret_cast<const Sym::Header*>(p - sizeof(Sym::Header))->id; }

// The last texts each thread looked up: ids come in runs (one device, one
// author, the same few attributes), so most lookups take no lock.
struct Recent {
  static constexpr std::size_t kSize = 512;
  const char* cells[kSize] = {};
};
thread_local Recent t_recent;

}  // namespace

std::uint64_t Sym::hash_of(std::string_view s) {
  constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
  std::uint64_t h = interner().seed ^ (s.size() * k1);
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ (w * k2)) * k1;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ (w * k2)) * k1;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

std::uint32_t Sym::count() { return next_id().load(std::memory_order_relaxed); }

Sym::Sym(std::string_view s) {
  if (s.empty()) {
    id_ = 0;
    return;
  }
  const std::uint64_t h = hash_of(s);
  const char*& recent = t_recent.cells[h & (Recent::kSize - 1)];
  if (recent) {
    const Header* hd = reinterpret_cast<const Header*>(recent - sizeof(Header));
    if (hd->hash == h && hd->size == s.size() && std::memcmp(recent, s.data(), s.size()) == 0) {
      id_ = hd->id;
      return;
    }
  }
  Shard& shard = interner().shards[h >> 58];
  std::lock_guard<std::mutex> g(shard.lock);
  const char* p = shard.find(h, s);
  if (!p) p = shard.add(h, s);
  recent = p;
  id_ = id_at(p);
}

bool Sym::find(std::string_view s, Sym& out) {
  if (s.empty()) {
    out = Sym();
    return true;
  }
  const std::uint64_t h = hash_of(s);
  Shard& shard = interner().shards[h >> 58];
  std::lock_guard<std::mutex> g(shard.lock);
  const char* p = shard.find(h, s);
  if (!p) return false;
  out = Sym(id_at(p), 0);
  return true;
}

void Sym::make_many(const std::string_view* texts, std::size_t n, Sym* out, const ForEach& each) {
  // Hashed and counted per shard in parts on `each`'s threads, each part's
  // texts placed after those of the parts before it: the same lists, in
  // the order given, as one pass makes.
  constexpr std::size_t kPer = 8192;
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(64, (n + kPer - 1) / kPer));
  // Left unset, so that their pages are first touched by the parts that
  // fill them, on their threads.
  std::unique_ptr<std::uint64_t[]> hashes(new std::uint64_t[n]);
  std::vector<std::uint32_t> part_count(parts * kShards, 0);
  auto part_begin = [n, parts](std::size_t k) { return n * k / parts; };
  each(parts, [&](std::size_t k) {
    std::uint32_t* count = &part_count[k * kShards];
    for (std::size_t i = part_begin(k); i < part_begin(k + 1); ++i) {
      if (texts[i].empty()) {
        out[i] = Sym();
        continue;
      }
      hashes[i] = hash_of(texts[i]);
      ++count[hashes[i] >> 58];
    }
  });
  // count[s]: where shard s's texts start; at[k][s]: where part k's start.
  std::vector<std::uint32_t> count(kShards + 1, 0);
  std::vector<std::uint32_t> at(parts * kShards);
  for (std::size_t sh = 0; sh < kShards; ++sh) {
    std::uint32_t c = count[sh];
    for (std::size_t k = 0; k < parts; ++k) {
      at[k * kShards + sh] = c;
      c += part_count[k * kShards + sh];
    }
    count[sh + 1] = c;
  }
  // Each shard's texts, in the order given.
  std::unique_ptr<std::uint32_t[]> which(new std::uint32_t[count[kShards]]);
  each(parts, [&](std::size_t k) {
    std::uint32_t* next = &at[k * kShards];
    for (std::size_t i = part_begin(k); i < part_begin(k + 1); ++i)
      if (!texts[i].empty()) which[next[hashes[i] >> 58]++] = static_cast<std::uint32_t>(i);
  });
  each(kShards, [&](std::size_t k) {
    const std::uint32_t from = count[k], to = count[k + 1];
    if (from == to) return;
    Shard& shard = interner().shards[k];
    std::lock_guard<std::mutex> g(shard.lock);
    std::uint32_t fresh = 0;
    std::size_t bytes = 0;
    for (std::uint32_t j = from; j < to; ++j) {
      const std::uint32_t i = which[j];
      const char* p = shard.find(hashes[i], texts[i]);
      if (p) {
        out[i] = Sym(id_at(p), 0);
      } else {
        out[i] = Sym();
        ++fresh;
        bytes += Shard::room_for(texts[i].size());
      }
    }
    if (fresh == 0) return;
    shard.reserve(fresh, bytes);
    std::uint32_t id = next_id().fetch_add(fresh, std::memory_order_relaxed);
    for (std::uint32_t j = from; j < to; ++j) {
      const std::uint32_t i = which[j];
      if (out[i].id_ != 0) continue;
      // A text given twice is found the second time.
      bool added = false;
      out[i] = Sym(id_at(shard.find_or_add(hashes[i], texts[i], id, added)), 0);
      if (added) ++id;
    }
  });
}

std::ostream& operator<<(std::ostream& os, const Sym& s) { return os << s.view(); }
std::ostream& operator<<(std::ostream& os, const OptSym& s) { return s ? os << s->view() : os << "(none)"; }

}  // namespace orvane
