// The checkpoint of a journal folder: what its files held, already read, in
// one binary file, so an open that saw the folder before parses only what
// was appended since. The journal stays the only truth: a checkpoint is
// used only when every journal file it covers still begins with exactly the
// bytes it covers (length and digest), and any doubt (missing, other
// version, bad checksum, damaged tables, a covered file shortened, rewritten
// or removed, a file not ours or a link, a folder others may write to)
// makes the open read the journal whole. A file is digested again unless
// found exactly as the checkpoint's writer left it, settled, or as this
// runner's own last append to it left it (log_checkpoint_receipt.h).
//
// It holds the facts of each covered file in file order, duplicates and
// all, so replaying it file by file with each file's appended lines right
// after its own gives the log exactly the facts, in exactly the order, of a
// load from the journal: same winners, history order, seq_conflicts and
// archive side. Beside them it holds the tables their fold made (winners,
// known ranges, tops, conflicts), taken whole, so a load folds only what
// came since. Lines appended to a file that other covered files follow go
// on top of them when nothing a reader sees depends on their place
// (log_checkpoint_tail.h); the log then differs from a journal load only in
// its positions. Otherwise the records are replayed, and `replayed` says
// why. The layout is flat (fixed records, one string arena, every offset
// checked) so it can be read in place once read into memory.
//
// Native only. Writing takes no journal lock; a temporary file beside the
// checkpoint is flushed and renamed over it, so a crash leaves the old one
// or none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "log/file_journal.h"
#include "log/log.h"
#include "base/result.h"

namespace orvane::checkpoint {

inline constexpr std::uint32_t kVersion = 10;

// "<cache>/<sha256 hex of the journal folder's real path>.ckpt"; none when
// the real path cannot be had (the folder is missing).
std::optional<std::string> file_for(const std::string& cache_dir, const std::string& journal_dir);

struct LoadReport {
  bool used = false;            // a checkpoint was loaded
  bool tables = false;          // its fold's tables were taken whole, not folded again
  std::string ignored;          // why an existing checkpoint was not
  std::uint64_t covered = 0;    // journal bytes the checkpoint stood for
  std::uint64_t parsed = 0;     // journal bytes read as lines
  std::uint64_t digested = 0;   // covered journal bytes read again for their digest (none of a settled file,
                                // nor of one found as this runner's receipt left it)
  std::uint64_t unsettled = 0;  // of those, the bytes of files that did not grow since (replaced, touched, or
                                // read before they settled): a checkpoint written again takes them by stat
                                // (none the receipt this open wrote stands for)
  std::uint64_t by_receipt = 0;  // covered bytes taken, not digested, on the receipt of this runner's own
                                 // appends (log_checkpoint_receipt.h)
  std::string receipt;           // why a receipt found was not taken, for one file or all
  std::uint64_t on_top = 0;     // facts appended before other files' facts, taken in after the tables
  std::string replayed;         // why the records were folded again, not the tables taken
  bool released = false;        // the records' memory given back as they were decoded
};

// Test seam: runs once the checkpoint's file is open and its length taken,
// before any of its bytes is read.
using LoadHook = std::function<void()>;

// Fills `log` (empty) with what the journal holds and leaves the journal's
// load_new marks as its own load_new_into would: from the checkpoint in
// `file` and the bytes appended since when it is valid, else through
// journal.load_new_into. Fails only as the journal would.
Result<LoadReport> load(FileJournal& journal, const std::string& file, FactLog& log, const LoadHook& opened = {});

struct WriteReport {
  std::uint64_t files = 0;
  std::uint64_t facts = 0;
  std::uint64_t covered = 0;  // journal bytes covered
  std::uint64_t bytes = 0;    // size of the checkpoint
};

// Test seam: runs after each chunk the writer puts into its temporary file.
using WriteHook = std::function<void(std::uint64_t written)>;
// Test seam: runs once each journal file is opened and its stat taken,
// before it is read, with the file's name.
using ReadHook = std::function<void(const std::string& name)>;

// Reads every file of `journal_dir` up to its last line feed and writes the
// checkpoint to `file` atomically (its folder is created, owner-only; one
// that is not the user's alone is refused). What
// the checkpoint already there still covers is copied, not parsed again.
// When another process writes the same checkpoint, nothing is done.
Result<WriteReport> write(const std::string& journal_dir, const std::string& file, const WriteHook& hook = {},
                          const ReadHook& reading = {});

// Test seam: makes the checksum at the end of a checkpoint's bytes fit the
// bytes before it again, after a test changed one of them on purpose (to
// show a check other than the checksum at work). False when the bytes are
// too short to be a checkpoint.
bool reseal(std::string& bytes);

// Journal bytes that `file`'s checkpoint does not cover, by file lengths
// alone (no digest): the cheap test of whether writing one again pays. All
// of them when there is no readable checkpoint.
std::uint64_t uncovered_bytes(const std::string& journal_dir, const std::string& file);

}  // namespace orvane::checkpoint
