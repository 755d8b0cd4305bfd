// Agent keys and node requests: what a node publishes of its keys and
// enrollment window, and the requests people send it through the shared
// log (store/agent_keys.cpp; records in store/links.h).
#pragma once

#include "store/store.h"

namespace orvane {
struct NodeRequest;
struct NodeState;
}  // namespace orvane

namespace orvane::agent_keys {

// Agent keys and node requests (store/agent_keys.cpp).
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

}  // namespace orvane::agent_keys
