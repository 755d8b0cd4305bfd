// The "Release note" section of a ticket or pull request: finding it, the
// bilingual entry it holds, the state of a ticket's note and what is wrong
// with one that does not parse. Line scans only; every function is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "model/changelog.h"
#include "model/item.h"  // NoteProblem

namespace orvane {

namespace release {

// The "#" count of a Markdown heading ("## x"); none for anything else.
std::optional<std::size_t> heading_level(std::string_view line);
// The level of a "Release note" heading (any ASCII case).
std::optional<std::size_t> note_heading(std::string_view line);
// The body of the first release-note section; none when absent or empty.
std::optional<std::string> release_note_of(std::string_view text);
// "Internal: …" as one line of text; none for anything else or a bare "Internal:".
std::optional<std::string> internal_note(std::string_view text);
// The first run of letters and digits.
std::optional<std::string> first_word(std::string_view text);

using ParsedNote = std::variant<changelog::Entry, NoteProblem>;
ParsedNote parse_changelog_entry(std::string_view text);
std::optional<changelog::Entry> parsed_note(std::string_view text);
// "missing", "ok", "internal", "none" or "unreadable".
std::string note_state(const std::optional<std::string>& note);
std::optional<NoteProblem> note_problem(const std::optional<std::string>& note);

}  // namespace release

// The note of one bullet line in `language` ("en" or "fr"): "- **EN:** x".
std::optional<std::string> note_line_text(std::string_view line, std::string_view language);

namespace changelog {
// The fixed entry of a release without user-facing changes.
Entry maintenance_entry();
}  // namespace changelog

}  // namespace orvane
