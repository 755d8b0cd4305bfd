// The built-in holidays: their dates (Easter against ncal), their local days
// and their ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "time/holidays.h"
#include "support/zones.h"

namespace orvane {
namespace {

using testing::text;
using testing::wall;

// An absent date becomes the word none, so a table row can expect "no date" with the same string
// comparison as a real one. The pattern pads to four and two digits, as in 2025-05-11, and
// snprintf cuts an overlong result to the buffer.
std::string date_text(const std::optional<civil::Date>& d) {
  if (!d) return "none";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d->year), d->month, d->day);
  return buf;
}

TEST(Holidays, DatesByTheirRules) {
  struct Case {
    const char* key;
    std::int64_t year;
    const char* expected;
  };
  // Good Friday and Easter Monday follow Easter by offset: 31 March 2024 gives 29 March and 1
  // April. The patriots rows pin a Monday strictly before 25 May: in 2026 the 25th is itself a
  // Monday, so the 18th is expected, while in 2027 it is a Tuesday and the 24th is. Keys match by
  // case, so Christmas finds nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"easter", 2024, "2024-03-31"},
           {"good_friday", 2024, "2024-03-29"},
           {"easter_monday", 2024, "2024-04-01"},
           {"easter", 2025, "2025-04-20"},
           {"good_friday", 2016, "2016-03-25"},  // across a month's start
           {"patriots", 2026, "2026-05-18"},     // 25 May 2026 is a Monday
           {"patriots", 2027, "2027-05-24"},
           {"patriots", 2025, "2025-05-19"},
           {"mothers_day", 2025, "2025-05-11"},
           {"thanksgiving", 2025, "2025-10-13"},
           {"fathers_day", 2025, "2025-06-15"},
           {"labour_day", 2025, "2025-09-01"},
           {"labour_day", 2024, "2024-09-02"},
           {"new_year", 2025, "2025-01-01"},
           {"valentine", 2025, "2025-02-14"},
           {"saint_patrick", 2025, "2025-03-17"},
           {"saint_jean", 2025, "2025-06-24"},
           {"canada_day", 2025, "2025-07-01"},
           {"truth_reconciliation", 2025, "2025-09-30"},
           {"halloween", 2025, "2025-10-31"},
           {"remembrance", 2025, "2025-11-11"},
           {"christmas_eve", 2025, "2025-12-24"},
           {"christmas", 2025, "2025-12-25"},
           {"boxing_day", 2025, "2025-12-26"},
           {"diwali", 2025, "none"},
           {"Christmas", 2025, "none"},
           {"christmas", std::int64_t{1} << 40, "none"},  // beyond the calendar
       })
    EXPECT_EQ(date_text(holidays::date_in(c.key, c.year)), c.expected) << c.key << " " << c.year;
  // Every key of the table has a date.
  for (const auto& h : holidays::kTable) EXPECT_TRUE(holidays::date_in(h.key, 2030)) << h.key;
}

TEST(Holidays, EasterAgreesWithNcalOverFiftyYears) {
  if (!testing::have_tool("ncal")) GTEST_SKIP() << "ncal is not installed";
  std::string command;
  // All fifty years go into one shell command, whose output is then matched to years purely by
  // line order.
  for (int y = 2000; y < 2050; ++y) command += "ncal -e " + std::to_string(y) + "; ";
  auto out = testing::run(command);
  ASSERT_TRUE(out);
  std::istringstream lines(*out);
  std::string line;
  int year = 2000;
  while (std::getline(lines, line)) {
    // ncal writes mm/dd/yy.
    unsigned month = 0, day = 0, yy = 0;
    // A line that does not parse ends the test, since every later line would be compared with the
    // wrong year.
    ASSERT_EQ(std::sscanf(line.c_str(), "%u/%u/%u", &month, &day, &yy), 3) << line;
    // Only two year digits are printed, so 2007 must read as 7; this catches a skipped or repeated
    // line.
    ASSERT_EQ(static_cast<int>(yy), year % 100) << line;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(holidays::easter(year), (civil::Date{year, month, day})) << year;
    ++year;
  }
  // Without this check, empty or short output would pass with few or no dates compared.
  EXPECT_EQ(year, 2050);
}

TEST(Holidays, LocalDays) {
  const tz::Zone* paris = testing::zone("Europe/Paris");
  // With no zone the bounds are plain wall times, and the second is the last millisecond of the
  // day, not the next midnight.
  EXPECT_EQ(holidays::bounds("christmas", 2025, nullptr),
            std::make_pair(wall(2025, 12, 25), wall(2025, 12, 25) + civil::kMsPerDay - 1));
  auto b = holidays::bounds("christmas", 2025, paris);
  ASSERT_TRUE(b);
  EXPECT_EQ(text(paris, b->first), "2025-12-25T00:00+01:00");
  EXPECT_EQ(text(paris, b->second), "2025-12-25T23:59:59.999+01:00");
  // Easter 2024 falls on the night clocks change: a 23-hour day.
  b = holidays::bounds("easter", 2024, paris);
  ASSERT_TRUE(b);
  // The end is inclusive, hence the + 1: from 00:00+01:00 to 23:59:59.999+02:00 is 82,799,999 ms,
  // one short of 23 hours.
  EXPECT_EQ(b->second - b->first + 1, 23 * civil::kMsPerHour);
  EXPECT_EQ(holidays::bounds("unknown", 2025, paris), std::nullopt);
}

TEST(Holidays, Ids) {
  using H = holidays::HolidayId;
  struct Case {
    const char* id;
    std::optional<H> expected;
  };
  // Years from 1900 to 2999 are accepted, and a plus sign or leading zeros are tolerated, so
  // different texts can name the same holiday. Trailing characters, an empty key or year, an
  // unknown key and a number too large for 64 bits all give no id.
  for (const Case& c : std::initializer_list<Case>{
           {"holiday-canada_day-2026", H{"canada_day", 2026}},
           {"holiday-easter-+2025", H{"easter", 2025}},
           {"holiday-christmas-1900", H{"christmas", 1900}},
           {"holiday-christmas-2999", H{"christmas", 2999}},
           {"holiday-christmas-02025", H{"christmas", 2025}},
           {"holiday-christmas-1899", std::nullopt},
           {"holiday-christmas-3000", std::nullopt},
           {"holiday-christmas--2025", std::nullopt},
           {"holiday-christmas-", std::nullopt},
           {"holiday-christmas-20x5", std::nullopt},
           {"holiday-christmas-2025 ", std::nullopt},
           {"holiday-christmas-99999999999999999999999", std::nullopt},
           {"holiday-christmas", std::nullopt},
           {"holiday-xmas-2025", std::nullopt},
           {"Holiday-christmas-2025", std::nullopt},
           {"holiday--2025", std::nullopt},
       })
    EXPECT_EQ(holidays::parse_id(c.id), c.expected) << c.id;
  EXPECT_EQ(holidays::make_id("boxing_day", 2031), "holiday-boxing_day-2031");
  EXPECT_EQ(holidays::find("patriots")->name, "National Patriots' Day");
  EXPECT_EQ(holidays::find("saint_jean")->name, "Saint-Jean-Baptiste Day");
}

}  // namespace
}  // namespace orvane
