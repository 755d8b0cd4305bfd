// The MCP protocol core: one parsed JSON-RPC message of a connection in,
// the answer to write (or none) out. Both transports hand their messages
// here; what a tool call does is mcp_calls.h, the item views mcp_apps.h.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text_stretches.h"
#include "common/store_handle.h"
#include "model/enums.h"
#include "store/caller.h"
#include "store/people/declarations.h"
#include "store/store.h"

namespace orvane::runner {

class CodeHost;

// Who speaks on a connection. The transport builds it; the core only reads.
struct ConnectionContext {
  std::string principal;      // the "by" of the tool log line
  std::string session_label;  // the "session" of the tool log line
  std::optional<std::string> participant;  // the profile the credential is bound to
  std::optional<std::vector<std::string>> granted_tools;  // none: no grant limits it
  std::optional<std::string> subject;  // the credential, when not the principal
  bool local_node = false;
  std::optional<KeyKind> key_kind;

  // Whether the connection may see and call the tool.
  bool allows(std::string_view tool) const;
  // The credential a declaration is bound to: the subject, else the principal.
  const std::string& declaration_key() const { return subject ? *subject : principal; }
};

// The agent session a connection continues from message to message. The
// host owns it: the Caller carries the session id, its name and the tokens
// of the locks it took; the declaration sits beside it. Each tool call binds
// a copy of the caller with the identity of that call, so nothing of one
// call but the locks outlives it.
struct McpSession {
  Caller caller;
  std::optional<Declaration> declared;
  std::filesystem::path data_dir;  // where the runner's own files are
  CodeHost* code_host = nullptr;   // runs run_code_task; none refuses it
  std::ostream* log = nullptr;     // the tool lines; none: not written
  // The store is read beside other readers, and the host found nothing to
  // take in from the journal: calls skip their refresh.
  bool shared_read = false;
  // The host's shared store, held by this thread for the call: a call that
  // waits on the network lets it go meanwhile. None: the store stays held.
  StoreHandle* handle = nullptr;
};

// "2025-06-18", echoed when the client names none.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// The text the initialize result gives agents.
std::string_view server_instructions();

// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}
json::Value jsonrpc_error(const json::Value& id, int code, std::string_view message);
// {"jsonrpc":"2.0","method":"notifications/tools/list_changed"}
json::Value tools_list_changed_notification();

// The catalogue as this connection sees it: item-view tools marked,
// identity arguments taken out of every schema, only the tools it allows.
// Rebuilt on every call.
json::Value tools_for_connection(const ConnectionContext& connection);
// The SHA-256 of the compact text of tools_for_connection, as 64 hex digits.
std::string tools_fingerprint(const ConnectionContext& connection);

// The answer to one message; none for anything that is not a request. The
// store is held by the caller for the whole call.
std::optional<json::Value> handle_mcp_message(Store& store, McpSession& session, const json::Value& message,
                                              const ConnectionContext& connection);
// handle_mcp_message's answer as json::write gives it, byte for byte; a tool
// with a text writer answers without building its tree.
std::optional<std::string> handle_mcp_message_text(Store& store, McpSession& session, const json::Value& message,
                                                   const ConnectionContext& connection);
// The same bytes in pieces, for a transport that writes them out as they
// lie: a kept what's-next answer is not copied into one text.
std::optional<TextStretches> handle_mcp_message_pieces(Store& store, McpSession& session, const json::Value& message,
                                                    const ConnectionContext& connection);

}  // namespace orvane::runner
