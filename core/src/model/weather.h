// A weather forecast as a phone's weather service writes it for the
// first-frost prediction: hourly and daily rows and the climate of each day
// of the year. Temperatures in degrees Celsius, precipitation in mm.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"

namespace orvane::weather {

struct WeatherDay {
  std::int64_t start = 0;  // the day runs 86,400,000 ms from here
  double temperature_min_c = 0;
  double temperature_max_c = 0;
  double precipitation_chance = 0;
  double precipitation_mm = 0;

  static json::JResult<WeatherDay> read_json(json::In in);
  json::Value to_json() const;
};

struct WeatherHour {
  std::int64_t start = 0;
  double temperature_c = 0;
  double precipitation_chance = 0;
  double precipitation_mm = 0;

  static json::JResult<WeatherHour> read_json(json::In in);
  json::Value to_json() const;
};

// The climate of one day of the year (1 = 1 January).
struct WeatherDayStatistic {
  std::uint16_t day_of_year = 0;
  double temperature_min_mean_c = 0;

  static json::JResult<WeatherDayStatistic> read_json(json::In in);
  json::Value to_json() const;
};

struct WeatherForecast {
  double lat = 0;
  double lon = 0;
  std::int64_t fetched_at = 0;
  std::vector<WeatherHour> hours;
  std::vector<WeatherDay> days;
  std::vector<WeatherDayStatistic> statistics;

  // Every field of the forecast and of its rows is required.
  static json::JResult<WeatherForecast> read_json(json::In in);
  json::Value to_json() const;
};

}  // namespace orvane::weather
