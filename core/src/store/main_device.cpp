// The main device: the one access point that does the installation-wide
// upkeep (packs). Devices declare that they can; the "main_device" setting
// picks one, else the first to declare serves.
#include "store/store.h"
#include "base/text.h"

namespace orvane {

namespace {
std::string access_point_entity(std::string_view device) { return "access_point:" + std::string(device); }
}  // namespace

Result<void> Store::declare_main_capable() {
  const std::string e = access_point_entity(device_);
  const json::Value* v = value_of(e, "main_capable");
  // A second declaration writes nothing, so the standing fact keeps its time. main_device() ranks
  // devices by that time, and writing true again would move this one back.
  if (v && v->is_boolean() && v->get<bool>()) return {};
  Rows rows;
  rows.emplace_back("main_capable", json::Value(true));
  // The kind goes in with the first facts of the entity; an access point that has facts already is
  // not given it again.
  if (log_.facts_of(e).empty()) rows.emplace_back("kind", json::Value("access_point"));
  return write(e, std::move(rows));
}

std::optional<Store::AccessPoint> Store::main_device() {
  std::vector<AccessPoint> candidates;
  for (AccessPoint& ap : list_access_points()) {
    if (ap.archived) continue;
    const json::Value* v = value_of(access_point_entity(ap.id), "main_capable");
    if (v && v->is_boolean() && v->get<bool>()) candidates.push_back(std::move(ap));
  }
  // A named device that is archived or not capable is no candidate, so the setting is then passed
  // over and the earliest declaration decides.
  if (auto chosen = str_view(store::system::kSettings, "main_device"))
    for (AccessPoint& ap : candidates)
      if (ap.id == *chosen) return std::move(ap);
  const AccessPoint* first = nullptr;
  std::int64_t first_ts = 0;
  for (const AccessPoint& ap : candidates) {
    const std::int64_t ts = log_.winner(access_point_entity(ap.id), "main_capable")->ts;
    // With times 50, 40 and 40 the two at 40 tie, and the smaller id wins whatever order the list
    // came in.
    if (!first || ts < first_ts || (ts == first_ts && ap.id < first->id)) {
      first = &ap;
      first_ts = ts;
    }
  }
  if (!first) return std::nullopt;
  return *first;
}

Result<void> Store::set_main_device(std::optional<std::string_view> device) {
  json::Value v(nullptr);
  if (device && !is_blank(*device)) v = std::string(trim_white_space(*device));
  return w1(store::system::kSettings, "main_device", std::move(v));
}

}  // namespace orvane
