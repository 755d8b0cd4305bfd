// The store at a real size: a data folder of 100,000 items (about a million
// facts over 4 devices), opened (load and fold), its read model built, then
// the reads and writes of a running program: an item by id and by short
// code, and a write followed by the next read of the index, which folds only
// what the write touched.
//
// The folder is made once under $TMPDIR and kept.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/fact.h"
#include "log/file_journal.h"
#include "log/ids.h"
#include "log/log_checkpoint.h"
#include "model/base_fields.h"
#include "store/clock.h"
#include "store/items/create.h"
#include "store/items/lookups.h"
#include "store/store.h"

namespace orvane {
namespace {

constexpr std::size_t kItems = 100'000;
constexpr std::size_t kDevices = 4;
constexpr std::int64_t kStart = 1'690'000'000'000;

std::string device_id(std::size_t d) { return "bench-device-" + std::to_string(d); }

std::vector<std::string> item_ids() {
  std::vector<std::string> out;
  out.reserve(kItems);
  auto bits = ids::device_bits("bench");
  for (std::size_t i = 0; i < kItems; ++i)
    out.push_back(ids::new_id(static_cast<std::uint64_t>(kStart) + i * 7, static_cast<std::uint16_t>(i), bits));
  return out;
}

// The facts of one item as its life leaves them: creation, a few edits, and
// for some a parent, blockers and a comment (an entity of its own).
void item_facts(std::size_t i, const std::vector<std::string>& ids, std::mt19937_64& rng,
                std::vector<std::vector<Fact>>& per_device, std::vector<std::uint64_t>& seqs) {
  static const char* kTypes[] = {"task", "task", "task", "bug", "ticket", "project", "milestone", "feature"};
  static const char* kStatus[] = {"backlog", "ready", "in_progress", "in_review", "done"};
  const std::size_t d = rng() % kDevices;
  const std::int64_t t = kStart + static_cast<std::int64_t>(i) * 1000;
  auto push = [&](const std::string& e, std::string a, json::Value v, std::int64_t ts) {
    Fact f;
    f.dev = device_id(d);
    f.seq = ++seqs[d];
    f.ts = ts;
    f.e = e;
    f.a = std::move(a);
    f.v = std::move(v);
    f.by = rng() % 3 == 0 ? "agent-claude-code" : "participant-" + std::to_string(d);
    per_device[d].push_back(std::move(f));
  };
  const std::string& id = ids[i];
  push(id, "kind", "item", t);
  push(id, "type", kTypes[rng() % 8], t);
  push(id, "title", "Fix the importer for item " + std::to_string(i), t);
  push(id, "status", "backlog", t);
  push(id, "order/inbox", "a" + std::to_string(i), t);
  push(id, "deleted", false, t);
  push(id, "tag/" + std::to_string(rng() % 40), true, t + 1);
  push(id, "description", "Steps: open the list, drag the card, see it snap back.\n- [ ] check " + std::to_string(i),
       t + 2);
  push(id, "status", kStatus[rng() % 5], t + 3);
  if (i > 200 && rng() % 4 == 0) push(id, "parent", ids[rng() % 200], t + 4);
  if (i > 200 && rng() % 5 == 0) push(id, "blocked_by/" + ids[rng() % i], true, t + 5);
  if (rng() % 10 == 0) {
    const std::string c = "comment-" + std::to_string(i);
    push(c, "kind", "comment", t + 6);
    push(c, "item", id, t + 6);
    push(c, "text", "Looks good to me.", t + 6);
  }
}

const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp ? tmp : "/tmp") + "/orvane-store-bench-100k";
    std::string facts = base + "/facts";
    if (std::filesystem::exists(base + "/complete")) return facts;
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(facts);
    std::mt19937_64 rng(42);
    auto ids = item_ids();
    std::vector<std::vector<Fact>> per_device(kDevices);
    std::vector<std::uint64_t> seqs(kDevices, 0);
    for (std::size_t i = 0; i < kItems; ++i) item_facts(i, ids, rng, per_device, seqs);
    for (std::size_t d = 0; d < kDevices; ++d) {
      std::ofstream out(facts + "/" + FileJournal::file_name(device_id(d)), std::ios::binary);
      std::string line;
      for (const Fact& f : per_device[d]) {
        line.clear();
        write_fact_to(line, f);
        line.push_back('\n');
        out << line;
      }
    }
    std::ofstream(base + "/complete") << "ok\n";
    return facts;
  }();
  return dir;
}

std::unique_ptr<Store> open_file_store() {
  auto s = Store::open("bench-reader", std::make_unique<FileJournal>(folder()),
                       std::make_unique<FixedClock>(1'800'000'000'000));
  if (!s.ok()) std::abort();
  return std::move(s).value();
}

// The same facts in memory, so writes do not touch the kept folder.
std::unique_ptr<Store> open_memory_store() {
  auto loaded = FileJournal(folder()).load();
  if (!loaded.ok()) std::abort();
  auto j = std::make_unique<MemoryJournal>();
  if (!j->append(*loaded).ok()) std::abort();
  auto s = Store::open("bench-writer", std::move(j), std::make_unique<FixedClock>(1'800'000'000'000));
  if (!s.ok()) std::abort();
  return std::move(s).value();
}

void BM_Open100kItems(benchmark::State& state) {
  std::size_t facts = 0;
  for (auto _ : state) {
    auto s = open_file_store();
    facts = s->log().size();
    state.PauseTiming();
    s.reset();  // freeing is not part of opening
    state.ResumeTiming();
  }
  state.counters["facts"] = static_cast<double>(facts);
}
BENCHMARK(BM_Open100kItems)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same open from a valid checkpoint of the folder, nothing appended.
void BM_Open100kItemsFromCheckpoint(benchmark::State& state) {
  // Named by the format's version, as a build of another format cannot use it.
  const std::string file = folder() + "/../cache/bench-v" + std::to_string(checkpoint::kVersion) + ".ckpt";
  if (!std::filesystem::exists(file) && !checkpoint::write(folder(), file).ok()) std::abort();
  std::size_t facts = 0;
  for (auto _ : state) {
    auto journal = std::make_unique<FileJournal>(folder());
    FileJournal& files = *journal;
    bool used = false;
    auto s = Store::open("bench-reader", std::move(journal), std::make_unique<FixedClock>(1'800'000'000'000),
                         [&](Journal&, FactLog& log) -> Result<void> {
                           ORV_ASSIGN(checkpoint::LoadReport r, checkpoint::load(files, file, log));
                           used = r.used;
                           return {};
                         });
    if (!s.ok() || !used) std::abort();
    facts = s.value()->log().size();
    state.PauseTiming();
    s.value().reset();
    state.ResumeTiming();
  }
  state.counters["facts"] = static_cast<double>(facts);
}
BENCHMARK(BM_Open100kItemsFromCheckpoint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndexFromScratch(benchmark::State& state) {
  std::size_t live = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open_file_store();
    state.ResumeTiming();
    live = s->index()->live().size();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["live_items"] = static_cast<double>(live);
}
BENCHMARK(BM_IndexFromScratch)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Fixture {
  std::unique_ptr<Store> store = open_memory_store();
  std::vector<std::string> ids = item_ids();
  std::vector<std::string> codes;
  Fixture() {
    auto idx = store->index();
    for (std::size_t i = 0; i < ids.size(); i += 97) codes.push_back("TD-" + std::string(idx->short_code(ids[i])));
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetItemById(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    auto item = f.store->get_item(f.ids[(i += 7919) % f.ids.size()]);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_GetItemById)->Unit(benchmark::kMicrosecond);

void BM_GetItemByShortCode(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = lookups::find_by_short_id(*f.store, f.codes[i++ % f.codes.size()]);
    const auto* hit = std::get_if<ShortIdLookup::Found>(&found.v);
    if (!hit) std::abort();
    auto item = f.store->get_item(hit->id);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_GetItemByShortCode)->Unit(benchmark::kMicrosecond);

void BM_ItemsWithCode(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    auto ids = lookups::items_with_code(*f.store, f.codes[i++ % f.codes.size()].substr(3));
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_ItemsWithCode)->Unit(benchmark::kMicrosecond);

// One status change, then the next index read: the snapshot is folded from
// the new facts, not rebuilt.
void BM_WriteThenIndex(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = 0;
  static const char* kStatus[] = {"ready", "in_progress", "done", "backlog"};
  for (auto _ : state) {
    const std::string& id = f.ids[(i += 7919) % f.ids.size()];
    if (!f.store->w1(id, "status", kStatus[i % 4]).ok()) std::abort();
    auto idx = f.store->index();
    benchmark::DoNotOptimize(idx);
  }
}
BENCHMARK(BM_WriteThenIndex)->Unit(benchmark::kMicrosecond);

// A new item, then the index: its short code and its neighbours' change.
void BM_CreateThenIndex(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const std::int64_t ts = f.store->write_time();
    const std::string id = f.store->new_id_at(ts);
    if (!f.store->write_at(id, {{"kind", "item"}, {"type", "task"}, {"title", "new"}, {"deleted", false}}, ts).ok())
      std::abort();
    auto idx = f.store->index();
    benchmark::DoNotOptimize(idx);
  }
}
BENCHMARK(BM_CreateThenIndex)->Unit(benchmark::kMicrosecond);

// The same write without the index read, to tell the two costs apart.
void BM_CreateOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const std::int64_t ts = f.store->write_time();
    const std::string id = f.store->new_id_at(ts);
    if (!f.store->write_at(id, {{"kind", "item"}, {"type", "task"}, {"title", "new"}, {"deleted", false}}, ts).ok())
      std::abort();
  }
  auto idx = f.store->index();
  benchmark::DoNotOptimize(idx);
}
BENCHMARK(BM_CreateOnly)->Unit(benchmark::kMicrosecond);

// Items created the way `add` creates them, one after another in one
// process: each asks for the last ordering key of the inbox.
void BM_CreateItemInbox(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    BaseFields fields;
    fields.title = "bench item " + std::to_string(i++);
    if (!create::create_item_with(*f.store, ItemType::Task, fields).ok()) std::abort();
  }
}
BENCHMARK(BM_CreateItemInbox)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace orvane
