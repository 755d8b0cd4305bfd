// GitHub's pull requests and issues as an item sees them: the links it
// recognises, the one-request reading and the merge.
#include <gtest/gtest.h>

#include "model/github_items.h"
#include "model/released_in.h"
#include "support/ok.h"

using namespace orvane;
using namespace orvane::github;

TEST(GithubItems, LinksRecognised) {
  struct Case {
    const char* url;
    bool pr;
    const char* branch;  // nullptr: no branch link
  };
  // A branch name may hold slashes, so all that follows "tree/" belongs to it, less the query and
  // a closing slash: "release/2.0/?x=1" gives "release/2.0". The host must match as a whole, since
  // "github.com.evil.org" merely begins like it.
  const Case cases[] = {
      {"https://github.com/o/r/pull/12", true, nullptr},
      {"https://github.com/o/r/issues/12", false, nullptr},
      {"https://example.org/o/r/pull/12", false, nullptr},
      {"https://github.com/o/r/tree/main", false, "main"},
      {"http://github.com/o/r/tree/release/2.0/?x=1", false, "release/2.0"},
      {"https://github.com/o/r/tree/", false, nullptr},
      {"https://github.com/o/r/blob/main/x", false, nullptr},
      {"https://github.com.evil.org/o/r/tree/main", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_pr_link(c.url), c.pr) << c.url;
    auto b = parse_branch_link(c.url);
    EXPECT_EQ(b.has_value(), c.branch != nullptr) << c.url;
    // Guards the reads below: a wrong presence is already reported above, and an empty optional
    // must not be read.
    if (b && c.branch) {
      EXPECT_EQ(b->owner + "/" + b->repo, "o/r");
      EXPECT_EQ(b->branch, c.branch);
    }
  }
}

// The caller alternates next_request and feed until no request is left; only then is the result
// read.
TEST(GithubItems, FetchReadsOnceAndStaysOnAFailure) {
  GithubFetch f(*parse_link("https://github.com/o/r/pull/7"));
  auto req = f.next_request("tok");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "GET");
  EXPECT_EQ(req->url, "https://api.github.com/repos/o/r/pulls/7");
  auto refused = f.feed(HttpResponse::text(404, R"({"message":"Not Found"})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "sync: github 404: Not Found");
  // The refusal did not use up the request, so the same fetch can be tried again.
  EXPECT_TRUE(f.next_request("tok"));
  // GitHub calls a merged pull request "closed"; it is merged_at that turns the state into
  // "merged" in the result.
  EXPECT_OK(f.feed(HttpResponse::text(200, R"({"title":"Fix","state":"closed","html_url":"https://github.com/o/r/pull/7",
    "user":{"login":"ann"},"draft":false,"head":{"ref":"fix-1"},"merge_commit_sha":"abc",
    "merged_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})")));
  EXPECT_FALSE(f.next_request("tok"));
  ASSERT_TRUE(f.result());
  // Compared as text, with the keys in alphabetical order and the times turned into epoch
  // milliseconds.
  EXPECT_EQ(json::write(f.result()->to_json()),
            R"({"author":"ann","draft":false,"head":"fix-1","merge_commit_sha":"abc","merged_at":1704164645000,)"
            R"("ref":{"kind":"pull","number":7,"owner":"o","repo":"r"},"state":"merged","title":"Fix",)"
            R"("updated_at":1704164645000,"url":"https://github.com/o/r/pull/7"})");

  GithubFetch issue(*parse_link("https://github.com/o/r/issues/3"));
  EXPECT_EQ(issue.next_request("t")->url, "https://api.github.com/repos/o/r/issues/3");
  // An issue that is closed stays "closed", and a missing user leaves the author unset instead of
  // failing the read.
  EXPECT_OK(issue.feed(HttpResponse::text(200, R"({"title":"Bug","state":"closed"})")));
  EXPECT_EQ(issue.result()->state, "closed");
  EXPECT_FALSE(issue.result()->author);
}

TEST(GithubItems, MergeRequestAndAnswer) {
  const GithubRef pr = *parse_link("https://github.com/o/r/pull/7");
  auto r = merge_request("tok", pr, std::string_view("squash"));
  ASSERT_OK(r);
  EXPECT_EQ(r->method, "PUT");
  EXPECT_EQ(r->url, "https://api.github.com/repos/o/r/pulls/7/merge");
  EXPECT_EQ(r->body, R"({"merge_method":"squash"})");
  EXPECT_EQ(*r->header("Authorization"), "Bearer tok");
  // Without a method the body names none, which leaves the choice to GitHub.
  EXPECT_EQ(merge_request("tok", pr, std::nullopt)->body, "{}");
  // An unknown method is refused before there is a request to send.
  EXPECT_FALSE(merge_request("tok", pr, std::string_view("octopus")).ok());

  EXPECT_OK(parse_merge(HttpResponse::text(200, R"({"merged":true,"sha":"x"})")));
  auto conflict = parse_merge(HttpResponse::text(405, R"({"message":"Pull Request is not mergeable"})"));
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().message(), "sync: github 405: Pull Request is not mergeable");
  // Status 200 is not enough: the body must also say that the merge took place.
  EXPECT_FALSE(parse_merge(HttpResponse::text(200, R"({"merged":false,"message":"no"})")).ok());
}

// Each step compares a release's tag with the merge commit. "ahead" means the commit is not yet in
// that release, so the next one is asked; "behind" means the release contains it, which ends the
// search with that tag.
TEST(ReleasedIn, AsksReleasesAfterTheMergeOldestFirst) {
  auto rel = [](const char* tag, std::int64_t at) {
    GhRelease r;
    r.tag = tag;
    r.published_at = at;
    return r;
  };
  // Deliberately out of order. With the merge at 150, v1.0.0 is too early and v1.1.0 comes before
  // v1.2.0; "../x" at 250 is passed over, as it would alter the request's path.
  const std::vector<GhRelease> releases = {rel("v1.2.0", 300), rel("v1.0.0", 100), rel("v1.1.0", 200),
                                           rel("../x", 250)};
  release::ReleasedInFetch f("o/r", "abc", 150, releases);
  EXPECT_EQ(f.next_request("t")->url, "https://api.github.com/repos/o/r/compare/v1.1.0...abc");
  // A server error leaves the fetch at the same release, so none is skipped unanswered.
  ASSERT_FALSE(f.feed(HttpResponse::text(500, "{}")).ok());
  EXPECT_EQ(f.next_request("t")->url, "https://api.github.com/repos/o/r/compare/v1.1.0...abc");
  ASSERT_OK(f.feed(HttpResponse::text(200, R"({"status":"ahead"})")));
  EXPECT_EQ(f.next_request("t")->url, "https://api.github.com/repos/o/r/compare/v1.2.0...abc");
  ASSERT_OK(f.feed(HttpResponse::text(200, R"({"status":"behind"})")));
  EXPECT_FALSE(f.next_request("t"));
  EXPECT_EQ(f.result(), "v1.2.0");

  // Merged after the last release: there is nothing to ask and no result.
  release::ReleasedInFetch none("o/r", "abc", 400, releases);
  EXPECT_FALSE(none.next_request("t"));
  EXPECT_FALSE(none.result());
  release::ReleasedInFetch missing("o/r", "abc", 0, {rel("v1.0.0", 100)});
  // Unlike the 500 above, a 404 counts as an answer: the release is dropped, and as it was the
  // only one, the search ends without a result.
  ASSERT_OK(missing.feed(HttpResponse::text(404, "{}")));
  EXPECT_FALSE(missing.next_request("t"));
  EXPECT_FALSE(missing.result());
}
