// The context generated from the tests' small page: every file by its
// path, "/" as the index page, the scripts' digests as openssl gives them,
// and the policy built from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/context.h"

namespace orvane::desktop {
namespace {

namespace fsys = std::filesystem;

fsys::path fixture() { return ORVANE_FIXTURE_DIST; }

std::string read(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Context, EveryFileOfTheFolderIsAnAssetByItsPath) {
  std::size_t files = 0;
  for (const auto& e : fsys::recursive_directory_iterator(fixture())) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fsys::relative(e.path(), fixture()).generic_string();
    auto a = find_asset(path);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->bytes, read(e.path())) << path;
  }
  EXPECT_EQ(embedded_assets().size(), files);
  auto index = find_asset("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->bytes, read(fixture() / "index.html"));
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(find_asset("/assets/app-fixture.js?v=1")->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(find_asset("/missing.js"));
  EXPECT_FALSE(find_asset("/../index.html"));
}

TEST(Context, ScriptDigestsAreOpensslsAndMakeThePolicy) {
  std::vector<std::string> want;
  for (const char* js : {"assets/app-fixture.js", "assets/code-fixture.js"})
    want.push_back("'sha256-" +
                   run("openssl dgst -sha256 -binary '" + (fixture() / js).string() + "' | openssl base64 -A") + "'");
  EXPECT_EQ(script_digests(), want);
  for (const auto& d : want) EXPECT_EQ(d.size(), 53u);
  const std::string csp = content_security_policy();
  EXPECT_NE(csp.find("script-src 'self' " + want[0] + " " + want[1] + " 'wasm-unsafe-eval';"), std::string::npos) << csp;
  // Inline code only for styles, never for scripts.
  const auto inline_at = csp.find("'unsafe-inline'");
  EXPECT_EQ(csp.rfind("'unsafe-inline'"), inline_at);
  EXPECT_EQ(csp.find("style-src 'self' 'unsafe-inline';"), inline_at - 17) << csp;
}

}  // namespace
}  // namespace orvane::desktop
