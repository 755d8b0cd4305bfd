#include "common/job_runs.h"

#include <exception>
#include <mutex>
#include <system_error>

#include "common/terminal_text.h"
#include "log/fs.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

namespace {

// Serialises the read-modify-write of "job-runs.json" within the process.
std::mutex& job_runs_lock() {
  static std::mutex mu;
  return mu;
}

fsys::path job_runs_path(const fsys::path& data_dir) { return data_dir / "job-runs.json"; }

// The text of what a pass threw: the exception's text, else "(no message)".
std::string thrown_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "(no message)";
  } catch (...) {
  }
  return "(no message)";
}

void write_run(std::string& out, const JobRun& r) {
  out += "    {\n      \"job\": ";
  json::write_string(out, r.job);
  out += ",\n      \"ok\": ";
  out += r.ok ? "true" : "false";
  out += ",\n      \"message\": ";
  json::write_string(out, r.message);
  out += ",\n      \"started\": " + std::to_string(r.started);
  out += ",\n      \"duration_ms\": " + std::to_string(r.duration_ms);
  out += "\n    }";
}

}  // namespace

json::JResult<JobRun> JobRun::read_json(json::In in) {
  JobRun r;
  ORV_TRY(json::read_struct(in, "JobRun",
                            {json::req("job", r.job), json::req("ok", r.ok), json::req("message", r.message),
                             json::req("started", r.started), json::req("duration_ms", r.duration_ms)}));
  return r;
}

std::vector<JobRun> run_job_passes(StoreHandle& store, std::span<const std::unique_ptr<BridgeJob>> jobs,
                                   std::chrono::milliseconds budget, std::ostream& err, const Caller& host) {
  const std::int64_t budget_ms = budget.count();
  std::vector<JobRun> runs;
  runs.reserve(jobs.size());
  for (const auto& job : jobs) {
    std::int64_t started = 0;
    store.with([&](Store& s) { started = s.now(); });

    std::string name = job->name();
    JobOutcome outcome;
    {
      JobStore view(store, host);
      try {
        outcome = job->run(view, budget);
      } catch (...) {
        std::string what = thrown_text(std::current_exception());
        err << "orvane: the pass of the job " << name << " panicked and was skipped: " << what << "\n";
        outcome = JobOutcome{"the pass of " + name + " panicked", false};
      }
    }

    std::int64_t elapsed = 0;
    store.with([&](Store& s) {
      elapsed = s.now() - started;
      if (elapsed > budget_ms) {
        outcome.message = "over budget (" + std::to_string(elapsed) + " ms > " + std::to_string(budget_ms) +
                          " ms): " + outcome.message;
        outcome.ok = false;
      }
    });
    runs.push_back(JobRun{job->name(), outcome.ok, std::move(outcome.message), started, elapsed});
  }
  return runs;
}

std::string job_runs_text(const JobRunMap& runs) {
  std::string out = "{";
  bool first_job = true;
  for (const auto& [name, list] : runs) {
    out += first_job ? "\n  " : ",\n  ";
    first_job = false;
    json::write_string(out, name);
    if (list.empty()) {
      out += ": []";
      continue;
    }
    out += ": [\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ",\n";
      write_run(out, list[i]);
    }
    out += "\n  ]";
  }
  out += first_job ? "}" : "\n}";
  return out;
}

JobRunMap read_job_runs(const fsys::path& data_dir) {
  auto text = fs::read_file(job_runs_path(data_dir).string());
  if (!text.ok()) return {};
  auto map = json::read_text<JobRunMap>(text.value());
  if (!map.ok()) return {};
  return std::move(map).value();
}

void record_job_runs(const fsys::path& data_dir, const std::vector<JobRun>& runs, std::ostream& err) {
  if (runs.empty()) return;
  for (const auto& r : runs)
    err << "job " << terminal_text(r.job) << ": " << (r.ok ? "OK" : "FAILED") << " " << terminal_text(r.message)
        << " (" << r.duration_ms << " ms)\n";

  std::string failure;
  {
    std::lock_guard<std::mutex> hold(job_runs_lock());
    JobRunMap map = read_job_runs(data_dir);
    for (const auto& r : runs) {
      auto& list = map[r.job];
      list.insert(list.begin(), r);
      if (list.size() > kKeptJobRuns) list.resize(kKeptJobRuns);
    }
    std::error_code ec;
    fsys::create_directories(data_dir, ec);
    if (ec) {
      failure = ec.message();
    } else if (auto w = fs::write_atomic(job_runs_path(data_dir).string(), job_runs_text(map)); !w.ok()) {
      failure = w.error().text();
    }
  }
  if (!failure.empty())
    err << "orvane-runner: job passes NOT kept in " << job_runs_path(data_dir).string() << ": " << failure << "\n";
}

void add_job_runs_to_answer(const fsys::path& data_dir, std::string_view job, json::Value& answer) {
  JobRunMap map = read_job_runs(data_dir);
  json::Value list = json::Value::array();
  if (auto it = map.find(std::string(job)); it != map.end()) {
    for (const auto& r : it->second) {
      json::Value run = json::Value::object();
      run["job"] = r.job;
      run["ok"] = r.ok;
      run["message"] = r.message;
      run["started"] = r.started;
      run["duration_ms"] = r.duration_ms;
      list.push_back(std::move(run));
    }
  }
  if (!list.empty())
    answer["note"] = "`runs`: the last passes of this job on this runner, newest first (at most " +
                     std::to_string(kKeptJobRuns) +
                     "), kept on its disk and in its journal, never synced. `activity` only holds the passes synced "
                     "before that change; what a pass did to items is on those items.";
  answer["runs"] = std::move(list);
}

}  // namespace orvane::runner
