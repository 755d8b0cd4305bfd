/*
 * Parses the downloaded text into a batch and applies it to the store.
 */
#include "sync/ingest.h"

#include "cloud/batches.h"
#include "store/cloud/remote.h"

namespace orvane::sync {

Result<std::size_t> ingest_batch(Store& store, std::string_view text) {
  return remote::apply_remote(store, read_batch(text));
}

}  // namespace orvane::sync
