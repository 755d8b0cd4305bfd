// Queues and their presets: the presets as shipped, the items a queue
// serves each participant, the queues that help refine an item, and
// serving a view or a queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/base_fields.h"
#include "store/caller_binding.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "store/serving/locks.h"
#include "store/serving/queues.h"
#include "store/time/series.h"
#include "store/serving/serving.h"
#include "store/store.h"
#include "store/serving/views.h"
#include "support/queues.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::fold;
using testing::J;
using testing::kNow;
using testing::preset;
using testing::put;
using testing::TestStore;
using testing::text;

TEST(StoreViews, PresetsAsShipped) {
  const auto& presets = queues::queue_presets();
  ASSERT_EQ(presets.size(), 4u);
  // Names in their fixed order, each with the number of earlier wordings kept in `former`.
  const std::vector<std::pair<std::string_view, std::size_t>> shape = {
      {"whats_next", 1}, {"decisions", 3}, {"refinement", 8}, {"take_stock", 1}};
  // Collects current and former wordings together; an insert that fails means a text occurs twice.
  // They must be unique because a queue's protocol text is what leads back to its preset, as the
  // heartbeat test below relies on.
  std::set<std::string> texts;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_EQ(presets[i].name, shape[i].first);
    EXPECT_EQ(presets[i].former.size(), shape[i].second);
    EXPECT_TRUE(texts.insert(presets[i].text).second);
    for (const std::string& f : presets[i].former) EXPECT_TRUE(texts.insert(f).second);
    // The first paragraph, a blank line, then one step a line from 0.
    auto para = presets[i].text.find("\n\n");
    ASSERT_NE(para, std::string::npos);
    // Together these two checks allow exactly one blank line in the text, directly before step 0.
    EXPECT_EQ(presets[i].text.substr(para + 2, 3), "0. ");
    EXPECT_EQ(presets[i].text.find("\n\n", para + 2), std::string::npos);
  }
  // The literal is split after \xA2 because a hex escape takes in all hex digits that follow, and
  // the c of "che" is one.
  EXPECT_EQ(preset("whats_next").text.rfind("What's next (prochaine t\xC3\xA2""che, quoi faire maintenant): ", 0), 0u);
  // The line break and three spaces show that this sentence continues its step and does not begin
  // a new one.
  EXPECT_NE(preset("refinement").text.find("\n   A `## Post deploy` checkbox is the exception"), std::string::npos);
  EXPECT_NE(preset("decisions").text.find("\n6. Keep going, item after item,"), std::string::npos);
  const std::string& stock = preset("take_stock").text;
  // Starting after the last line break gives the final step, which also shows that the text does
  // not end in an empty line.
  EXPECT_EQ(stock.substr(stock.rfind('\n') + 1, 41), "4. This is a read-only portrait: do not l");
}

// Queue items as a participant would be served them, and the queues that
// help refine a ticket.
struct QueueFixture {
  testing::TestStore t = TestStore();
  // Ids in the order of creation, which the serving test below expects to get back from a queue in
  // manual order.
  std::string project, free_task, human_task, decision_task, outside, milestone, ticket;

  // Returns an empty id when the creation fails. Only EXPECT can be used here, since ASSERT
  // returns without a value; a failed creation is thus reported and the test goes on.
  std::string create(ItemType type, std::string title, std::vector<std::string> projects = {},
                     std::optional<std::string> assignee = std::nullopt) {
    BaseFields f;
    f.title = std::move(title);
    f.projects = std::move(projects);
    f.assignee = std::move(assignee);
    auto r = create::create_item_with(*t, type, f);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : std::string();
  }

  // Participants come first because a task is assigned to p-human and a decision is asked of the
  // same person. The three types matter: human, agent and service are served differently.
  QueueFixture() {
    testing::add_participant(*t, "p-human", "Ana", "human");
    testing::add_participant(*t, "p-agent", "Bot", "agent");
    testing::add_participant(*t, "p-service", "Sync", "service");
    project = create(ItemType::Project, "Site");
    free_task = create(ItemType::Task, "Free", {project});
    human_task = create(ItemType::Task, "Ana's", {project}, "p-human");
    decision_task = create(ItemType::Task, "Undecided", {project});
    // The open question is what makes the difference from `free_task`: an agent is no longer
    // served this task by a plain queue.
    EXPECT_OK(comments::request_decision(*t, decision_task, "p-human", "Which colour?"));
    outside = create(ItemType::Task, "Elsewhere");
    milestone = create(ItemType::Milestone, "M1", {project});
    ticket = create(ItemType::Ticket, "Draft ticket");
  }
};

// Loses the order on purpose, for tests that ask only which items are there.
std::set<std::string> ids_of(const std::vector<Item>& items) {
  std::set<std::string> out;
  for (const Item& i : items) out.insert(i.id);
  return out;
}

TEST(StoreQueues, ItemsAsEachParticipantWouldBeServedThem) {
  QueueFixture q;
  auto& t = q.t;
  ASSERT_OK(views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them."));
  Filter decisions;
  // Turns the rule round: this queue asks for the items that wait for a decision, which a plain
  // one keeps from agents.
  decisions.decision_needed = true;
  ASSERT_OK(views::create_queue_in(*t, "Decide", decisions, Sort::Order, std::nullopt, "Decide them."));

  const std::optional<std::string_view> project(q.project);
  // The name is given as "work" for the queue "Work": the lookup ignores case.
  auto human = queues::queue_items_for_participant(*t, t->caller(), "work", project, "p-human");
  ASSERT_TRUE(human.ok()) << human.error().message();
  // The milestone belongs to the project as well but is not among the items to be served.
  EXPECT_EQ(ids_of(*human), (std::set<std::string>{q.free_task, q.human_task, q.decision_task}));
  auto agent = queues::queue_items_for_participant(*t, t->caller(), "Work", project, "p-agent");
  // The task assigned to the person and the one waiting for a decision are both withheld from the
  // agent.
  EXPECT_EQ(ids_of(*agent), (std::set<std::string>{q.free_task}));
  auto stranger = queues::queue_items_for_participant(*t, t->caller(), "Work", project, "p-nobody");
  EXPECT_EQ(ids_of(*stranger), (std::set<std::string>{q.free_task}));  // served as an agent
  auto decide = queues::queue_items_for_participant(*t, t->caller(), "Decide", std::nullopt, "p-agent");
  // The same agent does get the undecided task here, since the queue's filter asks for exactly
  // that.
  EXPECT_EQ(ids_of(*decide), (std::set<std::string>{q.decision_task}));
  auto everything = queues::queue_items_for_participant(*t, t->caller(), "Work", std::nullopt, "p-human");
  // Without a project the task that belongs to none appears too; the milestone is still left out.
  EXPECT_TRUE(ids_of(*everything).count(q.outside));
  EXPECT_FALSE(ids_of(*everything).count(q.milestone));
  // A service gets an empty list and not an error, unlike a queue name that does not exist.
  EXPECT_TRUE(queues::queue_items_for_participant(*t, t->caller(), "Work", std::nullopt, "p-service")->empty());
  EXPECT_EQ(queues::queue_items_for_participant(*t, t->caller(), "Nope", std::nullopt, "p-human").error().detail(),
            "no view Nope (see list_views)");
  // The queue is read on behalf of another participant; the caller's own reader must be as before
  // afterwards.
  EXPECT_EQ(t->caller().context_reader(), std::nullopt);  // untouched
}

TEST(StoreQueues, RefinementQueues) {
  QueueFixture q;
  auto& t = q.t;
  Filter unrefined;
  unrefined.refined = false;
  Filter tasks;
  tasks.type = ItemType::Task;
  auto work = views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them.");
  auto refine = views::create_queue_in(*t, "Refine", unrefined, Sort::Order, std::nullopt, "Refine them.");
  auto only_tasks = views::create_queue_in(*t, "Tasks", tasks, Sort::Order, std::nullopt, "Do them.");
  ASSERT_OK(work);
  ASSERT_OK(refine);
  ASSERT_OK(only_tasks);
  ASSERT_OK(views::create_view_in(*t, "Plain", tasks, Sort::Order, std::nullopt));  // no protocol: no queue
  // Declared before `acting` so that it outlives it. The author p-agent is set to have something
  // that the query could disturb.
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("p-agent");
  auto names = [](const std::vector<SavedView>& views) {
    std::vector<std::string> out;
    for (const SavedView& v : views) out.push_back(v.name);
    return out;
  };
  using V = std::vector<std::string>;
  // The task is matched by Work, which has no filter, and by the type filter of Tasks, in the
  // order of creation. Plain has the same filter as Tasks but no protocol, so it is absent.
  EXPECT_EQ(names(queues::refinement_queues(*t, t->caller(), q.outside)), (V{"Work", "Tasks"}));
  // Work is offered for the milestone although it would not serve one: this query does not apply
  // the rules for serving.
  EXPECT_EQ(names(queues::refinement_queues(*t, t->caller(), q.milestone)), (V{"Work"}));
  // For an id that names no item only the queue of unrefined items is left.
  EXPECT_EQ(names(queues::refinement_queues(*t, t->caller(), "no-such-item")), (V{"Refine"}));
  EXPECT_EQ(t->caller().author(), "p-agent");  // untouched
}

// ------------------------------------------------------------- serving views and queues

std::vector<std::string> served_ids(const std::vector<serving::Suggestion>& entries) {
  // Keeps the order and any duplicates, unlike `ids_of`, because for serving the rank is part of
  // the result.
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.item.id);
  return out;
}

// Options for a look without a trace: nothing served is locked, so a test can ask repeatedly and
// get the same answer.
serving::WhatsNextOptions looking() {
  serving::WhatsNextOptions o;
  o.no_lock = true;
  return o;
}

TEST(StoreServeView, EachParticipantIsServedWhatItMayTake) {
  QueueFixture q;
  auto& t = q.t;
  ASSERT_OK(views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them."));
  Filter decisions;
  decisions.decision_needed = true;
  ASSERT_OK(views::create_queue_in(*t, "Decide", decisions, Sort::Order, std::nullopt, "Decide them."));
  // `in_project` is a view into the fixture's string, so `q` must live as long as the cases;
  // `anywhere` is empty and means no restriction.
  const std::optional<std::string_view> in_project(q.project), anywhere;
  using V = std::vector<std::string>;
  // `expected` is compared in order, so it fixes the ranks too. `assigned_only` narrows the
  // person's three items down to the one assigned to them.
  struct Case {
    const char* queue;
    const char* participant;
    std::optional<std::string_view> project;
    bool assigned_only;
    V expected;
  } cases[] = {
      {"Work", "p-human", in_project, false, {q.free_task, q.human_task, q.decision_task}},
      {"Work", "p-human", in_project, true, {q.human_task}},
      {"Work", "p-agent", in_project, false, {q.free_task}},
      {"Work", "p-nobody", in_project, false, {q.free_task}},  // served as an agent
      {"Work", "p-service", in_project, false, {}},
      {"Decide", "p-agent", in_project, false, {q.decision_task}},
      // No milestone, and no ticket that is not refined yet.
      {"Work", "p-agent", anywhere, false, {q.project, q.free_task, q.outside}},
  };
  // The log only grows when facts are written, so an unchanged size proves that no lock or other
  // fact was left behind.
  const std::size_t before = t->log().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " " + c.participant);
    auto view = views::queue(*t, c.queue);
    ASSERT_OK(view);
    auto served = serving::serve_view(*t, *view, c.participant, c.project, looking(), c.assigned_only);
    ASSERT_TRUE(served.ok()) << served.error().message();
    EXPECT_EQ(served_ids(*served), c.expected);
    for (std::size_t i = 0; i < served->size(); ++i) {
      // Ranks count from 1 over what this participant is served, not over everything in the queue.
      EXPECT_EQ((*served)[i].reason, "rank " + std::to_string(i + 1) + " in the queue " + view->name);
      EXPECT_FALSE((*served)[i].item.lock.has_value());
    }
  }
  EXPECT_EQ(t->log().size(), before);  // looking locks nothing
  EXPECT_EQ(t->caller().context_reader(), std::nullopt);

  auto missing = serving::queue_next(*t, "Nope", "p-human", std::nullopt, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(), "no view Nope (see list_views)");
  // Default options would allow a lock, but with nothing to serve there is nothing to lock, and
  // the log keeps its size.
  auto service = serving::queue_next(*t, "Work", "p-service", std::nullopt, {});
  ASSERT_OK(service);
  EXPECT_TRUE(service->empty());
  EXPECT_EQ(t->log().size(), before);
}

TEST(StoreServeView, QueueNextLocksTheFirstItemOnlyAndPassesOverOthersLocks) {
  QueueFixture q;
  auto& t = q.t;
  ASSERT_OK(views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them."));
  const std::optional<std::string_view> in_project(q.project);
  // A person at 23:30 local time, two hours east of UTC: locked until the
  // local midnight half an hour later. Another device holds the first item.
  const std::int64_t day = 86'400'000, hour = 3'600'000;
  // Whole days since 1970, five days on, less two hours: local midnight at UTC+2 is 22:00 UTC the
  // day before. With kNow on day 19675 this is day 19680 less two hours, 18 November 2023, 22:00
  // UTC.
  const std::int64_t midnight = (kNow / day + 5) * day - 2 * hour;
  t.clock->set(midnight - hour / 2);
  // Folded in as facts of dev-z, so the lock is another device's. It needs both facts, and its
  // end, one hour after midnight, is still ahead of the clock, so the lock is in force.
  fold(*t, "dev-z", 1, midnight - hour, q.free_task, "lock_by", text("lock:elsewhere"));
  fold(*t, "dev-z", 2, midnight - hour, q.free_task, "lock_until", json::Value(midnight + hour));
  serving::WhatsNextOptions human;
  // Minutes east of UTC; without them the end of the person's day would be reckoned as midnight
  // UTC.
  human.utc_offset_min = 120;
  auto served = serving::queue_next(*t, "work", "p-human", in_project, human);
  ASSERT_TRUE(served.ok()) << served.error().message();
  // `free_task` would be first but is locked elsewhere, so the rest move up and `human_task` takes
  // rank 1.
  ASSERT_EQ(served_ids(*served), (std::vector<std::string>{q.human_task, q.decision_task}));
  const auto& first = served->front();
  ASSERT_TRUE(first.item.lock.has_value());
  EXPECT_EQ(first.item.lock->until, midnight);
  // The lock's code is part of the reason shown to the person, and only the first entry has one.
  EXPECT_EQ(first.reason, "rank 1 in the queue Work · locked for you (lock " + first.item.lock->code + ")");
  EXPECT_EQ(served->back().reason, "rank 2 in the queue Work");
  EXPECT_FALSE(served->back().item.lock.has_value());
  // Read from the store again, because an entry without a lock could otherwise hide one that was
  // written.
  EXPECT_FALSE(t->get_item(q.decision_task)->lock.has_value());

  // This store's own lock does not keep it from the person; an agent gets
  // an hour.
  auto again = serving::queue_next(*t, "Work", "p-human", in_project, looking());
  ASSERT_OK(again);
  // The task locked just now is still at the front, whereas the one locked by dev-z was passed
  // over.
  EXPECT_EQ(served_ids(*again).front(), q.human_task);
  Filter all;
  ASSERT_OK(views::create_queue_in(*t, "Any", all, Sort::Order, std::nullopt, "Take them."));
  ASSERT_OK(locks::release_lock(*t, q.human_task, std::nullopt));
  auto agent = serving::queue_next(*t, "Any", "p-agent", std::nullopt, {});
  ASSERT_TRUE(agent.ok()) << agent.error().message();
  ASSERT_FALSE(agent->empty());
  ASSERT_TRUE(agent->front().item.lock.has_value());
  // The end is counted from the store's current time, not to a midnight as for the person.
  EXPECT_EQ(agent->front().item.lock->until, t->now() + hour);
}

TEST(StoreServeView, OnlyTheOccurrenceItsSeriesServesIsServed) {
  auto t = TestStore();
  testing::add_participant(*t, "p-human", "Ana", "human");
  const json::Value daily = J(R"({"interval":1,"unit":"day","base":"due"})");
  // Start and end are the same instant, and both items get the same due date, so the date cannot
  // decide between them.
  const json::Value due = J("{\"start\":" + std::to_string(kNow) + ",\"end\":" + std::to_string(kNow) + "}");
  // Two open items of one series, as two devices can leave them: the later
  // occurrence is the one served.
  put(*t, "a-first", {{"kind", text("item")}, {"type", text("task")}, {"title", text("Water")},
                      {"recurrence", daily}, {"due", due}});
  // `previous` ties this item to a-first and `occurrence` numbers it 1, which makes it the later
  // of the two.
  put(*t, "b-next", {{"kind", text("item")}, {"type", text("task")}, {"title", text("Water")},
                     {"recurrence", daily}, {"due", due}, {"previous", text("a-first")},
                     {"occurrence", json::Value(1)}});
  put(*t, "c-plain", {{"kind", text("item")}, {"type", text("task")}, {"title", text("Other")}});
  // The rest of the test depends on both items having one series key; otherwise they would be
  // unrelated and both be served.
  ASSERT_EQ(series::series_key(*t, "b-next"), series::series_key(*t, "a-first"));
  auto id = views::create_queue_in(*t, "All", Filter{}, Sort::Order, std::nullopt, "Work them.");
  ASSERT_OK(id);
  auto served = serving::serve_view(*t, views::view(*t, *id), "p-human", std::nullopt, looking(), false);
  ASSERT_TRUE(served.ok()) << served.error().message();
  // In the queue's manual order: neither has a key there, "Other" comes
  // before "Water".
  EXPECT_EQ(served_ids(*served), (std::vector<std::string>{"c-plain", "b-next"}));
  // Browsing the queue applies no series rule.
  EXPECT_EQ(ids_of(*queues::queue_items_for_participant(*t, t->caller(), "All", std::nullopt, "p-human")),
            (std::set<std::string>{"a-first", "b-next", "c-plain"}));
}

TEST(StoreServeView, AWhatsNextViewKeepsTheFeedsReasonsInItsOwnOrder) {
  QueueFixture q;
  auto& t = q.t;
  Filter feed;
  // Makes the view draw on the what's next feed, while Sort::Title gives it an order that differs
  // from the feed's ranking.
  feed.whats_next = true;
  auto id = views::create_view_in(*t, "Now", feed, Sort::Title, std::nullopt);
  ASSERT_TRUE(id.ok()) << id.error().message();
  const SavedView view = views::view(*t, *id);
  // Taken with the same participant and options as the view below, so both should hold the same
  // items. It must not be empty, or the loop over the entries would check nothing.
  const auto expected = serving::serving_feed(*t, t->caller(), "p-human", looking(), t->now());
  ASSERT_FALSE(expected.empty());
  auto served = serving::serve_view(*t, view, "p-human", std::nullopt, looking(), false);
  ASSERT_TRUE(served.ok()) << served.error().message();
  ASSERT_EQ(served->size(), expected.size());
  std::vector<std::string> titles;
  for (const auto& e : *served) {
    titles.push_back(e.item.title);
    // Entries are matched by id because the two lists are in different orders. The view keeps the
    // feed's reason and adds its own name instead of giving a rank.
    auto from_feed = std::find_if(expected.begin(), expected.end(), [&](const auto& f) { return f.item.id == e.item.id; });
    ASSERT_NE(from_feed, expected.end());
    EXPECT_EQ(e.reason, from_feed->reason + " · view Now");
  }
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
}

TEST(StoreServeView, HeartbeatServesTheChosenViewOrWhatsNext) {
  QueueFixture q;
  auto& t = q.t;
  // The queue's protocol is the text of the preset "decisions". That text is what lets the
  // heartbeat report the preset by name; the queue's own name, "Decide", is different, and its
  // filter is empty.
  auto work = views::create_queue_in(*t, "Decide", Filter{}, Sort::Order, std::nullopt, preset("decisions").text);
  ASSERT_OK(work);
  Caller me;
  const Store::Acting acting = t->acting(me);
  // An author other than the participant served, so that a heartbeat which left its own caller in
  // place would be noticed at the end.
  me.set_author("someone-else");

  // No view chosen: what's next with the whats_next preset.
  auto plain = serving::heartbeat(*t, "p-human", looking());
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_FALSE(plain->view.has_value());
  EXPECT_EQ(plain->protocol, preset("whats_next").text);
  EXPECT_EQ(plain->preset, "whats_next");
  // Both calls only look, so the first cannot lock an item and change what the second is served.
  EXPECT_EQ(served_ids(plain->entries), served_ids(*serving::whats_next(*t, "p-human", looking())));

  // Only agents run a heartbeat: a person's choice is no heartbeat view.
  put(*t, "p-human", {{"heartbeat_view", text(*work)}});
  // The choice is stored on the person, yet it reads as none: the participant's type is checked,
  // not just the attribute.
  EXPECT_FALSE(serving::heartbeat_view_id(*t, "p-human").has_value());

  // The same value on an agent takes effect at once, so only the type of the participant made the
  // difference.
  put(*t, "p-agent", {{"heartbeat_view", text(*work)}});
  EXPECT_EQ(serving::heartbeat_view_id(*t, "p-agent"), *work);
  const serving::WhatsNextOptions mine = looking();
  auto chosen = serving::heartbeat(*t, "p-agent", mine);
  ASSERT_TRUE(chosen.ok()) << chosen.error().message();
  ASSERT_TRUE(chosen->view.has_value());
  EXPECT_EQ(chosen->view->id, *work);
  EXPECT_EQ(chosen->preset, "decisions");
  // The protocol comes from the chosen view and not from the whats_next preset used without one.
  EXPECT_EQ(chosen->protocol, preset("decisions").text);
  // The agent is served the view's work it may take: never a person's
  // task nor one that waits for a decision.
  const auto entries = served_ids(chosen->entries);
  // Looks up single ids only: which other items the queue serves the agent is left open here.
  auto has = [&entries](const std::string& id) { return std::find(entries.begin(), entries.end(), id) != entries.end(); };
  EXPECT_TRUE(has(q.free_task));
  EXPECT_FALSE(has(q.human_task));
  EXPECT_FALSE(has(q.decision_task));
  EXPECT_EQ(t->caller().author(), "someone-else");  // untouched

  // A deleted or foreign heartbeat view counts as none.
  put(*t, *work, {{"deleted", json::Value(true)}});
  EXPECT_FALSE(serving::heartbeat_view_id(*t, "p-agent").has_value());
  // This id exists but belongs to a task, so being a stored entity is not enough.
  put(*t, "p-agent", {{"heartbeat_view", text(q.free_task)}});
  EXPECT_FALSE(serving::heartbeat_view_id(*t, "p-agent").has_value());
  // With no usable view the heartbeat does not fail but falls back to what's next, the same as for
  // a participant who chose nothing.
  EXPECT_EQ(serving::heartbeat(*t, "p-agent", looking())->preset, "whats_next");
}

}  // namespace
}  // namespace orvane
