// The application context: what the window needs before it opens. The
// window's settings and the program's identity are written here; the
// embedded page (every file of the built web folder, brotli-compressed)
// and its script digests are generated at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Orvane";
  int width = 1200, height = 780;
  int min_width = 380, min_height = 560;
};

inline constexpr std::string_view kProductName = "Orvane";
inline constexpr std::string_view kIdentifier = "com.brennick.orvane.desktop";
inline constexpr std::string_view kScheme = "orvane";

// The program as its package describes it; the version is the build's,
// the one the web interface shows.
struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
};
const PackageInfo& package_info();

// The settings of the deep-link and updater parts: the schemes routed to
// the program, the update feed's address (its host a build setting), the
// first built-in update key (the base64 of its public-key file, empty when
// the build has none) and how an update installs on Windows.
struct PluginSettings {
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_public_key;
  std::string windows_install_mode;
};
const PluginSettings& plugin_settings();

struct EmbeddedAsset {
  std::string_view path;        // "/index.html", "/assets/…"
  std::string_view compressed;  // brotli
};

// Generated.
const std::vector<EmbeddedAsset>& embedded_assets();
// "'sha256-…'" of each script asset.
const std::vector<std::string>& script_digests();

struct Asset {
  std::string bytes;
  std::string content_type;
};

// The asset of a request path ("/" is "/index.html"; a query or fragment
// is ignored); none when the table has no such path.
std::optional<Asset> find_asset(std::string_view path);
// Scripts only from the embedded origin and the digests, no inline script,
// WebAssembly compiled; no other origin reached.
std::string content_security_policy();

// The shell's own commands ("plugin:<group>|<command>") the page may call:
// every entry for the window "main" and the program's embedded pages only
// (never a remote address); nothing is denied by name, what is not listed
// is refused. The desktop's commands are not governed by this table.
struct Permission {
  std::string command;
  std::string_view window = "main";
  bool local_only = true;
};
const std::vector<Permission>& permission_table();
// Whether the page of `window` (embedded content or not) may call `command`.
bool permission_allows(std::string_view command, std::string_view window, bool embedded_content);

}  // namespace orvane::desktop
