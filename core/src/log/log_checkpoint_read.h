// The checkpoint's own files share this, and nothing else includes it: a
// checkpoint file read and checked, its records decoded, and its fold part
// put back into a log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_checkpoint_format.h"
#include "log/mapped_read.h"

namespace orvane::checkpoint {

// Which record of a chunk first held the same packed value: the writer
// keeps each text once in the arena, and a chunk's records share a handful
// of words (kinds, types, statuses), so each distinct one (offset, length
// and kind) is packed once a chunk and the facts holding it share it.
class SameValues {
 public:
  // For the next chunk's records, numbered from 0.
  void start() {
    if (++stamp_ == 0) {
      slots_.fill(Slot{});
      stamp_ = 1;
    }
  }
  // The number noted before with the same value as record `i` (`rec(j)`
  // giving record j), else `i` is noted and kNone is given.
  template <class RecOf>
  std::uint32_t first_of(std::uint32_t i, const Rec& r, RecOf rec) {
    const std::uint64_t h = (r.word * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t{r.len} << 3) ^ r.kind;
    for (std::size_t k = (h >> 51) & kMask;; k = (k + 1) & kMask) {
      Slot& s = slots_[k];
      if (s.stamp != stamp_) {
        s = Slot{stamp_, i};
        return kNone;
      }
      const Rec o = rec(s.i);
      if (o.word == r.word && o.len == r.len && o.kind == r.kind) return s.i;
    }
  }
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

 private:
  struct Slot {
    std::uint32_t stamp = 0, i = 0;
  };
  // Twice a chunk's records: never full.
  static constexpr std::size_t kSlots = 2 * kBatch;
  static constexpr std::size_t kMask = kSlots - 1;
  static_assert((kSlots & kMask) == 0 && (kSlots >> 13) == 1, "the hash's top 13 bits pick a slot");
  std::array<Slot, kSlots> slots_{};
  std::uint32_t stamp_ = 0;
};

// A checkpoint mapped (or, where it cannot be, read into memory of this
// process's own) and checked whole: the checksum first, then every count
// and offset against the file's length, before anything in it is looked
// at for meaning. Read in place from the mapping, a file cut short or
// written under it fails sealed() as one whose checksum does not match.
class Held {
 public:
  Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Empty text: valid. Otherwise why not. With `sum_aside` the checksum
  // is taken on other threads while the caller goes on with what the
  // bounds checks let it read; nothing read may count until sealed() says
  // it matched. Any other reason given is given only once it did not fail.
  std::string open(const std::string& path, const std::string& folder_real, bool sum_aside = false,
                   const LoadHook& opened = {});

  // Empty text when the checksum matched (waiting for it when it runs
  // aside), else why not.
  // A mapped file changed since it was mapped is what a checksum that
  // did not match is: nothing read from it may count.
  std::string sealed() {
    if (sum_aside_) end_sum();
    if (sum_ok_ && mapped_ && mapped_->changed()) return "changed while read";
    return sum_ok_ ? std::string() : std::string("bad checksum");
  }

  ~Held();

 private:
  // Where no mapping is had: the file's `size` bytes into fresh memory,
  // 4 MiB blocks on all cores, each thread faulting in its block's pages
  // by one call just before it reads into them; false when the file holds
  // fewer now. In huge pages where the system gives them: faulted in
  // 4 KiB at a time, the fresh pages took longer than the reading.
  bool read_in(int fd, std::size_t size);
  // The file mapped in place instead: its pages are the page cache's, so
  // nothing is allocated, zeroed or copied. False when it cannot be.
  bool map_in(int fd, std::size_t size);

  // Taken here, on a few threads.
  bool sum_matches() const;
  // Taken aside, on the workers the decoding leaves idle (SpareWork), and
  // waited for (what is left taken here) by end_sum().
  class SumAside;
  void start_sum();
  void end_sum();

  std::string check_tables(const Head& h, const std::string& folder_real);

 public:
  std::uint64_t file_count() const { return head_.file_count; }
  std::uint64_t fact_count() const { return head_.fact_count; }
  bool has_fold() const { return head_.fold_size > 0; }
  const FoldView& fold() const { return fold_; }
  std::uint64_t sym_count() const { return head_.sym_count; }
  std::array<std::uint8_t, kKey> key() const {
    std::array<std::uint8_t, kKey> k;
    std::memcpy(k.data(), head_.key, k.size());
    return k;
  }
  FileEnt file(std::uint64_t i) const {
    FileEnt f;
    std::memcpy(&f, files_ + i * sizeof(FileEnt), sizeof f);
    return f;
  }
  Ref sym_ref(std::uint64_t i) const {
    Ref r;
    std::memcpy(&r, syms_ + i * sizeof(Ref), sizeof r);
    return r;
  }
  Rec rec(std::uint64_t i) const {
    Rec r;
    std::memcpy(&r, recs_ + i * sizeof(Rec), sizeof r);
    return r;
  }
  std::string_view str(Ref r) const { return std::string_view(strings_ + r.off, r.len); }
  std::string_view value_text(const Rec& r) const {
    return std::string_view(strings_ + r.word, r.len);
  }

  // Gives the memory of the records between the two offsets back to the
  // system (the pages wholly theirs): for a load that has decoded them, so
  // the log's tables do not grow beside them. A mapped file's pages are
  // read from it again when asked for; read into memory, only once the
  // checksum matched, as it read them too, and reading them after is a
  // fault.
  void release_records(std::uint64_t from_byte, std::uint64_t to_byte);
  // The same of the texts, for a mapped file (nothing otherwise).
  void release_strings();
  bool mapped() const { return mapped_ != nullptr; }
  // Where the records start, from the start of the file's memory (which
  // starts on a huge page when read, a page when mapped).
  std::uint64_t records_offset() const { return static_cast<std::uint64_t>(recs_ - static_cast<const char*>(base_)); }

  // The symbol table as Syms, made on a few threads.
  std::vector<Sym> syms() const;

  // Per batch of kBatch records, as the tables' check found them: the room
  // their packed values take.
  const std::vector<std::size_t>& batch_packed() const { return batch_packed_; }

  // The files as they are hold `bytes` of what the checkpoint covers: the
  // values must fit those too, not only the lengths the file table claims.
  bool values_fit(std::uint64_t bytes) {
    run_limit_ = std::min(run_limit_, bytes);
    return value_bytes_ <= run_limit_;
  }

  // The fact of a record (checked by valid()); false when its value does not read.
  bool fact(std::uint64_t i, const std::vector<Sym>& syms, Fact& f) const;
  // The record's value, seq and time (checked by valid()).
  bool value(const Rec& r, Fact& f) const { return valid(r) && made_value(r, f); }
  // The bytes a record's value takes packed (FactValue::pack), 0 for one
  // that is not packed but made (null, a bool, an integer).
  static std::size_t packed_bytes(const Rec& r) {
    return has_text(r.kind) ? FactValue::packed_size(r.len) : 0;
  }
  // The fact of a record for the decoding, checked once: a value with a
  // text is packed into `room`, which moves past it, copied out and
  // checked there. False also when it does not fit. `syms` as syms() makes it, of the table's size.
  bool decoded(const Rec& r, const std::vector<Sym>& syms, Fact& f, char*& room, const char* room_end) const;
  // The same for a record whose value another fact of the chunk already
  // holds packed at `packed` (SameValues).
  bool decoded_as(const Rec& r, const std::vector<Sym>& syms, Fact& f, const char* packed) const;
  // The room the packed values of records first .. first + n - 1 (their
  // numbers through `number_of`) take, each distinct one once.
  template <class NumberOf>
  std::size_t chunk_room(std::size_t first, std::size_t n, NumberOf number_of, SameValues& same) const {
    same.start();
    std::size_t bytes = 0;
    auto rec_of = [&](std::uint32_t j) { return rec(number_of(first + j)); };
    for (std::size_t k = 0; k < n; ++k) {
      const Rec r = rec(number_of(first + k));
      if (packed_bytes(r) > 0 && same.first_of(static_cast<std::uint32_t>(k), r, rec_of) == SameValues::kNone)
        bytes += packed_bytes(r);
    }
    return bytes;
  }
  // Its device, entity, attribute, author, session and batch; `syms` is
  // the symbol table as syms() makes it.
  bool texts(const Rec& r, const std::vector<Sym>& syms, Fact& f) const;

 private:
  // value() and texts() of a record valid() passed.
  bool made_value(const Rec& r, Fact& f) const;
  void set_texts(const Rec& r, const std::vector<Sym>& syms, Fact& f) const;

 private:
  bool in_bounds(Ref r) const { return std::uint64_t{r.off} + r.len <= head_.strings_size; }
  // A kRun record's run length (its text in bounds and long enough).
  std::uint64_t run_length(const Rec& r) const {
    std::uint32_t n;
    std::memcpy(&n, strings_ + r.word, sizeof n);
    return n;
  }
  bool valid(const Rec& r) const;

  std::uint64_t run_limit_ = 0;  // the bytes the files cover: no value is longer
  std::uint64_t value_bytes_ = 0;  // the values' texts and runs together
  std::vector<std::size_t> batch_packed_;
  std::unique_ptr<mapped_read::Mapping> mapped_;  // base_ is its start, when mapped
  void* room_ = nullptr;  // the memory read into, base_ within it
  std::size_t room_size_ = 0;
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<SumAside> sum_aside_;
  bool sum_ok_ = true;
  Head head_{};
  const char* files_ = nullptr;
  const char* syms_ = nullptr;
  const char* recs_ = nullptr;
  const char* fold_at_ = nullptr;
  const char* strings_ = nullptr;
  FoldView fold_;
};

// The log made from the fold part: the kept records decoded on a few
// threads straight into the log's chunks, then the tables put back, every
// number checked first. Empty text when done, else why not (the log is then
// thrown away).
// With `release`, the records' memory is given back a huge page at a time
// once they are decoded (release_records): the caller reads none after.
std::string restore(Held& ck, const std::vector<Sym>& syms, FactLog& log, bool release = false);

}  // namespace orvane::checkpoint
