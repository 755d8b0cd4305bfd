// A receipt of this runner's own appends, beside the checkpoint: for each
// journal file an open found beginning with the bytes the checkpoint
// covers, the stat the file had right after this process appended to it.
// An append under the file's lock that starts from the very stat at which
// the covered bytes were known, and goes in one write, adds bytes past
// them and changes nothing before: an open that finds the file exactly at
// the stat after it takes the covered bytes as the checkpoint digested
// them, without reading them again, and folds only the lines since.
//
// What it leaves: a foreign rewrite in place of the file, at the same
// length, stamped within the same clock tick as this runner's own write
// (its change time then reads as ours). Anything later moves the change
// time, which the system stamps and no caller sets back; a clock set back
// is not guarded against, as with the checkpoint's settled stats.
//
// A receipt names its checkpoint (a digest of its key, drawn afresh for
// every checkpoint) and its folder, and each file by name, device, inode,
// size and times: one of another checkpoint, folder, file system or file
// is refused, and the file digested as before. A receipt of an older
// checkpoint of the folder still says which stats own appends left: a
// file found at one had its last change from that append, so the open
// that digests it knows it (and writes this checkpoint's receipt at once)
// and the writer takes it as settled, as one whose last change lies well
// before. The receipt keeps, per file, the stats its last own appends
// went through: a checkpoint taken at one of them (its writer's stat, or
// one the writer found the file moving through while it read) still
// stands for the file found at the receipt's stat, with no digest.
//
// An open that digests a file it finds settled (its last change
// well before, nothing changed while it read) knows it at that stat as
// the checkpoint's writer would, and writes the receipt at once, so the
// next open need not digest it again.
//
// Written to a temporary file of this process and renamed, after each
// append, or for deferred appends (a serving host's group-committed
// writes) once their flush is done, so that they wait on nothing but
// that flush: a group counts for a file only when each of its writes
// started from the stat the one before left. Checked by its own digest on
// read; not flushed to the disk: one lost or torn is refused, which costs
// a digest. Included by the checkpoint's own files alone.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/log_checkpoint_format.h"

namespace orvane::checkpoint {

// One journal file whose first `covered` bytes (their digest under the
// checkpoint's key) this process knows the file held at `stat`.
struct Vouched {
  std::uint64_t covered = 0;
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t device = 0;  // the file system's, st_dev
  FileStat stat{};
  // The stats own appends took the file through to `stat`, oldest first,
  // each append starting from the stat the one before left (at most
  // kTrail): a file found at one of them, then at `stat`, changed only by
  // appends of this runner's in between, so it kept the bytes it had.
  std::vector<FileStat> trail;
};
constexpr std::size_t kTrail = 128;

// Where `at` lies on the way `v` tells of, `trail` then `stat`: its
// place from the start, none when it is not on it.
std::optional<std::size_t> place_on_trail(const Vouched& v, const FileStat& at);

// "<checkpoint>.own".
std::string receipt_file(const std::string& checkpoint_file);

struct ReceiptRead {
  std::map<std::string, Vouched> files;  // by journal file name
  bool ours = false;                     // of the checkpoint asked about
  std::string refused;                   // why one found is not taken
};

// The receipt at `path` when it is one of the folder at `folder_real`
// and reads; none, without a reason, when there is none. `ours` when it
// is the checkpoint's of `key`, else refused as of another checkpoint and
// its files kept all the same: each stat in it is one this runner's own
// append left, whichever checkpoint that append's open took. A file found
// at such a stat had its last change from that append, as a settled
// file's lies well before.
ReceiptRead read_receipt(const std::string& path, const std::array<std::uint8_t, kKey>& key,
                         const std::string& folder_real);

// Whether a file found at `st` is as the own append `v` tells of left it.
bool left_by_own_append(const Vouched& v, const struct stat& st);
// Whether `v` stands for the file a checkpoint covers as `ent`, found at
// `st` now.
bool vouches(const Vouched& v, const FileEnt& ent, const struct stat& st);

// The files an open vouched for, kept up by the journal's appends
// (FileJournal::set_append_witness) and written out after each.
class Receipt {
 public:
  Receipt(std::string path, const std::array<std::uint8_t, kKey>& key, const std::string& folder_real,
          std::map<std::string, Vouched> files);
  // An append wrote `name` in one write, from `before` to `after`, under
  // its lock; written out at once unless `deferred`, else once flushed.
  void appended(const std::string& name, const struct stat& before, const struct stat& after, bool deferred);
  // The deferred appends so far were flushed.
  void flushed();
  // Written as it stands: for files the open knew by an own append's stat
  // under another checkpoint, or by its own digest, this one's receipt at
  // once. False when it could not be written.
  bool write_now();

 private:
  bool write_out();
  std::mutex mu_;
  std::string path_, key_, folder_;
  std::map<std::string, Vouched> files_;
  bool unwritten_ = false;  // a deferred append moved a file's stat since the last write
};

}  // namespace orvane::checkpoint
