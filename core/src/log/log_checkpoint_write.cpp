// Writing a checkpoint: the journal read (what the old one still covers
// copied), the records folded for the fold part, the file sealed and
// renamed into place.
#include "log/log_checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <unordered_map>

#include "base/leading_run.h"
#include "log/file_lock.h"
#include "log/fs.h"
#include "log/log_checkpoint_read.h"
#include "log/log_checkpoint_receipt.h"

namespace orvane::checkpoint {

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

Result<WriteReport> write(const std::string& journal_dir, const std::string& file, const WriteHook& hook,
                          const ReadHook& reading) {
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
  // Per file, whether it stayed at one stat throughout its read, its file
  // system, and its stat when opened.
  struct Read {
    bool unmoved;
    std::uint64_t device;
    FileStat opened;
  };
  std::vector<Read> unmoved;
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
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return sys_error();
    if (reading) reading(name);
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
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return sys_error();
    // A batch still being written, or cut short by a kill, is not covered.
    ORV_ASSIGN(const std::uint64_t end, whole_end(in.get(), base, static_cast<std::uint64_t>(st.st_size)));
    ORV_ASSIGN(auto read, scan(in.get(), base, end, tail, [&](std::string_view line) {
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
    {
      struct stat read_to {};
      struct timespec now {};
      if (::fstat(in.get(), &read_to) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return sys_error();
      ent.stat = settled_stat(opened, read_to, std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
      unmoved.push_back(Read{file_stat(opened).same_file(ent.stat) && opened.st_dev == read_to.st_dev,
                             static_cast<std::uint64_t>(read_to.st_dev), file_stat(opened)});
    }
    const std::optional<digest::Sha256> d = sha.so_far();
    if (!d) return Error::journal("the journal could not be digested");
    std::memcpy(ent.digest, d->data(), sizeof ent.digest);
    b.files.push_back(ent);
    report.covered += ent.covered;
  }
  // A file found throughout as this runner's own appends left it (the
  // receipt, read once the files were, says which stats those are): an
  // append made its last change, which leaves what a change well before
  // leaves but for a rewrite within that append's own tick. So does one
  // that moved while read, from one such stat to a later one: only own
  // appends came in between, and they add bytes past the ones read.
  const ReceiptRead own = read_receipt(receipt_file(file), key, *folder);
  for (std::size_t i = 0; i < b.files.size(); ++i) {
    FileEnt& ent = b.files[i];
    auto mine = own.files.find(names[i]);
    if (ent.stat.settled != 0 || mine == own.files.end() || mine->second.device != unmoved[i].device ||
        ent.stat.ctime_ns == 0)
      continue;
    const auto read_to = place_on_trail(mine->second, ent.stat);
    const auto opened = place_on_trail(mine->second, unmoved[i].opened);
    if (read_to && (unmoved[i].unmoved || (opened && *opened <= *read_to))) ent.stat.settled = 1;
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

}  // namespace orvane::checkpoint
