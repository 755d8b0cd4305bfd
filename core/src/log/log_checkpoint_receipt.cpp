// The receipt's reading, checking and writing. Its text is the digest of
// what follows on a line of its own, then one JSON object.
#include "log/log_checkpoint_receipt.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/json.h"
#include "base/text.h"

namespace orvane::checkpoint {

namespace {

// Turns a receipt's text into per-file Vouched entries and back, and decides whether an entry
// still stands for a file as found. read_receipt() passes the text through its checks in order
// (owner, size, digest line, header, entries) and hands out no files unless every entry decodes. A
// Receipt holds such entries in a map that appended() moves forward under one mutex, and every
// write puts out the whole map again. Reader and writer must agree on the JSON names and on the
// key and folder being held as digests.
constexpr std::uint64_t kReceiptVersion = 1;
// 1 MiB, held against the file's size before any memory for its text is taken.
constexpr std::size_t kMaxReceipt = std::size_t{1} << 20;

std::string key_name(const std::array<std::uint8_t, kKey>& key) {
  return digest::sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// Exactly 64 hex digits or nothing; a digit pair such as "a3" gives 10 * 16 + 3 = 163.
std::optional<std::array<std::uint8_t, 32>> unhex32(std::string_view h) {
  if (h.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int a = hex_value(h[2 * i]), b = hex_value(h[2 * i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(a * 16 + b);
  }
  return out;
}

// All or nothing: a missing or mistyped field, or one bad trail step, refuses the whole entry, so
// no half-filled Vouched gets out. Only "trail" may be absent, as write_out() leaves it out when
// empty.
std::optional<Vouched> vouched_of(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto u = [&v](const char* k) -> std::optional<std::uint64_t> {
    auto it = v.find(k);
    return it == v.end() ? std::nullopt : json::as_u64(*it);
  };
  auto i = [&v](const char* k) -> std::optional<std::int64_t> {
    auto it = v.find(k);
    return it == v.end() ? std::nullopt : json::as_i64(*it);
  };
  std::vector<FileStat> trail;
  if (auto t = v.find("trail"); t != v.end()) {
    if (!t->is_array() || t->size() > kTrail) return std::nullopt;
    for (const json::Value& e : *t) {
      // A step is size, inode, mtime, ctime by position, in the order write_out() puts them;
      // changing one side alone would swap the values unnoticed.
      if (!e.is_array() || e.size() != 4) return std::nullopt;
      const auto sz = json::as_u64(e[0]), ino = json::as_u64(e[1]);
      const auto mt = json::as_i64(e[2]), ct = json::as_i64(e[3]);
      if (!sz || !ino || !mt || !ct) return std::nullopt;
      trail.push_back(FileStat{*sz, *ino, *mt, *ct, 0});
    }
  }
  auto d = v.find("digest");
  const auto covered = u("covered"), device = u("device"), size = u("size"), inode = u("inode");
  const auto mtime = i("mtime_ns"), ctime = i("ctime_ns");
  if (d == v.end() || !d->is_string() || !covered || !device || !size || !inode || !mtime || !ctime) return std::nullopt;
  auto digest = unhex32(d->get_ref<const std::string&>());
  if (!digest) return std::nullopt;
  Vouched out;
  out.covered = *covered;
  out.digest = *digest;
  out.device = *device;
  out.stat = FileStat{*size, *inode, *mtime, *ctime, 0};
  out.trail = std::move(trail);
  return out;
}

}  // namespace

std::string receipt_file(const std::string& checkpoint_file) { return checkpoint_file + ".own"; }

ReceiptRead read_receipt(const std::string& path, const std::array<std::uint8_t, kKey>& key,
                         const std::string& folder_real) {
  ReceiptRead out;
  Fd fd(open_retry(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) {
    // No receipt is an ordinary case and leaves `refused` empty. Anything else is given a reason,
    // a symbolic link at the path included, which O_NOFOLLOW makes the open fail on.
    if (errno != ENOENT) out.refused = "unreadable receipt";
    return out;
  }
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the one read below even if
  // another is renamed over it meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    out.refused = "a receipt not the user's own";
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReceipt) {
    out.refused = "bad receipt";
    return out;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  auto got = pread_full(fd.get(), text.data(), text.size(), 0);
  const std::size_t nl = text.find('\n');
  // The newline must sit at 64, right after the hex digest. An empty file, or one with no newline,
  // fails here before anything is parsed.
  if (!got.ok() || got.value() != text.size() || nl != 64 ||
      digest::sha256_hex(std::string_view(text).substr(nl + 1)) != std::string_view(text).substr(0, nl)) {
    out.refused = "bad receipt";
    return out;
  }
  auto doc = json::parse(std::string_view(text).substr(nl + 1));
  const json::Value* files = nullptr;
  if (doc.ok() && doc.value().is_object()) {
    const json::Value& v = doc.value();
    auto version = v.find("version");
    auto ck = v.find("checkpoint");
    auto folder = v.find("folder");
    auto fs = v.find("files");
    // A version that is no number gives an empty optional, which compares unequal to
    // kReceiptVersion and so is refused too.
    if (version == v.end() || json::as_u64(*version) != kReceiptVersion || ck == v.end() || !ck->is_string() ||
        folder == v.end() || !folder->is_string() || fs == v.end() || !fs->is_object()) {
      out.refused = "bad receipt";
      return out;
    }
    if (folder->get_ref<const std::string&>() != digest::sha256_hex(folder_real)) {
      out.refused = "a receipt of another folder";
      return out;
    }
    // Noted but not yet acted on: the entries are decoded either way, and a key that differs gets
    // its reason only at the end.
    out.ours = ck->get_ref<const std::string&>() == key_name(key);
    // Points into `doc`, which must outlive the loop over the entries.
    files = &*fs;
  }
  if (!files) {
    out.refused = "bad receipt";
    return out;
  }
  for (const auto& [name, entry] : files->items()) {
    auto v = vouched_of(entry);
    if (!v) {
      // Entries taken before the bad one go too, and `ours` is reset, so a caller sees nothing of
      // a receipt that only partly decodes.
      out.files.clear();
      out.ours = false;
      out.refused = "bad receipt";
      return out;
    }
    out.files.emplace(name, *v);
  }
  if (!out.ours) out.refused = "a receipt of another checkpoint";
  return out;
}

// The oldest match wins. With three trail steps, a file at the second gives 1 and one at `stat`
// itself gives 3, so a larger place means a later state.
std::optional<std::size_t> place_on_trail(const Vouched& v, const FileStat& at) {
  for (std::size_t i = 0; i < v.trail.size(); ++i)
    if (v.trail[i].same_file(at)) return i;
  if (v.stat.same_file(at)) return v.trail.size();
  return std::nullopt;
}

// A change time of 0 never matches, and the device is compared apart because an inode number means
// something only within its file system.
bool left_by_own_append(const Vouched& v, const struct stat& st) {
  const FileStat now = file_stat(st);
  return v.device == static_cast<std::uint64_t>(st.st_dev) && now.ctime_ns != 0 && v.stat.same_file(now);
}

// Both halves are needed: the length and digest tie the entry to this checkpoint's bytes, the stat
// ties it to the file as it is now.
bool vouches(const Vouched& v, const FileEnt& ent, const struct stat& st) {
  return v.covered == ent.covered && std::memcmp(v.digest.data(), ent.digest, sizeof ent.digest) == 0 &&
         left_by_own_append(v, st);
}

Receipt::Receipt(std::string path, const std::array<std::uint8_t, kKey>& key, const std::string& folder_real,
                 std::map<std::string, Vouched> files)
    : path_(std::move(path)), key_(key_name(key)), folder_(digest::sha256_hex(folder_real)), files_(std::move(files)) {}

void Receipt::appended(const std::string& name, const struct stat& before, const struct stat& after,
                       bool deferred) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = files_.find(name);
  // A file the open did not vouch for is never added here, since nothing is known of the bytes it
  // held before the append.
  if (it == files_.end()) return;
  Vouched& v = it->second;
  const FileStat b = file_stat(before), a = file_stat(after);
  // From the very stat it was known at, in place, growing: else this
  // process no longer knows the file.
  if (!v.stat.same_file(b) || v.device != static_cast<std::uint64_t>(before.st_dev) ||
      after.st_dev != before.st_dev || a.inode != b.inode || a.size <= b.size || a.ctime_ns == 0) {
    files_.erase(it);
    return;
  }
  // The old stat joins the trail before it is replaced, which keeps the steps unbroken up to
  // `stat`. At 128 steps one more makes 129, and the oldest is dropped.
  v.trail.push_back(v.stat);
  if (v.trail.size() > kTrail) v.trail.erase(v.trail.begin());
  v.stat = a;
  if (deferred) unwritten_ = true;
  else write_out();
}

void Receipt::flushed() {
  std::lock_guard<std::mutex> hold(mu_);
  // Costs nothing when no deferred append came since the last write.
  if (unwritten_) write_out();
}

bool Receipt::write_now() {
  std::lock_guard<std::mutex> hold(mu_);
  return write_out();
}

// Callers hold mu_. The whole map goes out each time, so a write set off by one file's append also
// covers the deferred appends of others, and the flag can be cleared.
bool Receipt::write_out() {
  unwritten_ = false;
  json::Value files = json::Value::object();
  for (const auto& [name, v] : files_) {
    files[name] = json::Value{{"covered", v.covered},
                              {"digest", digest::hex(v.digest.data(), v.digest.size())},
                              {"device", v.device},
                              {"size", v.stat.size},
                              {"inode", v.stat.inode},
                              {"mtime_ns", v.stat.mtime_ns},
                              {"ctime_ns", v.stat.ctime_ns}};
    if (v.trail.empty()) continue;
    json::Value trail = json::Value::array();
    for (const FileStat& t : v.trail) trail.push_back(json::Value{t.size, t.inode, t.mtime_ns, t.ctime_ns});
    files[name]["trail"] = std::move(trail);
  }
  const std::string body = json::write(json::Value{
      {"version", kReceiptVersion}, {"checkpoint", key_}, {"folder", folder_}, {"files", std::move(files)}});
  const std::string text = digest::sha256_hex(body) + "\n" + body;
  // A temporary file of this process's own: two processes appending to
  // different files may write their receipts at once.
  const std::string tmp =
      path_ + "." + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".tmp";
  Fd out(open_retry(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return false;
  // The order matters: the rename comes only after every byte is written and the close succeeded,
  // so a failure leaves the earlier receipt in place and only the temporary file to remove.
  const bool ok = write_all(out.get(), text).ok() && out.close() && ::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace orvane::checkpoint
