// Closing with open work, the parent's checklist line of a child, and
// turning a checklist line into a child item.
#include "store/items/closing.h"

#include "model/links.h"
#include "store/items/relations.h"
#include "store/items/status.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// Its full code begins with 7K3F, so with the default prefix its short id
// is TD-7K3F while no other item shares that code.
constexpr const char* kFixId = "item-fix-1015028";

// The id is fixed so a parent's description can link to the child by its short id before the child
// exists. The tests therefore make the parent first and call this second. The child starts as
// ready, so it counts as open work until a test changes its status.
std::string make_fix(Store& s, const std::string& parent, const char* type = "task") {
  put(s, kFixId,
      {{"kind", json::Value("item")}, {"type", json::Value(type)}, {"title", json::Value("Fix the login")},
       {"status", json::Value("ready")}, {"deleted", json::Value(false)}, {"parent", json::Value(parent)}});
  return kFixId;
}

// Each choice gets its own store, since a close that succeeds changes both the status and the text
// the next case would start from.
TEST(CloseItem, OpenBoxesOfAProject) {
  struct Case {
    status::CloseChoice choice;
    bool closes;
    const char* description_after;
  };
  // Two boxes look open, but the one between the code fences is plain text. That is why the
  // message counts 1 and CompleteAll ticks only the first.
  const char* desc = "Plan\n- [ ] write it\n```\n- [ ] not counted\n```";
  const Case cases[] = {
      {status::CloseChoice::Ask, false, desc},
      {status::CloseChoice::Anyway, true, desc},
      {status::CloseChoice::CompleteAll, true, "Plan\n- [x] write it\n```\n- [ ] not counted\n```"},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    const std::string p = make(*t, ItemType::Project, "P", std::string(desc));
    auto r = closing::close_item(*t, p, c.choice);
    if (!c.closes) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(std::string(r.error().code()), "open_work");
      EXPECT_EQ(r.error().message(),
                "still open: 1 unchecked box(es) in the description. Ask again with close = \"complete_all\" (check "
                "the boxes, complete the free children) or \"anyway\".");
      ASSERT_NE(r.error().work(), nullptr);
      // Not blocking means another choice can still close the item. Controlled work sets this to
      // true and no choice gets past it.
      EXPECT_FALSE(r.error().work()->blocking);
      EXPECT_EQ(text_of(*t, p, "status"), "backlog");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(text_of(*t, p, "status"), "done");
    }
    // Checked for all three choices: a refusal leaves the text alone, and Anyway closes the
    // project with its box still unticked.
    EXPECT_EQ(text_of(*t, p, "description"), c.description_after);
  }
}

// Unlike a project's, a task's open boxes do not count as open work, so even Ask closes it. The
// box is not ticked on the way.
TEST(CloseItem, ATasksBoxesAreNotes) {
  auto t = TestStore();
  const std::string task = make(*t, ItemType::Task, "T", std::string("- [ ] maybe"));
  ASSERT_OK(closing::close_item(*t, task, status::CloseChoice::Ask));
  EXPECT_EQ(text_of(*t, task, "status"), "done");
  EXPECT_EQ(text_of(*t, task, "description"), "- [ ] maybe");
}

// One project serves all three rounds because a refused close leaves it open. The ticket's status
// is read after the last round, so it also shows that CompleteAll did not complete the controlled
// child.
TEST(CloseItem, ControlledWorkBlocksWhateverTheChoice) {
  auto t = TestStore();
  const std::string p = make(*t, ItemType::Project, "P");
  const std::string ticket = make(*t, ItemType::Ticket, "Ship it", std::nullopt, p);
  for (auto choice : {status::CloseChoice::Ask, status::CloseChoice::Anyway, status::CloseChoice::CompleteAll}) {
    auto r = closing::close_item(*t, p, choice);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().work(), nullptr);
    EXPECT_TRUE(r.error().work()->blocking);
    ASSERT_EQ(r.error().work()->blockers.size(), 1u);
    EXPECT_EQ(r.error().work()->blockers[0].id, ticket);
    EXPECT_EQ(r.error().work()->blockers[0].closure, Closure::Controlled);
  }
  EXPECT_EQ(text_of(*t, ticket, "status"), "backlog");

  // The rule also holds for the item being closed: a ticket's own open box refuses Anyway, where a
  // project with the same kind of box would close.
  const std::string own = make(*t, ItemType::Ticket, "T", std::string("- [ ] box"));
  auto r = closing::close_item(*t, own, status::CloseChoice::Anyway);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "cannot close: 1 unchecked box(es) in the description; this item closes through its own process. Finish "
            "that work first.");
}

TEST(CloseItem, OpenChildIsNamedAndCompletedWithCompleteAll) {
  auto t = TestStore();
  const std::string p = make(*t, ItemType::Project, "P", std::string("- [ ] [fix](TD-7K3F)"));
  make_fix(*t, p);
  auto r = closing::close_item(*t, p, status::CloseChoice::Ask);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("open children: TD-7K3F « Fix the login »"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(r.error().work()->open_boxes, 0u) << "a linked line counts as its child";
  // Compared as text, so the key names, their alphabetical order and the empty blockers list are
  // all part of what is checked.
  const json::Value work = closing::to_json(*r.error().work());
  EXPECT_EQ(json::write(work),
            "{\"blockers\":[],\"blocking\":false,\"open_boxes\":0,\"open_children\":[{\"closure\":\"free\",\"id\":"
            "\"item-fix-1015028\",\"item_type\":\"task\",\"short_id\":\"TD-7K3F\",\"title\":\"Fix the login\"}]}");

  // One call completes the free child, ticks the line that links to it and closes the project.
  ASSERT_OK(closing::close_item(*t, p, status::CloseChoice::CompleteAll));
  EXPECT_EQ(text_of(*t, kFixId, "status"), "done");
  EXPECT_EQ(text_of(*t, p, "status"), "done");
  EXPECT_EQ(text_of(*t, p, "description"), "- [x] [fix](TD-7K3F)");
}

TEST(SyncParentLine, FollowsTheChildsStatus) {
  auto t = TestStore();
  // Two lines name the same child, one of them nested, with another bullet and three spaces after
  // its box. A rewrite keeps indent, bullet and trailing text but leaves one space after the box,
  // and unticking does not bring the others back. The unlinked line never moves.
  const std::string p =
      make(*t, ItemType::Project, "P", std::string("Steps\n- [ ] [fix](TD-7K3F)\n  * [ ]   [again](TD-7K3F) x\n- [ ] other"));
  make_fix(*t, p);
  ASSERT_OK(status::set_status(*t, kFixId, "done"));
  EXPECT_EQ(text_of(*t, p, "description"), "Steps\n- [x] [fix](TD-7K3F)\n  * [x] [again](TD-7K3F) x\n- [ ] other");
  // Going from done to cancel keeps the child closed, so the boxes already say the right thing.
  // The log position is taken just before, to show that status is the only attribute written.
  const std::size_t before = t->log().size();
  ASSERT_OK(status::set_status(*t, kFixId, "cancel"));
  EXPECT_EQ(attrs(since(*t, before)), (std::vector<std::string>{"status"})) << "already ticked: nothing to rewrite";
  ASSERT_OK(status::set_status(*t, kFixId, "ready"));
  EXPECT_EQ(text_of(*t, p, "description"), "Steps\n- [ ] [fix](TD-7K3F)\n  * [ ] [again](TD-7K3F) x\n- [ ] other");
}

// Every way a line names its child, the address line_to_item writes among
// them: the line follows the child both ways.
TEST(SyncParentLine, FollowsEveryFormOfTheLink) {
  // Built from the same id and title that make_fix writes, so the address is the one that belongs
  // to this child.
  const std::string page = links::item_url(ItemType::Task, kFixId, "Fix the login");
  // Two targets spell the code in lower case although the short id is in upper case, so matching
  // must ignore case. The target itself has to come through each rewrite unchanged.
  for (const std::string& target : {page, std::string("https://app.orvane.app/board?item=td-7k3f"),
                                    std::string("task/td-7k3f"), std::string("TD-7K3F")}) {
    auto t = TestStore();
    const std::string p = make(*t, ItemType::Project, "P", "- [ ] [fix](" + target + ")");
    make_fix(*t, p);
    ASSERT_OK(status::set_status(*t, kFixId, "done"));
    EXPECT_EQ(text_of(*t, p, "description"), "- [x] [fix](" + target + ")") << target;
    ASSERT_OK(status::set_status(*t, kFixId, "ready"));
    EXPECT_EQ(text_of(*t, p, "description"), "- [ ] [fix](" + target + ")") << target;
  }
}

// No status is set here directly. Adding the relation closes the child as done, and the parent's
// line must follow just as it does after set_status.
TEST(SyncParentLine, MarkingADuplicateClosesThroughTheStatusRules) {
  auto t = TestStore();
  const std::string p = make(*t, ItemType::Project, "P", std::string("- [ ] [fix](TD-7K3F)"));
  make_fix(*t, p);
  const std::string other = make(*t, ItemType::Task, "The same fix", std::string());
  const std::size_t before = t->log().size();
  ASSERT_OK(relations::add_relation(*t, kFixId, relations::RelationKind::DuplicateOf, other));
  EXPECT_EQ(text_of(*t, kFixId, "status"), "done");
  EXPECT_EQ(text_of(*t, p, "description"), "- [x] [fix](TD-7K3F)");
  // One change: every fact of it carries the same batch.
  const auto written = since(*t, before);
  // At least the relation, the child's status and the parent's description are written. The check
  // also guards the call to front() below.
  ASSERT_GE(written.size(), 3u);
  for (const Fact& f : written) {
    ASSERT_TRUE(f.bat.has_value()) << f.a;
    EXPECT_EQ(*f.bat, *written.front().bat) << f.a;
  }
}

// The line is found although the argument has spaces around it, and its ticked box makes the child
// start as done. The title keeps its square brackets, but the link text turns them into
// parentheses, since brackets there could break the Markdown link.
TEST(LineToItem, ACheckedLineBecomesADoneChild) {
  auto t = TestStore();
  const std::string p = make(*t, ItemType::Project, "P", std::string("a\n  - [x] Read [the] docs\n- [ ] b"));
  auto made = closing::line_to_item(*t, p, " Read [the] docs ", ItemType::Task);
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto child = t->get_item(*made);
  ASSERT_OK(child);
  EXPECT_EQ(child->title, "Read [the] docs");
  EXPECT_EQ(child->relations.parent, p);
  EXPECT_EQ(child->projects, (std::vector<std::string>{p}));
  EXPECT_EQ(child->status, "done");
  EXPECT_EQ(text_of(*t, p, "description"), "a\n  - [x] [Read (the) docs](" + child->url + ")\n- [ ] b");

  // The line is now a link, and only unlinked lines are searched, so the same line cannot produce
  // a second child.
  auto again = closing::line_to_item(*t, p, "Read [the] docs", ItemType::Task);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "invalid value for field “line”: no unlinked checklist line “Read [the] docs” in the description");
  // Line b exists and is still unlinked, so the type alone causes this refusal.
  auto triage = closing::line_to_item(*t, p, "b", ItemType::Triage);
  ASSERT_FALSE(triage.ok());
  EXPECT_EQ(triage.error().detail(), "a line becomes a task, a ticket, a bug, a project or a milestone");
}

TEST(LineToItem, TheLineThenFollowsTheChild) {
  auto t = TestStore();
  const std::string p = make(*t, ItemType::Project, "P", std::string("- [ ] Write the docs\n- [x] done"));
  auto made = closing::line_to_item(*t, p, "Write the docs", ItemType::Task);
  ASSERT_TRUE(made.ok()) << made.error().message();
  const std::string linked = text_of(*t, p, "description");

  // The linked line is the child's: no open box of the parent, the child is
  // the open work.
  auto work = closing::open_work(*t, p);
  ASSERT_OK(work);
  EXPECT_EQ(work->open_boxes, 0u);
  ASSERT_EQ(work->open_children.size(), 1u);
  EXPECT_EQ(work->open_children[0].id, *made);

  ASSERT_OK(status::set_status(*t, *made, "done"));
  // The expected text comes from the real linked line, whose address holds a generated id. The
  // first open box is the right one because the other line is already ticked.
  std::string ticked = linked;
  ticked.replace(ticked.find("[ ]"), 3, "[x]");
  EXPECT_EQ(text_of(*t, p, "description"), ticked);
  // Ask is enough now: the child is done and its line is no open box of the parent.
  ASSERT_OK(closing::close_item(*t, p, status::CloseChoice::Ask));
  EXPECT_EQ(text_of(*t, p, "status"), "done");

  // The project is already done at this point, yet reopening the child still unticks its line.
  ASSERT_OK(status::set_status(*t, *made, "ready"));
  EXPECT_EQ(text_of(*t, p, "description"), linked);
}

}  // namespace
}  // namespace orvane::testing
