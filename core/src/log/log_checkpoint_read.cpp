// A checkpoint file read into memory and checked (checksum, every table
// and record within bounds), its records decoded, its fold part put back
// into a log.
#include "log/log_checkpoint_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <span>

#include "base/leading_run.h"
#include "base/made_in_parts.h"
#include "base/spare_work.h"
#include "base/text.h"
#include "log/heap_room.h"

namespace orvane::checkpoint {

std::string Held::open(const std::string& path, const std::string& folder_real, bool sum_aside,
                       const LoadHook& opened) {
  // The writer only ever renames a file of its own there.
  Fd fd(open_retry(path, O_RDONLY | O_NOFOLLOW));
  if (!fd.ok()) {
    if (errno == ENOENT) return "missing";
    return errno == ELOOP ? "a link" : std::string("unreadable: ") + std::strerror(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return "unreadable";
  // Whoever else could write it could make it say anything.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "not the user's own file";
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (opened) opened();
  if (size < sizeof(Head) + kSum) return "truncated";
  if (size > SIZE_MAX / 2) return "too large";
  if (!map_in(fd.get(), static_cast<std::size_t>(size)) && !read_in(fd.get(), static_cast<std::size_t>(size)))
    return room_ ? "truncated" : "unreadable";
  const char* b = static_cast<const char*>(base_);
  Head h;
  std::memcpy(&h, b, sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return "not a checkpoint";
  if (h.version != kVersion || h.rec_size != sizeof(Rec)) return "other version";
  if (h.total != size) return "truncated";
  if (!sum_aside) {
    if (!sum_matches()) return "bad checksum";
    return check_tables(h, folder_real);
  }
  start_sum();
  std::string why = check_tables(h, folder_real);
  if (!why.empty() && !sealed().empty()) return "bad checksum";
  return why;
}

Held::Held() = default;

Held::~Held() {
  sum_aside_.reset();  // stopped, or never begun: it reads the bytes
  mapped_.reset();
  if (room_) ::munmap(room_, room_size_);
}

bool Held::map_in(int fd, std::size_t size) {
  mapped_ = mapped_read::Mapping::of(fd, size);
  if (!mapped_) return false;
  base_ = const_cast<char*>(mapped_->data());
  size_ = size;
  return true;
}

bool Held::read_in(int fd, std::size_t size) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (size > SIZE_MAX - 2 * kHuge) return false;
  const std::size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
  void* m = ::mmap(nullptr, rounded + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  room_ = m;
  room_size_ = rounded + kHuge;
  char* b = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(m) + kHuge - 1) & ~(kHuge - 1));
#ifdef MADV_HUGEPAGE
  (void)::madvise(b, rounded, MADV_HUGEPAGE);
#endif
  base_ = b;
  size_ = size;
  std::atomic<bool> whole{true};
  parallel((size + kBlock - 1) / kBlock, [&](std::size_t i) {
    char* at = b + i * kBlock;
    const std::size_t n = std::min(kBlock, size - i * kBlock);
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(at, n, MADV_POPULATE_WRITE);
#endif
    auto got = pread_full(fd, at, n, std::uint64_t{i} * kBlock);
    if (!got.ok() || got.value() != n) whole = false;
  });
  return whole;
}

bool Held::sum_matches() const {
  const char* b = static_cast<const char*>(base_);
  const std::string_view body(b, size_ - kSum);
  // The key as the header gives it: damage there is damage to the sum.
  std::uint8_t key[kKey];
  std::memcpy(key, b + offsetof(Head, key), kKey);
  const std::optional<Seal> sum = seal_of(body, key, [](std::size_t n, const auto& f) { parallel(n, f, 8); });
  return sum && std::memcmp(sum->data(), b + body.size(), kSum) == 0;
}

// seal_of() a piece a step, beside the work that reads the file.
class Held::SumAside {
 public:
  explicit SumAside(const Held& h)
      : body_(static_cast<const char*>(h.base_), h.size_ - kSum),
        blocks_((body_.size() + kBlock - 1) / kBlock),
        tags_(blocks_.size()) {
    std::memcpy(key_, body_.data() + offsetof(Head, key), kKey);
    if (!blocks_.empty()) work_.emplace(blocks_.size(), kSumThreadsAside, Step{this});
  }
  bool matches() {
    if (work_) work_->finish();
    work_.reset();
    if (failed_) return false;
    const Seal sum = join_blocks(tags_);
    return std::memcmp(sum.data(), body_.data() + body_.size(), kSum) == 0;
  }

 private:
  bool step(std::size_t i) {
    BlockTag got;
    if (!blocks_[i].step(body_.substr(i * kBlock, kBlock), key_, kSealNonce, i, got)) return false;
    tags_[i] = got.tag;
    if (!got.ok) failed_ = true;
    return true;
  }
  struct Step {
    SumAside* s;
    bool operator()(std::size_t i) const { return s->step(i); }
  };
  const std::string_view body_;
  std::uint8_t key_[kKey];
  std::vector<BlockDigest> blocks_;
  std::vector<Tag> tags_;
  std::atomic<bool> failed_{false};
  std::optional<parallel::SpareWork<Step>> work_;  // last: stopped first
};

void Held::start_sum() { sum_aside_ = std::make_unique<SumAside>(*this); }

void Held::end_sum() {
  sum_ok_ = sum_aside_->matches();
  sum_aside_.reset();
}

namespace {
// One a thread: the decoding runs on the pool's workers.
SameValues& same_values() {
  thread_local SameValues same;
  return same;
}
}  // namespace

std::string Held::check_tables(const Head& h, const std::string& folder_real) {
  const std::uint64_t size = size_;
  const char* b = static_cast<const char*>(base_);
  // Counts bounded by the length before any product is formed.
  const std::uint64_t room = size - sizeof(Head) - kSum;
  if (h.file_count > room / sizeof(FileEnt)) return "bad tables";
  const std::uint64_t files_bytes = h.file_count * sizeof(FileEnt);
  if (h.sym_count > (room - files_bytes) / sizeof(Ref)) return "bad tables";
  const std::uint64_t syms_bytes = h.sym_count * sizeof(Ref);
  if (h.fact_count > (room - files_bytes - syms_bytes) / sizeof(Rec)) return "bad tables";
  const std::uint64_t recs_bytes = h.fact_count * sizeof(Rec);
  if (h.fold_size > room - files_bytes - syms_bytes - recs_bytes) return "bad tables";
  if (h.strings_size != room - files_bytes - syms_bytes - recs_bytes - h.fold_size) return "bad tables";
  if (h.strings_size > std::uint64_t{kAbsent}) return "bad tables";
  digest::Sha256 folder = digest::sha256(folder_real);
  if (std::memcmp(folder.data(), h.folder, sizeof h.folder) != 0) return "another folder's";
  head_ = h;
  files_ = b + sizeof(Head);
  syms_ = files_ + files_bytes;
  recs_ = syms_ + syms_bytes;
  fold_at_ = recs_ + recs_bytes;
  strings_ = fold_at_ + h.fold_size;
  if (h.fold_size > 0 && !fold_.parse(fold_at_, h.fold_size)) return "bad tables";
  // The file table: names in bounds, journal file names, strictly
  // ascending, records handed out in order, one after the other.
  std::uint64_t next = 0, covered = 0;
  std::string_view prev;
  for (std::uint64_t i = 0; i < h.file_count; ++i) {
    FileEnt f = file(i);
    if (!in_bounds(f.name) || f.name.len == 0) return "bad tables";
    std::string_view name = str(f.name);
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        !is_journal_file(name))
      return "bad tables";
    if (i > 0 && !(prev < name)) return "bad tables";
    prev = name;
    if (f.first != next || f.count > h.fact_count - next) return "bad tables";
    covered += f.covered;
    // The shortest line that reads as a fact, [1,"",1,"","",1], is 17 bytes.
    if (f.covered > (std::uint64_t{1} << 62) || f.count > f.covered / 17) return "bad tables";
    next += f.count;
  }
  if (next != h.fact_count) return "bad tables";
  run_limit_ = covered;
  // The symbol table's texts in bounds, on the threads beside the records.
  std::atomic<bool> bad{false}, bad_sym{false};
  const std::uint64_t sym_parts = (h.sym_count + kBatch * 4 - 1) / (kBatch * 4);
  // The values' texts and runs together, no more than the files' bytes:
  // what the values take, packed or made, is bounded by the journal they
  // came from, however many records share one text.
  std::atomic<std::uint64_t> values{0};
  const std::uint64_t parts = (h.fact_count + kBatch - 1) / kBatch;
  batch_packed_.assign(static_cast<std::size_t>(parts), 0);
  parallel(static_cast<std::size_t>(parts + sym_parts), [&](std::size_t part) {
    if (part >= parts) {
      const std::uint64_t from = (part - parts) * kBatch * 4;
      for (std::uint64_t i = from; i < std::min(h.sym_count, from + kBatch * 4); ++i)
        if (!in_bounds(sym_ref(i))) bad_sym = true;
      return;
    }
    const std::uint64_t end = std::min<std::uint64_t>(h.fact_count, (part + 1) * std::uint64_t{kBatch});
    std::uint64_t mine = 0;
    for (std::uint64_t i = part * std::uint64_t{kBatch}; i < end; ++i) {
      const Rec r = rec(i);
      if (!valid(r)) {
        bad = true;
        return;
      }
      if (has_text(r.kind)) mine += r.len;
      if (r.kind == kRun) mine += run_length(r);
    }
    values += mine;
    const std::uint64_t first = part * std::uint64_t{kBatch};
    batch_packed_[part] = chunk_room(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first),
                                     [](std::size_t i) { return i; }, same_values());
  });
  value_bytes_ = values;
  if (bad_sym) return "bad tables";
  if (bad || value_bytes_ > run_limit_) return "bad records";
  return {};
}

std::vector<Sym> Held::syms() const {
  // Megabytes each at 100,000 tasks: faulted in on threads, not by the
  // caller's first writes (the texts by the parts that fill them).
  std::vector<Sym> out;
  heap_room::assign_fresh(out, static_cast<std::size_t>(head_.sym_count), Sym());
  std::vector<std::string_view, MadeInParts<std::string_view>> texts(out.size());
  const std::size_t parts = parallel::parts_for(out.size());
  parallel::for_parts(out.size(), parts, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) texts[i] = str(sym_ref(i));
  });
  Sym::make_many(texts.data(), texts.size(), out.data(),
                 [](std::size_t k, const std::function<void(std::size_t)>& f) { parallel(k, f); });
  return out;
}

void Held::release_records(std::uint64_t from_byte, std::uint64_t to_byte) {
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t begin = records_offset(), end = begin + head_.fact_count * sizeof(Rec);
  from_byte = (std::max(from_byte, begin) + page - 1) / page * page;
  to_byte = std::min(to_byte, end) / page * page;
  if (from_byte >= to_byte) return;
  // The file's pages: read from it again if anything asks for them.
  if (mapped_) return mapped_->release(static_cast<std::size_t>(from_byte), static_cast<std::size_t>(to_byte));
  if (sum_aside_ || !sum_ok_) return;
  (void)::madvise(static_cast<char*>(base_) + from_byte, to_byte - from_byte, MADV_DONTNEED);
}

void Held::release_strings() {
  if (!mapped_) return;
  const std::size_t at = static_cast<std::size_t>(strings_ - static_cast<const char*>(base_));
  mapped_->release(at, at + static_cast<std::size_t>(head_.strings_size));
}

bool Held::fact(std::uint64_t i, const std::vector<Sym>& syms, Fact& f) const {
  const Rec r = rec(i);
  return value(r, f) && texts(r, syms, f);
}

bool Held::decoded(const Rec& r, const std::vector<Sym>& syms, Fact& f, char*& room, const char* room_end) const {
  if (!valid(r)) return false;
  if (packed_bytes(r) == 0) {
    if (!made_value(r, f)) return false;
    set_texts(r, syms, f);
    return true;
  }
  if (static_cast<std::size_t>(room_end - room) < packed_bytes(r)) return false;
  const std::uint32_t len = r.len;
  const std::uint8_t form = r.kind == kRun ? FactValue::kRun : r.kind == kJson ? FactValue::kJson : FactValue::kPlain;
  const char* text = FactValue::write_packed(room, form, std::string_view(strings_ + r.word, len)) + FactValue::kHead;
  if (r.kind == kRun) {
    std::uint32_t run;
    std::memcpy(&run, text, sizeof run);
    if (run < 1 || run > run_limit_) return false;
  }
  if (r.kind == kJson && !json::valid(std::string_view(text, len))) return false;
  f.v.pack(room);
  room += packed_bytes(r);
  f.seq = r.seq;
  f.ts = r.ts;
  set_texts(r, syms, f);
  return true;
}

bool Held::decoded_as(const Rec& r, const std::vector<Sym>& syms, Fact& f, const char* packed) const {
  if (!valid(r)) return false;
  f.v.pack(packed);
  f.seq = r.seq;
  f.ts = r.ts;
  set_texts(r, syms, f);
  return true;
}

bool Held::texts(const Rec& r, const std::vector<Sym>& syms, Fact& f) const {
  if (!valid(r) || syms.size() != head_.sym_count) return false;
  set_texts(r, syms, f);
  return true;
}

bool Held::made_value(const Rec& r, Fact& f) const {
  switch (r.kind) {
    case kNull: f.v = nullptr; break;
    case kFalse: f.v = false; break;
    case kTrue: f.v = true; break;
    case kUnsigned: f.v = r.word; break;
    case kSigned: f.v = static_cast<std::int64_t>(r.word); break;
    case kString: f.v = std::string(value_text(r)); break;
    case kRun: {
      const std::uint64_t run = run_length(r);
      if (run < 1 || run > run_limit_) return false;
      const std::string_view t = value_text(r);
      f.v = leading::with_run(run, t[4], t.substr(kRunHead));
      break;
    }
    default: {
      auto v = json::parse(value_text(r));
      if (!v.ok()) return false;
      f.v = std::move(v).value();
    }
  }
  f.seq = r.seq;
  f.ts = r.ts;
  return true;
}

void Held::set_texts(const Rec& r, const std::vector<Sym>& syms, Fact& f) const {
  f.dev = syms[r.dev];
  f.e = syms[r.e];
  f.a = syms[r.a];
  f.by = syms[r.by];
  if (r.ses != kAbsent) f.ses = syms[r.ses];
  if (r.bat != kAbsent) f.bat = syms[r.bat];
}

bool Held::valid(const Rec& r) const {
  const std::uint64_t n = head_.sym_count;
  if (r.dev >= n || r.e >= n || r.a >= n || r.by >= n) return false;
  if ((r.ses != kAbsent && r.ses >= n) || (r.bat != kAbsent && r.bat >= n)) return false;
  if (r.kind >= kKinds) return false;
  if (has_text(r.kind)) {
    if (r.word > head_.strings_size || r.len > head_.strings_size - r.word) return false;
    // A run no longer than the journal it was read from.
    return r.kind != kRun || (r.len >= kRunHead && run_length(r) >= 1 && run_length(r) <= run_limit_);
  }
  // Words that carry no text carry nothing else either.
  return r.len == 0 && (r.kind == kUnsigned || r.kind == kSigned || r.word == 0);
}

std::string restore(Held& ck, const std::vector<Sym>& syms, FactLog& log, bool release) {
  const FoldView& v = ck.fold();
  const FoldHead& h = v.h;
  const std::uint64_t total = ck.fact_count();
  if (h.dropped > total || h.facts != total - h.dropped || h.facts >= kAbsent) return "bad tables";
  std::vector<std::uint32_t> rec_of;  // position -> record, when the fold dropped some
  if (h.dropped > 0) {
    rec_of.reserve(static_cast<std::size_t>(h.facts));
    std::uint64_t d = 0, drop = read_at<std::uint64_t>(v.dropped, 0);
    for (std::uint64_t r = 0; r < total; ++r) {
      if (d < h.dropped && r == drop) {
        if (++d < h.dropped) {
          drop = read_at<std::uint64_t>(v.dropped, d);
          if (drop <= r) return "bad tables";
        }
        continue;
      }
      rec_of.push_back(static_cast<std::uint32_t>(r));
    }
    if (d != h.dropped) return "bad tables";
  }

  const std::size_t n = static_cast<std::size_t>(h.facts);
  const std::size_t per = FoldImage::chunk_size();
  const std::size_t chunks = (n + per - 1) / per;
  FoldImage::reserve(log, n);
  // Chunks taken by whichever thread is free, from bands far apart in
  // turn, not side by side. Two: records go back a huge page at a time,
  // once every chunk in it is decoded, and each band keeps about one such
  // page mapped meanwhile (eight kept some 10 MB more at the peak at
  // 100,000 tasks).
  std::vector<std::uint32_t> order;
  order.reserve(chunks);
  {
    constexpr std::size_t kBands = 2;
    const std::size_t bands = std::max<std::size_t>(1, std::min(kBands, chunks));
    const std::size_t longest = (chunks + bands - 1) / bands;
    for (std::size_t k = 0; k < longest; ++k)
      for (std::size_t b = 0; b < bands; ++b) {
        const std::size_t c = chunks * b / bands + k;
        if (c < chunks * (b + 1) / bands) order.push_back(static_cast<std::uint32_t>(c));
      }
  }
  // Per chunk, the room its packed values take.
  std::vector<std::size_t> packed(chunks);
  // With no record dropped, the chunks are the batches the tables' check
  // read: their sums are known.
  static_assert(kBatch == FoldImage::chunk_size());
  if (rec_of.empty() && ck.batch_packed().size() == chunks) {
    std::copy(ck.batch_packed().begin(), ck.batch_packed().end(), packed.begin());
  } else {
    parallel(chunks, [&](std::size_t c) {
      const std::size_t from = c * per, to = std::min(n, (c + 1) * per);
      packed[c] = ck.chunk_room(from, to - from, [&](std::size_t p) { return rec_of.empty() ? p : rec_of[p]; },
                                same_values());
    });
  }
  std::atomic<bool> bad{false};
  if (syms.size() != ck.sym_count()) return "bad records";
  // Left unset: every one is written by the chunk that decodes its fact,
  // so their pages are first touched there, on the decoding threads.
  std::unique_ptr<std::uint32_t[]> e_num(new std::uint32_t[n]), a_num(new std::uint32_t[n]);
  std::vector<std::unique_ptr<char[]>> rooms(chunks);
  // In order, a chunk's records are its own: a huge page of them is given
  // back once every chunk in it is decoded (a smaller piece would split it,
  // which costs more than the decoding).
  constexpr std::uint64_t kHuge = std::uint64_t{2} << 20;
  const std::uint64_t rec0 = ck.records_offset(), rec_end = rec0 + total * sizeof(Rec);
  const std::uint64_t first_huge = rec0 / kHuge;
  // A mapped file's pages go back whatever comes next: a replay reads
  // them from the file again.
  const bool give_back = release || ck.mapped();
  std::vector<std::atomic<std::uint64_t>> left(give_back && total > 0 ? (rec_end - 1) / kHuge - first_huge + 1 : 0);
  for (std::size_t k = 0; k < left.size(); ++k) {
    const std::uint64_t b = std::max(rec0, (first_huge + k) * kHuge), e = std::min(rec_end, (first_huge + k + 1) * kHuge);
    left[k].store(e - b, std::memory_order_relaxed);
  }
  auto decoded = [&](std::uint64_t from, std::uint64_t to) {
    const std::uint64_t b = rec0 + from * sizeof(Rec), e = rec0 + to * sizeof(Rec);
    for (std::uint64_t k = b / kHuge; k * kHuge < e; ++k) {
      const std::uint64_t pb = std::max(b, k * kHuge), pe = std::min(e, (k + 1) * kHuge);
      if (left[k - first_huge].fetch_sub(pe - pb) == pe - pb)
        ck.release_records(std::max(rec0, k * kHuge), std::min(rec_end, (k + 1) * kHuge));
    }
  };
  parallel(chunks, [&](std::size_t i) {
    const std::size_t c = order[i];
    if (bad) return;
    // Filled as a vector of this thread's own and put back once: the
    // chunks' vectors lie side by side, and threads growing neighbours
    // would take turns for their cache line at every fact.
    std::vector<Fact> out = std::move(FoldImage::chunk(log, c));
    struct PutBack {
      std::vector<Fact>& to;
      std::vector<Fact>& from;
      ~PutBack() { to = std::move(from); }
    } put_back{FoldImage::chunk(log, c), out};
    const std::size_t from = c * per, to = std::min(n, (c + 1) * per);
    // The chunk's own room too, taken from the arena made for it: alone as
    // a block of its size it would be mapped apart.
    heap_room::make(per * sizeof(Fact) + packed[c]);
    out.reserve(per);  // whole, as every chunk: facts never move
    if (packed[c] > 0) rooms[c] = std::make_unique_for_overwrite<char[]>(packed[c]);
    char* room = rooms[c].get();
    const char* room_end = room + packed[c];
    // Their pages faulted in by one call each, not a fault a page.
    heap_room::populate(out.data(), per * sizeof(Fact));
    heap_room::populate(room, packed[c]);
    constexpr std::size_t kAhead = 16;
    // Each distinct value packed once, as chunk_room counted it.
    SameValues& same = same_values();
    same.start();
    auto rec_at = [&](std::uint32_t k) { return ck.rec(rec_of.empty() ? from + k : rec_of[from + k]); };
    for (std::size_t p = from; p < to; ++p) {
      const Rec rec = ck.rec(rec_of.empty() ? p : rec_of[p]);
      // An entity's Sym lies anywhere in the table: asked for ahead.
      if (p + kAhead < to) {
        const std::uint32_t e = ck.rec(rec_of.empty() ? p + kAhead : rec_of[p + kAhead]).e;
        if (e < syms.size()) __builtin_prefetch(syms.data() + e);
      }
      out.emplace_back();
      const std::uint32_t first = Held::packed_bytes(rec) > 0
                                      ? same.first_of(static_cast<std::uint32_t>(p - from), rec, rec_at)
                                      : SameValues::kNone;
      const bool ok = first == SameValues::kNone ? ck.decoded(rec, syms, out.back(), room, room_end)
                                                 : ck.decoded_as(rec, syms, out.back(), out[first].v.packed());
      if (!ok) {
        bad = true;
        return;
      }
      e_num[p] = rec.e;
      a_num[p] = rec.a;
    }
    if (give_back && rec_of.empty()) decoded(from, to);
  });
  if (give_back && !rec_of.empty()) ck.release_records(0, SIZE_MAX);
  // The values' texts were copied out as they were decoded; the linking
  // reads the fold part alone.
  ck.release_strings();
  FoldImage::keep_packed(log, std::move(rooms));
  if (bad) return "bad records";
  if (h.entities > kAbsent) return "bad tables";
  // Read in place, not copied first: link() checks every number against
  // the records. They lie 4-byte aligned, as every part before them is a
  // multiple of 8 bytes long.
  static_assert(sizeof(Head) % 8 == 0 && sizeof(FileEnt) % 8 == 0 && sizeof(Ref) % 8 == 0 && sizeof(Rec) % 8 == 0 &&
                sizeof(FoldHead) % 8 == 0);
  const std::span<const std::uint32_t> counts(reinterpret_cast<const std::uint32_t*>(v.counts),
                                              static_cast<std::size_t>(h.entities));
  const std::span<const std::uint32_t> slots(reinterpret_cast<const std::uint32_t*>(v.slots),
                                             static_cast<std::size_t>(h.slots));
  const std::span<const std::uint32_t> hist_counts(reinterpret_cast<const std::uint32_t*>(v.hist_counts),
                                                   static_cast<std::size_t>(h.entities));
  const std::span<const std::uint32_t> hist(reinterpret_cast<const std::uint32_t*>(v.hist), n);
  if (!FoldImage::link(log, n, syms, e_num.get(), a_num.get(), counts, slots, hist_counts, hist))
    return "bad tables";

  // Device names: symbol numbers, each map's keys strictly ascending.
  auto name_of = [&](const Keyed& k, const std::string* prev, std::string& out) {
    if (k.sym >= syms.size() || k.zero != 0) return false;
    out = syms[k.sym].str();
    return !prev || *prev < out;
  };
  auto ranges = [&](const char* devs, std::uint64_t ndevs, const char* runs, std::uint64_t nruns, RangeMap& out) {
    std::uint64_t r = 0;
    for (std::uint64_t i = 0; i < ndevs; ++i) {
      const Keyed d = read_at<Keyed>(devs, i);
      std::string dev;
      if (d.word > nruns - r || !name_of(d, out.empty() ? nullptr : &out.rbegin()->first, dev)) return false;
      RangeSet& set = out.emplace_hint(out.end(), std::move(dev), RangeSet{})->second;
      for (std::uint64_t j = 0; j < d.word; ++j, ++r) {
        const Run x = read_at<Run>(runs, r);
        if (x.last < x.first) return false;
        // Runs ascending, apart and not touching: as a RangeSet keeps them.
        if (j > 0) {
          const std::uint64_t prev = std::prev(set.end())->second;
          if (prev == UINT64_MAX || x.first <= prev + 1) return false;
        }
        set.insert_range(x.first, x.last);
      }
    }
    return r == nruns;
  };
  RangeMap loaded, evicted;
  if (!ranges(v.loaded, h.loaded_devs, v.loaded_runs, h.loaded_runs, loaded) ||
      !ranges(v.evicted, h.evicted_devs, v.evicted_runs, h.evicted_runs, evicted))
    return "bad tables";
  std::map<std::string, std::uint64_t> tops;
  for (std::uint64_t i = 0; i < h.tops; ++i) {
    const Keyed k = read_at<Keyed>(v.tops, i);
    std::string dev;
    if (!name_of(k, tops.empty() ? nullptr : &tops.rbegin()->first, dev)) return "bad tables";
    tops.emplace_hint(tops.end(), std::move(dev), k.word);
  }
  std::map<std::string, std::int64_t> last_ts;
  for (std::uint64_t i = 0; i < h.last_ts; ++i) {
    const Keyed k = read_at<Keyed>(v.last_ts, i);
    std::string dev;
    if (!name_of(k, last_ts.empty() ? nullptr : &last_ts.rbegin()->first, dev)) return "bad tables";
    last_ts.emplace_hint(last_ts.end(), std::move(dev), static_cast<std::int64_t>(k.word));
  }
  SeqConflicts conflicts;
  if (h.conflict_firsts > SeqConflicts::kKept || h.conflict_count < h.conflict_firsts) return "bad tables";
  conflicts.count = h.conflict_count;
  for (std::uint64_t i = 0; i < h.conflict_firsts; ++i) {
    const Keyed k = read_at<Keyed>(v.conflicts, i);
    std::string dev;
    if (!name_of(k, nullptr, dev)) return "bad tables";
    conflicts.first.emplace_back(std::move(dev), k.word);
  }
  FoldImage::set_state(log, std::move(loaded), std::move(evicted), std::move(tops), std::move(last_ts),
                       std::move(conflicts), h.max_ts, h.version);
  return {};
}

}  // namespace orvane::checkpoint
