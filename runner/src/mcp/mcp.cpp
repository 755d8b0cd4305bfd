/*
 * Answers the JSON-RPC messages of an MCP client: the handshake, the tool list and calls, and the
 * app pages served as resources. handle_mcp_message builds each answer as a JSON tree. The text
 * and pieces variants send tool calls down a path that writes the result straight into the output,
 * and hand every other message to the tree version. The ConnectionContext decides which tools are
 * shown, and the session keeps the name taken from the client at initialize.
 */
#include "mcp/mcp.h"

#include "base/digest.h"
#include "mcp/mcp_apps.h"
#include "mcp/mcp_calls.h"
#include "tools/catalogue.h"
#include "tools/grants.h"

namespace orvane::runner {
namespace {

// Added to the description of a tool that lost its identity parameters in tools_for_connection, so
// the agent learns why they are not offered.
constexpr std::string_view kIdentitySuffix = " Identity comes from the connection; never pass participant or author.";

// Sent to the client in the answer to initialize and returned by server_instructions. It names
// tools by their exact names, so renaming a tool means changing this text too.
constexpr std::string_view kInstructions =
    "Local Orvane tasks. Call name_session once with the name of your session (e.g. the title of your "
    "Claude Code session). If you act as one of the user's agents (you embody it), call declare_identity "
    "with that agent before your first write: its id or exact name as list_participants gives them, or "
    "\"self\" when you write as the person or agent this connection belongs to; free text is refused. A "
    "shared connection (such as the Claude app's) cannot write before it declares; an agent's or a "
    "person's own connection signs as its owner without it. Call declare_identity again to switch (later "
    "writes take the new one); it lapses after 3 hours without a write. If you do not know who you "
    "embody, ask the user (for instance when a routine is set up) rather than guess. Read activity_feed "
    "at the start of a management committee, project meeting or similar event, and before major work to "
    "avoid duplicating others. Never read it on every heartbeat. Then whats_next to get (and lock) your "
    "next task (an agent's heartbeat calls heartbeat instead: the view a human set as its heartbeat view, "
    "« What's next » by default, with that view's protocol), mark_done when it is done, comment to record "
    "your progress in the task. When you need a decision, an answer, an approval or an action from a "
    "human, call request_decision on the item (one per question, self-contained: context, options, "
    "recommendation), never only a comment or a checklist. To score the items for the « Smart next » "
    "sort, read smart_next_procedure first; to triage the user's sources (new tasks, suggested changes to "
    "existing items), read triage_procedure; both start each pass with learning_context (the rules Orvane "
    "learned with the user, the monthly consolidation, and how far the last pass read) and end it with "
    "finish_pass; to keep a long plan across sessions, read plan_procedure. A view (list_views) selects "
    "items with the apps' filters and may carry a protocol, how to work its items: a view with a protocol "
    "is what was called a queue before (What's next, Decisions, Refinement or one the user wrote; "
    "list_queues, queue_protocol, queue_next), so to work a queue, work that view by its protocol."
    ;

json::Value success(const json::Value& id, json::Value result) {
  return json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Reads leniently: a value that is not an object, a missing key and a value that is not a string
// all give an empty string, so callers need no error path.
std::string text_or_empty(const json::Value& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(std::string(key));
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json::Value initialize(Store& store, McpSession& session, const json::Value& params,
                       const ConnectionContext& connection) {
  // The client's version is echoed back whatever string it is; the default serves when none is
  // given or it is not a string.
  json::Value version = std::string(kDefaultProtocolVersion);
  if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) version = *it;
  // Points into params, which outlives this call, so the name is not copied.
  const json::Value* name = nullptr;
  if (auto info = params.find("clientInfo"); info != params.end() && info->is_object())
    if (auto n = info->find("name"); n != info->end() && n->is_string()) name = &*n;
  if (name) record_session_surface(store, session, name->get_ref<const std::string&>(), connection);
  // The client's name names the session until the agent names it.
  if (name && !session.caller.session_name()) session.caller.set_session_name(name->get_ref<const std::string&>());
  return json::Value{
      {"protocolVersion", std::move(version)},
      {"capabilities", {{"tools", {{"listChanged", true}}}, {"resources", {{"listChanged", false}}}}},
      {"serverInfo", {{"name", "orvane-runner"}, {"version", "1"}}},
      {"instructions", std::string(kInstructions)}};
}

json::Value resources_list() {
  json::Value list = json::Value::array();
  for (const AppView& v : app_views())
    list.push_back({{"uri", v.uri}, {"name", v.name}, {"description", v.description}, {"mimeType", kAppMimeType}});
  return json::Value{{"resources", std::move(list)}};
}

}  // namespace

std::string_view server_instructions() { return kInstructions; }

// Decides both what tools_for_connection lists and, through it, what the fingerprint covers.
bool ConnectionContext::allows(std::string_view tool) const {
  // Comes before the grants, so a local node is refused this tool even when no list of grants
  // limits the connection.
  if (tool == "run_code_task" && local_node) return false;
  // No list at all means no limit, which is not the same as a list that is empty.
  if (!granted_tools) return true;
  if (!tools::tool_implied_by_grants(*granted_tools, tool)) return false;
  for (const std::string& g : *granted_tools)
    if (g == tool) return true;
  // create_item can be allowed without being named in the list, when the granted tools include the
  // suggestion pair. It must still have passed the implied-by-grants test above.
  return tool == "create_item" && tools::grants_suggestion_pair(*granted_tools);
}

json::Value jsonrpc_error(const json::Value& id, int code, std::string_view message) {
  return json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}};
}

// Carries no id because it is a notification, to which JSON-RPC expects no answer.
json::Value tools_list_changed_notification() {
  return json::Value{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}};
}

// The catalogue as one connection may see it: app tools gain a link to their page, identity
// parameters are taken out, and tools that are not allowed are left out.
json::Value tools_for_connection(const ConnectionContext& connection) {
  json::Value shown = json::Value::array();
  for (json::Value& tool : tools::tool_definitions()) {
    const std::string name = text_or_empty(tool, "name");
    if (const AppView* view = app_view_of_tool(name)) tool["_meta"] = {{"ui", {{"resourceUri", view->uri}}}};
    bool had_identity = false;
    if (auto schema = tool.find("inputSchema"); schema != tool.end() && schema->is_object()) {
      // The two erase counts are added rather than joined with ||, which would stop at the first
      // hit and leave "author" in a tool that has both.
      if (auto props = schema->find("properties"); props != schema->end() && props->is_object())
        had_identity = props->erase("participant") + props->erase("author") > 0;
      // The required list has to follow the properties, or the schema would demand a parameter it
      // no longer describes: ["item", "author"] becomes ["item"].
      if (auto req = schema->find("required"); req != schema->end() && req->is_array()) {
        json::Value kept = json::Value::array();
        for (json::Value& r : *req)
          if (!(r.is_string() && (r == "participant" || r == "author"))) kept.push_back(std::move(r));
        *req = std::move(kept);
      }
    }
    if (had_identity) tool["description"] = text_or_empty(tool, "description") + std::string(kIdentitySuffix);
    if (tool.contains("name") && tool["name"].is_string() && connection.allows(name)) shown.push_back(std::move(tool));
  }
  return shown;
}

std::string tools_fingerprint(const ConnectionContext& connection) {
  // Hashes the list as shown, after filtering and rewriting, so a change of grants, of a
  // description or of a schema gives a new value, while a change to a hidden tool does not.
  return digest::sha256_hex(json::write(tools_for_connection(connection)));
}

std::optional<json::Value> handle_mcp_message(Store& store, McpSession& session, const json::Value& message,
                                              const ConnectionContext& connection) {
  // A message without an id is a notification: nothing is run and no answer is sent. An id of null
  // is still an id and gets one.
  if (!message.is_object() || !message.contains("id")) return std::nullopt;
  const json::Value& id = message["id"];
  const std::string method = text_or_empty(message, "method");
  json::Value params = json::Value::object();
  if (auto p = message.find("params"); p != message.end()) params = *p;
  // Malformed params fall back to defaults rather than failing.
  const json::Value object_params = params.is_object() ? params : json::Value::object();

  if (method == "ping") return success(id, json::Value::object());
  if (method == "initialize") return success(id, initialize(store, session, object_params, connection));
  if (method == "tools/list") return success(id, json::Value{{"tools", tools_for_connection(connection)}});
  if (method == "tools/call") {
    const std::string name = text_or_empty(object_params, "name");
    json::Value args = json::Value::object();
    // Arguments are passed on as they come, even when they are not an object; handling that is
    // left to the tool call.
    if (auto a = object_params.find("arguments"); a != object_params.end()) args = *a;
    return success(id, call_tool_for_mcp(store, session, connection, name, args));
  }
  if (method == "resources/list") return success(id, resources_list());
  if (method == "resources/read") {
    const std::string uri = text_or_empty(object_params, "uri");
    const AppView* view = app_view_of_uri(uri);
    // -32002 is the code MCP uses for a resource that is not found; the other error here, -32601,
    // is JSON-RPC's for an unknown method.
    if (!view) return jsonrpc_error(id, -32002, "resource not found: " + uri);
    // The page is returned inline as text, with empty domain lists in its content policy, so it
    // declares no outside host to connect to or load from.
    json::Value content{{"uri", uri},
                        {"mimeType", kAppMimeType},
                        {"text", item_views_page(view->view)},
                        {"_meta",
                         {{"ui",
                           {{"csp", {{"connectDomains", json::Value::array()}, {"resourceDomains", json::Value::array()}}},
                            {"prefersBorder", false}}}}}};
    return success(id, json::Value{{"contents", json::Value::array({std::move(content)})}});
  }
  return jsonrpc_error(id, -32601, "unknown method: " + method);
}

namespace {

// A tool call's name and arguments; none for any other message.
std::optional<std::pair<std::string, json::Value>> tool_call_of(const json::Value& message) {
  // Has to accept exactly the messages that handle_mcp_message treats as "tools/call", with the
  // same defaults for params and arguments, or the same call would behave differently by the form
  // of answer asked for.
  if (!message.is_object() || !message.contains("id") || text_or_empty(message, "method") != "tools/call")
    return std::nullopt;
  json::Value params = json::Value::object();
  if (auto p = message.find("params"); p != message.end() && p->is_object()) params = *p;
  json::Value args = json::Value::object();
  if (auto a = params.find("arguments"); a != params.end()) args = *a;
  return std::pair{text_or_empty(params, "name"), std::move(args)};
}

// The success wrapper's head: its keys ("id", "jsonrpc", "result") are in
// byte order.
std::string answer_head(const json::Value& message) {
  // For the id 7 this gives {"id":7,"jsonrpc":"2.0","result": and leaves the object open: the
  // caller appends the result and then the closing brace. The message must have an id, which
  // tool_call_of has checked. The id goes through the JSON writer, so a string id is quoted and
  // escaped.
  std::string out = R"({"id":)";
  json::write_to(out, message["id"]);
  out += R"(,"jsonrpc":"2.0","result":)";
  return out;
}

}  // namespace

std::optional<std::string> handle_mcp_message_text(Store& store, McpSession& session, const json::Value& message,
                                                   const ConnectionContext& connection) {
  // A tool call's result is written as it comes, without its tree.
  if (auto call = tool_call_of(message)) {
    std::string out = answer_head(message);
    call_tool_for_mcp_text(out, store, session, connection, call->first, call->second);
    out.push_back('}');
    return out;
  }
  // Other messages have their answer built as a tree and written out at once; an empty answer
  // means that there is nothing to send.
  auto answer = handle_mcp_message(store, session, message, connection);
  if (!answer) return std::nullopt;
  return json::write(*answer);
}

std::optional<TextStretches> handle_mcp_message_pieces(Store& store, McpSession& session, const json::Value& message,
                                                    const ConnectionContext& connection) {
  TextStretches out;
  if (auto call = tool_call_of(message)) {
    // The head is a temporary string, so it is handed over with add_own; the closing brace is a
    // literal that lives as long as the program, and add is enough.
    out.add_own(answer_head(message));
    call_tool_for_mcp_pieces(out, store, session, connection, call->first, call->second);
    out.add("}");
    return out;
  }
  auto answer = handle_mcp_message(store, session, message, connection);
  if (!answer) return std::nullopt;
  out.add_own(json::write(*answer));
  return out;
}

}  // namespace orvane::runner
