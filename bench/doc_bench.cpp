// Document bodies: a body of about 200 KB built from 20,000 changes, and one
// passage replaced in it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "doc_text/doc_text.h"

namespace orvane {
namespace {

// 20,000 edits of three writers, each typing a word somewhere near the end
// of the body or now and then deleting a few characters before it, so the
// body ends near 200 KB. The changes are written out directly (with the
// body's order kept alongside), since merging after every edit would take
// the bench minutes to set up.
const std::vector<std::string>& changes() {
  static const std::vector<std::string> all = [] {
    std::mt19937 rng(3);
    const std::vector<std::string> actors{"0123456789abcdef", "fedcba9876543210", "00000000ffffffff"};
    struct Id {
      std::uint64_t counter;
      std::size_t actor;
    };
    std::vector<Id> order;  // the visible characters, in the body's order
    std::vector<std::string> out;
    std::uint64_t counter = 0;
    for (int i = 0; i < 20000; ++i) {
      const std::size_t who = rng() % 3;
      const std::size_t at = order.size() - std::min<std::size_t>(order.size(), rng() % 200);
      const std::string word = "word" + std::to_string(i % 1000) + " ";
      const std::uint64_t n = ++counter;
      std::string text = "{\"a\":\"" + actors[who] + "\"";
      if (rng() % 10 == 0 && at >= 3) {
        // Delete the three characters before `at`, one range each.
        text += ",\"d\":[";
        for (std::size_t k = at - 3; k < at; ++k)
          text += (k > at - 3 ? "," : "") + std::string("[\"") + actors[order[k].actor] + "\"," +
                  std::to_string(order[k].counter) + "," + std::to_string(order[k].counter) + "]";
        text += "]";
        order.erase(order.begin() + (at - 3), order.begin() + at);
      }
      const std::size_t pos = std::min(at, order.size());
      const Id origin = pos == 0 ? Id{0, 3} : order[pos - 1];
      text += ",\"i\":[[" + std::to_string(n) + "," + std::to_string(origin.counter) + ",\"" +
              (origin.actor == 3 ? std::string() : actors[origin.actor]) + "\",\"" + word + "\"]]";
      text += ",\"n\":" + std::to_string(n) + ",\"v\":1}";
      std::vector<Id> typed;
      for (std::size_t k = 0; k < word.size(); ++k) typed.push_back(Id{n + k, who});
      order.insert(order.begin() + pos, typed.begin(), typed.end());
      counter += word.size() - 1;
      out.push_back(std::move(text));
    }
    return out;
  }();
  return all;
}

void BM_MergeBody(benchmark::State& state) {
  const auto& all = changes();
  const std::vector<std::string_view> v(all.begin(), all.end());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = doc_text::Body::merge(v);
    bytes = body.text().size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["changes"] = static_cast<double>(v.size());
}
BENCHMARK(BM_MergeBody)->Unit(benchmark::kMillisecond);

void BM_ReplaceOnePassage(benchmark::State& state) {
  const auto& all = changes();
  const auto body = doc_text::Body::merge({all.begin(), all.end()});
  std::size_t at = body.length() / 2;
  for (auto _ : state) {
    auto c = body.replace(at, 12, "a new passage", "0123456789abcdef");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ReplaceOnePassage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
