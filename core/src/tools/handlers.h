// The tool handlers dispatch_verb routes to; each reads its own arguments.
#pragma once

#include "base/json.h"
#include "store/store.h"
#include "tools/dispatch.h"

namespace orvane::tools::handlers {

Answer create_item(Store& store, const json::Value& args);
Answer get_item(Store& store, const json::Value& args);

}  // namespace orvane::tools::handlers
