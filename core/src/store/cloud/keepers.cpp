/*
 * Swaps and hands out the two keepers held in the store's CloudSide. The getters give references
 * into the shared pointers there, so one taken before a with_ call may dangle after it; ask again
 * instead.
 */
#include "store/cloud/keepers.h"

#include <utility>

#include "store/cloud/cloud_side.h"

namespace orvane::keepers {

void with_blobs(Store& store, std::shared_ptr<Blobs> blobs) { store.state<CloudSide>().blobs = std::move(blobs); }

void with_archive_copies(Store& store, std::shared_ptr<ArchiveCopies> copies) {
  store.state<CloudSide>().copies = std::move(copies);
}

Blobs& blobs(const Store& store) { return *store.state<CloudSide>().blobs; }

ArchiveCopies& archive_copies(const Store& store) { return *store.state<CloudSide>().copies; }

Result<void> put_blob(Store& store, std::string_view hash, std::string_view bytes) {
  return blobs::put_checked(*store.state<CloudSide>().blobs, hash, bytes);
}

}  // namespace orvane::keepers
