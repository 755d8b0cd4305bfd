// The tool calls of the document tools.
#include "tools/handlers.h"

namespace orvane::tools::handlers {

void add_document_routes(Routes&) {}

}  // namespace orvane::tools::handlers
