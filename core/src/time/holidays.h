// The built-in holidays: their keys, names and date rules, their event ids
// ("holiday-<key>-<year>") and the local day each one spans.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "time/civil.h"
#include "time/tz.h"

namespace orvane::holidays {

struct Holiday {
  std::string_view key;
  std::string_view name;  // the event's name, in English
};

inline constexpr std::array<Holiday, 19> kTable = {{
    {"new_year", "New Year's Day"},
    {"valentine", "Valentine's Day"},
    {"saint_patrick", "Saint Patrick's Day"},
    {"good_friday", "Good Friday"},
    {"easter", "Easter"},
    {"easter_monday", "Easter Monday"},
    {"mothers_day", "Mother's Day"},
    {"patriots", "National Patriots' Day"},
    {"fathers_day", "Father's Day"},
    {"saint_jean", "Saint-Jean-Baptiste Day"},
    {"canada_day", "Canada Day"},
    {"labour_day", "Labour Day"},
    {"truth_reconciliation", "National Day for Truth and Reconciliation"},
    {"thanksgiving", "Thanksgiving"},
    {"halloween", "Halloween"},
    {"remembrance", "Remembrance Day"},
    {"christmas_eve", "Christmas Eve"},
    {"christmas", "Christmas"},
    {"boxing_day", "Boxing Day"},
}};

// Years an id may name.
inline constexpr std::int64_t kFirstYear = 1900;
inline constexpr std::int64_t kLastYear = 2999;

const Holiday* find(std::string_view key);

// Easter Sunday of a Gregorian year; none when no date can be formed.
std::optional<civil::Date> easter(std::int64_t year);

// The holiday's date in a year; none for an unknown key or a date that
// cannot be formed.
std::optional<civil::Date> date_in(std::string_view key, std::int64_t year);

// The local day of the holiday: its opening midnight to one millisecond
// before the next (UTC days when zone is null).
std::optional<std::pair<std::int64_t, std::int64_t>> bounds(std::string_view key, std::int64_t year,
                                                            const tz::Zone* zone);

struct HolidayId {
  std::string_view key;  // into kTable
  std::int64_t year = 0;
  friend bool operator==(const HolidayId&, const HolidayId&) = default;
};

// "holiday-<key>-<year>": a key of the table and a decimal year (optional
// sign) from 1900 to 2999; else none.
std::optional<HolidayId> parse_id(std::string_view id);
std::string make_id(std::string_view key, std::int64_t year);

}  // namespace orvane::holidays
