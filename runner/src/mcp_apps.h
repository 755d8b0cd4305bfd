// The MCP Apps item views: one embedded page served as three ui://
// resources, and the card data the item tools' results carry so that the
// page draws each item like its row in a list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "store/store.h"

namespace orvane::runner {

inline constexpr std::string_view kAppMimeType = "text/html;profile=mcp-app";

struct AppView {
  std::string_view tool;
  std::string_view uri;
  std::string_view name;
  std::string_view view;
  std::string_view description;
};

// get_item (line), show_item (card), show_items (list), in that order.
const std::vector<AppView>& app_views();
// The row of a tool or of an exact uri; null when none.
const AppView* app_view_of_tool(std::string_view tool);
const AppView* app_view_of_uri(std::string_view uri);

// The page with its root element's data-view set to `view`.
std::string item_views_page(std::string_view view);

// The card of one item JSON; none when it is not an object with a text "id".
std::optional<json::Value> item_view_payload(const Store& store, const json::Value& item);
// For one element of show_items' "items": the store's item of its id and
// its card with the full item under "item"; none when the id names nothing.
std::optional<std::pair<std::string, json::Value>> item_card_of_listed(const Store& store, const json::Value& element);

// The "_meta" of a successful item-view tool result, read with `reader` as
// the store's reader; none for other tools or shapes.
std::optional<json::Value> apps_result_meta(Store& store, std::string_view reader, std::string_view tool,
                                            const json::Value& result);
// read_attachment of an image: its text shows a placeholder for the data,
// and the image follows as its own content element.
void attach_image_content(json::Value& result);

}  // namespace orvane::runner
