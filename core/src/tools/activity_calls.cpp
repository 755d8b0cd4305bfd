// The tool calls of the activity feed, search, suggestions and learning.
#include "tools/handlers.h"

namespace orvane::tools::handlers {

void add_activity_routes(Routes&) {}

}  // namespace orvane::tools::handlers
