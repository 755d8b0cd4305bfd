// The tracker's store socket as the program reaches it: one JSON line out
// with the token the runner handed over, one line back.
#pragma once

#include <string>

#include "base/json.h"
#include "common/failure.h"

namespace qor_stavel {

inline constexpr const char* kStoreTokenVariable = "QOR_STAVEL_STORE_TOKEN";

// The tracker's answer: {"ok":true,…} as `body`, or its refusal's text.
struct TrackerAnswer {
  bool ok = false;
  orvane::json::Value body;
  std::string refusal;
};

// The call {"call": call, …args}; the failure says why no answer came.
orvane::runner::TextResult<TrackerAnswer> tracker_call(const std::string& socket_path, const std::string& call,
                                                             orvane::json::Value args);

}  // namespace qor_stavel
