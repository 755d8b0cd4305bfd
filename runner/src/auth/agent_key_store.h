// Agent keys: bearer secrets of remote MCP clients, kept in
// "mcp-agent-keys.json" as SHA-256 digests with the tools each may call.
// One AgentKeyStore per process; the caller holds its lock around every
// operation. Other processes' saves are seen through the file's time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "common/failure.h"
#include "common/secrets.h"
#include "model/enums.h"

namespace orvane::runner {

inline constexpr std::string_view kAgentKeysFile = "mcp-agent-keys.json";

struct AgentKey {
  std::string id;  // "k" + 8 hex digits
  std::string name;
  std::string key_sha256;
  std::vector<std::string> tools;  // legacy list derived from the grant
  std::optional<std::vector<std::string>> removed_tools;
  std::optional<std::vector<std::string>> granted_tools;  // none: the old shape
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> last_used_ms;
  std::optional<std::string> participant;
  std::optional<KeyKind> kind;

  // Stores a grant: the list as given, and the removed and legacy lists
  // worked out against the catalogue.
  void set_tools(const std::vector<std::string>& granted, const std::vector<std::string>& catalogue);

  static json::JResult<AgentKey> read_json(json::In in);
  bool operator==(const AgentKey&) const = default;
};

// The file's text: fields in their fixed order, two-space indent, no line
// feed at the end; "[]" for no key.
std::string agent_keys_text(const std::vector<AgentKey>& keys);

struct NewAgentKey {
  AgentKey key;
  std::string secret;  // "ovk_" + 64 hex digits; never stored
};

class AgentKeyStore {
 public:
  // A missing file is an empty store. Keys of the old shape get a grant and
  // are saved at once, with one line on `err`.
  static TextResult<AgentKeyStore> load(const std::filesystem::path& folder, std::ostream& err);
  TextResult<> save();
  // Loads again when the file's time moved; on failure the list stays.
  TextResult<> reload_if_changed(std::ostream& err);

  // The key whose digest matches; stamps its last use at most once a minute
  // (a failed stamp is dropped).
  std::optional<AgentKey> find_by_secret(std::string_view secret, std::int64_t now_ms);
  TextResult<AgentKey> add_with_digest(std::string_view name, const std::vector<std::string>& requested,
                                       std::string_view digest, const std::optional<std::string>& participant,
                                       std::optional<KeyKind> kind, std::int64_t now_ms);
  TextResult<NewAgentKey> create(std::string_view name, const std::vector<std::string>& requested,
                                 std::int64_t now_ms);
  TextResult<> set_key_tools(std::string_view id, const std::vector<std::string>& requested, std::ostream& err);
  TextResult<bool> revoke(std::string_view id);

  const std::vector<AgentKey>& keys() const { return keys_; }
  // For the node-request pass: a key to change in place, then save().
  AgentKey* find(std::string_view id);
  std::filesystem::path path() const { return folder_ / kAgentKeysFile; }

 private:
  std::filesystem::path folder_;
  std::vector<AgentKey> keys_;
  std::optional<FileStamp> seen_;
};

// The tools a key was allowed before grants were kept: the catalogue names
// of the old, fixed list.
std::vector<std::string> earlier_catalogue(const std::vector<std::string>& catalogue);

}  // namespace orvane::runner
