// Rules that agent keys and OAuth clients share: cleaning a requested tool
// list, showing a grant, naming a connection and binding it to its owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"

namespace orvane::runner {

// Trimmed, empty names dropped, sorted and deduplicated; the first name
// that `known` lacks fails with "no MCP tool named {name}".
TextResult<std::vector<std::string>> normalize_tool_names(const std::vector<std::string>& requested,
                                                          const std::vector<std::string>& known);

// The catalogue names not in `list`, in catalogue order.
std::vector<std::string> tool_names_filtered(const std::vector<std::string>& catalogue,
                                             const std::vector<std::string>& list);

// "every tool of this release", "every tool but: a,b" or "granted: a,b".
std::string tool_set_text(const std::vector<std::string>& catalogue, const std::vector<std::string>& granted);

// The names the catalogue knows, in the order given, and the suffix that
// names the rest ("; not on this server, left out: x, y"; empty when none).
struct KnownTools {
  std::vector<std::string> known;
  std::string suffix;
};
KnownTools split_known_tools(const std::vector<std::string>& requested, const std::vector<std::string>& catalogue);

// A connection's owner is set once: the requested participant, or why not.
TextResult<std::string> bind_connection_participant(bool has_one, const std::optional<std::string>& requested);

// Trimmed, cut to 100 characters; "a token needs a name" when empty.
TextResult<std::string> clean_connection_name(std::string_view text);

// Comma-separated names, each trimmed, empty ones skipped.
std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace orvane::runner
