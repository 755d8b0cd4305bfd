// The runner's failures outside the core: one text meant for a person.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace orvane::runner {

struct Failure {
  std::string text;
};

template <class T = void>
using TextResult = Result<T, Failure>;

inline Fail<Failure> failure(std::string text) { return {Failure{std::move(text)}}; }

}  // namespace orvane::runner
