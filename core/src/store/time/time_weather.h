// The first-frost function of the code catalogue ("weatherkit.first_frost")
// on the store: a place's position comes from the store's context values,
// and a frost already seen is the item's current result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"

namespace orvane {
class Store;
}

namespace orvane::code::weatherkit {

// (latitude, longitude) from the params' coordinates, else from the
// context value named by "place". Errors are the run's texts.
Result<std::pair<double, double>, std::string> location(const json::Value& params, const Store& store);

// The item's new result from the forecast the host fetched (its JSON text;
// none when it has none). Writes nothing.
Result<json::Value, std::string> interpret(const json::Value& params, const std::optional<std::string>& forecast,
                                           const Store& store, std::string_view item, std::int64_t now);

}  // namespace orvane::code::weatherkit
