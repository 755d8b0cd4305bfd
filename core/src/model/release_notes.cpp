/*
 * Reads release notes line by line. release_note_of cuts the section out of a longer text, and
 * parse_changelog_entry turns its body into an entry or a problem. note_state and note_problem
 * judge a note on top of that parser, so an accepted note is exactly one that parses, is internal
 * or says none. note_line_text is separate and reads a single bullet line.
 */
#include "model/release_notes.h"

#include <algorithm>

#include "base/text.h"
#include "model/line_scan.h"
#include "model/json_extra.h"
#include "model/names.h"

namespace orvane {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> shell_names() {
  std::vector<std::string> out;
  for (std::string_view s : release_shells()) out.emplace_back(s);
  return out;
}

NoteProblem problem(std::string code, std::string message) { return NoteProblem{std::move(code), std::move(message), {}, {}}; }

}  // namespace

namespace release {

// The "#" run must be followed by a space: "## x" gives 2, while "#x" and a bare "##" give none.
std::optional<std::size_t> heading_level(std::string_view line) {
  const std::string_view t = line_scan::trim_start(line);
  std::size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n == 0 || n >= t.size() || t[n] != ' ') return std::nullopt;
  return n;
}

// The level is returned because release_note_of needs it to know where the section ends.
std::optional<std::size_t> note_heading(std::string_view line) {
  const auto level = heading_level(line);
  if (!level) return std::nullopt;
  const std::string_view t = line_scan::trim_start(line);
  if (!ascii_iequal(trim_white_space(t.substr(*level)), "release note")) return std::nullopt;
  return level;
}

std::optional<std::string> release_note_of(std::string_view text) {
  const auto lines = line_scan::lines(text);
  std::size_t i = 0;
  std::optional<std::size_t> level;
  for (; i < lines.size(); ++i)
    if ((level = note_heading(lines[i]))) break;
  if (!level) return std::nullopt;
  std::string body;
  for (std::size_t k = i + 1; k < lines.size(); ++k) {
    const auto l = heading_level(lines[k]);
    // Only a heading of the same or a higher rank ends the section. Under "## Release note" a "###
    // Details" heading stays in the body, and the next "## ..." or "# ..." stops it.
    if (l && *l <= *level) break;
    if (k > i + 1) body += '\n';
    body += lines[k];
  }
  const std::string_view trimmed = trim_white_space(body);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Splits at the first colon, then joins the non-blank lines after it with spaces, so "Internal:
// new build" followed by a line "scripts" gives "new build scripts".
std::optional<std::string> internal_note(std::string_view text) {
  const std::string_view t = line_scan::trim_start(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || !ascii_iequal(trim_white_space(t.substr(0, colon)), "internal"))
    return std::nullopt;
  std::vector<std::string> parts;
  for (std::string_view line : line_scan::lines(t.substr(colon + 1))) {
    const std::string_view l = trim_white_space(line);
    if (!l.empty()) parts.emplace_back(l);
  }
  if (parts.empty()) return std::nullopt;
  return join(parts, " ");
}

// next_scalar moves i past one character, so at is where that character began. The first non-word
// character after the start ends the result, and a word that runs to the end of the text is
// returned below.
std::optional<std::string> first_word(std::string_view text) {
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const bool word = is_word_scalar(next_scalar(text, i));
    if (word && start == std::string_view::npos) start = at;
    if (!word && start != std::string_view::npos) return std::string(text.substr(start, at - start));
  }
  if (start == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start));
}

ParsedNote parse_changelog_entry(std::string_view text) {
  std::string en, fr;
  std::optional<std::string> shells_line;
  // Points at the language text that following lines continue, or is null when they belong to
  // none. "EN: Faster" and then "start" give "Faster start"; a blank line or a Shells line ends
  // the text, and other lines are ignored until the next EN or FR.
  std::string* current = nullptr;
  for (std::string_view raw : line_scan::lines(text)) {
    const std::string_view line = trim_white_space(raw);
    const std::size_t colon = line.find(':');
    const std::string key = colon == std::string_view::npos ? std::string() : ascii_lower(trim_white_space(line.substr(0, colon)));
    if (colon != std::string_view::npos && (key == "en" || key == "fr")) {
      // A second line for the same language replaces the earlier text.
      current = key == "en" ? &en : &fr;
      *current = std::string(trim_white_space(line.substr(colon + 1)));
    } else if (colon != std::string_view::npos && key == "shells") {
      shells_line = std::string(trim_white_space(line.substr(colon + 1)));
      current = nullptr;
    } else if (line.empty()) {
      current = nullptr;
    } else if (current != nullptr) {
      *current += ' ';
      *current += line;
    }
  }
  std::vector<std::string> shells;
  // No Shells line means all shells. A Shells line with nothing after it gives an empty list,
  // which is refused below.
  if (!shells_line) {
    shells = shell_names();
  } else {
    std::string part;
    auto flush = [&] {
      if (!part.empty()) shells.push_back(ascii_lower(part));
      part.clear();
    };
    // Names are split at commas and white space. The loop steps by whole characters, so a
    // multi-byte character is copied in one piece and wide spaces separate too.
    for (std::size_t i = 0; i < shells_line->size();) {
      const std::size_t at = i;
      const char32_t c = next_scalar(*shells_line, i);
      if (c == ',' || is_white_space(c))
        flush();
      else
        part.append(*shells_line, at, i - at);
    }
    // The last name has no separator after it, so it is added here.
    flush();
  }
  const auto& known = release_shells();
  std::vector<std::string> unknown;
  for (const std::string& s : shells)
    if (std::find(known.begin(), known.end(), s) == known.end()) unknown.push_back(s);
  // Shells are checked before the texts, so a note wrong in both ways reports invalid_shells only.
  if (!unknown.empty() || shells.empty()) {
    NoteProblem p = problem("invalid_shells", "Invalid Shells: " + join(unknown, ", ") + ". Valid names: " +
                                                  join(shell_names(), ", ") + ".");
    p.names = std::move(unknown);
    p.valid_names = shell_names();
    return p;
  }
  if (en.empty() || fr.empty())
    return problem("missing_languages", "The release note needs non-empty EN: and FR: texts.");
  return changelog::Entry{std::move(shells), std::move(en), std::move(fr)};
}

std::optional<changelog::Entry> parsed_note(std::string_view text) {
  auto parsed = parse_changelog_entry(text);
  if (auto* e = std::get_if<changelog::Entry>(&parsed)) return std::move(*e);
  return std::nullopt;
}

// The order of tests decides mixed notes: one that opens with "Internal: x" but also has valid EN
// and FR lines is "ok". Only the first word matters for "none", so "None needed." counts.
std::string note_state(const std::optional<std::string>& note) {
  if (!note) return "missing";
  if (parsed_note(*note)) return "ok";
  if (internal_note(*note)) return "internal";
  if (const auto word = first_word(*note); word && ascii_iequal(*word, "none")) return "none";
  return "unreadable";
}

// Internal and none notes are not entries but are accepted, so they leave before the parser could
// report them. An "ok" note parses to an entry and reaches the final return.
std::optional<NoteProblem> note_problem(const std::optional<std::string>& note) {
  if (!note) return problem("missing_note", "Missing Release note section.");
  const std::string state = note_state(note);
  if (state == "internal" || state == "none") return std::nullopt;
  auto parsed = parse_changelog_entry(*note);
  if (auto* p = std::get_if<NoteProblem>(&parsed)) return std::move(*p);
  return std::nullopt;
}

}  // namespace release

// Emphasis marks are stripped before the language, between it and the colon, and after the colon,
// so "- **EN:** x", "- **EN**: x" and "EN: x" all give "x". A line with no text after the colon
// gives none.
std::optional<std::string> note_line_text(std::string_view line, std::string_view language) {
  std::string_view t = line_scan::trim_start(line);
  for (std::string_view bullet : {"- ", "* ", "+ "})
    if (t.starts_with(bullet)) t.remove_prefix(bullet.size());
  auto strip = [&](char c) {
    while (t.starts_with(c)) t.remove_prefix(1);
  };
  strip('*');
  strip('_');
  if (t.size() <= 2 || !ascii_iequal(t.substr(0, 2), language)) return std::nullopt;
  t.remove_prefix(2);
  strip('*');
  strip('_');
  t = line_scan::trim_start(t);
  if (!t.starts_with(':')) return std::nullopt;
  t.remove_prefix(1);
  strip('*');
  strip('_');
  const std::string_view rest = trim_white_space(t);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

namespace changelog {

// Names all shells, as a note without a Shells line does.
Entry maintenance_entry() {
  return Entry{shell_names(), "Stability, performance and security improvements, and other maintenance.",
               "Am\u00e9liorations de la stabilit\u00e9, de la performance et de la s\u00e9curit\u00e9, et autres "
               "travaux de maintenance."};
}

}  // namespace changelog
}  // namespace orvane
