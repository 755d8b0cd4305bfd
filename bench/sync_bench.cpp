// Sync passes against an in-memory Dropbox folder: pulling 100,000 new
// facts (as 100 batch files, and as 100 packs), and a pass with nothing new
// on a store of 100,000 items. Counters: requests of the pass, peak RSS.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "cloud/batches.h"
#include "cloud/dropbox.h"
#include "cloud/packs.h"
#include "log/journal.h"
#include "store/clock.h"
#include "store/store.h"
#include "support/fake_dropbox.h"
#include "sync/cloud_sync.h"

namespace orvane {
namespace {

// Times sync passes against a folder held in memory and counts their requests. folder_of fills the
// folder with rows of device d2, empty_store opens a store for device d1, and pass drives a
// CloudSync by hand, giving its requests to the fake and the answers back to it. The folder and
// the saved sync state live outside pass, so the benchmark decides whether a pass starts from
// nothing or carries on from the last one.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kFacts = 100'000;

// seq counts from 1, three facts to an item: 1, 2 and 3 are the kind, type and title of item-0,
// and 4 starts item-1. A seq of 0 would wrap round in the unsigned subtraction.
Fact row(std::uint64_t seq) {
  Fact f;
  f.seq = seq;
  f.dev = "d2";
  f.ts = kNow - 1'000'000 + static_cast<std::int64_t>(seq);
  f.e = "item-" + std::to_string((seq - 1) / 3);
  const int k = static_cast<int>((seq - 1) % 3);
  f.a = k == 0 ? "kind" : k == 1 ? "type" : "title";
  f.v = k == 0 ? json::Value("item") : k == 1 ? json::Value("task") : json::Value("task " + std::to_string(seq));
  f.by = "someone";
  return f;
}

// d2's facts 1..n in the folder, as batches of 1,000 and, with packs, as
// packs of the same rows too.
testing::FakeDropbox folder_of(std::uint64_t n, bool with_packs) {
  testing::FakeDropbox cloud;
  // n must be a multiple of 1,000, as the inner loop writes whole batches: 1,500 would give 2,000
  // facts.
  for (std::uint64_t first = 1; first <= n; first += 1000) {
    std::vector<Fact> rows;
    std::string text;
    for (std::uint64_t s = first; s < first + 1000; ++s) {
      rows.push_back(row(s));
      text += write_fact(rows.back()) + "\n";
    }
    // Braced values are evaluated left to right, so both version fields get the newly raised
    // number.
    cloud.files[sync::batch_path("d2", first, first + 999)] = {text, ++cloud.version, cloud.version, false};
    if (with_packs) cloud.files[packs::path("d2", first)] = {*packs::build(rows), ++cloud.version, cloud.version, false};
  }
  return cloud;
}

std::unique_ptr<Store> empty_store() {
  return std::move(Store::open("d1", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(kNow))).value();
}

std::uint64_t pass(Store& s, testing::FakeDropbox& cloud, std::optional<std::string>& state) {
  sync::CloudSync e(std::make_unique<cloud::Dropbox>(cloud::DropboxSettings{"app"}),
                    cloud::Tokens{cloud.access, kNow + 3'600'000, "r", std::nullopt}, kNow);
  e.with_state(state);
  const std::uint64_t before = cloud.requests;
  for (;;) {
    auto out = e.start(s);
    // in_flight is read after start, which may have just handed out requests.
    if (!out.ok() || e.in_flight() == 0) break;
    for (const SyncRequest& r : *out) {
      auto a = cloud.handle(r.request);
      if (!e.answer(s, r.tag, std::move(a), kNow).ok()) return 0;
      // Kept for the caller, whose next pass gives it to a new CloudSync.
      if (auto t = e.take_state()) state = *t;
    }
  }
  return cloud.requests - before;
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux counts ru_maxrss in kilobytes, so 2048 becomes 2. It is the peak of the whole process,
  // the fake folder and earlier runs included.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_PullNewFacts(benchmark::State& st) {
  const bool packs = st.range(0) == 1;
  testing::FakeDropbox cloud = folder_of(kFacts, packs);
  std::uint64_t requests = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto s = empty_store();
    std::optional<std::string> state;
    st.ResumeTiming();
    requests = pass(*s, cloud, state);
    st.PauseTiming();
    if (s->log().size() != kFacts) st.SkipWithError("not every fact came in");
    s.reset();
    st.ResumeTiming();
  }
  st.counters["requests"] = static_cast<double>(requests);
  st.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_PullNewFacts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NothingNew(benchmark::State& st) {
  // 100,000 items (300,000 facts) already held and published.
  testing::FakeDropbox cloud = folder_of(3 * kFacts, false);
  auto s = empty_store();
  std::optional<std::string> state;
  pass(*s, cloud, state);
  if (s->log().size() != 3 * kFacts) st.SkipWithError("the store did not fill");
  std::uint64_t requests = 0;
  // The filling pass left its state behind, so the timed passes start from it.
  for (auto _ : st) requests = pass(*s, cloud, state);
  st.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_NothingNew)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
