// Lists and groups, the manual order, participants, decision requests,
// triage decisions and the runs and passes agents report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/item.h"
#include "store/items/comments.h"
#include "store/items/lists.h"
#include "store/items/manual_order.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/serving/passes.h"
#include "store/selections.h"
#include "store/items/triage.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {
namespace {

using testing::add_item;
using testing::add_participant;
using testing::kNow;
using testing::put;
using testing::TestStore;
using testing::text;

// The refusal's own sentence: the message of an invalid value without its
// field.
template <class T>
std::string message_of(const Result<T>& r) {
  // Success gives a text that no refusal has, so a call that should have failed shows up as a
  // plain mismatch instead of reading an error that is not there.
  if (r.ok()) return "<ok>";
  return r.error().kind() == ErrorKind::InvalidValue ? r.error().detail() : r.error().message();
}

TEST(StoreLists, CreateListAndGroup) {
  auto t = TestStore();
  auto g1 = lists::create_group(*t, " Work ");
  auto g2 = lists::create_group(*t, "Home");
  ASSERT_OK(g1);
  ASSERT_OK(g2);
  // Order keys are texts compared as such; a group created later sorts after the earlier one.
  EXPECT_LT(reads::str_attr(*t, *g1, "order"), reads::str_attr(*t, *g2, "order"));
  // The name is trimmed, while the colour is kept as typed, capitals included.
  auto l = lists::create_list(*t, "  Errands ", "#ABCDEF", std::string_view(*g1));
  ASSERT_OK(l);
  EXPECT_EQ(reads::str_attr(*t, *l, "name"), "Errands");
  EXPECT_EQ(reads::str_attr(*t, *l, "color"), "#ABCDEF");
  EXPECT_EQ(reads::str_attr(*t, *l, "group"), *g1);
  // The id exists but belongs to a list. It is refused with the same words as an unknown group, so
  // existence alone is not enough.
  EXPECT_EQ(message_of(lists::create_list(*t, "x", "#000000", std::string_view(*l))), "group " + *l + " not found");
  // A deleted group keeps its rows, yet counts as not found.
  t.w(*g2, "deleted", "true");
  EXPECT_EQ(message_of(lists::create_list(*t, "x", "#000000", std::string_view(*g2))), "group " + *g2 + " not found");
  // Emptiness is judged after trimming.
  EXPECT_EQ(message_of(lists::create_list(*t, "  ", "#000000", std::nullopt)), "empty name");
}

TEST(StoreLists, StatusColumns) {
  struct Case {
    ItemType type;
    const char* status;
    int column;
  };
  // The column falls out of type and status together. "rejected" shares column 7 with "done": both
  // are finished, and they sort last.
  const std::vector<Case> cases = {
      {ItemType::Bug, "post_deploy", 0}, {ItemType::Ticket, "to_deploy", 1}, {ItemType::Task, "in_review", 2},
      {ItemType::Task, "in_progress", 3}, {ItemType::Task, "ready", 4},     {ItemType::Bug, "backlog", 5},
      {ItemType::Triage, "proposed", 6},  {ItemType::Task, "done", 7},      {ItemType::Triage, "rejected", 7},
  };
  for (const Case& c : cases) {
    // A bare item with two fields set is enough; no store takes part.
    Item it;
    it.type = c.type;
    it.status = c.status;
    EXPECT_EQ(lists::status_column(it), c.column) << c.status;
  }
}

TEST(StoreManualOrder, PlacesBetweenNeighboursAndRefusesOtherContainers) {
  auto t = TestStore();
  for (const char* id : {"a", "b", "c"}) add_item(*t, id);
  // No neighbours given: the item just gets a first key to place the others against.
  auto ka = manual_order::reorder(*t, "a", "inbox", std::nullopt, std::nullopt);
  ASSERT_OK(ka);
  auto kc = manual_order::reorder(*t, "c", "inbox", std::string_view("a"), std::nullopt);
  ASSERT_OK(kc);
  // The two ids are the neighbours, the one before and then the one after. The new key must fall
  // strictly between theirs, so neither of them has to move.
  auto kb = manual_order::reorder(*t, "b", "inbox", std::string_view("a"), std::string_view("c"));
  ASSERT_OK(kb);
  EXPECT_LT(*ka, *kb);
  EXPECT_LT(*kb, *kc);
  // Wrong order: after c alone; the neighbours keep their keys.
  auto kx = manual_order::reorder(*t, "b", "inbox", std::string_view("c"), std::string_view("a"));
  ASSERT_OK(kx);
  EXPECT_GT(*kx, *kc);
  EXPECT_EQ(manual_order::key_in(*t, "a", "inbox"), *ka);
  // Container names are matched with their case: "inbox" was accepted above, "Inbox" is not.
  EXPECT_EQ(message_of(manual_order::reorder(*t, "a", "Inbox", std::nullopt, std::nullopt)),
            "Inbox is neither a list, a project, the Inbox view nor a board");
  EXPECT_OK(manual_order::reorder(*t, "a", "board", std::nullopt, std::nullopt));
}

TEST(StoreParticipants, CreateRenameRecolorAndServiceNames) {
  auto t = TestStore();
  // Both the name and the capabilities are trimmed, so " review " is stored as "review".
  auto a1 = participants::create_participant(*t, ParticipantType::Agent, " Bot ", {"code", " review "});
  ASSERT_OK(a1);
  // An agent's name identifies it: asking again, this time without spaces, returns the existing id
  // instead of a second agent.
  EXPECT_EQ(participants::create_participant(*t, ParticipantType::Agent, "Bot", {}).value(), *a1);
  // Two people may share a name, so humans get a new id each time.
  auto h1 = participants::create_participant(*t, ParticipantType::Human, "Ann", {});
  auto h2 = participants::create_participant(*t, ParticipantType::Human, "Ann", {});
  EXPECT_NE(*h1, *h2);
  EXPECT_EQ(entities::members(*t, *a1, "capability/"), (std::vector<std::string>{"code", "review"}));
  EXPECT_EQ(message_of(participants::create_participant(*t, ParticipantType::Agent, "X", {" "})), "empty tag");

  // The runner services' names are the services' own.
  EXPECT_EQ(message_of(participants::create_participant(*t, ParticipantType::Agent, " qor-stavel ", {})),
            "qor-stavel is reserved to QOR-STAVEL's bridge");
  EXPECT_EQ(message_of(participants::create_participant(*t, ParticipantType::Agent, "Sentry", {})),
            "Sentry is reserved to a runner service");
  // Renaming keeps the same rule as creating, or the name could be had in two steps.
  EXPECT_EQ(message_of(participants::rename_participant(*t, *h1, " qor-stavel ")),
            "qor-stavel is reserved to QOR-STAVEL's bridge");
  // The comparison is case-sensitive: in capitals this is an ordinary name.
  EXPECT_OK(participants::rename_participant(*t, *h1, "QOR-STAVEL"));
  // The reservation binds agents and humans; a service may bear the name.
  EXPECT_OK(participants::create_participant(*t, ParticipantType::Service, "qor-stavel", {}));

  // Trimmed and put in lower case, unlike a list's colour.
  EXPECT_OK(participants::recolor_participant(*t, *h1, " #ABCDEF "));
  EXPECT_EQ(reads::str_attr(*t, *h1, "color"), "#abcdef");
  // One fault each: no leading "#", five digits instead of six, and a "g" that is no hex digit.
  for (const char* bad : {"abcdef", "#abcde", "#abcdeg"})
    EXPECT_EQ(message_of(participants::recolor_participant(*t, *h1, bad)), "#rrggbb expected") << bad;
  EXPECT_EQ(message_of(participants::recolor_participant(*t, "nobody", "#000000")), "nobody is not a participant");
}

TEST(StoreParticipants, EnsureServiceConvertsOnlyAnAgentAnAccessPointMade) {
  auto t = TestStore();
  // An agent's connection made "PostHog" before the service ran.
  testing::fold(*t, "dev-z", 1, kNow - 10, "p-forged", "kind", text("participant"), "agent-x");
  testing::fold(*t, "dev-z", 2, kNow - 10, "p-forged", "type", text("agent"), "agent-x");
  testing::fold(*t, "dev-z", 3, kNow - 10, "p-forged", "name", text("PostHog"), "agent-x");
  auto made = participants::ensure_service_participant(*t, ParticipantType::Service, "PostHog");
  ASSERT_OK(made);
  // The name alone does not win the role: a separate service is made, and the agent keeps its
  // type.
  EXPECT_NE(*made, "p-forged");
  EXPECT_EQ(participants::participant_type(*t, "p-forged"), ParticipantType::Agent);
  // A second call finds the service made by the first, although an agent of the same name is still
  // there.
  EXPECT_EQ(participants::ensure_service_participant(*t, ParticipantType::Service, "PostHog").value(), *made);

  // One this store's access point made becomes the service.
  testing::fold(*t, "dev-z", 4, kNow - 10, "p-old", "kind", text("participant"), "access_point:dev-z");
  testing::fold(*t, "dev-z", 5, kNow - 10, "p-old", "type", text("agent"), "access_point:dev-z");
  testing::fold(*t, "dev-z", 6, kNow - 10, "p-old", "name", text("Sentry"), "access_point:dev-z");
  // Converted in place: the id stays, so whatever refers to p-old now refers to the service.
  EXPECT_EQ(participants::ensure_service_participant(*t, ParticipantType::Service, "Sentry").value(), "p-old");
  EXPECT_EQ(participants::participant_type(*t, "p-old"), ParticipantType::Service);
}

TEST(StoreDecisions, ResolveAndWithdraw) {
  auto t = TestStore();
  add_item(*t, "i1");
  add_participant(*t, "ann", "Ann", "human");
  add_participant(*t, "bot", "Bot", "agent");
  auto req = comments::request_decision(*t, "i1", "bot", "Ship it?");
  ASSERT_OK(req);
  auto plain = comments::comment(*t, "i1", "bot", "note");
  ASSERT_OK(plain);
  // The request checks come before the author's.
  EXPECT_EQ(message_of(comments::resolve_decision(*t, "nope", "bot", "yes")), "no such decision request");
  EXPECT_EQ(message_of(comments::resolve_decision(*t, *plain, "ann", "yes")), "not a decision request");
  EXPECT_EQ(message_of(comments::resolve_decision(*t, *req, "bot", "yes")),
            "only a human resolves a decision request");
  // Ann may answer, so the check reaches the text; spaces alone are no answer.
  EXPECT_EQ(message_of(comments::resolve_decision(*t, *req, "ann", "   ")), "empty answer");
  // Being human does not help here: withdrawing belongs to the one who asked.
  EXPECT_EQ(message_of(comments::withdraw_decision(*t, *req, "ann")),
            "only the participant that raised a decision request withdraws it");
  auto answer = comments::resolve_decision(*t, *req, "ann", " yes ");
  ASSERT_OK(answer);
  // Trimming serves the emptiness check alone; the answer is stored with its spaces.
  EXPECT_EQ(reads::str_attr(*t, *answer, "text"), " yes ");
  // An answer closes the request for its own author too.
  EXPECT_EQ(message_of(comments::withdraw_decision(*t, *req, "bot")),
            "this decision request is already answered or withdrawn");

  // The other way round: withdrawn first, then answered. Either ending blocks the other with the
  // same message.
  auto second = comments::request_decision(*t, "i1", "bot", "Again?");
  ASSERT_OK(comments::withdraw_decision(*t, *second, "bot"));
  EXPECT_EQ(message_of(comments::resolve_decision(*t, *second, "ann", "no")),
            "this decision request is already answered or withdrawn");
}

TEST(StoreTriage, DecisionsAndTheirRecord) {
  auto t = TestStore();
  for (const char* id : {"c1", "c2", "c3", "c4"})
    put(*t, id, {{"kind", text("item")}, {"type", text("triage")}, {"title", text(id)}});
  // The reason is trimmed before it is stored. The candidate keeps its triage type, which is why
  // it can still be accepted below.
  ASSERT_OK(triage::reject_triage(*t, "c1", RejectReason::NotMine, std::string_view(" not ours ")));
  EXPECT_EQ(reads::str_attr(*t, "c1", "triage_reason"), "not ours");
  // Accepting a rejected candidate clears its code; the reason row is null.
  t.clock->advance(10);
  ASSERT_OK(triage::accept_triage(*t, "c1", ItemType::Bug, std::nullopt));
  // The starting status depends on the accepted type: a bug goes to the backlog, a task is ready
  // at once.
  EXPECT_EQ(status::status_of(*t, "c1"), "backlog");
  // The row exists and holds null, which is not the same as no row: value_of must return a pointer
  // here for the dereference to be valid.
  EXPECT_EQ(reads::value_of(*t, "c1", "triage_reason_code")->is_null(), true);
  EXPECT_EQ(reads::value_of(*t, "c1", "triage_reason")->is_null(), true);
  ASSERT_OK(triage::accept_triage(*t, "c2", ItemType::Task, std::nullopt));
  EXPECT_EQ(status::status_of(*t, "c2"), "ready");
  // Accepting changed the type to task, so a second acceptance finds no candidate.
  EXPECT_EQ(message_of(triage::accept_triage(*t, "c2", ItemType::Task, std::nullopt)), "not a triage candidate");
  EXPECT_EQ(message_of(triage::accept_triage(*t, "c3", ItemType::Milestone, std::nullopt)),
            "a candidate is accepted as a task, a ticket, a bug or a project");
  ASSERT_OK(triage::reject_triage(*t, "c4", std::nullopt, std::nullopt));
  t.w("c4", "deleted", "true");

  // c1 and c2 share their decision time: listed by id. c3 still waits, c4
  // is deleted.
  const auto all = triage::triage_decisions(*t, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "c1");
  EXPECT_EQ(all[0].outcome, "accepted");
  EXPECT_EQ(all[0].type, ItemType::Bug);
  EXPECT_EQ(all[1].id, "c2");
  // One millisecond past the last decision leaves nothing to list.
  EXPECT_TRUE(triage::triage_decisions(*t, all[1].decided_at + 1).empty());
}

// The log's order is not the record's: a candidate met last in the log,
// typed triage twice, still comes once and by id among equal times.
TEST(StoreTriage, DecisionsOrderedByTimeThenIdWhateverTheLogOrder) {
  auto t = TestStore();
  for (const char* id : {"c5", "c3", "c9", "c1"})
    put(*t, id, {{"kind", text("item")}, {"type", text("triage")}, {"title", text(id)}});
  // Gives c1 a second type fact with the same value; reading the log fact by fact would meet it
  // twice.
  t.w("c1", "type", R"("triage")");
  // Decided elsewhere: c9 first, the others at one same instant.
  t.remote("c9", "type", R"("task")", kNow + 50);
  // Logged as c5, c1, c3 at one instant, so the expected order c1, c3, c5 can come just from the
  // ids.
  for (const char* id : {"c5", "c1", "c3"}) t.remote(id, "status", R"("rejected")", kNow + 100);
  std::vector<std::string> order;
  for (const TriageDecision& d : triage::triage_decisions(*t, std::nullopt))
    order.push_back(d.id + " " + std::to_string(d.decided_at - kNow));
  EXPECT_EQ(order, (std::vector<std::string>{"c9 50", "c1 100", "c3 100", "c5 100"}));
}

// The record as the per-field readers give it: selections::triage_decisions
// over every entity ever typed triage, ordered by time then id, written.
std::string field_readers_record(const Store& s, std::optional<std::int64_t> since) {
  std::vector<std::string> ever;
  for (std::size_t i = 0; i < s.log().size(); ++i) {
    const Fact& f = s.log().at(i);
    // Looks at each type fact in the log, not at the current type: an accepted candidate is a task
    // or a bug by now and would otherwise be missed.
    if (f.a == "type" && f.v == json::Value("triage")) ever.emplace_back(f.e.view());
  }
  std::sort(ever.begin(), ever.end());
  // unique drops equal neighbours only, so the sort before it is needed.
  ever.erase(std::unique(ever.begin(), ever.end()), ever.end());
  std::vector<TriageDecision> expected = selections::triage_decisions(s, ever, since);
  // Compares times alone. The ids went in sorted and the sort is stable, so equal times should
  // stay in id order; a plain sort could shuffle them.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const TriageDecision& a, const TriageDecision& b) { return a.decided_at < b.decided_at; });
  json::Value out = json::Value::array();
  for (const TriageDecision& d : expected) out.push_back(d.to_json());
  return json::write(out);
}

// Goes through the same to_json and writer as the expected record, so a difference in the text is
// a difference in the decisions.
std::string written_record(const std::vector<TriageDecision>& ds) {
  json::Value out = json::Value::array();
  for (const TriageDecision& d : ds) out.push_back(d.to_json());
  return json::write(out);
}

// The record read from each candidate's winning facts in one walk is the
// one the per-field readers give (selections::triage_decisions over every
// entity ever typed triage, ordered by time then id), byte for byte, over
// candidates decided, redecided, retyped back, deleted, kindless or
// malformed, some at one same instant.
TEST(StoreTriage, DecisionsFromOneWalkOfTheFactsAreTheFieldReadersRecord) {
  auto t = TestStore();
  struct Row {
    const char* e;
    const char* a;
    const char* v;
    std::int64_t at;
  };
  // Entity, attribute, JSON text, milliseconds after kNow. For one attribute the later time wins:
  // c-back is deleted at 5 and restored at 6, so it is live; c-again becomes a task at 15 and
  // triage again at 25, so it waits once more; c-again2 does the same but was rejected at 20.
  const Row rows[] = {
      {"proj-1", "kind", R"("item")", 1},          {"proj-1", "type", R"("project")", 1},
      {"proj-1", "prefix", R"("ABC")", 1},
      {"c-acc", "kind", R"("item")", 1},           {"c-acc", "type", R"("triage")", 1},
      {"c-acc", "title", R"("Accepted \"one\"")", 1}, {"c-acc", "source", R"("mail")", 1},
      {"c-acc", "source_url", R"("")", 1},         {"c-acc", "type", R"("task")", 10},
      {"c-acc", "triage_reason", R"("mine")", 10}, {"c-acc", "project/proj-1", "true", 10},
      {"c-rej", "kind", R"("item")", 2},           {"c-rej", "type", R"("triage")", 2},
      {"c-rej", "status", R"("rejected")", 20},    {"c-rej", "triage_reason_code", R"("not_mine")", 20},
      {"c-rej", "source_url", R"("https://x.example/1")", 2},
      {"c-odd", "kind", R"("item")", 2},           {"c-odd", "type", R"("triage")", 2},
      {"c-odd", "status", R"("rejected")", 20},    {"c-odd", "triage_reason_code", R"("nonsense")", 20},
      {"c-odd", "triage_reason", R"("")", 20},     {"c-odd", "source", "5", 2},
      {"c-odd", "title", "null", 2},
      {"c-bogus", "kind", R"("item")", 3},         {"c-bogus", "type", R"("triage")", 3},
      {"c-bogus", "status", R"("bogus")", 30},
      {"c-nokind", "type", R"("triage")", 3},      {"c-nokind", "type", R"("bug")", 30},
      {"c-list", "kind", R"("list")", 3},          {"c-list", "type", R"("triage")", 3},
      {"c-list", "type", R"("task")", 30},
      {"c-gone", "kind", R"("item")", 4},          {"c-gone", "type", R"("triage")", 4},
      {"c-gone", "status", R"("rejected")", 40},   {"c-gone", "deleted", "true", 41},
      {"c-back", "kind", R"("item")", 4},          {"c-back", "type", R"("triage")", 4},
      {"c-back", "deleted", "true", 5},            {"c-back", "deleted", "false", 6},
      {"c-back", "type", R"("bug")", 20},
      {"c-weird", "kind", R"("item")", 5},         {"c-weird", "type", R"("triage")", 5},
      {"c-weird", "type", R"("weird")", 50},
      {"c-again", "kind", R"("item")", 5},         {"c-again", "type", R"("triage")", 5},
      {"c-again", "type", R"("task")", 15},        {"c-again", "type", R"("triage")", 25},
      {"c-again2", "kind", R"("item")", 5},        {"c-again2", "type", R"("triage")", 5},
      {"c-again2", "type", R"("task")", 15},       {"c-again2", "type", R"("triage")", 25},
      {"c-again2", "status", R"("rejected")", 20},
      {"plain", "kind", R"("item")", 6},          {"plain", "type", R"("task")", 6},
  };
  // Logged in an order unlike time and id order.
  for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) t.remote(it->e, it->a, it->v, kNow + it->at);
  // Typed triage in a batch that fails: once taken back, the task was never
  // a candidate, and neither was the new one.
  ASSERT_FALSE(t->in_batch([&]() -> Result<void> {
                  t.w("plain", "type", R"("triage")");
                  put(*t, "c-undone", {{"kind", text("item")}, {"type", text("triage")}});
                  // Returning the error is what fails the batch, and both writes above go with it.
                  return Error::invalid_value("type", "refused");
                }).ok());

  // No bound, a bound on the very instant 20 at which several rows decide, and one past the last
  // row. The middle one shows whether both readers treat the edge alike.
  for (std::optional<std::int64_t> since : {std::optional<std::int64_t>(), std::optional<std::int64_t>(kNow + 20),
                                            std::optional<std::int64_t>(kNow + 1000)}) {
    const std::vector<TriageDecision> got = triage::triage_decisions(*t, since);
    // Pins the count once, so that two records that agree by both being empty do not pass.
    if (!since) {
      ASSERT_EQ(got.size(), 6u);
    }
    // The message gives the bound as milliseconds after kNow, or -1 for none.
    EXPECT_EQ(written_record(got), field_readers_record(*t, since)) << (since ? *since - kNow : -1);
  }
}

// Candidates enough to be read in several chunks: the same record, in the
// same order, as the per-field readers give; logged out of time order,
// many decided at one same instant.
TEST(StoreTriage, DecisionsReadInChunksAreTheFieldReadersRecord) {
  auto t = TestStore();
  // Counts down from 8999 to 0, so creation times fall as the log grows.
  for (int i = 9000; i-- > 0;) {
    // 7919 shares no factor with 9000, so the 9000 values of i give 9000 different ids, scattered:
    // i = 1 gives cand-7919, i = 2 gives cand-6838.
    const std::string id = "cand-" + std::to_string(i * 7919 % 9000);
    t.remote(id, "kind", R"("item")", kNow + i);
    t.remote(id, "type", R"("triage")", kNow + i);
    t.remote(id, "title", "\"t " + std::to_string(i) + "\"", kNow + i);
    // Half the candidates, 4500, fall on 25 instants, since an even i leaves an even rest from 0
    // to 48. That makes 180 to an instant, ordered by id alone.
    if (i % 2 == 0) t.remote(id, "status", R"("rejected")", kNow + 20'000 + i % 50);
    // Another 2250 are accepted, each at a time of its own between 21,003 and 29,999. Where i % 4
    // is 3 the candidate stays undecided.
    if (i % 4 == 1) t.remote(id, "type", R"("task")", kNow + 30'000 - i);
    // Set on every seventh candidate whether or not it is decided, so reasons occur in all three
    // groups.
    if (i % 7 == 0) t.remote(id, "triage_reason", R"("why")", kNow + 20'000);
  }
  for (std::optional<std::int64_t> since :
       {std::optional<std::int64_t>(), std::optional<std::int64_t>(kNow + 20'030)}) {
    const std::vector<TriageDecision> got = triage::triage_decisions(*t, since);
    // Without a bound 4500 + 2250 = 6750 are decided. With the bound at 20,030 the 2250 accepted
    // ones all remain, so both floors hold and an empty match cannot pass.
    EXPECT_GT(got.size(), since ? 2000u : 6000u);
    EXPECT_EQ(written_record(got), field_readers_record(*t, since)) << (since ? *since - kNow : -1);
  }
}

TEST(StorePasses, ReportRunAndFinishPass) {
  auto t = TestStore();
  add_item(*t, "i1");
  add_participant(*t, "bot", "Bot", "agent");
  // A failed run is still a successful report: the call returns ok, and the failure is kept in the
  // item's last_run.
  ASSERT_OK(passes::report_run(*t, "i1", false, std::string_view("timeout")));
  const json::Value* run = reads::value_of(*t, "i1", "last_run");
  // Fatal, because the next check dereferences the pointer.
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(*run, (json::Value{{"ok", false}, {"message", "timeout"}}));
  EXPECT_EQ(message_of(passes::report_run(*t, "missing", true, std::nullopt)), "item not found: missing");

  // Before the first pass there is no record, and that is not an error.
  EXPECT_EQ(passes::last_pass(*t, "bot", "suggestions"), std::nullopt);
  // One millisecond ahead of the clock is enough to be refused; otherwise a pass could claim to
  // cover what has not happened yet.
  EXPECT_EQ(message_of(passes::finish_pass(*t, "bot", "suggestions", kNow + 1)),
            "in the future: pass the `now` that learning_context gave at the start of the pass");
  auto pass = passes::finish_pass(*t, "bot", "suggestions", kNow - 5);
  ASSERT_OK(pass);
  // The pass covers up to the time handed in, not up to the moment it was finished, so what came
  // in during those 5 ms is left for the next one.
  EXPECT_EQ(pass->covered_until, kNow - 5);
  EXPECT_EQ(passes::last_pass(*t, "bot", "suggestions"), *pass);
}

}  // namespace
}  // namespace orvane
