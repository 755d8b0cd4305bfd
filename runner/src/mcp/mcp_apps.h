// The MCP Apps item views: one embedded page served as three ui://
// resources, and the card data the item tools' results carry so that the
// page draws each item like its row in a list. Beside them, the small
// helpers of the agent-facing layers: item lookups for the views, the
// reader of one entry of a published address-range list, the details of a
// pull request the delivery process holds back, the release tools'
// plain-message answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "common/ip_prefix.h"
#include "model/item.h"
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

// The item a JSON text names (an id or a short id), a deleted one too;
// none for any other value or an id that names nothing.
std::optional<Item> item_from_json_id(const Store& store, const json::Value& id);

// The same item's JSON form; none for a deleted item.
std::optional<json::Value> item_value_of_id(const Store& store, const json::Value& id);

// For a call whose arguments hold a text "id": that id and {"item": the
// item's card (item_view_payload)}; none otherwise.
std::optional<std::pair<std::string, json::Value>> item_card_of_args(const Store& store, const json::Value& args);

// An entry of a range list: its "ipv4Prefix" when a text, else its
// "ipv6Prefix" when a text, parsed; none otherwise.
std::optional<IpPrefix> ip_prefix_from_json(const json::Value& entry);

// For an item whose "pr_status" is "open:held" or "open:held:<names>":
// {"url": its url or null, "missing": the names, one a line}.
std::optional<json::Value> held_pr_details(const json::Value& item);

// A tool result that carries only a message and no structured copy.
json::Value release_message_answer(std::string_view text);

}  // namespace orvane::runner
