// The presence records of the other devices, as the sync downloads them,
// and the node list the web view shows from them (store/cloud/presences.cpp).
// The map is empty when a store opens; only the sync engine fills it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/presence.h"
#include "store/store.h"

namespace orvane::presences {

// Keeps the record under its device, with the revision of the file it came
// from, in place of any earlier one.
void set_presence(Store& store, std::string revision, Presence record);
// Forgets every device `keep` answers no for.
void retain_presence(Store& store, const std::function<bool(std::string_view)>& keep);
const PresenceMap& presence_map(const Store& store);
// The other devices with their verdicts at the store's time, by label then
// device: neither this device nor one whose access point is archived.
std::vector<NodeStatus> node_health(Store& store);
// The same as one compact JSON array.
std::string node_health_json(Store& store);

}  // namespace orvane::presences
