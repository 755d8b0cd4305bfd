/*
 * Runs code tasks against the store and turns the results into report lines. A run goes from a
 * prepared task through an optional fetch to finish_code_task, whose report is handed back. One
 * pair of templates serves both a plain Store and a StoreHandle: the caller passes in a callable
 * that decides how the store is reached.
 */
#include "jobs/code_tasks.h"

#include <chrono>

#include "base/text.h"
#include "common/http.h"
#include "common/terminal_text.h"
#include "store/items/code_tasks.h"

namespace orvane::runner {

code::Fetched HttpCodeHost::fetch(const std::string& address) {
  HttpExchange x;
  x.method = "GET";
  x.url = address;
  x.timeout = std::chrono::milliseconds(60000);
  auto answer = http_exchange(x);
  // Transport errors and bad statuses both come back as a Fetched, so run_task hands them to
  // finish_code_task just like an answer.
  if (!answer.ok()) return code::Fetched::failure(std::move(answer).error().text);
  if (answer->status >= 400) return code::Fetched::failure("HTTP " + std::to_string(answer->status));
  return code::Fetched::answer(utf8_lossy(answer->body));
}

namespace {

// `with(f)` calls f on the store, taking whatever lock guards it; the
// fetch runs outside any such call.
template <class With>
code::RunReport run_task(With&& with, CodeHost& host, const code::CodeTask& task) {
  if (task.weather) return {task.item, task.function, std::string(kWeatherNotHere), false};
  std::optional<code::Fetched> fetched;
  // A task that already carries an error, or asks for no address, leaves fetched empty and still
  // goes to finish_code_task.
  if (!task.error && task.request) fetched = host.fetch(*task.request);
  auto done = with([&](Store& s) { return code_tasks::finish_code_task(s, task.item, fetched); });
  // A store error becomes a failed report, so run_due carries on with the next task.
  if (!done.ok()) return {task.item, task.function, done.error().message(), false};
  return std::move(done).value();
}

template <class With>
std::vector<code::RunReport> run_due(With&& with, CodeHost& host) {
  std::vector<code::RunReport> reports;
  // The due list is taken in one store call that ends before the first run, so a shared store is
  // not locked across the loop.
  for (const code::CodeTask& task : with([](Store& s) { return code_tasks::due_code_tasks(s); }))
    reports.push_back(run_task(with, host, task));
  return reports;
}

// The callable keeps a reference, so the store must outlive it.
auto owned(Store& store) {
  return [&store](auto&& f) { return f(store); };
}

auto shared(StoreHandle& store) {
  return [&store](auto&& f) { return store.with(f); };
}

}  // namespace

code::RunReport run_code_task(Store& store, CodeHost& host, const code::CodeTask& task) {
  return run_task(owned(store), host, task);
}

code::RunReport run_code_task(StoreHandle& store, CodeHost& host, const code::CodeTask& task) {
  return run_task(shared(store), host, task);
}

std::vector<code::RunReport> run_due_code_tasks(Store& store, CodeHost& host) { return run_due(owned(store), host); }

std::vector<code::RunReport> run_due_code_tasks(StoreHandle& store, CodeHost& host) {
  return run_due(shared(store), host);
}

code::RunReport run_code_task_by_id(Store& store, CodeHost& host, std::string_view id) {
  auto task = code_tasks::prepare_code_task(store, id);
  if (!task.ok()) return {std::string(id), {}, task.error().message(), false};
  return run_code_task(store, host, task.value());
}

// A failed run of item "A" with function "f" and message "HTTP 404" reads "A [f] FAILED: HTTP
// 404".
std::string code_task_report_line(const code::RunReport& r) {
  return terminal_text(r.item) + " [" + terminal_text(r.function) + "] " + (r.ok ? "" : "FAILED: ") +
         terminal_text(r.message);
}

void print_code_task_reports(const std::vector<code::RunReport>& reports, std::ostream& out) {
  if (reports.empty()) {
    out << "no code task due\n";
    return;
  }
  for (const auto& r : reports) out << code_task_report_line(r) << "\n";
}

}  // namespace orvane::runner
