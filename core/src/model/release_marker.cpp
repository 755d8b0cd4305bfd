#include "model/release_marker.h"

#include <vector>

#include "base/text.h"

namespace orvane {

std::optional<std::string> release_marker_word(std::string_view words, std::string_view key) {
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
      if (version && release_marker_word(body, "product")) return version;
    }
  }
  const std::vector<std::string_view> words = text_words(title);
  if (words.size() == 3 && words[0] == "Release" && words[2].substr(0, 1) == "v") return std::string(words[2]);
  return std::nullopt;
}

}  // namespace release

}  // namespace orvane
