// The store of the tests: a Store over a MemoryJournal with a fixed clock,
// facts of other devices folded in as a sync would, and small writers and
// readers of what a call did.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "log/journal.h"
#include "model/base_fields.h"
#include "store/clock.h"
#include "store/items/create.h"
#include "store/reads.h"
#include "store/store.h"
#include "support/facts.h"
#include "support/json_text.h"
#include "support/ok.h"

namespace orvane::testing {

inline constexpr std::int64_t kNow = 1700000000000;

// The fixed clock a TestStore reads, and who is told of each reading
// once it is taken: a test may move the clock between two readings.
class WatchedClock final : public Clock {
 public:
  explicit WatchedClock(std::int64_t ms) : fixed(ms) {}
  std::int64_t now_ms() const override {
    const std::int64_t at = fixed.now_ms();
    if (on_read) on_read(at);
    return at;
  }
  FixedClock fixed;
  std::function<void(std::int64_t)> on_read;
};

// A store on `device` over a MemoryJournal that starts with `facts`, its
// clock fixed at `now`. The journal and the clock stay reachable for fault
// tests and for moving time.
struct TestStore {
  MemoryJournal* journal = nullptr;
  FixedClock* clock = nullptr;
  WatchedClock* watched = nullptr;
  std::unique_ptr<Store> store;
  std::uint64_t remote_seq = 0;

  explicit TestStore(std::string device = "dev-a", std::int64_t now = kNow, const std::vector<Fact>& facts = {}) {
    auto j = std::make_unique<MemoryJournal>();
    EXPECT_OK(j->append(facts));
    auto c = std::make_unique<WatchedClock>(now);
    journal = j.get();
    clock = &c->fixed;
    watched = c.get();
    auto s = Store::open(std::move(device), std::move(j), std::move(c));
    // A test cannot go on without its store: the exception ends it as failed.
    if (!s.ok()) throw std::runtime_error("the test store did not open: " + describe(s.error()));
    store = std::move(s).value();
  }
  // A store on `device` over everything `from` holds, as a second process
  // or a restart would load it.
  static TestStore reopen(const Store& from, std::string device = {}) {
    std::vector<Fact> all;
    for (std::size_t i = 0; i < from.log().size(); ++i) all.push_back(from.log().at(i));
    return TestStore(device.empty() ? from.device_id() : std::move(device), from.now(), all);
  }

  Store* operator->() { return store.get(); }
  const Store* operator->() const { return store.get(); }
  Store& operator*() { return *store; }
  const Store& operator*() const { return *store; }

  void w(std::string_view e, std::string_view a, std::string_view json) { ASSERT_OK(store->w1(e, a, J(json))); }
  // A fact of another device, folded as a sync would.
  void remote(std::string_view e, std::string_view a, std::string_view json, std::int64_t ts,
              std::string dev = "dev-z") {
    Fact f;
    f.dev = std::move(dev);
    f.seq = ++remote_seq;
    f.ts = ts;
    f.e = std::string(e);
    f.a = std::string(a);
    f.v = J(json);
    f.by = "access_point:" + f.dev;
    store->log_mut().apply(std::move(f));
  }
  // An item with a kind, a type and the given extra rows, in one write.
  std::string item(std::string_view id, std::string_view type = "task", Rows extra = {}) {
    Rows rows{{"kind", "item"}, {"type", std::string(type)}, {"deleted", false}};
    for (auto& r : extra) rows.push_back(std::move(r));
    EXPECT_OK(store->write(id, std::move(rows)));
    return std::string(id);
  }
};

// A fact of another device, folded in as a sync would.
inline void fold(Store& s, std::string dev, std::uint64_t seq, std::int64_t ts, std::string e, std::string a,
                 json::Value v, std::string by = "someone") {
  s.log_mut().apply(fact(std::move(dev), seq, ts, std::move(e), std::move(a), std::move(v), std::move(by)));
}

inline void put(Store& s, std::string_view e, std::vector<std::pair<std::string, json::Value>> rows) {
  ASSERT_OK(s.write(e, std::move(rows)));
}

inline void add_participant(Store& s, std::string_view id, std::string_view name, std::string_view type) {
  put(s, id, {{"kind", json::Value("participant")}, {"name", json::Value(std::string(name))},
              {"type", json::Value(std::string(type))}});
}

// A task with a title, written as plain facts.
inline void add_item(Store& s, std::string_view id, std::string_view title = "item") {
  put(s, id, {{"kind", text("item")}, {"type", text("task")}, {"title", text(title)}});
}

// An item made through the store; empty when it failed.
inline std::string make(Store& s, ItemType type, std::string title, std::optional<std::string> description = {},
                        std::optional<std::string> parent = {}) {
  BaseFields f;
  f.title = std::move(title);
  f.description = std::move(description);
  f.parent = std::move(parent);
  auto r = create::create_item_with(s, type, f);
  EXPECT_OK(r);
  return r.ok() ? *r : std::string();
}

// The facts of an entity in arrival order.
inline std::vector<Fact> facts_of(const Store& s, std::string_view e) {
  std::vector<Fact> out;
  for (const Fact& f : s.log().facts_of(e)) out.push_back(f);
  return out;
}

// The facts a store appended since `from` (a log size).
inline std::vector<Fact> since(const Store& s, std::size_t from) {
  std::vector<Fact> out;
  for (std::size_t i = from; i < s.log().size(); ++i) out.push_back(s.log().at(i));
  return out;
}

inline std::vector<std::string> attrs(const std::vector<Fact>& facts) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(f.a);
  return out;
}

inline std::string text_of(const Store& s, std::string_view e, std::string_view a) {
  return reads::str_attr(s, e, a).value_or("<none>");
}

inline std::string err(const Error& e) { return describe(e); }

}  // namespace orvane::testing
