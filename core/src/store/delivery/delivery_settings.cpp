// The sealing fold of a project's delivery settings: a settings batch
// counts only when a trusted person wrote it, once a person has sealed the
// settings with an authorised batch. Recomputed from the project's facts on
// every call.
#include "store/delivery/delivery_settings.h"

#include <algorithm>

#include "store/store.h"
#include "store/entities.h"
#include "store/people/participants.h"

namespace orvane {

namespace {

// The author may change the settings as far as the owners go: one of them,
// or nobody human owns the project yet.
bool owner_allows(const Store& s, const std::map<std::string, json::Value>& values, std::string_view author) {
  std::vector<std::string> owners;
  if (auto o = values.find("stavel_owner"); o != values.end() && o->second.is_string())
    owners.push_back(o->second.get<std::string>());
  if (auto c = values.find("stavel_co_owners"); c != values.end() && c->second.is_array())
    for (const json::Value& v : c->second)
      if (v.is_string()) owners.push_back(v.get<std::string>());
  bool any_person = false;
  for (const std::string& o : owners) {
    if (o == author) return true;
    any_person = any_person || participants::is_person(s, o);
  }
  return !any_person;
}

}  // namespace

delivery_settings::StavelSealed delivery_settings::trusted_stavel_sealed(const Store& store, std::string_view project) {
  std::vector<const Fact*> facts;
  for (const Fact& f : store.log().facts_of(project))
    if (f.a == stavel::kAuthorization || stavel::is_settings_attribute(f.a)) facts.push_back(&f);
  std::stable_sort(facts.begin(), facts.end(), [](const Fact* a, const Fact* b) { return older(*a, *b); });

  StavelSealed out;
  std::size_t i = 0;
  while (i < facts.size()) {
    const Fact& head = *facts[i];
    std::size_t end = i + 1;
    if (head.bat)
      while (end < facts.size() && facts[end]->bat == head.bat && facts[end]->by == head.by &&
             facts[end]->dev == head.dev)
        ++end;
    const Fact* auth = nullptr;
    for (std::size_t k = i; k < end && !auth; ++k)
      if (facts[k]->a == stavel::kAuthorization) auth = facts[k];
    const bool human = participants::is_person(store, head.by);
    bool kind_allowed = true;
    if (auth)
      kind_allowed = auth->v.is_string() && (auth->v.get_ref<const std::string&>() == "person" ||
                                             auth->v.get_ref<const std::string&>() == "app");
    const bool trusted = human && kind_allowed && owner_allows(store, out.values, head.by);
    // Once sealed, a batch must say how its writer was let in: without it,
    // an agent key bound to the owner's id or an import would pass as the owner.
    const bool counts = out.sealed ? (trusted && auth) : (!auth || trusted);
    if (counts) {
      if (auth) out.sealed = true;
      for (std::size_t k = i; k < end; ++k)
        if (facts[k]->a != stavel::kAuthorization) out.values[facts[k]->a] = facts[k]->v;
    }
    i = end;
  }
  return out;
}

Result<void> delivery_settings::stavel_project(const Store& store, std::string_view id) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, id));
  if (type != ItemType::Project) return store::invalid("stavel", "reserved for the project type");
  return {};
}

Result<StavelSettings> delivery_settings::stavel_settings(const Store& store, std::string_view project) {
  ORV_TRY(delivery_settings::stavel_project(store, project));
  return StavelSettings::from_values(delivery_settings::trusted_stavel_sealed(store, project).values);
}

}  // namespace orvane
