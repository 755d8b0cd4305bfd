// Folding for comparison: the text lower-cased, with accented Latin letters
// reduced to their base letter, so "Café" and "cafe" compare equal. Texts
// are UTF-8; malformed bytes fold to U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

std::string fold_text(std::string_view s);

}  // namespace orvane
