// FileJournal: the programs' journal. One JSON Lines file per device in one
// folder (the data folder's "facts"), one fact per line, "journal.lock"
// beside them. The console program and the desktop write the same folder
// side by side, each in its own process:
//   - append holds the lock shared, so appenders of different devices run
//     side by side, and the device files' own locks exclusive from the look
//     at their ends until every one of them is written and flushed; each
//     file gets its lines in one append write, the lines but the last
//     beginning with a tab that says more follow. A write that fails is cut
//     off again, and so are the files written before it, so the folder is
//     left as it was. A final batch cut short by a writer that died goes
//     at the next append to its file;
//   - remove holds it exclusive and rewrites a file through ".<name>.tmp",
//     a flush and a rename, and only when the file kept its length;
//   - the loads take no lock and consume whole batches only: a final batch
//     whose lines up to the end all say more follow (being written, or cut
//     short) is left for later. They read the files in pieces cut at line
//     ends, on several threads when there is much to read, and give the
//     facts in file and line order all the same.
// load_new reads incrementally: per file it remembers how far it consumed
// and a fingerprint of the 64 bytes before that point, so an unchanged file
// (its length, modification and change times as they were) costs one
// metadata read and a grown one a read of its new bytes.
//
// The folder is not created here.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/fd_io.h"
#include "log/journal.h"

namespace orvane {

// The names of the journal files in `dir` that a load reads, sorted.
Result<std::vector<std::string>> journal_file_names(const std::string& dir);

class FileJournal final : public Journal {
 public:
  explicit FileJournal(std::string dir);
  FileJournal(const FileJournal&) = delete;
  FileJournal& operator=(const FileJournal&) = delete;

  // A fact without a device id is refused: its file would be ".jsonl",
  // which no load lists. So is a device's list when its file already holds
  // a fact of that device numbered at or above the list's first: another
  // process writes under the same id ("another process writes as device
  // {dev}"), and nothing of that device is written.
  Result<void> append(const std::vector<Fact>& facts) override;
  Result<void> append_refs(const std::vector<const Fact*>& facts) override;
  // Without the check for a second writer of the device.
  Result<void> append_taken_back(const std::vector<Fact>& facts) override;
  Result<void> append_from_peers(const std::vector<Fact>& facts, std::string_view own) override;
  Result<void> load_into(const FactSink& sink) override;
  // On a failure no mark moves: facts given before it come again next time.
  Result<void> load_new_into(const FactSink& sink) override;
  Result<void> load_new_into_pieces(const FactPiecesSink& sink) override;
  Result<RemoveResult> remove(const std::vector<Fact>& facts) override;
  bool cut_back(std::string_view dev) const override;
  bool any_cut_back() const override { return !cut_back_.empty(); }
  // Every file listed kept the length and times load_new last saw, or the
  // ones this journal's own append left it with when the file had not
  // changed otherwise: what it appended, its writer holds already.
  bool unchanged_since_load() const override;

  // `wrote` is told of each file an append wrote in one write, once the
  // whole append is written and while the files' locks are still held: the
  // file's name, its stat just before and just after that write, and
  // whether the append was deferred (its flush left to flush_pending).
  // None is told of a file written in pieces or cut short first.
  // `flushed` is told once flush_pending has flushed the deferred appends
  // made so far.
  struct AppendWitness {
    std::function<void(const std::string& name, const struct stat& before, const struct stat& after, bool deferred)>
        wrote;
    std::function<void()> flushed;
  };
  void set_append_witness(AppendWitness witness) { witness_ = std::move(witness); }

  const std::string& dir() const { return dir_; }
  // The device's file name: every code point other than A-Z, a-z, 0-9 and
  // "-" becomes one "_", then ".jsonl".
  static std::string file_name(std::string_view dev);

  // How far load_new has read one file.
  struct FileMark {
    std::string tail;          // up to 64 bytes before `offset`
    std::uint64_t offset = 0;  // just after the last line feed consumed
    std::uint64_t size = 0;    // the length as far as it was read
    std::uint64_t given = 0;   // how far facts were given (a last line without its line feed too)
    std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
    // The change time seen with `modified`: a rewrite in place of the same
    // length whose modification time was put back still moves it.
    std::optional<std::pair<std::int64_t, std::int64_t>> changed;
    // The file read, by device and inode: a rewrite (remove's, or anyone's
    // through a rename) puts another file in its place, which may have
    // grown past the mark with the 64 bytes before it alike and earlier ones
    // gone. Such a file is read whole again.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> file;
  };
  const std::map<std::string, FileMark>& marks() const { return marks_; }
  // Sets how far load_new has read a file (its path as the loads name it,
  // dir() + "/" + name), for a caller that read it another way.
  void resume(const std::string& path, FileMark mark) { marks_[path] = std::move(mark); }
  // By file, the whole lines that did not read as facts (blank ones aside)
  // over the loads so far; they are skipped, and the caller may say so.
  const std::map<std::string, std::uint64_t>& skipped_lines() const { return skipped_lines_; }

  // Group commit for a host that answers only once a flush covers what it
  // served: appends made on `thread` (and on each thread named so before)
  // write their bytes but leave the flush to flush_pending(), which any
  // thread may call; other threads' appends flush as they go.
  void defer_flush_on(std::thread::id thread);
  // How many deferred appends were made, and how many flush_pending has
  // flushed: an append counted in written_count() is durable once
  // flushed_count() reaches that count.
  std::uint64_t written_count() const;
  std::uint64_t flushed_count() const;
  // Flushes the files of the deferred appends made so far; on a failure
  // they are not durable and flushed_count() stays where it was (the
  // host then must not answer for them: the journal on disk may lack them).
  Result<void> flush_pending();

  // Test seam: runs in remove() after a device's temporary file is written
  // and before the length check, with the device file's path.
  void set_before_replace(std::function<void(const std::string& path)> hook) { before_replace_ = std::move(hook); }
  // Test seam: runs inside each device file's write, between its first
  // half and the rest, with the file's path.
  void set_inside_write(std::function<void(const std::string& path)> hook) { inside_write_ = std::move(hook); }
  // Test seam: how loads read, on how many threads and in pieces of how
  // many bytes, and how many facts at least the sink gets at once while
  // there are more. One thread reads in the caller's, piece after piece.
  void set_reading(unsigned threads, std::size_t piece_bytes, std::size_t sink_batch = kSinkBatch) {
    read_threads_ = std::max(threads, 1u);
    piece_bytes_ = std::max<std::size_t>(piece_bytes, 1);
    sink_batch_ = std::max<std::size_t>(sink_batch, 1);
  }

 private:
  // load_new_into_pieces, string values packed or made.
  Result<void> read_new(const FactPiecesSink& sink, bool pack);
  // `one_writer` tells of which devices a second writer is looked for.
  Result<void> append_checked(const std::vector<const Fact*>& facts,
                              const std::function<bool(std::string_view dev)>& one_writer);
  std::string lock_path() const;
  bool defers_here() const;
  // Keeps the files of a deferred append open for flush_pending.
  void keep_for_flush(std::vector<fdio::Fd> files);
  std::string dir_;
  mutable std::mutex flush_mu_;
  std::mutex flushing_mu_;  // one flush_pending at a time
  std::vector<std::thread::id> defer_on_;
  std::vector<fdio::Fd> unflushed_;
  std::uint64_t written_ = 0, flushed_ = 0;
  std::map<std::string, FileMark> marks_;
  // By file, its length and time after this journal's last append to it,
  // kept while nothing else changed it (see unchanged_since_load).
  // A file's length and times as one stat gave them.
  struct Seen {
    std::uint64_t size = 0;
    std::pair<std::int64_t, std::int64_t> modified{}, changed{};  // seconds, nanoseconds
    bool operator==(const Seen&) const = default;
  };
  static Seen seen_of(const struct stat& st);
  std::map<std::string, Seen> appended_;
  bool known_state(const std::string& path, const Seen& seen) const;
  std::map<std::string, std::uint64_t> skipped_lines_;
  std::set<std::string> cut_back_;  // the paths the last load_new found cut back
  std::function<void(const std::string&)> before_replace_;
  std::function<void(const std::string&)> inside_write_;
  AppendWitness witness_;
  unsigned read_threads_;
  std::size_t piece_bytes_ = std::size_t{1} << 20;
  // A log folds a batch this big on several threads. The batch's pieces
  // and those read on meanwhile are held beside the log folded so far: a
  // fresh open's peak is that much above the log (at 100,000 tasks 96 Ki
  // facts a batch peaks 2 MiB lower than 128 Ki, as fast).
  static constexpr std::size_t kSinkBatch = std::size_t{3} << 15;
  std::size_t sink_batch_ = kSinkBatch;
};

// Where the batches a reader may take in end in a device file of `length`
// bytes, looking no further back than `floor` (a line start): `length`, or
// the start of a final batch cut short (lines up to the end that say more
// follow, and after them at most a last line without its line feed). A
// lone last line without its line feed stays in: it may be a whole fact.
// Every reader of device files stops there.
Result<std::uint64_t> whole_end(int fd, std::uint64_t floor, std::uint64_t length);

}  // namespace orvane
