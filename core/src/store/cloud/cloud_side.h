// What the store keeps of the cloud beside the facts: the archive's state,
// the other devices' presence records, the table of this device's rows and
// the keepers of blobs and archive copies. The store holds one, made when
// it opens (Store::state<CloudSide>()); only store/cloud/*.cpp and the store's
// own blob and copy accessors look inside.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/blobs.h"
#include "cloud/copies.h"
#include "cloud/presence.h"
#include "log/ranges.h"
#include "store/store.h"

namespace orvane {

struct OwnRows;

// What the store keeps about archiving beyond the facts (store/cloud/archiving.h).
struct ArchiveState {
  using RowKey = std::pair<std::string, std::uint64_t>;  // (device, seq)
  // Tickets opened while archived: their rows stay in the log.
  std::set<std::string> opened;
  // Per device, the rows the catalog's files hold.
  RangeMap index;
  RangeMap evicted;
  RangeMap adopted;
  // This device's rows whose publication the sync has not proven yet.
  RangeSet own_unproven;
  // Archive file paths whose rows do not count as sealed: the lost files,
  // which the cloud folder lacks and of which no valid copy is held.
  std::set<std::string> unsealed;
  // Catalog files the cloud folder lacks: a valid copy is held (upload it
  // again), or the host holds the copy (ask for it).
  std::set<std::string> upload_again;
  std::set<std::string> ask_host;
  std::set<std::string> cloud_names;  // what the last listing gave
  // (file path, row) pairs read back from archive files, waiting to leave
  // the journal; the retry list holds those whose copy was not yet written.
  std::vector<std::pair<std::string, RowKey>> read_back;
  std::vector<std::pair<std::string, RowKey>> retry;
  std::optional<std::int64_t> last_auto_run;
  // The log version at which the archive was last settled.
  std::optional<std::uint64_t> settled_at;
  bool index_loaded = false;
};

struct CloudSide {
  ArchiveState archive;
  // The other devices' presence records (store/cloud/presences.h).
  PresenceMap presence;
  // This device's rows by number (store/cloud/remote.cpp), built again when
  // the log changed; a read of a shared store may build it.
  mutable std::mutex own_rows_mu;
  mutable std::shared_ptr<const OwnRows> own_rows;
  // Replaced whole when the host opens the store; in memory until then.
  std::shared_ptr<Blobs> blobs = std::make_shared<MemoryBlobs>();
  std::shared_ptr<ArchiveCopies> copies = std::make_shared<MemoryCopies>();
};

template <>
CloudSide& Store::state<CloudSide>();
template <>
const CloudSide& Store::state<CloudSide>() const;

}  // namespace orvane
