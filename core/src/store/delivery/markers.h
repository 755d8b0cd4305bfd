// The delivery process's markers in comment texts: the bridge writes them
// and reads them back, so a forged one would be taken as the bridge's word.
#pragma once

#include <string_view>

namespace orvane::store {

// The text holds "qor-stavel:" anywhere.
bool has_bridge_marker(std::string_view text);
// After its leading white space, the text begins with
// "<!-- qor-stavel:verdict " (with the blank).
bool is_verdict_marker(std::string_view text);

}  // namespace orvane::store
