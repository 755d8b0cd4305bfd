// Civil dates, local dates and midnights, and the calendar periods.
#include <gtest/gtest.h>

#include <date/date.h>

#include <limits>

#include "time/period.h"
#include "support/zones.h"

namespace orvane {
namespace {

using testing::at;
using testing::text;
using testing::wall;

// The two ends of the 64-bit millisecond range, used below to drive the calendar arithmetic to
// where it could overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Civil, DayNumbersAgreeWithDateLibrary) {
  EXPECT_EQ(civil::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(civil::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(civil::civil_from_days(-1), (civil::Date{1969, 12, 31}));
  // Every day from 1 January -9999 to 9999, against date.h's own algorithm
  // and its weekdays.
  const std::int64_t first = civil::days_from_civil(-9999, 1, 1), last = civil::days_from_civil(9999, 12, 31);
  // The loop runs over about 7.3 million days. ASSERT ends the test at the first wrong day, where
  // EXPECT could print a failure for each one that follows.
  for (std::int64_t z = first; z <= last; ++z) {
    const civil::Date d = civil::civil_from_days(z);
    const date::year_month_day ymd{date::sys_days{date::days{z}}};
    ASSERT_EQ(d.year, static_cast<int>(ymd.year())) << z;
    ASSERT_EQ(d.month, static_cast<unsigned>(ymd.month())) << z;
    ASSERT_EQ(d.day, static_cast<unsigned>(ymd.day())) << z;
    ASSERT_EQ(civil::days_from_civil(d), z);
    // civil::weekday counts from Monday as 0, while iso_encoding runs from Monday as 1 to Sunday
    // as 7, hence the minus one. Day 0, a Thursday, gives 3.
    ASSERT_EQ(civil::weekday(z), date::weekday{date::sys_days{date::days{z}}}.iso_encoding() - 1) << z;
  }
  // And inverse out to the ends of the calendar.
  for (std::int64_t z : {civil::kMinDay, civil::kMinDay + 1, civil::kMaxDay - 1, civil::kMaxDay, std::int64_t{-1} << 40})
    EXPECT_EQ(civil::days_from_civil(civil::civil_from_days(z)), z);
  // kMaxDay is the last day that fits whole. Its final millisecond lies 25,975,808 before the
  // largest instant, so the next day could begin but not end, and day_start gives none for it.
  EXPECT_EQ(civil::day_start(civil::kMaxDay).value() + civil::kMsPerDay - 1, kMax - 25'975'808);
  EXPECT_EQ(civil::day_start(civil::kMaxDay + 1), std::nullopt);
  EXPECT_EQ(civil::day_start(civil::kMinDay - 1), std::nullopt);
  // Days are floored, not cut towards zero: the millisecond before 1970 belongs to day -1. Plain
  // division would put it in day 0.
  EXPECT_EQ(civil::day_of(-1), -1);
  EXPECT_EQ(civil::day_of_year({2024, 12, 31}), 366u);
}

TEST(Civil, RemaindersHoldDownToTheLowestInstant) {
  // Worked out by the compiler, where an overflow would not compile.
  static_assert(civil::floor_mod(kMin, civil::kMsPerDay) == 60'424'192);
  static_assert(civil::floor_mod(kMin + 1, civil::kMsPerDay) == 60'424'193);
  static_assert(civil::floor_mod(kMax, civil::kMsPerDay) == 25'975'807);
  // Plain % would give a negative remainder here: kMin % 7 is -1 and kMin % 12 is -8. Adding the
  // divisor gives the expected 6 and 4, and this must work without negating kMin, which has no
  // positive counterpart.
  static_assert(civil::floor_mod(kMin, 7) == 6 && civil::floor_mod(kMin, 12) == 4);
  static_assert(civil::floor_mod(-1, 7) == 6 && civil::floor_mod(-7, 7) == 0 && civil::floor_mod(13, 7) == 6);
  // The lowest instant falls in the cut-off day just below the calendar, one before kMinDay.
  static_assert(civil::floor_div(kMin, civil::kMsPerDay) == civil::kMinDay - 1);
  // Month steps that reach below the calendar: none, whatever the count.
  for (std::int64_t n : {kMin, kMin + 1, kMin / 2})
    EXPECT_EQ(civil::add_months(civil::Date{1970, 1, 1}, n), std::nullopt) << n;
  // These instants lie in that cut-off day and so have no civil date to step from. The result is
  // none even though a month later would be inside the range.
  for (std::int64_t t : {kMin, kMin + 1}) EXPECT_EQ(civil::add_months(t, 1), std::nullopt) << t;
}

TEST(Civil, AddMonthsClampsTheDay) {
  struct Case {
    std::int64_t from;
    std::int64_t months;
    // A nullopt stands for a start or a result outside the calendar.
    std::optional<std::int64_t> expected;
  };
  // The month is moved first and the day is then cut to that month's length, with the time of day
  // kept: 31 January plus 1 gives 28 February in 2025 and 29 February in 2024. Thirteen months
  // back from January 2025 crosses two year ends and gives December 2023.
  for (const Case& c : std::initializer_list<Case>{
           {wall(2025, 1, 31, 10), 1, wall(2025, 2, 28, 10)},
           {wall(2024, 1, 31, 10), 1, wall(2024, 2, 29, 10)},
           {wall(2024, 2, 29), 12, wall(2025, 2, 28)},
           {wall(2024, 3, 31, 23, 59, 59, 999), -1, wall(2024, 2, 29, 23, 59, 59, 999)},
           {wall(2025, 1, 15), -13, wall(2023, 12, 15)},
           {wall(1969, 12, 31, 23), 2, wall(1970, 2, 28, 23)},
           {wall(2025, 5, 31), 0, wall(2025, 5, 31)},
           {wall(2025, 1, 1), kMax, std::nullopt},
           {wall(2025, 1, 1), kMin, std::nullopt},
           {kMax, 1, std::nullopt},
       })
    EXPECT_EQ(civil::add_months(c.from, c.months), c.expected) << text(nullptr, c.from) << " + " << c.months;
}

TEST(Periods, LocalDatesAndMidnights) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const tz::Zone* sao_paulo = testing::zone("America/Sao_Paulo");
  const tz::Zone* kolkata = testing::zone("Asia/Kolkata");
  // A null zone means UTC throughout these functions.
  EXPECT_EQ(period::local_date(nullptr, -1), (civil::Date{1969, 12, 31}));
  // 23:30 UTC is 00:30 in Paris, already the next year. The New York case goes the other way:
  // 03:00 UTC is 22:00 of the day before.
  EXPECT_EQ(period::local_date(paris, wall(2024, 12, 31, 23, 30)), (civil::Date{2025, 1, 1}));
  EXPECT_EQ(period::local_date(testing::zone("America/New_York"), wall(2025, 1, 1, 3)), (civil::Date{2024, 12, 31}));
  EXPECT_EQ(period::local_date(paris, kMax), std::nullopt);
  EXPECT_EQ(period::local_date(nullptr, kMax), std::nullopt);  // its day runs past the last instant

  EXPECT_EQ(period::midnight_ms(nullptr, {2024, 3, 31}), wall(2024, 3, 31));
  EXPECT_EQ(text(paris, period::midnight_ms(paris, {2024, 3, 31})), "2024-03-31T00:00+01:00");
  EXPECT_EQ(text(kolkata, period::midnight_ms(kolkata, {2024, 3, 31})), "2024-03-31T00:00+05:30");
  // Clocks jump from 00:00 to 01:00 that night: the first wall time that
  // exists of 00:00, 00:30, 01:00, 01:30.
  EXPECT_EQ(text(sao_paulo, period::midnight_ms(sao_paulo, {2018, 11, 4})), "2018-11-04T01:00-02:00");
  EXPECT_EQ(text(testing::zone("Asia/Beirut"), period::midnight_ms(testing::zone("Asia/Beirut"), {2024, 3, 31})),
            "2024-03-31T01:00+03:00");
  // 30 February is refused, not carried over into March.
  EXPECT_EQ(period::midnight_ms(paris, {2024, 2, 30}), std::nullopt);
  // So far ahead the result is the same number as midnight in UTC, with no Paris offset applied.
  EXPECT_EQ(period::midnight_ms(paris, {100000, 1, 1}), wall(100000, 1, 1));
}

// A zone of our own whose clocks skip the first two hours of 1 June 2030,
// further than any real zone does.
class SkipsTwoHours final : public tz::Zone {
 public:
  const std::string& name() const override { return name_; }
  // The clock change is placed at 00:00 UTC on 1 June 2030. It has to agree with instants_of:
  // local 02:00 less two hours is that same instant.
  std::optional<std::int64_t> offset_at(std::int64_t utc) const override {
    return utc < wall(2030, 6, 1) ? 0 : 2 * civil::kMsPerHour;
  }
  // Turns a wall time into the instants that show it. Before the change there is one, equal to the
  // wall time; from 00:00 up to 02:00 on 1 June there is none; from 02:00 on there is one, two
  // hours earlier.
  std::optional<tz::LocalInstants> instants_of(std::int64_t local) const override {
    if (local < wall(2030, 6, 1)) return tz::LocalInstants{1, local, local};
    if (local < wall(2030, 6, 1, 2)) return tz::LocalInstants{};
    return tz::LocalInstants{1, local - 2 * civil::kMsPerHour, local - 2 * civil::kMsPerHour};
  }

 private:
  std::string name_ = "Test/SkipsTwoHours";
};

TEST(Periods, MidnightWithNoneOfTheFourCandidates) {
  SkipsTwoHours z;
  // 02:00 of the date read as UTC.
  EXPECT_EQ(period::midnight_ms(&z, {2030, 6, 1}), wall(2030, 6, 1, 2));
  // The day after has an ordinary midnight again: 00:00 local at two hours ahead is 22:00 UTC on 1
  // June.
  EXPECT_EQ(period::midnight_ms(&z, {2030, 6, 2}), wall(2030, 6, 1, 22));
}

TEST(Periods, Seasons) {
  // The list is indexed by month less one, and each season spans two calendar months starting with
  // January.
  const Period expected[12] = {Period::Winter, Period::Winter, Period::PreSpring, Period::PreSpring,
                               Period::Spring, Period::Spring, Period::Summer,    Period::Summer,
                               Period::Fall,   Period::Fall,   Period::PreWinter, Period::PreWinter};
  for (unsigned m = 1; m <= 12; ++m) EXPECT_EQ(period::season_at({2025, m, 15}), expected[m - 1]) << m;
}

TEST(Periods, Bounds) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const tz::Zone* ny = testing::zone("America/New_York");
  struct Case {
    Period p;
    const tz::Zone* zone;
    std::int64_t t;
    const char* first;
    // The last millisecond inside the period, not the start of the next one.
    const char* last;
  };
  for (const Case& c : std::initializer_list<Case>{
           // A Sunday 23:00: the Monday six days before to the Sunday's end.
           {Period::Week, paris, at(paris, 2025, 3, 30, 23), "2025-03-24T00:00+01:00", "2025-03-30T23:59:59.999+02:00"},
           {Period::Week, paris, at(paris, 2025, 3, 31, 0), "2025-03-31T00:00+02:00", "2025-04-06T23:59:59.999+02:00"},
           {Period::Week, nullptr, wall(1970, 1, 1), "1969-12-29T00:00Z", "1970-01-04T23:59:59.999Z"},
           {Period::Month, ny, at(ny, 2024, 11, 3, 12), "2024-11-01T00:00-04:00", "2024-11-30T23:59:59.999-05:00"},
           {Period::Month, nullptr, wall(2024, 2, 10), "2024-02-01T00:00Z", "2024-02-29T23:59:59.999Z"},
           {Period::PreWinter, paris, at(paris, 2025, 11, 20), "2025-11-01T00:00+01:00",
            "2025-12-31T23:59:59.999+01:00"},
           // A season is taken in the year of the date, whatever its month.
           {Period::Winter, paris, at(paris, 2025, 8, 10), "2025-01-01T00:00+01:00", "2025-02-28T23:59:59.999+01:00"},
           {Period::Spring, nullptr, wall(2025, 8, 10), "2025-05-01T00:00Z", "2025-06-30T23:59:59.999Z"},
           {Period::PreSpring, paris, at(paris, 2024, 1, 5), "2024-03-01T00:00+01:00", "2024-04-30T23:59:59.999+02:00"},
           {Period::Summer, paris, at(paris, 2024, 1, 5), "2024-07-01T00:00+02:00", "2024-08-31T23:59:59.999+02:00"},
           {Period::Fall, paris, at(paris, 2024, 1, 5), "2024-09-01T00:00+02:00", "2024-10-31T23:59:59.999+01:00"},
       }) {
    // Both ends are local midnights worked out separately, so their offsets may differ. The first
    // week below starts at +01:00 and ends at +02:00, and is therefore 167 hours long.
    auto b = period::bounds(c.p, c.t, c.zone);
    ASSERT_TRUE(b) << json::word(c.p);
    EXPECT_EQ(text(c.zone, b->first), c.first) << json::word(c.p);
    EXPECT_EQ(text(c.zone, b->second), c.last) << json::word(c.p);
  }
  EXPECT_EQ(period::bounds(Period::Week, kMax, nullptr), std::nullopt);
  // Compares the raw numbers, which shows that the end is one millisecond before the next month
  // begins.
  EXPECT_EQ(period::bounds(Period::Month, wall(2024, 1, 1), nullptr),
            std::make_pair(wall(2024, 1, 1), wall(2024, 2, 1) - 1));
}

TEST(Periods, DayAndMonthEnds) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const std::int64_t t = wall(2025, 3, 29, 15);
  // The last argument counts days after the date of t: 0 ends on 29 March itself, 6 on 4 April,
  // one millisecond before the 5th.
  EXPECT_EQ(period::local_day_end(nullptr, t, 0), wall(2025, 3, 30) - 1);
  EXPECT_EQ(period::local_day_end(nullptr, t, 6), wall(2025, 4, 5) - 1);
  EXPECT_EQ(period::local_day_end(nullptr, -1, 0), -1);
  EXPECT_EQ(text(paris, period::local_day_end(paris, t, 0)), "2025-03-29T23:59:59.999+01:00");
  // Across the change to summer time the next day is 23 hours long.
  EXPECT_EQ(text(paris, period::local_day_end(paris, t, 1)), "2025-03-30T23:59:59.999+02:00");
  // Days are counted on the calendar. Adding 7 times 24 hours to 23:30 would cross the clock
  // change, land at 00:30 on 6 April and give the end of the wrong day.
  EXPECT_EQ(text(paris, period::local_day_end(paris, at(paris, 2025, 3, 29, 23, 30), 7)),
            "2025-04-05T23:59:59.999+02:00");
  // Past the calendar's end: the largest instant; no local date: t itself.
  EXPECT_EQ(period::local_day_end(nullptr, kMax - civil::kMsPerDay, 3), kMax);
  // The largest count still fits the calendar. The expected value widens to 64 bits before adding
  // 1, since in 32 bits the sum would wrap to 0.
  EXPECT_EQ(period::local_day_end(nullptr, wall(2025, 1, 1), std::numeric_limits<std::uint32_t>::max()),
            wall(2025, 1, 1) + (std::int64_t{std::numeric_limits<std::uint32_t>::max()} + 1) * civil::kMsPerDay - 1);
  EXPECT_EQ(period::local_day_end(paris, kMax, 0), kMax);

  // December has to roll over into January of the next year.
  EXPECT_EQ(period::local_month_end(nullptr, wall(2025, 12, 15)), wall(2026, 1, 1) - 1);
  EXPECT_EQ(period::local_month_end(nullptr, wall(2024, 2, 1)), wall(2024, 3, 1) - 1);
  EXPECT_EQ(text(paris, period::local_month_end(paris, at(paris, 2025, 12, 31, 23, 30))),
            "2025-12-31T23:59:59.999+01:00");
  // The month begins at +01:00 and ends at +02:00, so the offset must be taken at the end and not
  // at t.
  EXPECT_EQ(text(paris, period::local_month_end(paris, at(paris, 2025, 3, 1))), "2025-03-31T23:59:59.999+02:00");
  // The lowest instant has no local date, so it comes back unchanged.
  EXPECT_EQ(period::local_month_end(paris, kMin), kMin);
}

}  // namespace
}  // namespace orvane
