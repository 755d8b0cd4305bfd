// Several stores, each on its own journal, that exchange facts the way
// devices do: what one journal holds is copied into another's and that
// store takes it in with refresh().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/test_store.h"

namespace orvane::testing {

class Peers {
 public:
  explicit Peers(const std::vector<std::string>& devices, std::int64_t now = kNow) {
    for (const auto& d : devices) peers_.emplace_back(d, now);
  }

  std::size_t size() const { return peers_.size(); }
  TestStore& operator[](std::size_t i) { return peers_.at(i); }
  Store& store(std::size_t i) { return *peers_.at(i); }

  // Copies into `to`'s journal every fact of `from`'s journal it lacks and
  // refreshes `to`. Gives how many facts travelled.
  std::size_t send(std::size_t from, std::size_t to) {
    auto given = peers_.at(from).journal->load();
    auto held = peers_.at(to).journal->load();
    EXPECT_OK(given);
    EXPECT_OK(held);
    if (!given.ok() || !held.ok()) return 0;
    std::set<std::pair<std::string, std::uint64_t>> have;
    for (const Fact& f : *held) have.emplace(f.dev, f.seq);
    std::vector<Fact> missing;
    for (const Fact& f : *given)
      if (!have.count({f.dev, f.seq})) missing.push_back(f);
    EXPECT_OK(peers_.at(to).journal->append(missing));
    EXPECT_OK(peers_.at(to)->refresh());
    return missing.size();
  }

  // Sends between every pair until nothing is left to send.
  void settle() {
    for (int round = 0; round < 8; ++round) {
      std::size_t moved = 0;
      for (std::size_t a = 0; a < size(); ++a)
        for (std::size_t b = 0; b < size(); ++b)
          if (a != b) moved += send(a, b);
      if (moved == 0) return;
    }
    ADD_FAILURE() << "the peers still exchange facts after 8 rounds";
  }

 private:
  std::vector<TestStore> peers_;
};

}  // namespace orvane::testing
