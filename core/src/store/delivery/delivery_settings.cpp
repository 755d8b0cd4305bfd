// The sealing fold of a project's delivery settings: a settings batch
// counts only when a trusted person wrote it, once a person has sealed the
// settings with an authorised batch. Recomputed from the project's facts on
// every call.
#include "store/delivery/delivery_settings.h"

#include <algorithm>
#include <array>

#include "store/store.h"

namespace orvane {

namespace {

constexpr std::array<std::string_view, 19> kSettingsAttrs = {
    "stavel_enabled",
    "stavel_product",
    "stavel_test_command",
    "stavel_owner",
    "stavel_co_owners",
    "stavel_owner_github",
    "stavel_coordinator",
    "stavel_coordinators_github",
    "stavel_coordinator_assignees",
    "stavel_fix_assignee",
    "stavel_automation_assignee",
    "stavel_automation_workflow_assignee",
    "stavel_escalation_assignee",
    "stavel_release_note_writer",
    "stavel_release_note_reviewer",
    "stavel_human_reviewer",
    "stavel_review_angles",
    "stavel_release_angles",
    "stavel_release_angle_reviewers",
};
constexpr std::string_view kAuthorization = "stavel_authorization";

bool is_settings_attr(std::string_view a) {
  return std::find(kSettingsAttrs.begin(), kSettingsAttrs.end(), a) != kSettingsAttrs.end();
}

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
    any_person = any_person || s.is_person(o);
  }
  return !any_person;
}

}  // namespace

delivery_settings::StavelSealed delivery_settings::trusted_stavel_sealed(const Store& store, std::string_view project) {
  std::vector<const Fact*> facts;
  for (const Fact& f : store.log().facts_of(project))
    if (f.a == kAuthorization || is_settings_attr(f.a)) facts.push_back(&f);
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
      if (facts[k]->a == kAuthorization) auth = facts[k];
    const bool human = store.is_person(head.by);
    bool kind_allowed = true;
    if (auth)
      kind_allowed = auth->v.is_string() && (auth->v.get_ref<const std::string&>() == "person" ||
                                             auth->v.get_ref<const std::string&>() == "app");
    const bool trusted = human && kind_allowed && owner_allows(store, out.values, head.by);
    const bool counts = out.sealed ? trusted : (!auth || trusted);
    if (counts) {
      if (auth) out.sealed = true;
      for (std::size_t k = i; k < end; ++k)
        if (facts[k]->a != kAuthorization) out.values[facts[k]->a] = facts[k]->v;
    }
    i = end;
  }
  return out;
}

}  // namespace orvane
