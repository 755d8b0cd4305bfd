/*
 * Checks a set of unsigned 64-bit numbers kept as closed runs, both ends included, in ascending
 * order with a gap between neighbours. Tables of small cases fix the merging, splitting, counting
 * and difference of runs, and a random walk compares the same operations with a plain std::set.
 * The rest covers the JSON form: reading goes through the same merging, so what is written back is
 * canonical whatever order came in. Maps from names to such sets are read by two readers whose
 * error texts differ.
 */
#include "log/ranges.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/json.h"
#include "support/ok.h"

namespace orvane {
namespace {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Builds through insert_range, so the starting sets rest on the operation the first test checks.
RangeSet make(const Runs& runs) {
  RangeSet s;
  for (auto [a, b] : runs) s.insert_range(a, b);
  return s;
}

// Copies the stored runs as they are, so a comparison also catches two runs that should have been
// merged, which a comparison of members would miss.
Runs runs_of(const RangeSet& s) { return Runs(s.begin(), s.end()); }

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t k52 = std::uint64_t{1} << 52;

// Touching counts as overlapping: 5..9 put before 10..12 gives 5..12, and 4 alone then closes the
// gap after 1..3. A range whose first is above its last (7..3) adds nothing. The rows ending at
// kMax need the neighbour test to work where last + 1 would wrap to 0.
TEST(RangeSet, InsertRangeMergesOverlappingAndTouchingRuns) {
  struct Case {
    Runs start;
    std::uint64_t first, last;
    Runs want;
  } cases[] = {
      {{{1, 3}, {10, 12}}, 5, 9, {{1, 3}, {5, 12}}},
      {{{1, 3}, {5, 12}}, 4, 4, {{1, 12}}},
      {{{1, 3}}, 4, 6, {{1, 6}}},
      {{{5, 9}}, 1, 3, {{1, 3}, {5, 9}}},
      {{{1, 4}}, 7, 3, {{1, 4}}},
      {{{1, 4}}, 5, 5, {{1, 5}}},
      {{{2, 3}, {5, 6}, {8, 20}}, 1, 10, {{1, 20}}},
      {{{10, 20}}, 12, 15, {{10, 20}}},
      {{{10, 20}}, 21, 30, {{10, 30}}},
      {{}, kMax - 1, kMax, {{kMax - 1, kMax}}},
      {{{0, 5}}, 6, kMax, {{0, kMax}}},
  };
  for (const auto& c : cases) {
    RangeSet s = make(c.start);
    s.insert_range(c.first, c.last);
    EXPECT_EQ(runs_of(s), c.want) << c.first << ".." << c.last;
  }
}

TEST(RangeSet, PointOperations) {
  RangeSet s = make({{1, 3}});
  // True only when the number was not there yet; the second insert, of 2, finds it inside 1..4 and
  // changes nothing.
  EXPECT_TRUE(s.insert(4));
  EXPECT_EQ(runs_of(s), (Runs{{1, 4}}));
  EXPECT_FALSE(s.insert(2));
  EXPECT_EQ(runs_of(s), (Runs{{1, 4}}));

  RangeSet r = make({{1, 10}});
  // Removing from the middle splits the run in two, and removing an absent number is no error.
  r.remove(5);
  EXPECT_EQ(runs_of(r), (Runs{{1, 4}, {6, 10}}));
  r.remove(11);
  EXPECT_EQ(runs_of(r), (Runs{{1, 4}, {6, 10}}));
  RangeSet one = make({{1, 1}});
  one.remove(1);
  EXPECT_TRUE(one.empty());

  RangeSet c = make({{1, 4}, {6, 20}});
  EXPECT_TRUE(c.contains(1));
  EXPECT_TRUE(c.contains(20));
  EXPECT_FALSE(c.contains(5));
  EXPECT_FALSE(c.contains(0));
  EXPECT_FALSE(c.contains(21));
  // 3 and 4 from the first run, 6, 7 and 8 from the second. Bounds the wrong way round count
  // nothing.
  EXPECT_EQ(c.count_in(3, 8), 5u);
  EXPECT_EQ(c.count_in(8, 3), 0u);
  EXPECT_EQ(make({{1, 1000}, {1201, 1305}}).count(), 1105u);
  // The full range has 2^64 members, one more than the return type can hold.
  EXPECT_EQ(make({{0, kMax}}).count(), kMax);  // saturates
  EXPECT_TRUE(c.covers(6, 20));
  // 5 lies in the gap, and covers wants the whole range present; misses wants none of it present,
  // so 5..6 fails on 6.
  EXPECT_FALSE(c.covers(4, 6));
  EXPECT_TRUE(c.misses(5, 5));
  EXPECT_FALSE(c.misses(5, 6));
}

TEST(RangeSet, MaxBelowAndWithout) {
  // The bound itself is excluded: with a run starting exactly at k52, the answer is the end of the
  // run before it, and below 40 it is 39.
  EXPECT_EQ(make({{1, 50}, {k52, k52 + 9}}).max_below(k52), 50u);
  EXPECT_EQ(make({{k52, k52 + 9}}).max_below(k52), std::nullopt);
  EXPECT_EQ(make({{1, 100}}).max_below(40), 39u);
  EXPECT_EQ(RangeSet().max_below(10), std::nullopt);

  // One run can lose several pieces: 3..4 cuts the middle out, 8..20 takes the end and reaches
  // past it. In the last case a single removed run trims two runs, leaving 1 and 9.
  EXPECT_EQ(runs_of(make({{1, 10}}).without(make({{3, 4}, {8, 20}}))), (Runs{{1, 2}, {5, 7}}));
  EXPECT_EQ(runs_of(make({{1, 10}}).without(RangeSet())), (Runs{{1, 10}}));
  EXPECT_TRUE(make({{5, kMax}}).without(make({{0, kMax}})).empty());
  EXPECT_EQ(runs_of(make({{1, 3}, {7, 9}}).without(make({{2, 8}}))), (Runs{{1, 1}, {9, 9}}));
}

// Random operations against a std::set of the same members: the runs must
// stay disjoint, never touch, and hold exactly the model's numbers.
TEST(RangeSet, MatchesASetModelOnRandomOperations) {
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 20; ++round) {
    RangeSet s, other;
    std::set<std::uint64_t> model, other_model;
    for (int step = 0; step < 400; ++step) {
      // a is at most 199 and b at most 210, so the final scan up to 219 sees all members and some
      // absent numbers after them.
      std::uint64_t a = rng() % 200, b = a + rng() % 12;
      switch (rng() % 5) {
        case 0:
        case 1:
          s.insert_range(a, b);
          for (auto x = a; x <= b; ++x) model.insert(x);
          break;
        case 2:
          EXPECT_EQ(s.insert(a), model.insert(a).second);
          break;
        case 3:
          s.remove(a);
          model.erase(a);
          break;
        default:
          other.insert_range(a, b);
          for (auto x = a; x <= b; ++x) other_model.insert(x);
      }
      // lo may lie above hi; the model then counts 0, and count_in must do the same.
      std::uint64_t lo = rng() % 220, hi = rng() % 220;
      std::uint64_t in = 0;
      for (auto x : model) in += (x >= lo && x <= hi);
      ASSERT_EQ(s.count_in(lo, hi), in);
      ASSERT_EQ(s.contains(lo), model.count(lo) == 1);
    }
    // Canonical runs.
    std::uint64_t prev_end = 0;
    bool first = true;
    for (auto [a, b] : s) {
      ASSERT_LE(a, b);
      if (!first) {
        // At least one absent number between neighbours; a start equal to prev_end + 1 would be
        // two runs that should be one.
        ASSERT_GT(a, prev_end + 1);
      }
      prev_end = b;
      first = false;
    }
    EXPECT_EQ(s.count(), model.size());
    // The first member at or above 150; the one before it, if there is one, is the largest below.
    auto below = model.lower_bound(150);
    EXPECT_EQ(s.max_below(150), below == model.begin() ? std::nullopt : std::optional(*std::prev(below)));
    RangeSet diff = s.without(other);
    // A copy, because union_with changes the set it is called on.
    RangeSet uni = s;
    uni.union_with(other);
    for (std::uint64_t x = 0; x < 220; ++x) {
      bool in_s = model.count(x), in_o = other_model.count(x);
      ASSERT_EQ(diff.contains(x), in_s && !in_o) << x;
      ASSERT_EQ(uni.contains(x), in_s || in_o) << x;
    }
  }
}

// Runs are merged while being read: 5..9, 1..3 and 4..4 become 1..9. A reversed pair is read
// without error as an empty run.
TEST(RangeSet, JsonFormReadsAnyOrderAndWritesRuns) {
  auto read = [](std::string_view text) { return json::read_text<RangeSet>(text); };
  auto r = read("[[5,9],[1,3],[4,4]]");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(runs_of(r.value()), (Runs{{1, 9}}));
  EXPECT_EQ(json::write(r.value().to_json()), "[[1,9]]");
  EXPECT_EQ(r.value().to_text(), "[[1,9]]");

  auto reversed = read("[[9,5]]");
  ASSERT_OK(reversed);
  EXPECT_TRUE(reversed.value().empty());
  EXPECT_EQ(reversed.value().to_text(), "[]");

  EXPECT_EQ(make({{1, 40}, {45, 45}}).to_text(), "[[1,40],[45,45]]");
  // The largest number keeps all its digits, which a pass through a double would lose.
  EXPECT_EQ(make({{kMax, kMax}}).to_text(), "[[18446744073709551615,18446744073709551615]]");

  for (const char* bad : {"[[1]]", "[[1,2,3]]", "{}", "[[-1,2]]", "[[1.5,2]]", "[1,2]", "[[\"1\",2]]"})
    EXPECT_FALSE(read(bad).ok()) << bad;
  // From a parsed value, the texts the value reader gives.
  auto v = json::parse("[[1,2,3]]");
  // One element too many and one too few give different messages, and both texts are fixed here.
  auto from_value = json::read<RangeSet>(json::In(v.value()));
  ASSERT_FALSE(from_value.ok());
  EXPECT_EQ(from_value.error().message, "invalid length 3, expected fewer elements in array");
  auto short_pair = json::parse("[[1]]");
  EXPECT_EQ(json::read<RangeSet>(json::In(short_pair.value())).error().message,
            "invalid length 1, expected a tuple of size 2");
}

// Names come out sorted, and a name with an empty set is kept. An unknown name contains nothing
// rather than failing, and one bad set fails the whole map.
TEST(RangeSet, MapsOfSets) {
  auto m = json::read_text<RangeMap>(R"({"b":[[3,4]],"a":[[1,2],[3,3]],"c":[]})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(json::write(range_map_to_json(m.value())), R"({"a":[[1,3]],"b":[[3,4]],"c":[]})");
  EXPECT_TRUE(range_map_contains(m.value(), "a", 2));
  EXPECT_FALSE(range_map_contains(m.value(), "c", 2));
  EXPECT_FALSE(range_map_contains(m.value(), "z", 2));
  EXPECT_FALSE(json::read_text<RangeMap>(R"({"a":[[1]]})").ok());
}

// This reader also merges runs, but words a short pair as "an array of length 2" where the general
// one says "a tuple of size 2". The helper returns either the rewritten map or the error text, so
// a single table covers both.
TEST(RangeSet, ArchiveCatalogueMaps) {
  auto read = [](std::string_view text) -> std::string {
    auto m = read_catalogue_range_map(json::In(json::parse(text).value()));
    return m.ok() ? json::write(range_map_to_json(m.value())) : m.error().message;
  };
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"({"d":[[1,3],[2,6]],"a":[]})", R"({"a":[],"d":[[1,6]]})"},
      {R"({"d":[[5]]})", "invalid length 1, expected an array of length 2"},
      {R"({"d":[[]]})", "invalid length 0, expected an array of length 2"},
      {R"({"d":[5]})", "invalid type: integer `5`, expected an array of length 2"},
      {R"({"d":[[1,2,3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"d":[[-1,2]]})", "invalid value: integer `-1`, expected u64"},
      {R"({"d":{}})", "invalid type: map, expected a sequence"},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace orvane
