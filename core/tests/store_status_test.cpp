// Status changes: resolution, the rules of milestones, releases and
// features, automatic assignment in one batch, goals, batches and retyping.
#include "model/flags.h"
#include "store/caller_binding.h"
#include "store/items/create.h"
#include "store/delivery/feature_flags.h"
#include "store/items/field_edits.h"
#include "store/items/retype.h"
#include "store/items/status.h"
#include "support/test_store.h"
#include "store/reads.h"

namespace orvane::testing {
namespace {

// `set_status` takes what a person might type, stores the status id, and leaves the log alone when
// the word does not fit the item's type.
TEST(SetStatus, ResolvesWordsAndLabels) {
  struct Case {
    ItemType type;
    const char* asked;
    const char* written;  // nullptr: refused
    const char* error;
  };
  // A label can differ from the id it stands for: "Canceled" is stored as `cancel`. "backlog" is a
  // real status of other types, yet a task refuses it just like the unknown "shipped".
  const Case cases[] = {
      {ItemType::Task, "In Progress", "in_progress", nullptr},
      {ItemType::Task, "in-progress", "in_progress", nullptr},
      {ItemType::Task, "  in_progress ", "in_progress", nullptr},
      {ItemType::Bug, "Canceled", "cancel", nullptr},
      {ItemType::Task, "shipped", nullptr, "invalid_status: status “shipped” is not valid for type “task”"},
      {ItemType::Task, "backlog", nullptr, "invalid_status: status “backlog” is not valid for type “task”"},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    const std::string id = make(*t, c.type, "one");
    // The size is taken after the item exists, so its creation facts do not count and a refusal
    // must leave the number unchanged.
    const std::size_t before = t->log().size();
    auto r = status::set_status(*t, id, c.asked);
    if (c.written) {
      ASSERT_TRUE(r.ok()) << c.asked << ": " << r.error().message();
      EXPECT_EQ(text_of(*t, id, "status"), c.written) << c.asked;
    } else {
      ASSERT_FALSE(r.ok()) << c.asked;
      // `err` puts the error's kind before its message, which is why the expected texts here start
      // with "invalid_status:".
      EXPECT_EQ(err(r.error()), c.error);
      EXPECT_EQ(t->log().size(), before);
    }
  }
  auto t = TestStore();
  auto missing = status::set_status(*t, "nope", "done");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(err(missing.error()), "item_not_found: item not found: nope");
}

// A milestone's status is worked out from its children unless it has been canceled, so writing by
// hand is limited to canceling and undoing that.
TEST(SetStatus, MilestoneFollowsItsTicketsButCancel) {
  auto t = TestStore();
  const std::string m = make(*t, ItemType::Milestone, "M1");
  std::size_t before = t->log().size();
  // With no tickets under it the milestone already derives to open. The request is therefore
  // accepted as met.
  ASSERT_OK(status::set_status(*t, m, "open"));
  EXPECT_EQ(t->log().size(), before) << "asking the derived status writes nothing";

  auto refused = status::set_status(*t, m, "delivered");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "invalid value for field “status”: a milestone's status follows its tickets; only cancel (or open, to "
            "undo it) is set by hand");
  EXPECT_EQ(t->log().size(), before);

  ASSERT_OK(status::set_status(*t, m, "Canceled"));
  EXPECT_EQ(text_of(*t, m, "status"), "cancel");
  // `text_of` reads the stored attribute and `status_of` gives the status in force. After a cancel
  // both must agree, because the derivation no longer applies.
  EXPECT_EQ(status::status_of(*t, m), "cancel");
  // The same word that wrote nothing before now has to write, since the stored cancel must be
  // replaced before the derivation can work again.
  ASSERT_OK(status::set_status(*t, m, "open"));
  EXPECT_EQ(text_of(*t, m, "status"), "open");
  // Derived again: a done child makes it delivered.
  const std::string child = make(*t, ItemType::Ticket, "T", std::nullopt, m);
  // Only the child is changed here. The milestone becomes delivered without a call of its own,
  // because its status is read from its tickets.
  ASSERT_OK(status::set_status(*t, child, "done"));
  EXPECT_EQ(status::status_of(*t, m), "delivered");
}

TEST(SetStatus, ReleaseWords) {
  auto t = TestStore();
  const std::string r = make(*t, ItemType::Release, "Release v1.2.0");
  ASSERT_OK(status::set_status(*t, r, "deployed"));
  std::size_t before = t->log().size();
  // "In progress" is not stored as such on a release; it asks for the release to be open. A
  // deployed one already is, so it is not pushed back to an earlier step.
  ASSERT_OK(status::set_status(*t, r, "in progress"));
  EXPECT_EQ(t->log().size(), before) << "an open release stays where it is";
  ASSERT_OK(status::set_status(*t, r, "done"));
  // The same words on a done release do cause a write: it is reopened, and always at "packaged",
  // not at the step it had before closing.
  ASSERT_OK(status::set_status(*t, r, "In-Progress"));
  EXPECT_EQ(text_of(*t, r, "status"), "packaged");
  // The common word for canceling is translated to the release's own status, "abandoned".
  ASSERT_OK(status::set_status(*t, r, "canceled"));
  EXPECT_EQ(text_of(*t, r, "status"), "abandoned");
  // The translation covers only certain words. A status that tasks and projects know, such as
  // `in_review`, is still refused for a release.
  auto bad = status::set_status(*t, r, "in_review");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(err(bad.error()), "invalid_status: status “in_review” is not valid for type “release”");
}

TEST(SetStatus, FeatureSteps) {
  struct Case {
    const char* from;
    bool flagged;
    const char* to;
    const char* error;  // nullptr: written
  };
  // A flag forbids skipping forward: ready to beta fails because alpha lies between, while the
  // same move without a flag is written. Going back to backlog or canceling is open from any step
  // tried here. A done feature accepts no move to ready even without a flag; it has to go through
  // backlog.
  const Case cases[] = {
      {"ready", true, "beta",
       "invalid value for field “status”: a feature with a flag moves one step at a time: « ready » cannot go to « beta »"},
      {"ready", true, "alpha", nullptr},
      {"ready", false, "beta", nullptr},
      {"beta", true, "backlog", nullptr},
      {"alpha", true, "cancel", nullptr},
      {"done", false, "ready", "invalid value for field “status”: a feature in « done » can only be reopened to backlog"},
      {"cancel", true, "backlog", nullptr},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    const std::string f = make(*t, ItemType::Feature, "F");
    // The starting status is put in directly, so each row can begin at any step without first
    // passing the rules under test.
    put(*t, f, {{"status", json::Value(c.from)}});
    if (c.flagged) put(*t, f, {{"flag", json::Value("new-login")}});
    auto r = status::set_status(*t, f, c.to);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.from << " -> " << c.to;
      EXPECT_EQ(r.error().message(), c.error);
      // A refusal must leave the feature at the step it started from.
      EXPECT_EQ(text_of(*t, f, "status"), c.from);
    } else {
      ASSERT_TRUE(r.ok()) << c.from << " -> " << c.to << ": " << r.error().message();
      EXPECT_EQ(text_of(*t, f, "status"), c.to);
    }
  }
}

// Follows a flagged feature to Production and then to Done, which stays closed until a person has
// completed the ticket for removing the flag.
TEST(SetStatus, FlaggedFeatureWaitsForItsRemovalTicket) {
  auto t = TestStore();
  add_participant(*t, "person-1", "Ana", "human");
  add_participant(*t, "agent-1", "Claude", "agent");
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("person-1");
  const std::string f = make(*t, ItemType::Feature, "F");
  put(*t, f, {{"flag", json::Value("new-login")}});
  // Each step has to be taken in turn, because a flagged feature cannot skip one. Reaching the
  // last of them is what creates the request and the ticket.
  for (const char* step : {"ready", "alpha", "beta", "production"})
    ASSERT_TRUE(status::set_status(*t, f, step).ok()) << step;
  // Production: a request for everyone and a removal ticket in Ready.
  const json::Value* request = reads::value_of(*t, f, "flag_request");
  ASSERT_TRUE(request && request->is_object());
  EXPECT_EQ(json::write(*request->find("key")), "\"new-login\"");
  // The feature holds the id of its removal ticket in `flag_removal`, so the ticket is found
  // through the feature.
  const std::string ticket = text_of(*t, f, "flag_removal");
  ASSERT_TRUE(feature_flags::is_flag_removal_of(*t, ticket, f));
  EXPECT_EQ(text_of(*t, ticket, "title"), "Remove flag new-login from the code");
  EXPECT_EQ(status::status_of(*t, ticket), "ready");

  const std::size_t before = t->log().size();
  // The ticket exists but is only in Ready, so Done is refused with an error kind of its own and
  // nothing is written.
  auto early = status::set_status(*t, f, "done");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind(), ErrorKind::FlagNotRemoved);
  EXPECT_EQ(t->log().size(), before);

  me.set_author("agent-1");
  // The agent's call on the ticket succeeds, yet the feature stays blocked. Who completes the
  // ticket matters, not only that the call went through.
  ASSERT_OK(status::set_status(*t, ticket, "done"));
  EXPECT_FALSE(status::set_status(*t, f, "done").ok()) << "an agent's Done never delivers the removal";
  me.set_author("person-1");
  // The same call made by a person opens the way, and the feature can then be set to Done.
  ASSERT_OK(status::set_status(*t, ticket, "done"));
  ASSERT_OK(status::set_status(*t, f, "done"));
  EXPECT_EQ(text_of(*t, f, "status"), "done");
}

TEST(SetStatus, AnAgentsMoveWithdrawsTheFlagRequest) {
  auto t = TestStore();
  add_participant(*t, "agent-1", "Claude", "agent");
  const std::string f = make(*t, ItemType::Feature, "F");
  // Status, flag and an active request are put in directly, so that the move to Production is the
  // only step the agent takes.
  put(*t, f, {{"flag", json::Value("new-login")}, {"status", json::Value("beta")},
              {"flag_request", J(R"({"active":true})")}});
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("agent-1");
  ASSERT_OK(status::set_status(*t, f, "production"));
  // The earlier request is overwritten with null. When a person makes the same move, a request for
  // the flag's key is in place afterwards.
  EXPECT_EQ(json::write(*reads::value_of(*t, f, "flag_request")), "null");
  const std::string ticket = text_of(*t, f, "flag_removal");
  ASSERT_TRUE(feature_flags::is_flag_removal_of(*t, ticket, f));
  // The removal ticket is still created, but on an agent's move it is also marked for an agent to
  // carry out.
  const json::Value* exec = reads::value_of(*t, ticket, "executor");
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ(json::write(*exec), "{\"type\":\"agent\"}");
  EXPECT_NE(text_of(*t, ticket, "description").find("reached Production (rule 3XKM)"), std::string::npos);

  // Reopened to backlog: the ticket is forgotten, so a later Production makes a new one.
  ASSERT_OK(status::set_status(*t, f, "cancel"));
  // The feature passes through cancel first, then backlog. Clearing `flag_removal` breaks the link
  // that would otherwise lead back to the old ticket.
  ASSERT_OK(status::set_status(*t, f, "backlog"));
  EXPECT_EQ(json::write(*reads::value_of(*t, f, "flag_removal")), "null");
}

TEST(RequestFlag, WritesTheRequestWithKeyAndTargetsOrRefusesIt) {
  using Audience = RequestedAudience;
  struct Case {
    const char* what;
    Audience audience;
    const char* written;  // the flag_request written; nullptr: refused
    const char* error;
  };
  // Targets come out in the order of the project ids: p-a is listed first although p-b is attached
  // first below. A project without an outside project number gets null, and p-b gets the "42"
  // stored on it.
  const char* targets = R"("targets":[{"posthog":null,"project":"p-a"},{"posthog":"42","project":"p-b"}])";
  // The group name keeps its outer spaces in the written request. Trimming is applied only to
  // decide whether the name is blank.
  const std::string group = std::string(R"({"active":true,"audience":{"kind":"group","name":" Beta "},"key":"new-login",)") + targets + "}";
  const std::string users = std::string(R"({"active":true,"audience":{"kind":"users","property":"email","values":["a@x.io","b@x.io"]},"key":"new-login",)") + targets + "}";
  // The rows point into the `group` and `users` strings above, which must therefore outlive the
  // table. In the users row four values go in and two come out, since the empty and the blank one
  // are dropped.
  const Case cases[] = {
      {"group", Audience{Audience::Group{" Beta "}}, group.c_str(), nullptr},
      {"blank group", Audience{Audience::Group{" \t"}}, nullptr, "a group needs its name"},
      {"empty group", Audience{Audience::Group{""}}, nullptr, "a group needs its name"},
      {"users, values trimmed and blanks dropped", Audience{Audience::Users{"email", {" a@x.io", "", "  ", "b@x.io "}}},
       users.c_str(), nullptr},
      {"users without a property", Audience{Audience::Users{"  ", {"a@x.io"}}}, nullptr,
       "users need a property and values"},
      {"users with blank values only", Audience{Audience::Users{"email", {" ", ""}}}, nullptr,
       "users need a property and values"},
      {"users without values", Audience{Audience::Users{"email", {}}}, nullptr, "users need a property and values"},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    const std::string f = make(*t, ItemType::Feature, "F");
    put(*t, f, {{"flag", json::Value("new-login")}, {"project/p-b", json::Value(true)}, {"project/p-a", json::Value(true)}});
    put(*t, "p-b", {{"posthog_project", json::Value("42")}});
    FlagRequest request;
    request.active = true;
    request.audience = c.audience;
    // The baseline follows the setup writes, so a refused request must leave the log exactly as
    // the setup left it.
    const std::size_t before = t->log().size();
    auto r = feature_flags::request_flag(*t, f, request);
    if (c.written) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
      EXPECT_EQ(json::write(*reads::value_of(*t, f, "flag_request")), c.written) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message(), std::string("invalid value for field “flag_request”: ") + c.error) << c.what;
      EXPECT_EQ(t->log().size(), before) << c.what;
    }
  }

  // The item checks come first: a blank group on an item without a flag is
  // refused for the flag.
  auto t = TestStore();
  const std::string ticket = make(*t, ItemType::Ticket, "T");
  const std::string bare = make(*t, ItemType::Feature, "F");
  FlagRequest blank;
  // This audience would be refused on its own, so any other message shows which check ran before
  // it. The three ids fail for the type, the missing flag and the missing item.
  blank.audience = Audience{Audience::Group{" "}};
  const std::pair<std::string, std::string> refusals[] = {
      {ticket, "invalid value for field “flag_request”: reserved for the feature type"},
      {bare, "invalid value for field “flag_request”: the feature has no flag"},
      {"nope", "item not found: nope"},
  };
  for (const auto& [id, message] : refusals) {
    auto r = feature_flags::request_flag(*t, id, blank);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().message(), message);
  }
  // A request without an audience only switches the flag.
  put(*t, bare, {{"flag", json::Value("k")}});
  // The feature belongs to no project, so the targets are an empty list. The audience is written
  // as null instead of being left out.
  FlagRequest off;
  off.active = false;
  ASSERT_OK(feature_flags::request_flag(*t, bare, off));
  EXPECT_EQ(json::write(*reads::value_of(*t, bare, "flag_request")),
            R"({"active":false,"audience":null,"key":"k","targets":[]})");
}

TEST(SetStatus, AgentTakesAnUnassignedBugInOneBatch) {
  auto t = TestStore();
  add_participant(*t, "agent-1", "Claude", "agent");
  add_participant(*t, "person-1", "Ana", "human");
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("agent-1");
  // The agent creates the bug, but that does not assign it. It still counts as unassigned when the
  // status changes.
  const std::string bug = make(*t, ItemType::Bug, "crash");
  const std::size_t before = t->log().size();
  ASSERT_OK(status::set_status(*t, bug, "in_progress"));
  const std::vector<Fact> wrote = since(*t, before);
  // Moving the bug to in progress adds the agent as assignee and sets the executor. The status is
  // written first, then the two facts that follow from it.
  ASSERT_EQ(attrs(wrote), (std::vector<std::string>{"status", "assignee", "executor"}));
  // The batch id has to be present before the facts are compared, because three empty ids would
  // also be equal to each other.
  ASSERT_TRUE(wrote[0].bat.has_value());
  for (const Fact& f : wrote) EXPECT_EQ(f.bat, wrote[0].bat);
  EXPECT_EQ(json::write(wrote[1].v), "\"agent-1\"");
  EXPECT_EQ(json::write(wrote[2].v), "{\"type\":\"agent\"}");
  EXPECT_FALSE(t->batch().has_value()) << "the batch is closed afterwards";

  // A person, or a bug that has an assignee: the status alone.
  for (const char* who : {"person-1", "agent-1"}) {
    const std::string other = make(*t, ItemType::Bug, "other");
    // In the second round the author is the agent again, but the bug already has a person. That
    // assignee must not be replaced.
    if (std::string(who) == "agent-1") put(*t, other, {{"assignee", json::Value("person-1")}});
    me.set_author(who);
    const std::size_t at = t->log().size();
    ASSERT_OK(status::set_status(*t, other, "In Progress"));
    EXPECT_EQ(attrs(since(*t, at)), (std::vector<std::string>{"status"})) << who;
    // A change that comes to a single fact carries no batch id.
    EXPECT_FALSE(since(*t, at)[0].bat.has_value());
  }
}

// Three levels are nested here: the outer batch, an inner one, and the one `set_status` needs for
// an agent's bug. All of them must end up under the outer id.
TEST(InBatch, NestedWorkJoinsTheOpenBatch) {
  auto t = TestStore();
  add_participant(*t, "agent-1", "Claude", "agent");
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("agent-1");
  // A bug taken by an agent opens a batch of its own inside the outer one.
  const std::string a = make(*t, ItemType::Bug, "a");
  const std::size_t before = t->log().size();
  std::optional<std::string> inner;
  std::uint16_t counter_inside = 0;
  auto r = t->in_batch([&]() -> Result<void> {
    ORV_TRY(t->w1(a, "title", json::Value("b")));
    // The counter is read after the title has been written, so only the opening of the inner batch
    // lies between this reading and the check inside it.
    counter_inside = t->id_counter();
    return t->in_batch([&]() -> Result<void> {
      inner = t->batch();
      // The inner batch neither replaces the id nor spends a counter.
      EXPECT_EQ(t->id_counter(), counter_inside);
      return status::set_status(*t, a, "in_progress");
    });
  });
  ASSERT_OK(r);
  const std::vector<Fact> wrote = since(*t, before);
  // The title comes from the outer work and the other three facts from the status change, and the
  // loop below finds the same id on all four.
  ASSERT_EQ(attrs(wrote), (std::vector<std::string>{"title", "status", "assignee", "executor"}));
  ASSERT_TRUE(inner.has_value());
  for (const Fact& f : wrote) EXPECT_EQ(f.bat, inner);
  EXPECT_FALSE(t->batch().has_value());

  // A failing work closes the batch too.
  auto failed = t->in_batch([&]() { return status::set_status(*t, a, "shipped"); });
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(t->batch().has_value());
  // An exception passes through unchanged, and the batch must still be closed on the way out.
  // Otherwise later writes would join a batch that had already failed.
  EXPECT_THROW(t->in_batch([&]() -> Result<void> { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_FALSE(t->batch().has_value());
}

TEST(SetStatus, GoalDoneMakesAnInstanceInstead) {
  auto t = TestStore();
  const std::string goal = make(*t, ItemType::Task, "run");
  // The frequency is what turns this task into a goal: three times a week, with nothing carried
  // over.
  put(*t, goal, {{"frequency", J(R"({"count":3,"interval":1,"unit":"week","carry_over":false,"anchor":null})")}});
  ASSERT_OK(status::mark_done(*t, goal));
  // Completing is tried by two routes, `mark_done` and a status change to the label "Done". Each
  // adds one finished child, which makes the two counted below.
  ASSERT_OK(status::change_status(*t, goal, "Done", status::CloseChoice::Ask));
  EXPECT_EQ(text_of(*t, goal, "status"), "ready") << "the goal stays open";
  const auto children = t->children_index()->of(goal);
  ASSERT_EQ(children.size(), 2u);
  for (const std::string& c : children) {
    EXPECT_EQ(text_of(*t, c, "goal_of"), goal);
    EXPECT_EQ(text_of(*t, c, "status"), "done");
  }
  // Canceling acts on the goal itself. Its own status changes and the number of children stays at
  // two.
  ASSERT_OK(status::set_status(*t, goal, "cancel"));
  EXPECT_EQ(text_of(*t, goal, "status"), "cancel");
  EXPECT_EQ(t->children_index()->of(goal).size(), 2u);
}

TEST(SetStatus, CancelingARecurringTaskCompletesNoOccurrence) {
  auto t = TestStore();
  BaseFields f;
  f.title = "water the plants";
  // A due date together with a recurrence gives the task an occurrence that could be completed, so
  // there is something for the cancel to leave alone.
  f.due = time::When::fixed(kNow, kNow);
  f.recurrence = Recurrence{};
  auto id = create::create_item_with(*t, ItemType::Task, f);
  ASSERT_TRUE(id.ok()) << id.error().message();
  const std::size_t before = t->log().size();
  ASSERT_OK(status::set_status(*t, *id, "Canceled"));
  // The status is the only fact in the whole log since the call, so the due date was not moved on
  // and no further item was made.
  EXPECT_EQ(attrs(since(*t, before)), (std::vector<std::string>{"status"}));
  EXPECT_EQ(text_of(*t, *id, "status"), "cancel");
}

// Only the type's done status is subject to the check for open work; other statuses are set
// without it.
TEST(SetStatus, ChangeStatusSendsTheDoneStatusThroughClosing) {
  auto t = TestStore();
  // An unticked box in the description is enough to count as open work.
  const std::string p = make(*t, ItemType::Project, "P", std::string("- [ ] box"));
  // With `Ask` the open work is reported as an error for the caller to decide on, and the project
  // is not closed.
  auto done = status::change_status(*t, p, "done", status::CloseChoice::Ask);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), ErrorKind::OpenWork);
  ASSERT_OK(status::change_status(*t, p, "in_review", status::CloseChoice::Ask));
  EXPECT_EQ(text_of(*t, p, "status"), "in_review");
  // Canceling is no completion: the box does not stop it.
  ASSERT_OK(status::change_status(*t, p, "Canceled", status::CloseChoice::Ask));
  EXPECT_EQ(text_of(*t, p, "status"), "cancel");
  auto bad = status::change_status(*t, p, "shipped", status::CloseChoice::Ask);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidStatus);
}

TEST(ChangeType, StatusAndFlagsFollowTheNewType) {
  auto t = TestStore();
  const std::string task = make(*t, ItemType::Task, "t");
  std::size_t before = t->log().size();
  // Changing to the type the item already has succeeds without writing anything.
  ASSERT_OK(retype::change_type(*t, task, ItemType::Task));
  EXPECT_EQ(t->log().size(), before);

  const std::string bug = make(*t, ItemType::Bug, "b");  // backlog: no task status
  ASSERT_OK(retype::change_type(*t, bug, ItemType::Task));
  EXPECT_EQ(text_of(*t, bug, "type"), "task");
  // A bug starts in backlog, which a task does not have, so the status is moved to ready along
  // with the type.
  EXPECT_EQ(text_of(*t, bug, "status"), "ready");

  const std::string kept = make(*t, ItemType::Bug, "k");
  ASSERT_OK(status::set_status(*t, kept, "in_review"));
  before = t->log().size();
  ASSERT_OK(retype::change_type(*t, kept, ItemType::Task));
  // `in_review` is valid for both types, so the status is kept and the type is the only fact.
  EXPECT_EQ(attrs(since(*t, before)), (std::vector<std::string>{"type"}));

  ASSERT_OK(status::set_status(*t, task, "done"));
  // The general field edit does more than store the new type: the status changes with it. A done
  // task becomes a feature in backlog, although a feature has a done status as well.
  ASSERT_OK(field_edits::set_field_one(*t, task, "type", json::Value("feature")));
  EXPECT_EQ(text_of(*t, task, "status"), "backlog");

  const std::string f = make(*t, ItemType::Feature, "f");
  // A ticket holds no flag, so `flag` and `flag_request` have to be cleared. `flag_state` is null
  // already and needs no fact, which leaves three in all.
  put(*t, f, {{"flag", json::Value("x")}, {"flag_state", json::Value()}, {"flag_request", J(R"({"active":true})")}});
  before = t->log().size();
  ASSERT_OK(retype::change_type(*t, f, ItemType::Ticket));
  const std::vector<Fact> wrote = since(*t, before);
  EXPECT_EQ(attrs(wrote), (std::vector<std::string>{"type", "flag", "flag_request"}));
  // The first and last fact share one `ts`, so the type change and the clearing count as one
  // moment.
  EXPECT_EQ(wrote.front().ts, wrote.back().ts);
}

TEST(ChangeType, Refusals) {
  auto t = TestStore();
  const std::string triage = make(*t, ItemType::Task, "t");
  // The type is put in directly, since `change_type` refuses to turn a task into a triage
  // candidate, as the second pair below shows.
  put(*t, triage, {{"type", json::Value("triage")}});
  const std::string task = make(*t, ItemType::Task, "t2");
  // Both directions are refused with the same message: out of triage and into it.
  for (auto [id, to] : {std::pair{triage, ItemType::Task}, std::pair{task, ItemType::Triage}}) {
    auto r = retype::change_type(*t, id, to);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "invalid value for field “type”: a triage candidate is accepted or rejected, its type is not changed "
              "directly");
  }
  auto step = retype::change_type(*t, task, ItemType::ReleaseStep);
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error().detail(), "a release step is created as one under its release, and stays one");

  const std::string ticket = make(*t, ItemType::Ticket, "parent");
  const std::string child = make(*t, ItemType::Ticket, "child");
  // The child is itself a ticket, and a bug cannot be the parent of one. This link is what makes
  // the change below fail.
  put(*t, child, {{"parent", json::Value(ticket)}});
  const std::size_t before = t->log().size();
  // The refusal concerns the child, not the item being changed, and it comes before anything is
  // written.
  auto code = retype::change_type(*t, ticket, ItemType::Bug);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().kind(), ErrorKind::CodeChild);
  EXPECT_EQ(t->log().size(), before);
  // A word that names no type is refused with its own error kind, separate from a known type that
  // is not allowed here.
  auto unknown = field_edits::set_field_one(*t, task, "type", json::Value("epic"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::UnknownType);
}

}  // namespace
}  // namespace orvane::testing
