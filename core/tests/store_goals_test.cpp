// Instances of frequency goals: what an instance copies of its goal, the
// planned and the counted kind, the batch its facts share, and the items
// that are no goal.
#include "store/items/create.h"
#include "store/reads.h"
#include "store/time/goals.h"
#include "store/items/status.h"
#include "store/time/time_resolve.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// Goal instances are checked through the facts they leave in the log. A fixture builds one weekly
// goal with its surroundings, the tests call new_goal_instance directly or mark the goal done, and
// then read the result back through the item, status and progress functions. Several tests note
// the log size just before the call and look at what was appended after it, so any set-up write
// must come before that note. Refusals are held to an unchanged log as well as to their message.
const char* kWeekly = R"({"count": 3, "interval": 1, "unit": "week"})";

struct Goals {
  TestStore t = TestStore();
  std::string goal;

  // A weekly goal in a list and a project, with tags, a context, an
  // assignee, a priority, an estimate and a description.
  Goals() {
    // The participant, list and project exist before the task that names them; creation refuses an
    // assignee it cannot find, as the last test shows.
    add_participant(*t, "agent-1", "Ada", "agent");
    put(*t, "list-1", {{"kind", json::Value("list")}, {"name", json::Value("Sport")}});
    const std::string project = make(*t, ItemType::Project, "Health");
    BaseFields f;
    f.title = "run";
    f.description = "5 km along the river";
    f.list = "list-1";
    f.projects = {project};
    f.tags = {"outdoor"};
    f.contexts = {"ctx-work-personal"};
    f.assignee = "agent-1";
    f.priority = Priority::High;
    f.estimated_minutes = 30;
    auto id = create::create_item_with(*t, ItemType::Task, f);
    // A fatal ASSERT returns from its function and cannot be used in a constructor, so this check
    // only records the failure.
    EXPECT_TRUE(id.ok()) << id.error().message();
    goal = *id;
    // Until this fact is written the item is an ordinary task; the frequency is what makes it a
    // goal.
    put(*t, goal, {{"frequency", J(kWeekly)}});
  }
};

TEST(GoalInstances, CopiesTheGoalsFieldsAndNoOthers) {
  Goals g;
  const Item goal = g.t->get_item(g.goal).value();
  const std::size_t before = g.t->log().size();
  // No due and a true flag ask for the counted kind, which ends up done; the planned kind is made
  // with a due and false.
  auto id = goals::new_goal_instance(*g.t, g.goal, std::nullopt, true);
  ASSERT_TRUE(id.ok()) << id.error().message();
  const Item inst = g.t->get_item(*id).value();
  EXPECT_EQ(inst.type, ItemType::Task);
  EXPECT_EQ(inst.title, goal.title);
  EXPECT_EQ(inst.list, goal.list);
  EXPECT_EQ(inst.projects, goal.projects);
  EXPECT_EQ(inst.tags, goal.tags);
  EXPECT_EQ(inst.contexts, goal.contexts);
  EXPECT_EQ(inst.assignee, goal.assignee);
  EXPECT_EQ(inst.priority, goal.priority);
  EXPECT_EQ(inst.estimated_minutes, goal.estimated_minutes);
  EXPECT_EQ(inst.executor, goal.executor);
  EXPECT_EQ(inst.description, "") << "the description stays the goal's";
  EXPECT_EQ(reads::str_attr(*g.t, *id, "parent"), g.goal);
  EXPECT_EQ(goals::goal_of(*g.t, *id), g.goal);
  EXPECT_EQ(reads::value_of(*g.t, *id, "frequency"), nullptr) << "an instance is no goal";
  EXPECT_EQ(status::status_of(*g.t, *id), "done");

  // The instance's facts share a batch of their own; the done status comes
  // after it, in a write of its own.
  const std::vector<Fact> written = since(*g.t, before);
  // Guards front() and back() below, and makes sure the loop over all but the last fact runs at
  // least once.
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.back().a, "status");
  EXPECT_EQ(written.back().bat, std::nullopt);
  ASSERT_TRUE(written.front().bat.has_value());
  for (std::size_t i = 0; i + 1 < written.size(); ++i) {
    EXPECT_EQ(written[i].e, *id);
    EXPECT_EQ(written[i].bat, written.front().bat) << written[i].a;
    EXPECT_EQ(written[i].ts, written.front().ts) << written[i].a;
  }
  EXPECT_LT(written.front().ts, written.back().ts);
  EXPECT_FALSE(g.t->batch().has_value());
}

// Unlike the standalone call, where the done status carries no batch, here the status must carry
// the caller's batch too. The id is read inside the callback, while that batch is open.
TEST(GoalInstances, InsideAnOpenBatchEveryFactJoinsIt) {
  Goals g;
  const std::size_t before = g.t->log().size();
  std::optional<std::string> batch;
  auto id = g.t->in_batch([&]() {
    batch = g.t->batch();
    return goals::new_goal_instance(*g.t, g.goal, std::nullopt, true);
  });
  ASSERT_TRUE(id.ok()) << id.error().message();
  for (const Fact& f : since(*g.t, before)) EXPECT_EQ(f.bat, batch) << f.a;
}

TEST(GoalInstances, PlannedAtItsDueAndCounted) {
  Goals g;
  // The due lies after kNow but has to stay in the same week, or the progress at the end would
  // count 2 instead of 3.
  const time::When due = time::When::fixed(kNow + 86'400'000, kNow + 86'400'000);
  auto planned = goals::new_goal_instance(*g.t, g.goal, due, false);
  ASSERT_TRUE(planned.ok()) << planned.error().message();
  EXPECT_EQ(time_resolve::when_raw(*g.t, *planned, time::Output::Due), due);
  EXPECT_NE(status::status_group(*g.t, *planned), StatusGroup::Closed);
  EXPECT_EQ(reads::str_attr(*g.t, *planned, "parent"), g.goal);

  // Each done of the goal counts one more; the goal stays open.
  const std::string open_status = status::status_of(*g.t, g.goal);
  // Both ways of closing an item are tried, since each must add an instance instead of closing the
  // goal: one planned instance, then two, then three.
  ASSERT_OK(status::mark_done(*g.t, g.goal));
  ASSERT_OK(status::set_status(*g.t, g.goal, "done"));
  EXPECT_EQ(status::status_of(*g.t, g.goal), open_status);
  EXPECT_EQ(goals::goal_instances(*g.t, g.goal).size(), 3u);
  // The planned instance was not closed in between, yet it counts towards the week of its due: 1
  // planned + 2 done = 3.
  auto p = goals::goal_progress(*g.t, g.goal, kNow);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->done, 3u) << "the two counted, and the planned one at its due in the same week";
}

TEST(GoalInstances, NoGoalNoInstance) {
  struct Case {
    const char* name;
    const char* frequency;  // nullptr: no fact
    bool deleted;
  };
  // The deleted row carries the same frequency the other tests accept, so its refusal can come
  // only from the deletion. The other rows stay undeleted and fail on the frequency alone.
  const Case cases[] = {
      {"no frequency", nullptr, false},
      {"a null frequency", "null", false},
      {"a count out of bounds", R"({"count": 1001, "interval": 1, "unit": "week"})", false},
      {"unreadable", R"({"count": "three"})", false},
      {"deleted", kWeekly, true},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    const std::string id = make(*t, ItemType::Task, "run");
    if (c.frequency) put(*t, id, {{"frequency", J(c.frequency)}});
    if (c.deleted) put(*t, id, {{"deleted", json::Value(true)}});
    // Noted after the set-up facts, so the equality below speaks of the refused call alone.
    const std::size_t before = t->log().size();
    auto r = goals::new_goal_instance(*t, id, std::nullopt, false);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), "invalid value for field “goal”: not a frequency goal") << c.name;
    EXPECT_EQ(t->log().size(), before) << c.name;
    if (c.deleted) continue;
    // Marked done, it closes like any task.
    ASSERT_TRUE(status::mark_done(*t, id).ok()) << c.name;
    EXPECT_EQ(status::status_of(*t, id), "done") << c.name;
    // No child means that marking it done closed the task itself and did not create an instance,
    // as it would for a goal.
    EXPECT_TRUE(t->children_index()->of(id).empty()) << c.name;
  }
}

// The goal is still a valid goal here; it is the copied assignee that fails. Although the done
// kind is asked for, the log must not grow, so neither part of the instance nor its later status
// may be left behind.
TEST(GoalInstances, ARefusedInstanceWritesNothing) {
  Goals g;
  // The goal's assignee left: the creation path refuses the copy.
  put(*g.t, "agent-1", {{"kind", json::Value("gone")}});
  const std::size_t before = g.t->log().size();
  auto r = goals::new_goal_instance(*g.t, g.goal, std::nullopt, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid value for field “assignee”: participant agent-1 not found");
  EXPECT_EQ(g.t->log().size(), before);
}

}  // namespace
}  // namespace orvane::testing
