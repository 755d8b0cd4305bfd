// Checklist lines of a Markdown description ("- [ ] buy milk",
// "  * [x] [the ticket](https://app.orvane.app/ticket/...)") and the item
// links inside them. Pure functions; white space is Unicode's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace orvane::checklist
