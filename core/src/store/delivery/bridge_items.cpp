/*
 * Judges whether a bridge stands behind an item by the author of its winning facts, so that text
 * alone is never proof.
 */
#include "store/delivery/markers.h"

#include <array>

#include "store/people/participants.h"
#include "store/store.h"

namespace orvane {

bool store::bridge_wrote_description(const Store& s, std::string_view id) {
  const Fact* d = s.log().winner(id, "description");
  return d && participants::is_bridge_service(s, d->by);
}

bool store::is_bridge_item(const Store& s, std::string_view id) {
  if (const Fact* kind = s.log().winner(id, "kind"); kind && participants::is_stavel_bridge(s, kind->by)) return true;
  const Fact* d = s.log().winner(id, "description");
  // The markers are searched only in a string description this bridge wrote; the same marker typed
  // by someone else does not count, and a missing description gives false.
  if (!d || !d->v.is_string() || !participants::is_stavel_bridge(s, d->by)) return false;
  const std::string& text = d->v.get().get_ref<const std::string&>();
  constexpr std::array<std::string_view, 3> kMarkers = {"qor-stavel:angle", "qor-stavel:consolidation",
                                                        "qor-stavel:post-deploy-validation"};
  for (std::string_view marker : kMarkers)
    if (text.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace orvane
