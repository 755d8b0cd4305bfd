/*
 * Converts a forecast and its three kinds of rows to and from JSON. Reading starts at
 * WeatherForecast and takes in the rows as nested lists; writing goes the same way down, with each
 * row's to_json called through one shared helper. The keys are spelled out separately for reading
 * and writing, so both places must agree.
 */
#include "model/weather.h"

namespace orvane::weather {

namespace {
// Works for any row type that has a to_json, and keeps the order of the rows.
template <class T>
json::Value list(const std::vector<T>& rows) {
  // Starting from an explicit array makes an empty vector come out as [] instead of null.
  json::Value out = json::Value::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}
}  // namespace

json::JResult<WeatherDay> WeatherDay::read_json(json::In in) {
  WeatherDay d;
  // With all five members required, the zeros set in the struct cannot stand in for missing data:
  // a day without "precipitation_mm" fails instead of reading as dry.
  ORV_TRY(json::read_struct(in, "WeatherDay",
                            {json::req("start", d.start), json::req("temperature_min_c", d.temperature_min_c),
                             json::req("temperature_max_c", d.temperature_max_c),
                             json::req("precipitation_chance", d.precipitation_chance),
                             json::req("precipitation_mm", d.precipitation_mm)}));
  return d;
}

json::Value WeatherDay::to_json() const {
  json::Value v = json::Value::object();
  v["start"] = start;
  v["temperature_min_c"] = json::number(temperature_min_c);
  v["temperature_max_c"] = json::number(temperature_max_c);
  v["precipitation_chance"] = json::number(precipitation_chance);
  v["precipitation_mm"] = json::number(precipitation_mm);
  return v;
}

json::JResult<WeatherHour> WeatherHour::read_json(json::In in) {
  WeatherHour h;
  // An hour has one temperature, where a day has a minimum and a maximum.
  ORV_TRY(json::read_struct(in, "WeatherHour",
                            {json::req("start", h.start), json::req("temperature_c", h.temperature_c),
                             json::req("precipitation_chance", h.precipitation_chance),
                             json::req("precipitation_mm", h.precipitation_mm)}));
  return h;
}

json::Value WeatherHour::to_json() const {
  json::Value v = json::Value::object();
  v["start"] = start;
  v["temperature_c"] = json::number(temperature_c);
  v["precipitation_chance"] = json::number(precipitation_chance);
  v["precipitation_mm"] = json::number(precipitation_mm);
  return v;
}

json::JResult<WeatherDayStatistic> WeatherDayStatistic::read_json(json::In in) {
  WeatherDayStatistic s;
  ORV_TRY(json::read_struct(in, "WeatherDayStatistic",
                            {json::req("day_of_year", s.day_of_year),
                             json::req("temperature_min_mean_c", s.temperature_min_mean_c)}));
  return s;
}

json::Value WeatherDayStatistic::to_json() const {
  json::Value v = json::Value::object();
  // Widened from 16 bits and written as an integer, while the mean beside it is a double and goes
  // through json::number.
  v["day_of_year"] = static_cast<std::uint64_t>(day_of_year);
  v["temperature_min_mean_c"] = json::number(temperature_min_mean_c);
  return v;
}

json::JResult<WeatherForecast> WeatherForecast::read_json(json::In in) {
  WeatherForecast f;
  ORV_TRY(json::read_struct(in, "WeatherForecast",
                            {json::req("lat", f.lat), json::req("lon", f.lon), json::req("fetched_at", f.fetched_at),
                             json::req("hours", f.hours), json::req("days", f.days),
                             json::req("statistics", f.statistics)}));
  return f;
}

json::Value WeatherForecast::to_json() const {
  json::Value v = json::Value::object();
  v["lat"] = json::number(lat);
  v["lon"] = json::number(lon);
  // An integer like the rows' "start", so it is stored directly and not through json::number.
  v["fetched_at"] = fetched_at;
  v["hours"] = list(hours);
  v["days"] = list(days);
  v["statistics"] = list(statistics);
  return v;
}

}  // namespace orvane::weather
