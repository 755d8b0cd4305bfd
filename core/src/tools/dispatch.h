// One agent tool call: a name and JSON arguments run against the store,
// answered by a JSON value or a ToolError.
//
// Who calls is the host's Caller; the acting participant is the host's
// word, never the arguments': execute writes it over "participant" (and
// "author" for comment) before any handler reads them. Nothing of one call
// is kept for the next beyond what the host's Caller carries on purpose
// (its session and the locks it took).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/pretty_text.h"
#include "store/caller.h"
#include "store/store.h"
#include "tools/tool_error.h"

namespace orvane::tools {

struct PiecedText;

using Answer = ToolResult<json::Value>;

// The seven tools only a host runs.
bool is_host_verb(std::string_view name);
// The seven document tools, answered by dispatch_documents.
bool is_document_tool(std::string_view name);
// Whether the name has a handler in this build.
bool has_handler(std::string_view name);
// Whether execute_text writes the name's answer without building its tree.
bool has_text_handler(std::string_view name);

// Routes the name, compared byte for byte, to its handler; an unknown name
// is "unknown_verb", a host verb "host_verb", a catalogue tool without a
// handler yet "not_built".
Answer dispatch_verb(Store& store, std::string_view name, const json::Value& args);
// dispatch_verb, with the "run" usage of release, snooze, report_run and
// mark_done read first and held on the bound caller only while the tool
// runs.
Answer dispatch(Store& store, std::string_view name, const json::Value& args);
// The "run" argument as the usage object a lock release records: model
// (trimmed, 120 characters at most), tokens, cost_usd, duration_ms; none
// when absent or null.
ToolResult<std::optional<json::Value>> read_run_usage(const json::Value& args);
// The seven document tools (tools/document_calls.cpp); any other name is
// "unknown_verb".
Answer dispatch_documents(Store& store, std::string_view name, const json::Value& args);

// The reference when an item has it as its id, else the one item whose
// short id it is, else the reference unchanged (the tool then reports the
// missing item); several items are "bad_args".
ToolResult<std::string> resolve_id(const Store& store, std::string_view reference);
// The arguments with a text "id" resolved by resolve_id.
Answer prepare(const Store& store, const json::Value& args);
// Drops "template" and "instance_of" from every item in the answer, at any
// depth: how a recurring series is modelled is not the agents' business.
void hide_series_model(json::Value& answer);

// The host's entry. `acting` is the participant the host vouches for, or
// empty for the store's own access point (then any "participant" and
// "author" given are dropped). Binds a copy of `host` with the acting
// participant as author and context reader, prepares, dispatches and hides
// series internals.
Answer execute(Store& store, const Caller& host, std::string_view acting, std::string_view name,
               const json::Value& args);

// execute's answer as the text json::write gives it, byte for byte; a tool
// with a text handler writes it without building the answer's tree.
ToolResult<std::string> execute_text(Store& store, const Caller& host, std::string_view acting, std::string_view name,
                                     const json::Value& args);

// execute for one call of an agent session: only the locks the session
// took count as its own.
Answer execute_in_session(Store& store, const Caller& host, std::string_view acting, std::string_view name,
                          const json::Value& args);
// execute_in_session's answer as execute_text gives it.
ToolResult<std::string> execute_text_in_session(Store& store, const Caller& host, std::string_view acting,
                                                std::string_view name, const json::Value& args);
// The same, with the stretches of the text whose pretty copy the tool
// keeps (what's next's kept rows) in `known`: for a host that writes the
// answer's pretty copy beside it.
// With `pieces`, what's next's kept answer is written there in pieces
// (tools/written_blocks.h) and the text is empty.
ToolResult<std::string> execute_text_in_session(Store& store, const Caller& host, std::string_view acting,
                                                std::string_view name, const json::Value& args,
                                                pretty_text::Known& known, PiecedText* pieces = nullptr);

// The entry of hosts that take the writer from a dropped command: `as`
// names an agent of the roster (its id or exact name) or "self", the
// host's own author, which must be an agent too, so a command never signs
// as a person. "participant" and "author" in the arguments must be absent,
// null or that agent.
Answer execute_as(Store& store, const Caller& host, std::string_view as, std::string_view name,
                  const json::Value& args);

}  // namespace orvane::tools
