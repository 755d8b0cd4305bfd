// The next release from a repository reading and the store's items.
#include "store/releases/next_release.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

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
  const std::string a = make(*t, ItemType::Ticket, "A", "## Release note\nInternal: tooling");
  const std::string b = make(*t, ItemType::Ticket, "B", "## Release note\nEN: New\nFR: Neuf\n\n- [x] one\n- [ ] two");
  const std::string c = make(*t, ItemType::Ticket, "C", "no note");
  ASSERT_FALSE(a.empty());
  const std::string sa = t->get_item(a)->short_id, sb = t->get_item(b)->short_id, sc = t->get_item(c)->short_id;

  ReleaseSource s;
  s.repo = "acme/shop";
  s.default_branch = "main";
  s.changelog_folder = true;
  s.commits = {commit("fix: a " + sa + " (#4)", 4), commit("feat: b " + sb), commit("chore(release): v1"),
               commit("docs: nothing named"), commit("chore: c", std::nullopt, "chore: c\n\ncloses " + sc),
               commit("Merge pull request #9 from acme/dependabot/npm/x", 9)};
  s.releases = {GhRelease{"app-v1.3.0-rc.1", "", "", 3, true}, GhRelease{"app-v1.2.3", "", "", 2, false}};
  s.base = "app-v1.2.3";
  const NextRelease n = next_release::next_release(*t, s);
  ASSERT_EQ(n.tickets.size(), 3u);
  EXPECT_EQ(n.tickets[0].id, a);
  EXPECT_EQ(n.tickets[0].prs, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(n.tickets[1].readiness, (Readiness{1, 1, 0, 0}));
  EXPECT_EQ(n.bookkeeping, 1u);
  ASSERT_EQ(n.unlinked.size(), 1u);
  ASSERT_EQ(n.dependabot.size(), 1u);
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
  EXPECT_EQ(n.patch->version, "1.2.4");
  ASSERT_EQ(n.patch->pulls.size(), 2u);
  EXPECT_EQ(n.patch->pulls[0].tickets, (std::vector<std::string>{a}));
  EXPECT_EQ(*next_release::patch_notes(*t, s, {4}), R"([{"en":"Stability, performance and security improvements, and other maintenance.","fr":"Améliorations de la stabilité, de la performance et de la sécurité, et autres travaux de maintenance.","shells":["ios","macos","web","windows","engine"]},{"internal":"tooling","ticket":")" + sa + R"("}])");

  // An open release branch: no version, the rest still computed.
  s.release_branch = "release/1.3";
  const NextRelease open = next_release::next_release(*t, s);
  EXPECT_FALSE(open.version);
  EXPECT_FALSE(open.version_options);
  EXPECT_EQ(open.tickets.size(), 3u);

  // No base and a breaking commit.
  ReleaseSource fresh;
  fresh.commits = {commit("feat!: x")};
  const NextRelease f = next_release::next_release(*t, fresh);
  EXPECT_EQ(f.version, "v0.1.0");
  EXPECT_EQ(f.version_options->why, "breaking");
  EXPECT_FALSE(f.cut_notes);
}

}  // namespace
}  // namespace orvane::testing
