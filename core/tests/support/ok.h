// ASSERT_OK / EXPECT_OK: a Result that should hold a value, and the error's
// message in the failure when it does not.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace orvane::testing {

// The text of any of the core's error types: Error and its kin carry a
// message(), the JSON layer's errors a message field, some results a text;
// the runner's failures a text field.
template <class E>
std::string describe(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(e));
  } else if constexpr (requires { e.code(); e.message(); }) {
    return std::string(e.code()) + ": " + std::string(e.message());
  } else if constexpr (requires { e.message(); }) {
    return std::string(e.message());
  } else if constexpr (requires { e.message; }) {
    return std::string(e.message);
  } else if constexpr (requires { e.text; }) {
    return std::string(e.text);
  } else {
    return "an error without a message";
  }
}

template <class R>
::testing::AssertionResult is_ok(const R& r) {
  if (r.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(r.error());
}

}  // namespace orvane::testing

#define ASSERT_OK(expr) ASSERT_TRUE(::orvane::testing::is_ok(expr))
#define EXPECT_OK(expr) EXPECT_TRUE(::orvane::testing::is_ok(expr))
