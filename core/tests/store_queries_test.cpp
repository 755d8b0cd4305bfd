// The small log queries and selection steps the store's operations are
// made of.
#include <gtest/gtest.h>

#include <limits>

#include "store/caller_binding.h"
#include "store/queries.h"
#include "store/selections.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;

// Copies the attribute names out so that they can be compared with a plain list, keeping the order
// of the query.
std::vector<std::string> attrs_of(const std::vector<queries::AttrFact>& list) {
  std::vector<std::string> out;
  for (const auto& af : list) out.emplace_back(af.attr);
  return out;
}

TEST(Queries, KeyedScansKeepTheirShapeAndStopAtThePrefix) {
  TestStore s;
  // Each group mixes values a query must take with values it must drop: false, null, a number or
  // an empty text under the right prefix, and `projects`, which only looks like it belongs to
  // `project/`.
  ASSERT_TRUE(s->write("e", {{"project/a", true},
                             {"project/b", false},
                             {"project/c", nullptr},
                             {"projects", true},
                             {"shown/x", "ses-1"},
                             {"shown/y", "ses-0"},
                             {"shown/z", 5},
                             {"order/inbox", "a0"},
                             {"order/list-1", ""},
                             {"order/list-2", 3},
                             {"access/p1", "write"},
                             {"access/p2", "admin"},
                             {"attachment/h1", J(R"({"id":"h1","name":"n","size":3,"mime_type":"t","hash":"h1"})")},
                             {"attachment/h2", J(R"(["h2","n",3,"t","h2"])")}})
                  .ok());
  const FactLog& log = s->log();
  // `projects` is true too, but the prefix includes the slash, so the scan ends before it.
  EXPECT_EQ(attrs_of(queries::true_values(log, "e", "project/")), std::vector<std::string>{"project/a"});
  EXPECT_EQ(attrs_of(queries::non_null_values(log, "e", "project/")),
            (std::vector<std::string>{"project/a", "project/b"}));
  // Only ses-1 matches: another text and the number 5 are passed over, not treated as errors.
  EXPECT_EQ(attrs_of(queries::values_equal_to(log, "e", "shown/", "ses-1")), std::vector<std::string>{"shown/x"});
  // An empty key or a number cannot order anything, so list-1 and list-2 are left out and the
  // inbox remains.
  EXPECT_EQ(queries::ordering_keys(log, "e"),
            (std::vector<std::pair<std::string, std::string>>{{"inbox", "a0"}}));
  auto access = queries::access_rights(log, "e");
  // "admin" is no access right the query knows, so p2 is dropped and not given some default right.
  ASSERT_EQ(access.size(), 1u);
  EXPECT_EQ(access[0].first, "p1");
  EXPECT_EQ(access[0].second, DocumentAccess::Write);
  // An attachment reads from an object only.
  auto att = queries::attachments(log, "e");
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0].id, "h1");
}

TEST(Queries, CompletionKeysAndTimes) {
  TestStore s;
  // The first three are whole numbers, with or without a sign. The last has twenty digits and does
  // not fit 64 bits; like "x", the empty key and a lone "+", it is skipped.
  const char* keys[] = {"3", "+4", "-2", "x", "", "+", "99999999999999999999"};
  Rows rows;
  for (const char* k : keys) rows.emplace_back(std::string("completion/") + k, J(R"({"done_at":10})"));
  // A sound key with a fractional time: `completion_keys` leaves it out, while `completions_since`
  // counts it.
  rows.emplace_back("completion/7", J(R"({"done_at":1.5})"));
  ASSERT_OK(s->write("i", std::move(rows)));
  const FactLog& log = s->log();
  // Ascending bytewise order of the keys: +4, -2, 3.
  EXPECT_EQ(queries::completion_keys(log, "i"),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 10}, {-2, 10}, {3, 10}}));
  auto since = queries::completions_since(log, "i", kNow);
  EXPECT_EQ(since.size(), 4u);  // the fraction counts here: the member exists
  // All rows were written in one batch at kNow, so the times tie and occurrence 7 is the one
  // reported. The pair passed in is the starting value: asked from kNow + 1 on, nothing qualifies
  // and {5, 6} comes back as given.
  EXPECT_EQ(queries::latest_completion_since(log, "i", kNow, {0, 0}), (std::pair<std::int64_t, std::int64_t>{kNow, 7}));
  EXPECT_EQ(queries::latest_completion_since(log, "i", kNow + 1, {5, 6}), (std::pair<std::int64_t, std::int64_t>{5, 6}));
  // Both ends of the 64-bit range: -2^63 still fits, while 2^63 is one above the greatest value
  // and gives no number instead of wrapping round.
  EXPECT_EQ(queries::occurrence_number("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(queries::occurrence_number("9223372036854775808"), std::nullopt);
}

TEST(Queries, FactsOfOneEntity) {
  TestStore s;
  // Each write is one millisecond after the one before, so the five facts lie at kNow to kNow + 4
  // and a time identifies its fact.
  s.w("i", "archived", "true");
  s.w("i", "instance_of", R"("t1")");
  s.w("i", "archived", "false");
  s.w("i", "instance_of", "3");
  s.w("i", "status", R"("done")");
  const FactLog& log = s->log();
  EXPECT_EQ(queries::first_archived_fact(log, "i")->ts, kNow);
  // The later fact says false and is still the latest one: these two queries look at when the
  // attribute was written, not at its value.
  EXPECT_EQ(queries::latest_archived_fact(log, "i")->ts, kNow + 2);
  // The second write holds the number 3, which names no item, so one fact remains.
  EXPECT_EQ(queries::instance_of_facts(log, "i").size(), 1u);
  EXPECT_EQ(queries::latest_fact_time(log, "i", 0), kNow + 4);
  // The last argument is the time to start from, returned unchanged when the entity has no facts.
  EXPECT_EQ(queries::latest_fact_time(log, "nothing", 42), 42);
  auto closing = queries::closing_change_since(*s, "i", kNow, {});
  ASSERT_TRUE(closing.has_value());
  EXPECT_EQ(closing->first, 1);
  EXPECT_EQ(queries::item_content_find(log, "i")->attr, "archived");
}

TEST(Queries, HelpersAndFolds) {
  // 160 characters is the longest text left whole. One more and the excerpt keeps the first 160
  // and ends in an ellipsis.
  std::string t160(160, 'a');
  EXPECT_EQ(queries::feed_excerpt(t160), t160);
  EXPECT_EQ(queries::feed_excerpt(t160 + "é"), t160 + "…");
  // The no-break space counts as white space: together with the space after it, it becomes a
  // single space, and the ends are trimmed.
  EXPECT_EQ(queries::feed_excerpt("  two\u00a0 words\n"), "two words");
  // With false, 1 March 2024 still belongs to the season year 2023 and 1 July to 2024; with true
  // the calendar year is returned, 2024 for the same March day.
  EXPECT_EQ(queries::season_year(1709251200000, false), 2023);  // 1 March 2024
  EXPECT_EQ(queries::season_year(1719792000000, false), 2024);  // 1 July 2024
  EXPECT_EQ(queries::season_year(1709251200000, true), 2024);
  // The lowest instants fall in the calendar's first year.
  EXPECT_EQ(queries::season_year(std::numeric_limits<std::int64_t>::min(), true), -292'275'055);
  // One millisecond before 1970 must round down to 1969, not towards zero.
  EXPECT_EQ(queries::season_year(-1, true), 1969);
  // The 3 is the least result. [1,9] raises it to 9; the range that starts at 2^52 and the one
  // with a single number do not count; the range that ends at 4503599627370500 is cut to 2^52 - 1
  // = 4503599627370495.
  EXPECT_EQ(queries::greatest_range_end({J("[1,9]"), J("[4503599627370496,5]"), J("[2,4503599627370500]"), J("[1]")}, 3),
            4503599627370495u);
  std::vector<std::string> table{"a"};
  // An unknown text is appended and gets the next index, 1; a known one keeps its index, 0, so
  // indexes given out earlier stay valid.
  EXPECT_EQ(queries::intern(table, "b"), 1u);
  EXPECT_EQ(queries::intern(table, "a"), 0u);
  RangeMap sets;
  sets["d"].insert_range(1, 3);
  // The gap is at 4. Up to 10 the device is uncovered although the second range reaches 20, while
  // up to 3 it is covered.
  sets["d"].insert_range(5, 20);
  EXPECT_EQ(queries::uncovered_device({{"d", 10}}, sets), (std::pair<std::string, std::uint64_t>{"d", 1}));
  EXPECT_EQ(queries::uncovered_device({{"d", 3}}, sets), std::nullopt);
}

TEST(Selections, TriageDecisionsAndFocus) {
  TestStore s;
  // The creations take kNow to kNow + 3 in this order, so `rej` lies at kNow + 2. The change of
  // type below follows at kNow + 4 and the title at kNow + 5.
  s.item("open", "triage");
  s.item("gone", "triage", {{"status", "rejected"}, {"deleted", true}});
  s.item("rej", "triage", {{"status", "rejected"}, {"source", "mail"}});
  s.item("acc", "triage", {{"title", "kept"}});
  Caller me;
  const Store::Acting acting = s->acting(me);
  // The author is set after `acting` was made and still shows up as `decided_by`, so the store
  // looks at `me` itself when it writes. `me` must therefore outlive `acting`, which the order of
  // declaration ensures.
  me.set_author("p1");
  // A triage item that becomes another type counts as accepted, and this write is its decision;
  // the later title must not move the time.
  s.w("acc", "type", R"("task")");
  s.w("acc", "title", R"("later edit")");
  auto all = selections::triage_decisions(*s, {"rej", "acc", "open", "gone"}, std::nullopt);
  // `open` has not been decided and `gone` is deleted. The newest decision comes first, whatever
  // the order of the ids passed in.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "acc");
  EXPECT_EQ(all[0].outcome, "accepted");
  EXPECT_EQ(all[0].decided_at, kNow + 4);
  EXPECT_EQ(all[0].decided_by, "p1");
  EXPECT_EQ(all[1].outcome, "rejected");
  EXPECT_EQ(all[1].decided_at, kNow + 2);
  // A decision exactly at `since` counts.
  EXPECT_EQ(selections::triage_decisions(*s, {"rej", "acc"}, kNow + 4).size(), 1u);

  // `showx` holds the session looked for but lacks the slash of the prefix, so it must not be
  // returned.
  ASSERT_TRUE(s->write("focus", {{"shown/a", "ses-2"}, {"shown/b", "ses-1"}, {"shown/c", "ses-2"}, {"showx", "ses-2"}})
                  .ok());
  auto shown = selections::focus_shown(*s, "ses-2");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(std::get<3>(shown[0]), "a");
  EXPECT_EQ(std::get<3>(shown[1]), "c");
}

TEST(Selections, LinesRunsAndPaths) {
  // Bullets, indentation and the carriage return are removed, and lines made only of `*` or `_`
  // are dropped. The hyphen inside "well-known" stays, because only a leading one is a bullet.
  EXPECT_EQ(selections::internal_note_lines("- fix the well-known bug\r\n***\n__\n  * keep\n"),
            (std::vector<std::string>{"fix the well-known bug", "keep"}));
  // Lines that hold nothing but white space are passed over, and a no-break space is trimmed from
  // the line that is found.
  EXPECT_EQ(selections::first_line("\n  \n\u00a0first line  \nsecond"), std::optional<std::string>("first line"));

  using R = selections::RunFields;
  // One run tested against the tag v1.2.0. A push passes on the tag itself but not on main, even
  // with a matching commit. A run started by hand passes from main or release, and from another
  // branch only when that branch is the one given or the commit matches. The event's name is
  // compared with its exact case.
  struct Case {
    R run;
    std::optional<std::string> branch;
    const char* commit;
    bool pass;
  } cases[] = {
      {R{"v1.2.0", "abc", "push", ""}, std::nullopt, "", true},
      {R{"main", "abc", "push", ""}, std::nullopt, "abc", false},
      {R{"main", "abc", "workflow_dispatch", ""}, std::nullopt, "", true},
      {R{"release", "abc", "workflow_dispatch", ""}, std::nullopt, "", true},
      {R{"release/1.2", "abc", "workflow_dispatch", ""}, std::string("release/1.2"), "", true},
      {R{"release/1.2", "abc", "workflow_dispatch", ""}, std::nullopt, "abc", true},
      {R{"release/1.2", "abc", "workflow_dispatch", ""}, std::nullopt, "", false},
      {R{"main", "abc", "Workflow_Dispatch", ""}, std::nullopt, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selections::publication_run(c.run, "v1.2.0", c.branch, c.commit), c.pass) << c.run.head_branch;

  EXPECT_TRUE(selections::run_of_job(R{"", "", "", ".github/workflows/qa.yml"}, "qa.yml"));
  // The last part of the path is compared as a whole, so a name that merely ends in "qa.yml" is
  // another job.
  EXPECT_FALSE(selections::run_of_job(R{"", "", "", ".github/workflows/extra-qa.yml"}, "qa.yml"));
  EXPECT_TRUE(selections::run_of_job(R{"", "", "", "qa.yml"}, "qa.yml"));
  // Stands in for the mapping from a check's name to its step: "ci" is step 1, anything else step
  // 4.
  auto step = [](std::string_view name) { return name == "ci" ? 1 : 4; };
  EXPECT_TRUE(selections::check_of_step("ci", 1, step));
  EXPECT_FALSE(selections::check_of_step("other", 1, step));
  // "ci" is mapped to step 1 but is accepted for step 4 as well, whereas "other", mapped to 4, is
  // refused for step 1.
  EXPECT_TRUE(selections::check_of_step("ci", 4, step));
  EXPECT_FALSE(selections::bad_ticket_segment("Ab-9_x"));
  // An empty segment is not bad by this test; a caller that needs a non-empty one has to check
  // that separately.
  EXPECT_FALSE(selections::bad_ticket_segment(""));
  EXPECT_TRUE(selections::bad_ticket_segment("a.b"));
  // A letter outside ASCII is refused too, not just punctuation.
  EXPECT_TRUE(selections::bad_ticket_segment("caf\u00e9"));
}

}  // namespace
}  // namespace orvane
