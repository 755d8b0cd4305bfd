// The Sentry job's read of the items linked to Sentry issues, which it runs
// at every pass and again before each of up to 20 creations, on a store of
// 100,000 items: with 1 % and with 10 % of them linked through their source
// url.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "base/json.h"
#include "log/journal.h"
#include "store/clock.h"
#include "store/delivery/bridge_reads.h"
#include "store/store.h"

namespace orvane {
namespace {

constexpr std::size_t kItems = 100'000;
constexpr std::int64_t kNow = 1'715'774'400'000;  // 2024-05-15 12:00 UTC

Store& store_linking_every(std::size_t nth) {
  static std::map<std::size_t, std::unique_ptr<Store>> stores;
  auto& s = stores[nth];
  if (s) return *s;
  s = std::move(Store::open("bench-device", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(kNow)))
          .value();
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::string id = s->new_id_at(kNow - static_cast<std::int64_t>(kItems - i) * 1000);
    Rows rows{{"kind", json::Value("item")},
              {"type", json::Value(i % 10 == 0 ? "triage" : "task")},
              {"title", json::Value("Item number " + std::to_string(i))},
              {"status", json::Value("ready")}};
    if (i % nth == 0)
      rows.emplace_back("source_url", json::Value("https://acme.sentry.io/issues/" + std::to_string(i) + "/"));
    (void)s->write(id, std::move(rows));
  }
  return *s;
}

void BM_SentryIssueItems(benchmark::State& state) {
  const Store& s = store_linking_every(static_cast<std::size_t>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    auto items = bridge_reads::sentry_issue_items(s, "acme");
    n = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["linked"] = static_cast<double>(n);
}
BENCHMARK(BM_SentryIssueItems)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
