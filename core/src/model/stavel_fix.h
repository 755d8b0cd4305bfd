// The fix hint of a delivery-process check: the gesture to make and the
// page where to make it.
#pragma once

#include <optional>
#include <string>

#include "base/json_read.h"

namespace orvane {

struct StavelFix {
  std::string gesture;
  std::string page;

  static json::JResult<StavelFix> read_json(json::In in);
  json::Value to_json() const;
};

bool operator==(const StavelFix& a, const StavelFix& b);

}  // namespace orvane
