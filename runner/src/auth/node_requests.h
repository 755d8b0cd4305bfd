// The runner's side of node requests: people manage this node's agent
// keys, OAuth connections and enrollment window from any device by
// recording requests in the shared store; a pass carries out the trusted,
// unanswered ones, answers each on its entity and publishes the node's
// state on "node:{id}" (the store's access point id).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "auth/agent_key_store.h"
#include "auth/oauth.h"
#include "common/store_handle.h"

namespace orvane::runner {

// The process's key and client stores, each behind its lock. Code that
// takes more than one lock takes them in this order: keys, clients, store.
struct SharedAgentKeys {
  std::mutex lock;
  AgentKeyStore keys;
};
struct SharedOAuthClients {
  std::mutex lock;
  OAuthStore clients;
};

// One pass. `public_address` none: the local serving thread, which handles
// agent keys only. True when the pass wrote anything to the store.
bool apply_node_requests(StoreHandle& store, const std::filesystem::path& folder, SharedAgentKeys& keys,
                         SharedOAuthClients& clients, const std::optional<std::string>& public_address,
                         std::int64_t now_ms, std::ostream& err);

}  // namespace orvane::runner
