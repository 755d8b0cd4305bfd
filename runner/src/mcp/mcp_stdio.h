// MCP over standard input and output: the session loop of the `mcp`
// command, which reads one JSON-RPC message a line and writes each answer
// as one line, and the hand-over through which a newer program takes over a
// running session.
#pragma once

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "common/failure.h"
#include "common/records.h"
#include "mcp/mcp.h"
#include "store/store.h"

namespace orvane::runner {

// The stdio connection: principal and session label "stdio", the
// participant of ORVANE_MCP_PARTICIPANT and the key kind of
// ORVANE_MCP_KEY_KIND, no grant.
ConnectionContext stdio_connection();

// The hand-over ORVANE_MCP_HANDOVER names, if any: the variable is removed,
// the file read and then deleted. A file that cannot be read or parsed is
// reported on `err` and gives none.
std::optional<Handover> receive_handover(std::ostream& err);

// Puts the handed session's id, name, held locks and declaration into
// `session`; without a hand-over, a new random session id.
void start_session(McpSession& session, const std::optional<Handover>& handover);

// Serves the connection until `in_fd` ends; an error when reading the
// input or writing an answer fails. `out` stays locked by this thread for
// the whole session. Answers are written before the next line is read.
TextResult<> run_stdio_session(Store& store, McpSession& session, const ConnectionContext& connection,
                               const std::optional<Handover>& handover, int in_fd, std::FILE* out, std::ostream& err);

// The `mcp` command.
TextResult<> run_mcp_command(std::ostream& err);

}  // namespace orvane::runner
