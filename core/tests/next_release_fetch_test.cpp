// The next release's reading from GitHub driven step by step on canned
// answers: what it asks, what it keeps, where it stops on a refusal.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "store/releases/next_release_fetch.h"
#include "support/ok.h"

namespace orvane::release {
namespace {

// Builds a file answer in the shape the fetch reads, with the text as base64. The base64 alphabet
// has no character JSON would need escaped, so plain concatenation gives valid JSON.
std::string contents(std::string_view text) {
  return R"({"encoding":"base64","content":")" + base64::encode(text) + R"("})";
}

// Each round takes the next request, checks its address and feeds the answer the following request
// depends on.
TEST(NextReleaseFetch, ReadsTheRepositoryStepByStep) {
  NextReleaseFetch f("o/r", 1700000000000);
  struct Step {
    const char* url;
    int status;
    std::string body;
  };
  // The order matters, since later addresses are made from earlier answers: "main" becomes the ref
  // and the head of the comparison, v1.0.0 its base, and "changes/" is asked for without its final
  // slash.
  const Step steps[] = {
      {"https://api.github.com/repos/o/r", 200, R"({"default_branch":"main"})"},
      {"https://api.github.com/repos/o/r/releases?per_page=100", 200,
       R"([{"tag_name":"v1.1.0-rc.1","prerelease":true,"published_at":"2024-03-01T00:00:00Z"},
           {"tag_name":"v1.0.0","published_at":"2024-02-01T00:00:00Z"},
           {"tag_name":"v0.9.0","published_at":"2024-01-01T00:00:00Z"}])"},
      {"https://api.github.com/repos/o/r/git/matching-refs/heads/release/", 200,
       R"([{"ref":"refs/heads/release/1.9"},{"ref":"refs/heads/release/1.10"},{"ref":"refs/heads/release/../x"}])"},
      {"https://api.github.com/repos/o/r/contents/.qor-stavel/config.toml?ref=main", 200,
       contents("[release]\nchangelog_dir = \"changes/\"\n")},
      {"https://api.github.com/repos/o/r/contents/changes?ref=main", 200, "[]"},
      {"https://api.github.com/repos/o/r/compare/v1.0.0...main", 200,
       R"({"total_commits":3,"commits":[
           {"sha":"a1","html_url":"https://github.com/o/r/commit/a1","author":{"login":"ann"},
            "commit":{"message":"feat: x (#12)\n\nbody","author":{"date":"2024-02-02T00:00:00Z"}}},
           {"sha":"b2","commit":{"message":"Merge pull request #13 from ann/fix"}}]})"},
  };
  for (const Step& s : steps) {
    auto req = f.next_request("tok");
    ASSERT_TRUE(req) << s.url;
    EXPECT_EQ(req->url, s.url);
    // No partial result is given: it stays empty until the last answer is fed.
    EXPECT_FALSE(f.result());
    ASSERT_OK(f.feed(HttpResponse::text(static_cast<std::uint16_t>(s.status), s.body)));
  }
  EXPECT_FALSE(f.next_request("tok"));
  auto src = f.result();
  ASSERT_TRUE(src);
  EXPECT_EQ(src->default_branch, "main");
  // The prerelease stays in the list although it is passed over as the base.
  ASSERT_EQ(src->releases.size(), 3u);
  EXPECT_EQ(src->releases[0].tag, "v1.1.0-rc.1");
  EXPECT_EQ(src->base, "v1.0.0");
  // The version parts compare as numbers: as text, 1.9 would come after 1.10. The ref with ".." in
  // it is not chosen.
  EXPECT_EQ(src->release_branch, "release/1.10");
  EXPECT_TRUE(src->changelog_folder);
  ASSERT_EQ(src->commits.size(), 2u);
  EXPECT_EQ(src->commits[0].title, "feat: x (#12)");
  // Read from the "(#12)" that ends the title; the second commit's 13 comes from the subject of
  // its merge message instead.
  EXPECT_EQ(src->commits[0].pr, 12u);
  EXPECT_EQ(src->commits[0].author, "ann");
  // 2024-02-02T00:00:00Z in milliseconds.
  EXPECT_EQ(src->commits[0].date, 1706832000000);
  EXPECT_EQ(src->commits[1].pr, 13u);
  EXPECT_TRUE(src->truncated);  // 3 commits, 2 given
  EXPECT_EQ(src->fetched_at, 1700000000000);
  // The JSON form reads back.
  auto back = json::read<ReleaseSource>(json::In(src->to_json()));
  ASSERT_OK(back);
  EXPECT_EQ(back->commits, src->commits);
}

TEST(NextReleaseFetch, NoReleaseNoConfigAndRefusals) {
  NextReleaseFetch f("o/r", 1);
  // A 404 for the repository itself is an error and leaves the step where it was, so the next feed
  // answers the same question again.
  auto refused = f.feed(HttpResponse::text(404, R"({"message":"Not Found"})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(f.step(), NextReleaseFetch::Step::ReadRepository);
  ASSERT_OK(f.feed(HttpResponse::text(200, R"({"default_branch":"dev"})")));
  ASSERT_OK(f.feed(HttpResponse::text(200, "[]")));
  ASSERT_OK(f.feed(HttpResponse::text(404, "{}")));  // no release branch
  ASSERT_OK(f.feed(HttpResponse::text(404, "{}")));  // no configuration: no notes folder
  // With no release there is nothing to compare from, so the default branch's commits are listed
  // instead. No changelog folder is asked for in between, as no configuration named one.
  EXPECT_EQ(f.next_request("t")->url, "https://api.github.com/repos/o/r/commits?sha=dev&per_page=100");
  ASSERT_OK(f.feed(HttpResponse::text(200, R"([{"sha":"c","commit":{"message":"fix: y"}},{"commit":{}}])")));
  auto src = f.result();
  ASSERT_TRUE(src);
  EXPECT_FALSE(src->base);
  EXPECT_FALSE(src->release_branch);
  EXPECT_FALSE(src->changelog_folder);
  // The second entry has neither sha nor message and is dropped without failing the answer.
  ASSERT_EQ(src->commits.size(), 1u);
  EXPECT_FALSE(src->commits[0].pr);
  EXPECT_FALSE(src->truncated);
}

}  // namespace
}  // namespace orvane::release
