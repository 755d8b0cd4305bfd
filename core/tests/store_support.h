// Helpers of the store tests: a store over an in-memory journal with a
// fixed clock, facts from other devices, and JSON from text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clock.h"
#include "journal.h"
#include "json.h"
#include "store/store.h"

namespace orvane::testing {

inline constexpr std::int64_t kNow = 1700000000000;

inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// A store on "dev-a" over a MemoryJournal, clock fixed at kNow. The journal
// and the clock stay reachable for fault tests.
struct TestStore {
  MemoryJournal* journal = nullptr;
  FixedClock* clock = nullptr;
  std::unique_ptr<Store> store;

  explicit TestStore(std::string device = "dev-a") {
    auto j = std::make_unique<MemoryJournal>();
    auto c = std::make_unique<FixedClock>(kNow);
    journal = j.get();
    clock = c.get();
    auto s = Store::open(std::move(device), std::move(j), std::move(c));
    EXPECT_TRUE(s.ok());
    store = std::move(s).value();
  }
  Store* operator->() { return store.get(); }
  Store& operator*() { return *store; }

  void w(std::string_view e, std::string_view a, std::string_view json) {
    auto r = store->w1(e, a, J(json));
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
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
    auto r = store->write(id, std::move(rows));
    EXPECT_TRUE(r.ok());
    return std::string(id);
  }
  std::uint64_t remote_seq = 0;
};

}  // namespace orvane::testing
