/*
 * Turns a holiday key and a year into a calendar date, and that date into the milliseconds its
 * local day spans. date_in picks the rule: a fixed date, a weekday counted within a month, or an
 * offset from Easter; bounds then asks the period code for the midnights around the date. Ids are
 * split by parse_id, which goes through find so that the key it returns is the table's own, and
 * are written by make_id. Failures travel up as empty optionals.
 */
#include "time/holidays.h"

#include <charconv>

#include "time/period.h"

namespace orvane::holidays {

namespace {

// Weekday numbers as civil::weekday gives them, with the week opening on Monday; the offsets below
// rest on this numbering.
constexpr unsigned kMonday = 0;
constexpr unsigned kSunday = 6;

// The n-th given weekday of a month, counted from its first day.
std::optional<civil::Date> nth_weekday(std::int64_t year, unsigned month, unsigned weekday, unsigned n) {
  const civil::Date first{year, month, 1};
  if (!civil::valid(first)) return std::nullopt;
  const unsigned first_wd = civil::weekday(civil::days_from_civil(first));
  // Days from the 1st to the first such weekday, then whole weeks; the + 7 keeps the unsigned
  // subtraction from wrapping. For the second Sunday of a month that opens on a Wednesday (2): 1 +
  // (6 + 7 - 2) % 7 + 7 = 12. The callers ask for n from 1 to 3, so the day is at most 21 and fits
  // any month.
  const unsigned day = 1 + (weekday + 7 - first_wd) % 7 + 7 * (n - 1);
  return civil::Date{year, month, day};
}

std::optional<civil::Date> checked(civil::Date d) {
  if (!civil::valid(d)) return std::nullopt;
  return d;
}

}  // namespace

const Holiday* find(std::string_view key) {
  for (const Holiday& h : kTable)
    if (h.key == key) return &h;
  return nullptr;
}

std::optional<civil::Date> easter(std::int64_t y) {
  // The anonymous Gregorian computus; every division truncates.
  const std::int64_t a = y % 19, b = y / 100, q = y % 100;
  const std::int64_t d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
  // For 2024: a = 10, b = 20, q = 24, so h = 4, l = 5 and m = 0; the sum 123 then gives month 3
  // and day 31, Easter on 31 March.
  const std::int64_t h = (19 * a + b - d - g + 15) % 30;
  const std::int64_t i = q / 4, k = q % 4;
  const std::int64_t l = (32 + 2 * e + 2 * i - h - k) % 7;
  const std::int64_t m = (a + 11 * h + 22 * l) / 451;
  const std::int64_t month = (h + l - 7 * m + 114) / 31;
  const std::int64_t day = (h + l - 7 * m + 114) % 31 + 1;
  // Tested while still signed, as the casts below would turn a negative value into a large
  // positive one.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return checked({y, static_cast<unsigned>(month), static_cast<unsigned>(day)});
}

// Keys are matched here apart from kTable: a row added there without a branch here gives ids that
// parse but have no date.
std::optional<civil::Date> date_in(std::string_view key, std::int64_t year) {
  auto easter_plus = [&](std::int64_t days) -> std::optional<civil::Date> {
    auto sunday = easter(year);
    return sunday ? civil::add_days(*sunday, days) : std::nullopt;
  };
  if (key == "new_year") return checked({year, 1, 1});
  if (key == "valentine") return checked({year, 2, 14});
  if (key == "saint_patrick") return checked({year, 3, 17});
  if (key == "good_friday") return easter_plus(-2);
  if (key == "easter") return easter_plus(0);
  if (key == "easter_monday") return easter_plus(1);
  if (key == "mothers_day") return nth_weekday(year, 5, kSunday, 2);
  if (key == "patriots") {
    // The last Monday before 25 May: 18 May when the 25th is a Monday.
    auto may25 = checked({year, 5, 25});
    if (!may25) return std::nullopt;
    // Days since the latest Monday. A 25 May on a Saturday gives 5, hence the 20th; the result
    // stays between the 18th and the 24th.
    const unsigned since_monday = (civil::weekday(civil::days_from_civil(*may25)) + 7 - kMonday) % 7;
    return civil::Date{year, 5, 25 - (since_monday == 0 ? 7 : since_monday)};
  }
  if (key == "fathers_day") return nth_weekday(year, 6, kSunday, 3);
  if (key == "saint_jean") return checked({year, 6, 24});
  if (key == "canada_day") return checked({year, 7, 1});
  if (key == "labour_day") return nth_weekday(year, 9, kMonday, 1);
  if (key == "truth_reconciliation") return checked({year, 9, 30});
  if (key == "thanksgiving") return nth_weekday(year, 10, kMonday, 2);
  if (key == "halloween") return checked({year, 10, 31});
  if (key == "remembrance") return checked({year, 11, 11});
  if (key == "christmas_eve") return checked({year, 12, 24});
  if (key == "christmas") return checked({year, 12, 25});
  if (key == "boxing_day") return checked({year, 12, 26});
  return std::nullopt;
}

std::optional<std::pair<std::int64_t, std::int64_t>> bounds(std::string_view key, std::int64_t year,
                                                            const tz::Zone* zone) {
  auto date = date_in(key, year);
  if (!date) return std::nullopt;
  if (!zone) {
    const std::int64_t start = civil::days_from_civil(*date) * civil::kMsPerDay;
    return std::make_pair(start, start + civil::kMsPerDay - 1);
  }
  // The end comes from the next midnight, not from adding 24 hours, so a day with a clock change
  // keeps its real length.
  auto next = civil::add_days(*date, 1);
  if (!next) return std::nullopt;
  auto start = period::midnight_ms(zone, *date);
  auto end = period::midnight_ms(zone, *next);
  if (!start || !end) return std::nullopt;
  return std::make_pair(*start, *end - 1);
}

std::optional<HolidayId> parse_id(std::string_view id) {
  constexpr std::string_view kPrefix = "holiday-";
  if (id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  id.remove_prefix(kPrefix.size());
  // The first dash ends the key, which works because the table's keys use underscores; a dash in a
  // key would break the split.
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const Holiday* h = find(id.substr(0, dash));
  if (!h) return std::nullopt;
  std::string_view year_text = id.substr(dash + 1);
  bool negative = false;
  if (!year_text.empty() && (year_text[0] == '+' || year_text[0] == '-')) {
    negative = year_text[0] == '-';
    year_text.remove_prefix(1);
  }
  if (year_text.empty()) return std::nullopt;
  // from_chars takes a minus sign of its own, so without this test "--2024" would be negated twice
  // and pass as 2024.
  for (char c : year_text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t year = 0;
  auto [end, ec] = std::from_chars(year_text.data(), year_text.data() + year_text.size(), year);
  if (ec != std::errc() || end != year_text.data() + year_text.size()) return std::nullopt;
  if (negative) year = -year;
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  // "2024", "+2024" and "02024" all give the same year, so make_id may not return the text that
  // was parsed. The key views the table and outlives the id's text.
  return HolidayId{h->key, year};
}

std::string make_id(std::string_view key, std::int64_t year) {
  return "holiday-" + std::string(key) + "-" + std::to_string(year);
}

}  // namespace orvane::holidays
