// Code tasks in the runner: the runner fetches what a due task asks for
// and hands the answer to the core, which records the run. Functions that
// read the weather are not run here.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/store_handle.h"
#include "store/items/code.h"
#include "store/store.h"

namespace orvane::runner {

// The runner's side of a run: one plain text GET.
class CodeHost {
 public:
  virtual ~CodeHost() = default;
  // The answer body as text, or the error text.
  virtual code::Fetched fetch(const std::string& address) = 0;
};

// GET with an overall limit of 60 seconds; a 4xx or 5xx status is an
// error ("HTTP 404"), never an answer.
class HttpCodeHost final : public CodeHost {
 public:
  code::Fetched fetch(const std::string& address) override;
};

inline constexpr std::string_view kWeatherNotHere = "this task reads the weather: Orvane runs it on an iPhone";

// One run of a prepared task: fetch when it asks for an address, then the
// core records the run. A task that reads the weather is reported and
// nothing is recorded.
code::RunReport run_code_task(Store& store, CodeHost& host, const code::CodeTask& task);
// Every due task in the store's order; one report each.
std::vector<code::RunReport> run_due_code_tasks(Store& store, CodeHost& host);
// The same on a store other threads share: its lock is held for each store
// call alone, never across a fetch (which may take its whole minute).
code::RunReport run_code_task(StoreHandle& store, CodeHost& host, const code::CodeTask& task);
std::vector<code::RunReport> run_due_code_tasks(StoreHandle& store, CodeHost& host);
// One item's task, due or not; a task that cannot be prepared is a failed
// report with an empty function.
code::RunReport run_code_task_by_id(Store& store, CodeHost& host, std::string_view id);

// "{item} [{function}] {FAILED: }{message}"
std::string code_task_report_line(const code::RunReport& report);
// One line per report, or "no code task due".
void print_code_task_reports(const std::vector<code::RunReport>& reports, std::ostream& out);

}  // namespace orvane::runner
