/*
 * Holds the fixed tables of built-in contexts and their values, with lookups by id, and converts
 * contexts and values to and from JSON. The tables are constexpr and hold string views of
 * literals, so what the lookups and accessors hand out stays valid for the whole run. The two
 * parts do not call each other: reading a Context does not consult the tables, even when its
 * builtin flag is set.
 */
#include "model/contexts.h"

#include "model/json_extra.h"

namespace orvane {

using json::opt;
using json::req;

namespace {
// Indexed by BuiltinContext::position, which must stay below 3, as default_order does not check
// it; ctx-work has position 2 and so gets "3".
constexpr std::array<std::string_view, 3> kDefaultOrders = {"1", "2", "3"};

// "Domain", not "Work": "Work" is one of its values.
constexpr std::array<BuiltinContext, 3> kContexts = {{
    {"ctx-place", "Place", "place", 0},
    {"ctx-weather", "Weather", "weather", 1},
    {"ctx-work", "Domain", "work", 2},
}};

// The second column must repeat an id from kContexts. The order keys start again at "1" within
// each context, and ctx-place has no built-in value.
constexpr std::array<BuiltinContextValue, 5> kValues = {{
    {"ctx-weather-sunny", "ctx-weather", "Sunny", "1"},
    {"ctx-weather-rain", "ctx-weather", "Rain", "2"},
    {"ctx-work-work", "ctx-work", "Work", "1"},
    {"ctx-work-personal", "ctx-work", "Personal", "2"},
    {"ctx-work-chores", "ctx-work", "Chores", "3"},
}};
}  // namespace

std::string_view BuiltinContext::default_order() const { return kDefaultOrders[position]; }

std::optional<BuiltinContext> builtin_context(std::string_view id) {
  for (const auto& c : kContexts)
    if (c.id == id) return c;
  return std::nullopt;
}

std::optional<BuiltinContextValue> builtin_context_value(std::string_view id) {
  for (const auto& v : kValues)
    if (v.id == id) return v;
  return std::nullopt;
}

const std::array<BuiltinContext, 3>& builtin_contexts() { return kContexts; }
const std::array<BuiltinContextValue, 5>& builtin_context_values() { return kValues; }

json::JResult<ContextValue> ContextValue::read_json(json::In in) {
  ContextValue v;
  // lat and lon are read separately, so either may be present without the other.
  ORV_TRY(json::read_struct(in, "ContextValue",
                            {req("id", v.id), req("context", v.context), req("name", v.name), req("order", v.order),
                             opt("address", v.address), opt("lat", v.lat), opt("lon", v.lon),
                             req("builtin", v.builtin), req("renamed", v.renamed)}));
  return v;
}

json::Value ContextValue::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("context", context)
      .put("name", name)
      .put("order", order)
      .put("address", address)
      .put("lat", lat)
      .put("lon", lon)
      .put("builtin", builtin)
      .put("renamed", renamed)
      .done();
}

json::JResult<Context> Context::read_json(json::In in) {
  Context c;
  // current is read as plain text and not matched against values here.
  ORV_TRY(json::read_struct(in, "Context",
                            {req("id", c.id), req("name", c.name), req("icon", c.icon), req("mode", c.mode),
                             req("order", c.order), opt("current", c.current), req("builtin", c.builtin),
                             req("values", c.values)}));
  return c;
}

json::Value Context::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("name", name)
      .put("icon", icon)
      .put("mode", mode)
      .put("order", order)
      .put("current", current)
      .put("builtin", builtin)
      .put("values", values)
      .done();
}

}  // namespace orvane
