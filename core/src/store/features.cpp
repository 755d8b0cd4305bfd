// Product feature switches: one boolean fact per switch on the entity
// "settings", so a switch travels to every device with the log.
#include "model/lists.h"
#include "store/store.h"

namespace orvane {

namespace {
std::string switch_attr(std::string_view name) { return "feature/" + std::string(name); }
}  // namespace

const std::vector<std::string_view>& Store::known_features() {
  static const std::vector<std::string_view> names = {"software_development", "smart_next", "triage",
                                                      "claude_sessions"};
  return names;
}

bool Store::feature_enabled(std::string_view name) const {
  const json::Value* v = value_of(store::system::kSettings, switch_attr(name));
  return v && v->is_boolean() && v->get<bool>();
}

std::vector<Feature> Store::features() const {
  std::vector<Feature> out;
  for (std::string_view name : known_features()) {
    Feature f;
    f.key = std::string(name);
    f.enabled = feature_enabled(name);
    if (const Fact* w = log_.winner(store::system::kSettings, switch_attr(name))) {
      f.changed_by = w->by;
      f.changed_at = w->ts;
    }
    out.push_back(std::move(f));
  }
  return out;
}

Result<void> Store::set_feature(std::string_view name, bool on) {
  bool known = false;
  std::string list;
  for (std::string_view k : known_features()) {
    known = known || k == name;
    if (!list.empty()) list += ", ";
    list += k;
  }
  if (!known) return store::invalid("feature", "unknown feature “" + std::string(name) + "”; known: " + list);
  return w1(store::system::kSettings, switch_attr(name), json::Value(on));
}

std::uint64_t Store::open_tickets_and_bugs() const {
  std::uint64_t n = 0;
  const auto snapshot = index();
  for (const std::string& e : snapshot->of_kind("item")) {
    if (is_deleted(e)) continue;
    const ItemType t = type_of(e);
    if (t != ItemType::Bug && t != ItemType::Ticket) continue;
    if (status_group(e) != StatusGroup::Closed) ++n;
  }
  return n;
}

}  // namespace orvane
