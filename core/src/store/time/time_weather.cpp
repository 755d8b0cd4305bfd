/*
 * Gives the first-frost function what it needs from the store: the places named by context values,
 * and the item's current result. Both functions only read the store and leave the reading of
 * params and forecast to the weather code.
 */
#include "store/time/time_weather.h"

#include <vector>

#include "store/people/contexts.h"
#include "store/time/events.h"
#include "store/store.h"
#include "time/weather.h"

namespace orvane::code::weatherkit {

Result<std::pair<double, double>, std::string> location(const json::Value& params, const Store& store) {
  std::vector<weather::Place> places;
  // The values and their places are the same for every reader.
  for (const Context& c : contexts::list_contexts(store, Caller{}))
    for (const ContextValue& v : c.values) places.push_back(weather::Place{v.id, v.lat, v.lon});
  return weather::location(params, places);
}

Result<json::Value, std::string> interpret(const json::Value& params, const std::optional<std::string>& forecast,
                                           const Store& store, std::string_view item, std::int64_t now) {
  // The current result goes in beside the forecast, so a frost already seen can count.
  return weather::first_frost(params, forecast, events::result(store, item), now);
}

}  // namespace orvane::code::weatherkit
