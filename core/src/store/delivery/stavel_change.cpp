/*
 * Replaces a project's delivery settings in one pass: the caller is checked first, then the
 * fields, and the store is written last, so a refused field leaves the settings as they were.
 * Input is cleaned before it is judged, and blank entries are mostly dropped rather than refused.
 * The cleaned fields become rows; once the project has been sealed, rows that match the sealed
 * values are taken out again. What remains goes out in one batch with a row telling how the caller
 * was authorised.
 */
#include "store/delivery/stavel_change.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "model/stavel.h"
#include "store/delivery/delivery_settings.h"
#include "store/people/participants.h"
#include "store/reads.h"

namespace orvane {

namespace {

constexpr std::string_view kNotOwner =
    "only a person who owns the project, through a person's key, may change its settings";
constexpr std::string_view kNotKey = "lower-case letters, digits and hyphens";
constexpr std::string_view kNotCoordinator = "not a GitHub login nor an App (<slug>[bot], app/<slug>): ";

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

// Drops leading at signs however many there are: "@@octo" gives "octo" and "@" gives an empty
// view. The result points into the argument, so the caller must keep that text alive.
std::string_view without_ats(std::string_view s) {
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  return s;
}

// Refuses the value when it names no participant, a service, or the
// delivery process's own agent.
Result<void> check_participant(const Store& store, std::string_view attr, std::string_view id) {
  ORV_ASSIGN(const Participant p, participants::require_participant(store, id));
  // The name counts for agents only: a person called "qor-stavel" passes.
  if (p.type == ParticipantType::Service || (p.type == ParticipantType::Agent && p.name == "qor-stavel"))
    return store::invalid(attr, p.name + " is a service: a person or an agent only");
  return {};
}

// A participant slot: trimmed, and an empty one is no participant at all.
Result<void> check_slot(const Store& store, std::string_view attr, const std::optional<std::string>& value) {
  // Checks without changing anything: absent and blank values both pass, and set_stavel trims the
  // value again when it builds the row.
  if (!value) return {};
  const std::string v = trimmed(*value);
  if (v.empty()) return {};
  return check_participant(store, attr, v);
}

// Judges the caller against the settings in force, not the submitted ones, so naming oneself owner
// in the same call does not help. If no current owner is a person, any person with an accepted key
// may change the settings; once one is, the writer must be in the owner list.
Result<void> may_change(const Store& store, const StavelSettings& current) {
  const std::string writer = store.current_author();
  const std::optional<KeyKind>& kind = store.caller().key_kind();
  // No key is the person's own app; an agent-tool session without a key is not.
  const bool key_ok = kind ? *kind == KeyKind::Person : !store.caller().session_mode();
  if (!participants::is_person(store, writer) || !key_ok) return store::invalid("stavel", kNotOwner);
  const std::vector<std::string> owners = current.owner_names();
  const bool person_owns = std::any_of(owners.begin(), owners.end(), [&](const auto& o) { return participants::is_person(store, o); });
  if (person_owns && std::find(owners.begin(), owners.end(), writer) == owners.end())
    return store::invalid("stavel", kNotOwner);
  return {};
}

// Rows whose value is null, false, [] or {} say nothing.
bool says_nothing(const json::Value& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_array() && v.empty()) ||
         (v.is_object() && v.empty());
}

// Null lets says_nothing recognise a cleared text. An empty string would count as a value there
// and be written as a change each time.
json::Value text_or_null(const std::string& s) { return s.empty() ? json::Value(nullptr) : json::Value(s); }

json::Value strings(const std::vector<std::string>& list) {
  json::Value out = json::Value::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

json::Value string_map(const std::map<std::string, std::string>& map) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

// Cleans a list of angles and keeps the order of first appearance: " Perf", "" and "perf" together
// give just "perf". Blanks and repeats are dropped, but one malformed key refuses the whole list.
Result<std::vector<std::string>> angle_keys(std::string_view attr, const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const std::string& a : given) {
    const std::string key = lower_text(trim_white_space(a));
    if (key.empty()) continue;
    if (!stavel::is_key(key)) return store::invalid(attr, std::string(kNotKey) + ": " + key);
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
  }
  return out;
}

}  // namespace

Result<void> delivery_settings::set_stavel(Store& store, std::string_view project, const StavelSettings& s) {
  ORV_TRY(delivery_settings::stavel_project(store, project));
  ORV_ASSIGN(const StavelSettings current, delivery_settings::stavel_settings(store, project));
  ORV_TRY(may_change(store, current));
  // Only an enabled process needs a repository; a disabled one may have its other settings stored
  // without it.
  if (s.enabled) {
    auto repo = reads::str_attr(store, project, "github_repo");
    if (!repo || repo->empty()) return store::invalid("stavel", "the project names no GitHub repository");
  }

  for (const std::string& c : s.co_owners) ORV_TRY(check_slot(store, "stavel_co_owners", c));
  ORV_TRY(check_slot(store, "stavel_owner", s.owner));
  ORV_TRY(check_slot(store, "stavel_coordinator", s.coordinator));
  ORV_TRY(check_slot(store, "stavel_fix_assignee", s.fix_assignee));
  ORV_TRY(check_slot(store, "stavel_automation_assignee", s.automation_assignee));
  ORV_TRY(check_slot(store, "stavel_automation_workflow_assignee", s.automation_workflow_assignee));
  ORV_TRY(check_slot(store, "stavel_escalation_assignee", s.escalation_assignee));
  ORV_TRY(check_slot(store, "stavel_release_note_writer", s.release_note_writer));
  ORV_TRY(check_slot(store, "stavel_release_note_reviewer", s.release_note_reviewer));

  std::map<std::string, std::string> angle_reviewers;
  for (const auto& [k, v] : s.release_angle_reviewers) {
    const std::string key = lower_text(trim_white_space(k));
    const std::string who = trimmed(v);
    if (key.empty() || who.empty()) continue;
    if (!stavel::is_key(key))
      return store::invalid("stavel_release_angle_reviewers", std::string(kNotKey) + ": " + key);
    ORV_TRY(check_participant(store, "stavel_release_angle_reviewers", who));
    // Two spellings of one angle, such as " Perf" and "perf", fall on the same key, and the one
    // read later wins.
    angle_reviewers[key] = who;
  }

  std::vector<std::string> coordinators;
  for (const std::string& c : s.coordinators_github) {
    const std::string t = trimmed(c);
    // A blank entry or a bare "@" is skipped. Anything else has to be accepted by
    // coordinator_login, and the form it returns is what gets stored.
    if (without_ats(t).empty()) continue;
    auto login = stavel::coordinator_login(t);
    if (!login) return store::invalid("stavel_coordinators_github", std::string(kNotCoordinator) + t);
    coordinators.push_back(std::move(*login));
  }

  std::map<std::string, std::string> assignees;
  for (const auto& [k, v] : s.coordinator_assignees) {
    const std::string who = trimmed(v);
    if (who.empty() || without_ats(trim_white_space(k)).empty()) continue;
    auto login = stavel::coordinator_login(k);
    if (!login) return store::invalid("stavel_coordinator_assignees", std::string(kNotCoordinator) + k);
    // Letter case is ignored in the match, but the entry is stored under the coordinator list's
    // spelling: with "Octo" listed, an assignee for "octo" lands under "Octo".
    // stavel_instance_config compares the two exactly and would leave out an entry spelled
    // differently.
    auto found = std::find_if(coordinators.begin(), coordinators.end(),
                              [&](const std::string& c) { return ascii_lower(c) == ascii_lower(*login); });
    // An assignee for a login that is not listed is dropped without an error, before its
    // participant is looked up.
    if (found == coordinators.end()) continue;
    ORV_TRY(check_participant(store, "stavel_coordinator_assignees", who));
    assignees[*found] = who;
  }

  // The twelve texts, in row order; the first failing field is reported.
  const std::string product = trimmed(s.product.value_or(""));
  if (!product.empty() && !stavel::is_key(product)) return store::invalid("stavel_product", kNotKey);
  // Trimming comes first, so a line break at the end does no harm while one inside the command is
  // refused.
  const std::string test_command = trimmed(s.test_command.value_or(""));
  if (test_command.empty() && s.enabled)
    return store::invalid("stavel_test_command", "one non-empty line is required when enabled");
  if (test_command.find('\n') != std::string::npos) return store::invalid("stavel_test_command", "one line");
  const std::string owner = trimmed(s.owner.value_or(""));
  auto login_field = [](std::string_view attr, const std::optional<std::string>& v) -> Result<std::string> {
    // The copy into a string is needed: the view points into a temporary that is gone after this
    // statement.
    const std::string login(without_ats(trim_white_space(v.value_or(""))));
    if (!login.empty() && !stavel::is_login(login)) return store::invalid(attr, "a GitHub login");
    return login;
  };
  ORV_ASSIGN(const std::string owner_github, login_field("stavel_owner_github", s.owner_github));
  ORV_ASSIGN(const std::string human_reviewer, login_field("stavel_human_reviewer", s.human_reviewer));

  std::vector<std::string> co_owners;
  for (const std::string& c : s.co_owners) {
    std::string t = trimmed(c);
    // The owner is left out of the co-owners, compared in trimmed form, and a repeated id is kept
    // once.
    if (t.empty() || t == owner) continue;
    if (std::find(co_owners.begin(), co_owners.end(), t) == co_owners.end()) co_owners.push_back(std::move(t));
  }
  ORV_ASSIGN(const std::vector<std::string> review_angles, angle_keys("stavel_review_angles", s.review_angles));
  ORV_ASSIGN(const std::vector<std::string> release_angles, angle_keys("stavel_release_angles", s.release_angles));

  // The rows hold cleaned values, so extra white space around an entry does not show up as a
  // change in the comparison below.
  Rows rows{
      {"stavel_enabled", json::Value(s.enabled)},
      {"stavel_product", text_or_null(product)},
      {"stavel_test_command", text_or_null(test_command)},
      {"stavel_owner", text_or_null(owner)},
      {"stavel_owner_github", text_or_null(owner_github)},
      {"stavel_coordinator", text_or_null(trimmed(s.coordinator.value_or("")))},
      {"stavel_fix_assignee", text_or_null(trimmed(s.fix_assignee.value_or("")))},
      {"stavel_automation_assignee", text_or_null(trimmed(s.automation_assignee.value_or("")))},
      {"stavel_automation_workflow_assignee", text_or_null(trimmed(s.automation_workflow_assignee.value_or("")))},
      {"stavel_escalation_assignee", text_or_null(trimmed(s.escalation_assignee.value_or("")))},
      {"stavel_release_note_writer", text_or_null(trimmed(s.release_note_writer.value_or("")))},
      {"stavel_release_note_reviewer", text_or_null(trimmed(s.release_note_reviewer.value_or("")))},
      {"stavel_human_reviewer", text_or_null(human_reviewer)},
      {"stavel_co_owners", strings(co_owners)},
      {"stavel_coordinators_github", strings(coordinators)},
      {"stavel_coordinator_assignees", string_map(assignees)},
      {"stavel_review_angles", strings(review_angles)},
      {"stavel_release_angles", strings(release_angles)},
      {"stavel_release_angle_reviewers", string_map(angle_reviewers)},
  };

  const StavelSealed sealed = trusted_stavel_sealed(store, project);
  // Without a seal no row is removed, so the first accepted change writes the empty rows too.
  if (sealed.sealed) {
    std::erase_if(rows, [&](const Row& r) {
      auto now = sealed.values.find(r.first);
      const bool nothing_now = now == sealed.values.end() || says_nothing(now->second);
      // A row that says nothing is dropped when nothing is stored, but kept when it has something
      // to clear: [] over ["perf"] is written, [] over no value is not. A row with content is
      // dropped only when the same JSON is already there.
      if (says_nothing(r.second)) return nothing_now;
      return !nothing_now && stavel::same_json(r.second, now->second);
    });
  }
  // This test has to come before the seal row is added; after it the list is never empty, and an
  // unchanged submission would still write.
  if (rows.empty()) return {};
  const std::optional<KeyKind>& kind = store.caller().key_kind();
  // may_change lets through a person's key or no key at all, so a missing kind here means the
  // person's own app.
  rows.emplace_back(std::string(stavel::kAuthorization), json::Value(kind ? std::string(json::word(*kind)) : "app"));
  return store.in_batch([&]() -> Result<void> { return store.write(project, std::move(rows)); });
}

}  // namespace orvane
