// The queue presets as the tests look them up.
#pragma once

#include <stdexcept>
#include <string_view>

#include "store/serving/queues.h"

namespace orvane::testing {

// The shipped preset of that name; the test fails when there is none.
inline const queues::Preset& preset(std::string_view name) {
  for (const queues::Preset& p : queues::queue_presets())
    if (p.name == name) return p;
  throw std::runtime_error("no preset");
}

}  // namespace orvane::testing
