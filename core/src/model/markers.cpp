/*
 * Finds markers in free text by plain string search and takes their key=value words apart. The
 * qa_verdict readers accept a marker only at the start of a comment body and answer with the text
 * behind its "-->". They walk the comments from the back, so callers must pass them oldest first.
 * The store::releases readers look inside longer texts: any_marker searches everywhere, while
 * marker_fields and has_marker share each_line_marker, which wants the marker at the start of a
 * line.
 */
#include "model/markers.h"

#include "base/text.h"
#include "model/line_scan.h"
#include "model/release_marker.h"

namespace orvane {

namespace {

// The text after the marker that opens the body, trimmed.
std::string_view after_marker(std::string_view body) {
  const std::string_view t = line_scan::trim_start(body);
  const std::size_t end = t.find("-->");
  // An unclosed marker yields an empty view, not the raw marker text. The result points into body
  // and lives no longer than it.
  return trim_white_space(end == std::string_view::npos ? std::string_view() : t.substr(end + 3));
}

store::releases::MarkerFields fields_of(std::string_view words) {
  store::releases::MarkerFields out;
  for (std::string_view w : text_words(words)) {
    // The split is at the first "=", so "a=b=c" gives key "a" with value "b=c"; words without "="
    // are skipped.
    const std::size_t eq = w.find('=');
    if (eq == std::string_view::npos) continue;
    out[std::string(w.substr(0, eq))] = std::string(w.substr(eq + 1));
  }
  return out;
}

constexpr std::string_view kInvalid = "<!-- qor-stavel:verdict-invalid ";
constexpr std::string_view kIgnored = "<!-- qor-stavel:verdict-ignored ";

}  // namespace

namespace qa_verdict {

std::optional<std::string> marker_field(std::string_view text, std::string_view prefix, std::string_view key) {
  const std::string_view t = line_scan::trim_start(text);
  if (!t.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = t.substr(prefix.size());
  const std::size_t end = rest.find("-->");
  if (end == std::string_view::npos) return std::nullopt;
  return release_marker_word(rest.substr(0, end), key);
}

std::optional<std::vector<std::string>> invalid_errors(const std::vector<GhComment>& comments,
                                                       std::string_view candidate) {
  for (auto it = comments.rbegin(); it != comments.rend(); ++it) {
    // Comparing with a filled optional makes a missing marker or key unequal to every candidate,
    // even an empty one.
    if (marker_field(it->body, kInvalid, "candidate") != std::optional<std::string>(candidate)) continue;
    const std::string_view text = after_marker(it->body);
    std::vector<std::string> errors;
    bool bullets = false;
    for (std::string_view line : text_lines(text)) {
      const std::string_view l = line_scan::trim_start(line);
      if (!l.starts_with("- ")) continue;
      // Set before the emptiness test: a list of blank bullets gives an empty vector, and the text
      // is not then taken as one error, as prose without bullets is.
      bullets = true;
      const std::string_view e = trim_white_space(l.substr(2));
      if (!e.empty()) errors.emplace_back(e);
    }
    if (!bullets && !text.empty()) errors.emplace_back(text);
    return errors;
  }
  return std::nullopt;
}

std::optional<std::string> ignored_reason(const std::vector<GhComment>& comments, std::string_view candidate,
                                          std::string_view comment_id) {
  for (auto it = comments.rbegin(); it != comments.rend(); ++it) {
    if (marker_field(it->body, kIgnored, "candidate") != std::optional<std::string>(candidate) ||
        marker_field(it->body, kIgnored, "comment") != std::optional<std::string>(comment_id))
      continue;
    std::string_view text = after_marker(it->body);
    // Cuts a lead-in that names the candidate: for rc.1, "Ignored `rc.1`: flaky test." becomes
    // "flaky test" once the full stop is gone as well. Without the lead-in the whole text is the
    // reason.
    const std::string named = "`" + std::string(candidate) + "`: ";
    if (const std::size_t at = text.find(named); at != std::string_view::npos) text = text.substr(at + named.size());
    text = trim_white_space(text);
    while (text.ends_with('.')) text.remove_suffix(1);
    text = trim_white_space(text);
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace qa_verdict

bool is_verdict_marker(std::string_view text) { return line_scan::trim_start(text).starts_with("<!-- qor-stavel:verdict "); }

namespace store::releases {

std::optional<MarkerFields> any_marker(std::string_view text, std::string_view kind) {
  const std::string head = ":" + std::string(kind) + " ";
  const std::size_t at = text.find(head);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + head.size());
  // The cuts end the comment form at "-->", the line form at the newline and inline code at the
  // backtick. Where a delimiter is missing, find gives npos and substr keeps everything.
  rest = rest.substr(0, rest.find("-->"));
  rest = rest.substr(0, rest.find_first_of("\n`"));
  return fields_of(rest);
}

namespace {

// Each line marker of the kind: the rest of its line, cut at "`" and "-->".
template <class F>
bool each_line_marker(std::string_view text, std::string_view kind, F f) {
  // The head begins with a newline, which is why a marker on the first line is not seen. rest
  // stops before the next newline, so a marker on the very next line is still found.
  const std::string head = "\nqor-stavel:" + std::string(kind) + " ";
  for (std::size_t at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
    std::string_view rest = text.substr(at + head.size());
    rest = rest.substr(0, rest.find('\n'));
    rest = rest.substr(0, rest.find('`'));
    rest = rest.substr(0, rest.find("-->"));
    if (f(rest)) return true;
  }
  return false;
}

}  // namespace

std::optional<MarkerFields> marker_fields(std::string_view text, std::string_view kind) {
  std::optional<MarkerFields> out;
  each_line_marker(text, kind, [&](std::string_view rest) {
    // Returning true stops at the first marker; one without attributes still gives an engaged,
    // empty map.
    out = fields_of(rest);
    return true;
  });
  return out;
}

bool has_marker(std::string_view text, std::string_view kind, std::string_view key, std::string_view value) {
  return each_line_marker(text, kind, [&](std::string_view rest) {
    for (std::string_view w : text_words(rest)) {
      const std::size_t eq = w.find('=');
      if (eq != std::string_view::npos && w.substr(0, eq) == key && w.substr(eq + 1) == value) return true;
    }
    return false;
  });
}

std::vector<std::string> csv(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::size_t start = 0;
  while (start <= value->size()) {
    const std::size_t comma = value->find(',', start);
    const std::size_t end = comma == std::string::npos ? value->size() : comma;
    // An empty part has end equal to start, so "a,,b," gives "a" and "b".
    if (end > start) out.push_back(value->substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace store::releases
}  // namespace orvane
