// The load through a checkpoint: the folder's files paired with the ones
// it covers and digested beside the work, its records or its fold part
// taken in, the lines appended since read, and the journal's own load
// whenever anything does not check out.
#include "log/log_checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/spare_work.h"
#include "log/log_checkpoint_read.h"
#include "log/log_checkpoint_receipt.h"
#include "log/log_checkpoint_tail.h"

namespace orvane::checkpoint {

namespace {

// One journal file as the open found it.
struct Source {
  std::string name;
  Fd fd;
  std::uint64_t length = 0;
  std::pair<std::int64_t, std::int64_t> modified{};
  FileStat stat{};
  struct stat st {};
  const FileEnt* covered = nullptr;  // its entry in the checkpoint, if any
  const Vouched* receipt = nullptr;  // the receipt's entry for it, if any and of this checkpoint
  const Vouched* stamp = nullptr;    // the receipt's entry for it, of whichever checkpoint
  std::string tail;                  // up to 64 bytes before `covered`
  std::string fault;                 // why the covered bytes do not match
  // The stat at which this open knows the covered bytes as digested, when
  // it knows one: taken by a settled stat or a receipt, or digested with
  // nothing changed meanwhile and its last change well before.
  std::optional<FileStat> vouch;
  bool stamped = false;  // vouched for by the stat an own append left, under another checkpoint
  bool learned = false;  // vouched for by this open's own digest
  // No longer than the checkpoint found it: a checkpoint written again
  // would take it by its stat.
  bool unsettled() const { return length == covered->stat.size && stat.ctime_ns != 0; }
};

// Whether the files still begin with the bytes they cover: length, digest
// (every block of every file; none of a file fstat finds as the writer
// left it, settled), and a line feed last. It runs beside the decoding,
// on every worker the decoding leaves idle between and around its walks,
// a piece at a time (a helper gives way to a walk's parts as they come),
// and the load takes what is left once it is done with the rest; helpers
// still at it then no longer give way. On a third of the workers, a
// journal of 400 MB was left half digested when the load was done.
std::size_t digest_threads() { return std::max<std::size_t>(1, parallel::cores() - 1); }
// What it read: all the bytes, and those of files no longer than the writer
// found them (whose stat a checkpoint written again would take).
struct Digested {
  std::uint64_t bytes = 0, unsettled = 0;
  std::uint64_t by_receipt = 0;  // covered bytes a receipt stood for
  bool receipt_moved = false;    // a file the receipt names found otherwise
};
class CoveredCheck {
 public:
  // Starts the digest of what the files cover, on the workers.
  CoveredCheck(std::vector<Source>& sources, const std::array<std::uint8_t, kKey>& key);
  // The digest finished (here what is left) and the files' ends read.
  Digested finish();

 private:
  struct Task {
    Source* s = nullptr;
    std::size_t block = 0;
    BlockDigest digest;
  };
  // One piece of task t: true once its block is digested.
  bool step(std::size_t t) {
    Task& task = tasks_[t];
    const std::size_t i = static_cast<std::size_t>(task.s - sources_.data());
    const std::uint64_t at = std::uint64_t{task.block} * kBlock;
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, task.s->covered->covered - at);
    BlockTag got;
    if (!task.digest.step(task.s->fd.get(), key_.data(), nonces_[i], task.block, at, n, got)) return false;
    digests_[i][task.block] = got.tag;
    if (!got.whole) short_read_[i] = true;
    else if (!got.ok) failed_[i] = true;
    return true;
  }
  struct Step {
    CoveredCheck* c;
    bool operator()(std::size_t t) const { return c->step(t); }
  };

  std::vector<Source>& sources_;
  const std::array<std::uint8_t, kKey> key_;
  std::vector<std::vector<Tag>> digests_;
  std::vector<FileNonce> nonces_;
  std::vector<std::atomic<bool>> short_read_, failed_;
  std::vector<char> as_left_;  // settled, and found as the writer left it
  Digested read_;
  std::vector<Task> tasks_;
  // Last: stopped first on every way out, so nothing reads meanwhile.
  std::optional<parallel::SpareWork<Step>> work_;
};

CoveredCheck::CoveredCheck(std::vector<Source>& sources, const std::array<std::uint8_t, kKey>& key)
    : sources_(sources),
      key_(key),
      digests_(sources.size()),
      nonces_(sources.size()),
      short_read_(sources.size()),
      failed_(sources.size()),
      as_left_(sources.size(), 0) {
  std::size_t blocks = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& s = sources[i];
    if (!s.covered) continue;
    if (s.length < s.covered->covered) {
      s.fault = "a journal file got shorter";
      continue;
    }
    if (s.covered->stat.settled == 1 && s.covered->stat.same_file(s.stat)) {
      as_left_[i] = 1;
      s.vouch = s.stat;
      continue;
    }
    if (s.receipt && vouches(*s.receipt, *s.covered, s.st)) {
      as_left_[i] = 1;
      s.vouch = s.stat;
      read_.by_receipt += s.covered->covered;
      continue;
    }
    // Taken at a settled stat the file went on from by own appends alone:
    // appends change nothing the checkpoint covers.
    if (s.covered->stat.settled == 1 && s.stamp && left_by_own_append(*s.stamp, s.st) &&
        place_on_trail(*s.stamp, s.covered->stat)) {
      as_left_[i] = 1;
      s.vouch = s.stat;
      s.stamped = true;
      read_.by_receipt += s.covered->covered;
      continue;
    }
    if (s.receipt) read_.receipt_moved = true;
    read_.bytes += s.covered->covered;
    if (s.unsettled()) read_.unsettled += s.covered->covered;
    nonces_[i] = nonce_of(s.name);
    digests_[i].resize(static_cast<std::size_t>((s.covered->covered + kBlock - 1) / kBlock));
    blocks += digests_[i].size();
  }
  // Sized once: a task's digest does not move.
  tasks_ = std::vector<Task>(blocks);
  std::size_t t = 0;
  for (std::size_t i = 0; i < sources.size(); ++i)
    for (std::size_t k = 0; k < digests_[i].size(); ++k, ++t) {
      tasks_[t].s = &sources[i];
      tasks_[t].block = k;
    }
  if (!tasks_.empty()) work_.emplace(tasks_.size(), digest_threads(), Step{this});
}

Digested CoveredCheck::finish() {
  if (work_) work_->finish();
  std::vector<Source>& sources = sources_;
  Digested read = read_;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& s = sources[i];
    if (!s.covered || !s.fault.empty()) continue;
    const FileEnt& f = *s.covered;
    // The bytes before the end, for the journal's mark.
    s.tail.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kTailBytes, f.covered)));
    auto got = pread_full(s.fd.get(), s.tail.data(), s.tail.size(), f.covered - s.tail.size());
    if (short_read_[i] || !got.ok() || got.value() != s.tail.size()) {
      s.fault = "a journal file got shorter";
      continue;
    }
    if (failed_[i]) {
      s.fault = "the journal could not be digested";
      continue;
    }
    if (!as_left_[i] && std::memcmp(join_blocks(digests_[i]).data(), f.digest, sizeof f.digest) != 0)
      s.fault = "a journal file was rewritten";
    else if (!s.tail.empty() && s.tail.back() != '\n') s.fault = "bad tables";
    // Digested, and as it was before and throughout: vouched for at the
    // stat it had, when that lies past the times' granularity or was left
    // by this runner's own append.
    struct stat after {};
    struct timespec now {};
    if (!as_left_[i] && s.fault.empty() && ::fstat(s.fd.get(), &after) == 0 &&
        ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
      const FileStat seen = settled_stat(s.st, after, std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
      const bool unmoved = seen.same_file(s.stat) && s.st.st_dev == after.st_dev;
      if (seen.settled == 1) {
        s.vouch = s.stat;
        s.learned = true;
      } else if (unmoved && s.stamp && left_by_own_append(*s.stamp, after)) {
        // The receipt written for it at once stands for it at the next
        // open: no checkpoint written again for it.
        s.vouch = s.stat;
        s.stamped = true;
        if (s.unsettled()) read.unsettled -= s.covered->covered;
      }
    }
  }
  return read;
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

Result<LoadReport> load_from_journal(FileJournal& journal, FactLog& log, LoadReport report) {
  std::uint64_t parsed = 0;
  ORV_TRY(journal.load_new_into_pieces([&log](FactPieces& pieces) { log.apply_pieces(pieces); }));
  for (const auto& [path, m] : journal.marks()) parsed += m.size;
  report.parsed = parsed;
  return report;
}

}  // namespace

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
    s.stat = file_stat(st);
    s.st = st;
  }
  if (k < entries.size()) return ignore("a journal file was removed");
  std::uint64_t held = 0;
  for (const Source& s : sources)
    if (s.covered) held += std::min(s.length, s.covered->covered);
  if (!ck.values_fit(held)) return ignore("bad records");
  const std::string receipt_path = receipt_file(file);
  ReceiptRead receipt = read_receipt(receipt_path, ck.key(), *folder);
  for (Source& s : sources)
    if (auto r = receipt.files.find(s.name); s.covered && r != receipt.files.end()) {
      s.stamp = &r->second;
      if (receipt.ours) s.receipt = &r->second;
    }
  // The journal's bytes are digested on other threads while the log takes
  // in the checkpoint; what was taken in counts only once they match.
  // (Destroyed first on every way out: nobody returns while it reads.)
  std::optional<CoveredCheck> checked;
  checked.emplace(sources, ck.key());
  const bool loading = log.loading();
  auto start_over = [&](std::string why) {
    checked.reset();
    if (std::string bad = ck.sealed(); !bad.empty()) why = std::move(bad);
    log = FactLog();
    log.set_loading(loading);
    report = LoadReport{};
    report.ignored = std::move(why);
    return load_from_journal(journal, log, report);
  };

  const std::vector<Sym> syms = ck.syms();
  // The fold part stands for the records folded in order; the lines
  // appended since go on top of it. A fold made outside a load (archive
  // summaries decoded) is not what it holds.
  bool tables = ck.has_fold() && log.loading() && log.size() == 0;
  if (!ck.has_fold()) report.replayed = "the checkpoint holds no tables";
  else if (!tables) report.replayed = "the log was not empty";
  // Per file, the facts of the tables up to the end of its covered ones: a
  // journal load takes in the facts from there on after its appended lines.
  std::vector<std::uint32_t> ends(sources.size());
  std::size_t in_tables = 0;
  // Records are read again only when lines appended to a file that other
  // covered files follow are refused on top of the tables: with none such,
  // each record's memory goes back once decoded (the checksum waited for).
  bool release = false;
  if (tables) {
    bool behind = false;  // a covered file with records after the files so far
    release = true;
    for (std::size_t i = sources.size(); i-- > 0;) {
      const Source& s = sources[i];
      if (behind && s.length > (s.covered ? s.covered->covered : 0)) release = false;
      if (s.covered && s.covered->count > 0) behind = true;
    }
    release = release && ck.sealed().empty();
    if (std::string why = restore(ck, syms, log, release); !why.empty()) {
      if (ck.sealed().empty()) ::unlink(file.c_str());
      return start_over(why);
    }
    report.released = release;
    in_tables = log.size();
    const FoldView& v = ck.fold();
    std::uint64_t dropped = 0, end = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (const FileEnt* c = sources[i].covered) {
        const std::uint64_t records_end = c->first + c->count;
        while (dropped < v.h.dropped && read_at<std::uint64_t>(v.dropped, dropped) < records_end) ++dropped;
        end = records_end - dropped;
      }
      ends[i] = static_cast<std::uint32_t>(end);
    }
  }

  // File by file, as the journal's load goes: the covered facts (their
  // tables, or their records replayed), then the lines appended since. On
  // the tables, lines appended to a file that other covered files follow
  // are held until those are passed, then go on top when that gives the
  // journal's log but for positions; else the records are replayed.
  Batcher out(log);
  std::map<std::string, FileJournal::FileMark> marks;
  std::vector<Fact> early;
  std::vector<std::uint32_t> follow;
  std::string refused;
  auto take_in = [&](bool on_tables) -> std::optional<Result<LoadReport>> {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      Source& s = sources[i];
      const bool held_back = on_tables && ends[i] < in_tables;
      if (on_tables && !held_back && !early.empty()) {
        refused = on_top_refused(log, early, follow);
        if (!refused.empty()) return std::nullopt;
        report.on_top += early.size();
        log.apply_all(std::move(early));
        early.clear();
        follow.clear();
      }
      std::uint64_t base = 0;
      if (s.covered && on_tables) {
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
      // Up to where the whole batches end, as the journal's loads read: a
      // batch still being written, or cut short by a kill, is not taken in.
      auto whole = whole_end(s.fd.get(), base, s.length);
      if (!whole.ok()) return Result<LoadReport>(whole.error());
      const std::uint64_t end = whole.value();
      auto line = [&](std::string_view text) {
        if (!held_back) return out.line(text);
        if (text.empty()) return;
        auto f = read_fact(text);
        if (!f.ok()) return;
        early.push_back(std::move(f).value());
        follow.push_back(ends[i]);
      };
      auto scanned = scan(s.fd.get(), base, end, mark.tail, line);
      if (!scanned.ok()) {
        // The log already holds what the file gave: one that fails its
        // checksum is thrown away, as if never read.
        if (std::string bad = ck.sealed(); !bad.empty()) return start_over(bad);
        return Result<LoadReport>(scanned.error());
      }
      auto read = std::move(scanned).value();
      // A last line whose line feed is not written yet is given, not consumed.
      line(read.second);
      mark.offset = base + (read.first - read.second.size());
      mark.given = base + read.first;
      // As the journal's load_new marks it: a batch cut short is looked at
      // again once the file changes.
      mark.size = base + read.first < end ? base + read.first : s.length;
      mark.modified = s.modified;
      mark.changed = std::pair<std::int64_t, std::int64_t>{s.st.st_ctim.tv_sec, s.st.st_ctim.tv_nsec};
      mark.file = std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(s.st.st_dev),
                                                          static_cast<std::uint64_t>(s.st.st_ino)};
      report.parsed += read.first;
      marks[dir + "/" + s.name] = std::move(mark);
    }
    if (!early.empty()) {  // no file without facts after it: not reached
      report.on_top += early.size();
      log.apply_all(std::move(early));
      early.clear();
    }
    out.flush();
    return std::optional<Result<LoadReport>>();
  };
  std::optional<Result<LoadReport>> ended = take_in(tables);
  if (!ended && !refused.empty() && release) return start_over(refused);  // not reached: see `release`
  if (!ended && !refused.empty()) {
    // Taken in on the tables so far: thrown away, the records replayed.
    log = FactLog();
    log.set_loading(loading);
    early.clear();
    follow.clear();
    marks.clear();
    report.covered = report.parsed = report.on_top = 0;
    report.tables = false;
    report.replayed = refused;
    ended = take_in(false);
  } else if (tables) {
    report.tables = true;
  }
  if (ended) return std::move(*ended);
  const Digested digested = checked->finish();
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
  report.digested = digested.bytes;
  report.unsettled = digested.unsettled;
  report.by_receipt = digested.by_receipt;
  report.receipt = receipt.refused;
  if (report.receipt.empty() && digested.receipt_moved) report.receipt = "a journal file changed since the receipt";
  // The appends of this journal keep the receipt: from a file's vouched
  // stat, what they add lies past the covered bytes.
  std::map<std::string, Vouched> vouched;
  for (const Source& s : sources)
    if (s.covered && s.vouch) {
      Vouched v;
      v.covered = s.covered->covered;
      std::memcpy(v.digest.data(), s.covered->digest, v.digest.size());
      v.device = static_cast<std::uint64_t>(s.st.st_dev);
      v.stat = *s.vouch;
      // Found where the receipt's own appends left it: their way goes on.
      if (s.stamp && s.stamp->device == v.device && s.stamp->stat.same_file(v.stat)) v.trail = s.stamp->trail;
      vouched.emplace(s.name, v);
    }
  auto kept = std::make_shared<Receipt>(receipt_path, ck.key(), *folder, std::move(vouched));
  // What this open learned by digesting is told at once: the next open
  // takes those files on the receipt, unread, even if nothing appends.
  // It stands for them as a checkpoint written again would: none is asked
  // for on their account.
  if (std::any_of(sources.begin(), sources.end(), [](const Source& s) { return s.stamped || s.learned; }) &&
      kept->write_now())
    for (const Source& s : sources)
      if (s.learned && s.unsettled()) report.unsettled -= s.covered->covered;
  journal.set_append_witness(FileJournal::AppendWitness{
      [kept](const std::string& name, const struct stat& before, const struct stat& after, bool deferred) {
        kept->appended(name, before, after, deferred);
      },
      [kept] { kept->flushed(); }});
  return report;
}

}  // namespace orvane::checkpoint
