/*
 * Reads one line by hand into views of the caller's buffer, and scans text for `](target)` pairs,
 * turning a target into an item code where it names one; is_linked_line chains the two.
 */
#include "store/checklist.h"

#include "model/links.h"
#include "base/text.h"

namespace orvane::checklist {

std::optional<ChecklistLine> checkbox(std::string_view line) {
  ChecklistLine out;
  out.line = line;
  std::size_t i = 0;
  // next_scalar moves j past one whole code point, so i stays on a boundary and indent counts
  // bytes: two no-break spaces give 4.
  while (i < line.size()) {
    std::size_t j = i;
    if (!is_white_space(next_scalar(line, j))) break;
    i = j;
  }
  out.indent = i;
  std::string_view rest = line.substr(i);
  // One space is taken after the bullet: "-  [ ] a" leaves " [ " as the box and is refused below.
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
  // With no path, find_first_of gives npos and substr takes all that is left as the host.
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
    // The first closing parenthesis ends the target; text after an unclosed link is not searched.
    const std::size_t close = text.find(')', start);
    if (close == std::string_view::npos) break;
    if (auto code = item_code(text.substr(start, close - start))) out.push_back(std::move(*code));
    pos = close;
  }
  return out;
}

bool is_linked_line(std::string_view line) {
  auto c = checkbox(line);
  return c && !linked_codes(c->text).empty();
}

}  // namespace orvane::checklist
