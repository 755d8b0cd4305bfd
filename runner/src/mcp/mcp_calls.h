// What the MCP method tools/call does: the grant gate, the identity rules
// of the connection (who a call acts as, declared identities, the client's
// surface), routing to the runner's own tools or the core's dispatcher, and
// the MCP tool result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/pretty_text.h"
#include "base/text_stretches.h"
#include "base/result.h"
#include "mcp/mcp.h"
#include "store/store.h"

namespace orvane::runner {

// The refusal of a write on a connection without a valid profile.
inline constexpr std::string_view kNoProfile = "This connection has no valid profile. Bind it in Settings before writing.";

// A tool outcome: the value, or the refusal text the agent reads.
using ToolOutcome = Result<json::Value, std::string>;

// Whether the call only reads: 39 named tools, and whats_next or heartbeat
// with "no_lock": true.
bool is_read_call(std::string_view tool, const json::Value& args);

// The connection's key kind, else what its participant's type makes it
// (person for a human, agent otherwise), else none.
std::optional<KeyKind> effective_key_kind(const Store& store, const ConnectionContext& connection);

// A refusal text, apart from the participant texts a call acts as.
struct Refusal {
  std::string text;
};

// The participant a call acts as, or the refusal. An unbound connection
// reads as the store's access point (the empty text).
Result<std::string, Refusal> acting_participant(const Store& store, const McpSession& session,
                                                    const ConnectionContext& connection, std::string_view tool,
                                                    bool is_read);

// The runner's declare_identity: a new declaration for this connection's
// credential, replacing the session's earlier one.
ToolOutcome declare_identity(Store& store, McpSession& session, const ConnectionContext& connection,
                             const json::Value& args);

// The surface a client's name stands for ("Claude Code", "Codex" ...).
std::string client_surface(std::string_view client_name);
// Whether record_session_surface would write now.
bool session_surface_to_record(const Store& store, const McpSession& session, std::string_view client_name,
                               const ConnectionContext& connection);
// Writes the session's surface when it changed; a failed write only logs.
void record_session_surface(Store& store, McpSession& session, std::string_view client_name,
                            const ConnectionContext& connection);

// Routing and identity, without the grant gate and the result wrapping.
ToolOutcome call_tool(Store& store, McpSession& session, std::string_view tool, const json::Value& args,
                      const ConnectionContext& connection);
// The whole call: refresh, gate, call_tool, one log line, the MCP result.
json::Value call_tool_for_mcp(Store& store, McpSession& session, const ConnectionContext& connection,
                              std::string_view tool, const json::Value& args);
// call_tool_for_mcp's result as json::write gives it, byte for byte,
// appended to `out`; a tool with a text writer answers without a tree.
void call_tool_for_mcp_text(std::string& out, Store& store, McpSession& session, const ConnectionContext& connection,
                            std::string_view tool, const json::Value& args);
// The same bytes added to `out` in pieces: what's next's kept answer goes
// out as the runs of its rows written at earlier calls, not copied into
// one text.
void call_tool_for_mcp_pieces(TextStretches& out, Store& store, McpSession& session, const ConnectionContext& connection,
                              std::string_view tool, const json::Value& args);

// json::write_string of json::write_pretty's text, made from json::write's
// text `compact`, in `parts` stretches side by side on threads (by its
// length when not given): the same bytes however it is cut.
void write_pretty_as_string(std::string& out, std::string_view compact, std::size_t parts);
void write_pretty_as_string(std::string& out, std::string_view compact);
// The tool call's success result as json::write gives it, for an answer
// given as its compact text, appended to `out`, the pretty copy in `parts`
// stretches; with `known`, the stretches of it whose pretty copy is made
// already are copied, and the rest written around them.
void write_success_result(std::string& out, std::string_view compact, std::size_t parts,
                          const pretty_text::Known* known = nullptr);

}  // namespace orvane::runner
