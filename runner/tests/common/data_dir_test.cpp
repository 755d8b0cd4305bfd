/*
 * Checks how the data folder and the cache folder are chosen from environment variables. The table
 * tests hand in a lookup backed by a map, so the real environment plays no part and an absent
 * variable (nullopt) stays distinct from an empty one. The last test calls data_dir() without a
 * lookup, which makes it read the process environment.
 */
#include "common/data_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace orvane::runner {
namespace {

// The order is ORVANE_DATA_DIR, XDG_DATA_HOME, LOCALAPPDATA, HOME. An empty ORVANE_DATA_DIR still
// decides, while an empty XDG_DATA_HOME is passed over. With nothing set, "." stands in for HOME.
TEST(DataDir, FirstVariableThatCountsDecides) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string folder;
  } cases[] = {
      {{{"ORVANE_DATA_DIR", "/d"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/d"},
      {{{"ORVANE_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}}, ""},  // the current folder
      {{{"XDG_DATA_HOME", "/x"}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/x/orvane"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/orvane"},
      {{{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/l/Orvane"},
      {{{"HOME", "/h"}}, "/h/.local/share/orvane"},
      {{}, "./.local/share/orvane"},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(data_dir(lookup), std::filesystem::path(c.folder));
  }
}

// Unlike the data folder, there is no fallback to ".": without XDG_CACHE_HOME, a missing or empty
// HOME gives nullopt.
TEST(DataDir, CacheFolder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<std::string> folder;
  } cases[] = {
      {{{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/orvane"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, "/h/.cache/orvane"},
      {{{"HOME", "/h"}}, "/h/.cache/orvane"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto got = cache_dir(lookup);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.folder);
  }
}

TEST(DataDir, ReadsTheProcessEnvironment) {
  ::setenv("ORVANE_DATA_DIR", "/tmp/orvane-data-dir-test", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/tmp/orvane-data-dir-test"));
  // A value that is not UTF-8 does not count.
  ::setenv("ORVANE_DATA_DIR", "/tmp/\xff", 1);
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/tmp/xdg/orvane"));
  ::unsetenv("ORVANE_DATA_DIR");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orvane::runner
