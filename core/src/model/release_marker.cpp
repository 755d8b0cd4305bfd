/*
 * Finds the version of a release item and cleans its description for display. release_marker reads
 * the hidden comment through release_marker_word and falls back to the title;
 * release_description_shown works on its own, first cutting marker comments, then marker lines.
 */
#include "model/release_marker.h"

#include <vector>

#include "base/text.h"
#include "model/line_scan.h"

namespace orvane {

std::optional<std::string> release_marker_word(std::string_view words, std::string_view key) {
  // The "=" is part of the match, so the key "version" does not match a word such as "versions=2".
  const std::string head = std::string(key) + "=";
  for (std::string_view w : text_words(words)) {
    if (w.substr(0, head.size()) != head) continue;
    if (w.size() == head.size()) return std::nullopt;
    return std::string(w.substr(head.size()));
  }
  return std::nullopt;
}

namespace release {

std::optional<std::string> release_marker(std::string_view title, std::string_view description) {
  constexpr std::string_view kOpen = "<!-- qor-stavel:release ";
  if (const std::size_t at = description.find(kOpen); at != std::string_view::npos) {
    const std::string_view rest = description.substr(at + kOpen.size());
    if (const std::size_t end = rest.find("-->"); end != std::string_view::npos) {
      const std::string_view body = rest.substr(0, end);
      auto version = release_marker_word(body, "version");
      // The product must be present, though its value is not used. An unclosed or incomplete
      // marker falls through to the title.
      if (version && release_marker_word(body, "product")) return version;
    }
  }
  const std::vector<std::string_view> words = text_words(title);
  // "Release shop v1.4.0" gives "v1.4.0", with its "v" kept; a title of more or fewer than three
  // words gives nothing.
  if (words.size() == 3 && words[0] == "Release" && words[2].substr(0, 1) == "v") return std::string(words[2]);
  return std::nullopt;
}

std::string release_description_shown(std::string_view description) {
  std::string text;
  for (std::size_t at = 0;;) {
    std::size_t open = description.find("<!-- ", at);
    while (open != std::string_view::npos) {
      const std::string_view head = description.substr(open + 5);
      // Other comments are passed over and stay in the text.
      if (head.starts_with("qor-stavel:") || head.starts_with("orvane:")) break;
      open = description.find("<!-- ", open + 1);
    }
    const std::size_t close = open == std::string_view::npos ? open : description.find("-->", open);
    // No marker is left, or it has no end: the rest is kept whole.
    if (close == std::string_view::npos) {
      text.append(description.substr(at));
      break;
    }
    text.append(description.substr(at, open - at));
    at = close + 3;
  }
  std::string out;
  bool first = true;
  for (std::string_view line : text_lines(text)) {
    // The first line is kept even if it starts like a marker.
    const bool marker = !first && line_scan::trim_start(line).starts_with("qor-stavel:");
    first = false;
    if (marker) continue;
    if (!out.empty()) out += '\n';
    out.append(line);
  }
  return std::string(trim_white_space(out));
}

}  // namespace release

}  // namespace orvane
