// The tool catalogue as an HTTP batch sees it: built anew, written compact
// and hashed into the tools fingerprint.
#include <benchmark/benchmark.h>

#include "base/digest.h"
#include "base/json.h"
#include "tools/catalogue.h"

namespace orvane {
namespace {

void BM_ToolDefinitions(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tools::tool_definitions());
}
BENCHMARK(BM_ToolDefinitions)->Unit(benchmark::kMicrosecond);

void BM_WriteCompact(benchmark::State& state) {
  const json::Value catalogue = tools::tool_definitions();
  for (auto _ : state) benchmark::DoNotOptimize(json::write(catalogue));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMicrosecond);

void BM_CatalogueFingerprint(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = json::write(tools::tool_definitions());
    bytes = text.size();
    benchmark::DoNotOptimize(digest::sha256(text));
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CatalogueFingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
