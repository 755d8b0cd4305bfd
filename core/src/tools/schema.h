// Builders for the JSON Schemas of the agent tools' arguments. The catalogue
// is written with them so that every schema is built by moves into its
// parent: a call of tool_definitions() copies no schema it has built.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/json.h"

namespace orvane::tools::schema {

// One schema under construction; every setter consumes it and hands it on.
class Schema {
 public:
  Schema() : v_(json::Value::object()) {}

  Schema&& describe(std::string_view text) &&;
  // The allowed values, in order.
  Schema&& one_of(std::initializer_list<std::string_view> values) &&;
  // The allowed values, in order, then null.
  Schema&& one_of_or_null(std::initializer_list<std::string_view> values) &&;
  Schema&& minimum(std::int64_t n) &&;
  Schema&& maximum(std::int64_t n) &&;
  Schema&& min_items(std::int64_t n) &&;
  Schema&& max_items(std::int64_t n) &&;
  Schema&& by_default(std::int64_t n) &&;
  Schema&& items(Schema element) &&;
  // A member of an object schema: creates "properties" on first use.
  Schema&& member(std::string_view name, Schema s) &&;
  // "required", in the given order; an empty list is kept as [].
  Schema&& required(std::initializer_list<std::string_view> names) &&;
  // additionalProperties false.
  Schema&& closed() &&;
  // additionalProperties: the schema every other member's value must meet.
  Schema&& values(Schema s) &&;

  json::Value take() && { return std::move(v_); }

 private:
  friend Schema typed(std::string_view type);
  friend Schema typed_or_null(std::string_view type);
  friend Schema either(std::string_view first, std::string_view second);
  json::Value v_;
};

// {"type": type}
Schema typed(std::string_view type);
// {"type": [type, "null"]}
Schema typed_or_null(std::string_view type);
// {"type": [first, second]}
Schema either(std::string_view first, std::string_view second);
// A schema without "type": any JSON value meets it.
inline Schema any() { return Schema(); }

inline Schema string() { return typed("string"); }
inline Schema string(std::string_view description) { return typed("string").describe(description); }
inline Schema integer() { return typed("integer"); }
inline Schema integer(std::string_view description) { return typed("integer").describe(description); }
inline Schema number() { return typed("number"); }
inline Schema boolean() { return typed("boolean"); }
inline Schema boolean(std::string_view description) { return typed("boolean").describe(description); }
inline Schema object() { return typed("object"); }
inline Schema object(std::string_view description) { return typed("object").describe(description); }
inline Schema array_of(Schema element) { return typed("array").items(std::move(element)); }
inline Schema strings() { return array_of(string()); }
inline Schema strings(std::string_view description) { return strings().describe(description); }

// One catalogue entry: {"description", "inputSchema", "name"}. The input
// schema always holds "properties", empty for a tool without arguments.
json::Value tool(std::string_view name, std::string_view description, Schema input);

}  // namespace orvane::tools::schema
