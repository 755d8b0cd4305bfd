// The digests of journal blocks, the cache folder's checks, the
// checkpoint's name for a folder, the checksum made to fit again, and the
// cheap reading of what a checkpoint covers.
#include "log/log_checkpoint_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace orvane::checkpoint {

// Takes the first 8 bytes of the name's sha256, so the nonce follows the name alone: the same
// bytes under another name get another digest.
FileNonce nonce_of(std::string_view name) {
  const digest::Sha256 d = digest::sha256(name);
  FileNonce n;
  std::memcpy(n.data(), d.data(), n.size());
  return n;
}

// Encrypts 32 zero bytes in place, which leaves the bare AES-CTR stream in `out`. The iv is the
// file's nonce (bytes 0 to 7), the block number big-endian (8 to 11; block 258 gives 00 00 01 02)
// and a counter from zero (12 to 15). The key takes two counter steps, so it never runs into the
// next block's stream.
bool block_key(const std::uint8_t* key, const FileNonce& file, std::uint64_t block, std::uint8_t (&out)[32]) {
  static_assert(kKey == 16);
  // The iv has four bytes for the number; a larger one would wrap and give two blocks the same
  // one-time key.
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

// The order of the tags counts, so blocks digested in parallel must be put back in file order
// first. No blocks gives the sha256 of empty input.
digest::Sha256 join_blocks(const std::vector<Tag>& blocks) {
  Sha top;
  for (const auto& b : blocks) top.add(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  return top.done();
}

// Call it with the same arguments until it returns true; one object serves one block, since its
// progress is not reset. With n = 300 KiB the calls take 128, 128 and 44 KiB and the third returns
// true. With n = 0 the first call ends with the tag of no bytes.
bool BlockDigest::step(int fd, const std::uint8_t* key, const FileNonce& file, std::uint64_t block, std::uint64_t at,
                       std::uint64_t n, BlockTag& out) {
  if (!begun_) {
    mac_.start(key, file, block);
    begun_ = true;
  }
  // The buffer belongs to the thread, not to the block: no bytes stay in it between steps, so the
  // next step may run on another thread.
  thread_local std::unique_ptr<char[]> buf(new char[kPiece]);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, n - done_));
  if (want > 0) {
    auto got = pread_full(fd, buf.get(), want, at + done_);
    // A failed read or a file now shorter ends the block here; the tag then stands only for the
    // pieces before, and `whole` says so.
    if (!got.ok() || got.value() != want) {
      out.whole = false;
      out.tag = mac_.done();
      out.ok = mac_.ok();
      return true;
    }
    mac_.add(std::string_view(buf.get(), want));
    done_ += want;
  }
  if (done_ < n) return false;
  out.whole = true;
  out.tag = mac_.done();
  out.ok = mac_.ok();
  return true;
}

bool BlockDigest::step(std::string_view whole, const std::uint8_t* key, const FileNonce& file, std::uint64_t block,
                       BlockTag& out) {
  if (!begun_) {
    mac_.start(key, file, block);
    begun_ = true;
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, whole.size() - done_));
  mac_.add(whole.substr(static_cast<std::size_t>(done_), want));
  done_ += want;
  if (done_ < whole.size()) return false;
  out.whole = true;
  out.tag = mac_.done();
  out.ok = mac_.ok();
  return true;
}

namespace {
std::int64_t ns_of(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
// A zero nanosecond part is taken as a sign of whole-second stamps. A fine-grained stamp that
// happens to be zero only gets the longer margin, so the file settles later.
bool st_whole(const struct timespec& t) { return t.tv_nsec == 0; }
}  // namespace

FileStat file_stat(const struct stat& st) {
  return FileStat{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino), ns_of(st.st_mtim),
                  ns_of(st.st_ctim), 0};
}

FileStat settled_stat(const struct stat& before, const struct stat& after, std::int64_t now_ns) {
  FileStat s = file_stat(after);
  const bool whole_seconds = st_whole(after.st_mtim) || st_whole(after.st_ctim);
  // With both times at 10.0 s, a clock of 12.0 s leaves the file unsettled (10.0 is not below
  // 9.9), while 12.2 s settles it (10.0 is below 10.1).
  const std::int64_t margin = whole_seconds ? std::int64_t{2'100'000'000} : std::int64_t{50'000'000};
  // A modification time past the clock was set (a copy from a machine
  // whose clock ran ahead), not stamped by a write: any write would stamp
  // it anew, so the change time alone tells when the bytes last changed.
  const std::int64_t latest = s.mtime_ns > now_ns ? s.ctime_ns : std::max(s.mtime_ns, s.ctime_ns);
  // A file system that keeps no change time (0) tells nothing of a rewrite.
  s.settled = file_stat(before).same_file(s) && before.st_dev == after.st_dev && s.ctime_ns != 0 &&
              latest < now_ns - margin;
  return s;
}

std::optional<std::string> real_path(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// stat follows links, so a linked folder is judged by its target. Mode 0755 passes, 0775 is
// refused for its group write bit.
std::string folder_refused(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno == ENOENT ? "missing" : std::string("unreadable: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "not the user's own folder";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "a folder others may write to";
  return {};
}

// "a.ckpt" gives ".", "/a.ckpt" gives "/" and "/c/a.ckpt" gives "/c".
std::string folder_of(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::optional<std::string> file_for(const std::string& cache_dir, const std::string& journal_dir) {
  // Resolving first gives one checkpoint name to a folder however it is reached, by a relative
  // path or through a link.
  auto real = real_path(journal_dir);
  if (!real) return std::nullopt;
  return cache_dir + "/" + digest::sha256_hex(*real) + ".ckpt";
}

bool reseal(std::string& bytes) {
  if (bytes.size() < sizeof(Head) + kSum) return false;
  const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - kSum);
  // The key is read from the header inside `bytes`, so a changed key field is itself what the new
  // seal is made with. Blocks run one after another on this thread.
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
  // When the folder is refused or the file is a link, the descriptor stays -1, `covered` stays
  // empty and every journal byte counts as uncovered.
  Fd fd(folder_refused(folder_of(file)).empty() ? open_retry(file, O_RDONLY | O_NOFOLLOW) : -1);
  Head h{};
  if (folder && fd.ok()) {
    auto got = pread_full(fd.get(), reinterpret_cast<char*>(&h), sizeof h, 0);
    struct stat st {};
    // Bounding file_count by the file's size keeps a damaged header from asking for a huge table
    // below.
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
          // A name this long is not read; its file then counts as wholly uncovered.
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
    // A file of 1000 bytes with 700 covered adds 300. One shortened to 500 no longer fits its
    // entry and adds all 500, as does a file the checkpoint does not list.
    total += c != covered.end() && c->second <= len ? len - c->second : len;
  }
  return total;
}

}  // namespace orvane::checkpoint
