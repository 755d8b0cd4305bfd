/*
 * Builds one JSON object keyword by keyword: each setter writes into v_ and hands the same object
 * back as an rvalue, so a chain carries a single tree along. Child schemas enter their parent by
 * move through items, member and values, and tool ends the chain by wrapping the finished tree in
 * a catalogue entry. Setters assign, so a repeated keyword replaces the earlier one. For that
 * reason closed and values, which both write additionalProperties, exclude each other on one
 * schema.
 */
#include "tools/schema.h"

namespace orvane::tools::schema {

Schema&& Schema::describe(std::string_view text) && {
  v_["description"] = text;
  return std::move(*this);
}

Schema&& Schema::one_of(std::initializer_list<std::string_view> values) && {
  auto& list = v_["enum"] = json::Value::array();
  auto& items = list.get_ref<json::Array&>();
  // One slot more than the values, so that the null one_of_or_null appends needs no new
  // allocation.
  items.reserve(values.size() + 1);
  for (auto v : values) items.emplace_back(v);
  return std::move(*this);
}

Schema&& Schema::one_of_or_null(std::initializer_list<std::string_view> values) && {
  // one_of changes this very object and returns a reference to it, so its result can be dropped
  // here.
  std::move(*this).one_of(values);
  v_["enum"].push_back(nullptr);
  return std::move(*this);
}

Schema&& Schema::minimum(std::int64_t n) && {
  v_["minimum"] = n;
  return std::move(*this);
}

Schema&& Schema::maximum(std::int64_t n) && {
  v_["maximum"] = n;
  return std::move(*this);
}

Schema&& Schema::min_items(std::int64_t n) && {
  v_["minItems"] = n;
  return std::move(*this);
}

Schema&& Schema::max_items(std::int64_t n) && {
  v_["maxItems"] = n;
  return std::move(*this);
}

Schema&& Schema::by_default(std::int64_t n) && {
  v_["default"] = n;
  return std::move(*this);
}

Schema&& Schema::items(Schema element) && {
  v_["items"] = std::move(element.v_);
  return std::move(*this);
}

Schema&& Schema::member(std::string_view name, Schema s) && {
  v_["properties"][std::string(name)] = std::move(s.v_);
  return std::move(*this);
}

Schema&& Schema::required(std::initializer_list<std::string_view> names) && {
  auto& list = v_["required"] = json::Value::array();
  for (auto n : names) list.push_back(n);
  return std::move(*this);
}

Schema&& Schema::closed() && {
  v_["additionalProperties"] = false;
  return std::move(*this);
}

Schema&& Schema::values(Schema s) && {
  v_["additionalProperties"] = std::move(s.v_);
  return std::move(*this);
}

Schema typed(std::string_view type) {
  Schema s;
  s.v_["type"] = type;
  return s;
}

Schema typed_or_null(std::string_view type) { return either(type, "null"); }

Schema either(std::string_view first, std::string_view second) {
  Schema s;
  s.v_["type"] = json::Value::array({first, second});
  return s;
}

json::Value tool(std::string_view name, std::string_view description, Schema input) {
  json::Value schema = std::move(input).take();
  // Filled in only when no member was added, since assigning it always would wipe the arguments.
  if (!schema.contains("properties")) schema["properties"] = json::Value::object();
  json::Value entry = json::Value::object();
  entry["name"] = name;
  entry["description"] = description;
  entry["inputSchema"] = std::move(schema);
  return entry;
}

}  // namespace orvane::tools::schema
