// Settings fixed when the program is built.
#pragma once

#include <string_view>

namespace orvane::runner {

// The runner's own version, the one "--version" prints.
std::string_view runner_version();
// The text of config/update_public_keys as it was at build time.
std::string_view builtin_update_keys();
// The text of config/release-notes.json as it was at build time.
std::string_view builtin_release_notes();
// Scheme and host of the default self-update feed.
std::string_view default_feed_base();

}  // namespace orvane::runner
