// Item listings over a store of 100,000 items in 40 lists: the default
// listing (every item built), a filter that the id steps narrow before any
// item is built (one list, open items), one that needs the built items (a
// tag), a due window in the common order with a limit, and the first
// listing after a write (snapshot rebuilt).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/json.h"
#include "log/journal.h"
#include "model/filter.h"
#include "store/clock.h"
#include "store/listing.h"
#include "store/store.h"

namespace orvane {
namespace {

constexpr std::size_t kItems = 100'000;
constexpr std::size_t kLists = 40;
constexpr std::int64_t kNow = 1'715'774'400'000;  // 2024-05-15 12:00 UTC
constexpr std::int64_t kHour = 3'600'000;

Store& store() {
  static std::unique_ptr<Store> s = [] {
    auto opened = Store::open("bench-device", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(kNow));
    std::unique_ptr<Store> st = std::move(opened).value();
    static const char* kStatus[] = {"ready", "in_progress", "in_review", "done", "cancel"};
    static const char* kPriority[] = {"low", "medium", "high", "urgent"};
    for (std::size_t l = 0; l < kLists; ++l) {
      Rows rows;
      rows.emplace_back("kind", json::Value("list"));
      rows.emplace_back("name", json::Value("List " + std::to_string(l)));
      (void)st->write("list-" + std::to_string(l), std::move(rows));
    }
    for (std::size_t i = 0; i < kItems; ++i) {
      const std::string id = st->new_id_at(kNow - static_cast<std::int64_t>(kItems - i) * 1000);
      Rows rows;
      rows.emplace_back("kind", json::Value("item"));
      rows.emplace_back("type", json::Value(i % 10 == 0 ? "bug" : "task"));
      rows.emplace_back("title", json::Value("Item number " + std::to_string(i)));
      rows.emplace_back("status", json::Value(kStatus[i % 5]));
      rows.emplace_back("list", json::Value("list-" + std::to_string(i % kLists)));
      rows.emplace_back("order/list-" + std::to_string(i % kLists), json::Value("a" + std::to_string(i)));
      if (i % 3 == 0) rows.emplace_back("priority", json::Value(kPriority[i % 4]));
      if (i % 7 == 0) rows.emplace_back("tag/errand", json::Value(true));
      if (i % 4 == 0) {
        const std::int64_t due = kNow + (static_cast<std::int64_t>(i % 400) - 100) * kHour;
        json::Value w = json::Value::object();
        w["type"] = "fixed";
        w["start"] = due;
        w["end"] = due;
        rows.emplace_back("due", std::move(w));
      }
      (void)st->write(id, std::move(rows));
    }
    return st;
  }();
  return *s;
}

Filter read_filter(const char* text) { return std::move(json::read<Filter>(json::In(*json::parse(text)))).value(); }

void run(benchmark::State& state, const char* filter_text, Sort sort) {
  Store& s = store();
  const Filter f = read_filter(filter_text);
  (void)listing::list_items_filtered(s, s.caller(), f, sort);  // the snapshot is built once, outside the loop
  std::size_t listed = 0;
  for (auto _ : state) {
    auto items = listing::list_items_filtered(s, s.caller(), f, sort);
    listed = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["listed"] = static_cast<double>(listed);
}

void BM_ListDefault(benchmark::State& state) { run(state, "{}", Sort::Order); }
void BM_ListOneListOpen(benchmark::State& state) { run(state, R"({"list":"list-7","state":"open"})", Sort::Order); }
void BM_ListTag(benchmark::State& state) { run(state, R"({"tag":"errand"})", Sort::Priority); }
void BM_ListDueTodayNext(benchmark::State& state) {
  run(state, R"({"due_window":"today","state":"open","limit":50})", Sort::Next);
}

// A write makes the snapshot stale; the next listing folds it in.
void BM_ListAfterWrite(benchmark::State& state) {
  Store& s = store();
  const Filter f = read_filter(R"({"list":"list-7","state":"open"})");
  (void)listing::list_items_filtered(s, s.caller(), f, Sort::Order);
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)s.w1("list-7", "name", json::Value("List seven " + std::to_string(n++)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(listing::list_items_filtered(s, s.caller(), f, Sort::Order));
  }
}

BENCHMARK(BM_ListDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOneListOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDueTodayNext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAfterWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
