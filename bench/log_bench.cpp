// The log at a real size: a data folder of 1,000,000 facts over 4 device
// files, loaded and folded into a FactLog (what a program does when it opens
// its store), and the refresh that picks up 100 facts appended by another
// writer (what it does every few seconds); then the same folder opened from
// its checkpoint, and the checkpoint written.
//
// The folder is made once under $TMPDIR and kept, so a run under
// /usr/bin/time measures the load, not the making.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/fact.h"
#include "log/file_journal.h"
#include "log/ids.h"
#include "log/log.h"
#include "log/log_checkpoint.h"

namespace orvane {
namespace {

constexpr std::size_t kFacts = 1'000'000;
constexpr std::size_t kDevices = 4;
constexpr std::size_t kEntities = 100'000;

std::string device_id(std::size_t d) {
  return ids::new_id(1'700'000'000'000 + d, static_cast<std::uint16_t>(d), ids::device_bits("bench-device-" + std::to_string(d)));
}

// The i-th fact of device d: items with a title, status, tags, projects,
// orders and descriptions, written by people and agents.
Fact make_fact(std::size_t d, std::uint64_t seq, std::mt19937_64& rng, const std::vector<std::string>& entities) {
  static const char* kStatus[] = {"backlog", "ready", "in_progress", "in_review", "done"};
  Fact f;
  f.seq = seq;
  f.dev = device_id(d);
  f.ts = 1'700'000'000'000 + static_cast<std::int64_t>(seq) * 1000 + static_cast<std::int64_t>(d);
  f.e = entities[rng() % entities.size()];
  f.by = (rng() % 3 == 0) ? "agent-claude-code" : "participant-" + std::to_string(d);
  switch (rng() % 8) {
    case 0: f.a = "title"; f.v = "Fix the importer for item " + std::to_string(seq); break;
    case 1: f.a = "status"; f.v = kStatus[rng() % 5]; break;
    case 2: f.a = "tag/" + std::to_string(rng() % 40); f.v = true; break;
    case 3: f.a = "project/" + entities[rng() % 200]; f.v = true; break;
    case 4: f.a = "order"; f.v = "a" + std::to_string(rng() % 1000); break;
    case 5: f.a = "priority"; f.v = static_cast<std::uint64_t>(rng() % 4); break;
    case 6: f.a = "description"; f.v = "Steps: open the list, drag the card, see it snap back. Seen on " + std::to_string(seq); break;
    default: f.a = "due"; f.v = json::Value{{"start", f.ts}, {"end", f.ts + 3'600'000}}; break;
  }
  if (rng() % 4 == 0) f.bat = ids::new_id(static_cast<std::uint64_t>(f.ts), 7, ids::device_bits(f.dev));
  return f;
}

std::vector<std::string> entity_ids() {
  std::vector<std::string> out;
  out.reserve(kEntities);
  auto bits = ids::device_bits("bench");
  for (std::size_t i = 0; i < kEntities; ++i)
    out.push_back(ids::new_id(1'690'000'000'000 + i * 7, static_cast<std::uint16_t>(i), bits));
  return out;
}

// A data folder of kFacts facts, made once and kept.
const std::string& full_folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp ? tmp : "/tmp") + "/orvane-log-bench-1m";
    std::string facts = base + "/facts";
    if (std::filesystem::exists(base + "/complete")) return facts;
    // Written by a child: the facts made here would leave their texts in
    // this process's symbol table, and BM_MemoryPerFact would not count them.
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
      std::filesystem::remove_all(base);
      std::filesystem::create_directories(facts);
      std::mt19937_64 rng(42);
      auto entities = entity_ids();
      for (std::size_t d = 0; d < kDevices; ++d) {
        std::ofstream out(facts + "/" + FileJournal::file_name(device_id(d)), std::ios::binary);
        std::string line;
        for (std::uint64_t s = 1; s <= kFacts / kDevices; ++s) {
          line.clear();
          write_fact_to(line, make_fact(d, s, rng, entities));
          line.push_back('\n');
          out << line;
        }
      }
      std::ofstream(base + "/complete") << "ok\n";
      std::_Exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !std::filesystem::exists(base + "/complete"))
      std::abort();
    return facts;
  }();
  return dir;
}

void load_and_fold(FileJournal& journal, FactLog& log, unsigned threads = 0) {
  if (threads > 0) journal.set_reading(threads, std::size_t{1} << 20);
  log.set_loading(true);
  auto r = journal.load_new_into([&log](std::vector<Fact>& batch) { log.apply_all(std::move(batch)); });
  log.set_loading(false);
  if (!r.ok()) std::abort();
}

// Heap bytes in use, as malloc counts them: its arenas and the blocks it
// maps on their own (large vectors).
double heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
#else
  return 0;
#endif
}

// What the folded log holds per fact: all of it, the values alone (copied
// out and counted the same way) and the rest, which is the log's own cost.
// Registered first: the symbol table lives as long as the process, so the
// texts an earlier benchmark interned would be left out of the count.
void BM_MemoryPerFact(benchmark::State& state) {
  const std::string& dir = full_folder();
  double total = 0, values = 0, n = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double before = heap_in_use();
    FactLog log;
    {
      FileJournal journal(dir);
      load_and_fold(journal, log);
    }
    malloc_trim(0);
    const double after = heap_in_use();
    n = static_cast<double>(log.size());
    std::vector<json::Value> copies;
    copies.reserve(log.size());
    const double copies_before = heap_in_use();
    for (std::size_t i = 0; i < log.size(); ++i) copies.push_back(log.at(i).v);
    values = heap_in_use() - copies_before + static_cast<double>(sizeof(json::Value)) * n;
    total = after - before;
  }
  state.counters["facts"] = n;
  state.counters["bytes_per_fact"] = total / n;
  state.counters["value_bytes_per_fact"] = values / n;
  state.counters["beyond_value_per_fact"] = (total - values) / n;
}
BENCHMARK(BM_MemoryPerFact)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadAndFold1M(benchmark::State& state) {
  const std::string& dir = full_folder();
  std::size_t n = 0;
  for (auto _ : state) {
    FileJournal journal(dir);
    FactLog log;
    load_and_fold(journal, log, static_cast<unsigned>(state.range(0)));
    n = log.size();
    benchmark::DoNotOptimize(log.winner("x", "y"));
    state.PauseTiming();
    {
      FactLog gone = std::move(log);  // freeing a million facts is not part of opening
    }
    state.ResumeTiming();
  }
  state.counters["facts"] = static_cast<double>(n);
}
BENCHMARK(BM_LoadAndFold1M)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reading alone: every line parsed, the facts dropped as they come.
void BM_ReadOnly1M(benchmark::State& state) {
  const std::string& dir = full_folder();
  std::size_t n = 0;
  for (auto _ : state) {
    FileJournal journal(dir);
    n = 0;
    auto r = journal.load_new_into([&n](std::vector<Fact>& batch) {
      n += batch.size();
      std::vector<Fact>().swap(batch);
    });
    if (!r.ok()) std::abort();
  }
  state.counters["facts"] = static_cast<double>(n);
}
BENCHMARK(BM_ReadOnly1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fold alone: the facts already read, taken into an empty log.
void BM_FoldOnly1M(benchmark::State& state) {
  auto loaded = FileJournal(full_folder()).load();
  if (!loaded.ok()) std::abort();
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Fact> facts = *loaded;
    state.ResumeTiming();
    FactLog log;
    log.set_loading(true);
    log.apply_all(std::move(facts));
    log.set_loading(false);
    n = log.size();
    state.PauseTiming();
    {
      FactLog gone = std::move(log);
    }
    state.ResumeTiming();
  }
  state.counters["facts"] = static_cast<double>(n);
}
BENCHMARK(BM_FoldOnly1M)->Unit(benchmark::kMillisecond)->Iterations(3);


// The journal read alone: every line parsed and the facts kept, nothing
// folded; on the machine's threads, then on fewer.
void BM_Load1M(benchmark::State& state) {
  const std::string& dir = full_folder();
  std::size_t n = 0;
  for (auto _ : state) {
    FileJournal journal(dir);
    if (state.range(0) > 0) journal.set_reading(static_cast<unsigned>(state.range(0)), std::size_t{1} << 20);
    std::vector<std::vector<Fact>> kept;  // as a log keeps them: freeing is not part of reading
    auto r = journal.load_new_into([&kept](std::vector<Fact>& batch) { kept.push_back(std::move(batch)); });
    if (!r.ok()) std::abort();
    state.PauseTiming();
    n = 0;
    for (const auto& b : kept) n += b.size();
    kept.clear();
    state.ResumeTiming();
  }
  state.counters["facts"] = static_cast<double>(n);
}
BENCHMARK(BM_Load1M)->ArgName("threads")->Arg(0)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The refresh after another writer appended 100 facts: proportional to what
// is new, not to the journal's size.
void BM_LoadNewAfter100Appended(benchmark::State& state) {
  const std::string& src = full_folder();
  std::string base = src + "/../refresh";
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  for (const auto& e : std::filesystem::directory_iterator(src))
    std::filesystem::copy_file(e.path(), base + "/" + e.path().filename().string());
  FileJournal reader(base), writer(base);
  FactLog log;
  load_and_fold(reader, log);
  std::mt19937_64 rng(7);
  auto entities = entity_ids();
  std::uint64_t seq = kFacts;  // past every device's numbers
  std::size_t fresh = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Fact> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(make_fact(static_cast<std::size_t>(i) % kDevices, ++seq, rng, entities));
    if (!writer.append(batch).ok()) std::abort();
    state.ResumeTiming();
    auto r = reader.load_new_into([&](std::vector<Fact>& batch) {
      for (Fact& f : batch) fresh += log.apply(std::move(f));
    });
    if (!r.ok()) std::abort();
  }
  state.counters["new_per_call"] = static_cast<double>(fresh) / static_cast<double>(state.iterations());
  std::filesystem::remove_all(base);
}
BENCHMARK(BM_LoadNewAfter100Appended)->Unit(benchmark::kMicrosecond);

// The refresh when nothing changed: one metadata read per file.
void BM_LoadNewUnchanged(benchmark::State& state) {
  FileJournal journal(full_folder());
  FactLog log;
  load_and_fold(journal, log);
  for (auto _ : state) {
    std::size_t given = 0;
    auto r = journal.load_new_into([&](std::vector<Fact>& batch) { given += batch.size(); });
    if (!r.ok() || given != 0) std::abort();
  }
}
BENCHMARK(BM_LoadNewUnchanged)->Unit(benchmark::kMicrosecond);

// Reads of the folded log: the read model asks for winners all the time.
void BM_WinnerLookup(benchmark::State& state) {
  FileJournal journal(full_folder());
  FactLog log;
  load_and_fold(journal, log);
  auto entities = entity_ids();
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += log.winner(entities[i++ % entities.size()], "status") != nullptr;
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_WinnerLookup);

// The same million facts opened from a valid checkpoint with nothing
// appended: the prefix digests, then the records replayed into the log.
// Named by the format's version: a build of another format would find the
// file unusable and measure the fold from the journal instead.
std::string checkpoint_of(const std::string& dir) {
  std::string file = dir + "/../cache/bench-v" + std::to_string(checkpoint::kVersion) + ".ckpt";
  if (!std::filesystem::exists(file) && !checkpoint::write(dir, file).ok()) std::abort();
  return file;
}

void BM_CheckpointOpen1M(benchmark::State& state) {
  const std::string& dir = full_folder();
  const std::string file = checkpoint_of(dir);
  std::size_t n = 0;
  for (auto _ : state) {
    FileJournal journal(dir);
    FactLog log;
    log.set_loading(true);
    auto r = checkpoint::load(journal, file, log);
    log.set_loading(false);
    if (!r.ok() || !r.value().used) std::abort();
    n = log.size();
    state.PauseTiming();
    {
      FactLog gone = std::move(log);
    }
    state.ResumeTiming();
  }
  state.counters["facts"] = static_cast<double>(n);
}
BENCHMARK(BM_CheckpointOpen1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writing it from the journal alone (no checkpoint to build on).
void BM_CheckpointWrite1M(benchmark::State& state) {
  const std::string& dir = full_folder();
  const std::string file = dir + "/../cache/bench-write.ckpt";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    std::filesystem::remove(file);
    auto w = checkpoint::write(dir, file);
    if (!w.ok()) std::abort();
    bytes = w.value().bytes;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CheckpointWrite1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orvane
