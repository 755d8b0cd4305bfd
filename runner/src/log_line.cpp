/*
 * Makes text fit for one log line by dropping control characters and keeping at most its first 200
 * characters.
 */
#include "log_line.h"

#include "secrets.h"

namespace orvane::runner {

std::string log_safe(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080 to U+009F take two bytes in UTF-8, so both go: C2 85 is dropped, C2 A0 stays.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      ++i;
      continue;
    }
    clean += static_cast<char>(c);
  }
  return first_chars(clean, 200);
}

}  // namespace orvane::runner
