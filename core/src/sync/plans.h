// The sync engine's planning functions: which files a pass pulls, pushes,
// sweeps and reads, and the totals its progress shows. They work on the
// engine's memory (sync/memory.h) and read the store; none sends anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "cloud/archive_files.h"
#include "cloud/cloud_api.h"
#include "store/store.h"
#include "sync/memory.h"

namespace orvane::sync {

// The name has an entry in "remote" that is not marked unlisted.
bool is_listed(const cloud::CloudState& state, std::string_view name);
// The name's entry, listed or not; none without one.
std::optional<cloud::Entry> entry(const cloud::CloudState& state, std::string_view name);

// ------------------------------------------------------------- pulling

// The rows the listed batches still listed in "remote" name, per device
// (regrouped coverage left out).
RangeMap listed_batch_rows(const Memory& m);
// What to download, in order: packs for devices missing at least 1,000
// listed rows, then the batches with rows the log lacks, the failed ones
// and this device's own batches not vouched for (200 at most), by name.
std::vector<std::string> pull_queue(const Memory& m, const Store& store);
// Sets the rows each name brings (counting rows once over the list) and the
// pull totals.
void plan_pull(Memory& m, const Store& store, const std::vector<std::string>& names);
// Records a pack as refused and queues the batches that overlap it.
void pack_refused(Memory& m, const Store& store, std::string_view name);
// One download a name, in order, up to the first name without an entry.
std::vector<HttpRequest> downloads(const Memory& m, const cloud::Tokens& tokens, std::vector<std::string> names,
                                   bool as_bytes);

// ------------------------------------------------------------- pushing

// The push totals: per device of the log, the rows up to its top that no
// listed batch or regrouped file publishes. Then the step: PushPresence
// while an attached presence waits, else PushFacts.
void plan_push(Memory& m, const Store& store);

// ------------------------------------------------------------- blobs

// Fills the blob queues: held blobs the cloud lacks go up, wanted blobs the
// cloud has come down; forgets the failures of blobs no longer wanted.
// An error of the blob keeper ends it, the step unchanged.
Result<void> plan_blobs(Memory& m, Store& store);

// ------------------------------------------------------------- sweeping and archives

// Chooses the old files to read for the sweep (at most 200 and the empty
// regrouped files they free), then ReadOld.
void plan_sweep(Memory& m, const Store& store);
// The selected files not among `usable` wait 1, 2, 4 ... 256 passes before
// they are chosen again; the usable ones wait no more.
void note_sweep_stuck(Memory& m, const std::vector<archive::OldFile>& usable);
// The archive files to read: those the store wants, those to compare with
// own rows, and those whose rows may then leave the journal; then
// ReadArchive.
void plan_archive_read(Memory& m, const Store& store);

}  // namespace orvane::sync
