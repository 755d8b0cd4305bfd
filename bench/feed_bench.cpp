// The activity feed and the item search at scale: a page of 100 over
// 1,000,000 facts (from the start, and from a cursor half-way through), and
// search over 100,000 items (a word in a few titles, a word in every
// description, a tag filter with a word).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/json.h"
#include "log/journal.h"
#include "model/tool_records.h"
#include "store/clock.h"
#include "store/activity/feed.h"
#include "store/activity/search.h"
#include "store/store.h"

namespace orvane {
namespace {

// Times the activity feed and the search over one in-memory store, filled on first use and shared
// by the six benchmarks. The feed benchmarks differ only in the cursor they hand to one helper,
// the search ones only in the query they hand to another. Each helper makes an untimed call first,
// then repeats the same call in the loop and publishes what the last pass returned as a counter,
// which shows how much a run really read.
constexpr std::size_t kItems = 100'000;
constexpr std::int64_t kNow = 1'715'774'400'000;  // 2024-05-15 12:00 UTC
constexpr const char* kReader = "participant-reader";

Store& store() {
  static std::unique_ptr<Store> s = [] {
    auto opened = Store::open("bench-device", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(kNow));
    std::unique_ptr<Store> st = std::move(opened).value();
    (void)st->write(kReader, {{"kind", json::Value("participant")}, {"type", json::Value("agent")},
                              {"name", json::Value("Reader")}});
    static const char* kStatus[] = {"ready", "in_progress", "in_review", "done", "cancel"};
    // Ten rows per item make 1,000,000 rows; the reader's three come on top.
    for (std::size_t i = 0; i < kItems; ++i) {
      const std::string id = st->new_id_at(kNow - static_cast<std::int64_t>(kItems - i) * 1000);
      Rows rows;
      rows.emplace_back("kind", json::Value("item"));
      rows.emplace_back("type", json::Value("task"));
      // Items 0, 997, 1,994 and so on up to 99,700 match, so 101 titles hold the rare word.
      rows.emplace_back("title", json::Value("Item number " + std::to_string(i) + (i % 997 == 0 ? " invoice" : "")));
      rows.emplace_back("description", json::Value("The notes of item " + std::to_string(i) + ", kept for later."));
      rows.emplace_back("status", json::Value(kStatus[i % 5]));
      rows.emplace_back("priority", json::Value("medium"));
      rows.emplace_back("estimated_minutes", json::Value(static_cast<int>(i % 90)));
      // A tag that does not apply is written as false, not left out, which keeps each item at ten
      // rows; errand is true for 14,286 items.
      rows.emplace_back("tag/errand", json::Value(i % 7 == 0));
      rows.emplace_back("tag/home", json::Value(i % 3 == 0));
      rows.emplace_back("executor", json::Value{{"type", "human"}});
      (void)st->write(id, std::move(rows));
    }
    return st;
  }();
  return *s;
}

// The cursor travels in args, so each pass asks from the same place and not from where the
// previous one ended. Callers build args beforehand, so turning the cursor into text is not timed.
void feed_page(benchmark::State& state, const json::Value& args) {
  Store& s = store();
  (void)feed::activity_feed(s, kReader, args);  // the snapshot is built once, outside the loop
  std::size_t changes = 0;
  for (auto _ : state) {
    auto page = feed::activity_feed(s, kReader, args);
    if (!page.ok()) {
      state.SkipWithError(page.error().message().c_str());
      return;
    }
    // Reset on each pass, so the counter holds the changes of one page and not a sum over the
    // iterations.
    changes = 0;
    for (const auto& group : (*page)["activity"]) changes += group["changes"].size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["facts"] = static_cast<double>(s.log().size());
  state.counters["changes"] = static_cast<double>(changes);
}

// The cursor names no device, so no fact counts as already read.
void BM_FeedFirstPage(benchmark::State& state) {
  feed_page(state, json::Value{{"cursor", json::write(Cursor{1, {}, std::nullopt}.to_json())}, {"limit", 100}});
}

void BM_FeedPageHalfWay(benchmark::State& state) {
  Store& s = store();
  // The cursor holds a position per device, so the name must be the one the store was opened with.
  // An odd last_seq is rounded down by the division.
  Cursor half{1, {{"bench-device", s.last_seq() / 2}}, std::nullopt};
  feed_page(state, json::Value{{"cursor", json::write(half.to_json())}, {"limit", 100}});
}

void BM_FeedNothingNew(benchmark::State& state) {
  Store& s = store();
  // The position is the last number given out, so what is timed is finding that nothing follows
  // it.
  Cursor end{1, {{"bench-device", s.last_seq()}}, std::nullopt};
  feed_page(state, json::Value{{"cursor", json::write(end.to_json())}, {"limit", 100}});
}

void run_search(benchmark::State& state, const char* query) {
  Store& s = store();
  (void)search::search(s, query);  // the snapshot is built once, outside the loop
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = search::search(s, query);
    hits = found.items.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchRareTitleWord(benchmark::State& state) { run_search(state, "invoice"); }
void BM_SearchEveryDescription(benchmark::State& state) { run_search(state, "notes"); }
// Each title contains "number", so the tag alone does the narrowing, from 100,000 items to 14,286.
void BM_SearchTagAndWord(benchmark::State& state) { run_search(state, "#errand number"); }

BENCHMARK(BM_FeedFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedPageHalfWay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedNothingNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareTitleWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEveryDescription)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTagAndWord)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
