// Work of a release in flight and its ranking key; the triage reason codes.
#include "store/releases/in_flight.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

namespace sr = store::releases;

// Gives each test item the same kind and title, so a case differs only in type, parent and the
// extra rows. Without a parent no parent row is written at all; the extra rows go last and carry
// things like a done status or the deleted flag.
void node(TestStore& t, std::string_view id, std::string_view type, std::optional<std::string> parent = {},
          Rows extra = {}) {
  Rows rows{{"kind", json::Value("item")}, {"type", json::Value(std::string(type))}, {"title", json::Value("x")}};
  if (parent) rows.emplace_back("parent", json::Value(*parent));
  for (auto& r : extra) rows.push_back(std::move(r));
  put(*t, id, std::move(rows));
}

TEST(InFlight, UnderAMilestoneOfAnOpenRelease) {
  TestStore t;
  node(t, "rel", "release");
  node(t, "closed-rel", "release", {}, {{"status", json::Value("done")}});
  node(t, "ms", "milestone", "rel");
  node(t, "ms-closed", "milestone", "closed-rel");
  node(t, "task", "task", "ms");
  node(t, "deep", "task", "task");
  node(t, "direct", "task", "rel");
  node(t, "under-closed", "task", "ms-closed");
  node(t, "gone", "milestone", "rel", {{"deleted", json::Value(true)}});
  node(t, "orphan", "task", "gone");
  // The two tasks are each other's parent, so the climb never meets a release: the lookup has to
  // end by itself and answer false.
  node(t, "loop-a", "task", "loop-b");
  node(t, "loop-b", "task", "loop-a");
  // A milestone must stand between the work and the open release: deep counts through task, ms and
  // rel, while direct hangs on rel itself and does not.
  const std::pair<const char*, bool> cases[] = {{"task", true},          {"deep", true},    {"direct", false},
                                                {"under-closed", false}, {"orphan", false}, {"loop-a", false},
                                                {"rel", false}};
  for (const auto& [id, in] : cases) EXPECT_EQ(sr::in_release_in_progress(*t, id), in) << id;

  auto item = t->get_item("task");
  ASSERT_OK(item);
  RankKey k = sr::rank_key_at(*t, *item, std::nullopt, 100, 200);
  EXPECT_EQ(k, (RankKey{false, INT64_MAX, INT64_MAX, true, false, false, 1}));
  // 150 lies between the bounds 100 and 200, so the item is due soon; 50 lies below the lower
  // bound and is overdue instead, never both.
  k = sr::rank_key_at(*t, *item, 150, 100, 200);
  EXPECT_TRUE(k.due_soon);
  EXPECT_EQ(k.due_again, 150);
  k = sr::rank_key_at(*t, *item, 50, 100, 200);
  EXPECT_TRUE(k.overdue);
  EXPECT_FALSE(k.due_soon);
}

TEST(TriageReasonCodes, ExactSpellingsOnly) {
  EXPECT_EQ(reject_reason_from_str("already_done").value(), RejectReason::AlreadyDone);
  // Near misses only: a capital, a hyphen, a trailing space and the empty text. Nothing is trimmed
  // or folded, and the message quotes the value as it came.
  for (const char* bad : {"Already_done", "already-done", "already_done ", ""}) {
    auto r = reject_reason_from_str(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              std::string("invalid value for field \u201creason_code\u201d: unknown reason code \u201c") + bad + "\u201d");
  }
}

}  // namespace
}  // namespace orvane::testing
