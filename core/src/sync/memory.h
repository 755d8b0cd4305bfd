// What the sync engine keeps during one pass: its saved state, the step it
// is at and the working set the planner and the answer side share. Nothing
// here but the CloudState outlives the pass. The planning functions
// (sync/plans.h) work on it and on the store alone: no input or output.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_api.h"
#include "cloud/cloud_state.h"
#include "store/cloud/archiving.h"

namespace orvane::sync {

enum class Step : std::uint8_t {
  Refresh,
  PushPresence,
  ChooseListing,
  StartCursor,
  ListPage,
  Changes,
  PushFacts,
  Pull,
  PushBlobs,
  PullBlobs,
  PullPresence,
  CleanDuplicates,
  ReadRegrouped,
  PushPacks,
  PushArchive,
  ReadOld,
  CompareArchives,
  PushRegroup,
  CheckRegroup,
  Delete,
  ReadArchive,
  Done,
};

enum class SyncPhase : std::uint8_t { Listing, Pushing, Pulling, Blobs, Presence, Done };
SyncPhase phase_of(Step step);
std::string_view phase_word(SyncPhase phase);
// The download steps, whose requests go out together within the window;
// every other step has one request out at a time.
bool runs_in_parallel(Step step);

// Progress of the pass, as the planner and the answer side count it.
struct PassCounts {
  std::uint64_t listed = 0;
  std::uint64_t push_facts_total = 0, push_batches_total = 0;
  std::uint64_t pull_facts_total = 0, pull_batches_total = 0;
  std::uint64_t pull_facts_done = 0, pull_batches_done = 0;
  std::uint64_t push_blobs_total = 0, pull_blobs_total = 0;
};

// The working set of one pass. Queues are first in, first out.
struct PassSet {
  std::deque<std::string> pull;
  std::deque<std::string> blob_push;  // blob names, without "blobs/"
  std::deque<std::string> blob_pull;
  std::deque<std::pair<std::string, std::string>> presence;  // (device, listed revision)
  std::deque<std::string> regrouped_read;
  std::deque<std::string> old_files;
  std::deque<std::string> compare;
  std::deque<std::string> deletes;
  std::deque<std::string> archive_read;

  // Names downloaded or uploaded again in this pass: never queued twice.
  std::set<std::string> fetched;
  // The fact batches the listing found, then those uploaded in the pass.
  std::vector<std::string> listed_batches;
  // Rows each pulled file brings that the store does not hold.
  std::map<std::string, std::uint64_t> rows_per_file;

  // The sweep's archive claims, its selection (consumed by
  // note_sweep_stuck), and what it read.
  std::vector<archiving::ArchiveClaim> claims;
  std::vector<std::string> sweep_selection;
  std::vector<archive::OldFile> old_read;
  std::map<std::string, std::map<archive::RowKey, Fact>> archive_facts_read;  // by archive file
  RangeMap archive_rows_read;
  // Archive files read in this pass whose rows may leave the journal.
  std::map<std::string, archiving::ArchiveClaim> take_out;

  // 0: packs and archive uploads next; 1: the sweep; 2: the blobs.
  int after_pull = 0;
  bool presence_pushed = false;
  bool packs_planned = false;

  PassCounts counts;
};

struct Memory {
  cloud::CloudState state;
  PassSet pass;
  Step step = Step::ChooseListing;
  // Borrowed from the engine for its lifetime.
  const cloud::CloudApi* api = nullptr;
  bool probing = false;
  bool state_changed = false;
  bool has_presence = false;

  // The state must be written back (never while probing).
  void changed() {
    if (!probing) state_changed = true;
  }
};

}  // namespace orvane::sync
