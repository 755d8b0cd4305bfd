// Merging duplicate items, smart-next scores, and what the delivery bridge
// reads of releases and tickets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/recurrence.h"
#include "model/when.h"
#include "store/delivery/bridge_reads.h"
#include "store/items/comments.h"
#include "store/reads.h"
#include "store/time/goals.h"
#include "store/items/merge.h"
#include "store/items/relations.h"
#include "store/time/series.h"
#include "store/serving/smart_scores.h"
#include "store/items/status.h"
#include "support/test_store.h"
#include "store/entities.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;
using Kind = relations::RelationKind;

// Times in these tests are in milliseconds: 60 * 60 * 1000 gives 3,600,000 for an hour, and 24 of
// those give the day below.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;

// A daily rule counted from the due date, with due as its first occurrence. The recurrence row has
// to stay first, because a case further down takes it alone with daily_at(0)[0].
Rows daily_at(std::int64_t due) {
  const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  return {{"recurrence", daily.to_json()}, {"due", time::When::fixed(due, due).to_json()}};
}

// Uses EXPECT because ASSERT can only be used in a function returning void. On failure an empty
// Item is returned, so the test reports the missing id and goes on.
Item get(TestStore& t, std::string_view id) {
  auto r = t->get_item(id);
  EXPECT_TRUE(r.ok()) << id;
  return r.ok() ? std::move(r).value() : Item{};
}

// The live items that are not closed, in id order.
std::vector<std::string> open_items(TestStore& t) {
  // The empty prefix matches every entity in the log, so participants, lists and deleted items
  // come through here and are dropped by is_live_item.
  std::vector<std::string> out;
  for (std::string_view e : t->log().entities_with_prefix(""))
    if (entities::is_live_item(*t, e) && status::status_group(*t, e) != StatusGroup::Closed) out.emplace_back(e);
  return out;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count separately: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ------------------------------------------------------------- merging

TEST(StoreMerge, RefusedPairs) {
  TestStore t;
  t.item("a");
  t.item("b");
  // The parent link makes a and child a refused pair, and the cases try it in both directions.
  t.item("child", "task", {{"parent", json::Value("a")}});
  t.item("proj", "project");
  t.item("gone", "task", {{"deleted", true}});
  // As a duplicate this item is refused because it already points to b. The final check shows that
  // b, the target, can still be the kept item of another merge.
  t.item("merged", "task", {{"merged_into", json::Value("b")}});
  t.w("l1", "kind", R"("list")");
  struct Case {
    std::string kept, duplicate;
    ErrorKind kind;
    std::string detail;  // empty: not checked
  } cases[] = {
      {"l1", "a", ErrorKind::InvalidValue, "a list cannot be merged"},
      {"a", "list-system", ErrorKind::InvalidValue, "a list cannot be merged"},
      {"nothing", "a", ErrorKind::ItemNotFound, ""},
      {"a", "gone", ErrorKind::ItemNotFound, ""},
      {"proj", "a", ErrorKind::InvalidValue, "a project cannot be merged"},
      {"a", "a", ErrorKind::InvalidValue, "an item cannot be merged with itself"},
      {"a", "child", ErrorKind::InvalidValue, "an item cannot be merged with one of its parents or children"},
      {"child", "a", ErrorKind::InvalidValue, "an item cannot be merged with one of its parents or children"},
      {"a", "merged", ErrorKind::InvalidValue, "this item is already merged into another"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept + " <- " + c.duplicate);
    auto r = merge::check_mergeable(*t, c.kept, c.duplicate);
    // This has to be an ASSERT, since the lines after it read the error, which exists only in a
    // failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    if (!c.detail.empty()) {
      EXPECT_EQ(r.error().detail(), c.detail);
    }
  }
  EXPECT_OK(merge::check_mergeable(*t, "b", "a"));
}

TEST(StoreMerge, DescriptionNoteFollowsWhatTheKeptItemHad) {
  // Trailing blanks are cut from both texts. A kept description that is blank is replaced by the
  // note and the body; otherwise a --- line separates them. "Mine\n\n" with "Body\n" gives "Mine",
  // the --- line, the note and "Body", each one blank line apart.
  struct Case {
    std::string kept, dup, expected;  // expected with {note} in place of the note
  } cases[] = {
      {"", "Body  \n", "{note}\n\nBody"},
      {"  \n", "Body", "{note}\n\nBody"},
      {"Mine\n\n", "Body\n", "Mine\n\n---\n\n{note}\n\nBody"},
      {"Mine", "   ", "Mine"},  // a blank duplicate adds nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept + "|" + c.dup);
    // The merge changes both items, so each case needs a store of its own.
    TestStore t;
    t.item("k", "task", {{"title", json::Value("K")}, {"description", json::Value(c.kept)}});
    t.item("d", "task", {{"title", json::Value("Dup")}, {"description", json::Value(c.dup)}});
    // The note is built from the duplicate's short id and title, both read before the merge
    // touches it.
    const std::string note = merge::merge_note(get(t, "d").short_id, "Dup");
    ASSERT_OK(merge::merge_items(*t, "k", "d"));
    std::string expected = c.expected;
    // The placeholder {note} is six characters long. The last case has none, so its expected text
    // stays as written.
    if (auto at = expected.find("{note}"); at != std::string::npos) expected.replace(at, 6, note);
    EXPECT_EQ(get(t, "k").description, expected);
  }
  EXPECT_EQ(merge::merge_note("TD-7K3F", "Fix it"), "_Merged from TD-7K3F \u2014 Fix it_");
}

// GoogleTest builds a new fixture object for each test, so every TEST_F below starts with a fresh
// store holding these items.
struct MergeFixture : ::testing::Test {
  TestStore t;
  void SetUp() override {
    for (const char* p : {"ann", "bot"}) t.w(p, "kind", R"("participant")");
    t.item("k", "task", {{"title", json::Value("Kept")}, {"description", json::Value("Kept text")}});
    t.item("d", "task", {{"title", json::Value("Dup")}, {"description", json::Value("Dup text")}});
    t.item("proj", "project");
    t.item("old-proj", "project");
    t.item("x");
    t.item("blocker");
    t.item("waiter");
    t.item("friend");
    // A child of the duplicate, there to show that the merge hands children over to the kept item.
    t.item("kid", "task", {{"parent", json::Value("d")}});
  }
};

TEST_F(MergeFixture, TheKeptItemAbsorbsTheDuplicateOnceHoweverOftenItRuns) {
  ASSERT_OK(comments::comment(*t, "d", "ann", "first thoughts"));
  ASSERT_OK(comments::request_decision(*t, "d", "bot", "Which one?"));
  // Taken before the clock moves on by an hour, so the later comparison can tell a copied comment
  // that keeps its time from one stamped at the merge.
  const std::int64_t commented = get(t, "d").comments.front().timestamp;
  t.w("d", "web_link/L1", R"({"id":"L1","url":"https://a.example/1"})");
  // Both items hold link L2 with different addresses. The kept item's value must survive, while
  // L1, which it lacks, is copied.
  t.w("d", "web_link/L2", R"({"id":"L2","url":"https://a.example/dup"})");
  t.w("k", "web_link/L2", R"({"id":"L2","url":"https://a.example/kept"})");
  // The status of the pull request behind L1 is not carried over with the link, as the null read
  // below shows.
  t.w("d", "pr_status/L1", R"("open")");
  t.w("d", "attachment/A1", R"({"id":"A1","name":"a.txt"})");
  t.w("d", "tag/red", "true");
  t.w("d", "project/proj", "true");
  t.w("d", "project/old-proj", "true");
  // The project is deleted after d has joined it. The membership fact still stands on d, but the
  // merge must not pass it to k.
  t.w("old-proj", "deleted", "true");
  ASSERT_OK(relations::add_relation(*t, "d", Kind::BlockedBy, "blocker"));
  ASSERT_OK(relations::add_relation(*t, "waiter", Kind::BlockedBy, "d"));
  ASSERT_OK(relations::add_relation(*t, "d", Kind::RelatedTo, "friend"));
  // This relation and the next join the pair itself. Copied as they stand, they would make k
  // related to itself and blocked by itself, so the merge cuts them on both sides.
  ASSERT_OK(relations::add_relation(*t, "d", Kind::RelatedTo, "k"));
  ASSERT_OK(relations::add_relation(*t, "d", Kind::BlockedBy, "k"));
  // Copying this one would make k wait for x while x waits for k.
  ASSERT_OK(relations::add_relation(*t, "x", Kind::BlockedBy, "k"));
  ASSERT_OK(relations::add_relation(*t, "d", Kind::BlockedBy, "x"));
  t.clock->set(kNow + kHour);

  ASSERT_OK(merge::check_mergeable(*t, "k", "d"));
  // The log only grows here, so its size before the merge is also the index of the first fact the
  // merge writes.
  const std::size_t before = t->log().size();
  ASSERT_OK(merge::merge_items(*t, "k", "d"));
  // One batch for every fact of the merge.
  const std::string bat = t->log().at(before).bat.value_or("");
  EXPECT_FALSE(bat.empty());
  for (std::size_t i = before; i < t->log().size(); ++i) EXPECT_EQ(t->log().at(i).bat.value_or(""), bat) << i;
  // The batch must be closed again when the merge returns; otherwise later writes would join it.
  EXPECT_FALSE(t->batch().has_value());

  // Called without check_mergeable, which by now refuses the pair. merge_items itself accepts the
  // same two items again and must not add a second note, comment or relation.
  ASSERT_OK(merge::merge_items(*t, "k", "d"));  // as after a merge stopped half-way

  const Item k = get(t, "k");
  // The short id of d is the same after the merge, so the note built here equals the one already
  // written into k.
  const std::string note = merge::merge_note(get(t, "d").short_id, "Dup");
  EXPECT_EQ(count_of(k.description, note), 1u);
  EXPECT_EQ(k.description, "Kept text\n\n---\n\n" + note + "\n\nDup text");
  ASSERT_EQ(k.comments.size(), 1u);  // the decision request stays behind
  EXPECT_EQ(k.comments[0].text, "first thoughts");
  EXPECT_EQ(k.comments[0].author, "ann");
  // The copy keeps the author and the time of the original, so it stands in k's history where it
  // was first said.
  EXPECT_EQ(k.comments[0].timestamp, commented);

  EXPECT_EQ(reads::value_of(*t, "k", "web_link/L1")->at("url"), "https://a.example/1");
  EXPECT_EQ(reads::value_of(*t, "k", "web_link/L2")->at("url"), "https://a.example/kept");
  EXPECT_EQ(reads::value_of(*t, "k", "pr_status/L1"), nullptr);
  EXPECT_EQ(reads::value_of(*t, "k", "attachment/A1")->at("name"), "a.txt");
  EXPECT_EQ(k.tags, (std::vector<std::string>{"red"}));
  EXPECT_EQ(k.projects, (std::vector<std::string>{"proj"}));

  // Of d's three blockers just one arrives: k is the kept item itself, and x already waits for k.
  EXPECT_EQ(k.relations.blocked_by, (std::vector<std::string>{"blocker"}));
  // The waiter keeps its relation to d and gains one to k. As d is now done, k is what still holds
  // the waiter back.
  EXPECT_EQ(get(t, "waiter").relations.blocked_by, (std::vector<std::string>{"d", "k"}));
  EXPECT_EQ(k.relations.related_to, (std::vector<std::string>{"friend"}));
  EXPECT_EQ(k.relations.children, (std::vector<std::string>{"kid"}));
  EXPECT_EQ(k.relations.merged_from, (std::vector<std::string>{"d"}));

  const Item d = get(t, "d");
  EXPECT_EQ(d.relations.merged_into, "k");
  // The duplicate was open, so the merge closes it with done. The next test covers one that was
  // closed before.
  EXPECT_EQ(d.status, "done");
  EXPECT_EQ(d.relations.related_to, (std::vector<std::string>{"friend"}));  // only the pair is cut
  EXPECT_EQ(d.relations.blocked_by, (std::vector<std::string>{"blocker", "x"}));  // the pair is cut
  EXPECT_FALSE(merge::check_mergeable(*t, "k", "d").ok());
}

// cancel already belongs to the closed group, so the merge has nothing to close and must not
// replace it with done.
TEST_F(MergeFixture, AClosedDuplicateKeepsItsStatus) {
  ASSERT_OK(status::set_status(*t, "d", "cancel"));
  ASSERT_OK(merge::merge_items(*t, "k", "d"));
  EXPECT_EQ(get(t, "d").status, "cancel");
}

// A recurring or goal duplicate ends with the merge: closing it as the
// status rules do would otherwise start its next occurrence or instance.
TEST(StoreMerge, RecurringAndGoalDuplicatesDoNotLiveOnAsASecondSeries) {
  {
    TestStore t;
    // Both series have the same rule and an occurrence due an hour ago, so a surviving rule on d
    // would show up as a second open item.
    t.item("k", "task", daily_at(kNow - kHour));
    t.item("d", "task", daily_at(kNow - kHour));
    ASSERT_OK(merge::merge_items(*t, "k", "d"));
    const Item d = get(t, "d");
    EXPECT_EQ(status::status_group(*t, "d"), StatusGroup::Closed);
    // Closing alone is not enough: the rule must be gone too, or d would go on producing
    // occurrences.
    EXPECT_FALSE(d.recurrence.has_value());
    EXPECT_EQ(open_items(t), (std::vector<std::string>{"k"}));  // no next occurrence of d anywhere
    EXPECT_TRUE(get(t, "k").recurrence.has_value());  // the kept series goes on
  }
  {
    TestStore t;
    t.item("k");
    t.item("goal", "task", {{"frequency", J(R"({"count": 3, "interval": 1, "unit": "week"})")}});
    // Counted before the merge, so an equal count afterwards shows that closing the goal started
    // no new instance.
    const std::size_t instances = goals::goal_instances(*t, "goal").size();
    ASSERT_OK(merge::merge_items(*t, "k", "goal"));
    EXPECT_EQ(status::status_group(*t, "goal"), StatusGroup::Closed);
    EXPECT_FALSE(goals::frequency_of(*t, "goal").has_value());
    EXPECT_EQ(goals::goal_instances(*t, "goal").size(), instances);
  }
}

// ------------------------------------------------------------- smart-next scores

TEST(StoreSmartScore, WhatIsRefusedAndWhatIsWritten) {
  TestStore t;
  t.item("i");
  const std::string r300(300, 'e');
  // The limit counts characters, not bytes. Each of these letters takes two bytes in UTF-8, so 300
  // of them fill 600 bytes and are accepted, while 301 are refused.
  std::string r301_wide;
  for (int i = 0; i < 301; ++i) r301_wide += "\u00e9";
  std::string r300_wide;
  for (int i = 0; i < 300; ++i) r300_wide += "\u00e9";
  // The accepted cases run in order on the same item i, so the last of them, 90 with the 300 wide
  // letters, is the state the checks after the loop build on. The reason is measured after
  // trimming: 300 letters with spaces around them still pass.
  struct Case {
    std::string item;
    std::uint32_t score;
    std::string reason;
    std::string error;  // "field: detail", empty when accepted
  } cases[] = {
      {"nothing", 5, "why", "item_not_found"},
      {"i", 101, "why", "score: 101 is not between 0 and 100"},
      {"i", 100, " \t\n", "reason: one short sentence is required"},
      {"i", 100, r301_wide, "reason: at most 300 characters (one sentence)"},
      {"i", 0, "nothing to do", ""},
      {"i", 100, "  " + r300 + " ", ""},
      {"i", 90, r300_wide, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    auto r = smart_scores::set_smart_score(*t, c.item, c.score, c.reason);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(smart_scores::smart_score(*t, c.item)->score, c.score);
    } else if (c.error == "item_not_found") {
      EXPECT_EQ(r.error().kind(), ErrorKind::ItemNotFound);
    } else {
      ASSERT_FALSE(r.ok());
      // For a refused value the error's text names the field and its detail says what is wrong, so
      // the two joined give the expected string.
      EXPECT_EQ(r.error().text() + ": " + r.error().detail(), c.error);
    }
  }
  EXPECT_EQ(smart_scores::smart_score(*t, "i")->reason, r300_wide);

  // The same score again writes nothing, even with another reason.
  const std::size_t before = t->log().size();
  // The score is still 90, so the call succeeds without a new fact and the stored reason stays the
  // old one.
  ASSERT_OK(smart_scores::set_smart_score(*t, "i", 90, "another reason"));
  EXPECT_EQ(t->log().size(), before);
  ASSERT_OK(smart_scores::set_smart_score(*t, "i", 40, "  lower now "));
  EXPECT_EQ(t->log().size(), before + 1);
  // Compared as JSON values, not as text. The item has no recurrence, so the stored object carries
  // no occurrence.
  EXPECT_TRUE(json::equal(*reads::value_of(*t, "i", "smart_next"), J(R"({"reason":"lower now","score":40})")));
  const SmartScore s = *smart_scores::smart_score(*t, "i");
  // The index before now points at the one fact written since. Time and author are taken from that
  // fact, as the stored value holds neither.
  EXPECT_EQ(s.at, t->log().at(before).ts);
  EXPECT_EQ(s.by, t->current_author());
  EXPECT_EQ(get(t, "i").smart_next, s);
}

TEST(StoreSmartScore, StoredScoresAsTheyRead) {
  const std::string done_later = "completion/" + std::to_string(kNow - kDay);
  struct Case {
    const char* name;
    Rows item;
    std::string stored;
    std::optional<std::uint8_t> score;
    std::string reason;
  };
  // Reading is more lenient than writing: 250 is capped at 100, and a reason that is not text
  // becomes empty while the score stays. A negative, fractional or missing score reads as none. An
  // occurrence in the value matters just for recurring items, where it must be the item's current
  // one.
  const Case cases[] = {
      {"plain", {}, R"({"score":30,"reason":"ok"})", 30, "ok"},
      {"capped", {}, R"({"score":250})", 100, ""},
      {"negative", {}, R"({"score":-1,"reason":"x"})", std::nullopt, ""},
      {"fractional", {}, R"({"score":1.5})", std::nullopt, ""},
      {"no score", {}, R"({"reason":"x"})", std::nullopt, ""},
      {"not an object", {}, R"(42)", std::nullopt, ""},
      {"reason not text", {}, R"({"score":7,"reason":3})", 7, ""},
      {"occurrence ignored without a rule", {}, R"({"score":8,"occurrence":5})", 8, ""},
      {"current occurrence", daily_at(kNow - kHour), "{\"score\":9,\"occurrence\":" + std::to_string(kNow - kHour) + "}",
       9, ""},
      {"a completed instance keeps its own occurrence",
       {{"status", json::Value("done")}, {"occurrence_start", json::Value(kNow - 3 * kDay)},
        {"recurrence", daily_at(0)[0].second}},
       "{\"score\":6,\"occurrence\":" + std::to_string(kNow - 3 * kDay) + "}", 6, ""},
      {"another occurrence", daily_at(kNow - kHour), "{\"score\":9,\"occurrence\":" + std::to_string(kNow - kDay) + "}",
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore t;
    t.item("i", "task", c.item);
    // Written straight into the log, because set_smart_score would refuse a score such as 250.
    t.w("i", "smart_next", c.stored);
    auto got = smart_scores::smart_score(*t, "i");
    // Must stop the case on a mismatch, since the block below dereferences both optionals once a
    // score was read.
    ASSERT_EQ(got.has_value(), c.score.has_value());
    if (got) {
      EXPECT_EQ(got->score, *c.score);
      EXPECT_EQ(got->reason, c.reason);
    }
  }
}

TEST(StoreSmartScore, AScoreLapsesWithTheOccurrenceItWasGivenFor) {
  TestStore t;
  t.item("daily", "task", daily_at(kNow - kHour));
  ASSERT_OK(smart_scores::set_smart_score(*t, "daily", 70, "do it today"));
  // For a recurring item the score also stores the start of its current occurrence, here the due
  // time an hour ago. Later reads compare against it.
  EXPECT_EQ(reads::value_of(*t, "daily", "smart_next")->at("occurrence"), kNow - kHour);
  EXPECT_EQ(smart_scores::smart_score(*t, "daily")->score, 70);
  // Its occurrence completed, the next one is current and starts unscored.
  t.w("daily", "completion/" + std::to_string(kNow - kHour), "{\"done_at\":" + std::to_string(kNow) + "}");
  // Makes sure the completion really moved the series on; without that, the check below would not
  // show why the score is gone.
  ASSERT_NE(series::occurrence_to_complete(*t, "daily")->start, kNow - kHour);
  EXPECT_FALSE(smart_scores::smart_score(*t, "daily").has_value());

  // Without an occurrence in the score, a later completion ends it.
  TestStore u;
  u.item("s", "task", daily_at(kNow - kHour));
  // This score names no occurrence, so the time it was written, ten milliseconds before kNow,
  // decides. A completion written at kNow - 20 leaves it standing and one at kNow - 5 ends it. The
  // done_at value is 1 in both, so it plays no part.
  u.remote("s", "smart_next", R"({"score":50})", kNow - 10);
  EXPECT_EQ(smart_scores::smart_score(*u, "s")->score, 50);
  u.remote("s", "completion/" + std::to_string(kNow - 2 * kDay), R"({"done_at":1})", kNow - 20);
  EXPECT_EQ(smart_scores::smart_score(*u, "s")->score, 50);  // recorded before the score
  u.remote("s", "completion/" + std::to_string(kNow - kDay), R"({"done_at":1})", kNow - 5);
  EXPECT_FALSE(smart_scores::smart_score(*u, "s").has_value());
}

// ------------------------------------------------------------- the delivery bridge's reads

TEST(StoreBridgeReads, TicketPhaseInItsRelease) {
  TestStore t;
  // Towards the release a ticket is done as soon as it waits for deployment, and a cancelled one
  // is done as well, so neither holds the release back.
  const std::pair<const char*, const char*> cases[] = {
      {"to_deploy", "done"}, {"post_deploy", "done"}, {"in_review", "running"}, {"in_progress", "running"},
      {"backlog", "waiting"}, {"ready", "waiting"},  {"cancel", "done"},       {"done", "done"},
  };
  for (const auto& [status, phase] : cases) {
    SCOPED_TRACE(status);
    const std::string id = t.item(std::string("t-") + status, "ticket", {{"status", json::Value(status)}});
    EXPECT_EQ(bridge_reads::ticket_release_phase(*t, id), phase);
  }
}

TEST(StoreBridgeReads, AReleaseFollowsOpenStatusesOnly) {
  TestStore t;
  t.item("rel", "release");
  t.item("task");
  const std::string open = status::status_of(*t, "rel");
  // The cases below use the starting status both as a no-op target and as the expected result, so
  // it is pinned here first.
  ASSERT_EQ(open, "packaged");
  // False is a normal answer and not an error: it covers an item that is no release, the status it
  // already has, and a closed status such as done. An unknown status is an error.
  struct Case {
    std::string item, status;
    bool moved;
    std::string after;  // the status after the call; empty: an error is expected
  } cases[] = {
      {"task", "in_progress", false, "backlog"},
      {"rel", open, false, open},
      {"rel", "no-such-status", false, ""},
      {"rel", "done", false, open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item + " " + c.status);
    auto r = bridge_reads::follow_release_status(*t, c.item, c.status);
    if (c.after.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidStatus);
      // A failed result holds no value, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.moved);
    if (c.item == "rel") {
      EXPECT_EQ(status::status_of(*t, c.item), c.after);
    }
  }
  // A missing item is an error, unlike the existing task above, which just gives false.
  EXPECT_EQ(bridge_reads::follow_release_status(*t, "nothing", "done").error().kind(), ErrorKind::ItemNotFound);

  // An open status other than the current one moves it; a closed release
  // is never moved again.
  auto moved = bridge_reads::follow_release_status(*t, "rel", "in_qa");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(status::status_of(*t, "rel"), "in_qa");
  ASSERT_OK(status::set_status(*t, "rel", "done"));
  // packaged is a valid open status and differs from the current one, so the release being closed
  // is the sole reason for the false.
  auto closed = bridge_reads::follow_release_status(*t, "rel", open);
  ASSERT_OK(closed);
  EXPECT_FALSE(*closed);
  EXPECT_EQ(status::status_group(*t, "rel"), StatusGroup::Closed);
}

TEST(StoreBridgeReads, RuleHandOverFacts) {
  TestStore t;
  // A recurrence or rule_from fact counts as a copied rule when the same entity has a previous or
  // rule_from fact from the same device at the same millisecond. Otherwise the recurrence is an
  // edit made by hand.
  const std::string rule = R"({"interval":1,"unit":"day","base":"due"})";
  // One write per device and time; "previous" and "rule_from" mark it.
  t.remote("a", "previous", R"("z")", kNow, "dev-b");
  t.remote("a", "recurrence", rule, kNow, "dev-b");
  t.remote("b", "rule_from", R"("a")", kNow, "dev-b");
  t.remote("b", "recurrence", rule, kNow + 1, "dev-b");  // a millisecond later: an edit
  t.remote("c", "rule_from", R"("a")", kNow, "dev-b");
  t.remote("c", "recurrence", rule, kNow, "dev-c");  // another device: an edit
  t.remote("d", "recurrence", rule, kNow, "dev-b");
  // A title written at the same moment does not mark the rule as a copy; d has neither of the two
  // marks.
  t.remote("d", "title", R"("x")", kNow, "dev-b");
  struct Case {
    // The previous fact of a is not itself a copy, though it marks the recurrence next to it as
    // one. The rule_from fact of b does count.
    std::string entity, attr, dev;
    std::int64_t ts;
    bool copy;
  } cases[] = {
      {"a", "recurrence", "dev-b", kNow, true},     {"a", "previous", "dev-b", kNow, false},
      {"b", "rule_from", "dev-b", kNow, true},      {"b", "recurrence", "dev-b", kNow + 1, false},
      {"c", "recurrence", "dev-c", kNow, false},    {"d", "recurrence", "dev-b", kNow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity + " " + c.attr);
    // Picks the fact by attribute, device and time together, because time decides the answer as
    // much as the attribute does.
    const Fact* found = nullptr;
    for (const Fact& f : t->log().facts_of(c.entity))
      if (f.a == c.attr && f.dev == c.dev && f.ts == c.ts) found = &f;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(series::is_rule_copy(*t, *found), c.copy);
  }
}

}  // namespace
}  // namespace orvane
