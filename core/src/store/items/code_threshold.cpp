/*
 * Compares the number held by another item with a threshold, in two steps. The request step
 * reports bad params before the run; interpret gets the same raw JSON, so it reads them again,
 * then loads the watched item and answers Met or NotYet. Nothing is written here: closing the item
 * on Met is left to the caller.
 */
#include "store/items/code_threshold.h"

#include "store/store.h"

namespace orvane::code::threshold {

namespace {

struct Params {
  std::string item;
  double threshold = 0;
};

Result<Params, std::string> read_params(const json::Value& params) {
  const json::Value* item = nullptr;
  const json::Value* threshold = nullptr;
  // Params that are not an object leave both pointers null and so fail as a missing item.
  if (params.is_object()) {
    if (auto it = params.find("item"); it != params.end()) item = &*it;
    if (auto it = params.find("threshold"); it != params.end()) threshold = &*it;
  }
  if (!item || !item->is_string()) return fail(std::string("params.item missing"));
  if (!threshold || !threshold->is_number()) return fail(std::string("params.threshold missing"));
  return Params{item->get<std::string>(), threshold->get<double>()};
}

// Takes a bare number or an object with a numeric "value": 7 and {"value": 7} both give 7, while
// the text "7" gives none.
std::optional<double> numeric(const std::optional<json::Value>& result) {
  if (!result) return std::nullopt;
  if (result->is_number()) return result->get<double>();
  if (result->is_object())
    if (auto v = result->find("value"); v != result->end() && v->is_number()) return v->get<double>();
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>, std::string> request(const json::Value& params) {
  auto p = read_params(params);
  if (!p.ok()) return std::move(p).failure();
  return std::optional<std::string>();
}

Result<Outcome, std::string> interpret(const json::Value& params, const std::optional<std::string>&,
                                       const Store& store, std::string_view, std::int64_t) {
  ORV_ASSIGN(Params p, read_params(params));
  auto watched = store.get_item(p.item);
  if (!watched.ok()) return fail(watched.error().message());
  auto v = numeric(watched->result);
  // An error, not NotYet: the run is recorded as failed, so a task that does not recur is due
  // again after 30 minutes instead of 6 hours.
  if (!v) return fail(p.item + " has no numeric result yet");
  json::Value details = json::Value::object();
  details["threshold"] = json::number(p.threshold);
  details["value"] = json::number(*v);
  // Equality counts as reached: with threshold 10, a value of 10 is Met and 9.5 is NotYet.
  return Outcome{p.threshold <= *v ? Outcome::Kind::Met : Outcome::Kind::NotYet, std::move(details)};
}

}  // namespace orvane::code::threshold
