/*
 * Puts a note into the release-note section of a description and saves it as an edit of that
 * field. set_release_note fetches the item, and with_release_note builds the whole new text from
 * it.
 */
#include "store/releases/release_note_edit.h"

#include <vector>

#include "base/text.h"
#include "model/line_scan.h"
#include "model/release_notes.h"
#include "store/items/field_edits.h"

namespace orvane {

std::string release::with_release_note(std::string_view description, std::string_view note) {
  const std::string body(trim_white_space(note));
  const std::vector<std::string_view> lines = line_scan::lines(description);
  std::size_t at = 0;
  std::optional<std::size_t> level;
  for (; at < lines.size(); ++at)
    if ((level = note_heading(lines[at]))) break;
  if (!level) {
    std::string out(description);
    // Trailing blanks go first, so exactly one empty line precedes the new heading.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '\t'))
      out.pop_back();
    if (!out.empty()) out += "\n\n";
    return out + "## Release note\n\n" + body + "\n";
  }
  std::size_t end = at + 1;
  while (end < lines.size()) {
    const auto l = heading_level(lines[end]);
    // Deeper headings belong to the section: under "## Release note" a "###" is replaced with the
    // body, while the next "##" or "#" ends it.
    if (l && *l <= *level) break;
    ++end;
  }
  std::string out;
  for (std::size_t i = 0; i <= at; ++i) out += std::string(lines[i]) + "\n";
  out += "\n" + body + "\n";
  if (end < lines.size()) {
    out += "\n";
    for (std::size_t i = end; i < lines.size(); ++i) out += std::string(lines[i]) + (i + 1 < lines.size() ? "\n" : "");
  }
  return out;
}

Result<void> release_note_edit::set_release_note(Store& store, std::string_view item, std::string_view note) {
  ORV_ASSIGN(const Item it, store.get_item(item));
  const std::string text = release::with_release_note(it.description, note);
  // An unchanged text counts as success and makes no edit.
  if (text == it.description) return {};
  return field_edits::set_field_one(store, it.id, "description", json::Value(text));
}

}  // namespace orvane
