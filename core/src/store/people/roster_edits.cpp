/*
 * Applies small edits to participants and access points, each ending in a single attribute write.
 * Participant edits first require the id to exist, whereas access point edits only build an entity
 * id from the trimmed device id and do not look it up. A setting is cleared by writing null.
 */
#include "store/people/roster_edits.h"

#include "base/text.h"
#include "model/participant.h"
#include "store/entities.h"
#include "store/people/participants.h"
#include "store/system.h"

namespace orvane {

namespace {

Result<std::string> access_point_entity(std::string_view device) {
  const std::string_view d = trim_white_space(device);
  if (d.empty()) return store::invalid("device", "empty device id");
  return "access_point:" + std::string(d);
}

}  // namespace

Result<void> roster_edits::archive_participant(Store& store, std::string_view id, bool archived) {
  ORV_TRY(participants::require_participant(store, id));
  // The flag is not consulted, so bringing the system participant back is refused as well.
  if (id == store::system::kParticipant) return store::invalid("participant", "the system participant stays");
  return store.w1(id, "archived", json::Value(archived));
}

Result<void> roster_edits::set_heartbeat_view(Store& store, std::string_view participant,
                                              std::optional<std::string_view> view) {
  ORV_TRY(participants::require_participant(store, participant));
  if (!view) return store.w1(participant, "heartbeat_view", json::Value());
  // The view must be live when it is set. If it is deleted later the stored id remains, and
  // get_participant leaves it out on reading.
  if (!entities::is_kind(store, *view, "view") || entities::is_deleted(store, *view))
    return store::invalid("view", "no view " + std::string(*view));
  return store.w1(participant, "heartbeat_view", std::string(*view));
}

Result<void> roster_edits::rename_access_point(Store& store, std::string_view device, std::string_view name) {
  ORV_ASSIGN(std::string e, access_point_entity(device));
  const std::string_view n = trim_white_space(name);
  return store.w1(e, "name", n.empty() ? json::Value() : json::Value(std::string(n)));
}

Result<void> roster_edits::archive_access_point(Store& store, std::string_view device, bool archived) {
  ORV_ASSIGN(std::string e, access_point_entity(device));
  return store.w1(e, "archived", json::Value(archived));
}

}  // namespace orvane
