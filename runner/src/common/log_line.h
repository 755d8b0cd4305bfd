// What a log line may carry of a value that came from outside (a request,
// a peer, a shared folder): one line of plain text, whatever was sent.
#pragma once

#include <string>
#include <string_view>

namespace orvane::runner {

// `text` without its control characters (U+0000..U+001F, U+007F..U+009F),
// then 200 characters at most: it cannot end the line it is printed in,
// start a forged one or steer a terminal.
std::string log_safe(std::string_view text);

}  // namespace orvane::runner
