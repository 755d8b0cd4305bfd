/*
 * Predicts a frost in three steps, each used only when the one before finds nothing: a cold enough
 * day in the forecast, a cold enough day in the yearly statistics, then a fixed 45-day window.
 * Confidence falls along the way, from at most 0.95 to 0.3 to 0.2. A frost date already past in
 * the current season skips all three.
 */
#include "time/weather.h"

#include <algorithm>
#include <cmath>

#include "time/civil.h"
#include "model/event.h"
#include "model/weather.h"

namespace orvane::weather {

namespace {

constexpr std::int64_t kDay = civil::kMsPerDay;

std::optional<double> number_at(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Frost seasons run from July to June: a January frost belongs to the
// season that began the July before.
std::int64_t frost_season(std::int64_t t) {
  // January 2025 gives 2024; July 2025 gives 2025.
  const civil::Date d = civil::civil_from_days(civil::day_of(t));
  return d.month < 7 ? d.year - 1 : d.year;
}

// A result's "date" when it is an integer of the signed 64-bit range.
std::optional<std::int64_t> result_date(const json::Value& result) {
  if (!result.is_object()) return std::nullopt;
  auto it = result.find("date");
  if (it == result.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// Loses 0.06 a day between fixed bounds: 0.95 today, 0.65 at five days, and 0.4 from ten days on,
// where the formula alone would give 0.35. Rounding keeps two decimals.
double confidence_ahead(std::int64_t days) {
  const double k = std::min(0.95, std::max(0.4, 0.95 - 0.06 * static_cast<double>(days)));
  return std::round(100 * k) / 100;
}

}  // namespace

Result<std::pair<double, double>, std::string> location(const json::Value& params, const std::vector<Place>& places) {
  const std::string missing = "params.place or params.latitude missing";
  if (!params.is_object()) return fail(missing);
  auto lat = number_at(params, "latitude");
  auto lon = number_at(params, "longitude");
  // One coordinate without the other is ignored and the place is tried. A full pair out of range
  // fails at once, even when a place is named.
  if (lat && lon) {
    if (std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) return std::make_pair(*lat, *lon);
    return fail(std::string("coordinates out of range"));
  }
  auto place = params.find("place");
  if (place == params.end() || !place->is_string()) return fail(missing);
  const std::string& id = place->get_ref<const std::string&>();
  for (const Place& p : places) {
    if (p.id != id) continue;
    if (!p.latitude || !p.longitude) return fail("place " + id + " has no position");
    return std::make_pair(*p.latitude, *p.longitude);
  }
  return fail("place " + id + " not found");
}

Result<json::Value, std::string> first_frost(const json::Value& params, const std::optional<std::string>& forecast,
                                             const std::optional<json::Value>& previous, std::int64_t now) {
  const double threshold = params.is_object() ? number_at(params, "threshold_c").value_or(0.0) : 0.0;
  if (!forecast) return fail(std::string("no weather forecast"));
  auto read = json::read_text<WeatherForecast>(*forecast);
  if (!read.ok()) return fail("unreadable weather forecast: " + read.error().message);

  // Start of the day holding `now`, so the comparisons below work on whole days.
  const std::int64_t today = civil::mul(civil::day_of(now), kDay).value_or(now);
  if (previous) {
    auto date = result_date(*previous);
    // Only a "date" strictly before today is kept; a previous window has none and is predicted
    // afresh. The forecast was read first, so a missing or unreadable one fails even here.
    if (date && *date < today && frost_season(*date) == frost_season(today)) return *previous;
  }

  std::vector<WeatherDay> upcoming;
  // A day counts until its full 24 hours are over, so today is still included.
  for (const WeatherDay& d : read.value().days)
    if (now < civil::add_sat(d.start, kDay)) upcoming.push_back(d);
  std::stable_sort(upcoming.begin(), upcoming.end(),
                   [](const WeatherDay& a, const WeatherDay& b) { return a.start < b.start; });

  for (const WeatherDay& d : upcoming) {
    if (!(threshold >= d.temperature_min_c)) continue;
    const std::int64_t ahead = std::max<std::int64_t>(0, civil::sub_sat(d.start, today) / kDay);
    json::Value v = json::Value::object();
    // A forecast day under way can start before `today`; the date given is then today.
    v["date"] = std::max(d.start, today);
    v["confidence"] = json::number(confidence_ahead(ahead));
    return v;
  }

  // No frost in the forecast: the first day after it whose mean minimum is
  // cold enough, give or take ten days.
  const std::int64_t last = upcoming.empty() ? today : upcoming.back().start;
  const auto& statistics = read.value().statistics;
  // 366 steps cover a full year even across a leap day.
  for (std::int64_t j = 1; j <= 366 && !statistics.empty(); ++j) {
    const std::int64_t d = civil::add_sat(last, j * kDay);
    const unsigned day_of_year = civil::day_of_year(civil::civil_from_days(civil::day_of(d)));
    for (const WeatherDayStatistic& s : statistics) {
      if (s.day_of_year != day_of_year || !(threshold >= s.temperature_min_mean_c)) continue;
      // The window never reaches back into the forecast days: a match at j = 3 gives last + 1 to
      // last + 13, not last - 7.
      return EventEstimate{std::max(civil::sub_sat(d, 10 * kDay), civil::add_sat(last, kDay)),
                           civil::add_sat(d, 10 * kDay), 0.3}
          .to_json();
    }
  }
  return EventEstimate{civil::add_sat(last, kDay), civil::add_sat(last, 45 * kDay), 0.2}.to_json();
}

}  // namespace orvane::weather
