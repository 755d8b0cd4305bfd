// Fractional ordering keys: items sort by short text keys, and a moved or
// new item gets a key made between its new neighbours, so no other key has
// to change. A key is read as the digits after the point of a base-62
// fraction over "0-9A-Za-z" (ASCII order, so keys compare as bytes); it is
// never empty and never ends in "0". Pure functions; failures are the
// core's Order errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace orvane::fractional {

inline constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A key strictly between the bounds (an absent bound is open). The key is at
// most one character longer than the longer bound, and keys made one after
// another on an open side (appends at a list's end, inserts at its start or
// next to one neighbour) grow with the logarithm of their count.
Result<std::string> key_between(std::optional<std::string_view> lower, std::optional<std::string_view> upper);

Result<void> validate(std::string_view key);

// The digit value (0..61) of one byte.
Result<int> idx(char byte);

// The inner step: `lower` may be empty (the fraction zero); the bounds are
// assumed valid with lower below upper. Any valid key is a bound, whoever
// made it: keys only ever compare as bytes.
Result<std::string> midpoint(std::string_view lower, std::optional<std::string_view> upper);

}  // namespace orvane::fractional
