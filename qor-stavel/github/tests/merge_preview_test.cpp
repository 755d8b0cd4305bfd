// The merge preview's pieces that a run against a served repository does
// not reach: merge-tree outputs git gives rarely, the checks on what goes
// into git's arguments, and the private folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "github_app/merge_preview.h"

namespace qor_stavel {
namespace {

using namespace std::string_literals;

TEST(MergePreviewPieces, ConflictPathsFromMergeTreeOutput) {
  auto paths = read_conflict_paths("1234abcd\0b.txt\0a.txt\0a.txt\0\0Auto-merging a.txt\0CONFLICT (content)\0"s);
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, (std::vector<std::string>{"a.txt", "b.txt"}));
  // Paths up to the end of the output when no message part follows.
  paths = read_conflict_paths("1234abcd\0d\xc3\xa4/x\0"s);
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, (std::vector<std::string>{"d\xc3\xa4/x"}));
  for (const std::string& out : {"1234abcd\0"s, "1234abcd"s, ""s, "1234abcd\0\0a.txt\0"s}) {
    auto none = read_conflict_paths(out);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text, "merge preview reported conflicts without paths");
  }
  auto bad = read_conflict_paths("1234abcd\0\xff.txt\0"s);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "merge preview returned non-UTF8 paths");
}

TEST(MergePreviewPieces, ShasAndBranchNames) {
  EXPECT_TRUE(is_object_sha(std::string(40, 'a')));
  EXPECT_TRUE(is_object_sha(std::string(64, 'F')));
  for (const std::string& s : {std::string(39, 'a'), std::string(41, 'a'), std::string(63, '0'), "g" + std::string(39, 'a'),
                              ""s, "-" + std::string(39, 'a')})
    EXPECT_FALSE(is_object_sha(s)) << s;
  for (const char* ok : {"main", "release/1.2", "feat/\xc3\xa4-b", "-x", "a.b", "v1@x"})
    EXPECT_TRUE(is_branch_name(ok)) << ok;
  for (const char* bad : {"", "@", "/main", "main/", "a//b", "a..b", ".hidden", "a/.b", "x.lock", "a/x.lock/b", "end.",
                          "a b", "a:b", "a~1", "a^", "a?", "a*", "a[", "a\\b", "a@{1}", "a\tb", "a\x7f"})
    EXPECT_FALSE(is_branch_name(bad)) << bad;
}

TEST(MergePreviewPieces, FolderIsPrivateAndNeverReused) {
  auto first = next_preview_dir();
  auto second = next_preview_dir();
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string prefix = "qor-stavel-merge-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(first->filename().string().starts_with(prefix));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), std::filesystem::temp_directory_path());

  ASSERT_TRUE(make_preview_dir(*first).ok());
  struct stat st{};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder already there (another user's, holding a git config that
  // would take the token) is refused, not used.
  std::ofstream(*first / "config") << "[http]\n";
  auto again = make_preview_dir(*first);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "cannot create merge preview directory");
  std::filesystem::create_directory_symlink(*first, *second);
  EXPECT_FALSE(make_preview_dir(*second).ok());
  std::filesystem::remove(*second);
  remove_preview_dir(*first);
  EXPECT_FALSE(std::filesystem::exists(*first));
  remove_preview_dir(*first);  // a second removal is ignored
}

TEST(MergePreviewPieces, GitThatCannotStart) {
  auto dir = next_preview_dir();
  ASSERT_TRUE(dir.ok());
  // The folder is not there: git cannot be started in it.
  auto run = run_preview_git(*dir, "https://github.com", "x", {"--version"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().text, "cannot run git merge preview");
}

}  // namespace
}  // namespace qor_stavel
