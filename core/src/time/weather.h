// The first frost at a place, predicted from a weather forecast that a host
// with a weather service hands over; the core makes no weather request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace orvane::weather {

// A context value that may carry a position, in the store's context order.
struct Place {
  std::string id;
  std::optional<double> latitude;
  std::optional<double> longitude;
};

// Where the prediction is for: the params' "latitude" and "longitude", else
// the position of the place named by "place". Errors are the run's texts.
Result<std::pair<double, double>, std::string> location(const json::Value& params, const std::vector<Place>& places);

// The item's result: {"date", "confidence"} for a frosty forecast day,
// else a window {"start", "end", "confidence"} from the climate or a plain
// 45-day guess. A frost already seen this season (July to June) keeps the
// previous result. `forecast` is the forecast's JSON text, `previous` the
// item's current result.
Result<json::Value, std::string> first_frost(const json::Value& params, const std::optional<std::string>& forecast,
                                             const std::optional<json::Value>& previous, std::int64_t now);

}  // namespace orvane::weather
