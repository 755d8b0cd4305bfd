// The cut and re-run dispatches, the commits since the production release
// and the next version they call for. The commits come from a scratch
// repository made with git, written as GitHub lists them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/release_cut.h"
#include "store/releases/next_version.h"
#include "support/json_text.h"
#include "support/ok.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::J;

// The body carries just the inputs its action uses. Each of the three calls passes notes, a
// version and pulls, yet open drops the pulls, candidate drops all three, and patch sends them
// all.
TEST(ReleaseCut, DispatchBodies) {
  const auto open = release::cut_request("tok", "acme/shop", "main", "open", R"([{"en":"x"}])", "1.4.0", "1,2");
  EXPECT_EQ(open.method, "POST");
  EXPECT_EQ(open.url, "https://api.github.com/repos/acme/shop/actions/workflows/release-cut.yml/dispatches");
  // An ASSERT, because headers[3] below would read past the end of a shorter list.
  ASSERT_EQ(open.headers.size(), 4u);
  EXPECT_EQ(open.headers[3], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  // The notes are a JSON array sent as a string input, so their quotes arrive escaped. Keys are
  // written in sorted order, which lets the whole body be compared as text.
  EXPECT_EQ(open.body, R"({"inputs":{"action":"open","notes":"[{\"en\":\"x\"}]","version":"1.4.0"},"ref":"main"})");

  EXPECT_EQ(release::cut_request("t", "o/r", "main", "candidate", "n", "1", "p").body,
            R"({"inputs":{"action":"candidate"},"ref":"main"})");
  EXPECT_EQ(release::cut_request("t", "o/r", "dev", "patch", "n", "1.0.1", "3").body,
            R"({"inputs":{"action":"patch","notes":"n","pulls":"3","version":"1.0.1"},"ref":"dev"})");

  // The last argument replaces the API host. A rerun has no body and so one header fewer than a
  // cut: no Content-Type.
  const auto rerun = release::rerun_request("tok", "o/r", 42, "http://127.0.0.1:1");
  EXPECT_EQ(rerun.method, "POST");
  EXPECT_EQ(rerun.url, "http://127.0.0.1:1/repos/o/r/actions/runs/42/rerun-failed-jobs");
  EXPECT_EQ(rerun.headers.size(), 3u);
  EXPECT_TRUE(rerun.body.empty());

  // The 204 answer has no body to read, so the status alone has to count as success.
  EXPECT_OK(release::parse_cut(HttpResponse::text(204, "")));
  // A 401 gives a fixed text even with an empty body, while other failures carry the status and
  // GitHub's own message.
  EXPECT_EQ(release::parse_rerun(HttpResponse::text(401, "")).error().message(), "sync: github_unauthorized");
  EXPECT_EQ(release::parse_cut(HttpResponse::text(422, R"({"message":"No ref found"})")).error().message(),
            "sync: github 422: No ref found");
}

TEST(ReleaseCommits, TitlesAndBranches) {
  struct Case {
    const char* title;
    std::optional<std::uint64_t> pr;
    std::optional<std::string> branch;
    bool bookkeeping;
  };
  // The branch is what follows the owner's slash, so acme/qa/x gives qa/x, and it is found even
  // when the number is unreadable (#x). A number in brackets counts at the end of the title,
  // trailing blanks aside. 18446744073709551616 is 2^64, one more than 64 bits hold, so it gives
  // none.
  const Case cases[] = {
      {"Merge pull request #57 from acme/qa/x", 57, "qa/x", true},
      {"Merge pull request #x from a/b", std::nullopt, "b", false},
      {"Merge pull request #3 from acme/release/1.2", 3, "release/1.2", true},
      {"fix: crash on start (#88)", 88, std::nullopt, false},
      {"fix: crash on start (#88)   ", 88, std::nullopt, false},
      {"fix: (#12) in the middle", std::nullopt, std::nullopt, false},
      {"fix: too big (#18446744073709551616)", std::nullopt, std::nullopt, false},
      {"  chore(release): v1.2.0", std::nullopt, std::nullopt, true},
      {"Merge branch 'release/1.2' into main", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release::commit_pr(c.title), c.pr) << c.title;
    EXPECT_EQ(store::releases::merged_branch(c.title), c.branch) << c.title;
    EXPECT_EQ(store::releases::is_bookkeeping(c.title), c.bookkeeping) << c.title;
  }
  // Either sign is enough: the author's login, or the branch named in the merge title. The author
  // is changed to "me" before the second check so that only the title can match.
  ReleaseCommit bot;
  bot.author = "dependabot[bot]";
  EXPECT_TRUE(store::releases::is_dependabot(bot));
  bot.author = "me";
  bot.title = "Merge pull request #9 from acme/dependabot/npm/x";
  EXPECT_TRUE(store::releases::is_dependabot(bot));

  // The number is compared as a number: as text, "angle-10" would sort before "angle-2". A dash
  // with no digits after it gets the largest value and sorts last; a name without a dash gets 0.
  EXPECT_EQ(name_number_key("angle-2"), (std::pair<std::string, std::uint64_t>{"angle", 2}));
  EXPECT_LT(name_number_key("angle-2"), name_number_key("angle-10"));
  EXPECT_EQ(name_number_key("angle-").second, UINT64_MAX);
  EXPECT_EQ(name_number_key("plain").second, 0u);
}

// The commits of a scratch repository as GitHub's commit list gives them,
// newest first.
json::Value git_commits(const TempDir& dir, const std::vector<std::string>& messages) {
  // The identity is given on the command line, so commits work on a machine with no git user set
  // up.
  const std::string git = "git -C '" + dir.str() + "' -c user.name=t -c user.email=t@t ";
  EXPECT_EQ(std::system((git + "init -q").c_str()), 0);
  for (const auto& m : messages) {
    // The message goes through a file so that its line breaks and quotes need no shell quoting.
    const std::string file = dir.file("msg");
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(m.c_str(), f);
    std::fclose(f);
    // Verbatim cleanup keeps the \r\n of a message, which git would otherwise be free to tidy. No
    // files change, hence --allow-empty.
    EXPECT_EQ(std::system((git + "commit -q --allow-empty --cleanup=verbatim -F '" + file + "'").c_str()), 0);
  }
  json::Value list = json::Value::array();
  // A message can span lines, so control characters mark the bounds: \x1f between fields, \x1e
  // after each commit.
  FILE* p = ::popen((git + "log --format=%H%x1f%cI%x1f%B%x1e").c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p != nullptr) ::pclose(p);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = out.find('\x1e', start);
    // What is left after the last \x1e is just git's closing newline.
    if (end == std::string::npos) break;
    std::string rec = out.substr(start, end - start);
    start = end + 1;
    // Git puts a newline between commits, so each record after the first starts with one; left in,
    // it would become part of the sha.
    if (!rec.empty() && rec[0] == '\n') rec.erase(0, 1);
    const auto a = rec.find('\x1f'), b = rec.find('\x1f', a + 1);
    std::string message = rec.substr(b + 1);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    list.push_back(json::Value{{"sha", rec.substr(0, a)},
                               {"html_url", "https://github.test/c/" + rec.substr(0, a)},
                               {"author", {{"login", "dev"}}},
                               {"commit", {{"message", message}, {"committer", {{"date", rec.substr(a + 1, b - a - 1)}}}}}});
  }
  return list;
}

// Entries that parse_commit refuses are dropped without a failure, so callers check the count
// before they index.
std::vector<ReleaseCommit> commits_of(const json::Value& list) {
  std::vector<ReleaseCommit> out;
  for (const auto& e : list)
    if (auto c = release::parse_commit(e)) out.push_back(std::move(*c));
  return out;
}

TEST(NextVersion, OptionsFromRealCommits) {
  TempDir repo;
  const auto commits = commits_of(git_commits(repo, {"feat!: x"}));
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].title, "feat!: x");
  EXPECT_EQ(commits[0].sha.size(), 40u);
  // The date is in milliseconds: a value in seconds, around 1.7 billion, would fail this bound.
  EXPECT_GT(commits[0].date, 1600000000000);
  EXPECT_EQ(commits[0].author, "dev");

  // With no production tag the count starts from 0.0.0. The change is breaking, yet minor is
  // proposed because the major number is still 0.
  const auto none = store::releases::version_options(std::nullopt, commits);
  ASSERT_TRUE(none);
  EXPECT_EQ(json::write(none->to_json()),
            R"({"major":"1.0.0","minor":"0.1.0","patch":"0.0.1","proposed":"minor","ticket":null,"why":"breaking"})");

  // A fresh directory, since the log of the first one would still hold its commit.
  TempDir other;
  const auto mixed = commits_of(git_commits(
      other, {"docs: readme", "chore: tidy\r\n\r\nbody", "update deps\n\nBREAKING CHANGE: gone", "Feat: caps"}));
  EXPECT_EQ(mixed.back().title, "docs: readme");
  auto o = store::releases::version_options("app-v1.2.3", mixed);
  // Neither the BREAKING CHANGE line under a plain "update deps" title nor the capitalised "Feat"
  // raises the proposal above patch.
  EXPECT_EQ(o->proposed, "patch");
  EXPECT_EQ(o->why, "fixes");
  EXPECT_EQ(o->patch, "1.2.4");
}

TEST(NextVersion, Proposals) {
  auto commit = [](std::string title, std::string message = "") {
    ReleaseCommit c;
    c.title = std::move(title);
    // Reads c.title, because title itself has been moved from on the line above.
    c.message = message.empty() ? c.title : std::move(message);
    return c;
  };
  struct Case {
    std::optional<std::string> tag;
    std::vector<ReleaseCommit> commits;
    std::optional<std::string> proposed;
    const char* why;
  };
  // The same kind of breaking change proposes minor at 0.9.3 and major at 1.2.3. Release chores
  // and merged qa branches are left out, so a list of just those proposes nothing.
  const Case cases[] = {
      {"app-v0.9.3", {commit("fix: a"), commit("wip!: x")}, "minor", "breaking"},
      {"app-v1.2.3", {commit("feat(api): call")}, "minor", "feat"},
      {"app-v1.2.3", {commit("refactor!: x")}, "major", "breaking"},
      {"app-v1.2.3", {commit("chore(release): v1.2.3"), commit("Merge pull request #1 from a/qa/x")}, std::nullopt,
       "nothing"},
      {"app-v1.2.3", {commit("Feat: x")}, std::nullopt, "nothing"},
  };
  for (const auto& c : cases) {
    const auto o = store::releases::version_options(c.tag, c.commits);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->proposed, c.proposed) << c.commits.back().title;
    EXPECT_EQ(o->why, c.why) << c.commits.back().title;
  }
  // The parts are numbers, not digits: 9 + 1 gives 0.10.0. The commit list may be empty, and the
  // options are still worked out.
  EXPECT_EQ(store::releases::version_options("app-v0.9.3", {})->minor, "0.10.0");
  // A production tag ends after its third number and has a v before the first; a candidate tag or
  // a bare 1.2.3 gives no options.
  EXPECT_FALSE(store::releases::version_options("app-v1.2.3-rc.1", {}));
  EXPECT_FALSE(store::releases::version_options("1.2.3", {}));
  // The first three numbers are taken and the fourth is ignored.
  EXPECT_EQ(store::releases::base_number("v1.2.3.4"), (std::array<std::uint64_t, 3>{1, 2, 3}));
}

}  // namespace
}  // namespace orvane
