#include "store/cloud/keepers.h"

#include <utility>

#include "store/cloud/cloud_side.h"

namespace orvane::keepers {

void with_blobs(Store& store, std::shared_ptr<Blobs> blobs) { store.cloud_side().blobs = std::move(blobs); }

void with_archive_copies(Store& store, std::shared_ptr<ArchiveCopies> copies) {
  store.cloud_side().copies = std::move(copies);
}

Blobs& blobs(const Store& store) { return *store.cloud_side().blobs; }

ArchiveCopies& archive_copies(const Store& store) { return *store.cloud_side().copies; }

Result<void> put_blob(Store& store, std::string_view hash, std::string_view bytes) {
  return blobs::put_checked(*store.cloud_side().blobs, hash, bytes);
}

}  // namespace orvane::keepers
