// Contexts (where, in what weather, in which domain an item can be done) as
// the tools receive them, and the built-in contexts and values that exist on
// every device without any fact.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"

namespace orvane {

enum class ContextMode : std::uint8_t { Manual, Approve, Auto };

struct ContextValue {
  std::string id;
  std::string context;
  std::string name;
  std::string order;  // fractional ordering key
  std::optional<std::string> address;
  std::optional<double> lat;
  std::optional<double> lon;
  bool builtin = false;
  bool renamed = false;

  static json::JResult<ContextValue> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ContextValue&) const = default;
};

struct Context {
  std::string id;
  std::string name;
  std::string icon;
  ContextMode mode = ContextMode::Manual;
  std::string order;
  std::optional<std::string> current;  // the current value
  bool builtin = false;
  std::vector<ContextValue> values;

  static json::JResult<Context> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Context&) const = default;
};

struct BuiltinContext {
  std::string_view id;
  std::string_view name;
  std::string_view icon;
  std::size_t position;  // selects the default order key
  std::string_view default_order() const;
};

struct BuiltinContextValue {
  std::string_view id;
  std::string_view context;
  std::string_view name;
  std::string_view order;
};

// Whole-id lookups in the built-in tables: no trimming, no case folding.
std::optional<BuiltinContext> builtin_context(std::string_view id);
std::optional<BuiltinContextValue> builtin_context_value(std::string_view id);

const std::array<BuiltinContext, 3>& builtin_contexts();
const std::array<BuiltinContextValue, 5>& builtin_context_values();

}  // namespace orvane

namespace orvane::json {
template <>
struct EnumWords<ContextMode> {
  static constexpr std::array<std::string_view, 3> words = {"manual", "approve", "auto"};
};
}  // namespace orvane::json
