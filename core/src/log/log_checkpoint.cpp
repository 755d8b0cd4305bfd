#include "log/log_checkpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/digest.h"
#include "base/leading_run.h"
#include "base/made_in_parts.h"
#include "base/parallel.h"
#include "log/fd_io.h"
#include "log/heap_room.h"
#include "log/file_lock.h"
#include "log/fs.h"
#include "base/text.h"

namespace orvane::checkpoint {

namespace {

static_assert(std::endian::native == std::endian::little, "the checkpoint layout is little-endian");

// ------------------------------------------------------------- layout
//
// [Head][File x file_count][Ref x sym_count][Rec x fact_count][fold]
// [strings][checksum of all before]. Every part starts where the one before ends;
// texts are referenced by (offset, length) into the string arena. The
// texts of devices, entities, attributes, authors, sessions and batches are
// each listed once in the symbol table and records name them by number, so
// a load makes each Sym once; values that are a plain word (null, a bool,
// an integer, a string, a string's leading run) are kept as it, the rest
// as their JSON text.
//
// The fold part holds what folding the records in order made, so a load
// with nothing appended before the last covered file takes it whole
// instead of folding again: the records the fold dropped (a (device, seq)
// already held), each entity's winners by position, the known and evicted
// ranges, tops, last times and seq conflicts. Empty when the fold could not
// be put in it; the records are then replayed.

constexpr char kMagic[8] = {'O', 'R', 'V', 'C', 'K', 'P', 'T', '\n'};
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::size_t kSum = 32;  // the checksum of all before (see Seal)
constexpr std::size_t kChunk = std::size_t{4} << 20;
constexpr std::size_t kTailBytes = 64;  // as the file journal's marks keep
constexpr std::size_t kBatch = 4096;
constexpr std::size_t kWindow = 16 * kBatch;
constexpr unsigned kSumThreadsAside = 4;
constexpr std::size_t kFoldBatch = std::size_t{1} << 17;  // records the writer folds at once

struct Ref {
  std::uint32_t off;
  std::uint32_t len;
};

struct Head {
  char magic[8];
  std::uint32_t version;
  std::uint32_t rec_size;
  std::uint64_t total;
  std::uint64_t file_count;
  std::uint64_t fact_count;
  std::uint64_t strings_size;
  std::uint8_t folder[32];  // sha256 of the journal folder's real path
  std::uint64_t sym_count;
  std::uint64_t fold_size;
  std::uint8_t key[16];  // the journal digests' key, drawn for this file
  std::uint8_t pad[16];
};
static_assert(sizeof(Head) == 128);

struct FileEnt {
  Ref name;
  std::uint64_t covered;  // bytes from the start, ending just after a line feed
  std::uint64_t first;    // first record
  std::uint64_t count;    // records
  std::uint8_t digest[32];  // of the covered bytes, keyed (see BlockMac)
};
static_assert(sizeof(FileEnt) == 64);

// How a record's value is kept.
enum ValueKind : std::uint32_t {
  kNull,
  kFalse,
  kTrue,
  kUnsigned,  // `word`
  kSigned,    // `word`, two's complement
  kString,    // the text at (word, len), not escaped
  kJson,      // the JSON text at (word, len)
  kRun,       // a string that begins with a long run of one byte: the text at
              // (word, len) is the run's length (u32), its byte, then the rest
  kKinds
};

// Kinds whose record points into the arena.
bool has_text(std::uint32_t kind) { return kind == kString || kind == kJson || kind == kRun; }

// Ordering keys made one after another at a list's end grow runs of "z"
// kilobytes long: written as their run, a checkpoint at 100,000 tasks is a
// third of the size, and a third as much to map and to checksum.
constexpr std::size_t kMinRun = 32;
constexpr std::size_t kRunHead = 5;

struct Rec {
  std::uint64_t seq;
  std::int64_t ts;
  std::uint32_t dev, e, a, by, ses, bat;  // symbol numbers; ses, bat kAbsent when none
  std::uint32_t kind;
  std::uint32_t len;
  std::uint64_t word;
};
static_assert(sizeof(Rec) == 56);

// The fold part: FoldHead, then u64 dropped[dropped], u32 winner counts
// [entities] (entities in order of arrival), u32 winner positions[slots],
// u32 history counts[entities], u32 history positions[facts] (each
// entity's, ascending), zeros up to 8 bytes, then Keyed known
// devices[loaded_devs] (word = their run count) and Run[loaded_runs], the
// same for evicted, Keyed tops, Keyed last times and Keyed first conflicts
// (word = seq). Device names are symbol numbers, ascending by text.
struct FoldHead {
  std::uint64_t facts, dropped, entities, slots;
  std::uint64_t loaded_devs, loaded_runs, evicted_devs, evicted_runs;
  std::uint64_t tops, last_ts, conflict_firsts, conflict_count;
  std::int64_t max_ts;
  std::uint64_t version;
};
static_assert(sizeof(FoldHead) == 112);

struct Keyed {
  std::uint32_t sym;
  std::uint32_t zero;
  std::uint64_t word;
};
static_assert(sizeof(Keyed) == 16);

struct Run {
  std::uint64_t first, last;
};

// Where each table of a fold part lies; counts bounded by its size.
struct FoldView {
  FoldHead h{};
  const char *dropped = nullptr, *counts = nullptr, *slots = nullptr, *hist_counts = nullptr, *hist = nullptr;
  const char *loaded = nullptr, *loaded_runs = nullptr, *evicted = nullptr, *evicted_runs = nullptr;
  const char *tops = nullptr, *last_ts = nullptr, *conflicts = nullptr;

  bool parse(const char* p, std::uint64_t size) {
    if (size < sizeof(FoldHead)) return false;
    std::memcpy(&h, p, sizeof h);
    const char* at = p + sizeof h;
    std::uint64_t left = size - sizeof h;
    auto take = [&](const char*& out, std::uint64_t count, std::uint64_t each) {
      if (count > left / each) return false;
      out = at;
      at += count * each;
      left -= count * each;
      return true;
    };
    const char* pad = nullptr;
    return take(dropped, h.dropped, 8) && take(counts, h.entities, 4) && take(slots, h.slots, 4) &&
           take(hist_counts, h.entities, 4) && take(hist, h.facts, 4) && take(pad, (h.slots + h.facts) % 2, 4) &&
           take(loaded, h.loaded_devs, sizeof(Keyed)) &&
           take(loaded_runs, h.loaded_runs, sizeof(Run)) && take(evicted, h.evicted_devs, sizeof(Keyed)) &&
           take(evicted_runs, h.evicted_runs, sizeof(Run)) && take(tops, h.tops, sizeof(Keyed)) &&
           take(last_ts, h.last_ts, sizeof(Keyed)) && take(conflicts, h.conflict_firsts, sizeof(Keyed)) &&
           left == 0;
  }
};

template <class T>
T read_at(const char* base, std::uint64_t i) {
  T t;
  std::memcpy(&t, base + i * sizeof(T), sizeof t);
  return t;
}

// ------------------------------------------------------------- system helpers

using fdio::Fd;
using fdio::open_retry;
using fdio::pread_full;
using fdio::sys_error;
using fdio::write_all;

class Sha {
 public:
  Sha() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha() { EVP_MD_CTX_free(ctx_); }
  Sha(const Sha&) = delete;
  Sha& operator=(const Sha&) = delete;
  void add(std::string_view s) { EVP_DigestUpdate(ctx_, s.data(), s.size()); }
  digest::Sha256 done() {
    digest::Sha256 out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &n);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The digests of the journal files a checkpoint covers: the Poly1305 tag
// of each 4 MiB block (16 bytes), then sha256 over those, so the blocks of
// a long file are digested on several cores at once. Keyed with a key
// drawn for each checkpoint written and kept only in it (an owner-only
// file): a file rewritten to the same length can't be made to match
// without that key, and the digest costs a quarter of a sha256 (the open
// reads every covered byte of the journal each time). Each block has its
// own one-time key, the AES-128-CTR stream of the file's key at a nonce of
// the file name's and the block's number. The checkpoint's own checksum is
// the same digest of its own bytes under the same key (see Seal): it only
// has to find damage (only the user can write the file), and the tag is
// three times as fast as zlib's crc32.
constexpr std::size_t kBlock = std::size_t{4} << 20;
constexpr std::size_t kKey = sizeof(Head::key);
using Tag = std::array<std::uint8_t, 16>;
using FileNonce = std::array<std::uint8_t, 8>;

FileNonce nonce_of(std::string_view name) {
  const digest::Sha256 d = digest::sha256(name);
  FileNonce n;
  std::memcpy(n.data(), d.data(), n.size());
  return n;
}

// The one-time key of a block: false when the library could not make it.
bool block_key(const std::uint8_t* key, const FileNonce& file, std::uint64_t block, std::uint8_t (&out)[32]) {
  static_assert(kKey == 16);
  if (block > UINT32_MAX) return false;
  std::uint8_t iv[16] = {};
  std::memcpy(iv, file.data(), file.size());
  for (int i = 0; i < 4; ++i) iv[8 + i] = static_cast<std::uint8_t>(block >> (24 - 8 * i));
  std::memset(out, 0, sizeof out);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key, iv) == 1 &&
                  EVP_EncryptUpdate(c, out, &n, out, sizeof out) == 1 && n == sizeof out;
  EVP_CIPHER_CTX_free(c);
  return ok;
}

// The tag of one block. ok() is false once the library could not take a
// step (no Poly1305 in it): nothing digested then matches.
class Mac {
 public:
  Mac() = default;
  ~Mac() { EVP_MAC_CTX_free(ctx_); }
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;
  void start(const std::uint8_t* key, const FileNonce& file, std::uint64_t block) {
    static EVP_MAC* const poly = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    if (!ctx_ && poly) ctx_ = EVP_MAC_CTX_new(poly);
    std::uint8_t one_time[32];
    ok_ = ctx_ && block_key(key, file, block, one_time) && EVP_MAC_init(ctx_, one_time, sizeof one_time, nullptr) == 1;
    OPENSSL_cleanse(one_time, sizeof one_time);
  }
  void add(std::string_view s) {
    ok_ = ok_ && EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(s.data()), s.size()) == 1;
  }
  Tag done() { return final_of(ctx_, ok_); }
  // The tag of what was added so far; more may be added after.
  Tag so_far() const {
    EVP_MAC_CTX* copy = ok_ ? EVP_MAC_CTX_dup(ctx_) : nullptr;
    bool ok = copy != nullptr;
    Tag t = final_of(copy, ok);
    EVP_MAC_CTX_free(copy);
    if (!ok) ok_ = false;
    return t;
  }
  bool ok() const { return ok_; }

 private:
  static Tag final_of(EVP_MAC_CTX* c, bool& ok) {
    Tag t{};
    std::size_t n = 0;
    ok = ok && EVP_MAC_final(c, t.data(), &n, t.size()) == 1 && n == t.size();
    return t;
  }
  EVP_MAC_CTX* ctx_ = nullptr;
  mutable bool ok_ = false;
};

digest::Sha256 join_blocks(const std::vector<Tag>& blocks) {
  Sha top;
  for (const auto& b : blocks) top.add(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  return top.done();
}

// The same digest taken as the bytes go by.
class BlockMac {
 public:
  BlockMac(const std::uint8_t* key, std::string_view name) : BlockMac(key, nonce_of(name)) {}
  BlockMac(const std::uint8_t* key, const FileNonce& nonce) : nonce_(nonce) {
    std::memcpy(key_, key, kKey);
    cur_.start(key_, nonce_, 0);
  }
  void add(std::string_view s) {
    while (!s.empty()) {
      std::size_t n = std::min(kBlock - fill_, s.size());
      cur_.add(s.substr(0, n));
      fill_ += n;
      s.remove_prefix(n);
      if (fill_ == kBlock) {
        blocks_.push_back(cur_.done());
        ok_ = ok_ && cur_.ok();
        cur_.start(key_, nonce_, blocks_.size());
        fill_ = 0;
      }
    }
  }
  void reset() {
    blocks_.clear();
    cur_.start(key_, nonce_, 0);
    fill_ = 0;
    ok_ = true;
  }
  // None when the library failed a step.
  std::optional<digest::Sha256> so_far() const {
    std::vector<Tag> all = blocks_;
    if (fill_ > 0) all.push_back(cur_.so_far());
    if (!ok_ || !cur_.ok()) return std::nullopt;
    return join_blocks(all);
  }

 private:
  std::uint8_t key_[kKey];
  FileNonce nonce_;
  std::vector<Tag> blocks_;
  Mac cur_;
  std::size_t fill_ = 0;
  bool ok_ = true;
};

// The checkpoint's checksum: the digest above of all its bytes before it,
// under its header's key, with a nonce of its own (a journal file's is
// from its name's sha256, never all ones in practice).
constexpr FileNonce kSealNonce = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
using Seal = digest::Sha256;
static_assert(sizeof(Seal) == kSum);

// The seal of `body` (a whole checkpoint but its end), its blocks taken by
// `each(k, f)`; none when the library failed a step.
template <class Each>
std::optional<Seal> seal_of(std::string_view body, const std::uint8_t* key, Each each) {
  std::vector<Tag> tags((body.size() + kBlock - 1) / kBlock);
  std::atomic<bool> failed{false};
  each(tags.size(), [&](std::size_t i) {
    const std::string_view block = body.substr(i * kBlock, kBlock);
    Mac mac;
    mac.start(key, kSealNonce, i);
    mac.add(block);
    tags[i] = mac.done();
    if (!mac.ok()) failed = true;
  });
  if (failed) return std::nullopt;
  return join_blocks(tags);
}

// Hands `add` the n bytes at `at` in fd; false when fewer are there. Read
// in pieces that stay in the core's own cache, where a block read whole is
// copied out to memory only to be read back from it.
template <class Add>
bool read_pieces(int fd, std::uint64_t at, std::uint64_t n, Add add) {
  constexpr std::size_t kPiece = std::size_t{128} << 10;
  thread_local std::unique_ptr<char[]> buf(new char[kPiece]);
  for (std::uint64_t done = 0; done < n;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, n - done));
    auto got = pread_full(fd, buf.get(), want, at + done);
    if (!got.ok() || got.value() != want) return false;
    add(std::string_view(buf.get(), want));
    done += want;
  }
  return true;
}

// The tag of block `block` of a file, its n bytes at `at` in fd.
struct BlockTag {
  bool whole = false;  // all n bytes were there
  bool ok = false;     // and the library took every step
  Tag tag{};
};
BlockTag block_tag(int fd, const std::uint8_t* key, const FileNonce& file, std::uint64_t block, std::uint64_t at,
                   std::uint64_t n) {
  BlockTag out;
  Mac mac;
  mac.start(key, file, block);
  out.whole = read_pieces(fd, at, n, [&mac](std::string_view piece) { mac.add(piece); });
  out.tag = mac.done();
  out.ok = mac.ok();
  return out;
}

// Runs f(i) for i < n on the workers (at most `most` of them, else one a
// core) while the caller waits.
template <class F>
void parallel(std::size_t n, F f, std::size_t most = 0) {
  const std::size_t cap = most ? std::min(most, parallel::cores()) : parallel::cores();
  const std::size_t threads = std::min(n, cap);
  parallel::each_on_workers(n, threads, f);
}

// The same from work already aside, on a worker: that thread takes its
// share too, where waiting it would keep one of the pool's workers (one a
// core) from the decoding beside it.
template <class F>
void parallel_aside(std::size_t n, F f, std::size_t most) {
  parallel::each(n, std::min({n, most, parallel::cores()}), f);
}

std::optional<std::string> real_path(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}


// ------------------------------------------------------------- reading the file

// Why the cache folder `dir` is not to be used, empty when it may be:
// whoever else may write in it could put any file, or link, under the
// checkpoint's names.
std::string folder_refused(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno == ENOENT ? "missing" : std::string("unreadable: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "not the user's own folder";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "a folder others may write to";
  return {};
}

std::string folder_of(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// A checkpoint read into memory of this process's own and checked whole:
// the checksum first, then every count and offset against the file's
// length, before anything in it is looked at for meaning. Never read in
// place from a mapping of the file: one cut short under it kills the
// reader (SIGBUS), and a change under it would change what was checked.
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Empty text: valid. Otherwise why not. With `sum_aside` the checksum
  // is taken on other threads while the caller goes on with what the
  // bounds checks let it read; nothing read may count until sealed() says
  // it matched. Any other reason given is given only once it did not fail.
  std::string open(const std::string& path, const std::string& folder_real, bool sum_aside = false,
                   const LoadHook& opened = {}) {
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
    if (!read_in(fd.get(), static_cast<std::size_t>(size))) return room_ ? "truncated" : "unreadable";
    const char* b = static_cast<const char*>(base_);
    Head h;
    std::memcpy(&h, b, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return "not a checkpoint";
    if (h.version != kVersion || h.rec_size != sizeof(Rec)) return "other version";
    if (h.total != size) return "truncated";
    if (!sum_aside) {
      if (!sum_matches(false)) return "bad checksum";
      return check_tables(h, folder_real);
    }
    sum_ = parallel::Aside<bool>([this] { return sum_matches(true); });
    std::string why = check_tables(h, folder_real);
    if (!why.empty() && !sealed().empty()) return "bad checksum";
    return why;
  }

  // Empty text when the checksum matched (waiting for it when it runs
  // aside), else why not.
  std::string sealed() {
    if (sum_.valid()) sum_ok_ = sum_.get();
    return sum_ok_ ? std::string() : std::string("bad checksum");
  }

  ~Held() {
    sum_ = parallel::Aside<bool>();  // ended, or never begun: it reads the bytes
    if (room_) ::munmap(room_, room_size_);
  }

 private:
  // The file's `size` bytes into fresh memory, 4 MiB blocks on all cores,
  // each thread faulting in its block's pages by one call just before it
  // reads into them; false when the file holds fewer now. In huge pages
  // where the system gives them: faulted in 4 KiB at a time, the fresh
  // pages took longer than the reading, and a mapping of the file itself
  // is what this replaces.
  bool read_in(int fd, std::size_t size) {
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

  // Taken aside, on fewer threads than the decoding it runs beside.
  bool sum_matches(bool aside) const {
    const char* b = static_cast<const char*>(base_);
    const std::string_view body(b, size_ - kSum);
    // The key as the header gives it: damage there is damage to the sum.
    std::uint8_t key[kKey];
    std::memcpy(key, b + offsetof(Head, key), kKey);
    auto each = [aside](std::size_t n, const auto& f) {
      if (aside) parallel_aside(n, f, kSumThreadsAside);
      else parallel(n, f, 8);
    };
    const std::optional<Seal> sum = seal_of(body, key, each);
    return sum && std::memcmp(sum->data(), b + body.size(), kSum) == 0;
  }

  std::string check_tables(const Head& h, const std::string& folder_real) {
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
      std::size_t packs = 0;
      for (std::uint64_t i = part * std::uint64_t{kBatch}; i < end; ++i) {
        const Rec r = rec(i);
        if (!valid(r)) {
          bad = true;
          return;
        }
        if (has_text(r.kind)) mine += r.len;
        if (r.kind == kRun) mine += run_length(r);
        packs += packed_bytes(r);
      }
      values += mine;
      batch_packed_[part] = packs;
    });
    value_bytes_ = values;
    if (bad_sym) return "bad tables";
    if (bad || value_bytes_ > run_limit_) return "bad records";
    return {};
  }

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

  // The symbol table as Syms, made on a few threads.
  std::vector<Sym> syms() const {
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
  bool fact(std::uint64_t i, const std::vector<Sym>& syms, Fact& f) const {
    const Rec r = rec(i);
    return value(r, f) && texts(r, syms, f);
  }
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
  bool decoded(const Rec& r, const std::vector<Sym>& syms, Fact& f, char*& room, const char* room_end) const {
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
  // Its device, entity, attribute, author, session and batch; `syms` is
  // the symbol table as syms() makes it.
  bool texts(const Rec& r, const std::vector<Sym>& syms, Fact& f) const {
    if (!valid(r) || syms.size() != head_.sym_count) return false;
    set_texts(r, syms, f);
    return true;
  }

 private:
  // value() and texts() of a record valid() passed.
  bool made_value(const Rec& r, Fact& f) const {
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
  void set_texts(const Rec& r, const std::vector<Sym>& syms, Fact& f) const {
    f.dev = syms[r.dev];
    f.e = syms[r.e];
    f.a = syms[r.a];
    f.by = syms[r.by];
    if (r.ses != kAbsent) f.ses = syms[r.ses];
    if (r.bat != kAbsent) f.bat = syms[r.bat];
  }

 private:
  bool in_bounds(Ref r) const { return std::uint64_t{r.off} + r.len <= head_.strings_size; }
  // A kRun record's run length (its text in bounds and long enough).
  std::uint64_t run_length(const Rec& r) const {
    std::uint32_t n;
    std::memcpy(&n, strings_ + r.word, sizeof n);
    return n;
  }
  bool valid(const Rec& r) const {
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

  std::uint64_t run_limit_ = 0;  // the bytes the files cover: no value is longer
  std::uint64_t value_bytes_ = 0;  // the values' texts and runs together
  std::vector<std::size_t> batch_packed_;
  void* room_ = nullptr;  // the memory read into, base_ within it
  std::size_t room_size_ = 0;
  void* base_ = nullptr;
  std::size_t size_ = 0;
  parallel::Aside<bool> sum_;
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
std::string restore(const Held& ck, const std::vector<Sym>& syms, FactLog& log) {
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
  // turn, not side by side.
  std::vector<std::uint32_t> order;
  order.reserve(chunks);
  {
    constexpr std::size_t kBands = 8;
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
      std::size_t packs = 0;
      for (std::size_t p = from; p < to; ++p) packs += Held::packed_bytes(ck.rec(rec_of.empty() ? p : rec_of[p]));
      packed[c] = packs;
    });
  }
  std::atomic<bool> bad{false};
  if (syms.size() != ck.sym_count()) return "bad records";
  // Left unset: every one is written by the chunk that decodes its fact,
  // so their pages are first touched there, on the decoding threads.
  std::unique_ptr<std::uint32_t[]> e_num(new std::uint32_t[n]), a_num(new std::uint32_t[n]);
  std::vector<std::unique_ptr<char[]>> rooms(chunks);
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
    for (std::size_t p = from; p < to; ++p) {
      const Rec rec = ck.rec(rec_of.empty() ? p : rec_of[p]);
      // An entity's Sym lies anywhere in the table: asked for ahead.
      if (p + kAhead < to) {
        const std::uint32_t e = ck.rec(rec_of.empty() ? p + kAhead : rec_of[p + kAhead]).e;
        if (e < syms.size()) __builtin_prefetch(syms.data() + e);
      }
      out.emplace_back();
      if (!ck.decoded(rec, syms, out.back(), room, room_end)) {
        bad = true;
        return;
      }
      e_num[p] = rec.e;
      a_num[p] = rec.a;
    }
  });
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

// One journal file as the open found it.
struct Source {
  std::string name;
  Fd fd;
  std::uint64_t length = 0;
  std::pair<std::int64_t, std::int64_t> modified{};
  const FileEnt* covered = nullptr;  // its entry in the checkpoint, if any
  std::string tail;                  // up to 64 bytes before `covered`
  std::string fault;                 // why the covered bytes do not match
};

// Whether the files still begin with the bytes they cover: length, digest
// (every block of every file on a few threads), and a line feed last. It
// runs beside the decoding, which takes every core, and the load waits for
// it at the end: a third of the cores (at least four) get it done about
// when the decoding and linking are; four left a big journal's digest
// waited for.
std::size_t digest_threads() { return std::max<std::size_t>(4, (parallel::cores() + 2) / 3); }
void check_covered(std::vector<Source>& sources, const std::array<std::uint8_t, kKey>& key) {
  struct Task {
    Source* s;
    std::size_t block;
  };
  std::vector<Task> tasks;
  std::vector<std::vector<Tag>> digests(sources.size());
  std::vector<FileNonce> nonces(sources.size());
  std::vector<std::atomic<bool>> short_read(sources.size()), failed(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& s = sources[i];
    if (!s.covered) continue;
    if (s.length < s.covered->covered) {
      s.fault = "a journal file got shorter";
      continue;
    }
    nonces[i] = nonce_of(s.name);
    digests[i].resize(static_cast<std::size_t>((s.covered->covered + kBlock - 1) / kBlock));
    for (std::size_t k = 0; k < digests[i].size(); ++k) tasks.push_back({&s, k});
  }
  parallel_aside(tasks.size(), [&](std::size_t t) {
    const Task& task = tasks[t];
    const std::size_t i = static_cast<std::size_t>(task.s - sources.data());
    const std::uint64_t at = std::uint64_t{task.block} * kBlock;
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, task.s->covered->covered - at);
    const BlockTag got = block_tag(task.s->fd.get(), key.data(), nonces[i], task.block, at, n);
    digests[i][task.block] = got.tag;
    if (!got.whole) short_read[i] = true;
    else if (!got.ok) failed[i] = true;
  }, digest_threads());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& s = sources[i];
    if (!s.covered || !s.fault.empty()) continue;
    const FileEnt& f = *s.covered;
    // The bytes before the end, for the journal's mark.
    s.tail.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kTailBytes, f.covered)));
    auto got = pread_full(s.fd.get(), s.tail.data(), s.tail.size(), f.covered - s.tail.size());
    if (short_read[i] || !got.ok() || got.value() != s.tail.size()) {
      s.fault = "a journal file got shorter";
      continue;
    }
    if (failed[i]) {
      s.fault = "the journal could not be digested";
      continue;
    }
    digest::Sha256 d = join_blocks(digests[i]);
    if (std::memcmp(d.data(), f.digest, sizeof f.digest) != 0) s.fault = "a journal file was rewritten";
    else if (!s.tail.empty() && s.tail.back() != '\n') s.fault = "bad tables";
  }
}

// Collects facts and hands them on in batches.
class Batcher {
 public:
  explicit Batcher(FactLog& log) : log_(log) { batch_.reserve(kBatch); }
  void add(Fact f) {
    batch_.push_back(std::move(f));
    if (batch_.size() == kBatch) flush();
  }
  // The journal's rule: blank lines and lines that do not read are skipped.
  void line(std::string_view line) {
    if (line.empty()) return;
    auto f = read_fact(line);
    if (f.ok()) add(std::move(f).value());
  }
  void flush() {
    if (batch_.empty()) return;
    log_.apply_all(std::move(batch_));
    batch_.clear();
    batch_.reserve(kBatch);
  }

 private:
  FactLog& log_;
  std::vector<Fact> batch_;
};

// Reads the file from `base` to its end, line by line, as the journal's
// load_new does; gives (bytes read, what follows the last line feed). The
// consumed bytes go through `tail`.
template <class OnLine>
Result<std::pair<std::uint64_t, std::string>> scan(int fd, std::uint64_t base, std::string& tail, OnLine on_line) {
  constexpr std::size_t kRead = std::size_t{1} << 20;
  std::string buf;
  std::uint64_t pos = base, total = 0;
  for (;;) {
    const std::size_t carry = buf.size();
    buf.resize(carry + kRead);
    ssize_t n = ::pread(fd, buf.data() + carry, kRead, static_cast<off_t>(pos));
    buf.resize(carry + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (n == 0) break;
    pos += static_cast<std::uint64_t>(n);
    total += static_cast<std::uint64_t>(n);
    std::size_t line = 0;
    for (std::size_t lf; (lf = buf.find('\n', line)) != std::string::npos; line = lf + 1)
      on_line(std::string_view(buf).substr(line, lf - line));
    if (line > 0) {
      std::string_view used = std::string_view(buf).substr(0, line);
      tail += used.substr(used.size() - std::min(used.size(), kTailBytes * 2));
      if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
      buf.erase(0, line);
    }
  }
  return std::make_pair(total, std::move(buf));
}

Result<LoadReport> load_from_journal(FileJournal& journal, FactLog& log, LoadReport report) {
  std::uint64_t parsed = 0;
  ORV_TRY(journal.load_new_into([&log](std::vector<Fact>& batch) { log.apply_all(std::move(batch)); }));
  for (const auto& [path, m] : journal.marks()) parsed += m.size;
  report.parsed = parsed;
  return report;
}

}  // namespace

std::optional<std::string> file_for(const std::string& cache_dir, const std::string& journal_dir) {
  auto real = real_path(journal_dir);
  if (!real) return std::nullopt;
  return cache_dir + "/" + digest::sha256_hex(*real) + ".ckpt";
}

// ------------------------------------------------------------- load

Result<LoadReport> load(FileJournal& journal, const std::string& file, FactLog& log, const LoadHook& opened) {
  LoadReport report;
  const std::string& dir = journal.dir();
  auto folder = real_path(dir);
  if (!folder) return load_from_journal(journal, log, report);
  if (std::string why = folder_refused(folder_of(file)); !why.empty()) {
    if (why != "missing") report.ignored = why;
    return load_from_journal(journal, log, report);
  }
  // Its checksum is taken beside the work below; every way out that
  // depends on what the file says asks sealed() first, so a file that does
  // not check out is ignored as "bad checksum", as if never read.
  Held ck;
  if (std::string why = ck.open(file, *folder, /*sum_aside=*/true, opened); !why.empty()) {
    if (why != "missing") report.ignored = why;
    return load_from_journal(journal, log, report);
  }
  auto ignore = [&](std::string why) {
    if (std::string bad = ck.sealed(); !bad.empty()) why = std::move(bad);
    report.ignored = std::move(why);
    return load_from_journal(journal, log, report);
  };
  // For a failure before anything was taken in.
  auto failed = [&](Error e) -> Result<LoadReport> {
    if (std::string bad = ck.sealed(); !bad.empty()) return ignore(bad);
    return e;
  };
  auto names_read = journal_file_names(dir);
  if (!names_read.ok()) return failed(names_read.error());
  std::vector<std::string> names = std::move(names_read).value();
  std::vector<FileEnt> entries(ck.file_count());
  for (std::uint64_t i = 0; i < ck.file_count(); ++i) entries[i] = ck.file(i);

  // Pair the folder's files with the checkpoint's (both sorted by name).
  std::vector<Source> sources(names.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Source& s = sources[i];
    s.name = names[i];
    if (k < entries.size() && ck.str(entries[k].name) < std::string_view(s.name))
      return ignore("a journal file was removed");
    if (k < entries.size() && ck.str(entries[k].name) == std::string_view(s.name)) s.covered = &entries[k++];
    s.fd = Fd(open_retry(dir + "/" + s.name, O_RDONLY));
    if (!s.fd.ok()) return failed(sys_error());
    struct stat st {};
    if (::fstat(s.fd.get(), &st) != 0) return failed(sys_error());
    s.length = static_cast<std::uint64_t>(st.st_size);
    s.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  if (k < entries.size()) return ignore("a journal file was removed");
  std::uint64_t held = 0;
  for (const Source& s : sources)
    if (s.covered) held += std::min(s.length, s.covered->covered);
  if (!ck.values_fit(held)) return ignore("bad records");
  // The journal's bytes are digested on other threads while the log takes
  // in the checkpoint; what was taken in counts only once they match.
  // (Destroyed first on every way out: nobody returns while it reads.)
  parallel::Aside<void> checked([&sources, key = ck.key()] { check_covered(sources, key); });
  const bool loading = log.loading();
  auto start_over = [&](std::string why) {
    if (checked.valid()) checked.wait();
    if (std::string bad = ck.sealed(); !bad.empty()) why = std::move(bad);
    log = FactLog();
    log.set_loading(loading);
    report = LoadReport{};
    report.ignored = std::move(why);
    return load_from_journal(journal, log, report);
  };

  const std::vector<Sym> syms = ck.syms();
  // The fold part stands for the records folded in order: it serves when
  // nothing was appended before the last file that has records, so that the
  // appended lines come after all of them as in a journal load. A fold made
  // outside a load (archive summaries decoded) is not what it holds.
  bool whole = ck.has_fold() && log.loading() && log.size() == 0;
  if (whole) {
    std::size_t last = 0;  // the last file with records
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (sources[i].covered && sources[i].covered->count > 0) last = i;
    for (std::size_t i = 0; i < last && whole; ++i) {
      const Source& s = sources[i];
      whole = s.length == (s.covered ? s.covered->covered : 0);
    }
  }
  if (whole) {
    if (std::string why = restore(ck, syms, log); !why.empty()) {
      if (ck.sealed().empty()) ::unlink(file.c_str());
      return start_over(why);
    }
    report.tables = true;
  }

  // File by file, as the journal's load goes: the covered facts, then the
  // lines appended since.
  Batcher out(log);
  std::map<std::string, FileJournal::FileMark> marks;
  for (Source& s : sources) {
    std::uint64_t base = 0;
    if (s.covered && whole) {
      base = s.covered->covered;
      report.covered += base;
    } else if (s.covered) {
      out.flush();
      // Records are read on a few threads a window at a time and taken in
      // in order, so the log sees them as a journal load gives them.
      // The next window is read while the log takes in this one.
      const std::uint64_t end = s.covered->first + s.covered->count;
      struct Window {
        std::optional<std::vector<Fact>> facts;
      };
      auto decode = [&ck, &syms, end](std::uint64_t from) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, end - from));
        Window w{std::vector<Fact>(n)};
        std::atomic<bool> bad{false};
        parallel((n + kBatch - 1) / kBatch, [&](std::size_t part) {
          for (std::size_t k = part * kBatch; k < std::min(n, (part + 1) * kBatch); ++k)
            if (!ck.fact(from + k, syms, (*w.facts)[k])) bad = true;
        });
        if (bad) w.facts.reset();
        return w;
      };
      parallel::Aside<Window> ahead;
      if (s.covered->first < end) ahead = parallel::Aside<Window>([&decode, from = s.covered->first] { return decode(from); });
      for (std::uint64_t from = s.covered->first; from < end; from += kWindow) {
        Window w = ahead.get();
        std::optional<std::vector<Fact>>& facts = w.facts;
        if (facts && from + kWindow < end)
          ahead = parallel::Aside<Window>([&decode, next = from + kWindow] { return decode(next); });
        if (!facts) {
          // A checkpoint that checks out but does not read: start over,
          // and keep the next writer from building on it.
          if (ck.sealed().empty()) ::unlink(file.c_str());
          return start_over("bad records");
        }
        log.apply_all(std::move(*facts));
      }
      base = s.covered->covered;
      report.covered += base;
    }
    // The bytes before `base` join the tail once they are read (checked).
    FileJournal::FileMark mark;
    auto scanned = scan(s.fd.get(), base, mark.tail, [&out](std::string_view line) { out.line(line); });
    if (!scanned.ok()) {
      // The log already holds what the file gave: one that fails its
      // checksum is thrown away, as if never read.
      if (std::string bad = ck.sealed(); !bad.empty()) return start_over(bad);
      return scanned.error();
    }
    auto read = std::move(scanned).value();
    // A last line whose line feed is not written yet is given, not consumed.
    out.line(read.second);
    mark.offset = base + (read.first - read.second.size());
    mark.size = base + read.first;
    mark.modified = s.modified;
    report.parsed += read.first;
    marks[dir + "/" + s.name] = std::move(mark);
  }
  out.flush();
  checked.get();
  for (const Source& s : sources)
    if (!s.fault.empty()) return start_over(s.fault);
  if (std::string bad = ck.sealed(); !bad.empty()) return start_over(bad);
  for (const Source& s : sources) {
    FileJournal::FileMark& m = marks[dir + "/" + s.name];
    std::string tail = s.tail + m.tail;
    m.tail = tail.substr(tail.size() - std::min(tail.size(), kTailBytes));
  }
  for (auto& [path, m] : marks) journal.resume(path, std::move(m));
  report.used = true;
  return report;
}

// ------------------------------------------------------------- write

namespace {

// The checkpoint's parts while they are put together.
class Builder {
 public:
  Ref text(std::string_view s) {
    // Short texts repeat (values such as statuses): each is kept once.
    if (s.size() <= 64) {
      auto it = seen_.find(s);
      if (it != seen_.end()) return it->second;
      Ref r = raw(s);
      seen_.emplace(std::string(s), r);
      return r;
    }
    return raw(s);
  }
  Ref raw(std::string_view s) {
    Ref r{static_cast<std::uint32_t>(strings_.size()), static_cast<std::uint32_t>(s.size())};
    strings_.append(s);
    return r;
  }
  // Symbol texts and file names go at the front of the arena, one after
  // the other, so a load that makes the Syms reads a few MB in order
  // instead of a text between every two values across the whole arena.
  // The values' offsets are moved past them by seal().
  Ref front(std::string_view s) {
    Ref r{static_cast<std::uint32_t>(front_.size()), static_cast<std::uint32_t>(s.size())};
    front_.append(s);
    return r;
  }
  // Once every record is in: the values' texts come after the front part.
  void seal() {
    const std::uint64_t shift = front_.size();
    for (Rec& r : recs_)
      if (has_text(r.kind)) r.word += shift;
  }
  // The number of a Sym's text in the symbol table (a Sym's text is its
  // pointer: one entry per text).
  std::uint32_t sym(const Sym& s) {
    // By the Sym's own dense number: a look-up in an array, six a fact.
    const std::uint32_t id = s.id();
    if (id >= sym_numbers_.size()) sym_numbers_.resize(std::max<std::size_t>(id + 1, Sym::count()), kAbsent);
    std::uint32_t& n = sym_numbers_[id];
    if (n == kAbsent) {
      n = static_cast<std::uint32_t>(syms_.size());
      syms_.push_back(front(s.view()));
    }
    return n;
  }
  void fact(const Fact& f) {
    Rec r{};
    r.seq = f.seq;
    r.ts = f.ts;
    r.dev = sym(f.dev);
    r.e = sym(f.e);
    r.a = sym(f.a);
    r.by = sym(f.by);
    r.ses = f.ses ? sym(*f.ses) : kAbsent;
    r.bat = f.bat ? sym(*f.bat) : kAbsent;
    value(r, f.v);
    recs_.push_back(r);
  }
  // A record of an older checkpoint, its texts copied over.
  void copy(const Held& from, std::uint64_t i) {
    if (remap_.size() != from.sym_count()) remap_.assign(static_cast<std::size_t>(from.sym_count()), kAbsent);
    Rec r = from.rec(i);
    auto again = [&](std::uint32_t k) {
      if (k == kAbsent) return k;
      if (remap_[k] == kAbsent) remap_[k] = sym(Sym(from.str(from.sym_ref(k))));
      return remap_[k];
    };
    r.dev = again(r.dev);
    r.e = again(r.e);
    r.a = again(r.a);
    r.by = again(r.by);
    r.ses = again(r.ses);
    r.bat = again(r.bat);
    if (has_text(r.kind)) {
      Ref t = text(from.value_text(r));
      r.word = t.off;
    }
    recs_.push_back(r);
  }
  // The arena's offsets are 32 bits: past that no checkpoint is written.
  bool fits() const { return std::uint64_t{front_.size()} + strings_.size() < kAbsent; }

  // The fold part of `fold`, the records folded in order (`dropped` those
  // it did not keep); empty when the log holds more than its tables say.
  std::string fold_part(const FactLog& fold, const std::vector<std::uint64_t>& dropped) {
    std::string out;
    if (!FoldImage::whole(fold)) return out;
    auto put = [&out](const auto& x) { out.append(reinterpret_cast<const char*>(&x), sizeof x); };
    FoldHead h{};
    h.facts = fold.size();
    h.dropped = dropped.size();
    h.entities = FoldImage::entity_count(fold);
    for (std::uint32_t i = 0; i < h.entities; ++i) h.slots += FoldImage::winners(fold, i).size();
    h.loaded_devs = fold.loaded().size();
    for (const auto& [dev, set] : fold.loaded()) h.loaded_runs += set.run_count();
    h.evicted_devs = fold.evicted().size();
    for (const auto& [dev, set] : fold.evicted()) h.evicted_runs += set.run_count();
    h.tops = fold.tops().size();
    h.last_ts = fold.last_ts().size();
    h.conflict_firsts = fold.seq_conflicts().first.size();
    h.conflict_count = fold.seq_conflicts().count;
    h.max_ts = fold.max_ts();
    h.version = fold.version();
    put(h);
    for (std::uint64_t d : dropped) put(d);
    for (std::uint32_t i = 0; i < h.entities; ++i) put(static_cast<std::uint32_t>(FoldImage::winners(fold, i).size()));
    for (std::uint32_t i = 0; i < h.entities; ++i)
      for (const FoldImage::Slot& slot : FoldImage::winners(fold, i)) put(slot.pos);
    // The histories, each entity's positions along its chain; a log whose
    // chains do not hold each fact once gets no fold part.
    const std::size_t counts_at = out.size();
    out.resize(counts_at + h.entities * 4 + h.facts * 4);
    char* count = out.data() + counts_at;
    char* pos = count + h.entities * 4;
    const char* const end = out.data() + out.size();
    for (std::uint32_t i = 0; i < h.entities; ++i) {
      std::uint32_t k = 0;
      for (std::uint32_t p = FoldImage::history_first(fold, i); p != FoldImage::kNone;
           p = FoldImage::history_next(fold, p), ++k) {
        if (pos == end) return std::string();
        std::memcpy(pos, &p, 4);
        pos += 4;
      }
      std::memcpy(count, &k, 4);
      count += 4;
    }
    if (pos != end) return std::string();
    if ((h.slots + h.facts) % 2) put(std::uint32_t{0});
    auto ranges = [&](const RangeMap& m) {
      for (const auto& [dev, set] : m) put(Keyed{sym(Sym(dev)), 0, set.run_count()});
      for (const auto& [dev, set] : m)
        for (const auto& [first, last] : set) put(Run{first, last});
    };
    ranges(fold.loaded());
    ranges(fold.evicted());
    for (const auto& [dev, t] : fold.tops()) put(Keyed{sym(Sym(dev)), 0, t});
    for (const auto& [dev, t] : fold.last_ts()) put(Keyed{sym(Sym(dev)), 0, static_cast<std::uint64_t>(t)});
    for (const auto& [dev, seq] : fold.seq_conflicts().first) put(Keyed{sym(Sym(dev)), 0, seq});
    return out;
  }

  std::vector<FileEnt> files;
  std::vector<Ref> syms_;
  std::vector<Rec> recs_;
  std::string front_;
  std::string strings_;

 private:
  // The value as the kind that gives it back exactly (same JSON type).
  void value(Rec& r, const json::Value& v) {
    using T = json::Value::value_t;
    switch (v.type()) {
      case T::null: r.kind = kNull; return;
      case T::boolean: r.kind = v.get<bool>() ? kTrue : kFalse; return;
      case T::number_unsigned:
        r.kind = kUnsigned;
        r.word = v.get<std::uint64_t>();
        return;
      case T::number_integer:
        r.kind = kSigned;
        r.word = static_cast<std::uint64_t>(v.get<std::int64_t>());
        return;
      case T::string: {
        const std::string& str = v.get_ref<const std::string&>();
        const leading::Run run = leading::run_of(str);
        Ref t;
        if (run.length >= kMinRun && run.length <= UINT32_MAX) {
          r.kind = kRun;
          const auto count = static_cast<std::uint32_t>(run.length);
          value_.assign(reinterpret_cast<const char*>(&count), sizeof count);
          value_.push_back(str[0]);
          value_.append(str, run.length);
          t = text(value_);
        } else {
          r.kind = kString;
          t = text(str);
        }
        r.word = t.off;
        r.len = t.len;
        return;
      }
      default: {
        r.kind = kJson;
        value_.clear();
        json::write_to(value_, v);
        Ref t = text(value_);
        r.word = t.off;
        r.len = t.len;
      }
    }
  }

  // Looked up by view, so a look-up makes no string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Ref, TextHash, std::equal_to<>> seen_;
  std::vector<std::uint32_t> sym_numbers_;  // Sym id -> symbol number, kAbsent when none yet
  std::vector<std::uint32_t> remap_;
  std::string value_;
};

// Adds the file's first `ent.covered` bytes to `sha`: whether they are the
// ones `ent` covers (digested as `was`, under the old checkpoint's key),
// ending in a line feed.
Result<bool> hash_prefix(int fd, const FileEnt& ent, BlockMac& was, BlockMac& sha) {
  std::unique_ptr<char[]> buf(new char[kChunk]);
  char last = 0;
  for (std::uint64_t pos = 0; pos < ent.covered;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, ent.covered - pos));
    ORV_ASSIGN(std::size_t got, pread_full(fd, buf.get(), n, pos));
    if (got != n) return false;
    was.add(std::string_view(buf.get(), n));
    sha.add(std::string_view(buf.get(), n));
    last = buf[n - 1];
    pos += n;
  }
  const std::optional<digest::Sha256> d = was.so_far();
  if (!d) return Error::journal("the journal could not be digested");
  return last == '\n' && std::memcmp(d->data(), ent.digest, sizeof ent.digest) == 0;
}

}  // namespace

Result<WriteReport> write(const std::string& journal_dir, const std::string& file, const WriteHook& hook) {
  WriteReport report;
  auto folder = real_path(journal_dir);
  if (!folder) return Error::journal("no journal folder " + journal_dir);
  const std::string cache = folder_of(file);
  {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(cache).parent_path(), ec);
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return sys_error();
  }
  // Made owner-only when made here; one found otherwise is left as it is,
  // and unused.
  if (std::string why = folder_refused(cache); !why.empty())
    return Error::journal("the cache folder is not used: " + why);
  // One writer at a time; a second one has nothing to add.
  ORV_ASSIGN(std::optional<FileLock> lock, FileLock::try_acquire(file + ".lock", LockMode::Exclusive));
  if (!lock) return report;
  // Opened before the journal is read, so a cache that cannot be written
  // costs no parse. With the lock held, whatever has the temporary file's
  // name was left by a writer that ended before its rename: it goes (a
  // link itself, not what it names), and the file is made afresh, never
  // through a link.
  const std::string tmp = file + ".tmp";
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return sys_error();
  Fd out(open_retry(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!out.ok()) return sys_error();
  if (::fchmod(out.get(), 0600) != 0) return sys_error();

  // What the checkpoint there still covers is copied, not parsed again.
  Held old;
  std::map<std::string, FileEnt, std::less<>> before;
  if (old.open(file, *folder).empty())
    for (std::uint64_t i = 0; i < old.file_count(); ++i) before.emplace(old.str(old.file(i).name), old.file(i));

  Builder b;
  // The records folded as a load folds them, for the fold part: in big
  // batches, which the log folds on several threads.
  FactLog fold;
  fold.set_loading(true);
  std::vector<std::uint64_t> dropped;
  std::vector<Fact> batch;
  std::uint64_t batch_first = 0;  // the record of batch[0]
  std::vector<std::size_t> refused;
  auto fold_batch = [&] {
    if (batch.empty()) return;
    refused.clear();
    fold.apply_all(std::move(batch), &refused);
    for (std::size_t i : refused) dropped.push_back(batch_first + i);
    batch = {};
  };
  auto folded = [&](Fact f) {
    if (batch.empty()) {
      batch_first = b.recs_.size() - 1;
      batch.reserve(kFoldBatch);
    }
    batch.push_back(std::move(f));
    if (batch.size() == kFoldBatch) fold_batch();
  };
  std::vector<Sym> old_syms;
  if (!before.empty()) old_syms = old.syms();
  // A key of its own for every checkpoint: the old one digested what it covers.
  std::array<std::uint8_t, kKey> key{};
  digest::random_bytes(key.data(), key.size());
  const std::array<std::uint8_t, kKey> old_key = before.empty() ? key : old.key();
  ORV_ASSIGN(std::vector<std::string> names, journal_file_names(journal_dir));
  {
    // The arena takes at most what the files hold: room made once, not
    // copied over as it grows (pages never written are never taken).
    std::uint64_t bytes = 0;
    for (const std::string& name : names) {
      struct stat st {};
      if (::stat((journal_dir + "/" + name).c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
    }
    b.strings_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kAbsent)));
  }
  for (const std::string& name : names) {
    Fd in(open_retry(journal_dir + "/" + name, O_RDONLY));
    if (!in.ok()) return sys_error();
    FileEnt ent{};
    ent.name = b.front(name);
    ent.first = b.recs_.size();
    BlockMac sha(key.data(), name);
    std::uint64_t base = 0;
    if (auto was = before.find(name); was != before.end() && was->second.covered > 0) {
      BlockMac old_digest(old_key.data(), name);
      ORV_ASSIGN(bool same, hash_prefix(in.get(), was->second, old_digest, sha));
      if (same) {
        for (std::uint64_t r = was->second.first; r < was->second.first + was->second.count; ++r) {
          Fact f;
          if (!old.fact(r, old_syms, f)) {
            // Checks out but does not read: the next writer starts afresh.
            ::unlink(file.c_str());
            ::unlink(tmp.c_str());
            return Error::journal("the checkpoint there does not read");
          }
          b.copy(old, r);
          folded(std::move(f));
        }
        base = was->second.covered;
      } else {
        sha.reset();
      }
    }
    std::string tail;
    ORV_ASSIGN(auto read, scan(in.get(), base, tail, [&](std::string_view line) {
                 sha.add(line);
                 sha.add("\n");
                 if (line.empty()) return;
                 auto f = read_fact(line);
                 if (!f.ok()) return;
                 b.fact(f.value());
                 folded(std::move(f).value());
               }));
    // Up to the last line feed: a line still being written is left to the next open.
    ent.covered = base + read.first - read.second.size();
    ent.count = b.recs_.size() - ent.first;
    const std::optional<digest::Sha256> d = sha.so_far();
    if (!d) return Error::journal("the journal could not be digested");
    std::memcpy(ent.digest, d->data(), sizeof ent.digest);
    b.files.push_back(ent);
    report.covered += ent.covered;
  }
  fold_batch();
  const std::string fold_bytes = b.fold_part(fold, dropped);
  if (!b.fits()) return Error::journal("the journal is too large for a checkpoint");
  b.seal();

  Head h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.rec_size = sizeof(Rec);
  h.file_count = b.files.size();
  h.fact_count = b.recs_.size();
  h.sym_count = b.syms_.size();
  h.strings_size = b.front_.size() + b.strings_.size();
  h.fold_size = fold_bytes.size();
  h.total = sizeof(Head) + h.file_count * sizeof(FileEnt) + h.sym_count * sizeof(Ref) +
            h.fact_count * sizeof(Rec) + h.fold_size + h.strings_size + kSum;
  digest::Sha256 fd = digest::sha256(*folder);
  std::memcpy(h.folder, fd.data(), sizeof h.folder);
  std::memcpy(h.key, key.data(), sizeof h.key);

  BlockMac sum(key.data(), kSealNonce);
  std::uint64_t written = 0;
  auto put = [&](const void* p, std::size_t n) -> Result<void> {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      std::size_t step = std::min(n, kChunk);
      std::string_view part(c, step);
      sum.add(part);
      ORV_TRY(write_all(out.get(), part));
      written += step;
      if (hook) hook(written);
      c += step;
      n -= step;
    }
    return {};
  };
  auto failed = [&](Error e) -> Result<WriteReport> {
    ::unlink(tmp.c_str());
    return e;
  };
  if (auto r = put(&h, sizeof h); !r.ok()) return failed(r.error());
  if (auto r = put(b.files.data(), b.files.size() * sizeof(FileEnt)); !r.ok()) return failed(r.error());
  if (auto r = put(b.syms_.data(), b.syms_.size() * sizeof(Ref)); !r.ok()) return failed(r.error());
  if (auto r = put(b.recs_.data(), b.recs_.size() * sizeof(Rec)); !r.ok()) return failed(r.error());
  if (auto r = put(fold_bytes.data(), fold_bytes.size()); !r.ok()) return failed(r.error());
  if (auto r = put(b.front_.data(), b.front_.size()); !r.ok()) return failed(r.error());
  if (auto r = put(b.strings_.data(), b.strings_.size()); !r.ok()) return failed(r.error());
  const std::optional<Seal> seal = sum.so_far();
  if (!seal) return failed(Error::journal("the checkpoint could not be sealed"));
  if (auto r = write_all(out.get(), std::string_view(reinterpret_cast<const char*>(seal->data()), kSum)); !r.ok())
    return failed(r.error());
  if (::fsync(out.get()) != 0 || !out.close()) return failed(sys_error());
  if (auto r = fs::rename_over(tmp, file); !r.ok()) return failed(r.error());
  report.files = h.file_count;
  report.facts = h.fact_count;
  report.bytes = h.total;
  return report;
}

bool reseal(std::string& bytes) {
  if (bytes.size() < sizeof(Head) + kSum) return false;
  const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - kSum);
  const std::optional<Seal> seal = seal_of(
      body, reinterpret_cast<const std::uint8_t*>(bytes.data() + offsetof(Head, key)),
      [](std::size_t n, const auto& f) {
        for (std::size_t i = 0; i < n; ++i) f(i);
      });
  if (!seal) return false;
  bytes.replace(body.size(), kSum, reinterpret_cast<const char*>(seal->data()), kSum);
  return true;
}

std::uint64_t uncovered_bytes(const std::string& journal_dir, const std::string& file) {
  std::map<std::string, std::uint64_t> covered;
  auto folder = real_path(journal_dir);
  Fd fd(folder_refused(folder_of(file)).empty() ? open_retry(file, O_RDONLY | O_NOFOLLOW) : -1);
  Head h{};
  if (folder && fd.ok()) {
    auto got = pread_full(fd.get(), reinterpret_cast<char*>(&h), sizeof h, 0);
    struct stat st {};
    if (got.ok() && got.value() == sizeof h && ::fstat(fd.get(), &st) == 0 &&
        std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion &&
        h.total == static_cast<std::uint64_t>(st.st_size) && h.file_count <= h.total / sizeof(FileEnt)) {
      std::vector<FileEnt> ents(static_cast<std::size_t>(h.file_count));
      auto tables = pread_full(fd.get(), reinterpret_cast<char*>(ents.data()), ents.size() * sizeof(FileEnt),
                               sizeof(Head));
      const std::uint64_t strings_at = sizeof(Head) + h.file_count * sizeof(FileEnt) + h.sym_count * sizeof(Ref) +
                                       h.fact_count * sizeof(Rec) + h.fold_size;
      if (tables.ok() && tables.value() == ents.size() * sizeof(FileEnt))
        for (const FileEnt& e : ents) {
          if (e.name.len > 4096) continue;
          std::string name(e.name.len, '\0');
          auto n = pread_full(fd.get(), name.data(), name.size(), strings_at + e.name.off);
          if (n.ok() && n.value() == name.size()) covered[name] = e.covered;
        }
    }
  }
  std::uint64_t total = 0;
  auto names = journal_file_names(journal_dir);
  if (!names.ok()) return 0;
  for (const std::string& name : names.value()) {
    struct stat st {};
    if (::stat((journal_dir + "/" + name).c_str(), &st) != 0) continue;
    const std::uint64_t len = static_cast<std::uint64_t>(st.st_size);
    auto c = covered.find(name);
    total += c != covered.end() && c->second <= len ? len - c->second : len;
  }
  return total;
}

}  // namespace orvane::checkpoint
