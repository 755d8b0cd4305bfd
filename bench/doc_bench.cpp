// Document bodies: a body of about 200 KB built from 20,000 changes, one
// passage replaced in it (in the body alone and through the store), and
// search_documents over 10,000 documents.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "doc_text/doc_text.h"
#include "log/journal.h"
#include "store/caller_binding.h"
#include "store/clock.h"
#include "store/documents/documents.h"
#include "store/store.h"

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
      const std::string word = "word" + std::to_string(i % 1000) + "-ab ";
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

const documents::DocCaller kAnn{documents::CallerKind::Person, "ann"};

std::unique_ptr<Store> open_store() {
  auto s = Store::open("bench", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(1700000000000));
  if (!s.ok()) std::abort();
  auto store = std::move(s).value();
  if (!store->write("ann", {{"kind", "participant"}, {"type", "human"}, {"name", "Ann"}}).ok()) std::abort();
  return store;
}

// A store whose one document holds the 20,000 changes as facts of a peer.
void BM_StoreReplacePassage(benchmark::State& state) {
  auto store = open_store();
  const std::string id = "doc-1";
  if (!store->write(id, {{"kind", "document"}, {"title", "Big"}}).ok()) std::abort();
  std::uint64_t seq = 0;
  for (const auto& text : changes()) {
    Fact f;
    f.dev = "peer";
    f.seq = ++seq;
    f.ts = 1700000000000 + static_cast<std::int64_t>(seq);
    f.e = id;
    f.a = "body_change/" + std::to_string(seq);
    f.v = text;
    f.by = "ann";
    store->log_mut().apply(std::move(f));
  }
  Caller ann;
  ann.set_author("ann");
  auto bound = store->acting(ann);
  auto edit = [&](documents::BodyEdit e) {
    documents::DocumentChange c;
    c.body = std::move(e);
    if (!documents::change_document_for(*store, kAnn, id, c).ok()) std::abort();
  };
  int k = 0;
  edit({documents::BodyEdit::Kind::Whole, "MARK0 " + documents::document_for(*store, kAnn, id)->body, {}, {}});
  for (auto _ : state) {
    edit({documents::BodyEdit::Kind::Passage, {}, "MARK" + std::to_string(k), "MARK" + std::to_string(k + 1)});
    ++k;
  }
  state.counters["body_bytes"] = static_cast<double>(documents::document_for(*store, kAnn, id)->body.size());
}
BENCHMARK(BM_StoreReplacePassage)->Unit(benchmark::kMillisecond);

// 10,000 documents of some 40 words each; the query's two words meet in
// about one in ten.
void BM_SearchDocuments(benchmark::State& state) {
  auto store = open_store();
  Caller ann;
  ann.set_author("ann");
  auto bound = store->acting(ann);
  std::mt19937 rng(5);
  for (int i = 0; i < 10000; ++i) {
    std::string body;
    for (int w = 0; w < 40; ++w) body += "mot" + std::to_string(rng() % 400) + " ";
    documents::NewDocument d{"Document " + std::to_string(i) + (i % 10 == 0 ? " Élan" : ""), body, {}, {}, {}};
    if (!documents::create_document_for(*store, kAnn, d).ok()) std::abort();
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = documents::search(*store, kAnn, "elan mot7");
    hits = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchDocuments)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
