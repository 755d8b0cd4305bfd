// The next release from a repository reading and the store's items.
#include "store/releases/next_release.h"
#include "store/releases/next_release_fetch.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// The title doubles as the sha, so commits with different titles have different shas. Without a
// message the title stands in for it, as in a commit that has no body.
ReleaseCommit commit(std::string title, std::optional<std::uint64_t> pr = {}, std::string message = "") {
  ReleaseCommit c;
  c.sha = title;
  c.title = title;
  c.message = message.empty() ? title : message;
  c.pr = pr;
  return c;
}

TEST(NextRelease, TicketsVersionNotesAndPatch) {
  TestStore t;
  // The three tickets cover the kinds of note: a has an internal one, b a public one in two
  // languages, and c none, which leads to the single warning below.
  const std::string a = make(*t, ItemType::Ticket, "A", "## Release note\nInternal: tooling");
  const std::string b = make(*t, ItemType::Ticket, "B", "## Release note\nEN: New\nFR: Neuf\n\n- [x] one\n- [ ] two");
  const std::string c = make(*t, ItemType::Ticket, "C", "no note");
  ASSERT_FALSE(a.empty());
  // Commits name tickets by short id, while the results list them by full id, so both are needed.
  const std::string sa = t->get_item(a)->short_id, sb = t->get_item(b)->short_id, sc = t->get_item(c)->short_id;

  ReleaseSource s;
  s.repo = "acme/shop";
  s.default_branch = "main";
  s.changelog_folder = true;
  // Each commit lands in one group. Those naming a, b and c give three tickets, c being named in
  // the message body and not in the title. The release chore is bookkeeping, the docs commit is
  // unlinked and the merge from a dependabot branch is counted apart.
  s.commits = {commit("fix: a " + sa + " (#4)", 4), commit("feat: b " + sb), commit("chore(release): v1"),
               commit("docs: nothing named"), commit("chore: c", std::nullopt, "chore: c\n\ncloses " + sc),
               commit("Merge pull request #9 from acme/dependabot/npm/x", 9)};
  s.releases = {GhRelease{"app-v1.3.0-rc.1", "", "", 3, true}, GhRelease{"app-v1.2.3", "", "", 2, false}};
  // The base is the production tag, not the newer release candidate, so versions are counted from
  // 1.2.3.
  s.base = "app-v1.2.3";
  const NextRelease n = next_release::next_release(*t, s);
  ASSERT_EQ(n.tickets.size(), 3u);
  EXPECT_EQ(n.tickets[0].id, a);
  EXPECT_EQ(n.tickets[0].prs, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(n.tickets[1].readiness, (Readiness{1, 1, 0, 0}));
  EXPECT_EQ(n.bookkeeping, 1u);
  ASSERT_EQ(n.unlinked.size(), 1u);
  ASSERT_EQ(n.dependabot.size(), 1u);
  // A feat commit raises the minor number and resets the last one, so 1.2.3 becomes 1.3.0. The
  // options name ticket b, which that commit refers to.
  EXPECT_EQ(n.version, "v1.3.0");
  EXPECT_EQ(n.version_options->ticket, sb);
  // The entry, then the maintenance entry, then the internal note.
  const json::Value notes = J(*n.cut_notes);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0]["en"], "New");
  EXPECT_EQ(notes[1]["en"], "Stability, performance and security improvements, and other maintenance.");
  EXPECT_EQ(notes[2]["ticket"], sa);
  EXPECT_EQ(n.note_warnings.size(), 1u);
  EXPECT_EQ(n.note_warnings.begin()->first, c);
  ASSERT_TRUE(n.patch);
  EXPECT_EQ(n.patch->production, "app-v1.2.3");
  // A patch raises just the last number of the production version, from 1.2.3 to 1.2.4. Its
  // candidates are the two commits that carry a pull request number, 4 and 9.
  EXPECT_EQ(n.patch->version, "1.2.4");
  ASSERT_EQ(n.patch->pulls.size(), 2u);
  EXPECT_EQ(n.patch->pulls[0].tickets, (std::vector<std::string>{a}));
  // With pull request 4 alone chosen, the list still opens with the maintenance entry, followed by
  // the internal note of ticket a. The comparison is on the raw text, so the order of the keys
  // matters too.
  EXPECT_EQ(*next_release::patch_notes(*t, s, {4}), R"([{"en":"Stability, performance and security improvements, and other maintenance.","fr":"Améliorations de la stabilité, de la performance et de la sécurité, et autres travaux de maintenance.","shells":["ios","macos","web","windows","engine"]},{"internal":"tooling","ticket":")" + sa + R"("}])");

  // An open release branch: no version, the rest still computed.
  s.release_branch = "release/1.3";
  const NextRelease open = next_release::next_release(*t, s);
  EXPECT_FALSE(open.version);
  EXPECT_FALSE(open.version_options);
  EXPECT_EQ(open.tickets.size(), 3u);

  // No base and a breaking commit.
  ReleaseSource fresh;
  // The breaking mark is reported as the reason, yet without a base the first version is v0.1.0
  // and not a major one.
  fresh.commits = {commit("feat!: x")};
  const NextRelease f = next_release::next_release(*t, fresh);
  EXPECT_EQ(f.version, "v0.1.0");
  EXPECT_EQ(f.version_options->why, "breaking");
  EXPECT_FALSE(f.cut_notes);
}

// The reading the next release starts from, driven on GitHub-shaped answers:
// the paths asked, the production tag as base, the greatest release branch,
// the commit list cut or whole, and the changelog folder.
TEST(NextReleaseFetch, ReadsTheRepositoryStepByStep) {
  auto answer = [](int status, std::string body) {
    HttpResponse r;
    r.status = static_cast<std::uint16_t>(status);
    r.body = std::move(body);
    return r;
  };
  // Builds n commits numbered from first: commits(2, 0) gives shas s0 and s1 with messages c0 and
  // c1.
  auto commits = [](int n, int first) {
    json::Value list = json::Value::array();
    for (int i = 0; i < n; ++i)
      list.push_back({{"sha", "s" + std::to_string(first + i)}, {"commit", {{"message", "c" + std::to_string(first + i)}}}});
    return list;
  };
  {
    release::NextReleaseFetch f("o/r", 77, "http://gh");
    std::vector<std::string> asked;
    // The answers stand in the order of the reader's steps: repository, releases, release
    // branches, comparison, changelog folder. Neither the prerelease nor the draft may become the
    // base, which leaves v1.2.0.
    const std::vector<HttpResponse> answers = {
        answer(200, R"({"default_branch":"trunk"})"),
        answer(200, R"([{"tag_name":"v2.0.0-rc.1","prerelease":true,"published_at":"2026-03-01T00:00:00Z"},
                        {"tag_name":"v1.9.0","draft":true},
                        {"tag_name":"v1.2.0","published_at":"2026-02-01T00:00:00Z"}])"),
        answer(200, R"([{"ref":"refs/heads/release/1.10"},{"ref":"refs/heads/release/1.9"},{"ref":"refs/tags/x"}])"),
        answer(200, json::write(json::Value{{"commits", commits(2, 0)}, {"total_commits", 3}})),
        answer(200, "[]")};
    // Request and answer must alternate, because later addresses are built from earlier answers:
    // trunk comes from the first and v1.2.0 from the second.
    for (const HttpResponse& a : answers) {
      auto r = f.next_request("tok");
      ASSERT_TRUE(r);
      asked.push_back(r->url);
      ASSERT_TRUE(f.feed(a).ok());
    }
    EXPECT_FALSE(f.next_request("tok"));
    EXPECT_EQ(asked, (std::vector<std::string>{"http://gh/repos/o/r", "http://gh/repos/o/r/releases?per_page=100",
                                               "http://gh/repos/o/r/git/matching-refs/heads/release/",
                                               "http://gh/repos/o/r/compare/v1.2.0...trunk?per_page=250",
                                               "http://gh/repos/o/r/contents/changelog?ref=trunk"}));
    const auto s = f.result();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->default_branch, "trunk");
    EXPECT_EQ(s->base, std::optional<std::string>("v1.2.0"));
    EXPECT_EQ(s->releases.size(), 2u);  // the draft left out
    // After the shared "release/1." the byte 9 is greater than 1, so 1.9 wins over 1.10. The ref
    // under refs/tags is no branch and is passed over.
    EXPECT_EQ(s->release_branch, std::optional<std::string>("release/1.9"));  // byte order
    ASSERT_EQ(s->commits.size(), 2u);
    EXPECT_EQ(s->commits[0].sha, "s0");
    // The comparison reports three commits in total but lists two, so the reading is marked as
    // cut.
    EXPECT_TRUE(s->truncated);
    EXPECT_TRUE(s->changelog_folder);
    EXPECT_EQ(s->fetched_at, 77);
  }
  {
    // No production release: the default branch's commits, oldest first;
    // a page of 100 counts as cut. No release branch, no changelog.
    release::NextReleaseFetch f("o/r", 1, "http://gh");
    // The answer names no default branch, so the reader falls back to main, as the commits address
    // below shows.
    ASSERT_TRUE(f.feed(answer(200, "{}")).ok());
    ASSERT_TRUE(f.feed(answer(200, R"([{"tag_name":"v0.1.0-rc.1","prerelease":true}])")).ok());
    // Here a 404 means that there are no release branches, and for the changelog that the folder
    // is absent. Neither stops the reading, unlike the 403 in the next block.
    ASSERT_TRUE(f.feed(answer(404, R"({"message":"Not Found"})")).ok());
    EXPECT_EQ(f.next_request("t")->url, "http://gh/repos/o/r/commits?sha=main&per_page=100");
    ASSERT_TRUE(f.feed(answer(200, json::write(commits(100, 0)))).ok());
    ASSERT_TRUE(f.feed(answer(404, "{}")).ok());
    const auto s = f.result();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->base);
    EXPECT_FALSE(s->release_branch);
    // The answer lists s0 to s99 with the newest first, so turning it round puts s99 at the front.
    EXPECT_EQ(s->commits.front().sha, "s99");
    EXPECT_TRUE(s->truncated);
    EXPECT_FALSE(s->changelog_folder);
  }
  {
    // A refused answer is the sync error and leaves the reader where it was.
    release::NextReleaseFetch f("o/r", 1, "http://gh");
    auto failed = f.feed(answer(403, R"({"message":"Resource not accessible"})"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "sync: github 403: Resource not accessible");
    // The step has not advanced, so the next request would ask for the repository again, and there
    // is no result until every step is done.
    EXPECT_EQ(f.step(), release::NextReleaseFetch::Step::ReadRepo);
    EXPECT_FALSE(f.result());
  }
}

}  // namespace
}  // namespace orvane::testing
