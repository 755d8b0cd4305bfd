// The context generated from a built web folder (the tests' small page, or
// the real web/dist where one was built): every file by its path, "/" as
// the index page, the scripts' digests as openssl gives them, the policy
// built from them; and the permission table of the shell's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/context.h"

namespace orvane::desktop {
namespace {

namespace fsys = std::filesystem;

// ORVANE_CONTEXT_DIST has to be defined by the build, as nothing here gives it a default; the
// expected values below are read from this folder at run time.
fsys::path fixture() { return ORVANE_CONTEXT_DIST; }

// Binary mode keeps line endings as they are on disk, so the result can be compared byte for byte.
// A file that can't be opened gives an empty string, not an error.
std::string read(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Collects the command's standard output in pieces and drops trailing newlines. The exit status
// isn't looked at: a command that fails shows up only through its output, and one that can't be
// started gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Directory iteration has no fixed order, so the sort is what lets callers compare whole lists.
// Paths use forward slashes on every platform and start with "/", as asset paths do.
std::vector<std::string> files_of(const fsys::path& root) {
  std::vector<std::string> paths;
  for (const auto& e : fsys::recursive_directory_iterator(root))
    if (e.is_regular_file()) paths.push_back("/" + fsys::relative(e.path(), root).generic_string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The raw digest goes through base64, where -A keeps it on one line, and is wrapped in the quotes
// a policy source needs.
std::string openssl_digest(const fsys::path& file) {
  return "'sha256-" + run("openssl dgst -sha256 -binary '" + file.string() + "' | openssl base64 -A") + "'";
}

TEST(Context, EveryFileOfTheFolderIsAnAssetByItsPath) {
  const auto paths = files_of(fixture());
  for (const auto& path : paths) {
    auto a = find_asset(path);
    ASSERT_TRUE(a) << path;
    // The leading "/" must go: joining a folder with an absolute path would discard the folder.
    EXPECT_EQ(a->bytes, read(fixture() / path.substr(1))) << path;
  }
  // The loop shows no file is missing; equal counts show nothing extra is embedded, so "/" can't
  // be an additional entry of its own.
  EXPECT_EQ(embedded_assets().size(), paths.size());
  ::testing::Test::RecordProperty("paths", static_cast<int>(paths.size()));
  auto index = find_asset("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->bytes, read(fixture() / "index.html"));
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  // Query and fragment play no part in the lookup.
  EXPECT_EQ(find_asset("/index.html?x=1#y")->bytes, index->bytes);
  EXPECT_FALSE(find_asset("/missing.js"));
  EXPECT_FALSE(find_asset("/../index.html"));
  for (const auto& path : paths) {
    if (fsys::path(path).extension() == ".js") {
      EXPECT_EQ(find_asset(path)->content_type, "text/javascript; charset=utf-8") << path;
    }
  }
}

TEST(Context, ScriptDigestsAreOpensslsAndMakeThePolicy) {
  std::vector<std::string> want;
  for (const auto& path : files_of(fixture())) {
    if (fsys::path(path).extension() == ".js") {
      want.push_back(openssl_digest(fixture() / path.substr(1)));
    }
  }
  ::testing::Test::RecordProperty("digests", static_cast<int>(want.size()));
  // Without this, a folder with no scripts would pass by comparing two empty lists.
  ASSERT_FALSE(want.empty());
  // Vector equality includes order, so the digests must come in the sorted order of their paths.
  EXPECT_EQ(script_digests(), want);
  std::string sources;
  for (const auto& d : want) {
    // 8 characters for the opening quote and "sha256-", 44 for 32 bytes in base64, 1 for the
    // closing quote: 53. An openssl that printed nothing would leave 9.
    EXPECT_EQ(d.size(), 53u);
    sources += " " + d;
  }
  const std::string csp = content_security_policy();
  // The match runs from the directive's name to its semicolon, so one more source or another order
  // fails.
  EXPECT_NE(csp.find("script-src 'self'" + sources + " 'wasm-unsafe-eval';"), std::string::npos) << csp;
  // Inline code only for styles, never for scripts.
  const auto inline_at = csp.find("'unsafe-inline'");
  // First and last occurrence agree, so there is at most one. "style-src 'self' " is 17 characters
  // long, which puts that one inside the style directive; if it were absent, the next check would
  // fail.
  EXPECT_EQ(csp.rfind("'unsafe-inline'"), inline_at);
  EXPECT_EQ(csp.find("style-src 'self' 'unsafe-inline';"), inline_at - 17) << csp;
}

TEST(Context, PermissionTableOpensTheShellsCommandsToTheMainWindowsOwnPages) {
  const auto& table = permission_table();
  // An exact count, to be changed together with the table.
  EXPECT_EQ(table.size(), 98u);
  std::vector<std::string> names;
  for (const auto& p : table) {
    names.push_back(p.command);
    EXPECT_EQ(p.window, "main") << p.command;
    EXPECT_TRUE(p.local_only) << p.command;
    EXPECT_EQ(p.command.rfind("plugin:", 0), 0u) << p.command;
  }
  std::sort(names.begin(), names.end());
  // Sorting puts equal names side by side, so this finds any command listed twice.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const char* c : {"plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize",
                        "plugin:window|start_dragging", "plugin:notification|request_permission",
                        "plugin:notification|is_permission_granted", "plugin:app|version", "plugin:tray|set_menu",
                        "plugin:resources|close", "plugin:path|resolve_directory"})
    EXPECT_TRUE(permission_allows(c, "main", true)) << c;
  // The first rows take a command allowed above and change only the window or the embedded flag;
  // the last changes only the case of one letter, as names must match exactly.
  struct Case {
    const char* command;
    const char* window;
    bool embedded;
  };
  // Another window, a remote page, the plugins the page reaches through
  // the desktop's own commands, and a desktop command by that name.
  for (const Case& c : {Case{"plugin:window|close", "second", true}, Case{"plugin:window|close", "", true},
                        Case{"plugin:window|close", "main", false}, Case{"plugin:app|version", "main", false},
                        Case{"plugin:updater|check", "main", true}, Case{"plugin:autostart|enable", "main", true},
                        Case{"plugin:notification|notify", "main", true}, Case{"plugin:dialog|message", "main", true},
                        Case{"plugin:deep-link|get_current", "main", true}, Case{"facts_load", "main", true},
                        Case{"plugin:window|Close", "main", true}})
    EXPECT_FALSE(permission_allows(c.command, c.window, c.embedded)) << c.command << " " << c.window;
}

TEST(Context, PackageAndPluginSettings) {
  const PackageInfo& p = package_info();
  EXPECT_EQ(p.product_name, "Orvane");
  EXPECT_EQ(p.version, "0.37.0");
  EXPECT_EQ(p.package_name, "orvane-desktop");
  EXPECT_FALSE(p.description.empty());
  EXPECT_TRUE(p.authors.empty());
  const PluginSettings& s = plugin_settings();
  EXPECT_EQ(s.deep_link_schemes, std::vector<std::string>{"orvane"});
  // ASSERT, not EXPECT, because the lines below index the first element.
  ASSERT_EQ(s.updater_endpoints.size(), 1u);
  EXPECT_EQ(s.updater_endpoints[0].rfind("https://", 0), 0u) << s.updater_endpoints[0];
  EXPECT_TRUE(s.updater_endpoints[0].ends_with("/updates/desktop/latest.json")) << s.updater_endpoints[0];
  EXPECT_EQ(s.windows_install_mode, "passive");
  // The first key line of the build's key list, whole; none in a build without keys.
  std::string first;
  std::istringstream keys(read(ORVANE_UPDATE_KEYS_FILE));
  // Testing first before reading stops the loop at the first key: "# note", "", "abc" gives "abc".
  // A missing or empty list leaves it empty, and the key must then be empty too.
  for (std::string line; first.empty() && std::getline(keys, line);)
    if (!line.empty() && line[0] != '#') first = line;
  EXPECT_EQ(s.updater_public_key, first);
}

#ifdef ORVANE_CONTEXT_PAGE
// The real page: its two pages, icons, scripts, styles and the core.
TEST(Context, ThePagesFilesAndScripts) {
  // Kept in sorted order, since it is compared with the sorted listing; a new file goes in at its
  // sorted place.
  const std::vector<std::string> want = {
      "/apple-touch-icon.png", "/assets/code.css",     "/assets/code.js",     "/assets/i18n.js",
      "/assets/index.js",      "/assets/main.css",     "/assets/main.js",     "/core/orvane_wasm.js",
      "/core/orvane_wasm.wasm", "/dropbox-code.html",  "/favicon.svg",        "/icon-192.png",
      "/icon-512.png",         "/index.html"};
  EXPECT_EQ(files_of(fixture()), want);
  EXPECT_EQ(embedded_assets().size(), 14u);
  // Four scripts under /assets and one under /core; the .wasm file gets no digest.
  EXPECT_EQ(script_digests().size(), 5u);
  EXPECT_EQ(find_asset("/core/orvane_wasm.wasm")->content_type, "application/wasm");
  EXPECT_EQ(find_asset("/icon-512.png")->content_type, "image/png");
}
#endif

}  // namespace
}  // namespace orvane::desktop
