// The tool handlers dispatch_verb routes to; each reads its own arguments.
// Every *_calls.cpp file adds the routes of its tools to the table.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "base/pretty_text.h"
#include "store/store.h"
#include "tools/dispatch.h"

namespace orvane::tools {
struct PiecedText;
}  // namespace orvane::tools

namespace orvane::tools::handlers {

using Handler = Answer (*)(Store&, const json::Value&);
using Routes = std::unordered_map<std::string_view, Handler>;
// A handler that hands over its answer as text: byte for byte what
// json::write gives the Handler's answer after hide_series_model, written
// without building the tree (answers of thousands of rows).
using TextHandler = ToolResult<std::string> (*)(Store&, const json::Value&);
using TextRoutes = std::unordered_map<std::string_view, TextHandler>;

// Creating, editing, closing, reading and timing items.
void add_item_routes(Routes& routes);
// Serving work, lists and order, links, contexts, events, people, decisions,
// triage and release settings.
void add_work_routes(Routes& routes);
// The serving tools' text handlers.
void add_work_text_routes(TextRoutes& routes);
// whats_next's text handler, with the stretches of the answer whose pretty
// copy the kept rows hold; with `pieces`, a kept answer is written there in
// pieces (tools/written_blocks.h) and the text is empty.
ToolResult<std::string> whats_next_text_with_pretty(Store& store, const json::Value& args,
                                                    pretty_text::Known& known, PiecedText* pieces = nullptr);
// The activity feed, search, suggestions and learning.
void add_activity_routes(Routes& routes);
// The document tools.
void add_document_routes(Routes& routes);

}  // namespace orvane::tools::handlers
