// Settings fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

namespace orvane::runner {

// The pinned version of the qor-stavel program this runner runs.
inline constexpr std::string_view kPinnedStavelVersion = "2.3.0";

// The runner's own version, the one "--version" prints.
std::string_view runner_version();
// "orvane-runner 0.37.0 (qor-stavel 2.3.0)"
std::string version_line();
// The text of config/update_public_keys as it was at build time.
std::string_view builtin_update_keys();
// The text of config/release-notes.json as it was at build time.
std::string_view builtin_release_notes();
// The texts of config/google_client_id_desktop, google_client_secret_desktop
// and dropbox_app_key as they were at build time (empty unless filled).
std::string_view builtin_google_client_id();
std::string_view builtin_google_client_secret();
std::string_view builtin_dropbox_app_key();
// Scheme and host of the default self-update feed.
std::string_view default_feed_base();

}  // namespace orvane::runner
