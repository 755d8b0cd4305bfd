// Status changes on a store of 100,000 items: a plain task moved back and
// forth, and a child whose parent's checklist links it, so each change also
// rewrites the parent's line. Each iteration is one change and the read
// model's next build, as a running program sees it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/fact.h"
#include "log/ids.h"
#include "log/journal.h"
#include "store/clock.h"
#include "store/items/status.h"
#include "store/store.h"

namespace orvane {
namespace {

// Times status::set_status against one in-memory store that both benchmarks share. The first call
// to fixture() seeds it by applying facts directly to the log; later calls reuse it, so changes
// made by one run stay visible to the next. Each loop advances the fixed clock by 1 before a
// change, then flips the status it will ask for next.
constexpr std::size_t kItems = 100'000;
constexpr std::int64_t kStart = 1'690'000'000'000;

struct Fixture {
  std::unique_ptr<Store> store;
  // Not owned: the store holds the clock, so this pointer is usable only while the store lives.
  FixedClock* clock = nullptr;
  std::string plain;
  std::string child;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    // Starts past the seeded timestamps, the latest of which is kStart + 100,000, so benchmark
    // writes are stamped later than the seed.
    auto clock = std::make_unique<FixedClock>(kStart + 10'000'000);
    out.clock = clock.get();
    out.store = std::move(Store::open("bench", std::make_unique<MemoryJournal>(), std::move(clock))).value();
    FactLog& log = out.store->log_mut();
    auto bits = ids::device_bits("other");
    std::uint64_t seq = 0;
    auto fold = [&](const std::string& e, const char* a, json::Value v, std::int64_t ts) {
      Fact fact;
      fact.dev = "other";
      fact.seq = ++seq;
      fact.ts = ts;
      fact.e = e;
      fact.a = a;
      fact.v = std::move(v);
      fact.by = "participant-1";
      log.apply(std::move(fact));
    };
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kItems; ++i) {
      const std::int64_t t = kStart + static_cast<std::int64_t>(i);
      ids.push_back(ids::new_id(static_cast<std::uint64_t>(t), static_cast<std::uint16_t>(i), bits));
      const std::string& id = ids.back();
      fold(id, "kind", "item", t);
      fold(id, "type", i % 10 == 0 ? "project" : "task", t);
      fold(id, "title", "Item " + std::to_string(i), t);
      fold(id, "status", "ready", t);
      fold(id, "deleted", false, t);
      // Rounds down to the group's project: item 57 gets parent ids[50]. The parent's id already
      // exists because i only grows.
      if (i % 10 != 0) fold(id, "parent", ids[i - i % 10], t);
    }
    out.plain = ids[kItems - 1];
    // Index 99,991, whose parent is 99,990. The plain item, 99,999, has the same parent, but the
    // checklist below doesn't link it.
    out.child = ids[kItems - 9];
    auto child = out.store->get_item(out.child);
    const std::string parent = ids[kItems - 10];
    // Must follow the seeding loop, since the link needs the child's short id.
    fold(parent, "description", "Steps\n- [ ] [child](" + child->short_id + ")\n- [ ] other", kStart + kItems);
    // Builds the index during setup, keeping the first full build out of the timed loops.
    out.store->index();
    return out;
  }();
  return f;
}

void BM_SetStatusPlain(benchmark::State& state) {
  Fixture& f = fixture();
  bool on = false;
  for (auto _ : state) {
    f.clock->advance(1);
    auto r = status::set_status(*f.store, f.plain, on ? "ready" : "in_progress");
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    on = !on;
    // Arg 0 times the change alone; Arg 1 adds the index read.
    if (state.range(0)) benchmark::DoNotOptimize(f.store->index());
  }
}
BENCHMARK(BM_SetStatusPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SetStatusTicksParentLine(benchmark::State& state) {
  Fixture& f = fixture();
  bool done = false;
  for (auto _ : state) {
    f.clock->advance(1);
    auto r = status::set_status(*f.store, f.child, done ? "ready" : "done");
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    done = !done;
    if (state.range(0)) benchmark::DoNotOptimize(f.store->index());
  }
}
BENCHMARK(BM_SetStatusTicksParentLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

