// The checkpoint's own files share this, and nothing else includes it: the
// layout of a checkpoint file, the digests of journal blocks and of the
// checkpoint itself, and the helpers its reader and writer both use. Other
// code goes through log_checkpoint.h.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/parallel.h"
#include "base/result.h"
#include "log/fd_io.h"
#include "log/log_checkpoint.h"

namespace orvane::checkpoint {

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

// A journal file as fstat saw it while the writer read it. An open that
// finds it so again takes the covered bytes as digested without reading
// them: nothing rewrites a file in place without moving its change time,
// which the system stamps and no caller can set back. Only a file whose
// times lie well before the stat is `settled`: a change within the
// timestamps' granularity of the stat could leave them as they were, and
// such a file's bytes are digested on every open.
struct FileStat {
  std::uint64_t size;
  std::uint64_t inode;
  std::int64_t mtime_ns;
  std::int64_t ctime_ns;
  std::uint64_t settled;  // 1: the stat stands for the bytes, 0: digest them

  bool same_file(const FileStat& o) const {
    return size == o.size && inode == o.inode && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
};
static_assert(sizeof(FileStat) == 40);

// The file as `st` gives it, not settled.
FileStat file_stat(const struct stat& st);

// `before` and `after` taken around reading the file, `now_ns` the clock
// (CLOCK_REALTIME) after: settled when nothing changed meanwhile and its
// last change lies well before, past the timestamps' granularity: 50 ms
// where they carry nanoseconds (the system stamps them from a clock up to a
// tick behind), over two seconds where they are whole seconds (FAT's are
// two apart); never on a file system that keeps no change time. A
// modification time past the clock counts for nothing: it was set.
FileStat settled_stat(const struct stat& before, const struct stat& after, std::int64_t now_ns);

struct FileEnt {
  Ref name;
  std::uint64_t covered;  // bytes from the start, ending just after a line feed
  std::uint64_t first;    // first record
  std::uint64_t count;    // records
  std::uint8_t digest[32];  // of the covered bytes, keyed (see BlockMac)
  FileStat stat;
};
static_assert(sizeof(FileEnt) == 104);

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
inline bool has_text(std::uint32_t kind) { return kind == kString || kind == kJson || kind == kRun; }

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

FileNonce nonce_of(std::string_view name);

// The one-time key of a block: false when the library could not make it.
bool block_key(const std::uint8_t* key, const FileNonce& file, std::uint64_t block, std::uint8_t (&out)[32]);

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

digest::Sha256 join_blocks(const std::vector<Tag>& blocks);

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

// Blocks are read and digested in pieces that stay in the core's own
// cache, where a block read whole is copied out to memory only to be read
// back from it.
constexpr std::size_t kPiece = std::size_t{128} << 10;

// The tag of block `block` of a file, its n bytes at `at` in fd.
struct BlockTag {
  bool whole = false;  // all n bytes were there
  bool ok = false;     // and the library took every step
  Tag tag{};
};

// A block's tag taken a piece at a time, so that the work can pause
// between pieces and go on later on another thread: a file's block (its
// n bytes at `at`, read a piece a step) or a block of memory.
class BlockDigest {
 public:
  // The next piece of the block at `at` in fd; true once the block is
  // read whole or fell short, `out` then set.
  bool step(int fd, const std::uint8_t* key, const FileNonce& file, std::uint64_t block, std::uint64_t at,
            std::uint64_t n, BlockTag& out);
  // The same for the bytes of `whole` (a block in memory).
  bool step(std::string_view whole, const std::uint8_t* key, const FileNonce& file, std::uint64_t block,
            BlockTag& out);

 private:
  Mac mac_;
  std::uint64_t done_ = 0;
  bool begun_ = false;
};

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

std::optional<std::string> real_path(const std::string& p);

// Why the cache folder `dir` is not to be used, empty when it may be:
// whoever else may write in it could put any file, or link, under the
// checkpoint's names.
std::string folder_refused(const std::string& dir);
std::string folder_of(const std::string& file);

// Reads the file from `base` to `end`, line by line, as the journal's
// load_new does; gives (bytes read, what follows the last line feed). The
// consumed bytes go through `tail`.
template <class OnLine>
Result<std::pair<std::uint64_t, std::string>> scan(int fd, std::uint64_t base, std::uint64_t end, std::string& tail,
                                                   OnLine on_line) {
  constexpr std::size_t kRead = std::size_t{1} << 20;
  std::string buf;
  std::uint64_t pos = base, total = 0;
  while (pos < end) {
    const std::size_t carry = buf.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, end - pos));
    buf.resize(carry + want);
    ssize_t n = ::pread(fd, buf.data() + carry, want, static_cast<off_t>(pos));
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

}  // namespace orvane::checkpoint
