/*
 * Pure functions on strings and lists, without files or shared state. Names are cleaned and
 * checked against a catalogue, a grant is subtracted from the catalogue to find what is missing,
 * and the result is worded for people. The key store builds its stored lists with the same
 * subtraction that the wording uses.
 */
#include "auth/connection_rules.h"

#include <algorithm>

#include "base/text.h"
#include "common/secrets.h"

namespace orvane::runner {

namespace {
bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
std::string joined(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += sep;
    out += list[i];
  }
  return out;
}
}  // namespace

TextResult<std::vector<std::string>> normalize_tool_names(const std::vector<std::string>& requested,
                                                          const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const std::string& r : requested) {
    std::string_view t = trim_white_space(r);
    if (!t.empty()) out.emplace_back(t);
  }
  std::sort(out.begin(), out.end());
  // unique drops only adjacent repeats, so it needs the sort above. The sort also decides which
  // unknown name is reported: the first alphabetically, not the first requested.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  for (const std::string& name : out)
    if (!holds(known, name)) return failure("no MCP tool named " + name);
  return out;
}

std::vector<std::string> tool_names_filtered(const std::vector<std::string>& catalogue,
                                             const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& name : catalogue)
    if (!holds(list, name)) out.push_back(name);
  return out;
}

std::string tool_set_text(const std::vector<std::string>& catalogue, const std::vector<std::string>& granted) {
  std::vector<std::string> missing = tool_names_filtered(catalogue, granted);
  if (missing.empty()) return "every tool of this release";
  // Names the shorter side. Of five tools, four granted gives "every tool but" and the one
  // missing; two granted are listed themselves. A tie lists the granted ones.
  if (missing.size() < granted.size()) return "every tool but: " + joined(missing, ",");
  return "granted: " + joined(granted, ",");
}

KnownTools split_known_tools(const std::vector<std::string>& requested, const std::vector<std::string>& catalogue) {
  KnownTools k;
  std::vector<std::string> unknown;
  // Repeated names are kept on both sides.
  for (const std::string& name : requested) (holds(catalogue, name) ? k.known : unknown).push_back(name);
  if (!unknown.empty()) k.suffix = "; not on this server, left out: " + joined(unknown, ", ");
  return k;
}

TextResult<std::string> bind_connection_participant(bool has_one, const std::optional<std::string>& requested) {
  // Comes first, so an owned connection is refused even when the same participant is asked for
  // again.
  if (has_one) return failure("a token never changes owner: revoke it and create one on the other participant's page");
  if (!requested) return failure("a token is linked to a participant for good");
  return *requested;
}

TextResult<std::string> clean_connection_name(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return failure("a token needs a name");
  // Trimmed before the cut, so leading blanks do not use up the 100 characters.
  return first_chars(t, 100);
}

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes the end of the text, where substr still gives an empty piece. "a,,b,"
  // yields a and b; the last step moves start past the end.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view t = trim_white_space(text.substr(start, comma - start));
    if (!t.empty()) out.emplace_back(t);
    start = comma + 1;
  }
  return out;
}

}  // namespace orvane::runner
