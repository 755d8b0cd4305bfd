// Agent keys and node requests: what a node publishes of its keys and
// enrollment window, and the requests people send it through the shared
// log (store/people/agent_keys.cpp).
#pragma once

#include "store/store.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>
#include "base/json.h"
#include "model/enums.h"
#include "model/tool_records.h"

namespace orvane {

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

namespace nodes {
using NodeState = ::orvane::NodeState;
using NodeRequest = ::orvane::NodeRequest;
using NodeAction = ::orvane::NodeAction;

// The tools a key may use, from its stored lists and the tool catalogue's
// names (in catalogue order). Each of the three may be null; none of them
// keeps the whole catalogue, one that is present but no list of texts
// grants nothing.
std::vector<std::string> granted_tools_of(const std::vector<std::string>& catalogue, const json::Value* granted,
                                          const json::Value* removed, const json::Value* tools);
// The action's word ("open_enrollment" ...).
std::string_view action_word(const NodeAction& action);
// A new agent key made of 32 random bytes the host drew: its secret,
// "ovk_" and the bytes in lower-case hexadecimal, and the secret's SHA-256
// in hexadecimal, which an enrollment request carries in its place. Any
// other length is refused.
Result<std::pair<std::string, std::string>> agent_key_from_random(std::string_view bytes);
}  // namespace nodes

}  // namespace store

}  // namespace orvane

namespace orvane {
struct NodeRequest;
struct NodeState;
}  // namespace orvane

namespace orvane::agent_keys {

// Agent keys and node requests (store/people/agent_keys.cpp).
// The keys and enrollment window "node:<node>" publishes; the granted
// tools are worked out against `catalogue` (the tool names, in order).
NodeState node_state(const Store& store, std::string_view node, const std::vector<std::string>& catalogue);

// None when the entity is not a readable node request.
std::optional<NodeRequest> node_request(const Store& store, std::string_view id,
                                        const std::vector<std::string>& catalogue);

// The readable requests addressed to the node, newest first.
std::vector<NodeRequest> node_requests(const Store& store, std::string_view node,
                                       const std::vector<std::string>& catalogue);

// Requests reach a node through the shared log, where any device can
// write: only those of a person of this store, or of this device's own
// access point, may be carried out.
bool node_request_trusted(const Store& store, const NodeRequest& request);

// The trusted requests of the node that have no `result` fact yet,
// oldest first: what its runner carries out.
std::vector<NodeRequest> node_requests_to_apply(const Store& store, std::string_view node,
                                                const std::vector<std::string>& catalogue);

// Records a request for the node's runner from a JSON object {"action":
// word, its members...}: only the members of that action, of their types,
// are written; anything else is refused and nothing is written. Answers
// the request's id.
Result<std::string> request_node_action(Store& store, std::string_view node, std::string_view action_json);

}  // namespace orvane::agent_keys
