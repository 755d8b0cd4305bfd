// The keepers the host gives the store for blobs and archive copies
// (kept in its CloudSide, store/cloud/cloud_side.h). The keepers are
// replaced whole when the host opens the store; a store opened without
// them keeps both in memory.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "cloud/blobs.h"
#include "cloud/copies.h"
#include "store/store.h"

namespace orvane::keepers {

void with_blobs(Store& store, std::shared_ptr<Blobs> blobs);
void with_archive_copies(Store& store, std::shared_ptr<ArchiveCopies> copies);
Blobs& blobs(const Store& store);
ArchiveCopies& archive_copies(const Store& store);
// Keeps bytes only when they hash to their name: else the sync error
// "blob {hash}: content does not match its hash" and nothing is kept.
Result<void> put_blob(Store& store, std::string_view hash, std::string_view bytes);

}  // namespace orvane::keepers
