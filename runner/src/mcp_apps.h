// Small helpers of the agent-facing layers: item lookups for the MCP Apps
// views, the reader of one entry of a published address-range list, the
// details of a pull request the delivery process holds back, the release
// tools' plain-message answer, and the watcher that ends the local server
// with the process that started it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "ip_prefix.h"
#include "model/item.h"
#include "store/store.h"
#include "store_handle.h"

namespace orvane::runner {

// The item a JSON text names (an id or a short id); none for any other
// value or an id that names nothing.
std::optional<Item> item_from_json_id(const Store& store, const json::Value& id);

// The same item's JSON form; none for a deleted item.
std::optional<json::Value> item_value_of_id(const Store& store, const json::Value& id);

// Builds the structured JSON of an item for the views from its JSON form;
// none when it cannot.
using ItemViewPayload = std::function<std::optional<json::Value>(const Store&, const json::Value& item)>;

// For a call whose arguments hold a text "id": that id and {"item": the
// view payload of the item}; none otherwise.
std::optional<std::pair<std::string, json::Value>> item_card_of_args(const Store& store, const json::Value& args,
                                                                     const ItemViewPayload& payload);

// An entry of a range list: its "ipv4Prefix" when a text, else its
// "ipv6Prefix" when a text, parsed; none otherwise.
std::optional<IpPrefix> ip_prefix_from_json(const json::Value& entry);

// For an item whose "pr_status" is "open:held" or "open:held:<names>":
// {"url": its url or null, "missing": the names, one a line}.
std::optional<json::Value> held_pr_details(const json::Value& item);

// A tool result that carries only a message and no structured copy.
json::Value release_message_answer(std::string_view text);

// The body of the "--parent-stdin" thread: discards standard input and,
// when it ends or a read fails, ends the process with 0. A store write
// under way finishes first: the exit happens with the store's lock held.
[[noreturn]] void watch_parent_stdin(const SharedStore& store);

}  // namespace orvane::runner
