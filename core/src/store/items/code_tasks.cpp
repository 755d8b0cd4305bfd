// Code tasks on the store side: which code-backed items are due, what a
// host needs to run one, and the recording of a run.
#include "store/items/code_tasks.h"

#include <utility>

#include "model/filter.h"
#include "store/caller_binding.h"
#include "store/items/closing.h"
#include "store/listing.h"
#include "store/system.h"
#include "store/time/series.h"
#include "store/items/status.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {

namespace {

constexpr std::int64_t kAfterFailure = 1'800'000;   // 30 minutes
constexpr std::int64_t kAfterSuccess = 21'600'000;  // 6 hours

bool run_was_ok(const json::Value& v) {
  if (!v.is_object()) return false;
  auto ok = v.find("ok");
  return ok != v.end() && ok->is_boolean() && ok->get<bool>();
}

std::string outcome_message(const code::Outcome& o) {
  if (o.kind == code::Outcome::Kind::Result) return json::write(o.value);
  auto part = [&](const char* key) {
    auto it = o.value.find(key);
    return it == o.value.end() ? std::string() : json::write(*it);
  };
  const bool met = o.kind == code::Outcome::Kind::Met;
  return "threshold " + part("threshold") + (met ? " reached: " : " not reached yet: ") + part("value");
}

}  // namespace

Result<Script> code_tasks::code_of(const Store& store, std::string_view id) {
  // The script part of the item's execution: its `script`, or an older
  // executor that carried it.
  if (auto script = series::execution(store, id).script) return std::move(*script);
  return Error::invalid_value("script", std::string(id) + " is not a code task");
}

Result<code::CodeTask> code_tasks::prepare_code_task(const Store& store, std::string_view id) {
  if (!entities::is_live_item(store, id)) return Error::item_not_found(std::string(id));
  ORV_ASSIGN(Script script, code_tasks::code_of(store, id));
  const code::Definition* def = code::definition(script.function);
  if (!def) return Error::invalid_value("script", "function “" + script.function + "” is not in the curated library");
  code::CodeTask task;
  task.item = std::string(id);
  task.function = script.function;
  task.params = script.params;
  if (def->reads_weather()) {
    // The host that has the weather reads it for this place.
    json::Value place = json::Value::object();
    if (auto at = def->location(task.params, store); at.ok()) {
      place["latitude"] = json::number(at->first);
      place["longitude"] = json::number(at->second);
    } else {
      task.error = std::move(at).error();
    }
    task.weather = std::move(place);
  } else if (auto ask = def->request(task.params); !ask.ok()) {
    task.error = std::move(ask).error();
  } else {
    task.request = std::move(ask).value();
  }
  return task;
}

bool code_tasks::code_task_is_due(const Store& store, std::string_view id, std::int64_t now) {
  const Fact* last = store.log().winner(id, "last_run");
  if (last && last->v.is_null()) last = nullptr;
  const bool ok = last && run_was_ok(last->v);
  if (!series::recurrence_of(store, id)) {
    if (!last) return true;
    return now - last->ts >= (ok ? kAfterSuccess : kAfterFailure);
  }
  // A recurring task runs once its current occurrence has started; a
  // successful run completes it, so the next one is due when it starts.
  auto occ = series::occurrence_to_complete(store, id);
  if (!occ || occ->start > now) return false;
  return !last || ok || now - last->ts >= kAfterFailure;
}

bool code_tasks::code_task_needs_weather(const Store& store, std::string_view id) {
  auto script = code_tasks::code_of(store, id);
  if (!script.ok()) return false;
  const code::Definition* def = code::definition(script->function);
  return def && def->reads_weather();
}

std::vector<code::CodeTask> code_tasks::due_code_tasks(const Store& store) {
  const std::int64_t at = store.now();
  std::vector<code::CodeTask> out;
  // The default filter reads the same for every reader.
  for (const Item& item : listing::list_items_filtered(store, Caller{}, Filter{}, Sort::Order)) {
    const std::string& id = item.id;
    if (!entities::require_item(store, id).ok() || entities::is_deleted(store, id) || !code_tasks::code_of(store, id).ok()) continue;
    if (status::status_group(store, id) == StatusGroup::Closed || !code_tasks::code_task_is_due(store, id, at) ||
        code_tasks::code_task_needs_weather(store, id))
      continue;
    if (auto task = code_tasks::prepare_code_task(store, id); task.ok()) out.push_back(std::move(task).value());
  }
  return out;
}

Result<code::RunReport> code_tasks::finish_code_task(Store& store, std::string_view id,
                                                     const std::optional<code::Fetched>& fetched) {
  Caller system = store.caller().as_author(store::system::kParticipant);
  const Store::Acting as_system = store.acting(system);
  ORV_ASSIGN(code::CodeTask task, code_tasks::prepare_code_task(store, id));
  const code::Definition* def = code::definition(task.function);

  code::RunReport report{task.item, task.function, {}, false};
  std::optional<code::Outcome> outcome;
  if (task.error) {
    report.message = *task.error;
  } else if (fetched && !fetched->ok) {
    report.message = fetched->text;
  } else {
    std::optional<std::string> answer;
    if (fetched) answer = fetched->text;
    auto made = def->interpret(task.params, answer, store, id, store.now());
    if (made.ok()) {
      outcome = std::move(made).value();
      report.ok = true;
      report.message = outcome_message(*outcome);
    } else {
      report.message = std::move(made).error();
    }
  }

  const std::optional<Interval> occurrence = series::occurrence_to_complete(store, id);
  Result<void> written = store.in_batch([&]() -> Result<void> {
    if (outcome) {
      Result<void> applied;
      if (outcome->kind == code::Outcome::Kind::Result) {
        // A recurring task's occurrence is done once it has its result;
        // nothing is kept of a result whose occurrence could not be completed.
        if (occurrence) applied = closing::close_item(store, id, status::CloseChoice::Anyway);
        if (applied.ok()) applied = store.w1(id, "result", outcome->value);
      } else if (outcome->kind == code::Outcome::Kind::Met) {
        applied = closing::close_item(store, id, status::CloseChoice::Anyway);
      }
      // The outcome could not be applied: the run is recorded as failed,
      // never as a success the item does not show.
      if (!applied.ok()) {
        report.ok = false;
        report.message = applied.error().message();
      }
    }
    json::Value run = json::Value::object();
    run["ok"] = report.ok;
    run["message"] = report.message;
    if (occurrence) run["occurrence"] = occurrence->start;
    return store.w1(id, "last_run", std::move(run));
  });
  if (!written.ok()) return std::move(written).failure();
  return report;
}

}  // namespace orvane
