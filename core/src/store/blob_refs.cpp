/*
 * Gathers the blob hashes that live items' attachments and live participants' avatars refer to, as
 * a set, so a hash used twice appears once. Both narrower functions run the same walk and differ
 * only in the test they pass for items. Avatars never go through that test, so they are in either
 * result.
 */
#include "store/blob_refs.h"

#include "cloud/blobs.h"
#include "model/item.h"

namespace orvane::blob_refs {

std::set<std::string> referenced_blobs_where(const Store& store, const std::function<bool(std::string_view)>& test) {
  std::set<std::string> out;
  auto index = store.index();
  for (const std::string& id : index->of_kind("item")) {
    if (store.is_deleted(id) || !test(id)) continue;
    for (const auto& af : store.log().attrs_with_prefix(id, "attachment/")) {
      // Ends the scan at the first name outside the prefix, which relies on attachment facts being
      // adjacent.
      if (!std::string_view(af.attr).starts_with("attachment/")) break;
      if (!af.fact.v.is_object()) continue;
      auto a = json::read<Attachment>(json::In(af.fact.v));
      if (a.ok() && blobs::is_reference(a.value().hash)) out.insert(a.value().hash);
    }
  }
  for (const std::string& id : index->of_kind("participant")) {
    if (store.is_deleted(id)) continue;
    if (auto avatar = store.str_view(id, "avatar"); avatar && blobs::is_reference(*avatar))
      out.insert(std::string(*avatar));
  }
  return out;
}

std::set<std::string> referenced_blobs(const Store& store) {
  return referenced_blobs_where(store, [](std::string_view) { return true; });
}

std::set<std::string> blobs_to_fetch(const Store& store) {
  const auto& opened = store.kept().archive.opened;
  // An archived item counts only while its id is in `opened`; other live items always pass.
  return referenced_blobs_where(store, [&](std::string_view id) {
    return !store.is_archived(id) || opened.count(std::string(id)) > 0;
  });
}

}  // namespace orvane::blob_refs
