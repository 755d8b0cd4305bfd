// The built-in catalogue of code functions: what a code-backed item may run
// instead of a person. An item names a function and its params (its
// `script`); the host fetches what the function asks for, the function
// turns that into the item's outcome. The core does no input or output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/lists.h"
#include "base/result.h"

namespace orvane {
class Store;
}

namespace orvane::code {

// What a function made of a run.
struct Outcome {
  enum class Kind : std::uint8_t {
    Result,  // a new value for the item's `result`; the item stays open
    Met,     // the item's condition holds: it is done
    NotYet,  // checked, nothing to complete yet
  };
  Kind kind = Kind::Result;
  json::Value value;  // the result, or the details of the check
};

// Operations of a catalogue row. Errors are the run's texts.
using RequestFn = Result<std::optional<std::string>, std::string> (*)(const json::Value& params);
using InterpretFn = Result<Outcome, std::string> (*)(const json::Value& params, const std::optional<std::string>& answer,
                                                     const Store& store, std::string_view item, std::int64_t now);
using LocationFn = Result<std::pair<double, double>, std::string> (*)(const json::Value& params, const Store& store);

struct Definition {
  std::string_view name;
  std::string_view description;
  std::vector<ParamSpec> params;
  RequestFn request = nullptr;      // the address the host must fetch first, if any
  InterpretFn interpret = nullptr;
  LocationFn location = nullptr;    // set for a function bound to a place: it reads the weather

  bool reads_weather() const { return location != nullptr; }
};

// The row whose name is exactly `name`.
const Definition* definition(std::string_view name);
// One description per row, in table order.
std::vector<FunctionDescription> catalog();
// A function that needs nothing fetched.
Result<std::optional<std::string>, std::string> no_request(const json::Value& params);

// One run the host can carry out, as the store prepares it.
struct CodeTask {
  std::string item;
  std::string function;
  json::Value params;
  // Present when the function reads the weather: {"latitude", "longitude"}
  // of the place, or {} when the place cannot be found (`error` says why).
  std::optional<json::Value> weather;
  std::optional<std::string> request;  // the address whose answer the function needs
  std::optional<std::string> error;    // why the task cannot be computed
};

// The outcome of one run, as hosts report it.
struct RunReport {
  std::string item;
  std::string function;
  std::string message;
  bool ok = false;
};

// What the host got for a task's request: the answer text or the error.
struct Fetched {
  bool ok = false;
  std::string text;

  static Fetched answer(std::string body) { return {true, std::move(body)}; }
  static Fetched failure(std::string why) { return {false, std::move(why)}; }
};

}  // namespace orvane::code
