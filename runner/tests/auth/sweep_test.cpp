/*
 * Sweeps one map at two successive times to pin the expiry boundary: an entry goes once the given
 * time reaches its expires_at.
 */
#include "auth/sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace orvane::runner {
namespace {

// Local to this test, so sweep_expired must be a template over the mapped type.
struct Pending {
  std::string client, redirect, challenge;
  std::int64_t expires_at = 0;
};

TEST(Sweep, RemovesWhatExpiredAtOrBeforeNow) {
  std::unordered_map<std::string, Pending> m;
  sweep_expired(m, 100);
  EXPECT_TRUE(m.empty());

  m["past"] = {"c", "r", "x", 50};
  m["now"] = {"c", "r", "x", 100};
  m["next"] = {"c", "r", "x", 101};
  m["later"] = {"c", "r", "x", 1000};
  sweep_expired(m, 100);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_TRUE(m.count("next") && m.count("later"));

  // "next" (101) survived 100 but goes now, as 101 <= 101.
  sweep_expired(m, 101);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.count("later"));
}

}  // namespace
}  // namespace orvane::runner
