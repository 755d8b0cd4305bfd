/*
 * Keeps one presence record per device in the store's CloudSide and turns the map into the node
 * list. node_health joins the records with the access points' names and archived flags, and the
 * JSON form is made from its result.
 */
#include "store/cloud/presences.h"

#include "store/cloud/cloud_side.h"
#include "store/people/access_points.h"

namespace orvane::presences {

void set_presence(Store& store, std::string revision, Presence record) {
  // Copied out first: the record is moved into the map's value below, and its device must still be
  // readable as the key.
  std::string device = record.device;
  store.state<CloudSide>().presence.insert_or_assign(std::move(device),
                                                    std::make_pair(std::move(revision), std::move(record)));
}

void retain_presence(Store& store, const std::function<bool(std::string_view)>& keep) {
  std::erase_if(store.state<CloudSide>().presence, [&keep](const auto& entry) { return !keep(entry.first); });
}

const PresenceMap& presence_map(const Store& store) { return store.state<CloudSide>().presence; }

std::vector<NodeStatus> node_health(Store& store) {
  const PresenceMap& map = store.state<CloudSide>().presence;
  if (map.empty()) return {};
  std::vector<KnownDevice> known;
  for (access_points::AccessPoint& ap : access_points::list_access_points(store))
    known.push_back({std::move(ap.id), std::move(ap.name), std::move(ap.label), ap.archived});
  return presence::node_list(map, known, store.device_id(), store.now());
}

std::string node_health_json(Store& store) { return presence::node_list_json(node_health(store)); }

}  // namespace orvane::presences
