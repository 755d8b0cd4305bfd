// Occurrences of recurring items in local time: steps across daylight-saving
// changes, month ends, the rule's base and end, and the edges of the
// instants.
#include <gtest/gtest.h>

#include <limits>

#include "time/recurrence.h"
#include "support/zones.h"

namespace orvane {
namespace {

using testing::at;
using testing::text;
using testing::wall;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// A fixed length, not a local calendar day: rows add it to an instant only where no clock change
// lies in between.
constexpr std::int64_t kDay = civil::kMsPerDay;
constexpr std::int64_t kHour = civil::kMsPerHour;

using U = RecurrenceUnit;

// Each row moves one instant by k times the interval and compares local text with its offset. The
// offset is needed: on 3 November 2024 in New York 01:30 comes twice, as -04:00 and then -05:00,
// and the hourly rows must reach both.
TEST(Shift, StepsInLocalTime) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const tz::Zone* ny = testing::zone("America/New_York");
  struct Case {
    // Null stands for UTC.
    const tz::Zone* zone;
    std::uint32_t interval;
    U unit;
    std::int64_t from;
    // Signed; the whole distance is interval times k, taken in one jump.
    std::int64_t k;
    const char* expected;
  };
  // One jump and repeated steps differ at month ends: from 31 January, k = 2 gives 31 March, while
  // stepping on from the clamped 28 February would give 28 March. Minutes ignore the wall clock:
  // 90 of them after 01:00+01:00 on 31 March 2024 is 00:00Z plus 1:30, shown as 03:30+02:00. The
  // last row goes 49 days from a negative instant to a positive one, from 25 December 1969 to 12
  // February 1970.
  for (const Case& c : std::initializer_list<Case>{
           // A daily 09:00 stays at 09:00 through both changes.
           {paris, 1, U::Day, at(paris, 2024, 3, 30, 9), 1, "2024-03-31T09:00+02:00"},
           {paris, 1, U::Day, at(paris, 2024, 3, 30, 9), 2, "2024-04-01T09:00+02:00"},
           {paris, 1, U::Day, at(paris, 2024, 10, 26, 9), 1, "2024-10-27T09:00+01:00"},
           {ny, 1, U::Day, at(ny, 2024, 3, 9, 9), 1, "2024-03-10T09:00-04:00"},
           {ny, 1, U::Day, at(ny, 2024, 11, 2, 9), 1, "2024-11-03T09:00-05:00"},
           // 02:30 on the night clocks jump from 02:00 to 03:00 is 03:30;
           // 01:30 on the night they fall back is the first 01:30.
           {paris, 1, U::Day, at(paris, 2024, 3, 30, 2, 30), 1, "2024-03-31T03:30+02:00"},
           {paris, 1, U::Day, at(paris, 2024, 3, 30, 2, 30), 2, "2024-04-01T02:30+02:00"},
           {paris, 1, U::Day, at(paris, 2024, 10, 26, 2, 30), 1, "2024-10-27T02:30+02:00"},
           {ny, 1, U::Day, at(ny, 2024, 3, 9, 2, 30), 1, "2024-03-10T03:30-04:00"},
           {ny, 1, U::Day, at(ny, 2024, 11, 2, 1, 30), 1, "2024-11-03T01:30-04:00"},
           // Weeks step the calendar too; k may go back (goal periods).
           {paris, 1, U::Week, at(paris, 2024, 3, 25, 9), -1, "2024-03-18T09:00+01:00"},
           {paris, 2, U::Week, at(paris, 2024, 3, 18, 9), 1, "2024-04-01T09:00+02:00"},
           // Months and years clamp the day to the month's length.
           {paris, 1, U::Month, at(paris, 2025, 1, 31, 10), 1, "2025-02-28T10:00+01:00"},
           {paris, 1, U::Month, at(paris, 2025, 1, 31, 10), 2, "2025-03-31T10:00+02:00"},
           {paris, 1, U::Month, at(paris, 2025, 1, 31, 10), 3, "2025-04-30T10:00+02:00"},
           {paris, 1, U::Month, at(paris, 2024, 1, 31, 10), 1, "2024-02-29T10:00+01:00"},
           {paris, 3, U::Month, at(paris, 2024, 11, 30, 10), 1, "2025-02-28T10:00+01:00"},
           {ny, 1, U::Year, at(ny, 2024, 2, 29, 8), 1, "2025-02-28T08:00-05:00"},
           {ny, 1, U::Year, at(ny, 2024, 2, 29, 8), 4, "2028-02-29T08:00-05:00"},
           // Minutes and hours are plain milliseconds.
           {ny, 1, U::Hour, at(ny, 2024, 11, 3, 0, 30), 1, "2024-11-03T01:30-04:00"},
           {ny, 1, U::Hour, at(ny, 2024, 11, 3, 0, 30), 2, "2024-11-03T01:30-05:00"},
           {paris, 90, U::Minute, at(paris, 2024, 3, 31, 1), 1, "2024-03-31T03:30+02:00"},
           // Without a zone: UTC.
           {nullptr, 1, U::Day, wall(2024, 3, 30, 2, 30), 1, "2024-03-31T02:30Z"},
           {nullptr, 1, U::Month, wall(2025, 1, 31, 10), 1, "2025-02-28T10:00Z"},
           {nullptr, 1, U::Year, wall(2024, 2, 29), 1, "2025-02-28T00:00Z"},
           {nullptr, 7, U::Week, wall(1969, 12, 25), 1, "1970-02-12T00:00Z"},
       })
    EXPECT_EQ(text(c.zone, recurrence::shift(c.interval, c.unit, c.from, c.k, c.zone)), c.expected)
        << text(c.zone, c.from) << " + " << c.k << " x " << c.interval << " " << json::word(c.unit);
}

// A zone whose clocks skip two hours from midnight of 1 June 2030 (further
// than any real zone), so an hour later is still no wall time.
class SkipsTwoHours final : public tz::Zone {
 public:
  const std::string& name() const override { return name_; }
  // Before the change the offset is zero, so local midnight and UTC midnight are the same instant
  // and one comparison decides.
  std::optional<std::int64_t> offset_at(std::int64_t utc) const override {
    return utc < wall(2030, 6, 1) ? 0 : 2 * kHour;
  }
  // The inverse of offset_at, and the two must agree. It has an answer for any local time; a
  // default LocalInstants means the wall time does not occur, which is different from nullopt.
  std::optional<tz::LocalInstants> instants_of(std::int64_t local) const override {
    if (local < wall(2030, 6, 1)) return tz::LocalInstants{1, local, local};
    // 00:00 up to 02:00 local is the gap; 02:00 itself exists again and is the instant 00:00Z.
    if (local < wall(2030, 6, 1, 2)) return tz::LocalInstants{};
    return tz::LocalInstants{1, local - 2 * kHour, local - 2 * kHour};
  }

 private:
  std::string name_ = "Test/SkipsTwoHours";
};

// Both first checks give 00:30Z on 1 June, by different ways. From 00:30 the next day's wall time
// is in the gap, and so is the one an hour later, so the plain UTC step is used. From 01:30 the
// hour later is 02:30, which exists and lies two hours ahead of UTC, giving 00:30Z again.
TEST(Shift, FallsBackToUtcArithmetic) {
  SkipsTwoHours z;
  // 00:30 on 1 June does not exist, nor 01:30: the UTC step answers.
  EXPECT_EQ(recurrence::shift(1, U::Day, wall(2030, 5, 31, 0, 30), 1, &z), wall(2030, 6, 1, 0, 30));
  // 01:30 becomes 02:30, which exists.
  EXPECT_EQ(recurrence::shift(1, U::Day, wall(2030, 5, 31, 1, 30), 1, &z), wall(2030, 6, 1, 0, 30));

  // Where the zone's data ends, the UTC step answers too.
  const tz::Zone* paris = testing::zone("Europe/Paris");
  // Noon in the year 100000, past what the zone can answer for.
  const std::int64_t far = wall(100000, 1, 1, 12);
  EXPECT_EQ(recurrence::shift(1, U::Day, far, 1, paris), far + kDay);
  // The fallback still steps the calendar: a month on from 1 January is 1 February, not a fixed
  // number of days.
  EXPECT_EQ(recurrence::shift(1, U::Month, far, 1, paris), wall(100000, 2, 1, 12));
}

// Running out of range gives nullopt, never a wrapped or clamped instant.
TEST(Shift, NoAnswerPastTheLastInstant) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  for (U unit : {U::Minute, U::Hour, U::Day, U::Week, U::Month, U::Year}) {
    // Ten milliseconds of room are fewer than even one minute needs.
    EXPECT_EQ(recurrence::shift(1, unit, kMax - 10, 1, paris), std::nullopt) << json::word(unit);
    // The same at the lower end, stepping back and without a zone.
    EXPECT_EQ(recurrence::shift(1, unit, kMin + 10, -1, nullptr), std::nullopt) << json::word(unit);
    // Here the distance itself does not fit: four thousand million times about 4.6e18 overflows 64
    // bits before anything is added to the start, so the multiplication needs a check as well as
    // the addition.
    EXPECT_EQ(recurrence::shift(4'000'000'000u, unit, 0, kMax / 2, paris), std::nullopt) << json::word(unit);
  }
  // An interval of 0 is no error here: the instant comes back unchanged whatever k is. A series
  // therefore has to guard against it by itself, as the last test checks.
  EXPECT_EQ(recurrence::shift(0, U::Day, 5, 1000, nullptr), 5);
}

Recurrence rule(std::uint32_t interval, U unit, RecurrenceBase base, RecurrenceEnd end = RecurrenceEnd::never()) {
  return Recurrence{interval, unit, base, end};
}

// Both ends in local text, or "none" when the series has no further occurrence, so one expected
// string covers either outcome.
std::string next_text(const tz::Zone* z, const std::optional<Interval>& i) {
  if (!i) return "none";
  return text(z, i->start) + " .. " + text(z, i->end);
}

// With a due base, occurrences lie on a fixed grid counted from the start, and the answer is the
// first one later than both the last occurrence done and the moment it was completed. With nothing
// done it is occurrence 0, even if that is long past.
TEST(NextAfter, DueBased) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const tz::Zone* ny = testing::zone("America/New_York");
  const auto due = RecurrenceBase::Due;
  // A 31st, because February has to clamp it and March has to return to 31, which works only if
  // each occurrence is counted from the start and not from the one before.
  const std::int64_t jan31 = at(paris, 2025, 1, 31, 10);
  // Day 0 is 1 June, so the expected day 6 is 7 June. The two starts, 08:00 and 10:00, lie on
  // either side of the 09:00 completion: on day 5 the first has already passed and the second is
  // still to come.
  const std::int64_t day0 = at(paris, 2025, 6, 1, 8);
  const std::int64_t ten = at(paris, 2025, 6, 1, 10);
  struct Case {
    const char* what;
    const tz::Zone* zone;
    Recurrence rule;
    // The first occurrence's window; its length is carried over to the later ones, such as the
    // half hour of the 09:00 to 09:30 row.
    std::int64_t start, end;
    // Pairs of the occurrence that was done and the instant it was completed. A completion instant
    // of 0 lies before the occurrences of its row, so there only the occurrence decides.
    std::vector<Completion> done;
    const char* expected;
  };
  // Every 90 minutes from 00:00, done at 04:00: 01:30 and 03:00 have passed, so 04:30 is next. The
  // count of an "after 3" end goes by position on the grid: completing the third occurrence ends
  // the series although it is the only completion given. In the round-trip row 01:30Z is the
  // second 02:30 in Paris, at +01:00, and is given back as the first, at +02:00, an hour earlier.
  // An until instant is inclusive.
  for (const Case& c : std::initializer_list<Case>{
           {"monthly from the 31st, first", paris, rule(1, U::Month, due), jan31, jan31 + kHour, {},
            "2025-01-31T10:00+01:00 .. 2025-01-31T11:00+01:00"},
           {"monthly from the 31st, February", paris, rule(1, U::Month, due), jan31, jan31, {{jan31, jan31}},
            "2025-02-28T10:00+01:00 .. 2025-02-28T10:00+01:00"},
           {"monthly from the 31st, back to the 31st", paris, rule(1, U::Month, due), jan31, jan31,
            {{jan31, jan31}, {at(paris, 2025, 2, 28, 10), at(paris, 2025, 2, 28, 12)}},
            "2025-03-31T10:00+02:00 .. 2025-03-31T10:00+02:00"},
           {"started ten days ago, nothing done: the first occurrence", paris, rule(1, U::Day, due),
            at(paris, 2025, 5, 22, 9), at(paris, 2025, 5, 22, 9), {}, "2025-05-22T09:00+02:00 .. 2025-05-22T09:00+02:00"},
           {"day 3 done on day 5 at 09:00: day 6 at 08:00", paris, rule(1, U::Day, due), day0, day0,
            {{day0 + 3 * kDay, day0 + 5 * kDay + kHour}}, "2025-06-07T08:00+02:00 .. 2025-06-07T08:00+02:00"},
           {"the same at 10:00: day 5 at 10:00", paris, rule(1, U::Day, due), ten, ten,
            {{ten + 3 * kDay, day0 + 5 * kDay + kHour}}, "2025-06-06T10:00+02:00 .. 2025-06-06T10:00+02:00"},
           {"weekly, missed weeks are not skipped", paris, rule(1, U::Week, due), at(paris, 2025, 5, 5, 9),
            at(paris, 2025, 5, 5, 9), {{at(paris, 2025, 5, 5, 9), at(paris, 2025, 5, 7, 18)}},
            "2025-05-12T09:00+02:00 .. 2025-05-12T09:00+02:00"},
           {"daily at 09:00 into the spring change", paris, rule(1, U::Day, due), at(paris, 2024, 3, 29, 9),
            at(paris, 2024, 3, 29, 9, 30), {{at(paris, 2024, 3, 29, 9), 0}, {at(paris, 2024, 3, 30, 9), 0}},
            "2024-03-31T09:00+02:00 .. 2024-03-31T09:30+02:00"},
           {"daily at 09:00 into the autumn change", ny, rule(1, U::Day, due), at(ny, 2024, 11, 2, 9),
            at(ny, 2024, 11, 2, 9), {{at(ny, 2024, 11, 2, 9), at(ny, 2024, 11, 2, 9)}},
            "2024-11-03T09:00-05:00 .. 2024-11-03T09:00-05:00"},
           {"daily at 02:30 on the night of the gap", paris, rule(1, U::Day, due), at(paris, 2024, 3, 30, 2, 30),
            at(paris, 2024, 3, 30, 2, 30), {{at(paris, 2024, 3, 30, 2, 30), 0}},
            "2024-03-31T03:30+02:00 .. 2024-03-31T03:30+02:00"},
           // A start in the second of two repeated hours comes back as the first.
           {"occurrence 0 goes through the local round trip", paris, rule(1, U::Day, due),
            wall(2024, 10, 27, 1, 30), wall(2024, 10, 27, 1, 30), {}, "2024-10-27T02:30+02:00 .. 2024-10-27T02:30+02:00"},
           {"every two months, done", paris, rule(2, U::Month, due), at(paris, 2024, 12, 31, 7), at(paris, 2024, 12, 31, 7),
            {{at(paris, 2024, 12, 31, 7), at(paris, 2024, 12, 31, 8)}}, "2025-02-28T07:00+01:00 .. 2025-02-28T07:00+01:00"},
           {"after 3: the third", paris, rule(1, U::Week, due, RecurrenceEnd::after_n(3)), at(paris, 2025, 5, 5, 9),
            at(paris, 2025, 5, 5, 9), {{at(paris, 2025, 5, 5, 9), 0}, {at(paris, 2025, 5, 12, 9), 0}},
            "2025-05-19T09:00+02:00 .. 2025-05-19T09:00+02:00"},
           {"after 3: nothing after the third", paris, rule(1, U::Week, due, RecurrenceEnd::after_n(3)),
            at(paris, 2025, 5, 5, 9), at(paris, 2025, 5, 5, 9), {{at(paris, 2025, 5, 19, 9), 0}}, "none"},
           {"until an occurrence's own instant: still given", nullptr,
            rule(1, U::Day, due, RecurrenceEnd::until(wall(2025, 1, 3, 9))), wall(2025, 1, 1, 9), wall(2025, 1, 1, 9),
            {{wall(2025, 1, 2, 9), wall(2025, 1, 2, 9)}}, "2025-01-03T09:00Z .. 2025-01-03T09:00Z"},
           {"until one millisecond before it: none", nullptr,
            rule(1, U::Day, due, RecurrenceEnd::until(wall(2025, 1, 3, 9) - 1)), wall(2025, 1, 1, 9),
            wall(2025, 1, 1, 9), {{wall(2025, 1, 2, 9), wall(2025, 1, 2, 9)}}, "none"},
           // Completions come in any order; an occurrence done twice counts once.
           {"completions in any order", nullptr, rule(1, U::Day, due), wall(2025, 1, 1, 9), wall(2025, 1, 1, 9),
            {{wall(2025, 1, 3, 9), wall(2025, 1, 3, 9)}, {wall(2025, 1, 1, 9), wall(2025, 1, 1, 9)}},
            "2025-01-04T09:00Z .. 2025-01-04T09:00Z"},
           // Hourly for years: the start moves close to the last completion.
           {"hourly since 2001", nullptr, rule(1, U::Hour, due), wall(2001, 1, 1), wall(2001, 1, 1, 0, 15),
            {{wall(2025, 6, 1, 7), wall(2025, 6, 1, 7, 20)}}, "2025-06-01T08:00Z .. 2025-06-01T08:15Z"},
           {"every 90 minutes, done late", nullptr, rule(90, U::Minute, due), wall(2025, 6, 1), wall(2025, 6, 1),
            {{wall(2025, 6, 1), wall(2025, 6, 1, 4)}}, "2025-06-01T04:30Z .. 2025-06-01T04:30Z"},
       })
    EXPECT_EQ(next_text(c.zone, recurrence::next_after(c.rule, c.start, c.end, c.done, 0, c.zone)), c.expected)
        << c.what;
}

// With a completion base there is no grid: the next occurrence is one interval after the latest
// completion. Day and longer units then take the start's time of day, while minutes and hours keep
// the completion's own.
TEST(NextAfter, CompletionBased) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  const auto by_completion = RecurrenceBase::Completion;
  // A Monday; rows move from it by kDay to name later occurrences.
  const std::int64_t monday = at(paris, 2025, 5, 5, 9);
  struct Case {
    const char* what;
    const tz::Zone* zone;
    Recurrence rule;
    std::vector<Completion> done;
    // Completions that are no longer in the list but still count towards an "after" end.
    std::uint64_t extra;
    const char* expected;
  };
  // Done on Tuesday 6 May at 17:45, weekly: a week later is the 13th, set back to 09:00; every
  // three hours gives 20:45 exactly. An "after" end counts completions here, not positions, so the
  // same Monday done three times uses up three. Two listed and one folded also make 3. With the
  // largest 64-bit number folded, adding the one listed would wrap to 0 and let the series go on,
  // so the sum must not wrap.
  for (const Case& c : std::initializer_list<Case>{
           {"nothing done: the start", paris, rule(1, U::Week, by_completion), {}, 0,
            "2025-05-05T09:00+02:00 .. 2025-05-05T10:00+02:00"},
           {"done Tuesday 17:45: the next Tuesday at 09:00", paris, rule(1, U::Week, by_completion),
            {{monday, at(paris, 2025, 5, 6, 17, 45)}}, 0, "2025-05-13T09:00+02:00 .. 2025-05-13T10:00+02:00"},
           {"the latest completion counts, whatever the order", paris, rule(1, U::Day, by_completion),
            {{monday + kDay, at(paris, 2025, 5, 20, 7)}, {monday, at(paris, 2025, 5, 6, 7)}}, 0,
            "2025-05-21T09:00+02:00 .. 2025-05-21T10:00+02:00"},
           {"into summer time, the start's time of day", paris, rule(1, U::Day, by_completion),
            {{monday, at(paris, 2025, 3, 29, 23)}}, 0, "2025-03-30T09:00+02:00 .. 2025-03-30T10:00+02:00"},
           {"hours keep the exact instant", paris, rule(3, U::Hour, by_completion),
            {{monday, at(paris, 2025, 5, 6, 17, 45)}}, 0, "2025-05-06T20:45+02:00 .. 2025-05-06T21:45+02:00"},
           {"after 3 with two done", paris, rule(1, U::Day, by_completion, RecurrenceEnd::after_n(3)),
            {{monday, monday}, {monday + kDay, monday + kDay}}, 0, "2025-05-07T09:00+02:00 .. 2025-05-07T10:00+02:00"},
           {"after 3 with two done and one folded", paris, rule(1, U::Day, by_completion, RecurrenceEnd::after_n(3)),
            {{monday, monday}, {monday + kDay, monday + kDay}}, 1, "none"},
           {"after 3 with three done", paris, rule(1, U::Day, by_completion, RecurrenceEnd::after_n(3)),
            {{monday, monday}, {monday, monday}, {monday, monday}}, 0, "none"},
           {"folded completions beyond every count", paris,
            rule(1, U::Day, by_completion, RecurrenceEnd::after_n(3)), {{monday, monday}},
            std::numeric_limits<std::uint64_t>::max(), "none"},
           {"until", nullptr, rule(1, U::Day, by_completion, RecurrenceEnd::until(wall(2025, 1, 2, 9))),
            {{wall(2025, 1, 1, 9), wall(2025, 1, 1, 18)}}, 0, "2025-01-02T09:00Z .. 2025-01-02T10:00Z"},
           {"without a zone the UTC time of day", nullptr, rule(1, U::Week, by_completion),
            {{wall(2025, 1, 1, 9), wall(2025, 1, 2, 23, 59)}}, 0, "2025-01-09T09:00Z .. 2025-01-09T10:00Z"},
       }) {
    // Rows without a zone start on 1 January 2025 at 09:00 UTC instead of the Monday in Paris. All
    // windows last one hour, which is why each expected end is an hour after its start.
    const std::int64_t start = c.zone ? monday : wall(2025, 1, 1, 9);
    EXPECT_EQ(next_text(c.zone, recurrence::next_after(c.rule, start, start + kHour, c.done, c.extra, c.zone)),
              c.expected)
        << c.what;
  }
}

// Each case must end in nullopt or an exact instant, with no overflow on the way. In the later
// ones the distance from kMin to kMax, or from kMin + 1 to kMax - 1, does not fit a signed 64-bit
// number, so subtracting the ends unchecked would overflow. The last one needs about 365,000 daily
// steps from 2000 to 3000, more than the limit on candidates, and so gives no answer instead of
// searching on.
TEST(NextAfter, StoredFaultsAndTheEdgesOfTime) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  // Interval 0 never passes validation; stored anyway, it ends the series
  // instead of giving one instant over and over.
  for (auto base : {RecurrenceBase::Due, RecurrenceBase::Completion})
    EXPECT_EQ(recurrence::next_after(rule(0, U::Day, base), 0, 0, {{0, 0}}, 0, paris), std::nullopt);

  // Near the last instant: no next occurrence, and no wrap-around.
  for (U unit : {U::Minute, U::Hour, U::Day, U::Month}) {
    // The occurrence at kMax - 5 is done, and the next would lie past kMax for each of the units.
    EXPECT_EQ(recurrence::next_after(rule(1, unit, RecurrenceBase::Due), kMax - 5, kMax, {{kMax - 5, kMax}}, 0, paris),
              std::nullopt);
    // The start is harmless here; it is the completion near kMax that leaves no room for another
    // interval.
    EXPECT_EQ(recurrence::next_after(rule(1, unit, RecurrenceBase::Completion), 0, 0, {{0, kMax - 5}}, 0, paris),
              std::nullopt);
  }
  // A series that starts at the lowest instant keeps its time of day after a
  // completion: 60,424,192 ms into the day.
  for (std::int64_t start : {kMin, kMin + 1}) {
    // Completed at 0, the first instant of 1 January 1970, so the next occurrence falls on 2
    // January at the start's time of day.
    auto next = recurrence::next_after(rule(1, U::Day, RecurrenceBase::Completion), start, start, {{start, 0}}, 0,
                                       nullptr);
    ASSERT_TRUE(next) << start;
    // The time of day has to be rounded down: the C++ remainder of kMin by a day is -25,975,808,
    // and a day added to that gives 60,424,192, or 16:47:04.192. The start one millisecond later
    // must come out one millisecond later too.
    EXPECT_EQ(next->start, civil::kMsPerDay + 60'424'192 + (start - kMin)) << start;
    // A window of no length stays one.
    EXPECT_EQ(next->end, next->start);
  }
  // A window that spans more than the instants can hold.
  EXPECT_EQ(recurrence::next_after(rule(1, U::Day, RecurrenceBase::Due), kMin, kMax, {}, 0, nullptr), std::nullopt);
  // A completion far beyond the origin of an hourly series.
  EXPECT_EQ(recurrence::next_after(rule(1, U::Hour, RecurrenceBase::Due), kMin + 1, kMin + 1, {{kMax - 1, kMax}}, 0,
                                   nullptr),
            std::nullopt);
  // A daily series whose completions lie beyond every candidate gives up
  // after its 200,000 candidates.
  EXPECT_EQ(recurrence::next_after(rule(1, U::Day, RecurrenceBase::Due), wall(2000, 1, 1), wall(2000, 1, 1),
                                   {{wall(3000, 1, 1), wall(3000, 1, 1)}}, 0, nullptr),
            std::nullopt);
}

}  // namespace
}  // namespace orvane
