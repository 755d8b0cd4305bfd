/*
 * Splits form text into pairs at "&" and "=" and only then decodes the parts, so an encoded "%26"
 * or "%3D" stays data.
 */
#include "base/form.h"

#include "base/text.h"

namespace orvane {

std::string decode_form_text(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked once all bytes are in place, since one character may span several escapes, as "%C3%A9"
  // does for é.
  return utf8_lossy(bytes);
}

std::unordered_map<std::string, std::string> parse_form(std::string_view text) {
  std::unordered_map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view piece = text.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // A piece without "=" is a name with an empty value; "a=b=c" splits at the first "=", into "a"
    // and "b=c".
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out[decode_form_text(name)] = decode_form_text(value);
  }
  return out;
}

}  // namespace orvane
