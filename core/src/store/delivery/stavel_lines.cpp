/*
 * Formats a participant slot as a TOML line of key and name, or as the same line commented out; a
 * slot that names nobody gives no text.
 */
#include "store/delivery/stavel_lines.h"

#include "model/stavel.h"
#include "store/people/participants.h"
#include "store/store.h"

namespace orvane::stavel {

std::optional<std::string> participant_line(const Store& s, std::string_view key,
                                            const std::optional<std::string>& participant) {
  if (!participant) return std::nullopt;
  auto p = participants::get_participant(s, *participant);
  if (!p) return std::nullopt;
  return toml_str(key) + " = " + toml_str(p->name);
}

// Unlike participant_line, the result ends with a line break, so callers should not add one.
std::optional<std::string> participant_comment_line(const Store& s, std::string_view key,
                                                    const std::optional<std::string>& participant) {
  auto line = participant_line(s, key, participant);
  if (!line) return std::nullopt;
  return "# " + *line + "\n";
}

}  // namespace orvane::stavel
