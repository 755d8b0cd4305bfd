#include "text/debug_quote.h"

#include <cstdio>

namespace qor_stavel {

// C1 controls (U+0080..U+009F) are escaped too.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        unsigned code = c;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
          code = static_cast<unsigned char>(s[++i]);  // C1 control
        else if (c >= 0x20 && c != 0x7F)
          code = 0;
        if (code == 0) {
          out.push_back(static_cast<char>(c));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", code);
          out += buf;
        }
      }
    }
  }
  return out + "\"";
}

}  // namespace qor_stavel
