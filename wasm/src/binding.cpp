// The core's binding for the web view.
#include <emscripten/bind.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fact.h"
#include "base/json.h"
#include "log/journal.h"
#include "model/base_fields.h"
#include "store/clock.h"
#include "store/items/create.h"
#include "store/documents/documents.h"
#include "store/listing.h"
#include "store/cloud/presences.h"
#include "store/store.h"
#include "doc_text/doc_text.h"
#include "tools/catalogue.h"

namespace {

// Reads one journal line and writes it back in the journal's own form, or
// answers the reading error prefixed "error: ".
std::string fact_roundtrip(std::string line) {
  auto fact = orvane::read_fact(std::string_view(line));
  if (!fact.ok()) return "error: " + fact.error().message;
  return orvane::write_fact(fact.value());
}

// The agent tool catalogue, as one compact JSON text.
std::string tool_definitions() { return orvane::json::write(orvane::tools::tool_definitions()); }

// Document bodies: the change texts cross as one JSON array.
std::vector<std::string> change_texts(const std::string& changes_json) {
  std::vector<std::string> out;
  auto doc = orvane::json::parse(changes_json);
  if (doc.ok() && doc.value().is_array())
    for (const auto& v : doc.value())
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}
std::string doc_text_merge(const std::string& changes_json) {
  const auto texts = change_texts(changes_json);
  return orvane::doc_text::Body::merge({texts.begin(), texts.end()}).text();
}
std::string doc_text_replace(const std::string& changes_json, std::size_t start, std::size_t count,
                             const std::string& with, const std::string& actor) {
  const auto texts = change_texts(changes_json);
  return orvane::doc_text::Body::merge({texts.begin(), texts.end()}).replace(start, count, with, actor).text;
}

// The module's memory: what the WebAssembly memory has grown to (it never
// shrinks, so this is the high-water mark) and what the heap holds now.
std::string memory_use() {
  const struct mallinfo m = mallinfo();
  orvane::json::Value v = orvane::json::Value::object();
  v["memory_bytes"] = static_cast<std::uint64_t>(__builtin_wasm_memory_size(0)) * 65536u;
  v["heap_in_use_bytes"] = static_cast<std::uint64_t>(m.uordblks);
  return v.dump();
}

// The journal lines of `n` tasks made by the store's own add, one a second
// (each add scans the inbox for its ordering key: keep `n` small), or
// "error: " and the reason.
std::string added_tasks_lines(int n) {
  auto journal = std::make_unique<orvane::MemoryJournal>();
  orvane::MemoryJournal& held = *journal;
  auto clock = std::make_unique<orvane::FixedClock>(1'700'000'000'000);
  orvane::FixedClock& time = *clock;
  auto store = orvane::Store::open("web", std::move(journal), std::move(clock));
  if (!store.ok()) return "error: " + store.error().message();
  for (int i = 0; i < n; ++i) {
    time.advance(1000);
    orvane::BaseFields fields;
    fields.title = "task " + std::to_string(i);
    auto id = orvane::create::create_item_with(*(*store), orvane::ItemType::Task, fields);
    if (!id.ok()) return "error: " + id.error().message();
  }
  auto facts = held.load();
  if (!facts.ok()) return "error: " + facts.error().message();
  std::string out;
  for (const orvane::Fact& f : facts.value()) out += orvane::write_fact(f) + "\n";
  return out;
}

// A folder the web view opens: journal lines handed over a batch at a time
// (so the text never sits whole in the module), then the store folded over
// them and its item list read.
class WebFolder {
 public:
  WebFolder() : journal_(std::make_unique<orvane::MemoryJournal>()) {}

  // Reads the batch's lines into the journal; "" or the first error.
  std::string add_lines(std::string text) {
    if (!journal_) return "error: the folder is open";
    std::vector<orvane::Fact> facts;
    std::string_view rest(text);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty()) continue;
      auto f = orvane::read_fact(line);
      if (!f.ok()) return "error: " + f.error().message;
      facts.push_back(std::move(f).value());
    }
    auto r = journal_->append(facts);
    return r.ok() ? std::string() : "error: " + r.error().message();
  }

  // Opens the store over the lines given; "" or the error.
  std::string open(double now_ms) {
    if (!journal_) return "error: the folder is open";
    auto s = orvane::Store::open("web", std::move(journal_),
                                 std::make_unique<orvane::FixedClock>(static_cast<std::int64_t>(now_ms)));
    if (!s.ok()) return "error: " + s.error().message();
    store_ = std::move(s).value();
    return {};
  }

  // The other devices' health, as one compact JSON array (empty before open
  // and until a sync pass brings presence records).
  std::string node_health() const {
    return store_ ? orvane::presences::node_health_json(*store_) : std::string("[]");
  }

  // The zip of the documents the participant reads (in the folder unless
  // it is ""), as bytes; empty before open or when it cannot be written.
  emscripten::val export_documents_zip(std::string participant, std::string folder) const {
    std::string bytes;
    if (store_) {
      const auto caller = orvane::documents::doc_caller(*store_, participant);
      auto zip = orvane::documents::export_documents(*store_, caller,
                                                     folder.empty() ? std::nullopt : std::optional<std::string>(folder))
                     .zip();
      if (zip.ok()) bytes = std::move(zip).value();
    }
    emscripten::val out = emscripten::val::global("Uint8Array").new_(bytes.size());
    out.call<void>("set", emscripten::val(emscripten::typed_memory_view(bytes.size(),
                                                                        reinterpret_cast<const unsigned char*>(bytes.data()))));
    return out;
  }

  // Rows of the default item list, or -1 before open.
  int listed() const {
    return store_ ? static_cast<int>(orvane::listing::list_rows(*store_, orvane::Caller{}).size()) : -1;
  }

 private:
  std::unique_ptr<orvane::MemoryJournal> journal_;
  std::unique_ptr<orvane::Store> store_;
};

}  // namespace

EMSCRIPTEN_BINDINGS(orvane) {
  emscripten::function("fact_roundtrip", &fact_roundtrip);
  emscripten::function("memory_use", &memory_use);
  emscripten::function("tool_definitions", &tool_definitions);
  emscripten::function("doc_text_merge", &doc_text_merge);
  emscripten::function("doc_text_replace", &doc_text_replace);
  emscripten::function("added_tasks_lines", &added_tasks_lines);
  emscripten::class_<WebFolder>("WebFolder")
      .constructor<>()
      .function("add_lines", &WebFolder::add_lines)
      .function("open", &WebFolder::open)
      .function("listed", &WebFolder::listed)
      .function("node_health", &WebFolder::node_health)
      .function("export_documents_zip", &WebFolder::export_documents_zip);
}
