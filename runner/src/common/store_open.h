// Opening the store of the data folder: under this process's device slot
// ("devices/{n}"), over the folder's "facts" journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_slots.h"
#include "common/failure.h"
#include "store/store.h"

namespace orvane::runner {

// What the store openers give: the store and the slot it writes under.
// The slot stays claimed while `slot.lock` is held; release() frees it and
// drops the store.
struct RunnerContext {
  std::unique_ptr<Store> store;
  DeviceSlot slot;

  void release() {
    slot.lock.release();
    store.reset();
  }
  // For a command the process ends after: frees the slot and keeps the
  // store to the end of the process, whose exit hands its memory back far
  // faster than freeing a large store piece by piece. The store keeps no
  // file open between writes and every write is whole once it returns, so
  // nothing is left unwritten. Starts the checkpoint's writer an open
  // left for the exit (renew_checkpoint_at_exit).
  void release_for_exit();
};

// For a command that opens the store and ends: while it lives, each of
// malloc's heaps grows by 64 MiB at a time instead of by the few pages
// asked for. Every growth takes the mapping lock for writing, and the
// threads decoding the checkpoint queue their page faults behind it; only
// address room is taken ahead, pages count once touched. Not for a
// long-lived process: setting it leaves malloc's large-block threshold
// fixed for the rest of the process, which later requests pay for.
class WideHeapGrowth {
 public:
  WideHeapGrowth();
  ~WideHeapGrowth();
  WideHeapGrowth(const WideHeapGrowth&) = delete;
  WideHeapGrowth& operator=(const WideHeapGrowth&) = delete;
};

// The zone the store's local dates follow: "TZ" when set and not empty,
// else the system's zone name when it has one.
std::optional<std::string> time_zone_name();

// Creates "facts", "blobs" and "archive" under the data folder (failure:
// "journal: {system text}") and opens the store over the file journal of
// "facts" as `device`, with the system clock and the zone time_zone_name()
// gives (an unknown zone is ignored).
// `index_first`: for a command that reads the whole index anyway (a
// listing of every item); built before the repair pass, which then takes
// its children map from it rather than walking the log for one.
TextResult<std::unique_ptr<Store>> open_store(const std::filesystem::path& data_dir, const std::string& device,
                                              bool index_first = false);

// The checkpoint of the folder's journal in the user's cache folder; none
// without a cache folder or a "facts" folder.
std::optional<std::string> checkpoint_file(const std::filesystem::path& data_dir);

// Writes the folder's checkpoint again when its journal holds at least
// `min_bytes` it does not cover. Reads the journal without its lock; a
// failure is only reported on `err` (null: not at all), since the journal
// keeps everything.
void renew_checkpoint(const std::filesystem::path& data_dir, std::uint64_t min_bytes, std::ostream* err);

// renew_checkpoint(data_dir, 0, nullptr) in a child process, so the command
// that opened the store need not wait for it: the child keeps none of this
// process's descriptors, terminal or output. The checkpoint is written
// through a temporary file and a rename, so a child killed leaves the old
// one or none. Written here when no child can be had; none started while
// one still runs.
void renew_checkpoint_aside(const std::filesystem::path& data_dir);
// The word that makes this program that child (run_checkpoint_writer), and
// what the child does: 0 once it tried, 2 for other arguments.
inline constexpr std::string_view kCheckpointWriterWord = "--renew-checkpoint";
int run_checkpoint_writer(const std::vector<std::string>& args);
// Called by the program's main, which answers that word: from then on the
// child is a fresh process of it, not a fork (a program that does not
// answer it, as a test, would run itself again).
void start_checkpoint_writer_as_this_program();
// Waits for the child renew_checkpoint_aside started, if any; whether there
// was one.
bool wait_for_checkpoint_writer();
// For a command that ends once its work is done: a checkpoint an open of
// this process finds worth writing again is handed to its writer by
// RunnerContext::release_for_exit(), after the work, not in the open: a
// child started in the open took cores from the work left.
void renew_checkpoint_at_exit();

// Claims the lowest free slot of the data folder and opens the store as its
// device. After a failure no slot stays claimed.
TextResult<RunnerContext> open_device_store(const std::filesystem::path& data_dir, bool index_first = false);
TextResult<RunnerContext> open_device_store(bool index_first = false);

// open_device_store, for a command that records itself as an access point
// of the data folder with `role` ("runner", "mcp", "import").
TextResult<RunnerContext> open_runner_store(const std::filesystem::path& data_dir, std::string_view role);
TextResult<RunnerContext> open_runner_store(std::string_view role);

}  // namespace orvane::runner
