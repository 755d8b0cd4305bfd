/*
 * Reads Markdown as plain text, without touching the store. One parser recognises checkbox lines,
 * another pulls item codes out of link targets, and the linked-line test joins the two. The
 * section check walks a whole description, remembers which heading it is under and reports what is
 * missing, using the checkbox parser for the criteria. It alone keeps track of fenced blocks; the
 * other functions read whatever text they are handed.
 */
#include "store/items/checklist.h"

#include "model/links.h"
#include "base/text.h"

namespace orvane::checklist {

std::optional<ChecklistLine> checkbox(std::string_view line) {
  ChecklistLine out;
  out.line = line;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    // j runs one character ahead and i follows only over white space, so i ends on a character
    // boundary even after multi-byte spaces.
    if (!is_white_space(next_scalar(line, j))) break;
    i = j;
  }
  out.indent = i;
  std::string_view rest = line.substr(i);
  // The length test comes first so that both indexes exist. The bullet must be followed by a plain
  // space; a tab there makes the line no checklist line.
  if (rest.size() < 2 || (rest[0] != '-' && rest[0] != '*' && rest[0] != '+') || rest[1] != ' ') return std::nullopt;
  out.bullet = rest.substr(0, 2);
  rest = rest.substr(2);
  if (rest.size() < 3) return std::nullopt;
  std::string_view box = rest.substr(0, 3);
  if (box == "[ ]")
    out.checked = false;
  else if (box == "[x]" || box == "[X]")
    out.checked = true;
  else
    return std::nullopt;
  // No space is required after the box: "- [x]milk" gives "milk", and "- [ ]" gives an empty text.
  out.text = trim_white_space(rest.substr(3));
  return out;
}

namespace {

// A link target as an item code: an address that names an item (the short
// id in it, or the id on a page of our own), or a plain short id.
std::optional<std::string> item_code(std::string_view target) {
  if (auto code = links::item_code_from_url(target)) return code;
  std::string_view t = trim_white_space(target);
  const std::size_t scheme = t.find("://");
  if (scheme == std::string_view::npos) {
    if (links::looks_like_id(t)) return ascii_upper(t);
    return std::nullopt;
  }
  std::string_view after = t.substr(scheme + 3);
  // The host runs to the first slash, question mark or hash, or to the end. A port stays part of
  // it and takes part in the comparison.
  const std::string host = ascii_lower(after.substr(0, after.find_first_of("/?#")));
  const auto& hosts = links::default_hosts();
  if (host != hosts.app_host && host != hosts.site_host) return std::nullopt;
  return links::item_token_from_url(t);
}

}  // namespace

std::vector<std::string> linked_codes(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find("](", pos);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + 2;
    const std::size_t close = text.find(')', start);
    if (close == std::string_view::npos) break;
    // Targets that name no item are skipped; a code linked twice is listed twice.
    if (auto code = item_code(text.substr(start, close - start))) out.push_back(std::move(*code));
    pos = close;
  }
  return out;
}

bool is_linked_line(std::string_view line) {
  auto c = checkbox(line);
  return c && !linked_codes(c->text).empty();
}

namespace {

enum class Section { None, Goal, Criteria, Rules, Note, Other };

// A "## " heading's section; None for a line that is no heading of level
// one or two.
Section heading(std::string_view line) {
  const std::string_view t = trim_white_space(line);
  if (t.starts_with("# ")) return Section::Other;
  // "### " matches neither test, so a level three heading counts as text of the section it stands
  // in.
  if (!t.starts_with("## ")) return Section::None;
  const std::string title = ascii_lower(trim_white_space(t.substr(3)));
  if (title == "goal" || title == "objectif" || title == "but") return Section::Goal;
  // Both the straight and the typographic apostrophe are accepted. Only ASCII letters are lowered,
  // so an accented capital does not match.
  if (title == "acceptance criteria" || title == "critères d'acceptation" || title == "critères d’acceptation")
    return Section::Criteria;
  if (title == "business rules" || title == "règles métier" || title == "règles de gestion") return Section::Rules;
  if (title == "release note" || title == "release notes" || title == "note de version" || title == "notes de version")
    return Section::Note;
  return Section::Other;
}

// "EN: text" (or FR), after an optional bullet; the text must not be blank.
bool language_line(std::string_view line, std::string_view tag) {
  std::string_view t = trim_white_space(line);
  for (std::string_view bullet : {"- ", "* ", "+ "})
    if (t.starts_with(bullet)) t = trim_white_space(t.substr(bullet.size()));
  for (std::string_view mark : {"**", "__"})
    if (t.starts_with(mark)) t.remove_prefix(mark.size());
  if (t.size() < tag.size() + 1 || ascii_lower(t.substr(0, tag.size())) != ascii_lower(tag)) return false;
  t.remove_prefix(tag.size());
  // Emphasis may close before or after the colon. "- **EN:** Faster sync" loses the bullet, the
  // stars, the tag, the colon and the last stars, leaving "Faster sync"; "- **EN:**" leaves
  // nothing and fails.
  for (std::string_view mark : {"**", "__"})
    if (t.starts_with(mark)) t.remove_prefix(mark.size());
  if (!t.starts_with(":")) return false;
  t.remove_prefix(1);
  for (std::string_view mark : {"**", "__"})
    if (t.starts_with(mark)) t.remove_prefix(mark.size());
  return !trim_white_space(t).empty();
}

}  // namespace

std::vector<RefinementGap> refinement_gaps(std::string_view description, bool bridge_wrote) {
  if (trim_white_space(description).empty()) return {RefinementGap::Description};
  if (bridge_wrote && description.find("qor-stavel:") != std::string_view::npos) return {};
  bool goal = false, criteria = false, rules = false, en = false, fr = false;
  Section at = Section::None;
  bool fenced = false;
  std::size_t start = 0;
  // The last line sets start to size + 1, which ends the loop. The empty line after a final line
  // break is still visited and counts for nothing.
  while (start <= description.size()) {
    std::size_t end = description.find('\n', start);
    if (end == std::string_view::npos) end = description.size();
    std::string_view line = description.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    const std::string_view t = trim_white_space(line);
    // Within a fence a "## " line is not taken as a heading, so sample text cannot switch the
    // section. Its lines still count as content of the current one.
    if (t.starts_with("```") || t.starts_with("~~~")) fenced = !fenced;
    if (!fenced) {
      if (Section h = heading(line); h != Section::None) {
        // The heading itself is not content, so a bare "## Goal" leaves the gap open. The flags
        // are never reset, so a section split in two adds up.
        at = h;
        continue;
      }
    }
    if (t.empty()) continue;
    switch (at) {
      case Section::Goal: goal = true; break;
      case Section::Criteria: criteria = criteria || checkbox(line).has_value(); break;
      case Section::Rules: rules = true; break;
      case Section::Note:
        en = en || language_line(line, "EN");
        fr = fr || language_line(line, "FR");
        break;
      default: break;
    }
  }
  std::vector<RefinementGap> gaps;
  if (!goal) gaps.push_back(RefinementGap::Goal);
  if (!criteria) gaps.push_back(RefinementGap::AcceptanceCriteria);
  if (!rules) gaps.push_back(RefinementGap::BusinessRules);
  if (!en || !fr) gaps.push_back(RefinementGap::ReleaseNote);
  return gaps;
}

}  // namespace orvane::checklist
