// JSON values written as text in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::testing {

// The value of a JSON text; null (and a failure) when it does not parse.
inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message);
  return v.ok() ? std::move(v).value() : json::Value();
}

// A JSON string.
inline json::Value text(std::string_view s) { return json::Value(std::string(s)); }

}  // namespace orvane::testing
