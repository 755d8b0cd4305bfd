// Which blobs the store's items and participants name (store/cloud/blob_refs.cpp):
// what the sync uploads, and what this device should hold.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace orvane::blob_refs {

// The hashes the attachments of live items that pass `test` name, with the
// avatars of live participants (the test does not apply to those). Only
// 64 lower-case hex digits count as a name.
std::set<std::string> referenced_blobs_where(const Store& store, const std::function<bool(std::string_view)>& test);
std::set<std::string> referenced_blobs(const Store& store);
// The blobs this device should hold: those of items not archived, or
// archived and opened here, and every avatar.
std::set<std::string> blobs_to_fetch(const Store& store);
// Both sets in one walk: what a sync pass plans its blobs from.
struct BlobRefs {
  std::set<std::string> referenced;
  std::set<std::string> to_fetch;
};
BlobRefs blob_refs(const Store& store);
// The same over the given entities: blob_refs reads only those the log saw
// take in an attachment or an avatar; over every entity it must agree.
BlobRefs blob_refs_of(const Store& store, const std::vector<std::string_view>& ids);

}  // namespace orvane::blob_refs
