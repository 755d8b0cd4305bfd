// The five release tools the MCP layer hands over: they read and act on
// GitHub as the delivery process's App (its installation token), so the
// runner runs them, not the core's dispatcher. Each answers a JSON object or
// one error text; there are no error codes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/caller.h"
#include "store/store.h"

namespace orvane::runner {

using ReleaseToolAnswer = Result<json::Value, std::string>;

// How the tools reach the store: each store step runs inside one call of
// `with`, and no GitHub request does, so a host that locks the store there
// holds it across no exchange.
using StoreStep = std::function<void(Store&)>;
using WithStore = std::function<void(const StoreStep&)>;

// `host` is the connection's caller; the tools write as it, with
// `participant` as the author of every comment and request.
ReleaseToolAnswer call_release_tool(const WithStore& with, const Caller& host, std::string_view tool,
                                    const json::Value& args, std::string_view participant);

// The refusal a key without the tool's grant gets; none for other tools.
std::optional<std::string> release_permission_refusal(std::string_view tool);

// A text argument: a JSON string not blank once trimmed, trimmed.
std::optional<std::string> release_tool_text_arg(const json::Value& args, std::string_view key);

}  // namespace orvane::runner
