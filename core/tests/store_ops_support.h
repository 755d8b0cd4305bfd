// Helpers of the store operation tests: a store on a memory journal with a
// fixed clock, facts of other devices, and participants written as facts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "journal.h"
#include "json.h"
#include "store/store.h"

namespace orvane::testing {

inline constexpr std::int64_t kT0 = 1700000000000;

struct TestStore {
  std::unique_ptr<Store> store;
  MemoryJournal* journal = nullptr;
  FixedClock* clock = nullptr;

  Store* operator->() { return store.get(); }
  Store& operator*() { return *store; }
};

inline TestStore open_store(std::string device = "dev-a", std::int64_t now = kT0) {
  auto journal = std::make_unique<MemoryJournal>();
  auto clock = std::make_unique<FixedClock>(now);
  TestStore t;
  t.journal = journal.get();
  t.clock = clock.get();
  auto s = Store::open(std::move(device), std::move(journal), std::move(clock));
  EXPECT_TRUE(s.ok());
  t.store = std::move(s).value();
  return t;
}

inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A fact of another device, folded in as a sync would.
inline void fold(Store& s, std::string dev, std::uint64_t seq, std::int64_t ts, std::string e, std::string a,
                 json::Value v, std::string by = "someone") {
  Fact f;
  f.seq = seq;
  f.dev = std::move(dev);
  f.ts = ts;
  f.e = std::move(e);
  f.a = std::move(a);
  f.v = std::move(v);
  f.by = std::move(by);
  s.log_mut().apply(std::move(f));
}

inline void put(Store& s, std::string_view e, std::vector<std::pair<std::string, json::Value>> rows) {
  auto r = s.write(e, std::move(rows));
  ASSERT_TRUE(r.ok()) << r.error().message();
}

inline void add_participant(Store& s, std::string_view id, std::string_view name, std::string_view type) {
  put(s, id, {{"kind", json::Value("participant")}, {"name", json::Value(std::string(name))},
              {"type", json::Value(std::string(type))}});
}

// The facts of an entity in arrival order.
inline std::vector<Fact> facts_of(const Store& s, std::string_view e) {
  std::vector<Fact> out;
  for (const Fact& f : s.log().facts_of(e)) out.push_back(f);
  return out;
}

inline std::string err(const Error& e) { return std::string(e.code()) + ": " + e.message(); }

}  // namespace orvane::testing
