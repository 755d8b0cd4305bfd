// The store reads of the delivery and Sentry bridges: a project's open
// releases with their versions, the projects tied to Sentry and the items
// that stand for Sentry issues.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/when.h"
#include "store/caller_binding.h"
#include "store/delivery/bridge_reads.h"
#include "store/serving/serving.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;

// One day in milliseconds, used to place a release's availability in the future.
constexpr std::int64_t kDay = 86400000;

// Membership is a row of its own, keyed "project/" plus the project id with the value true. It is
// appended after the caller's rows, so a title passed in comes first and the project row last.
Rows in_project(std::string_view project, Rows extra = {}) {
  extra.emplace_back("project/" + std::string(project), true);
  return extra;
}

TEST(StoreBridgeReads, OpenReleasesWithTheirVersions) {
  TestStore t;
  t.item("proj", "project");
  t.item("other", "project");
  // The version here has no leading "v", unlike those in the titles; the listing must return each
  // one as it was written.
  const std::string marker = "Notes\n<!-- qor-stavel:release product=web version=2.1.0 -->";
  // Created oldest first in this order; the ids run the other way so the
  // listing's own order cannot pass for the creation order.
  t.item("rel-z", "release", in_project("proj", {{"title", "Release web v1.4.0"}}));
  // The title holds no version, so this release depends on the marker. Its description is written
  // again below under the bridge's name, which is what makes the marker count.
  t.item("rel-y", "release", in_project("proj", {{"title", "Next"}, {"description", marker}}));
  // The marker counts in the bridge's own description only: an agent that
  // calls itself so wrote none.
  testing::add_participant(*t, "bridge", "qor-stavel", "service");
  // Same name as the bridge but another kind of participant, so a check on the name alone would
  // accept its marker.
  testing::add_participant(*t, "poser", "qor-stavel", "agent");
  // Writes the marker as the description with the given participant as author. A failed ASSERT in
  // here leaves only the lambda, not the whole test.
  auto describe = [&](std::string_view who, std::string_view id) {
    ASSERT_OK(t->as(t->caller().as_author(who), [&] { return t->w1(id, "description", json::Value(marker)); }));
  };
  describe("bridge", "rel-y");
  t.item("rel-x", "release", in_project("proj", {{"title", "Next one"}}));                       // no version
  t.item("rel-w", "release", in_project("proj", {{"title", "Release web v0.9"}, {"status", "done"}}));  // closed
  t.item("rel-v", "release", in_project("proj", {{"title", "Release web v0.8"}, {"status", "abandoned"}}));
  t.item("rel-u", "release", in_project("proj", {{"title", "Release web v0.7"}}));
  t.w("rel-u", "deleted", "true");
  t.item("rel-t", "release", in_project("other", {{"title", "Release api v5.0"}}));
  // Its title reads like a release, but its type is task: the type decides.
  t.item("task-s", "task", in_project("proj", {{"title", "Release web v9.0"}}));
  // Not available yet, still open.
  t.item("rel-r", "release",
         in_project("proj", {{"title", "Release web v3.0"}, {"available", time::When::fixed(kNow + kDay, kNow + 2 * kDay).to_json()}}));
  // Confirms the setup: if rel-r were already available, its row below would prove nothing about
  // releases that are not.
  ASSERT_FALSE(serving::is_available(*t, "rel-r", t->now()));
  t.item("rel-q", "release", in_project("proj", {{"title", "Next"}}));
  describe("poser", "rel-q");

  // Creation order, the reverse of id order. Missing are rel-x and rel-q (no version that counts),
  // rel-w and rel-v (closed), rel-u (deleted), rel-t (another project) and task-s (not a release).
  const std::vector<std::pair<std::string, std::string>> want = {
      {"rel-z", "v1.4.0"}, {"rel-y", "2.1.0"}, {"rel-r", "v3.0"}};
  EXPECT_EQ(bridge_reads::open_releases_of(*t, "proj"), want);
  EXPECT_EQ(bridge_reads::open_releases_of(*t, "other"),
            (std::vector<std::pair<std::string, std::string>>{{"rel-t", "v5.0"}}));
  // An unknown project gives an empty list, not an error.
  EXPECT_TRUE(bridge_reads::open_releases_of(*t, "nothing").empty());
}

TEST(StoreBridgeReads, ProjectsLinkedToSentry) {
  TestStore t;
  t.item("p-web", "project", {{"sentry_project", "Acme/Web"}});
  t.item("p-addr", "project", {{"sentry_project", "https://errors.example.com/organizations/acme/projects/api/"}});
  // Three parts are neither an organization/project pair nor a full address, so the project is
  // left out.
  t.item("p-bad", "project", {{"sentry_project", "acme/web/extra"}});
  // A null value counts as no link.
  t.item("p-null", "project", {{"sentry_project", json::Value()}});
  t.item("p-gone", "project", {{"sentry_project", "acme/gone"}});
  t.w("p-gone", "deleted", "true");
  t.item("t-task", "task", {{"sentry_project", "acme/task"}});
  // The expected link time is read from the winning fact in the log, because the helper picks the
  // timestamp itself.
  const std::int64_t addr_at = t->log().winner("p-addr", "sentry_project")->ts;
  // Two created later at the same time: the id decides between them.
  const std::int64_t later = kNow + 10000;
  // The b project is written first with the same timestamps, so arrival order would put it ahead
  // of a.
  for (const char* id : {"p-late-b", "p-late-a"}) {
    t.remote(id, "kind", R"("item")", later);
    t.remote(id, "type", R"("project")", later);
  }
  // The link times also run b before a; sorting by them would give the wrong order as well.
  t.remote("p-late-b", "sentry_project", R"("acme/late-b")", later + 1);
  t.remote("p-late-a", "sentry_project", R"("acme/late-a")", later + 2);
  // Set again later: the time of the link is the later one.
  t.w("p-web", "sentry_project", R"("acme/web2")");
  const std::int64_t relinked = t->log().winner("p-web", "sentry_project")->ts;
  // With the newest link of all, p-web would come last if rows were sorted by link time. It is
  // expected first, which shows that creation time decides.
  ASSERT_GT(relinked, later);

  const std::vector<SentryLinkedProject> rows = bridge_reads::sentry_linked_projects(*t);
  // Fatal, since the loop indexes the four expected rows by the same position.
  ASSERT_EQ(rows.size(), 4u);
  const struct {
    const char* id;
    const char* org;
    const char* project;
    std::int64_t at;
  } want[] = {
      {"p-web", "acme", "web2", relinked},
      {"p-addr", "acme", "api", addr_at},
      {"p-late-a", "acme", "late-a", later + 2},
      {"p-late-b", "acme", "late-b", later + 1},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(rows[i].project, want[i].id);
    EXPECT_EQ(rows[i].sentry.organization, want[i].org);
    EXPECT_EQ(rows[i].sentry.project, want[i].project);
    EXPECT_EQ(rows[i].linked_at, want[i].at);
  }
}

// Builds the JSON by plain concatenation without escaping, so the id and url must hold no quotes
// or backslashes.
std::string link(std::string_view id, std::string_view url) {
  return R"({"id":")" + std::string(id) + R"(","url":")" + std::string(url) + R"("})";
}

// A flat form of an issue item, with its fixes reduced to link ids. The rows are filled by
// position, and the four flags share a type, so reordering them would still compile and silently
// swap their meaning.
struct IssueRow {
  std::string item, reference;
  std::optional<std::string> organization;
  std::vector<std::string> fixes;
  bool deleted, closed, rejected, closed_non_triage;
};

std::vector<IssueRow> rows_of(const std::vector<SentryIssueItem>& items) {
  std::vector<IssueRow> out;
  for (const SentryIssueItem& i : items) {
    std::vector<std::string> fixes;
    for (const WebLink& l : i.fixes) fixes.push_back(l.id);
    out.push_back({i.item, i.issue.reference, i.issue.organization, fixes, i.deleted, i.closed, i.rejected,
                   i.closed_non_triage});
  }
  return out;
}

// Compares row by row, order included. The fatal size check keeps the indexing in range and
// returns from this helper only, so the caller's later comparisons still run.
void expect_rows(const std::vector<SentryIssueItem>& got, const std::vector<IssueRow>& want) {
  const std::vector<IssueRow> rows = rows_of(got);
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].item);
    EXPECT_EQ(rows[i].item, want[i].item);
    EXPECT_EQ(rows[i].reference, want[i].reference);
    EXPECT_EQ(rows[i].organization, want[i].organization);
    EXPECT_EQ(rows[i].fixes, want[i].fixes);
    EXPECT_EQ(rows[i].deleted, want[i].deleted);
    EXPECT_EQ(rows[i].closed, want[i].closed);
    EXPECT_EQ(rows[i].rejected, want[i].rejected);
    EXPECT_EQ(rows[i].closed_non_triage, want[i].closed_non_triage);
  }
}

TEST(StoreBridgeReads, ItemsStandingForSentryIssues) {
  TestStore t;
  // The organization comes from the subdomain and the reference from the path; the query is
  // ignored.
  t.item("i-src", "triage", {{"source_url", "https://acme.sentry.io/issues/11/?project=5"}});
  // Its source url is no Sentry address; its second link is.
  t.item("i-second", "bug",
         {{"source_url", "https://example.com/report"},
          {"web_link/w1", J(link("w1", "https://example.com/a"))},
          {"web_link/w2", J(link("w2", "https://errors.example.com/organizations/acme/issues/PROJ-7/"))},
          {"web_link/w3", J(link("w3", "https://example.com/fix-1"))},
          {"web_link/w4", J(link("w4", "https://example.com/fix-2"))},
          {"web_link/w5", J(link("w5", "https://example.com/fix-3"))},
          {"pr_status/w3", "merged"},
          {"pr_status/w4", "released v1.2.0"},
          {"pr_status/w5", "open"},
          {"status", "done"}});
  t.item("i-other", "task", {{"source_url", "https://other.sentry.io/issues/12/"}});
  // The first readable link decides, even when a later one names acme.
  t.item("i-first-other", "task",
         {{"web_link/w1", J(link("w1", "https://sentry.io/organizations/other/issues/13/"))},
          {"web_link/w2", J(link("w2", "https://acme.sentry.io/issues/14/"))}});
  // This address names no organization, so the item has none.
  t.item("i-noorg", "ticket", {{"source_url", "https://sentry.io/issues/99/"}});
  t.item("i-gone", "triage", {{"source_url", "https://acme.sentry.io/issues/15/"}});
  t.w("i-gone", "deleted", "true");
  t.item("i-rejected", "triage", {{"source_url", "https://acme.sentry.io/issues/16/"}, {"status", "rejected"}});
  // The path looks like an issue address but the host is not Sentry's, so no row is expected.
  t.item("i-plain", "task", {{"source_url", "https://example.com/issues/17/"}});
  // A readable issue address on something whose kind is not item must be ignored.
  t.w("not-an-item", "kind", R"("list")");
  t.w("not-an-item", "source_url", R"("https://acme.sentry.io/issues/18/")");

  const IssueRow src{"i-src", "11", "acme", {}, false, false, false, false};
  // The path of w2 gives PROJ-7 and acme. Of the later links, w3 (merged) and w4 (released) are
  // fixes, while w5 is still open. Status done on a bug sets both closed and closed_non_triage.
  const IssueRow second{"i-second", "PROJ-7", "acme", {"w3", "w4"}, false, true, false, true};
  const IssueRow other{"i-other", "12", "other", {}, false, false, false, false};
  const IssueRow first_other{"i-first-other", "13", "other", {}, false, false, false, false};
  const IssueRow noorg{"i-noorg", "99", std::nullopt, {}, false, false, false, false};
  // A deleted item stays in the result with its flag set, unlike a deleted project in the listing
  // of linked projects.
  const IssueRow gone{"i-gone", "15", "acme", {}, true, false, false, false};
  // Rejection counts as closed, but on a triage item closed_non_triage stays false.
  const IssueRow rejected{"i-rejected", "16", "acme", {}, false, true, true, false};

  // The organization matches regardless of case. The item without one is included for whichever
  // organization is asked, so it appears under "other" too.
  expect_rows(bridge_reads::sentry_issue_items(*t, "ACME"), {src, second, noorg, gone, rejected});
  expect_rows(bridge_reads::sentry_issue_items(*t, "other"), {other, first_other, noorg});
  // Without an organization nothing is filtered out: all seven rows come back in creation order.
  expect_rows(bridge_reads::sentry_issue_items(*t, std::nullopt),
              {src, second, other, first_other, noorg, gone, rejected});
}

}  // namespace
}  // namespace orvane
