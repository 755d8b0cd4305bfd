// Release steps and their results: the order of the refusals, who may give
// a result, the schema checks and what one write records.
#include "model/release_step.h"
#include "store/caller_binding.h"
#include "store/items/field_edits.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/releases/release_steps.h"
#include "support/test_store.h"
#include "store/releases/release_host.h"

namespace orvane::testing {
namespace {

// A release with a step under it, and the participants who act on them.
struct Steps {
  // Members are built in declaration order and destroyed in reverse: the store and the caller must
  // exist before acting binds them, and must outlive it.
  TestStore t = TestStore();
  // Who acts: lock() and give() set the author, the tests the key.
  Caller me;
  const Store::Acting acting{*t, me};

  // Two agents let one hold a lock or an assignment while the other is refused. Olga is the
  // release's assignee, which is what makes her its owner in the consolidation test.
  Steps() {
    add_participant(*t, "agent-1", "Ada", "agent");
    add_participant(*t, "agent-2", "Bob", "agent");
    add_participant(*t, "owner", "Olga", "human");
    add_participant(*t, "bridge", "qor-stavel", "service");
    put(*t, "rel", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("v1.2.0")},
                    {"assignee", json::Value("owner")}});
  }

  // A step of the kind under the release; `assignee` when given.
  std::string step(std::string_view id, std::string_view kind, std::optional<std::string> assignee = {}) {
    json::Value spec = json::Value::object();
    spec["kind"] = std::string(kind);
    spec["candidate"] = "v1.2.0-rc.1";
    // An angle step names its angle in the description; the other kinds carry just a kind and a
    // candidate.
    if (kind == "angle") spec["angle"] = "ux";
    Rows rows{{"kind", json::Value("item")}, {"type", json::Value("release_step")},
              {"title", json::Value(std::string(kind))}, {"parent", json::Value("rel")}, {"release_step", spec}};
    // Without an assignee no row is written at all, so the step counts as unassigned and the lock
    // decides who may give its result.
    if (assignee) rows.emplace_back("assignee", json::Value(*assignee));
    put(*t, id, std::move(rows));
    return std::string(id);
  }

  // The step locked by the participant, as serving it would.
  void lock(std::string_view id, std::string_view by) {
    // set_lock takes no participant, so the holder is the caller bound to the store; the author
    // has to be set first.
    me.set_author(by);
    // One hour past kNow. The tests move the clock by 1000 ms at most, so a lock taken here does
    // not run out before the result is given.
    auto token = locks::set_lock(*t, id, kNow + 3'600'000);
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
    ASSERT_TRUE(token.ok()) << token.error().message();
  }

  // Returns the result instead of asserting, so that a test can check refusals too. The key kind
  // is left as the test set it and stays in force over several calls.
  Result<void> give(std::string_view id, std::string_view as, std::string_view result) {
    me.set_author(as);
    return release_steps::give_step_result(*t, id, J(result));
  }
};

// Matches the schema, so a refusal of this value comes from another rule.
const char* kNote = R"({"en": "Faster sync.", "fr": "Synchronisation plus rapide."})";

// The order shows where one call breaks several rules. "bare" given null is refused for its
// description, so that is read before the null check; "note" given null is refused for the null
// although nobody holds its lock, so that check comes before the one on who gives.
TEST(ReleaseSteps, RefusalsInTheirOrderWriteNothing) {
  Steps s;
  put(*s.t, "task", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("t")}});
  // The description has a kind but neither candidate nor angle, and the step is refused as having
  // none.
  put(*s.t, "bare", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"parent", json::Value("rel")},
                     {"release_step", J(R"({"kind": "angle"})")}});
  // The steps differ in kind, assignee and lock. An assigned step answers to its assignee, an
  // unassigned one to its lock holder, and a consolidation also names the release people in its
  // refusal.
  s.step("note", "release_note");
  s.step("mine", "release_note", "agent-1");
  s.step("angle", "angle");
  s.step("cons", "consolidation");
  s.step("cons-mine", "consolidation", "agent-1");
  s.lock("angle", "agent-1");
  struct Case {
    const char* step;
    const char* as;
    const char* result;
    const char* error;
  };
  // In the "mine" row by agent-1 the author is right, so the value is checked: a blank `en` counts
  // as missing, `fr` passes and goes unmentioned, `de` is unknown. The last row passes the lock
  // check and stops because no step checker is set in this test.
  const Case cases[] = {
      {"nope", "agent-1", kNote, "item_not_found: item not found: nope"},
      {"task", "agent-1", "null", "invalid_value: invalid value for field “result”: not a release step"},
      {"bare", "agent-1", "null", "invalid_value: invalid value for field “release_step”: this step has no description"},
      {"note", "agent-1", "null", "invalid_value: invalid value for field “result”: a step's result is given, never removed"},
      {"mine", "agent-2", kNote,
       "invalid_value: invalid value for field “result”: only the step's assignee gives its result"},
      {"note", "agent-1", kNote,
       "invalid_value: invalid value for field “result”: only the participant holding the step's lock gives its result"},
      {"angle", "agent-2", "{}",
       "invalid_value: invalid value for field “result”: only the participant holding the step's lock gives its result"},
      {"cons", "agent-2", "{}",
       "invalid_value: invalid value for field “result”: only the participant holding the step's lock gives its "
       "result, or a person who owns the release or owns or coordinates its project"},
      {"cons-mine", "agent-2", "{}",
       "invalid_value: invalid value for field “result”: only the step's assignee gives its result, or a person who "
       "owns the release or owns or coordinates its project"},
      {"mine", "agent-1", R"({"en": " ", "fr": "Oui", "de": "Ja"})",
       "invalid_value: invalid value for field “result”: the release note does not match its schema: `en` is "
       "required: a non-empty text; `de` is not a field of a release note"},
      {"angle", "agent-1", "{}",
       "invalid_value: invalid value for field “result”: the angle does not match its schema: this host cannot check "
       "a report or a verdict: give it through the runner's MCP"},
  };
  for (const Case& c : cases) {
    // Measured anew for each case, so a refusal that appended even one fact is pinned to its own
    // row.
    const std::size_t before = s.t->log().size();
    auto r = s.give(c.step, c.as, c.result);
    ASSERT_FALSE(r.ok()) << c.step << " as " << c.as;
    EXPECT_EQ(err(r.error()), c.error) << c.step << " as " << c.as;
    EXPECT_EQ(s.t->log().size(), before) << c.step << " as " << c.as;
  }
}

TEST(ReleaseSteps, TheLockHolderGivesItAndTakesTheStepInOneWrite) {
  Steps s;
  s.step("angle", "angle");
  s.lock("angle", "agent-1");
  std::vector<std::pair<StepSpec, json::Value>> seen;
  // An empty list means no problems, so this checker accepts any value and just records what it
  // was asked.
  release_host::set_step_checker(*s.t, [&](const StepSpec& spec, const json::Value& v) {
    seen.emplace_back(spec, v);
    return std::vector<std::string>{};
  });
  s.me.set_key_kind(KeyKind::Agent);
  // One second is well inside the lock's hour, so agent-1 still holds the step.
  s.t.clock->advance(1000);
  const std::size_t before = s.t->log().size();
  const json::Value report = J(R"({"schema": "qa-report", "findings": []})");
  ASSERT_OK(s.give("angle", "agent-1", report.dump()));

  ASSERT_EQ(seen.size(), 1u);
  // The checker is handed the same description that the step itself reads back as, not a reduced
  // copy.
  EXPECT_EQ(seen[0].first, release_steps::release_step_of(*s.t, "angle").value());
  EXPECT_EQ(seen[0].second, report);
  const std::vector<Fact> written = since(*s.t, before);
  // The order is part of the check: the lines below read the facts by index, 0 for the result up
  // to 3 for the executor.
  EXPECT_EQ(attrs(written), (std::vector<std::string>{"result", "result_by", "assignee", "executor"}));
  // One timestamp and one author over the four facts show that giving the result and taking the
  // step are a single write.
  for (const Fact& f : written) {
    EXPECT_EQ(f.ts, written.front().ts) << f.a;
    EXPECT_EQ(f.by, "agent-1") << f.a;
  }
  EXPECT_EQ(written[0].v, report);
  // Holds the kind of participant and of key, not an id; who it was stands in the author of the
  // fact.
  EXPECT_EQ(written[1].v, J(R"({"kind": "agent", "key": "agent"})"));
  EXPECT_EQ(written[2].v, json::Value("agent-1"));
  EXPECT_EQ(written[3].v, J(R"({"type": "agent"})"));

  // Assigned now: only the assignee gives it again, and nothing else moves.
  s.me.set_key_kind(std::nullopt);
  const std::size_t again = s.t->log().size();
  // An empty object passes because the accepting checker set above is still in place.
  ASSERT_OK(s.give("angle", "agent-1", "{}"));
  EXPECT_EQ(attrs(since(*s.t, again)), (std::vector<std::string>{"result", "result_by"}));
  EXPECT_EQ(reads::value_of(*s.t, "angle", "result_by")->dump(), R"({"key":null,"kind":"agent"})");
}

TEST(ReleaseSteps, CheckerProblemsAreJoined) {
  Steps s;
  // Assigned to the caller, so no lock is needed to reach the checker.
  s.step("review", "review", "agent-1");
  release_host::set_step_checker(*s.t, [](const StepSpec&, const json::Value&) {
    return std::vector<std::string>{"`schema` is missing", "`verdict` is not a text"};
  });
  auto r = s.give("review", "agent-1", "{}");
  ASSERT_FALSE(r.ok());
  // The two problems are joined with "; " behind a prefix that names the step's kind.
  EXPECT_EQ(r.error().message(),
            "invalid value for field “result”: the review does not match its schema: `schema` is missing; `verdict` "
            "is not a text");
}

TEST(ReleaseSteps, AReleasePersonGivesTheConsolidationWithoutTakingIt) {
  Steps s;
  s.step("cons", "consolidation");
  // With each value accepted, the refusals below can come just from who is giving the result.
  release_host::set_step_checker(*s.t, [](const StepSpec&, const json::Value&) { return std::vector<std::string>{}; });
  // Through a shared key the owner is no release person.
  s.me.set_key_kind(KeyKind::Shared);
  EXPECT_FALSE(s.give("cons", "owner", "{}").ok());
  s.me.set_key_kind(KeyKind::Person);
  const std::size_t before = s.t->log().size();
  ASSERT_OK(s.give("cons", "owner", R"({"verdict": "go"})"));
  // Two facts where a lock holder's first result wrote four: the owner's right comes from the
  // release, so the step stays unassigned.
  EXPECT_EQ(attrs(since(*s.t, before)), (std::vector<std::string>{"result", "result_by"}));
  EXPECT_EQ(reads::value_of(*s.t, "cons", "result_by")->dump(), R"({"key":"person","kind":"human"})");
  EXPECT_EQ(reads::str_attr(*s.t, "cons", "assignee"), std::nullopt);
  // An angle step has no such rule.
  s.step("angle", "angle");
  // The owner still has the personal key that worked for the consolidation; the step's kind is the
  // difference.
  EXPECT_FALSE(s.give("angle", "owner", "{}").ok());
}

// The bridge holds the lock and the note is valid, so the refusal comes from the assignment that
// goes with the result. The result must not be kept without it, hence the unchanged log.
TEST(ReleaseSteps, ALockHolderThatCannotBeAssignedIsRefused) {
  Steps s;
  s.step("note", "release_note");
  s.lock("note", "bridge");
  const std::size_t before = s.t->log().size();
  auto r = s.give("note", "bridge", kNote);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "invalid value for field “assignee”: a service signs its writes but is never assigned: assign a human or "
            "an agent");
  EXPECT_EQ(s.t->log().size(), before);
}

TEST(ReleaseSteps, TheFieldEditorHandsTheResultOn) {
  Steps s;
  s.step("note", "release_note", "agent-1");
  // The editor is called directly, not through give(), so the author has to be set here.
  s.me.set_author("agent-1");
  ASSERT_OK(field_edits::set_field_one(*s.t, "note", "result", J(kNote)));
  EXPECT_EQ(*reads::value_of(*s.t, "note", "result"), J(kNote));
  // Null normally clears a field, but the rule that a result is never removed holds on this path
  // too.
  EXPECT_FALSE(field_edits::set_field_one(*s.t, "note", "result", json::Value()).ok());
}

TEST(ReleaseNote, Problems) {
  struct Case {
    const char* value;
    std::vector<std::string> problems;
  };
  // Missing fields come first, `en` before `fr`, then unknown ones by name: the last case has `zz`
  // before `de` in its text but reports `de` first. A number and a text of mere whitespace both
  // count as missing.
  const Case cases[] = {
      {kNote, {}},
      {R"("Faster sync.")", {"a release note is an object {\"en\": \"…\", \"fr\": \"…\"}"}},
      {"[]", {"a release note is an object {\"en\": \"…\", \"fr\": \"…\"}"}},
      {"{}", {"`en` is required: a non-empty text", "`fr` is required: a non-empty text"}},
      {R"({"en": 3, "fr": "\n\t", "zz": 1, "de": "Ja"})",
       {"`en` is required: a non-empty text", "`fr` is required: a non-empty text",
        "`de` is not a field of a release note", "`zz` is not a field of a release note"}},
  };
  for (const Case& c : cases) EXPECT_EQ(release_step::check_release_note(J(c.value)), c.problems) << c.value;
}

}  // namespace
}  // namespace orvane::testing
