// Agent tool calls on a store of 100,000 items: get_item by short id, a
// one-field update_item (each call a new title, so it writes), and
// show_items of 50 ids.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "log/journal.h"
#include "store/clock.h"
#include "store/store.h"
#include "tools/dispatch.h"

namespace orvane {
namespace {

// Times agent tools called through tools::execute, the entry that takes a tool's name and JSON
// arguments. The benchmarks share one store, built on the first call of fixture and kept until the
// process ends, so titles changed by the update benchmark stay changed for whatever runs later.
// Building it happens before the timed loops, and check turns a refused call into a benchmark
// error.
constexpr std::size_t kItems = 100'000;
constexpr std::int64_t kNow = 1'715'774'400'000;  // 2024-05-15 12:00 UTC

struct Fixture {
  std::unique_ptr<Store> store;
  std::vector<std::string> ids;
  std::vector<std::string> short_ids;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    auto opened = Store::open("bench-device", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(kNow));
    x.store = std::move(opened).value();
    for (std::size_t i = 0; i < kItems; ++i) {
      // Ids are spaced one second apart and end just before kNow: item 0 is 100,000 seconds old,
      // the last one a single second.
      const std::string id = x.store->new_id_at(kNow - static_cast<std::int64_t>(kItems - i) * 1000);
      Rows rows;
      rows.emplace_back("kind", json::Value("item"));
      rows.emplace_back("type", json::Value(i % 10 == 0 ? "bug" : "task"));
      rows.emplace_back("title", json::Value("Item number " + std::to_string(i)));
      rows.emplace_back("status", json::Value("ready"));
      (void)x.store->write(id, std::move(rows));
      x.ids.push_back(id);
    }
    // Every 1,000th item, which makes 100 short ids for the lookups to cycle through.
    for (std::size_t i = 0; i < kItems; i += kItems / 100)
      x.short_ids.push_back(x.store->get_item(x.ids[i]).value().short_id);
    return x;
  }();
  return f;
}

void check(benchmark::State& state, const tools::Answer& r) {
  if (!r.ok()) state.SkipWithError(r.error().message.c_str());
}

void BM_GetItemByShortId(benchmark::State& state) {
  Fixture& f = fixture();
  const Caller host;
  std::size_t n = 0;
  for (auto _ : state) {
    json::Value args{{"id", f.short_ids[n++ % f.short_ids.size()]}};
    auto r = tools::execute(*f.store, host, "", "get_item", args);
    check(state, r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetItemByShortId)->Unit(benchmark::kMicrosecond);

void BM_UpdateItemOneField(benchmark::State& state) {
  Fixture& f = fixture();
  const Caller host;
  std::size_t n = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 100,000, so the steps scatter over the store and reach every item
    // before one repeats: n of 0, 1 and 13 gives items 0, 7919 and 2947.
    json::Value args{{"id", f.ids[(n * 7919) % kItems]}, {"title", "Renamed " + std::to_string(n)}};
    ++n;
    auto r = tools::execute(*f.store, host, "", "update_item", args);
    check(state, r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UpdateItemOneField)->Unit(benchmark::kMicrosecond);

void BM_ShowItems50(benchmark::State& state) {
  Fixture& f = fixture();
  const Caller host;
  json::Value ids = json::Value::array();
  // Takes items 0, 2000, 4000 and so on up to 98,000, spread over the whole store.
  for (std::size_t i = 0; i < 50; ++i) ids.push_back(f.ids[i * (kItems / 50)]);
  const json::Value args{{"ids", ids}};
  for (auto _ : state) {
    auto r = tools::execute(*f.store, host, "", "show_items", args);
    check(state, r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ShowItems50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
