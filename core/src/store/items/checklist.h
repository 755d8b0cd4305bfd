// Checklist lines of a Markdown description ("- [ ] buy milk",
// "  * [x] [the ticket](https://app.orvane.app/ticket/...)") and the item
// links inside them. Pure functions; white space is Unicode's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"

namespace orvane::checklist {

struct ChecklistLine {
  std::string_view line;    // the whole line
  std::size_t indent = 0;   // bytes of leading white space
  std::string_view bullet;  // "- ", "* " or "+ "
  bool checked = false;     // "[x]" or "[X]"
  std::string_view text;    // after the box, trimmed
};

// The line (without its line break) read as a checklist line, or none. The
// views point into `line`.
std::optional<ChecklistLine> checkbox(std::string_view line);
// The item codes (ids or short ids) named by the Markdown link targets of
// the text, in order.
std::vector<std::string> linked_codes(std::string_view text);
// A checklist line whose text links to at least one item.
bool is_linked_line(std::string_view line);

// What a ticket's description lacks to count as refined: no text at all
// ("description"), or a `## Goal` with text, `## Acceptance criteria` with
// a checkbox, `## Business rules` with text and a `## Release note` with
// an EN: and an FR: line, each heading in English or French. A description
// that `bridge_wrote` and that carries a "qor-stavel:" marker lacks
// nothing; anyone else can type the marker, so theirs is read as text.
std::vector<RefinementGap> refinement_gaps(std::string_view description, bool bridge_wrote);

}  // namespace orvane::checklist
