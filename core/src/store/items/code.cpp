/*
 * Holds one fixed table that ties each function name to its params and its request, interpret and
 * location operations. The code tasks look a row up by name, take the location or request from it
 * before the run, and hand the fetched answer to its interpret afterwards. The table is built on
 * first use and then only read, so a pointer to a row stays valid after the lookup returns.
 */
#include "store/items/code.h"

#include "store/items/code_threshold.h"
#include "store/time/time_weather.h"

namespace orvane::code {

namespace {

// The first-frost reading gives the item's new result.
Result<Outcome, std::string> frost_interpret(const json::Value& params, const std::optional<std::string>& answer,
                                             const Store& store, std::string_view item, std::int64_t now) {
  auto result = weatherkit::interpret(params, answer, store, item, now);
  if (!result.ok()) return std::move(result).failure();
  return Outcome{Outcome::Kind::Result, std::move(result).value()};
}

// A row must have interpret set, and request too unless it has a location: the code tasks call
// both without a null check. When location is set, request is not called.
const std::vector<Definition>& table() {
  static const std::vector<Definition> rows = {
      Definition{"weatherkit.first_frost",
                 "Predicted date of the first frost (Apple Weather: run by Orvane on an iPhone). params: {place | "
                 "latitude, longitude, threshold_c?}",
                 {ParamSpec{"place", ParamKind::Place, true, {}}, ParamSpec{"threshold_c", ParamKind::Number, false, {}}},
                 &no_request, &frost_interpret, &weatherkit::location},
      Definition{"threshold.reached",
                 "Barrier: done when the numeric result of another item reaches a threshold. params: {item, threshold}",
                 {ParamSpec{"item", ParamKind::Text, true, {}}, ParamSpec{"threshold", ParamKind::Number, true, {}}},
                 &threshold::request, &threshold::interpret, nullptr},
  };
  return rows;
}

}  // namespace

const Definition* definition(std::string_view name) {
  for (const Definition& d : table())
    if (d.name == name) return &d;
  return nullptr;
}

std::vector<FunctionDescription> catalog() {
  std::vector<FunctionDescription> out;
  for (const Definition& d : table())
    out.push_back(FunctionDescription{std::string(d.name), std::string(d.description), d.params});
  return out;
}

// The empty optional inside a successful result means there is nothing to fetch, which is not the
// same as an error.
Result<std::optional<std::string>, std::string> no_request(const json::Value&) {
  return std::optional<std::string>();
}

}  // namespace orvane::code
