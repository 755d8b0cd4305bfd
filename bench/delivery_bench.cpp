// The delivery-process reads on a store of 100,000 items: the two project
// scans every job list runs (projects on the delivery process, projects
// linked to the flag service), and get_item of a project, which answers its
// delivery-process view: once with nothing to propose, once with a move pull
// request whose ticket is sought among the project's 10,000 items.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "log/journal.h"
#include "model/stavel.h"
#include "store/clock.h"
#include "store/delivery/stavel_config.h"
#include "store/delivery/stavel_records.h"
#include "store/items/projects.h"
#include "store/store.h"
#include "tools/dispatch.h"

namespace orvane {
namespace {

// Times three kinds of read against one in-memory store, filled on first use and then shared by
// the four benchmarks. Half of the projects match one scan and half the other, and two are kept by
// id for the get_item runs. Each benchmark takes the fixture before its timing loop, so filling
// the store is not measured. Inside the loop each result is checked against what the fixture must
// yield, so reading the wrong data ends in an error and not in a plausible time.
constexpr std::size_t kItems = 100'000;
constexpr std::size_t kProjects = 2'000;
constexpr std::size_t kInMoveProject = 10'000;
constexpr std::int64_t kNow = 1'715'774'400'000;  // 2024-05-15 12:00 UTC

struct Fixture {
  std::unique_ptr<Store> store;
  std::string plain_project;
  std::string move_project;
};

Fixture& fixture() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the static makes the costly fill happen once per process.
  static Fixture f = [] {
    Fixture x;
    auto opened = Store::open("bench-device", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(kNow));
    x.store = std::move(opened).value();
    std::vector<std::string> projects;
    for (std::size_t i = 0; i < kProjects; ++i) {
      // Ids are spaced one second apart and lie before those of the items: project 0 is 102,000 s
      // before kNow, project 1,999 is 100,001 s, and the first item is 100,000 s.
      const std::string id = x.store->new_id_at(kNow - static_cast<std::int64_t>(kItems + kProjects - i) * 1000);
      Rows rows{{"kind", json::Value("item")},
                {"type", json::Value("project")},
                {"title", json::Value("Project " + std::to_string(i))},
                {"prefix", json::Value("P" + std::to_string(i))}};
      // Even projects get the delivery keys and odd ones the flag key, so each scan must pick
      // 1,000 out of 2,000.
      if (i % 2 == 0) {
        rows.emplace_back("github_repo", json::Value("acme/repo-" + std::to_string(i)));
        rows.emplace_back("stavel_enabled", json::Value(true));
        rows.emplace_back("stavel_test_command", json::Value("make test"));
      } else {
        rows.emplace_back("posthog_project", json::Value(std::to_string(1000 + i)));
      }
      (void)x.store->write(id, std::move(rows));
      projects.push_back(id);
    }
    // Index 2 is even, so this project is on the delivery process too, but no set-up is recorded
    // for it.
    x.plain_project = projects[2];
    x.move_project = projects[0];
    for (std::size_t i = 0; i < kItems; ++i) {
      const std::string id = x.store->new_id_at(kNow - static_cast<std::int64_t>(kItems - i) * 1000);
      // Items 0 to 9,999 go to the move project; the other 90,000 are dealt round all projects, 45
      // each. The move project is index 0, so it ends with 10,045 items, 1,045 of them tickets.
      // Project 2 gets no tickets, as the numbers of its items end in 2.
      const std::string& project = i < kInMoveProject ? x.move_project : projects[i % kProjects];
      (void)x.store->write(id, Rows{{"kind", json::Value("item")},
                                    {"type", json::Value(i % 10 == 0 ? "ticket" : "task")},
                                    {"title", json::Value("Item number " + std::to_string(i))},
                                    {"status", json::Value("ready")},
                                    {"project/" + project, json::Value(true)}});
    }
    // The move project: a set-up with upgrade files and a report behind it.
    StavelSetup setup;
    setup.version = "2.4.0";
    setup.minor_line = "2.4";
    setup.method_repository = "qor/stavel";
    // Worked out from the store, so the project's own rows must be written before this.
    setup.answers = stavel_config::stavel_answers(*x.store, x.move_project).value();
    setup.branch = "qor-stavel/setup";
    setup.upgrade_files = std::vector<StavelFile>{{".qor-stavel/process.md", "p"}, {".github/workflows/g.yml", "w"}};
    setup.caller_refs = {"v2.2"};
    (void)stavel_records::record_stavel_setup(*x.store, x.move_project, setup);
    (void)stavel_records::record_stavel_doctor(
        *x.store, x.move_project, stavel_config::stavel_instance_config(*x.store, x.move_project, true).value(),
        {{"method version", CheckState::Missing, "", std::nullopt}}, true);
    return x;
  }();
  return f;
}

void BM_StavelProjects(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto ids = projects::stavel_projects(*f.store);
    if (ids.size() != kProjects / 2) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_StavelProjects)->Unit(benchmark::kMillisecond);

void BM_PosthogProjects(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto rows = projects::posthog_projects(*f.store);
    if (rows.size() != kProjects / 2) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PosthogProjects)->Unit(benchmark::kMillisecond);

// The flag with_pr is the expected outcome: the run is marked as failed when pr is null although a
// move is expected, or present although none is.
void get_project(benchmark::State& state, const std::string& id, bool with_pr) {
  Fixture& f = fixture();
  const Caller host;
  for (auto _ : state) {
    auto r = tools::execute(*f.store, host, "", "get_item", json::Value{{"id", id}});
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    else if (r->at("stavel").at("pr").is_null() == with_pr) state.SkipWithError("unexpected pull request");
    benchmark::DoNotOptimize(r);
  }
}

void BM_GetItemOfProject(benchmark::State& state) { get_project(state, fixture().plain_project, false); }
BENCHMARK(BM_GetItemOfProject)->Unit(benchmark::kMicrosecond);

void BM_GetItemOfProjectWithMove(benchmark::State& state) { get_project(state, fixture().move_project, true); }
BENCHMARK(BM_GetItemOfProjectWithMove)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
