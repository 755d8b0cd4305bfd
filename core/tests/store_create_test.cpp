// Creating items: the facts of a new item, in order, at one time; every
// refusal and its message; nothing written when a check or the journal
// fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "log/file_journal.h"
#include "model/base_fields.h"
#include "store/caller_binding.h"
#include "store/items/create.h"
#include "store/items/lists.h"
#include "support/test_store.h"
#include "store/items/manual_order.h"
#include "store/reads.h"
#include "store/time/time_zone.h"

namespace orvane {
namespace {

using testing::add_participant;
using testing::err;
using testing::facts_of;
using testing::kNow;
using testing::TestStore;
using testing::J;
using testing::put;

// Reads the fields from JSON, so that the cases use the same names and shapes as stored values.
// Text that does not parse records a failure and gives empty fields, and the test runs on.
BaseFields fields(std::string_view json_text) {
  auto f = json::read<BaseFields>(J(json_text));
  EXPECT_TRUE(f.ok()) << json_text;
  return f.ok() ? *f : BaseFields{};
}

// attribute=value, one per fact, values in their JSON text.
std::vector<std::string> rows_of(const std::vector<Fact>& facts) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(f.a + "=" + json::write(f.v));
  return out;
}

// The key is stored per list, under "order/" and the list's id. An item created without a list is
// keyed under inbox, hence the default.
std::string order_key(const Store& s, std::string_view id, std::string_view list = "inbox") {
  auto k = reads::str_attr(s, id, "order/" + std::string(list));
  EXPECT_TRUE(k.has_value()) << id;
  return k.value_or("");
}

TEST(StoreCreate, WritesTheFactsOfANewItemInOrderAtOneTime) {
  auto t = TestStore();
  // Both old identifiers come down to AB-1 once trimmed and put in upper case, so they produce one
  // fact, not two.
  auto id = create::create_item_with(*t, ItemType::Task,
                                     fields(R"({"title":"Buy milk","tags":[" home "],"legacy_ids":["ab-1"," AB-1"]})"));
  ASSERT_TRUE(id.ok()) << err(id.error());

  const auto facts = facts_of(*t, *id);
  // The key is generated, so it is read back and spliced into the expected rows instead of being
  // spelled out.
  const std::string key = order_key(*t, *id);
  EXPECT_EQ(rows_of(facts), (std::vector<std::string>{"kind=\"item\"", "type=\"task\"", "title=\"Buy milk\"",
                                                       "status=\"ready\"", "order/inbox=\"" + key + "\"",
                                                       "deleted=false", "tag/home=true", "legacy_id/AB-1=true"}));
  for (std::size_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(facts[i].ts, kNow);
    // The store starts empty, so sequence numbers begin at 1 and follow the order of the rows
    // without a gap.
    EXPECT_EQ(facts[i].seq, i + 1);
    EXPECT_EQ(facts[i].dev, "dev-a");
    // No author has been set, so the facts are signed by the access point of the device itself.
    EXPECT_EQ(facts[i].by, "access_point:dev-a");
    EXPECT_FALSE(facts[i].ses.has_value());
    EXPECT_FALSE(facts[i].bat.has_value());
  }
  // The journal holds exactly what the log took in.
  auto stored = t.journal->load();
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, facts);
}

TEST(StoreCreate, SecondCreateInTheSameMillisecondIsLaterAndOrderedAfter) {
  auto t = TestStore();
  auto a = create::create_item_with(*t, ItemType::Task, fields(R"({"title":"a"})"));
  auto b = create::create_item_with(*t, ItemType::Task, fields(R"({"title":"b"})"));
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_NE(*a, *b);
  const auto fb = facts_of(*t, *b);
  ASSERT_FALSE(fb.empty());
  // The clock is fixed and gives the same millisecond twice. The second write is moved one past
  // the latest time in the log, so that later writes still carry later timestamps.
  EXPECT_EQ(fb.front().ts, kNow + 1);
  // The first item has no optional fields and takes six facts: kind, type, title, status, order
  // and deleted. The second therefore starts at 7.
  EXPECT_EQ(fb.front().seq, 7u);
  EXPECT_GT(order_key(*t, *b), order_key(*t, *a));
}

// The journal has to accept the facts before the store takes them in. Otherwise memory would hold
// facts, or have used up numbers, that the journal knows nothing of.
TEST(StoreCreate, FailingJournalChangesNothingAndTheRetryReusesTheNumbers) {
  auto t = TestStore();
  ASSERT_OK(create::create_item_with(*t, ItemType::Task, fields(R"({"title":"first"})")));
  // Size, version, last number and latest time are taken together, since a half-applied write
  // could show in one and not in the others.
  const std::size_t size = t->log().size();
  const std::uint64_t version = t->log().version();
  const std::uint64_t seq = t->last_seq();
  const std::int64_t latest = t->log().max_ts();

  // The failure stays in force until it is cleared with nullopt below.
  t.journal->fail_with(Error::journal("disk full"));
  auto failed = create::create_item_with(*t, ItemType::Task, fields(R"({"title":"second"})"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Journal);
  EXPECT_EQ(failed.error().message(), "journal: disk full");
  EXPECT_EQ(t->log().size(), size);
  EXPECT_EQ(t->log().version(), version);
  EXPECT_EQ(t->last_seq(), seq);
  EXPECT_EQ(t->log().max_ts(), latest);

  t.journal->fail_with(std::nullopt);
  auto retried = create::create_item_with(*t, ItemType::Task, fields(R"({"title":"second"})"));
  ASSERT_OK(retried);
  const auto facts = facts_of(*t, *retried);
  ASSERT_FALSE(facts.empty());
  // The refused attempt used no number, so the retry continues directly after the first item. The
  // same holds for the timestamp.
  EXPECT_EQ(facts.front().seq, seq + 1);
  EXPECT_EQ(facts.front().ts, latest + 1);
  auto stored = t.journal->load();
  ASSERT_OK(stored);
  // The journal holds the first item and the retried one, and nothing of the failed attempt.
  EXPECT_EQ(stored->size(), size + facts.size());
}

// A store with one of each thing the checks look up.
struct World {
  // Declared first, because the constructor body needs a store to fill. The initialiser on the
  // next line applies to the list alone; the four items get their ids from the store.
  testing::TestStore t = TestStore();
  std::string project, task, ticket, bug, list = "list-1";

  World() {
    add_participant(*t, "agent-1", "Ada", "agent");
    add_participant(*t, "human-1", "Hugo", "human");
    add_participant(*t, "svc-1", "Sentry", "service");
    // The list is written as plain facts under a fixed id, so the cases can spell "list-1"
    // directly, while the items need placeholders.
    put(*t, list, {{"kind", json::Value("list")}, {"name", json::Value("Errands")}});
    project = create::create_item_with(*t, ItemType::Project, fields(R"({"title":"P"})")).value();
    task = create::create_item_with(*t, ItemType::Task, fields(R"({"title":"T"})")).value();
    ticket = create::create_item_with(*t, ItemType::Ticket, fields(R"({"title":"K"})")).value();
    bug = create::create_item_with(*t, ItemType::Bug, fields(R"({"title":"B"})")).value();
  }
  // Puts the generated ids in place of the markers, in field texts and in expected messages alike.
  // A text without markers comes back unchanged.
  std::string sub(std::string text) const {
    for (auto [name, value] : {std::pair<std::string, std::string>{"$PROJECT", project}, {"$TASK", task},
                               {"$TICKET", ticket}, {"$BUG", bug}}) {
      // Each round searches from the start again until no marker is left, so a marker may occur
      // several times. This ends because an id does not contain the marker it replaces.
      for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    }
    return text;
  }
};

// Where a case has two faults, its message fixes the order of the checks: an unknown assignee is
// reported before an unknown project, an unknown parent before an unknown list, and an estimate on
// a milestone before a recurrence without a due date.
TEST(StoreCreate, RefusalsInCheckOrderWriteNothing) {
  struct Case {
    ItemType type;
    std::string fields;
    std::string expected;
  };
  // One character over the limit of 64.
  const std::string long_id(65, 'a');
  const std::vector<Case> cases = {
      {ItemType::ReleaseStep, R"({"title":"x"})",
       "invalid_value: invalid value for field “type”: a release step is created under its release, with its kind "
       "and candidate"},
      {ItemType::Task, R"({"title":"x","assignee":"nobody"})",
       "invalid_value: invalid value for field “assignee”: participant nobody not found"},
      {ItemType::Task, R"({"title":"x","assignee":"nobody","projects":["nope"]})",
       "invalid_value: invalid value for field “assignee”: participant nobody not found"},
      {ItemType::Task, R"({"title":"x","assignee":"svc-1"})",
       "invalid_value: invalid value for field “assignee”: a service signs its writes but is never assigned: assign "
       "a human or an agent"},
      {ItemType::Task, R"({"title":"x","assignee":"agent-1","executor":{"type":"human"}})",
       "invalid_value: invalid value for field “executor”: an assigned item follows its assignee's kind (human or "
       "agent)"},
      {ItemType::Task, R"({"title":"x","projects":["nope"]})",
       "invalid_value: invalid value for field “projects”: nope is not an item of type project"},
      {ItemType::Task, R"({"title":"x","projects":["$TASK"]})",
       "invalid_value: invalid value for field “projects”: $TASK is not an item of type project"},
      {ItemType::Task, R"({"title":"x","parent":"nope","list":"nope"})", "item_not_found: item not found: nope"},
      {ItemType::Bug, R"({"title":"x","parent":"$TICKET"})",
       "code_child: a bug cannot be a child of a ticket: link them with « blocked by » instead (only tasks go inside "
       "a ticket or a bug)"},
      {ItemType::Ticket, R"({"title":"x","parent":"$BUG"})",
       "code_child: a ticket cannot be a child of a bug: link them with « blocked by » instead (only tasks go inside "
       "a ticket or a bug)"},
      {ItemType::Task, R"({"title":"x","due":{"type":"reference","item":"ghost","output":"result"}})",
       "item_not_found: item not found: ghost"},
      {ItemType::Task, R"({"title":"x","available":{"type":"reference","item":"ghost","output":"result"}})",
       "item_not_found: item not found: ghost"},
      {ItemType::Task, R"({"title":"x","list":"nope"})",
       "invalid_value: invalid value for field “list”: list nope not found"},
      {ItemType::Milestone, R"({"title":"x","estimated_minutes":30,"recurrence":{"interval":1,"unit":"day","base":"due"}})",
       "invalid_value: invalid value for field “estimated_minutes”: a project has no estimate"},
      {ItemType::Feature, R"({"title":"x","estimated_minutes":0})",
       "invalid_value: invalid value for field “estimated_minutes”: a project has no estimate"},
      {ItemType::Triage, R"({"title":"x","recurrence":{"interval":1,"unit":"day","base":"due"}})",
       "invalid_value: invalid value for field “recurrence”: a recurring item needs a due date: its first "
       "occurrence"},
      {ItemType::Task,
       R"({"title":"x","recurrence":{"interval":0,"unit":"day","base":"due"},"due":{"type":"fixed","start":1,"end":2}})",
       "invalid_value: invalid value for field “recurrence”: interval must be ≥ 1"},
      {ItemType::Triage, R"({"title":"x","source":"  ","source_url":"https://e.example/1"})",
       "invalid_value: invalid value for field “source”: a triage candidate needs its source"},
      {ItemType::Task, R"({"title":"x","source_url":" https://e.example/1 "})",
       "invalid_value: invalid value for field “source”: a source link needs the source's label"},
      {ItemType::Task, R"({"title":"x","prefix":"AB"})",
       "invalid_value: invalid value for field “prefix”: reserved for the project type"},
      {ItemType::Task, R"({"title":"x","prefix":"  "})",
       "invalid_value: invalid value for field “prefix”: reserved for the project type"},
      {ItemType::Project, R"({"title":"x","prefix":"ABCDEFGHI"})",
       "invalid_value: invalid value for field “prefix”: 1 to 8 letters or digits"},
      {ItemType::Project, R"({"title":"x","prefix":"a-b"})",
       "invalid_value: invalid value for field “prefix”: 1 to 8 letters or digits"},
      {ItemType::Task, R"({"title":"x","tags":["ok","\u3000 "]})",
       "invalid_value: invalid value for field “tags”: empty tag"},
      {ItemType::Task, R"({"title":"x","contexts":["nope"]})",
       "invalid_value: invalid value for field “contexts”: context value nope not found"},
      {ItemType::Task, R"({"title":"x","legacy_ids":["a b"]})",
       "invalid_value: invalid value for field “legacy_ids”: an old identifier is 1 to 64 letters, digits, - _ or "
       ".: a b"},
      {ItemType::Task, R"({"title":"x","legacy_ids":["  "]})",
       "invalid_value: invalid value for field “legacy_ids”: an old identifier is 1 to 64 letters, digits, - _ or "
       ".:   "},
      {ItemType::Task, R"({"title":"x","legacy_ids":[")" + long_id + R"("]})",
       "invalid_value: invalid value for field “legacy_ids”: an old identifier is 1 to 64 letters, digits, - _ or "
       ".: " + long_id},
  };
  // Built after the table, which is why the rows carry markers: the ids do not exist until this
  // line, and they are filled in as each case runs.
  World w;
  for (const Case& c : cases) {
    const std::size_t before = w.t->log().size();
    auto r = create::create_item_with(*w.t, c.type, fields(w.sub(c.fields)));
    ASSERT_FALSE(r.ok()) << c.fields;
    // The expected message goes through the same replacement, because some refusals quote the id
    // that was passed.
    EXPECT_EQ(err(r.error()), w.sub(c.expected)) << c.fields;
    EXPECT_EQ(w.t->log().size(), before) << c.fields;
  }
}

// A bug under a ticket is refused to ordinary authors, while a task or a project under it is
// accepted from them.
TEST(StoreCreate, CodeChildRuleExemptsOnlyTheBridge) {
  World w;
  BaseFields under_ticket = fields(R"({"title":"x"})");
  under_ticket.parent = w.ticket;
  EXPECT_OK(create::create_item_with(*w.t, ItemType::Task, under_ticket));
  EXPECT_OK(create::create_item_with(*w.t, ItemType::Project, under_ticket));

  // A human who merely bears the bridge's name gets no exemption. The service added further down
  // has the same name and does get it.
  add_participant(*w.t, "person-named-bridge", "qor-stavel", "human");
  Caller me;
  // The acting scope follows the caller object rather than a snapshot, since the authors set
  // afterwards take effect. The caller is declared first and so outlives the scope.
  const Store::Acting acting = w.t->acting(me);
  me.set_author("person-named-bridge");
  EXPECT_EQ(create::create_item_with(*w.t, ItemType::Bug, under_ticket).error().kind(), ErrorKind::CodeChild);

  add_participant(*w.t, "bridge", "qor-stavel", "service");
  me.set_author("bridge");
  auto id = create::create_item_with(*w.t, ItemType::Bug, under_ticket);
  ASSERT_TRUE(id.ok()) << err(id.error());
  EXPECT_EQ(reads::str_attr(*w.t, *id, "parent"), w.ticket);
}

TEST(StoreCreate, ExecutorFollowsTheAssigneeThenTheDeliveryProcess) {
  World w;
  // An item with no executor attribute reads as "none", which keeps "nothing was written" apart
  // from a stored human.
  auto exec = [&](const std::string& id) {
    const json::Value* v = reads::value_of(*w.t, id, "executor");
    return v ? json::write(*v) : std::string("none");
  };
  auto make = [&](ItemType type, const std::string& text) {
    auto r = create::create_item_with(*w.t, type, fields(w.sub(text)));
    EXPECT_TRUE(r.ok()) << text << " " << (r.ok() ? "" : err(r.error()));
    return r.ok() ? *r : std::string();
  };
  EXPECT_EQ(exec(make(ItemType::Task, R"({"title":"x","assignee":"agent-1"})")), R"({"type":"agent"})");
  EXPECT_EQ(exec(make(ItemType::Task, R"({"title":"x","assignee":"human-1"})")), R"({"type":"human"})");
  EXPECT_EQ(exec(make(ItemType::Task, R"({"title":"x","executor":{"type":"agent"}})")), R"({"type":"agent"})");
  // The same bug in the same project gets no executor here and an agent further down. The
  // difference is the project's setting, written in between.
  EXPECT_EQ(exec(make(ItemType::Bug, R"({"title":"x","projects":["$PROJECT"]})")), "none");

  // The project turns the delivery process on (unsealed settings count).
  put(*w.t, w.project, {{"stavel_enabled", json::Value(true)}});
  EXPECT_EQ(exec(make(ItemType::Bug, R"({"title":"x","projects":["$PROJECT"]})")), R"({"type":"agent"})");
  EXPECT_EQ(exec(make(ItemType::Ticket, R"({"title":"x","projects":["$PROJECT"]})")), R"({"type":"agent"})");
  // The assignee is looked at before the delivery process, so a human assignee wins over the agent
  // that the project would bring in.
  EXPECT_EQ(exec(make(ItemType::Bug, R"({"title":"x","projects":["$PROJECT"],"assignee":"human-1"})")),
            R"({"type":"human"})");
  // The setting reaches the bug and the ticket but not a plain task in the same project.
  EXPECT_EQ(exec(make(ItemType::Task, R"({"title":"x","projects":["$PROJECT"]})")), "none");
}

TEST(StoreCreate, EveryFieldInItsPlaceAndForm) {
  World w;
  const std::string text = w.sub(R"({
    "title":"  All  ", "list":"list-1", "priority":"high", "description":" d ",
    "assignee":"agent-1", "parent":"$TASK",
    "due":{"type":"fixed","start":1700000000000,"end":1700000000001},
    "available":{"type":"fixed","start":1,"end":2,"period":"week"},
    "projects":["$PROJECT"], "tags":[" home ","Home","#x"], "contexts":["ctx-work-work"],
    "legacy_ids":["ab-1"," AB-1","x.y_z"], "source":" sentry ", "source_url":" https://e.example/1 ",
    "estimated_minutes":25, "recurrence":{"interval":2,"unit":"week","base":"due"},
    "prompt":"  do it  ", "custom_script":" run.sh "})");
  auto id = create::create_item_with(*w.t, ItemType::Task, fields(text));
  ASSERT_TRUE(id.ok()) << err(id.error());
  const std::string key = order_key(*w.t, *id, "list-1");
  // Title, description and prompt keep their outer spaces, while tags, source, link and script are
  // trimmed. Tags differ by case, so home and Home are two facts, and the # is kept. A recurrence
  // without an end is stored as one that never ends. The executor was not given: it comes last,
  // derived from the agent assignee.
  EXPECT_EQ(rows_of(facts_of(*w.t, *id)),
            (std::vector<std::string>{
                "kind=\"item\"", "type=\"task\"", "title=\"  All  \"", "status=\"ready\"",
                "order/list-1=\"" + key + "\"", "deleted=false", "list=\"list-1\"", "priority=\"high\"",
                "description=\" d \"", "assignee=\"agent-1\"", "parent=\"" + w.task + "\"",
                R"(due={"end":1700000000001,"start":1700000000000,"type":"fixed"})",
                R"(available={"end":2,"period":"week","start":1,"type":"fixed"})", "project/" + w.project + "=true",
                "tag/home=true", "tag/Home=true", "tag/#x=true", "context/ctx-work-work=true",
                "legacy_id/AB-1=true", "legacy_id/X.Y_Z=true", "source=\"sentry\"",
                "source_url=\"https://e.example/1\"", "estimated_minutes=25",
                R"(recurrence={"base":"due","end":{"type":"never"},"interval":2,"unit":"week"})",
                "prompt=\"  do it  \"", "custom_script=\"run.sh\"", R"(executor={"type":"agent"})"}));
}

TEST(StoreCreate, InitialStatusesAndOptionalFacts) {
  World w;
  // The starting status depends on the type, so each type that can be created this way has its own
  // row. A release step is missing because creating one directly is refused.
  const std::vector<std::pair<ItemType, std::string>> statuses = {
      {ItemType::Task, "ready"},       {ItemType::Bug, "backlog"},     {ItemType::Ticket, "backlog"},
      {ItemType::Project, "backlog"},  {ItemType::Milestone, "open"},  {ItemType::Release, "packaged"},
      {ItemType::Feature, "backlog"},  {ItemType::Triage, "proposed"}};
  for (const auto& [type, status] : statuses) {
    // The source is there for the triage row, which is refused without one. The other types accept
    // it too, so one text serves the whole table.
    auto id = create::create_item_with(*w.t, type, fields(R"({"title":"x","source":"s"})"));
    ASSERT_TRUE(id.ok()) << item_type_text(type);
    EXPECT_EQ(reads::str_attr(*w.t, *id, "status"), status) << item_type_text(type);
    EXPECT_EQ(reads::str_attr(*w.t, *id, "type"), std::string(item_type_text(type)));
  }
  // Blank optional texts write nothing; a project prefix is stored upper case.
  auto p =
      create::create_item_with(*w.t, ItemType::Project, fields(R"({"title":"p","prefix":" ab1 ","prompt":"   "})"));
  ASSERT_OK(p);
  EXPECT_EQ(reads::str_attr(*w.t, *p, "prefix"), "AB1");
  EXPECT_EQ(reads::value_of(*w.t, *p, "prompt"), nullptr);
  // Without a list the attribute is left out; the item does not get an explicit inbox.
  EXPECT_EQ(reads::value_of(*w.t, *p, "list"), nullptr);
  auto blank =
      create::create_item_with(*w.t, ItemType::Project, fields(R"({"title":"p","prefix":"  ","custom_script":" "})"));
  ASSERT_OK(blank);
  // A blank prefix on a project counts as not given. On a task even a blank one is refused, as the
  // refusal table shows.
  EXPECT_EQ(reads::value_of(*w.t, *blank, "prefix"), nullptr);
  EXPECT_EQ(reads::value_of(*w.t, *blank, "custom_script"), nullptr);
}

// The next key is built on the last one among the live items of the same list, so lists do not
// influence each other.
TEST(StoreCreate, OrderKeysGrowPerListAndSkipDeletedItems) {
  World w;
  auto in_list = [&] {
    return create::create_item_with(*w.t, ItemType::Task, fields(R"({"title":"x","list":"list-1"})"));
  };
  auto a = in_list();
  auto b = in_list();
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_GT(order_key(*w.t, *b, "list-1"), order_key(*w.t, *a, "list-1"));
  EXPECT_EQ(manual_order::last_order_in(*w.t, "list-1"), order_key(*w.t, *b, "list-1"));
  // An item created in a list is keyed for that list alone.
  EXPECT_EQ(reads::value_of(*w.t, *a, "order/inbox"), nullptr);

  ASSERT_OK(w.t->w1(*b, "deleted", json::Value(true)));
  // Once b is deleted its key no longer counts, although the fact is still in the log, and the
  // last key falls back to that of a.
  EXPECT_EQ(manual_order::last_order_in(*w.t, "list-1"), order_key(*w.t, *a, "list-1"));
  // A list without items has no last key, which is reported as nullopt and not as an empty string.
  EXPECT_EQ(manual_order::last_order_in(*w.t, "list-2"), std::nullopt);
  // The built-in System list is a live list.
  EXPECT_OK(create::create_item_with(*w.t, ItemType::Task, fields(R"({"title":"x","list":"list-system"})")));
}

TEST(StoreCreate, AMalformedOrderKeyDoesNotBlockTheList) {
  World w;
  auto a = create::create_item_with(*w.t, ItemType::Task, fields(R"({"title":"a","list":"list-1"})"));
  ASSERT_OK(a);
  // Another writer left a key that no ordering key can follow ("z-").
  auto b = create::create_item_with(*w.t, ItemType::Task, fields(R"({"title":"b","list":"list-1"})"));
  ASSERT_OK(b);
  // Written directly, since creating an item would not produce such a key. It belongs to a live
  // item, so the next create in this list does come across it.
  ASSERT_OK(w.t->w1(*b, "order/list-1", json::Value("z-")));
  auto c = create::create_item_with(*w.t, ItemType::Task, fields(R"({"title":"c","list":"list-1"})"));
  ASSERT_TRUE(c.ok()) << err(c.error());
  // The new key is compared with a, the last well-formed one; its place relative to "z-" is left
  // open.
  EXPECT_GT(order_key(*w.t, *c, "list-1"), order_key(*w.t, *a, "list-1"));
}

TEST(StoreCreate, DueNamingAPeriodCoversTheWholePeriod) {
  auto t = TestStore();
  // 2023-11-14 22:13:20 UTC: the month is November 2023.
  auto id = create::create_item_with(
      *t, ItemType::Task,
      fields(R"({"title":"x","due":{"type":"fixed","start":1700000000000,"end":1700000000000,"period":"month"}})"));
  ASSERT_OK(id);
  const json::Value* due = reads::value_of(*t, *id, "due");
  ASSERT_NE(due, nullptr);
  // The range runs from 1 November 00:00 UTC to the last millisecond of the month: 1698796800000
  // plus 30 days of 86400000 is 1701388800000, less one. The start and end given serve only to
  // find the month.
  EXPECT_EQ(json::write(*due), R"({"end":1701388799999,"period":"month","start":1698796800000,"type":"fixed"})");

  // In the store's zone: November 2023 in Paris (UTC+1) starts an hour earlier.
  ASSERT_OK(time_zone::set_time_zone(*t, "Europe/Paris"));
  // The end of 1 lies before the start and has no effect, because the period sets both bounds.
  auto paris = create::create_item_with(
      *t, ItemType::Task,
      fields(R"({"title":"x","due":{"type":"fixed","start":1700000000000,"end":1,"period":"month"}})"));
  ASSERT_OK(paris);
  EXPECT_EQ(json::write(*reads::value_of(*t, *paris, "due")),
            R"({"end":1701385199999,"period":"month","start":1698793200000,"type":"fixed"})");

  // A period that cannot be placed leaves the start alone, without period.
  auto far = create::create_item_with(
      *t, ItemType::Task,
      fields(R"({"title":"x","due":{"type":"fixed","start":9223372036854775000,"end":1,"period":"week"}})"));
  ASSERT_OK(far);
  EXPECT_EQ(json::write(*reads::value_of(*t, *far, "due")),
            R"({"end":9223372036854775000,"start":9223372036854775000,"type":"fixed"})");
}

TEST(StoreCreate, NormalizeTagTrimsUnicodeWhiteSpaceOnly) {
  // The no-break space and the em space go, while the # and the capital letter stay. A tag is thus
  // not folded to one spelling.
  EXPECT_EQ(store::normalize_tag("\u00a0#Home\u2003").value(), "#Home");
  // A line separator counts as white space as well, so nothing is left of this tag and it is
  // refused as empty.
  EXPECT_EQ(err(store::normalize_tag("\u2028").error()), "invalid_value: invalid value for field “tags”: empty tag");
}

// The file journal's lines, as `jq` reads them.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(StoreCreate, FileJournalLinesOfANewItem) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char tmpl[] = "/tmp/orvane-create-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/facts";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string id;
  {
    auto s = Store::open("dev-a", std::make_unique<FileJournal>(dir), std::make_unique<FixedClock>(kNow));
    ASSERT_OK(s);
    auto r = create::create_item_with(
        *(*s), ItemType::Task, fields(R"({"title":"Buy milk","tags":[" home "],"legacy_ids":["ab-1"," AB-1"]})"));
    ASSERT_TRUE(r.ok()) << err(r.error());
    id = *r;
  }
  // The journal writes one file per device, named after the device id, with one fact per line.
  const std::string file = dir + "/dev-a.jsonl";
  std::ifstream in(file);
  std::vector<std::string> attrs;
  for (std::string line; std::getline(in, line);) {
    // Each line must parse by itself as a fact and belong to the new item, so the file holds
    // nothing besides this one create.
    auto f = read_fact(line);
    ASSERT_TRUE(f.ok()) << line;
    EXPECT_EQ(f->e, id);
    attrs.push_back(f->a);
  }
  ASSERT_EQ(attrs.size(), 8u);
  EXPECT_EQ(attrs[7], "legacy_id/AB-1");

  // An outside reader checks the raw field names and values. Where jq is not installed this part
  // is skipped, and the checks above still stand.
  if (std::system("command -v jq >/dev/null 2>&1") == 0) {
    EXPECT_EQ(run("jq -c '[.seq,.ts,.by,.a,.v]' " + file + " | head -4"),
              "[1,1700000000000,\"access_point:dev-a\",\"kind\",\"item\"]\n"
              "[2,1700000000000,\"access_point:dev-a\",\"type\",\"task\"]\n"
              "[3,1700000000000,\"access_point:dev-a\",\"title\",\"Buy milk\"]\n"
              "[4,1700000000000,\"access_point:dev-a\",\"status\",\"ready\"]\n");
    // Six facts come before these two, so the tag has number 7 and the old identifier number 8.
    EXPECT_EQ(run("jq -c 'select(.a|startswith(\"tag/\") or startswith(\"legacy_id/\"))|[.seq,.a,.v]' " + file),
              "[7,\"tag/home\",true]\n[8,\"legacy_id/AB-1\",true]\n");
  }

  // Reopened over the same folder, the store numbers on from the file.
  auto s = Store::open("dev-a", std::make_unique<FileJournal>(dir), std::make_unique<FixedClock>(kNow));
  ASSERT_OK(s);
  auto again = create::create_item_with(*(*s), ItemType::Task, fields(R"({"title":"Bread"})"));
  ASSERT_OK(again);
  const auto facts = facts_of(**s, *again);
  // Eight facts are in the file, so numbering goes on at 9 instead of starting over.
  EXPECT_EQ(facts.front().seq, 9u);
  // The new clock again gives kNow, the time already used in the file. The latest stored time is
  // therefore taken up on opening too, and the write lands one millisecond after it.
  EXPECT_EQ(facts.front().ts, kNow + 1);
  const int removed = std::system(("rm -rf " + std::string(tmpl)).c_str());
  EXPECT_EQ(removed, 0);
}

// Who carries out an item, read from the stored executor as it stands,
// whatever shape a device wrote it in.
TEST(CreateItem, ExecutorReadFromTheStoredValue) {
  // The type has to be exactly "agent" or "prompt" to mean an agent. Another spelling, a number, a
  // missing type, a bare string, an array or null all read as human, so a malformed value does not
  // hand an item to an agent.
  const std::vector<std::pair<const char*, Executor::Kind>> rows = {
      {R"({"type":"agent"})", Executor::Kind::Agent},   {R"({"type":"prompt","prompt":"x"})", Executor::Kind::Agent},
      {R"({"type":"human"})", Executor::Kind::Human},   {R"({"type":"Agent"})", Executor::Kind::Human},
      {R"({"type":5})", Executor::Kind::Human},         {R"({"kind":"agent"})", Executor::Kind::Human},
      {R"("agent")", Executor::Kind::Human},            {R"(["agent"])", Executor::Kind::Human},
      {"null", Executor::Kind::Human},
  };
  TestStore t;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row gets an item of its own, so no executor written for an earlier row can be read in
    // its place.
    const std::string id = "item-" + std::to_string(i);
    put(*t, id, {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"executor", J(rows[i].first)}});
    EXPECT_EQ(create::executor_of(*t, id).kind, rows[i].second) << rows[i].first;
  }
  // With no executor stored, the answer is the same as for an unreadable one: a human.
  put(*t, "item-none", {{"kind", json::Value("item")}, {"type", json::Value("task")}});
  EXPECT_EQ(create::executor_of(*t, "item-none").kind, Executor::Kind::Human);
}

}  // namespace
}  // namespace orvane
