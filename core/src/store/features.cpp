// Product feature switches: one boolean fact per switch on the entity
// "settings", so a switch travels to every device with the log.
#include "store/features.h"

#include "model/lists.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/system.h"

namespace orvane {

namespace {
// The reads and the write both build the attribute name here, so they cannot drift apart: "triage"
// becomes "feature/triage".
std::string switch_attr(std::string_view name) { return "feature/" + std::string(name); }
}  // namespace

const std::vector<std::string_view>& features::known_features() {
  static const std::vector<std::string_view> names = {"software_development", "smart_next", "triage",
                                                      "claude_sessions"};
  return names;
}

bool features::feature_enabled(const Store& store, std::string_view name) {
  const json::Value* v = reads::value_of(store, store::system::kSettings, switch_attr(name));
  // A switch without a fact, or with a value that is not a JSON boolean, such as the text "true",
  // counts as off.
  return v && v->is_boolean() && v->get<bool>();
}

std::vector<Feature> features::features(const Store& store) {
  std::vector<Feature> out;
  for (std::string_view name : features::known_features()) {
    Feature f;
    f.key = std::string(name);
    f.enabled = features::feature_enabled(store, name);
    // A switch with no winning fact is still listed, as off and with changed_by and changed_at
    // left at their defaults.
    if (const Fact* w = store.log().winner(store::system::kSettings, switch_attr(name))) {
      f.changed_by = w->by;
      f.changed_at = w->ts;
    }
    out.push_back(std::move(f));
  }
  return out;
}

Result<void> features::set_feature(Store& store, std::string_view name, bool on) {
  bool known = false;
  std::string list;
  // The loop runs on after a match because it also gathers the names for the error text. An
  // unknown name is refused before anything is written.
  for (std::string_view k : features::known_features()) {
    known = known || k == name;
    if (!list.empty()) list += ", ";
    list += k;
  }
  if (!known) return store::invalid("feature", "unknown feature “" + std::string(name) + "”; known: " + list);
  return store.w1(store::system::kSettings, switch_attr(name), json::Value(on));
}

std::uint64_t features::open_tickets_and_bugs(const Store& store) {
  std::uint64_t n = 0;
  // Held for the whole loop: of_kind returns a reference into the snapshot, which must outlive the
  // walk even if the store builds a newer one.
  const auto snapshot = store.index();
  for (const Sym& e : snapshot->of_kind("item")) {
    // The kind list includes deleted entities, so they are dropped here.
    if (entities::is_deleted(store, e)) continue;
    const ItemType t = entities::type_of(store, e);
    if (t != ItemType::Bug && t != ItemType::Ticket) continue;
    if (status::status_group(store, e) != StatusGroup::Closed) ++n;
  }
  return n;
}

}  // namespace orvane
