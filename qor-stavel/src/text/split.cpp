/*
 * Cuts texts at a separator through one shared walk, whose callback decides on empty segments:
 * title_words skips them, leading_segments stops there.
 */
#include "text/split.h"

namespace qor_stavel {

namespace {

// The callback returns false to end the walk. An empty text still yields one empty segment, and
// "a/" yields "a" and then "".
template <class F>
void each_segment(std::string_view text, char separator, F&& f) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find(separator, from);
    if (!f(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from))) return;
    if (end == std::string_view::npos) return;
    from = end + 1;
  }
}

}  // namespace

std::vector<std::string> title_words(std::string_view text, char separator) {
  std::vector<std::string> out;
  each_segment(text, separator, [&](std::string_view s) {
    if (!s.empty()) {
      std::string word(s);
      if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
      out.push_back(std::move(word));
    }
    return true;
  });
  return out;
}

std::vector<std::string> leading_segments(std::string_view text, char separator) {
  std::vector<std::string> out;
  each_segment(text, separator, [&](std::string_view s) {
    // With '/' as separator, "a//b" gives just "a".
    if (s.empty()) return false;
    out.emplace_back(s);
    return true;
  });
  return out;
}

}  // namespace qor_stavel
