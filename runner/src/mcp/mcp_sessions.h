// The HTTP node's MCP sessions, kept in "mcp-sessions.json" of the data
// folder so a client that goes on with its "Mcp-Session-Id" after the node
// restarted finds its locks and declared identity again. Only the request
// loop touches the table, so it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/records.h"

namespace orvane::runner {

inline constexpr std::string_view kSessionsFile = "mcp-sessions.json";
inline constexpr std::int64_t kSessionLifetimeMs = 2'592'000'000;  // 30 days
inline constexpr std::size_t kMaxSessions = 200;
inline constexpr std::string_view kImplicitPrefix = "principal:";

struct SessionEntry {
  AgentSession state;
  std::optional<std::string> tools_seen;
  std::int64_t last_seen_ms = 0;
};

// Keys: "{principal id}:{session id}", or "principal:{principal id}" for a
// principal's implicit session.
using SessionTable = std::map<std::string, SessionEntry>;

std::string session_table_key(std::string_view principal_id, std::string_view session_id);

// Drops the entries not used for more than 30 days before `now_ms`.
void expire_sessions(SessionTable& table, std::int64_t now_ms);
// After an insertion beyond 200 entries, drops the least recently used one
// that is not implicit.
void evict_sessions(SessionTable& table);

// Whether the file must be written again for `now`, saved as `before`:
// what a restart needs of it changed (state, tools seen), or its last use
// moved on by an hour or more. So a call that changes nothing waits for no
// flushed write; after a kill, an idle session may expire up to an hour
// early, never late.
inline constexpr std::int64_t kLastSeenSlackMs = 3'600'000;
bool worth_saving(const SessionEntry& before, const SessionEntry& now);

// The compact text of the file.
std::string sessions_text(const SessionTable& table);

// Writes the table through a flushed temporary file renamed over the file;
// a failure is one line on `err`, the table stays as it is.
void save_sessions(const std::filesystem::path& data_dir, const SessionTable& table, std::ostream& err);

// The table of the file, expired entries left out. A missing file or one
// that is no JSON object gives an empty table; an entry that cannot be read
// is skipped with one line on `err`, the others are kept.
SessionTable load_sessions(const std::filesystem::path& data_dir, std::int64_t now_ms, std::ostream& err);

}  // namespace orvane::runner
