// Records and helpers of the store's link, lookup, view and node parts
// (store/links*.cpp): saved views and the queue presets, the node state and
// node requests, and the address forms the lookups compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "model/enums.h"
#include "model/filter.h"
#include "model/item.h"
#include "model/tool_records.h"

namespace orvane {

class Store;

// A stored item filter with its sort and sidebar place; with a protocol it
// is a queue.
struct SavedView {
  std::string id;
  std::string name;
  Filter filter;
  Sort sort = Sort::Order;
  std::string order;
  std::optional<std::string> group;
  // The followed preset's current text when the view follows one.
  std::optional<std::string> protocol;
  std::optional<std::int64_t> protocol_at;
  std::optional<std::string> protocol_by;
  std::optional<std::string> protocol_device;
  std::optional<std::string> protocol_preset;

  // Every key written; absent ones as null.
  json::Value to_json() const;
  bool operator==(const SavedView&) const = default;
};

// One agent key as a node publishes it.
struct NodeKey {
  std::string id;
  std::string name;
  std::vector<std::string> granted_tools;
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> last_used_ms;
  std::optional<std::string> participant;
  std::optional<KeyKind> kind;
  bool operator==(const NodeKey&) const = default;
};

// What a node publishes of itself on "node:<name>".
struct NodeState {
  std::string node;
  std::optional<std::int64_t> enroll_until;
  std::optional<std::string> enroll_participant;
  std::optional<KeyKind> enroll_kind;
  std::optional<std::string> mcp_url;
  std::vector<NodeKey> keys;  // by created_ms, then id
  bool operator==(const NodeState&) const = default;
};

namespace node_actions {
struct OpenEnrollment {
  std::int64_t minutes = 0;
  std::optional<std::string> participant;
  std::optional<KeyKind> key_kind;
  bool operator==(const OpenEnrollment&) const = default;
};
struct CloseEnrollment {
  bool operator==(const CloseEnrollment&) const = default;
};
struct AddKey {
  std::string name;
  std::vector<std::string> granted_tools;
  std::string key_sha256;  // never the key itself
  std::optional<std::string> participant;
  std::optional<KeyKind> key_kind;
  bool operator==(const AddKey&) const = default;
};
struct BindConnection {
  std::string key_id;
  std::optional<std::string> participant;
  bool operator==(const BindConnection&) const = default;
};
struct RevokeKey {
  std::string key_id;
  bool operator==(const RevokeKey&) const = default;
};
struct SetKeyTools {
  std::string key_id;
  std::vector<std::string> granted_tools;
  bool operator==(const SetKeyTools&) const = default;
};
struct RenameKey {
  std::string key_id;
  std::string name;
  bool operator==(const RenameKey&) const = default;
};
}  // namespace node_actions

using NodeAction = std::variant<node_actions::OpenEnrollment, node_actions::CloseEnrollment, node_actions::AddKey,
                                node_actions::BindConnection, node_actions::RevokeKey, node_actions::SetKeyTools,
                                node_actions::RenameKey>;

// A request written into the log for one node's runner to apply.
struct NodeRequest {
  std::string id;
  std::string node;
  std::string by;       // author of the `kind` fact
  std::int64_t at = 0;  // time of the `kind` fact
  NodeAction action;
  std::optional<NodeResult> result;
  std::optional<std::int64_t> result_at;  // set even when `result` does not read
  bool operator==(const NodeRequest&) const = default;
};

namespace store {

using SavedView = ::orvane::SavedView;

// True when the text after "//" starts with a usable authority: up to the
// first "/", "?" or "#", not empty, not starting with ".", and made only of
// ASCII letters, digits and "-.:[]@_~%".
bool valid_link_authority(std::optional<std::string_view> rest);

// The form in which two addresses are compared: trimmed, trailing "/"
// removed, scheme and host lower-cased, path, query and fragment kept.
std::string norm_link_url(std::string_view address);

// For the lookups: an item's readable links with their pull-request facts,
// the hidden ones left out, before the links to one pull request are
// folded into one; with the pull-request key of those that have one.
namespace detail {
struct ShownLink {
  WebLink link;
  std::optional<std::string> pr_key;  // "gh-pr-<owner>.<repo>.<number>"
};
std::vector<ShownLink> visible_links(const Store& s, std::string_view item);
// The key of a GitHub pull-request address; none for anything else.
std::optional<std::string> pr_key_of(std::string_view address);
}  // namespace detail

// Lower case of the letters of the Latin, Greek, Cyrillic and Armenian
// blocks (the scripts host names and view names are written in); every
// other character is kept as it is.
std::string lower_text(std::string_view text);

namespace nodes {
using NodeState = ::orvane::NodeState;
using NodeRequest = ::orvane::NodeRequest;
using NodeAction = ::orvane::NodeAction;

// The tools a key may use, from its stored lists and the tool catalogue's
// names (in catalogue order). Each of the three may be null.
std::vector<std::string> granted_tools_of(const std::vector<std::string>& catalogue, const json::Value* granted,
                                          const json::Value* removed, const json::Value* tools);
// The action's word ("open_enrollment" ...).
std::string_view action_word(const NodeAction& action);
}  // namespace nodes

}  // namespace store

namespace queues {

// A protocol that ships with the product, with the earlier wordings of it
// that still make a view follow it.
struct Preset {
  std::string_view name;
  std::string text;
  std::vector<std::string> former;
};

// whats_next, decisions, refinement, take_stock.
const std::vector<Preset>& queue_presets();
// The preset the stored protocol follows, compared trimmed; none for a text
// of the view's own.
const Preset* followed_preset(std::string_view protocol);

}  // namespace queues

}  // namespace orvane
