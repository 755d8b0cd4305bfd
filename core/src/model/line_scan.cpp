/*
 * Splits texts into lines, trims them and reads numbers without copying: the views returned by
 * lines and trim_start point into the caller's text, which has to outlive them.
 */
#include "model/line_scan.h"

#include <limits>

#include "base/text.h"

namespace orvane::line_scan {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    // Only a line ended by a line feed loses its carriage return: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // next_scalar moves j past one character; i follows only once that character proves to be
    // white space.
    std::size_t j = i;
    if (!is_white_space(next_scalar(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, as the product could wrap. With n = 1844674407370955161, a digit
    // 5 just fits and a digit 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace orvane::line_scan
