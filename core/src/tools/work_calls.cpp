// The tool calls of serving work, lists and order, links, contexts, events, people, decisions, triage and
// release settings.
#include "tools/handlers.h"

namespace orvane::tools::handlers {

void add_work_routes(Routes&) {}

}  // namespace orvane::tools::handlers
