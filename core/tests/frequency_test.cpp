// Frequency goals: unit starts, periods with and without an anchor, and
// progress with carry-over.
#include <gtest/gtest.h>

#include <limits>

#include "time/frequency.h"
#include "support/zones.h"

namespace orvane {
namespace {

using frequency::Frequency;
using testing::at;
using testing::text;
using testing::wall;
using U = RecurrenceUnit;

// Each floor is compared as local text with its offset, so a right wall time under the wrong
// offset still fails. Several rows sit around 30 March 2025, when Paris jumps from 02:00 to 03:00:
// the day and the week holding that jump must start at the offset in force before it.
TEST(UnitStart, FloorsOfEachUnit) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const tz::Zone* sao_paulo = testing::zone("America/Sao_Paulo");
  struct Case {
    U unit;
    // A null zone is read as UTC: the row without one expects a "Z".
    const tz::Zone* zone;
    std::int64_t t;
    const char* expected;
  };
  // The hour row shows why the epoch matters: 10:45 UTC is 16:15 in Kolkata, and the floor to
  // 10:00 UTC reads 15:30 there, not 16:00. Weeks start on Monday, so Sunday 30 March belongs to
  // the week of the 24th, while Monday 31 March at 00:00 is its own start.
  for (const Case& c : std::initializer_list<Case>{
           {U::Minute, paris, at(paris, 2025, 3, 30, 3, 7) + 59'999, "2025-03-30T03:07+02:00"},
           // Hours count from the epoch, whatever the zone.
           {U::Hour, testing::zone("Asia/Kolkata"), wall(2025, 1, 1, 10, 45), "2025-01-01T15:30+05:30"},
           {U::Day, paris, at(paris, 2025, 3, 30, 23, 59), "2025-03-30T00:00+01:00"},
           {U::Week, paris, at(paris, 2025, 3, 30, 21), "2025-03-24T00:00+01:00"},  // a Sunday evening
           {U::Week, paris, at(paris, 2025, 3, 31, 0), "2025-03-31T00:00+02:00"},
           {U::Month, paris, at(paris, 2025, 3, 31, 12), "2025-03-01T00:00+01:00"},
           {U::Year, paris, at(paris, 2025, 7, 14, 12), "2025-01-01T00:00+01:00"},
           {U::Day, nullptr, wall(1969, 12, 31, 23), "1969-12-31T00:00Z"},
           // A day whose midnight is skipped starts at the first wall time.
           {U::Day, sao_paulo, at(sao_paulo, 2018, 11, 4, 12), "2018-11-04T01:00-02:00"},
       })
    EXPECT_EQ(text(c.zone, frequency::unit_start(c.unit, c.t, c.zone)), c.expected) << json::word(c.unit);
  // Before the epoch the floor must go down, not towards zero: -1 ms lies in the hour that began
  // at -3,600,000, where a plain integer division would give 0.
  EXPECT_EQ(frequency::unit_start(U::Hour, -1, nullptr), -3'600'000);
  EXPECT_EQ(frequency::unit_start(U::Minute, -1, nullptr), -60'000);
  // No local date: the instant itself; no floor below the first instant.
  EXPECT_EQ(frequency::unit_start(U::Week, std::numeric_limits<std::int64_t>::max(), paris),
            std::numeric_limits<std::int64_t>::max());
  // The smallest instant is no multiple of 60,000, so its true floor would not fit in 64 bits; the
  // instant comes back unchanged.
  EXPECT_EQ(frequency::unit_start(U::Minute, std::numeric_limits<std::int64_t>::min(), nullptr),
            std::numeric_limits<std::int64_t>::min());
}

// Puts the whole progress in one line, so that one comparison checks counts and bounds and a
// mismatch prints readably. The end is the period's last millisecond, not the start of the next
// one.
std::string period_text(const tz::Zone* z, const std::optional<frequency::GoalProgress>& p) {
  if (!p) return "none";
  return std::to_string(p->done) + "/" + std::to_string(p->target) + " (" + std::to_string(p->remaining) +
         " left) " + text(z, p->period_start) + " .. " + text(z, p->period_end);
}

// With carry-over, the target is the count plus what the period before left undone, never less
// than the count. For three a week: one done last week gives 3 + 2 = 5, none gives 6, and four
// still give 3.
TEST(GoalProgress, PeriodsTargetsAndCarryOver) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const std::int64_t wednesday = at(paris, 2024, 5, 15, 12);
  const std::int64_t monday = at(paris, 2024, 5, 13, 0);
  const std::int64_t last_week = at(paris, 2024, 5, 8, 18);
  const std::int64_t this_week = at(paris, 2024, 5, 14, 7);
  // Three times every one week; the rows vary only the carry-over flag and the anchor.
  auto weekly = [](bool carry, std::optional<std::int64_t> anchor = std::nullopt) {
    return Frequency{3, 1, U::Week, carry, anchor};
  };
  struct Case {
    const char* what;
    Frequency f;
    std::int64_t at;
    // The order of these instants does not matter: the first two rows pass the same pair both ways
    // round.
    std::vector<std::int64_t> counted;
    const char* expected;
  };
  // Month starts are counted from the anchor, not from the shortened month before: 31 January
  // leads to 28 February and then back to 31 March. Hours count elapsed time: 10:15 in a Paris
  // winter is 09:15 UTC, so a two-hour period in June starts at 11:15 local time. Without an
  // anchor the period starts at the current unit, here 13 May; the three weeks before it start on
  // 22 April, so the one done on 23 April leaves nothing to carry.
  for (const Case& c : std::initializer_list<Case>{
           {"a weekly goal asked on a Wednesday", weekly(false), wednesday, {this_week, last_week},
            "1/3 (2 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"carry-over of one done last week: target 5", weekly(true), wednesday, {last_week, this_week},
            "1/5 (4 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"four done last week: target 3", weekly(true), wednesday,
            {last_week, last_week, last_week, last_week - civil::kMsPerDay},
            "0/3 (3 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"nothing last week: twice the count", weekly(true), wednesday, {},
            "0/6 (6 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"an anchored goal's first period carries nothing", weekly(true, monday), wednesday, {},
            "0/3 (3 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"its second period carries", weekly(true, monday - 7 * civil::kMsPerDay), wednesday, {last_week},
            "0/5 (5 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"an anchor in the future walks back", weekly(false, at(paris, 2024, 6, 3, 0)), wednesday, {this_week},
            "1/3 (2 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"more done than due", weekly(false), wednesday, {this_week, this_week, this_week, this_week},
            "4/3 (0 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"a period's last millisecond counts, the next one not", weekly(false), wednesday,
            {at(paris, 2024, 5, 20, 0) - 1, at(paris, 2024, 5, 20, 0), monday, monday - 1},
            "2/3 (1 left) 2024-05-13T00:00+02:00 .. 2024-05-19T23:59:59.999+02:00"},
           {"monthly from 31 January: February", Frequency{2, 1, U::Month, false, at(paris, 2025, 1, 31, 0)},
            at(paris, 2025, 3, 5, 0), {}, "0/2 (2 left) 2025-02-28T00:00+01:00 .. 2025-03-30T23:59:59.999+02:00"},
           {"monthly from 31 January: April", Frequency{2, 1, U::Month, false, at(paris, 2025, 1, 31, 0)},
            at(paris, 2025, 4, 15, 0), {}, "0/2 (2 left) 2025-03-31T00:00+02:00 .. 2025-04-29T23:59:59.999+02:00"},
           {"a daily goal on the day clocks go forward", Frequency{1, 1, U::Day, false, std::nullopt},
            at(paris, 2024, 3, 31, 12), {}, "0/1 (1 left) 2024-03-31T00:00+01:00 .. 2024-03-31T23:59:59.999+02:00"},
           {"every three weeks, without anchor", Frequency{1, 3, U::Week, true, std::nullopt}, wednesday,
            {at(paris, 2024, 4, 23, 9)},
            "0/1 (1 left) 2024-05-13T00:00+02:00 .. 2024-06-02T23:59:59.999+02:00"},
           {"every two hours from 09:15 UTC years ago", Frequency{1, 2, U::Hour, false, at(paris, 2001, 1, 1, 10, 15)},
            at(paris, 2025, 6, 1, 13), {}, "0/1 (1 left) 2025-06-01T11:15+02:00 .. 2025-06-01T13:14:59.999+02:00"},
       })
    EXPECT_EQ(period_text(paris, frequency::progress(c.f, c.at, c.counted, paris)), c.expected) << c.what;
}

// The inputs are values that stored data could hold, so the calls must cope with them instead of
// relying on checks made when a goal is written.
TEST(GoalProgress, StoredFaultsAndExtremesEndPromptly) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Interval 0 has no periods: no progress, where dividing by the period's
  // length would have crashed.
  EXPECT_EQ(frequency::progress(Frequency{3, 0, U::Week, true, std::nullopt}, 0, {}, nullptr), std::nullopt);
  // The period lookup itself gives nothing, here with an anchor set, where the line above had
  // none.
  EXPECT_EQ(frequency::period_index(Frequency{3, 0, U::Day, false, 5}, 0, nullptr), std::nullopt);
  // Anchors and instants at the ends of time, with intervals no write path
  // lets through: each call ends, and a period it gives is a real one.
  const tz::Zone* paris = testing::zone("Europe/Paris");
  // 4,000,000,000 fits an unsigned 32-bit interval but not a signed one. That many weeks is about
  // 2.4e18 ms and still fits in 64 bits; that many 30-day months is about 1.04e19 ms and does not.
  for (U unit : {U::Minute, U::Hour, U::Day, U::Week, U::Month, U::Year})
    for (std::uint32_t interval : {1u, 1000u, 4'000'000'000u})
      for (std::int64_t anchor : {kMin, kMin + 1, std::int64_t{0}, kMax})
        for (std::int64_t at : {kMin, std::int64_t{-1}, kMax}) {
          // The asked instant is also the one counted, and carry-over is on, so the counting meets
          // the extreme values too.
          auto p = frequency::progress(Frequency{1, interval, unit, true, anchor}, at, {at}, paris);
          // Having no progress is an accepted answer here; only a period that is given must have
          // its bounds in order, which a wrapped sum could break.
          if (p) {
            EXPECT_LE(p->period_start, p->period_end) << json::word(unit) << " " << interval;
          }
        }
}

// A kept answer holds until the instant next_period_change gives: the
// period holding an instant, its origin and the one before must not move
// before it, across days whose clocks change (at 02:00, at midnight, by
// half an hour, a day skipped), the 29th of February and the year's end.
TEST(GoalProgress, ThePeriodHoldsUntilItsNextChange) {
  struct Around {
    const char* zone;
    std::int64_t y;
    unsigned mo, d;
  };
  // Six units by three intervals: 18 rules without an anchor, used again for each zone.
  std::vector<Frequency> rules;
  for (U unit : {U::Minute, U::Hour, U::Day, U::Week, U::Month, U::Year})
    for (std::uint32_t interval : {1u, 7u, 90u}) rules.push_back(Frequency{1, interval, unit, true, std::nullopt});
  // In São Paulo and Santiago the hour after midnight is missing on these dates, in Havana it
  // comes twice, and Apia has no 30 December 2011 at all.
  for (const Around& a : std::initializer_list<Around>{{"Europe/Paris", 2024, 3, 31},
                                                       {"Europe/Paris", 2024, 10, 27},
                                                       {"America/Sao_Paulo", 2018, 11, 4},
                                                       {"America/Havana", 2024, 11, 3},
                                                       {"America/Santiago", 2024, 9, 8},
                                                       {"Australia/Lord_Howe", 2024, 4, 7},
                                                       {"Pacific/Apia", 2011, 12, 30},
                                                       {"Europe/London", 2024, 2, 29},
                                                       {"Asia/Tokyo", 2024, 12, 31}}) {
    const tz::Zone* zone = testing::zone(a.zone);
    // Midnight UTC of the date, not local midnight; the two days scanned on either side leave room
    // for the zones' offsets.
    const std::int64_t day = testing::wall(a.y, a.mo, a.d);
    // Each of the 18 rules is kept as it is and joined by three anchored copies, 72 in all.
    std::vector<Frequency> anchored = rules;
    for (const Frequency& f : rules)
      // At 00:30 and 02:30 the day before, and long before.
      for (std::int64_t before : {-23 * civil::kMsPerHour - 30 * civil::kMsPerMinute,
                                  -21 * civil::kMsPerHour - 30 * civil::kMsPerMinute, -400 * civil::kMsPerDay}) {
        Frequency g = f;
        g.anchor = day + before;
        anchored.push_back(g);
      }
    // 156 instants over four days; the odd step moves them through the hour instead of hitting the
    // same minutes again.
    for (const Frequency& f : anchored)
      for (std::int64_t t = day - 2 * civil::kMsPerDay; t < day + 2 * civil::kMsPerDay; t += 37 * civil::kMsPerMinute + 13) {
        const auto change = frequency::next_period_change(f, t, zone);
        // Without a promised instant there is nothing to hold to.
        if (!change) continue;
        // The change must lie strictly ahead, which also keeps the last probe below, one
        // millisecond before it, from falling before the asked instant.
        ASSERT_GT(*change, t);
        const auto held = frequency::period_index(f, t, zone);
        ASSERT_TRUE(held);
        // Halfway, and the last millisecond of the promise. An answer that ends sooner than it had
        // to would pass; one that outlives its period must not.
        for (std::int64_t u : {(t + *change) / 2, *change - 1}) {
          const auto p = frequency::period_index(f, u, zone);
          ASSERT_TRUE(p);
          // A rule without an anchor takes its period from the unit holding the instant, so that
          // unit's start must hold as well. An anchored period may span several units, a seven-day
          // one crosses midnights, so there the unit's start may move.
          const bool same = p->start == held->start && p->next == held->next &&
                            p->previous_start == held->previous_start &&
                            (f.anchor || frequency::unit_start(f.unit, u, zone) == frequency::unit_start(f.unit, t, zone));
          ASSERT_TRUE(same) << a.zone << " " << json::word(f.unit) << " x" << f.interval << " anchor "
                            << text(zone, f.anchor) << ": asked " << text(zone, t) << ", held until "
                            << text(zone, *change) << ", moved by " << text(zone, u);
        }
      }
  }
}

}  // namespace
}  // namespace orvane
