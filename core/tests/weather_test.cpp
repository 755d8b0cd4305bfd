// The first-frost prediction from a forecast, and where it is made for.
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/zones.h"
#include "time/weather.h"

namespace orvane {
namespace {

using testing::wall;

constexpr std::int64_t kDay = civil::kMsPerDay;

// A forecast as the phone's weather service writes it: ten days from
// 2025-10-14 (yesterday, as the tests' "now" is 2025-10-15 14:00 UTC), the
// coldest night on the 21st, out of order, and a climate of the autumn.
const char* kForecast = R"({
  "lat": 46.81, "lon": -71.21, "fetched_at": 1760536800000,
  "hours": [
    {"start": 1760536800000, "temperature_c": 6.5, "precipitation_chance": 0.1, "precipitation_mm": 0}
  ],
  "days": [
    {"start": 1760486400000, "temperature_min_c": 4, "temperature_max_c": 12, "precipitation_chance": 0.2, "precipitation_mm": 0},
    {"start": 1761004800000, "temperature_min_c": 0.5, "temperature_max_c": 7, "precipitation_chance": 0.1, "precipitation_mm": 0, "wind_kph": 30},
    {"start": 1760400000000, "temperature_min_c": -3, "temperature_max_c": 9, "precipitation_chance": 0, "precipitation_mm": 0},
    {"start": 1760572800000, "temperature_min_c": 3, "temperature_max_c": 11, "precipitation_chance": 0.6, "precipitation_mm": 4.2},
    {"start": 1760659200000, "temperature_min_c": 2.5, "temperature_max_c": 10, "precipitation_chance": 0.3, "precipitation_mm": 1},
    {"start": 1760745600000, "temperature_min_c": 2.1, "temperature_max_c": 9, "precipitation_chance": 0, "precipitation_mm": 0},
    {"start": 1760832000000, "temperature_min_c": 2.2, "temperature_max_c": 9, "precipitation_chance": 0, "precipitation_mm": 0},
    {"start": 1760918400000, "temperature_min_c": 1.5, "temperature_max_c": 8, "precipitation_chance": 0, "precipitation_mm": 0},
    {"start": 1761091200000, "temperature_min_c": 3, "temperature_max_c": 10, "precipitation_chance": 0.4, "precipitation_mm": 2}
  ],
  "statistics": [
    {"day_of_year": 305, "temperature_min_mean_c": 0.4},
    {"day_of_year": 315, "temperature_min_mean_c": 0.5},
    {"day_of_year": 315, "temperature_min_mean_c": -2.0},
    {"day_of_year": 320, "temperature_min_mean_c": -1.5}
  ]
})";

const std::int64_t kNow = wall(2025, 10, 15, 14);
const std::int64_t kToday = wall(2025, 10, 15);

std::string frost(const char* params, const std::optional<std::string>& forecast,
                  const std::optional<json::Value>& previous = std::nullopt, std::int64_t now = kNow) {
  auto r = weather::first_frost(json::parse(params).value(), forecast, previous, now);
  return r.ok() ? json::write(r.value()) : "error: " + r.error();
}

// The fixture with its day rows replaced.
std::string with_days(const std::string& days, const std::string& statistics = "[]") {
  return R"({"lat":0,"lon":0,"fetched_at":0,"hours":[],"days":)" + days + R"(,"statistics":)" + statistics + "}";
}

std::string day_row(std::int64_t start, double min) {
  return R"({"start":)" + std::to_string(start) + R"(,"temperature_min_c":)" + json::float_text(min) +
         R"(,"temperature_max_c":10,"precipitation_chance":0,"precipitation_mm":0})";
}

TEST(FirstFrost, FromTheFixtureForecast) {
  // The frost of yesterday is over; the first frosty day still to come at
  // 2 °C is the 20th (1.5 °C), five days ahead.
  EXPECT_EQ(frost(R"({"place":"home","threshold_c":2})", kForecast),
            R"({"confidence":0.65,"date":)" + std::to_string(wall(2025, 10, 20)) + "}");
  // At 0 °C none is frosty: the climate's first cold day after the
  // forecast (day 315, 11 November: the first of its rows cold enough),
  // give or take 10 days,
  // never before the day after the forecast.
  EXPECT_EQ(frost(R"({"place":"home"})", kForecast),
            R"({"confidence":0.3,"end":)" + std::to_string(wall(2025, 11, 21)) + R"(,"start":)" +
                std::to_string(wall(2025, 11, 1)) + "}");
  // At -5 °C nothing in the climate either: 45 days from the forecast's end.
  EXPECT_EQ(frost(R"({"threshold_c":-5})", kForecast),
            R"({"confidence":0.2,"end":)" + std::to_string(wall(2025, 10, 22) + 45 * kDay) + R"(,"start":)" +
                std::to_string(wall(2025, 10, 23)) + "}");
}

TEST(FirstFrost, ConfidenceByDaysAhead) {
  struct Case {
    std::int64_t ahead;
    const char* confidence;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, "0.95"}, {1, "0.89"}, {3, "0.77"}, {9, "0.41"}, {10, "0.4"}, {12, "0.4"}}) {
    const std::int64_t start = kToday + c.ahead * kDay;
    EXPECT_EQ(frost("{}", with_days("[" + day_row(start, -1) + "]")),
              std::string(R"({"confidence":)") + c.confidence + R"(,"date":)" + std::to_string(start) + "}")
        << c.ahead;
  }
  // A day that began before today (its start earlier than midnight UTC) is
  // dated today; a minimum of exactly the threshold is frosty.
  EXPECT_EQ(frost(R"({"threshold_c":-1})", with_days("[" + day_row(kToday - 3'600'000, -1) + "]")),
            R"({"confidence":0.95,"date":)" + std::to_string(kToday) + "}");
  EXPECT_EQ(frost(R"({"threshold_c":2})", with_days("[" + day_row(kToday + kDay, 1.5) + "]")),
            R"({"confidence":0.89,"date":)" + std::to_string(kToday + kDay) + "}");
  EXPECT_EQ(frost(R"({"threshold_c":"2"})", with_days("[" + day_row(kToday + kDay, 1.5) + "]")).substr(0, 15),
            R"({"confidence":0)");  // a threshold that is no number is 0 °C: no frost, a window
}

TEST(FirstFrost, ThePreviousResultOfTheSameSeasonStays) {
  const std::string no_frost = with_days("[" + day_row(kToday, 5) + "]");
  json::Value last_week = {{"date", kToday - 7 * kDay}, {"confidence", 0.77}};
  EXPECT_EQ(frost("{}", no_frost, last_week), json::write(last_week));
  // A frost of May belongs to the season before: computed again.
  json::Value may = {{"date", wall(2025, 5, 10)}, {"confidence", 0.9}};
  EXPECT_NE(frost("{}", no_frost, may), json::write(may));
  // A frost of January still counts for the season that began in July.
  json::Value january = {{"date", wall(2026, 1, 10)}, {"confidence", 0.9}};
  EXPECT_EQ(frost("{}", no_frost, january, wall(2026, 3, 1)), json::write(january));
  // A result dated today, a window, or a date that is no integer: computed.
  for (const char* other : {R"({"date":1760486400000.0})", R"({"start":1,"end":2,"confidence":0.3})", "null"}) {
    json::Value v = json::parse(other).value();
    EXPECT_NE(frost("{}", no_frost, v, wall(2025, 10, 20)), json::write(v)) << other;
  }
}

TEST(FirstFrost, ClimateWindowNeverStartsInsideTheForecast) {
  // The cold day of the climate 5 days after the forecast's last day.
  const std::int64_t last = kToday + 2 * kDay;
  const std::string statistics = R"([{"day_of_year":)" +
                                 std::to_string(civil::day_of_year(civil::civil_from_days(civil::day_of(last + 5 * kDay)))) +
                                 R"(,"temperature_min_mean_c":-1}])";
  EXPECT_EQ(frost("{}", with_days("[" + day_row(kToday, 3) + "," + day_row(last, 3) + "]", statistics)),
            R"({"confidence":0.3,"end":)" + std::to_string(last + 15 * kDay) + R"(,"start":)" +
                std::to_string(last + kDay) + "}");
  // No day still to come: the search starts from today.
  EXPECT_EQ(frost("{}", with_days("[" + day_row(kToday - 2 * kDay, -9) + "]")),
            R"({"confidence":0.2,"end":)" + std::to_string(kToday + 45 * kDay) + R"(,"start":)" +
                std::to_string(kToday + kDay) + "}");
}

TEST(FirstFrost, Failures) {
  EXPECT_EQ(frost("{}", std::nullopt), "error: no weather forecast");
  EXPECT_EQ(frost("{}", std::string(R"({"lat":1})")), "error: unreadable weather forecast: missing field `lon` at line 1 column 9");
  EXPECT_EQ(frost("{}", std::string(R"({"lat":1,)")), "error: unreadable weather forecast: EOF while parsing a value at line 1 column 9");
  EXPECT_EQ(frost("{}", with_days(R"([{"start":1.5,"temperature_min_c":0,"temperature_max_c":0,"precipitation_chance":0,"precipitation_mm":0}])")),
            "error: unreadable weather forecast: invalid type: floating point `1.5`, expected i64 at line 1 column 63");
  // Rows near the last instant are read, not wrapped around.
  EXPECT_EQ(frost("{}", with_days("[" + day_row(std::numeric_limits<std::int64_t>::max() - 5, 3) + "]")),
            R"({"confidence":0.2,"end":9223372036854775807,"start":9223372036854775807})");
}

TEST(FrostLocation, CoordinatesOrAPlace) {
  const std::vector<weather::Place> places = {
      {"home", 46.81, -71.21}, {"cabin", std::nullopt, 10.0}, {"home", 1.0, 1.0}};
  auto where = [&](const char* params) -> std::string {
    auto r = weather::location(json::parse(params).value(), places);
    if (!r.ok()) return r.error();
    return json::float_text(r.value().first) + "," + json::float_text(r.value().second);
  };
  EXPECT_EQ(where(R"({"latitude":45,"longitude":-73.5})"), "45.0,-73.5");
  EXPECT_EQ(where(R"({"latitude":-90,"longitude":180,"place":"home"})"), "-90.0,180.0");
  EXPECT_EQ(where(R"({"latitude":91,"longitude":0})"), "coordinates out of range");
  EXPECT_EQ(where(R"({"latitude":0,"longitude":-180.5})"), "coordinates out of range");
  EXPECT_EQ(where(R"({"place":"home"})"), "46.81,-71.21");  // the first with that id
  EXPECT_EQ(where(R"({"latitude":"45","longitude":1,"place":"home"})"), "46.81,-71.21");
  EXPECT_EQ(where(R"({"place":"cabin"})"), "place cabin has no position");
  EXPECT_EQ(where(R"({"place":"moon"})"), "place moon not found");
  EXPECT_EQ(where(R"({"latitude":45})"), "params.place or params.latitude missing");
  EXPECT_EQ(where(R"({"place":7})"), "params.place or params.latitude missing");
  EXPECT_EQ(where(R"([45,-73])"), "params.place or params.latitude missing");
}

}  // namespace
}  // namespace orvane
