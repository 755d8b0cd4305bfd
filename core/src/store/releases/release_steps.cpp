// Release steps: who may give a step its result, how the result is checked
// and what the write records of who gave it.
#include "store/releases/release_steps.h"

#include <string>
#include <vector>

#include "base/json_read.h"
#include "model/release_step.h"
#include "store/items/create.h"
#include "store/delivery/delivery_settings.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/store.h"
#include "store/releases/release_host.h"
#include "store/entities.h"
#include "store/people/participants.h"

namespace orvane {

namespace {

// "the release note does not match its schema: ..." with the problems.
Error schema_error(StepKind kind, const std::vector<std::string>& problems) {
  // The kind's word is made readable for the message: "release_note" becomes "release note".
  std::string word(json::word(kind));
  for (char& c : word)
    if (c == '_') c = ' ';
  std::string joined;
  for (const std::string& p : problems) {
    if (!joined.empty()) joined += "; ";
    joined += p;
  }
  return store::invalid("result", "the " + word + " does not match its schema: " + joined);
}

}  // namespace

// True for a person who is the assignee of the step's parent release, or the owner or coordinator
// of any of its projects. A step without a parent has no such person.
bool release_steps::owns_step_release(const Store& store, std::string_view step, std::string_view participant) {
  if (!participants::is_person(store, participant)) return false;
  // A known key kind must be a person's; when the caller has none, this test does not decide.
  if (store.caller().key_kind() && *store.caller().key_kind() != KeyKind::Person) return false;
  auto release = reads::str_attr(store, step, "parent");
  if (!release) return false;
  if (auto owner = reads::str_view(store, *release, "assignee"); owner && *owner == participant) return true;
  auto item = store.get_item(*release);
  if (!item.ok()) return false;
  for (const std::string& p : item->projects) {
    const delivery_settings::StavelSealed sealed = delivery_settings::trusted_stavel_sealed(store, p);
    for (const char* key : {"stavel_owner", "stavel_coordinator"}) {
      // The names come from the sealed settings; a key that is missing or not a string matches
      // nobody.
      auto v = sealed.values.find(key);
      if (v != sealed.values.end() && v->second.is_string() && v->second.get_ref<const std::string&>() == participant)
        return true;
    }
  }
  return false;
}

// Settles who may give the result, then whether it fits its kind, and only then writes. A refusal
// at either stage leaves the step as it was.
Result<void> release_steps::give_step_result(Store& store, std::string_view step, const json::Value& result) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, step));
  if (type != ItemType::ReleaseStep) return store::invalid("result", "not a release step");
  const std::optional<StepSpec> spec = release_steps::release_step_of(store, step);
  if (!spec) return store::invalid("release_step", "this step has no description");
  if (result.is_null()) return store::invalid("result", "a step's result is given, never removed");

  // Who may give it.
  const std::string author = store.current_author();
  auto assignee = reads::str_attr(store, step, "assignee");
  // An empty assignee counts as none, so the step's lock decides instead.
  if (assignee && assignee->empty()) assignee.reset();
  bool admitted = false;
  if (assignee) {
    admitted = *assignee == author;
  } else {
    // The lock is held by whoever took it: the author of its `lock_by`.
    auto lock = locks::lock_of(store, step, store.now());
    admitted = lock && lock->by == author;
  }
  const bool consolidation = spec->kind == StepKind::Consolidation;
  // This second way in is tried only when the first failed, and only for a consolidation step. An
  // assignee who also owns the release is therefore admitted as assignee.
  const bool by_release_person = !admitted && consolidation && release_steps::owns_step_release(store, step, author);
  if (!admitted && !by_release_person) {
    std::string message = assignee ? "only the step's assignee gives its result"
                                   : "only the participant holding the step's lock gives its result";
    if (consolidation) message += ", or a person who owns the release or owns or coordinates its project";
    return store::invalid("result", message);
  }

  // What it is checked against.
  std::vector<std::string> problems;
  // A release note is checked by the store's own code. Other kinds need the checker supplied by
  // the host, and without one the result is refused, not stored unchecked.
  if (spec->kind == StepKind::ReleaseNote)
    problems = release_step::check_release_note(result);
  else if (release_host::step_checker(store))
    problems = release_host::step_checker(store)(*spec, result);
  else
    problems = {"this host cannot check a report or a verdict: give it through the runner's MCP"};
  if (!problems.empty()) return schema_error(spec->kind, problems);

  Rows rows;
  rows.emplace_back("result", result);
  // Records the author's participant type and the kind of key used, each null when unknown, so a
  // result given by a person can later be told from an agent's.
  json::Value by = json::Value::object();
  by["kind"] = entities::is_participant(store, author) ? json::Value(std::string(json::word(participants::participant_type(store, author))))
                                            : json::Value();
  const auto& key = store.caller().key_kind();
  by["key"] = key ? json::Value(std::string(json::word(*key))) : json::Value();
  rows.emplace_back("result_by", std::move(by));
  // The lock holder of an unassigned step takes it over with its result.
  if (!assignee && !by_release_person) {
    // A release person's result on an unassigned step skips this, so giving a verdict does not
    // make them its assignee. The executor is written only when it would change.
    ORV_ASSIGN(const Executor kind, create::assignee_executor(store, author));
    rows.emplace_back("assignee", json::Value(author));
    if (create::executor_of(store, step) != kind) rows.emplace_back("executor", kind.to_json());
  }
  // The result, its origin and any takeover go in one write, so they are not recorded separately.
  return store.write(step, std::move(rows));
}

// Gives none when the step has no description or it cannot be read; callers refuse such a step.
std::optional<StepSpec> release_steps::release_step_of(const Store& store, std::string_view id) {
  return json::read_as<StepSpec>(reads::value_of(store, id, "release_step"));
}

}  // namespace orvane
