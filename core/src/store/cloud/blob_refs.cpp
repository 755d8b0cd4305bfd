#include "store/cloud/blob_refs.h"

#include "cloud/blobs.h"
#include "model/item.h"
#include "store/cloud/cloud_side.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/reads.h"

namespace orvane::blob_refs {

namespace {

// Walks the references once: each hash with whether its item passes `test`
// (avatars always do).
template <class Add>
void each_reference(const Store& store, const std::vector<std::string_view>& ids,
                    const std::function<bool(std::string_view)>& test, Add&& add) {
  // Not the item index: a pass with nothing new on a large folder would
  // spend most of its time building it.
  for (std::string_view id : ids) {
    auto kind = reads::str_view(store, id, "kind");
    if (!kind) continue;
    if (*kind == "item") {
      // Most items carry no attachment: the test (which may ask whether the
      // item is archived) runs only for those that do.
      std::optional<bool> live, passes;
      for (const auto& af : store.log().attrs_with_prefix(id, "attachment/")) {
        if (!std::string_view(af.attr).starts_with("attachment/")) break;
        if (!af.fact.v.is_object()) continue;
        if (!live) live = !entities::is_deleted(store, id);
        if (!*live) break;
        auto a = json::read<Attachment>(json::In(af.fact.v));
        if (!a.ok() || !blobs::is_reference(a.value().hash)) continue;
        if (!passes) passes = test(id);
        add(a.value().hash, *passes);
      }
    } else if (*kind == "participant" && !entities::is_deleted(store, id)) {
      if (auto avatar = reads::str_view(store, id, "avatar"); avatar && blobs::is_reference(*avatar))
        add(std::string(*avatar), true);
    }
  }
}

bool wanted_here(const Store& store, std::string_view id) {
  return !archiving::is_archived(store, id) || store.state<CloudSide>().archive.opened.count(std::string(id)) > 0;
}

}  // namespace

BlobRefs blob_refs(const Store& store) { return blob_refs_of(store, store.log().blob_candidates()); }

BlobRefs blob_refs_of(const Store& store, const std::vector<std::string_view>& ids) {
  BlobRefs out;
  each_reference(store, ids, [&store](std::string_view id) { return wanted_here(store, id); },
                 [&out](const std::string& hash, bool wanted) {
                   out.referenced.insert(hash);
                   if (wanted) out.to_fetch.insert(hash);
                 });
  return out;
}

std::set<std::string> referenced_blobs_where(const Store& store, const std::function<bool(std::string_view)>& test) {
  std::set<std::string> out;
  each_reference(store, store.log().blob_candidates(), test, [&out](const std::string& hash, bool passes) {
    if (passes) out.insert(hash);
  });
  return out;
}

std::set<std::string> referenced_blobs(const Store& store) {
  return referenced_blobs_where(store, [](std::string_view) { return true; });
}

std::set<std::string> blobs_to_fetch(const Store& store) {
  return referenced_blobs_where(store, [&store](std::string_view id) { return wanted_here(store, id); });
}

}  // namespace orvane::blob_refs
