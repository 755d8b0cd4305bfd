// Relations between items, memberships, release-step guards and the repair
// of code children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/recurrence.h"
#include "model/when.h"
#include "store/caller_binding.h"
#include "store/people/contexts.h"
#include "store/listing.h"
#include "store/items/relations.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "support/test_store.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;
using Kind = relations::RelationKind;

// The newest fact, in order of appending. The log must hold at least one, since size() - 1 wraps
// round at zero. Call it again after each write to see what that write added last.
const Fact& last(TestStore& s) { return s->log().at(s->log().size() - 1); }

// The ASSERT leaves just this helper, so the calling test goes on after a failure, but it keeps
// error() from being read on a successful result. The message must match in full.
void expect_error(const Result<void>& r, ErrorKind kind, const std::string& message) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kind);
  EXPECT_EQ(r.error().message(), message);
}

// Returns the id so the call can sit inside set_author(). The type matters to the guards tested
// below, which treat a "service" differently from a "human". EXPECT is used because gtest's ASSERT
// macros need a void function.
std::string participant(TestStore& s, std::string_view id, std::string_view name, std::string_view type) {
  auto r = s->write(id, {{"kind", "participant"}, {"name", std::string(name)}, {"type", std::string(type)}});
  EXPECT_OK(r);
  return std::string(id);
}

// The words are checked in both directions. The inverse wording "blocks" is no kind of its own: a
// blocking relation is named from the blocked item's side.
TEST(StoreRelations, RelationKindWords) {
  EXPECT_EQ(json::word(Kind::BlockedBy), "blocked_by");
  EXPECT_EQ(json::word(Kind::DuplicateOf), "duplicate_of");
  EXPECT_EQ(json::from_word<Kind>("related_to"), Kind::RelatedTo);
  EXPECT_FALSE(json::from_word<Kind>("blocks").has_value());
}

// The setup makes the chain x blocked by a, a by b, b by c. Each refused call must leave the log
// at the length it had once the chain was built.
TEST(StoreRelations, RefusalsWriteNothing) {
  TestStore s;
  s.item("a");
  s.item("b");
  s.item("c");
  ASSERT_OK(relations::add_relation(*s, s.item("x"), Kind::BlockedBy, "a"));
  ASSERT_OK(relations::add_relation(*s, "a", Kind::BlockedBy, "b"));
  ASSERT_OK(relations::add_relation(*s, "b", Kind::BlockedBy, "c"));
  const std::size_t before = s->log().size();

  // An empty message means that just the error kind is compared.
  struct Case {
    std::string item, other;
    Kind kind;
    ErrorKind error;
    std::string message;
  } cases[] = {
      {"nope", "a", Kind::RelatedTo, ErrorKind::ItemNotFound, ""},
      {"a", "nope", Kind::RelatedTo, ErrorKind::ItemNotFound, ""},
      {"a", "a", Kind::Parent, ErrorKind::Cycle, Error::cycle("a cannot be related to itself").message()},
      // A blocked by B blocked by C: C blocked by A would close the loop.
      {"c", "a", Kind::BlockedBy, ErrorKind::Cycle, Error::cycle("a is already (transitively) blocked by c").message()},
      {"b", "x", Kind::BlockedBy, ErrorKind::Cycle, Error::cycle("x is already (transitively) blocked by b").message()},
  };
  // In the last case b would be blocked by x, yet x already reaches b through a, so the loop is
  // found from the middle of the chain as well as from its end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item + " -> " + c.other);
    auto r = relations::add_relation_with(*s, c.item, c.kind, c.other, BlockKind::Release);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // The short form without a block kind goes through the same loop check, and the error also
  // carries a stable code string.
  auto cyc = relations::add_relation(*s, "c", Kind::BlockedBy, "a");
  ASSERT_FALSE(cyc.ok());
  EXPECT_STREQ(cyc.error().code(), "cycle");
  EXPECT_EQ(s->log().size(), before);
}

// A pair with no kind fact reads as release, so release is not written for a fresh pair. The log
// length is followed through the calls to tell a relation fact from a kind fact.
TEST(StoreRelations, BlockKindWrittenOnlyWhenItChanges) {
  TestStore s;
  s.item("a");
  s.item("b");
  std::size_t n = s->log().size();
  // A fresh pair with release: only the blocked_by fact.
  ASSERT_OK(relations::add_relation_with(*s, "a", Kind::BlockedBy, "b", BlockKind::Release));
  EXPECT_EQ(s->log().size(), n + 1);
  EXPECT_EQ(last(s).a, "blocked_by/b");
  EXPECT_TRUE(json::equal(last(s).v, J("true")));

  n = s->log().size();
  ASSERT_OK(relations::add_relation_with(*s, "a", Kind::BlockedBy, "b", BlockKind::Implementation));
  // Two facts: blocked_by is written again although it holds, then the kind, which changed from
  // the implied release to implementation. The kind comes last.
  EXPECT_EQ(s->log().size(), n + 2);
  EXPECT_EQ(last(s).a, "blocked_by_kind/b");
  EXPECT_TRUE(json::equal(last(s).v, J("\"implementation\"")));
  ASSERT_OK(relations::add_relation_with(*s, "a", Kind::BlockedBy, "b", BlockKind::Implementation));
  // With the same kind again just the relation fact is added, so the total goes from n + 2 to n +
  // 3.
  EXPECT_EQ(s->log().size(), n + 3);
  EXPECT_EQ(last(s).a, "blocked_by/b");
  ASSERT_OK(relations::add_relation_with(*s, "a", Kind::BlockedBy, "b", BlockKind::Release));
  // Going back to release needs an explicit kind fact, since the stored implementation would
  // otherwise still hold. Relation plus kind takes the total from n + 3 to n + 5.
  EXPECT_EQ(s->log().size(), n + 5);
  EXPECT_TRUE(json::equal(last(s).v, J("\"release\"")));
  EXPECT_EQ(relations::blocked_by_kind(*s, "a", "b"), BlockKind::Release);

  // Removing keeps the kind.
  ASSERT_OK(relations::remove_relation(*s, "a", Kind::BlockedBy, "b"));
  EXPECT_EQ(last(s).a, "blocked_by/b");
  EXPECT_TRUE(json::equal(last(s).v, J("false")));
  EXPECT_TRUE(entities::members(*s, "a", "blocked_by/").empty());
  // The kind fact outlives the relation, so a pair added again later can meet an old kind. The p3
  // case in the code children tests starts from such a leftover.
  EXPECT_NE(reads::value_of(*s, "a", "blocked_by_kind/b"), nullptr);
}

// Both b and c are recorded as blockers of a, but b is already done. The view weighs the state of
// each blocker, not just the presence of the relation.
TEST(StoreRelations, ViewShowsTheBlockersThatStillBlock) {
  TestStore s;
  s.item("a");
  s.item("b", "task", {{"status", std::string(statuses::done_status(ItemType::Task))}});
  s.item("c");
  ASSERT_OK(relations::add_relation(*s, "a", Kind::BlockedBy, "b"));
  ASSERT_OK(relations::add_relation(*s, "a", Kind::BlockedBy, "c"));
  auto a = s->get_item("a");
  ASSERT_OK(a);
  EXPECT_TRUE(a->blocked);
  ASSERT_FALSE(a->blockers.empty());
  EXPECT_EQ(a->blockers.front(), "c");

  // The relation to b is still there after this, so a becomes unblocked because b is done and not
  // because its list of relations is empty.
  ASSERT_OK(relations::remove_relation(*s, "a", Kind::BlockedBy, "c"));
  a = s->get_item("a");
  ASSERT_OK(a);
  EXPECT_FALSE(a->blocked);
  EXPECT_TRUE(a->blockers.empty());
}

// The relation is stored as one fact on the item it was added to, so a removal may come from the
// side that holds no fact and has to clear the far side too.
TEST(StoreRelations, RelatedToIsWrittenOnOneSideAndClearedOnBoth) {
  TestStore s;
  s.item("a");
  s.item("b");
  std::size_t n = s->log().size();
  ASSERT_OK(relations::add_relation(*s, "a", Kind::RelatedTo, "b"));
  EXPECT_EQ(s->log().size(), n + 1);
  EXPECT_EQ(entities::members(*s, "a", "related_to/"), std::vector<std::string>{"b"});
  EXPECT_TRUE(entities::members(*s, "b", "related_to/").empty());

  // Removed from the other side: both facts go false.
  n = s->log().size();
  ASSERT_OK(relations::remove_relation(*s, "b", Kind::RelatedTo, "a"));
  // The first fact sets related_to/a to false on b, which never had it true. The second clears
  // related_to/b on a, where the relation was stored, and is therefore the last in the log.
  EXPECT_EQ(s->log().size(), n + 2);
  EXPECT_EQ(last(s).e, "a");
  EXPECT_TRUE(json::equal(last(s).v, J("false")));
  EXPECT_TRUE(entities::members(*s, "a", "related_to/").empty());
  ASSERT_NE(reads::value_of(*s, "b", "related_to/a"), nullptr);
  EXPECT_TRUE(json::equal(*reads::value_of(*s, "b", "related_to/a"), J("false")));

  // Other is not checked, and with no fact on the far side only one is written.
  n = s->log().size();
  ASSERT_OK(relations::remove_relation(*s, "a", Kind::RelatedTo, "gone"));
  EXPECT_EQ(s->log().size(), n + 1);
  // The item being edited must exist, unlike the other end. That lets a relation to something no
  // longer present still be cleared.
  expect_error(relations::remove_relation(*s, "gone", Kind::RelatedTo, "a"), ErrorKind::ItemNotFound,
               Error::item_not_found("gone").message());
}

// The chain is c under b under a. reaches() climbs the parents from its first argument and counts
// the start itself, so c reaches both a and c, while a does not reach c.
TEST(StoreRelations, ParentRules) {
  TestStore s;
  s.item("a");
  s.item("b");
  s.item("c");
  ASSERT_OK(relations::add_relation(*s, "b", Kind::Parent, "a"));
  ASSERT_OK(relations::add_relation(*s, "c", Kind::Parent, "b"));
  EXPECT_EQ(reads::str_attr(*s, "c", "parent"), "b");
  EXPECT_TRUE(relations::reaches(*s, "c", "a"));
  EXPECT_TRUE(relations::reaches(*s, "c", "c"));
  EXPECT_FALSE(relations::reaches(*s, "a", "c"));
  // Putting a under c is refused because c already reaches a, which would make the parents a ring.
  expect_error(relations::add_relation(*s, "a", Kind::Parent, "c"), ErrorKind::Cycle,
               Error::cycle("a is already an ancestor of c").message());

  // Naming another parent than the current one changes nothing.
  std::size_t n = s->log().size();
  ASSERT_OK(relations::remove_relation(*s, "c", Kind::Parent, "a"));
  // The call still succeeds: a removal naming a parent that is not the current one is a no-op, so
  // a stale request cannot detach the item from its real parent.
  EXPECT_EQ(s->log().size(), n);
  ASSERT_OK(relations::remove_relation(*s, "c", Kind::Parent, "b"));
  EXPECT_EQ(s->log().size(), n + 1);
  // An item has a single parent attribute, cleared with null. Set-like relations such as
  // blocked_by/b have a key for each member and are cleared with false.
  EXPECT_TRUE(last(s).v.is_null());
  EXPECT_FALSE(relations::reaches(*s, "c", "a"));
}

// A bug may not be the child of a ticket, while a plain task may. The refusal comes before any
// parent is written.
TEST(StoreRelations, CodeChildRule) {
  TestStore s;
  s.item("bug", "bug");
  s.item("ticket", "ticket");
  s.item("task");
  auto r = relations::add_relation(*s, "bug", Kind::Parent, "ticket");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::CodeChild);
  EXPECT_STREQ(r.error().code(), "code_child");
  EXPECT_EQ(r.error().message(), Error::code_child("bug", "ticket").message());
  EXPECT_FALSE(reads::str_attr(*s, "bug", "parent"));
  ASSERT_OK(relations::add_relation(*s, "task", Kind::Parent, "ticket"));

  // The delivery-process bridge is exempt.
  Caller me;
  // From here the store acts for this caller until the guard leaves scope. It sees later changes
  // to the caller, which is why set_author() can follow. Declaring the caller first makes it
  // outlive the guard.
  const Store::Acting acting = s->acting(me);
  me.set_author(participant(s, "p-bridge", "qor-stavel", "service"));
  ASSERT_OK(relations::add_relation(*s, "bug", Kind::Parent, "ticket"));
  EXPECT_EQ(reads::str_attr(*s, "bug", "parent"), "ticket");
}

// Marking a duplicate writes two facts, the duplicate_of link and the done status. They are not
// undone together: removing the link leaves the item closed.
TEST(StoreRelations, DuplicateClosesAndStaysClosed) {
  TestStore s;
  s.item("a");
  s.item("b");
  const std::size_t n = s->log().size();
  ASSERT_OK(relations::add_relation(*s, "a", Kind::DuplicateOf, "b"));
  EXPECT_EQ(s->log().size(), n + 2);
  EXPECT_EQ(reads::str_attr(*s, "a", "duplicate_of"), "b");
  EXPECT_EQ(status::status_of(*s, "a"), statuses::done_status(ItemType::Task));
  EXPECT_EQ(status::status_group(*s, "a"), StatusGroup::Closed);

  // An open feature whose flag is not removed yet is refused first.
  s.item("f", "feature", {{"flag", "new-menu"}});
  const std::size_t m = s->log().size();
  auto r = relations::add_relation(*s, "f", Kind::DuplicateOf, "b");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::FlagNotRemoved);
  // The flag check precedes both writes, so no link is left behind on an item that could not be
  // closed.
  EXPECT_EQ(s->log().size(), m);

  // Naming c, which is not the recorded original, succeeds without touching the link to b.
  ASSERT_OK(relations::remove_relation(*s, "a", Kind::DuplicateOf, "c"));
  EXPECT_EQ(reads::str_attr(*s, "a", "duplicate_of"), "b");
  ASSERT_OK(relations::remove_relation(*s, "a", Kind::DuplicateOf, "b"));
  EXPECT_FALSE(reads::str_attr(*s, "a", "duplicate_of"));
  EXPECT_EQ(status::status_group(*s, "a"), StatusGroup::Closed);
}

// A recurring or goal item marked as a duplicate ends: it must not go on
// as a second series beside the one it duplicates.
TEST(StoreRelations, RecurringOrGoalDuplicateEndsItsSeries) {
  // One hour before the test clock, so the recurring item is already overdue when it is closed.
  const std::int64_t due = kNow - 3'600'000;
  const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  struct Case {
    const char* name;
    Rows rule;
  };
  const Case cases[] = {
      {"recurring", {{"recurrence", daily.to_json()}, {"due", time::When::fixed(due, due).to_json()}}},
      {"goal", {{"frequency", J(R"({"count":3,"interval":1,"unit":"week"})")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore s;
    s.item("orig");
    s.item("dup", "task", c.rule);
    ASSERT_OK(relations::add_relation(*s, "dup", Kind::DuplicateOf, "orig"));
    EXPECT_EQ(status::status_group(*s, "dup"), StatusGroup::Closed);
    const auto dup = s->get_item("dup");
    ASSERT_OK(dup);
    // Both kinds of rule must be gone from the closed item. Were one kept, the item would still
    // count as recurring or as a goal.
    EXPECT_FALSE(dup->recurrence.has_value());
    EXPECT_FALSE(dup->frequency.has_value());
    // Ordinary completion of a recurring item could leave a follow-up open, so the whole listing
    // is searched for items outside the closed group, and the original must be the one left.
    std::vector<std::string> open;
    for (const Item& i : listing::list_items(*s, s->caller()))
      if (status::status_group(*s, i.id) != StatusGroup::Closed) open.push_back(i.id);
    EXPECT_EQ(open, (std::vector<std::string>{"orig"}));  // no next occurrence, no instance
  }
}

// Two rules guard a step: its parent must be a release, and moving it needs the right person or a
// service. Ann starts as a human with no role on either release.
TEST(StoreRelations, ReleaseStepStaysUnderARelease) {
  TestStore s;
  s.item("r1", "release");
  s.item("r2", "release");
  s.item("t");
  s.item("step", "release_step", {{"parent", "r1"}});
  Caller me;
  const Store::Acting acting = s->acting(me);
  me.set_author(participant(s, "p-ann", "Ann", "human"));
  const std::size_t n = s->log().size();

  const std::string stays = "a release step stays the child of a release";
  const std::string moved =
      "a release step is deleted or moved only by the bridge or a person who owns the release or owns or "
      "coordinates its project";
  // Moving to a task and removing the parent both report the parent rule, so it is checked before
  // Ann's rights. The move to r2 satisfies that rule and so gets as far as the rights message.
  expect_error(relations::add_relation(*s, "step", Kind::Parent, "t"), ErrorKind::InvalidValue,
               store::invalid("parent", stays).message());
  expect_error(relations::remove_relation(*s, "step", Kind::Parent, "r1"), ErrorKind::InvalidValue,
               store::invalid("parent", stays).message());
  expect_error(relations::add_relation(*s, "step", Kind::Parent, "r2"), ErrorKind::InvalidValue,
               store::invalid("release_step", moved).message());
  EXPECT_EQ(s->log().size(), n);
  // The parent check alone accepts a release for a step, whoever asks, and lets other item types
  // have no parent at all.
  EXPECT_OK(relations::refuse_step_parent(*s, "step", std::string_view("r1")));
  EXPECT_OK(relations::refuse_step_parent(*s, "t", std::nullopt));

  // The owner of the release may move it, and so may a service.
  s.w("r2", "assignee", "\"p-ann\"");
  // Owning r2, the destination, gives no right over the step. What counts is the release it sits
  // under now, so the same check passes once Ann owns r1.
  EXPECT_FALSE(relations::refuse_step_removal(*s, "step").ok());
  s.w("r1", "assignee", "\"p-ann\"");
  EXPECT_OK(relations::refuse_step_removal(*s, "step"));
  // The assignee is cleared so that the move below succeeds by the service type alone and not
  // through ownership.
  s.w("r1", "assignee", "null");
  me.set_author(participant(s, "p-svc", "deployer", "service"));
  ASSERT_OK(relations::add_relation(*s, "step", Kind::Parent, "r2"));
  EXPECT_EQ(reads::str_attr(*s, "step", "parent"), "r2");
}

// Copying is the lenient counterpart of add_relation(): what adding would refuse, or what already
// holds, is passed over without an error and without a fact.
TEST(StoreRelations, CopyRelationSkipsWhatHoldsOrWouldLoop) {
  TestStore s;
  s.item("a");
  s.item("b");
  s.item("bug", "bug");
  s.item("ticket", "ticket");
  ASSERT_OK(relations::add_relation(*s, "a", Kind::BlockedBy, "b"));
  ASSERT_OK(relations::add_relation(*s, "b", Kind::RelatedTo, "a"));
  const std::size_t n = s->log().size();
  struct Case {
    std::string from, to;
    Kind kind;
  } nothing[] = {
      {"b", "a", Kind::BlockedBy},    // would close a loop
      {"a", "b", Kind::BlockedBy},    // holds
      {"a", "b", Kind::RelatedTo},    // holds from the other side
      {"a", "a", Kind::Parent},       // the same item
      {"a", "nope", Kind::Parent},    // no item
      {"bug", "ticket", Kind::Parent} // code child
  };
  for (const Case& c : nothing) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    // Success is expected for each case, even the missing item. The log length after the loop is
    // what shows that nothing was written.
    EXPECT_OK(relations::copy_relation(*s, c.from, c.kind, c.to, BlockKind::Release));
  }
  EXPECT_EQ(s->log().size(), n);
  // Copies that are possible do write, which shows the silence above is not general.
  ASSERT_OK(relations::copy_relation(*s, "b", Kind::Parent, "a", BlockKind::Release));
  EXPECT_EQ(reads::str_attr(*s, "b", "parent"), "a");
  // A ticket may be blocked by a bug, since the code child rule concerns parents alone. The block
  // kind passed in is kept.
  ASSERT_OK(relations::copy_relation(*s, "ticket", Kind::BlockedBy, "bug", BlockKind::Implementation));
  EXPECT_EQ(relations::blocked_by_kind(*s, "ticket", "bug"), BlockKind::Implementation);
}

// Projects, tags and contexts are each stored on the item under a key prefix followed by the
// member, so adding writes true and removing writes false to the same key.
TEST(StoreRelations, Memberships) {
  TestStore s;
  s.item("top", "project");
  s.item("sub", "project", {{"project/top", true}});
  s.item("gone", "project", {{"deleted", true}});
  s.item("t");
  // The set holds what lies above the project, not the project itself. For t, placed in sub, it
  // holds both sub and sub's own parent top.
  EXPECT_EQ(relations::project_ancestor_set(*s, "sub"), std::set<std::string>{"top"});

  expect_error(relations::add_project(*s, "top", "top"), ErrorKind::Cycle,
               Error::cycle("a project cannot belong to itself").message());
  // sub already lies under top, so this would make a ring of projects.
  expect_error(relations::add_project(*s, "top", "sub"), ErrorKind::Cycle,
               Error::cycle("a project cannot go into one of its own sub-projects").message());
  auto r = relations::add_project(*s, "t", "gone");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidValue);
  // The error names the field at fault. A deleted project is refused as an invalid value, not as a
  // missing item.
  EXPECT_EQ(r.error().text(), "projects");
  ASSERT_OK(relations::add_project(*s, "t", "sub"));
  EXPECT_EQ(entities::members(*s, "t", "project/"), std::vector<std::string>{"sub"});
  EXPECT_EQ(relations::project_ancestor_set(*s, "t"), (std::set<std::string>{"sub", "top"}));

  ASSERT_OK(relations::add_tag(*s, "t", "Urgent"));
  // rfind with position 0 can match only at the start, so this tests for the prefix. The rest of
  // the key is left open.
  EXPECT_NE(last(s).a.rfind("tag/", 0), std::string::npos);
  EXPECT_EQ(last(s).e, "t");

  auto ctx = contexts::create_context(*s, "Place", "pin");
  ASSERT_OK(ctx);
  auto value = contexts::create_context_value(*s, *ctx, "Home");
  ASSERT_OK(value);
  ASSERT_OK(relations::add_item_context(*s, "t", *value));
  EXPECT_EQ(last(s).a, "context/" + *value);
  // A context value must exist before an item can take it.
  EXPECT_FALSE(relations::add_item_context(*s, "t", "no-value").ok());
  EXPECT_FALSE(relations::add_tag(*s, "nope", "x").ok());

  // Each undone: the same key written false, the lists without it.
  ASSERT_OK(relations::remove_tag(*s, "t", " Urgent "));
  ASSERT_OK(relations::remove_project(*s, "t", "sub"));
  ASSERT_OK(relations::remove_item_context(*s, "t", *value));
  EXPECT_EQ(last(s).a, "context/" + *value);
  EXPECT_EQ(last(s).v, json::Value(false));
  auto item = s->get_item("t");
  ASSERT_OK(item);
  EXPECT_TRUE(item->tags.empty());
  EXPECT_TRUE(item->projects.empty());
  EXPECT_TRUE(entities::members(*s, "t", "context/").empty());
  const std::size_t before = s->log().size();
  EXPECT_FALSE(relations::remove_tag(*s, "nope", "x").ok());
  EXPECT_FALSE(relations::remove_project(*s, "nope", "sub").ok());
  // A name of nothing but blanks names no tag and is refused, whereas the blanks around " Urgent "
  // above did no harm. None of these refusals may add a fact.
  EXPECT_FALSE(relations::remove_tag(*s, "t", "  ").ok());
  EXPECT_EQ(s->log().size(), before);
}

// ---------------------------------------------------------------- code children

// Linked items need real ids: their codes come from the id.
std::string real_item(TestStore& s, std::string_view type = "task", Rows extra = {}) {
  return s.item(s->new_id_at(kNow), type, std::move(extra));
}

// Builds a checklist line as it would stand in a parent's description, with the child's short id
// in the link. The box can be replaced to try other list markers or a ticked item.
std::string link_line(TestStore& s, std::string_view id, std::string_view box = "- [ ] ") {
  auto it = s->get_item(id);
  EXPECT_OK(it);
  return std::string(box) + "[child](https://app.orvane.app/task/" + (it.ok() ? it->short_id : std::string()) + ")";
}

// Facts of the log on one attribute, oldest first in log order.
std::vector<const Fact*> facts_on(TestStore& s, std::string_view e, std::string_view a) {
  // Collects each write on the attribute, not just the winning one, so a test can tell "never
  // written" from "written and later overridden". The pointers refer to the log's own facts.
  std::vector<const Fact*> out;
  for (std::size_t i = 0; i < s->log().size(); ++i)
    if (s->log().at(i).e == e && s->log().at(i).a == a) out.push_back(&s->log().at(i));
  return out;
}

// Under one bug sit a ticket, which must be detached, and a task, which may stay. The repair has
// three parts: clear the parent, make the child a blocker, and drop its line from the description.
TEST(StoreCodeChildren, DetachesTicketUnderBugAndKeepsOtherLines) {
  TestStore s;
  s.item("p-bug", "bug");
  const std::string ticket = real_item(s, "ticket", {{"parent", "p-bug"}});
  const std::string task = real_item(s, "task", {{"parent", "p-bug"}});
  const std::string task_line = link_line(s, task);
  // Carriage return, blank line and final newline are there on purpose: the text around the
  // removed line must come back byte for byte.
  const std::string text = "Intro\r\n\n" + link_line(s, ticket) + "\n" + task_line + "\n- [x] done\n";
  ASSERT_OK(s->w1("p-bug", "description", json::Value(text)));
  // A later edit elsewhere of the child's parent field: the repair follows it.
  s.remote(ticket, "parent", "\"p-bug\"", kNow + 100);
  const std::int64_t a = s->log().winner(ticket, "parent")->ts;
  const std::int64_t d = s->log().winner("p-bug", "description")->ts;
  // The description has to be older than the parent fact for the timestamp checks below to tell
  // the two apart.
  ASSERT_LT(d, a);

  auto n = relations::detach_code_children(*s);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 1u);
  // The repair writes as its own participant, then puts the caller's author back, which here was
  // empty.
  EXPECT_EQ(s->caller().author(), "");

  const Fact* parent = s->log().winner(ticket, "parent");
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(parent->v.is_null());
  // One above the parent fact it replaces, so the repair wins over that fact but yields to a later
  // edit. Using the current time instead could override edits made elsewhere.
  EXPECT_EQ(parent->ts, a + 1);
  EXPECT_EQ(parent->by, "participant-orvane");
  ASSERT_TRUE(parent->bat.has_value());

  const Fact* block = s->log().winner("p-bug", "blocked_by/" + ticket);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(json::equal(block->v, json::Value(true)));
  EXPECT_EQ(block->ts, a + 1);
  // The same batch id ties the blocking fact to the cleared parent, so both belong to one change.
  EXPECT_EQ(block->bat, parent->bat);
  // Release is what a missing kind reads as, so no kind fact is needed.
  EXPECT_TRUE(facts_on(s, "p-bug", "blocked_by_kind/" + ticket).empty());
  EXPECT_EQ(relations::blocked_by_kind(*s, "p-bug", ticket), BlockKind::Release);

  const Fact* desc = s->log().winner("p-bug", "description");
  // The description takes its time from the parent fact too: a + 1, although its own last write
  // was the older d.
  EXPECT_EQ(desc->ts, a + 1);
  EXPECT_EQ(reads::str_attr(*s, "p-bug", "description"), "Intro\r\n\n" + task_line + "\n- [x] done\n");
  EXPECT_EQ(reads::str_attr(*s, task, "parent"), "p-bug");

  // The children map no longer lists the pair.
  const std::size_t size = s->log().size();
  n = relations::detach_code_children(*s);
  ASSERT_OK(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(s->log().size(), size);

  // A later description from another device wins over the repaired one.
  s.remote("p-bug", "description", "\"from elsewhere\"", a + 2);
  EXPECT_EQ(reads::str_attr(*s, "p-bug", "description"), "from elsewhere");
}

// Each pair is a parent and child with one twist. Four children, c1, c2, c3 and c7, are detached;
// the other pairs have a reason to be left alone.
TEST(StoreCodeChildren, BlockingOnlyWhereItIsMissingAndSafe) {
  TestStore s;
  // Already blocked by the child: no blocking fact.
  s.item("p1", "bug", {{"blocked_by/c1", true}});
  s.item("c1", "ticket", {{"parent", "p1"}});
  // The child is blocked by the parent through another item: no loop made.
  s.item("p2", "ticket");
  s.item("m2", "task", {{"blocked_by/p2", true}});
  // p2 blocks m2 and m2 blocks c2. Making c2 a blocker of p2 would close that ring, so the child
  // is detached without a blocking fact.
  s.item("c2", "bug", {{"parent", "p2"}, {"blocked_by/m2", true}});
  // An implementation kind left from before is turned back to release.
  s.item("p3", "bug", {{"blocked_by/c3", false}, {"blocked_by_kind/c3", "implementation"}});
  s.item("c3", "bug", {{"parent", "p3"}});
  // Made by the delivery process, and a parent that is deleted: left alone.
  s.item("p4", "ticket");
  s.item("c4", "ticket", {{"parent", "p4"}});
  testing::add_participant(*s, "bridge", "qor-stavel", "service");
  {
    // The inner scope ends the bridge's turn as caller. The marker is thus written by the bridge
    // here, and the identical text on c7 further down is not.
    Caller bridge;
    bridge.set_author("bridge");
    const Store::Acting as_bridge = s->acting(bridge);
    testing::put(*s, "c4", {{"description", json::Value("<!-- qor-stavel:angle -->")}});
  }
  // The same marker typed by anyone else proves nothing.
  s.item("p7", "ticket");
  s.item("c7", "ticket", {{"parent", "p7"}, {"description", "<!-- qor-stavel:angle -->"}});
  s.item("p5", "ticket", {{"deleted", true}});
  s.item("c5", "ticket", {{"parent", "p5"}});
  s.item("p6", "bug");
  s.item("c6", "bug", {{"parent", "p6"}, {"archived", true}});
  // A deleted child, one moved out since, one whose parent is no item.
  s.item("p8", "bug");
  s.item("c8", "ticket", {{"parent", "p8"}, {"deleted", true}});
  s.item("c9", "ticket", {{"parent", "p8"}});
  // This newer, empty parent wins over p8, so c9 is no longer a child of p8 when the repair runs.
  s.remote("c9", "parent", "\"\"", kNow + 100);
  s.item("c10", "bug", {{"parent", "nothing-here"}});
  // Whoever called keeps their author.
  Caller me;
  const Store::Acting acting = s->acting(me);
  me.set_author("p-ann");

  auto n = relations::detach_code_children(*s);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(s->caller().author(), "p-ann");

  // One fact is the seeded one, so the repair did not write the block again.
  EXPECT_EQ(facts_on(s, "p1", "blocked_by/c1").size(), 1u);
  EXPECT_TRUE(facts_on(s, "p1", "blocked_by_kind/c1").empty());
  EXPECT_TRUE(facts_on(s, "p2", "blocked_by/c2").empty());
  // The seeded false had to be turned to true and the old implementation kind back to release, or
  // the parent would not be held up in the way a detached child should.
  EXPECT_TRUE(entities::members(*s, "p3", "blocked_by/") == std::vector<std::string>{"c3"});
  EXPECT_EQ(relations::blocked_by_kind(*s, "p3", "c3"), BlockKind::Release);
  for (const char* c : {"c1", "c2", "c3", "c7"}) {
    SCOPED_TRACE(c);
    const Fact* parent = s->log().winner(c, "parent");
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->v.is_null());
  }
  EXPECT_EQ(reads::str_attr(*s, "c4", "parent"), "p4");
  EXPECT_EQ(reads::str_attr(*s, "c5", "parent"), "p5");
  EXPECT_EQ(reads::str_attr(*s, "c6", "parent"), "p6");
  EXPECT_TRUE(facts_on(s, "p6", "blocked_by/c6").empty());
  EXPECT_EQ(reads::str_attr(*s, "c8", "parent"), "p8");
  // Still the empty string from the move, not null: the repair did not touch it.
  EXPECT_EQ(reads::str_attr(*s, "c9", "parent"), "");
  EXPECT_EQ(reads::str_attr(*s, "c10", "parent"), "nothing-here");
  EXPECT_TRUE(entities::members(*s, "p8", "blocked_by/").empty());
}

// The journal is made to refuse the first write, and the run must stop with that error and leave
// no trace in the log, the caller or the open batch.
TEST(StoreCodeChildren, FailedWriteEndsTheRunAndRestoresTheAuthor) {
  TestStore s;
  s.item("p", "bug");
  s.item("c", "ticket", {{"parent", "p"}});
  Caller me;
  const Store::Acting acting = s->acting(me);
  me.set_author("p-ann");
  const std::size_t size = s->log().size();
  s.journal->fail_with(Error::journal("disk full"));
  auto n = relations::detach_code_children(*s);
  // Lifted straight after the call, so the failure affects the repair alone.
  s.journal->fail_with(std::nullopt);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind(), ErrorKind::Journal);
  EXPECT_EQ(s->log().size(), size);
  EXPECT_EQ(s->caller().author(), "p-ann");
  // A batch left open would pull later, unrelated writes into the failed repair.
  EXPECT_FALSE(s->batch().has_value());
}

TEST(StoreCodeChildren, WithoutLinesLinking) {
  TestStore s;
  const std::string id = real_item(s);
  const std::string one = link_line(s, id);
  const std::string two = link_line(s, real_item(s));
  // Cuts the six characters of "- [ ] ", leaving the bare link.
  const std::string plain = one.substr(6);
  struct Case {
    std::string text, want;
  } cases[] = {
      {one, ""},
      {"a\n" + one + "\nb", "a\nb"},
      {"a\n" + two + "\n" + one, "a\n" + two},
      {"  " + link_line(s, id, "* [x] ") + "\n\nend\n", "\nend\n"},
      {plain + "\n" + one, plain},  // a link outside a checklist line stays
      {"- [ ] [x](https://example.com/ZZZZ)\n" + one, "- [ ] [x](https://example.com/ZZZZ)"},
      {"", ""},
  };
  // A removed line takes one newline with it: the one after it, or the one before it when it is
  // the last line. So "a", two, one becomes "a\n" + two with no trailing newline, and the blank
  // line before "end" survives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(relations::without_lines_linking(*s, c.text, id), c.want);
  }
}

}  // namespace
}  // namespace orvane
