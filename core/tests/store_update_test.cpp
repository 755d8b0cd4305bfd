// Field edits: the per-field rules of set_field_one and the whole update
// that writes only what changed.
#include "store/caller_binding.h"
#include "store/items/field_edits.h"
#include "support/test_store.h"
#include "store/entities.h"
#include "store/reads.h"

namespace orvane::testing {
namespace {

// A row counts as accepted when stored is not nullptr, and message is read only when it is. The
// text "null" is therefore an accepted edit: the field then holds a JSON null, as when a flag of
// three spaces is set.
struct FieldCase {
  ItemType type;
  const char* field;
  const char* value;    // JSON text
  const char* stored;   // JSON text of the winning value after the edit; nullptr: refused
  const char* message;  // the refusal's message
};

TEST(SetFieldOne, FieldRules) {
  // Accepted values are compared in the form the store keeps, not as typed: " #AB12EF " becomes
  // "#ab12ef", " ab1 " becomes "AB1", while a prompt keeps its outer spaces unless it is blank.
  // 4294967295 is the largest 32-bit unsigned number, so it is the last estimate accepted and
  // 4294967296 is refused.
  const FieldCase cases[] = {
      {ItemType::Task, "title", "\"New\"", "\"New\"", nullptr},
      {ItemType::Task, "title", "null", nullptr, "invalid value for field “title”: text expected"},
      {ItemType::Task, "flag", "null", nullptr, "invalid value for field “flag”: reserved for the feature type"},
      {ItemType::Feature, "flag", "\"  new-login \"", "\"new-login\"", nullptr},
      {ItemType::Feature, "flag", "\"new login\"", nullptr,
       "invalid value for field “flag”: a flag name, without spaces (200 characters at most)"},
      {ItemType::Feature, "flag", "\"   \"", "null", nullptr},
      {ItemType::Project, "color", "\" #AB12EF \"", "\"#ab12ef\"", nullptr},
      {ItemType::Project, "color", "\"ab12ef\"", nullptr, "invalid value for field “color”: #rrggbb expected"},
      {ItemType::Task, "color", "\"#ab12ef\"", nullptr, "invalid value for field “color”: reserved for the project type"},
      {ItemType::Task, "estimated_minutes", "-5", nullptr, "invalid value for field “estimated_minutes”: whole minutes expected"},
      {ItemType::Task, "estimated_minutes", "2.5", nullptr, "invalid value for field “estimated_minutes”: whole minutes expected"},
      {ItemType::Task, "estimated_minutes", "4294967296", nullptr,
       "invalid value for field “estimated_minutes”: whole minutes expected"},
      {ItemType::Task, "estimated_minutes", "4294967295", "4294967295", nullptr},
      {ItemType::Task, "estimated_minutes", "null", "null", nullptr},
      {ItemType::Milestone, "estimated_minutes", "null", nullptr,
       "invalid value for field “estimated_minutes”: a project has no estimate"},
      {ItemType::Project, "prefix", "\" ab1 \"", "\"AB1\"", nullptr},
      {ItemType::Project, "prefix", "\"ABCDEFGHI\"", nullptr, "invalid value for field “prefix”: 1 to 8 letters or digits"},
      {ItemType::Task, "priority", "\"\"", "null", nullptr},
      {ItemType::Task, "priority", "\"urgent\"", "\"urgent\"", nullptr},
      {ItemType::Task, "prompt", "\"  do it \"", "\"  do it \"", nullptr},
      {ItemType::Task, "prompt", "\"  \"", "null", nullptr},
      {ItemType::Project, "github_repo", "\"https://github.com/acme/site.git\"", "\"acme/site\"", nullptr},
      {ItemType::Project, "github_repo", "\"acme\"", nullptr, "invalid value for field “github_repo”: owner/name expected"},
      {ItemType::Project, "posthog_project", "\"https://eu.posthog.com/project/12345/flags\"", "\"12345\"", nullptr},
      {ItemType::Project, "sentry_project", "\"acme/web\"", "\"acme/web\"", nullptr},
      {ItemType::Project, "sentry_project", "\" Acme/Web-App \"", "\"acme/web-app\"", nullptr},
      {ItemType::Project, "sentry_project", "\"https://sentry.io/settings/acme/projects/web/\"", "\"acme/web\"", nullptr},
      {ItemType::Project, "sentry_project", "\"https://www.sentry.io/projects/web/\"", nullptr,
       "invalid value for field “sentry_project”: organization/project expected"},
      {ItemType::Project, "sentry_project", "\"  \"", "null", nullptr},
      {ItemType::Bug, "frequency", R"({"count":3,"interval":1,"unit":"week"})", nullptr,
       "invalid value for field “frequency”: only a task can be a frequency goal"},
      {ItemType::Task, "colour", "1", nullptr, "invalid value for field “colour”: field not editable through this verb"},
      {ItemType::Task, "Title", "\"x\"", nullptr, "invalid value for field “Title”: field not editable through this verb"},
  };
  for (const FieldCase& c : cases) {
    // Each row gets its own store and item, so an edit made by one row cannot change the result of
    // the next.
    auto t = TestStore();
    const std::string id = make(*t, c.type, "one");
    // Taken after the item is made, so the facts of its creation do not count as writes of the
    // edit.
    const std::size_t before = t->log().size();
    auto r = field_edits::set_field_one(*t, id, c.field, J(c.value));
    // An ASSERT that fails ends the whole test, not just the row, so the label has to say which
    // field and value were being tried.
    const std::string label = std::string(c.field) + " = " + c.value;
    if (c.stored) {
      ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
      const json::Value* v = reads::value_of(*t, id, c.field);
      ASSERT_NE(v, nullptr) << label;
      // Comparing the serialized text also checks the JSON type: the number 4294967295 and the
      // string "4294967295" would differ here.
      EXPECT_EQ(json::write(*v), c.stored) << label;
    } else {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.error().message(), c.message) << label;
      // A refusal must leave the log as long as it was, which shows that the rule is checked
      // before anything is appended.
      EXPECT_EQ(t->log().size(), before) << label;
    }
  }
  auto t = TestStore();
  const std::string f = make(*t, ItemType::Feature, "f");
  // The two sides of the length limit on a flag: 201 characters are refused and 200 accepted. They
  // are built in code because the table holds literals.
  EXPECT_FALSE(field_edits::set_field_one(*t, f, "flag", json::Value(std::string(201, 'x'))).ok());
  EXPECT_OK(field_edits::set_field_one(*t, f, "flag", json::Value(std::string(200, 'x'))));
  // Both the item and the field are unknown here. The expected kind is ItemNotFound, so a missing
  // item is reported ahead of a field that cannot be edited.
  auto missing = field_edits::set_field_one(*t, "nope", "colour", json::Value());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::ItemNotFound);
}

TEST(SetFieldOne, ScriptsClearEachOtherInOneWrite) {
  auto t = TestStore();
  const std::string id = make(*t, ItemType::Task, "code");
  ASSERT_OK(field_edits::set_field_one(*t, id, "custom_script", json::Value("  print(1) ")));
  // The outer spaces of a custom script are dropped, unlike those of a prompt.
  EXPECT_EQ(text_of(*t, id, "custom_script"), "print(1)");
  std::size_t before = t->log().size();
  ASSERT_OK(field_edits::set_field_one(*t, id, "script", J(R"({"function":"f","params":{"a":1}})")));
  std::vector<Fact> wrote = since(*t, before);
  // The field being edited comes first and the one it displaces second. Later lines index into
  // this list, so the order matters as well as the content.
  EXPECT_EQ(attrs(wrote), (std::vector<std::string>{"script", "custom_script"}));
  // Equal timestamps show that both facts belong to one write, so no reader can find the item
  // holding both scripts or neither.
  EXPECT_EQ(wrote[0].ts, wrote[1].ts);
  before = t->log().size();
  // The same rule in the other direction: custom_script is now the edited field, so it leads and
  // script follows.
  ASSERT_OK(field_edits::set_field_one(*t, id, "custom_script", json::Value("x")));
  EXPECT_EQ(attrs(since(*t, before)), (std::vector<std::string>{"custom_script", "script"}));
  // A function name made only of spaces is refused in the same way as an absent one would need to
  // be: the detail asks for a function.
  auto blank = field_edits::set_field_one(*t, id, "script", J(R"({"function":"  "})"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().detail(), "function expected");

  before = t->log().size();
  // An executor of type code is not stored as given. It is split into a human executor and a
  // script holding its function, with params null because none were sent, and the custom script
  // "x" set above is displaced as before.
  ASSERT_OK(field_edits::set_field_one(*t, id, "executor", J(R"({"type":"code","function":"f"})")));
  wrote = since(*t, before);
  // ASSERT rather than EXPECT, because the lines below read wrote[0] and wrote[1] and would run
  // past the end of a shorter list.
  ASSERT_EQ(attrs(wrote), (std::vector<std::string>{"executor", "script", "custom_script"}));
  EXPECT_EQ(json::write(wrote[0].v), "{\"type\":\"human\"}");
  EXPECT_EQ(json::write(wrote[1].v), "{\"function\":\"f\",\"params\":null}");
}

TEST(SetFieldOne, GoalsAndRecurrenceStayApart) {
  auto t = TestStore();
  const std::string goal = make(*t, ItemType::Task, "run");
  // The clock moves five days on, 432000000 milliseconds, after the item is made and before it
  // becomes a goal, so the goal is not set at the item's creation time.
  t.clock->set(kNow + 5 * 86400000LL);
  ASSERT_OK(field_edits::set_field_one(*t, goal, "frequency", J(R"({"count":3,"interval":1,"unit":"week"})")));
  // Kept as text because the next edit replaces the winning value, and the comparison needs the
  // anchor as it was before.
  const std::string first = json::write(*reads::value_of(*t, goal, "frequency"));
  ASSERT_OK(
      field_edits::set_field_one(*t, goal, "frequency", J(R"({"count":4,"interval":1,"unit":"week","anchor":5})")));
  const json::Value* kept = reads::value_of(*t, goal, "frequency");
  // The second edit sends its own anchor, 5, along with the new count. The anchor of the first
  // edit must still be there, so a caller cannot move it by passing one.
  EXPECT_EQ(json::write(*kept->find("anchor")), json::write(*J(first).find("anchor"))) << "a new count keeps the anchor";
  // The item is already a goal at this point, which is what makes an otherwise ordinary daily
  // recurrence fail.
  auto recur = field_edits::set_field_one(*t, goal, "recurrence", J(R"({"interval":1,"unit":"day"})"));
  ASSERT_FALSE(recur.ok());
  EXPECT_EQ(recur.error().detail(), "a frequency goal cannot recur");

  const std::string a = make(*t, ItemType::Task, "a");
  const std::string b = make(*t, ItemType::Task, "b");
  ASSERT_OK(
      field_edits::set_field_one(*t, b, "due", J(R"({"type":"reference","item":")" + a + R"(","output":"due"})")));
  // The due of b already points at a, so pointing the due of a at b would close the loop a, b, a.
  // The first reference is accepted and only the one that closes the loop is refused.
  auto cycle =
      field_edits::set_field_one(*t, a, "due", J(R"({"type":"reference","item":")" + b + R"(","output":"due"})"));
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(err(cycle.error()), "cycle: cycle refused: the “due” of " + a + " would reference itself");
}

TEST(UpdateItem, WritesOnlyWhatChanged) {
  auto t = TestStore();
  const std::string p1 = make(*t, ItemType::Project, "P1");
  const std::string p2 = make(*t, ItemType::Project, "P2");
  const std::string p3 = make(*t, ItemType::Project, "P3");
  const std::string id = make(*t, ItemType::Task, "t");
  ItemUpdate u;
  u.title = FieldEdit<std::string>::set("  Renamed ");
  u.projects = FieldEdit<std::vector<std::string>>::set({p1, p2});
  // The two entries become the same tag once trimmed, so a single member "home" is expected below.
  u.tags = FieldEdit<std::vector<std::string>>::set({" home ", "home"});
  u.priority = FieldEdit<Priority>::set(Priority::High);
  // Legacy ids are brought to upper case before they are compared, so these two leave one member,
  // AB-1.
  u.legacy_ids = FieldEdit<std::vector<std::string>>::set({"ab-1", "AB-1"});
  u.description = FieldEdit<std::string>::clear();
  // Start and end are both kNow, yet the period is a week. The stored start is expected to move
  // away from kNow, because the span is widened to the week that contains it.
  u.due = FieldEdit<time::When>::set(time::When::fixed(kNow, kNow, Period::Week));
  // Only the count is given. Applying this goal a second time must still write nothing, so what
  // the store adds to a goal may not differ from one run to the next.
  frequency::Frequency goal;
  goal.count = 2;
  u.frequency = FieldEdit<frequency::Frequency>::set(goal);
  ASSERT_OK(field_edits::update_item(*t, id, u));
  const json::Value* due = reads::value_of(*t, id, "due");
  ASSERT_TRUE(due && due->is_object());
  EXPECT_NE(json::write(*due->find("start")), std::to_string(kNow)) << "a week's time is the whole week";
  ASSERT_NE(reads::value_of(*t, id, "frequency"), nullptr);
  // A title keeps its outer spaces when it is set, although one made only of spaces is refused in
  // the next test.
  EXPECT_EQ(text_of(*t, id, "title"), "  Renamed ");
  EXPECT_EQ(entities::members(*t, id, "tag/"), (std::vector<std::string>{"home"}));
  EXPECT_EQ(entities::members(*t, id, "legacy_id/"), (std::vector<std::string>{"AB-1"}));
  const std::size_t after_first = t->log().size();
  ASSERT_OK(field_edits::update_item(*t, id, u));
  // Comparison has to be made on normalized values for this to hold: " home ", "ab-1" and the
  // week's time all differ from what is stored, but not after the rules have been applied to them.
  EXPECT_EQ(t->log().size(), after_first) << "the same update twice appends nothing";

  ItemUpdate swap;
  // The update names the full set of projects. Going from p1, p2 to p2, p3 leaves p2 without a
  // fact and writes false for p1 and true for p3.
  swap.projects = FieldEdit<std::vector<std::string>>::set({p2, p3});
  ASSERT_OK(field_edits::update_item(*t, id, swap));
  const std::vector<Fact> wrote = since(*t, after_first);
  ASSERT_EQ(attrs(wrote), (std::vector<std::string>{"project/" + p1, "project/" + p3}));
  EXPECT_EQ(json::write(wrote[0].v), "false");
  EXPECT_EQ(json::write(wrote[1].v), "true");
  // Checked first because two empty optionals compare equal, and the next line would then pass
  // without showing that the two facts share a bat.
  ASSERT_TRUE(wrote[0].bat.has_value());
  EXPECT_EQ(wrote[0].bat, wrote[1].bat);
}

TEST(UpdateItem, ChecksComeFirst) {
  auto t = TestStore();
  add_participant(*t, "person-1", "Ana", "human");
  add_participant(*t, "agent-1", "Claude", "agent");
  const std::string id = make(*t, ItemType::Task, "t");
  const std::string ms = make(*t, ItemType::Milestone, "m");
  const std::string p = make(*t, ItemType::Project, "p");
  // The cases depend on these values: the person as assignee makes the agent executor clash, and
  // the source label is what the last part of the test clears.
  put(*t, id, {{"assignee", json::Value("person-1")}, {"source", json::Value("mail")}});

  struct Case {
    std::string name;
    std::string item;
    ItemUpdate u;
    const char* error;  // nullptr: accepted
  };
  std::vector<Case> cases;
  // The last parameter is auto because each lambda has its own type. It fills the update in place
  // before the case is moved into the list.
  auto add = [&](std::string name, std::string item, const char* error, auto fill) {
    Case c{std::move(name), std::move(item), {}, error};
    fill(c.u);
    cases.push_back(std::move(c));
  };
  add("blank title", id, "invalid_value: invalid value for field “title”: a title cannot be emptied",
      [](ItemUpdate& u) { u.title = FieldEdit<std::string>::set("   "); });
  // This row has to run before the next one, which hands the same item to an agent; after that the
  // executor would no longer clash with the assignee.
  add("agent executor on a person's item", id,
      "invalid_value: invalid value for field “executor”: an assigned item follows its assignee's kind (human or agent)",
      [](ItemUpdate& u) { u.executor = FieldEdit<Executor>::set(Executor::agent()); });
  // The stored assignee is still the person here. The update is accepted because the executor is
  // judged against the assignee in the same update, not the one it replaces.
  add("agent executor with a new agent", id, nullptr, [](ItemUpdate& u) {
    u.executor = FieldEdit<Executor>::set(Executor::agent());
    u.assignee = FieldEdit<std::string>::set("agent-1");
  });
  add("estimate on a milestone", ms, "invalid_value: invalid value for field “estimated_minutes”: a project has no estimate",
      [](ItemUpdate& u) { u.estimated_minutes = FieldEdit<std::uint32_t>::set(30); });
  add("project in itself", p, "cycle: cycle refused: a project cannot belong to itself",
      [&](ItemUpdate& u) { u.projects = FieldEdit<std::vector<std::string>>::set({p}); });
  // Even clearing a prefix is refused on a task: the item's type decides, not the value.
  add("prefix on a task", id, "invalid_value: invalid value for field “prefix”: reserved for the project type",
      [](ItemUpdate& u) { u.prefix = FieldEdit<std::string>::clear(); });
  add("recurrence without due", id,
      "invalid_value: invalid value for field “recurrence”: a recurring item needs a due date: its first occurrence",
      [](ItemUpdate& u) { u.recurrence = FieldEdit<Recurrence>::set(Recurrence{}); });
  // The milestone is used because it has no source. The task already carries the label "mail", so
  // a link on it would not meet this rule.
  add("link without source", ms, "invalid_value: invalid value for field “source”: a source link needs the source's label",
      [](ItemUpdate& u) { u.source_url = FieldEdit<std::string>::set("https://x.org"); });
  add("blank tag", id, "invalid_value: invalid value for field “tags”: empty tag",
      [](ItemUpdate& u) { u.tags = FieldEdit<std::vector<std::string>>::set({" "}); });
  for (Case& c : cases) {
    // All the cases share one store, so the size is read again for each row; the accepted row may
    // have made the log longer.
    const std::size_t before = t->log().size();
    auto r = field_edits::update_item(*t, c.item, c.u);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(err(r.error()), c.error) << c.name;
      EXPECT_EQ(t->log().size(), before) << c.name;
    } else {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    }
  }
  // Clearing the source takes its link with it.
  put(*t, id, {{"source_url", json::Value("https://x.org")}});
  ItemUpdate clear;
  // Setting a blank source has the effect of clearing it, so both the label and the link put just
  // above end as null.
  clear.source = FieldEdit<std::string>::set("  ");
  ASSERT_OK(field_edits::update_item(*t, id, clear));
  EXPECT_EQ(json::write(*reads::value_of(*t, id, "source")), "null");
  EXPECT_EQ(json::write(*reads::value_of(*t, id, "source_url")), "null");
}

TEST(SetFieldOne, ListsAndAssignees) {
  auto t = TestStore();
  add_participant(*t, "agent-1", "Claude", "agent");
  add_participant(*t, "bridge", "qor-stavel", "service");
  add_participant(*t, "person-1", "Ana", "human");
  const std::string id = make(*t, ItemType::Task, "t");
  put(*t, "list-a", {{"kind", json::Value("list")}, {"name", json::Value("A")}, {"deleted", json::Value(true)}});
  // The list exists but is marked deleted, and the answer is the same as for an unknown one: not
  // found.
  auto gone = field_edits::set_field_one(*t, id, "list", json::Value("list-a"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "invalid value for field “list”: list list-a not found");
  ASSERT_OK(field_edits::set_field_one(*t, id, "list", json::Value()));
  EXPECT_EQ(json::write(*reads::value_of(*t, id, "list")), "null");

  std::size_t before = t->log().size();
  // Assigning an agent also changes the executor, in a write of its own after the assignee's.
  // Scripts differ in this: there the two facts share a timestamp.
  ASSERT_OK(field_edits::set_field_one(*t, id, "assignee", json::Value("agent-1")));
  std::vector<Fact> wrote = since(*t, before);
  ASSERT_EQ(attrs(wrote), (std::vector<std::string>{"assignee", "executor"}));
  EXPECT_NE(wrote[0].ts, wrote[1].ts) << "two separate writes";
  before = t->log().size();
  // Clearing the assignee writes one fact only, so the executor set by the assignment before is
  // not undone.
  ASSERT_OK(field_edits::set_field_one(*t, id, "assignee", json::Value()));
  EXPECT_EQ(attrs(since(*t, before)), (std::vector<std::string>{"assignee"})) << "the executor stays";
  auto service = field_edits::set_field_one(*t, id, "assignee", json::Value("bridge"));
  ASSERT_FALSE(service.ok());
  EXPECT_EQ(service.error().detail(), "a service signs its writes but is never assigned: assign a human or an agent");

  // A release step's assignee: the bridge or a release person only.
  put(*t, "step-1", {{"kind", json::Value("item")}, {"type", json::Value("release_step")}, {"title", json::Value("QA")}});
  Caller me;
  // The author is set on me after this call and changed again later, and the store follows both
  // changes. The local keeps the binding in place until the test ends.
  const Store::Acting acting = t->acting(me);
  me.set_author("agent-1");
  // The agent is refused even though it only tries to clear the assignee, so the rule looks at who
  // writes and not at the value.
  auto agent = field_edits::set_field_one(*t, "step-1", "assignee", json::Value());
  ASSERT_FALSE(agent.ok());
  EXPECT_EQ(agent.error().detail(),
            "a release step's assignee is changed only by the bridge or a person who owns the release or owns or "
            "coordinates its project");
  me.set_author("bridge");
  // The bridge could not be assigned to an item above, being a service, but here it may assign
  // somebody else.
  EXPECT_OK(field_edits::set_field_one(*t, "step-1", "assignee", json::Value("person-1")));
}

TEST(UpdateItem, StatusThroughTheFieldEditorKeepsTheRules) {
  auto t = TestStore();
  const std::string m = make(*t, ItemType::Milestone, "m");
  // For a refused status, text() of the error names the field, which lets a caller tell it apart
  // from other refusals.
  auto r = field_edits::set_field_one(*t, m, "status", json::Value("delivered"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "status");
  // The input is matched loosely and stored in one fixed form: "Canceled" reads back as "cancel".
  ASSERT_OK(field_edits::set_field_one(*t, m, "status", json::Value("Canceled")));
  EXPECT_EQ(text_of(*t, m, "status"), "cancel");
}

}  // namespace
}  // namespace orvane::testing
