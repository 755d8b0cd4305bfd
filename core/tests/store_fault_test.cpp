// A journal that fails part-way through the store's operations: every
// operation of several writes leaves all of its facts or none, in memory
// and in the journal, and reaches the journal in one append.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/file_journal.h"
#include "log/fs.h"
#include "model/base_fields.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/caller_binding.h"
#include "store/items/closing.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "store/items/field_edits.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/items/merge.h"
#include "store/items/relations.h"
#include "store/cloud/remote.h"
#include "store/time/series.h"
#include "store/serving/serving.h"
#include "store/items/status.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/zones.h"
#include "store/entities.h"

namespace orvane::testing {
namespace {

// Three days before the 14th of kNow, so a recurring item due then is overdue when a case
// completes it.
const std::int64_t kNov11 = wall(2023, 11, 11, 9);  // before kNow: a late completion
const std::int64_t kMin = 60'000;

using Ids = std::vector<std::string>;

// What a store holds: its facts in arrival order, the view of every item,
// and where its own numbering stands.
struct State {
  // Compared in order and in full, so a fact that was left over, lost, moved or altered makes two
  // states differ.
  std::vector<Fact> facts;
  std::map<std::string, std::string> items;
  // Shows numbers used up by a write that was taken back, which neither the facts nor the items
  // would reveal.
  std::uint64_t last_seq = 0;
  bool operator==(const State&) const = default;
};

// Gathers everything through reads, so two states can be compared before and after an operation,
// or between a live store and one opened on its journal.
State state_of(const Store& s) {
  State out;
  for (std::size_t i = 0; i < s.log().size(); ++i) out.facts.push_back(s.log().at(i));
  // The empty prefix matches every entity in the log. Participants and others that aren't items
  // are skipped here, but their facts are already in the list above.
  for (std::string_view e : s.log().entities_with_prefix("")) {
    if (!entities::is_item(s, e)) continue;
    auto item = s.get_item(e);
    // An item that can't be read is recorded as its error message in angle brackets. The helper
    // then still returns a state, and a difference in readability shows up as a difference between
    // states.
    out.items[std::string(e)] = item.ok() ? json::write(item->to_json()) : "<" + item.error().message() + ">";
  }
  out.last_seq = s.last_seq();
  return out;
}

// A store opened anew on a copy of what the journal holds.
State reopened(TestStore& t) {
  auto held = t.journal->load();
  // A non-fatal check, because the fatal ones return without a value and can't be used in a
  // function that returns a State. If loading fails, the store opens on no facts.
  EXPECT_OK(held);
  TestStore again(t->device_id(), t->now(), held.ok() ? *held : std::vector<Fact>{});
  // A store that doesn't open yields an empty state, which then fails the caller's comparison with
  // a store that holds facts.
  return again.store ? state_of(*again) : State{};
}

// The due date is a single moment, with start and end alike, and the item repeats every day
// counted from that date rather than from its completion.
std::string recurring(Store& s, std::int64_t due) {
  BaseFields f;
  f.title = "Water the plants";
  f.due = time::When::fixed(due, due);
  f.recurrence = Recurrence{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  auto r = create::create_item_with(s, ItemType::Task, f);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

// Asks the store for the short code, since it is assigned at creation. The item must therefore
// exist before a description can link to it.
std::string link_line(Store& s, std::string_view id) {
  auto it = s.get_item(id);
  EXPECT_OK(it);
  return "- [ ] [child](" + (it.ok() ? it->short_id : std::string()) + ")";
}

// A parent whose checklist links its child by short code.
Ids parent_and_child(Store& s) {
  // The order is forced: the child needs the parent's id, and the parent's checklist needs the
  // child's short code. So the description is written last, as a separate step.
  const std::string parent = make(s, ItemType::Task, "Parent");
  const std::string child = make(s, ItemType::Task, "Child", std::nullopt, parent);
  put(s, parent, {{"description", json::Value("Steps\n" + link_line(s, child))}});
  return {parent, child};
}

// Drops the value of a result and keeps its error, so that operations returning an id or a count
// fit the common signature of the cases.
template <class T>
Result<void> done(Result<T> r) {
  if (!r.ok()) return std::move(r).failure();
  return {};
}

// One operation: what it works on, and the call, both made as `author`
// when one is given.
struct Case {
  const char* name;
  // Its ids are handed to the run function by position, so the two have to agree on the order in
  // which they are listed.
  std::function<Ids(Store&)> setup;
  std::function<Result<void>(Store&, const Ids&)> run;
  // Used for the setup as well as the run. Left empty, both go ahead without a named author.
  const char* author = "";
};

// The table is built once and shared by both tests that follow. A new case must write facts with
// at least two different times in a single append, and its setup must give the same state whenever
// it is repeated, because the second test compares runs that were prepared separately.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"update_item with several fields", [](Store& s) { return Ids{make(s, ItemType::Task, "Old title")}; },
       [](Store& s, const Ids& id) {
         // Four fields in one update, so that a failure could in theory leave some of them changed
         // and others not.
         ItemUpdate u;
         u.title = FieldEdit<std::string>::set("New title");
         u.description = FieldEdit<std::string>::set("Body");
         u.tags = FieldEdit<std::vector<std::string>>::set({"one", "two"});
         u.priority = FieldEdit<Priority>::set(Priority::High);
         return field_edits::update_item(s, id[0], u);
       }},
      {"merge_items",
       [](Store& s) {
         add_participant(s, "ann", "Ann", "human");
         const std::string kept = make(s, ItemType::Task, "Kept", "Kept body");
         const std::string dup = make(s, ItemType::Task, "Duplicate", "Duplicate body");
         // With a tag, a comment and a body of its own, the duplicate has something of several
         // kinds for the merge to deal with.
         EXPECT_OK(relations::add_tag(s, dup, "copied"));
         EXPECT_OK(comments::comment(s, dup, "ann", "a remark"));
         return Ids{kept, dup};
       },
       [](Store& s, const Ids& id) { return merge::merge_items(s, id[0], id[1]); }},
      {"set_status ticks the parent's checklist line", parent_and_child,
       [](Store& s, const Ids& id) { return status::set_status(s, id[1], "done"); }},
      {"line_to_item of a ticked line",
       [](Store& s) { return Ids{make(s, ItemType::Task, "Parent", "Intro\n- [x] Written already")}; },
       [](Store& s, const Ids& id) {
         return done(closing::line_to_item(s, id[0], "Written already", ItemType::Task));
       }},
      {"set_status completes a late occurrence", [](Store& s) { return Ids{recurring(s, kNov11)}; },
       [](Store& s, const Ids& id) { return status::set_status(s, id[0], "done"); }},
      {"complete_occurrence", [](Store& s) { return Ids{recurring(s, kNov11)}; },
       [](Store& s, const Ids& id) {
         // The occurrence is looked up within the run and not carried over from the setup. If
         // there is none, the check reports it and zeros are passed on, which avoids reading an
         // empty optional.
         auto occ = series::occurrence_to_complete(s, id[0]);
         EXPECT_TRUE(occ.has_value());
         return series::complete_occurrence(s, id[0], occ ? occ->start : 0, occ ? occ->end : 0);
       }},
      {"set_status reopens a completed chain item",
       [](Store& s) {
         const std::string id = recurring(s, kNov11);
         // The completion belongs to the setup, so the state recorded as "before" already contains
         // it. What the test counts and takes back is the reopening alone.
         EXPECT_OK(status::set_status(s, id, "done"));
         return Ids{id};
       },
       [](Store& s, const Ids& id) { return status::set_status(s, id[0], "ready"); }},
      {"set_status of a frequency goal makes a done instance",
       [](Store& s) {
         const std::string goal = make(s, ItemType::Task, "Run");
         put(s, goal, {{"frequency", J(R"({"count": 3, "interval": 1, "unit": "week"})")}});
         return Ids{goal};
       },
       [](Store& s, const Ids& id) { return status::set_status(s, id[0], "done"); }},
      {"set_status of a flagged feature to production",
       [](Store& s) {
         add_participant(s, "person-1", "Ana", "human");
         const std::string f = make(s, ItemType::Feature, "F");
         put(s, f, {{"flag", json::Value("new-login")}});
         // The feature is walked through its stages one at a time, so that it stands at "beta"
         // when the run moves it to production.
         for (const char* step : {"ready", "alpha", "beta"}) EXPECT_TRUE(status::set_status(s, f, step).ok()) << step;
         return Ids{f};
       },
       [](Store& s, const Ids& id) { return status::set_status(s, id[0], "production"); }, "person-1"},
      {"close_item completing its open work",
       [](Store& s) {
         // Two open boxes and two open children, so closing has both sorts of open work to
         // complete besides the parent itself.
         const std::string parent = make(s, ItemType::Task, "Parent", "- [ ] a box\n- [ ] another");
         make(s, ItemType::Task, "First child", std::nullopt, parent);
         make(s, ItemType::Task, "Second child", std::nullopt, parent);
         return Ids{parent};
       },
       [](Store& s, const Ids& id) { return closing::close_item(s, id[0], status::CloseChoice::CompleteAll); }},
      {"complete_open_work",
       [](Store& s) {
         const std::string parent = make(s, ItemType::Task, "Parent", "- [ ] a box");
         // Three levels, with a box on each of the first two, to cover work that lies deeper than
         // the direct children.
         const std::string child = make(s, ItemType::Task, "Child", "- [ ] its own box", parent);
         make(s, ItemType::Task, "Grandchild", std::nullopt, child);
         return Ids{parent};
       },
       [](Store& s, const Ids& id) { return closing::complete_open_work(s, id[0]); }},
      {"detach_code_children of two pairs",
       [](Store& s) {
         Ids ids;
         for (int i = 0; i < 2; ++i) {
           const std::string bug = make(s, ItemType::Bug, "Bug");
           const std::string ticket = make(s, ItemType::Ticket, "Ticket");
           // The parent is written as a plain fact, where other cases pass it to make. The
           // description of the bug then links the ticket, so each pair has a parent link and a
           // checklist line to undo.
           put(s, ticket, {{"parent", json::Value(bug)}});
           put(s, bug, {{"description", json::Value("Intro\n" + link_line(s, ticket))}});
           ids.push_back(bug);
         }
         return ids;
       },
       [](Store& s, const Ids&) { return done(relations::detach_code_children(s)); }},
      {"add_relation_with a blocker of another kind",
       [](Store& s) {
         return Ids{make(s, ItemType::Task, "A"), make(s, ItemType::Task, "B")};
       },
       [](Store& s, const Ids& id) {
         return relations::add_relation_with(s, id[0], relations::RelationKind::BlockedBy, id[1],
                                             BlockKind::Implementation);
       }},
      {"add_relation duplicate_of closes the item",
       [](Store& s) {
         // The list holds the parent, the child and the original in that order. The run marks the
         // child, at position 1, as a duplicate of the item at position 2, so closing it also
         // concerns the parent's checklist.
         Ids ids = parent_and_child(s);
         ids.push_back(make(s, ItemType::Task, "Original"));
         return ids;
       },
       [](Store& s, const Ids& id) {
         return relations::add_relation(s, id[1], relations::RelationKind::DuplicateOf, id[2]);
       }},
      {"remove_relation related_to on both sides",
       [](Store& s) {
         const Ids ids{make(s, ItemType::Task, "A"), make(s, ItemType::Task, "B")};
         // The relation is stored once from either item. Removing it from one side has to clear
         // both, which makes two writes.
         EXPECT_OK(relations::add_relation(s, ids[0], relations::RelationKind::RelatedTo, ids[1]));
         EXPECT_OK(relations::add_relation(s, ids[1], relations::RelationKind::RelatedTo, ids[0]));
         return ids;
       },
       [](Store& s, const Ids& id) {
         return relations::remove_relation(s, id[0], relations::RelationKind::RelatedTo, id[1]);
       }},
      {"assign to an agent",
       [](Store& s) {
         add_participant(s, "agent-1", "Ada", "agent");
         return Ids{make(s, ItemType::Task, "Task")};
       },
       [](Store& s, const Ids& id) { return field_edits::assign(s, id[0], std::string_view("agent-1")); }},
      {"set_field_one executor as code", [](Store& s) { return Ids{make(s, ItemType::Task, "Task")}; },
       [](Store& s, const Ids& id) {
         return field_edits::set_field_one(s, id[0], "executor", J(R"({"type":"code","function":"f","params":{}})"));
       }},
      {"set_lock of an occurrence", [](Store& s) { return Ids{recurring(s, kNov11)}; },
       [](Store& s, const Ids& id) { return done(locks::set_lock(s, id[0], s.now() + 30 * kMin)); }},
      {"snooze of an item this store locked",
       [](Store& s) {
         const std::string id = recurring(s, kNov11);
         // The lock is taken during the setup by the same store, so the run starts with an item
         // that this store holds.
         EXPECT_OK(locks::set_lock(s, id, s.now() + 30 * kMin));
         return Ids{id};
       },
       [](Store& s, const Ids& id) { return locks::snooze(s, id[0], s.now() + 60 * kMin, std::string_view("later")); }},
      {"whats_next escalates and locks",
       [](Store& s) {
         add_participant(s, "agent-1", "Ada", "agent");
         const std::string id = make(s, ItemType::Task, "Flaky");
         put(s, id, {{"executor", J(R"({"type":"agent"})")}});
         put(s, make(s, ItemType::Task, "Next"), {{"executor", J(R"({"type":"agent"})")}});
         // Writes the same failed run three times. The current value alone would look the same
         // after one failure, so the number of failures can be told just from the history in the
         // log. The item "Next" gives the agent something else to receive.
         for (int i = 0; i < 3; ++i) put(s, id, {{"last_run", J(R"({"ok":false,"message":"tests fail"})")}});
         return Ids{id};
       },
       [](Store& s, const Ids&) { return done(serving::whats_next(s, "agent-1", {})); }, "agent-1"},
  };
  return all;
}

// The store after the case's setup, with where it stands.
struct Prepared {
  TestStore t;
  Ids ids;
  State before;
  Caller caller;

  // Binds the caller for the length of the call, so the operation runs under the same author as
  // its setup did.
  Result<void> run(const Case& c) { return t->as(caller, [&] { return c.run(*t, ids); }); }
};

Prepared prepare(const Case& c) {
  Prepared p{TestStore(), {}, {}, {}};
  // The author is set before the setup runs, because the facts written there record it too.
  p.caller.set_author(c.author);
  p.ids = p.t->as(p.caller, [&] { return c.setup(*p.t); });
  // Taken after the setup, so this is the state that a failed operation has to come back to.
  p.before = state_of(*p.t);
  return p;
}

TEST(StoreFault, EveryOperationWritesSeveralFactsInOneAppend) {
  for (const Case& c : cases()) {
    Prepared p = prepare(c);
    // The setup made appends of its own, so the count is taken here and the check looks at the
    // difference.
    const std::size_t appends = p.t.journal->appends();
    auto r = p.run(c);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(p.t.journal->appends(), appends + 1) << c.name;
    // Each write of the store takes a time of its own: several times, several writes.
    std::set<std::int64_t> times;
    // Facts from the position where the setup ended belong to the operation. Their times go into a
    // set, so two facts sharing one time count once.
    for (std::size_t i = p.before.facts.size(); i < p.t->log().size(); ++i) times.insert(p.t->log().at(i).ts);
    EXPECT_GE(times.size(), 2u) << c.name << ": writes several times";
    const State after = state_of(*p.t);
    // One append isn't enough by itself; it also has to contain everything. A fact kept in memory
    // and left out of the journal would be missing from the reopened store.
    EXPECT_EQ(reopened(p.t), after) << c.name << ": the journal holds all of it";
  }
}

TEST(StoreFault, AFailingAppendLeavesAllOfTheOperationOrNothing) {
  for (const Case& c : cases()) {
    Prepared clean = prepare(c);
    const std::size_t start = clean.t.journal->appends();
    ASSERT_TRUE(clean.run(c).ok()) << c.name;
    // A clean run measures how many appends the case needs, and the loop below tries every smaller
    // number of successes as well as this one. With one append needed, n takes the values 0 and 1.
    const std::size_t needed = clean.t.journal->appends() - start;
    const State all = state_of(*clean.t);

    for (std::size_t n = 0; n <= needed; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", appends fail after " + std::to_string(n));
      Prepared p = prepare(c);
      // Both stores were prepared independently. If their starting states differed, comparing the
      // outcome with the clean run would mean nothing.
      ASSERT_EQ(p.before, clean.before);
      // Set after the preparation, so the setup's own appends neither fail nor use up the
      // allowance.
      p.t.journal->fail_appends_after(n);
      auto r = p.run(c);
      // The limit equals what the operation needs, so it must succeed and match the clean run fact
      // by fact. This shows that the limit as such doesn't disturb an operation.
      if (n == needed) {
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(state_of(*p.t), all);
        EXPECT_EQ(reopened(p.t), all);
        continue;
      }
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "journal: disk full");
      // The store in memory and the one reopened from the journal are compared separately: undoing
      // the one and not the other would go unnoticed until the next start.
      EXPECT_EQ(state_of(*p.t), p.before);
      EXPECT_EQ(reopened(p.t), p.before) << "the journal kept facts of the failed operation";

      // Once the disk has room again the same call goes through whole,
      // numbered on from where the store stood.
      p.t.journal->fail_appends_after(std::nullopt);
      auto again = p.run(c);
      ASSERT_TRUE(again.ok()) << again.error().message();
      const State retried = state_of(*p.t);
      // The retry is held to the clean run in the number of facts and in the numbering, not in the
      // facts themselves. An equal last number means that the failed attempt used none up.
      EXPECT_EQ(retried.facts.size(), all.facts.size());
      EXPECT_EQ(retried.last_seq, all.last_seq);
      EXPECT_EQ(reopened(p.t), retried);
    }
  }
}

// ------------------------------------------------------------- the operation scope itself

Result<void> two_writes(Store& s, std::string_view e) {
  // Leaves at once if the first write fails, so the second runs just when the first was accepted.
  // The two attributes make two facts, which the counts in the tests below rely on.
  ORV_TRY(s.w1(e, "title", json::Value("first")));
  return s.w1(e, "priority", json::Value("high"));
}

TEST(StoreFault, AnOperationThatFailsOrThrowsTakesBackWhatItWrote) {
  struct Way {
    const char* name;
    bool throws;
  };
  // The operation can end early by returning an error or by an exception passing through it, and
  // both ways must undo the same things.
  for (const Way& way : {Way{"an error", false}, Way{"an exception", true}}) {
    SCOPED_TRACE(way.name);
    auto t = TestStore();
    const std::string id = make(*t, ItemType::Task, "Task");
    const State before = state_of(*t);
    const std::size_t appends = t.journal->appends();
    auto run = [&]() {
      return t->atomically([&]() -> Result<void> {
        ORV_TRY(two_writes(*t, id));
        // Reads inside see the operation's own writes.
        EXPECT_EQ(t->get_item(id)->title, "first");
        if (way.throws) throw std::runtime_error("boom");
        // Returned after both writes have succeeded, so there is something to take back. The error
        // concerns the operation as a whole and not a write that failed.
        return Error::invalid_value("title", "refused late");
      });
    };
    if (way.throws) {
      // The exception has to come out of the operation unchanged: undoing the writes must not
      // swallow it.
      EXPECT_THROW(run(), std::runtime_error);
    } else {
      auto r = run();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidValue);
    }
    EXPECT_FALSE(t->in_operation());
    // The journal isn't touched at all. Writes inside an operation wait for its end, so one that
    // fails has nothing to undo on disk.
    EXPECT_EQ(t.journal->appends(), appends);
    EXPECT_EQ(state_of(*t), before);
    EXPECT_EQ(reopened(t), before);
    // The store writes on as if nothing had happened.
    ASSERT_OK(two_writes(*t, id));
    // Exactly two more than before: the writes that were taken back left no gap in the numbering.
    EXPECT_EQ(t->last_seq(), before.last_seq + 2);
    EXPECT_EQ(reopened(t), state_of(*t));
  }
}

TEST(StoreFault, AFailedPartInsideAnOperationIsTakenBackAndTheRestStays) {
  auto t = TestStore();
  const std::string id = make(*t, ItemType::Task, "Task");
  const std::size_t appends = t.journal->appends();
  auto r = t->atomically([&]() -> Result<void> {
    ORV_TRY(t->w1(id, "description", json::Value("kept")));
    // An operation within an operation doesn't append by itself. Its failure undoes its own writes
    // and comes back as an ordinary result, which the outer one may ignore, as happens here.
    auto inner = t->atomically([&]() -> Result<void> {
      ORV_TRY(two_writes(*t, id));
      return Error::invalid_value("title", "refused");
    });
    EXPECT_FALSE(inner.ok());
    // Read while the outer operation is still open, so the inner writes are gone the moment the
    // inner one fails and not at the end of the whole.
    EXPECT_EQ(t->get_item(id)->title, "Task");
    return t->w1(id, "estimated_minutes", json::Value(5));
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The writes before and after the failed part go out together as the outer operation's single
  // append.
  EXPECT_EQ(t.journal->appends(), appends + 1);
  auto item = t->get_item(id);
  ASSERT_OK(item);
  EXPECT_EQ(item->title, "Task");
  EXPECT_EQ(item->description, "kept");
  EXPECT_FALSE(item->priority.has_value());
  EXPECT_EQ(item->estimated_minutes, std::optional<std::uint32_t>(5));
  EXPECT_EQ(reopened(t), state_of(*t));
}

// The operation's one append reads its facts where the log holds them; a
// log folded anew meanwhile (an eviction moves every later fact) still
// gives that append each fact written, once and in order.
TEST(StoreFault, AnOperationAppendsItsFactsAfterTheLogMovedThem) {
  auto t = TestStore();
  // Created first so that its facts lie ahead of the others in the log. Removing one of them then
  // shifts the positions of all that follow, including those of the running operation.
  const std::string old_id = make(*t, ItemType::Task, "Old");
  const std::string id = make(*t, ItemType::Task, "Task");
  const std::uint64_t before = t->last_seq();
  const std::size_t appends = t.journal->appends();
  ASSERT_OK(t->atomically([&]() -> Result<void> {
    ORV_TRY(two_writes(*t, id));
    // Happens between two writes of the same operation. A position remembered from before now
    // points one place too far, so an append relying on it would skip a fact or write a wrong one.
    t->log_mut().evict([&](const Fact& f) { return f.e == old_id && f.a == "title"; });
    return t->w1(id, "estimated_minutes", json::Value(5));
  }));
  EXPECT_EQ(t.journal->appends(), appends + 1);
  std::vector<Fact> held, journaled;
  // Picks the operation's facts by their number, because positions noted before the eviction no
  // longer hold.
  for (std::size_t p = 0; p < t->log().size(); ++p)
    if (t->log().at(p).seq > before) held.push_back(t->log().at(p));
  auto all = t.journal->load();
  ASSERT_OK(all);
  for (const Fact& f : *all)
    if (f.seq > before) journaled.push_back(f);
  // The title, the priority and the estimated minutes. The comparison that follows then requires
  // the journal to hold the same three in the same order.
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(journaled, held);
}

TEST(StoreFault, ABatchStampsItsFactsAndAnOperationStampsNone) {
  auto t = TestStore();
  const std::string id = make(*t, ItemType::Task, "Task");
  const std::size_t from = t->log().size();
  // The same two writes are made in an operation and then in a batch, so any difference in the
  // stamps comes from the scope. The batch gives both of its facts one common stamp, and it is no
  // longer set once the scope has ended.
  ASSERT_OK(t->atomically([&] { return two_writes(*t, id); }));
  ASSERT_OK(t->in_batch([&] { return two_writes(*t, id); }));
  const std::vector<Fact> wrote = since(*t, from);
  ASSERT_EQ(wrote.size(), 4u);
  EXPECT_FALSE(wrote[0].bat.has_value());
  EXPECT_FALSE(wrote[1].bat.has_value());
  ASSERT_TRUE(wrote[2].bat.has_value());
  EXPECT_EQ(wrote[3].bat, wrote[2].bat);
  EXPECT_FALSE(t->batch().has_value());
}

// ------------------------------------------------------------- over the file journal

// A store on its own folder of device files, as the programs open one.
struct FileStore {
  // Declared before the store, so it is destroyed after it: the folder outlives the journal
  // working in it.
  TempDir dir;
  std::unique_ptr<Store> store;
  explicit FileStore(std::string device = "dev-a") {
    auto s = Store::open(std::move(device), std::make_unique<FileJournal>(dir.str()), std::make_unique<FixedClock>(kNow));
    // A constructor can't return an error, and the fatal checks of the test library can't be used
    // in one, so a failure to open ends the test as an exception.
    if (!s.ok()) throw std::runtime_error("the test store did not open: " + describe(s.error()));
    store = std::move(s).value();
  }
  std::string file(std::string_view dev) const { return dir.file(FileJournal::file_name(dev)); }
  // A device file that doesn't exist gives an empty string, so tests can compare a file that was
  // not created in the same way as one with content.
  std::string bytes(std::string_view dev) const {
    auto r = fs::read_file_if_exists(file(dev));
    return r.ok() && r.value() ? *r.value() : std::string();
  }
};

// Rows of this device and of others from the cloud are one operation: a
// device file that cannot be written leaves none of them in any file nor
// in the log.
TEST(StoreFault, RowsTakenInFromPeersReachTheJournalWholeOrNotAtAll) {
  FileStore f("dev-a");
  ASSERT_OK(f.store->w1("e-own", "title", "mine"));
  const std::string own_before = f.bytes("dev-a");
  const std::uint64_t version = f.store->log().version();
  // A directory takes the place of the device file, so opening it for writing fails while the
  // files of the other devices stay writable.
  std::filesystem::create_directories(f.file("dev-m"));  // no file can be written there
  // The rows belong to three devices and so to three files. The blocked one comes last, so the
  // rows for the other two may already be written by the time it fails.
  const std::vector<Fact> rows = {fact("dev-a", 5, kNow, "e-own", "title", "back"),
                                  fact("dev-b", 1, kNow, "e-b", "title", "b"),
                                  fact("dev-m", 1, kNow, "e-m", "title", "m")};
  auto r = remote::apply_remote(*f.store, rows);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Journal);
  EXPECT_EQ(f.bytes("dev-a"), own_before);
  EXPECT_EQ(f.bytes("dev-b"), "");
  // The log's version must stand still too, so that code watching it doesn't take the refused rows
  // for a change.
  EXPECT_EQ(f.store->log().version(), version);
  for (const Fact& row : rows) EXPECT_FALSE(f.store->log().in_memory(row.dev.view(), row.seq)) << row.dev.str();
  // Once the file can be written, the same rows go in together.
  std::filesystem::remove(f.file("dev-m"));
  // All three rows count as new, so the failed attempt didn't leave them marked as already seen.
  ASSERT_EQ(remote::apply_remote(*f.store, rows).value(), 3u);
  auto reopened = Store::open("dev-a", std::make_unique<FileJournal>(f.dir.str()), std::make_unique<FixedClock>(kNow));
  ASSERT_OK(reopened);
  for (const Fact& row : rows) EXPECT_TRUE((*reopened)->log().in_memory(row.dev.view(), row.seq)) << row.dev.str();
}

// Facts another process appended, that the store took in, and that went
// again (an append undone when a later file of it failed): the next
// refresh drops them, as an open would, and they may come again.
TEST(StoreFault, ARefreshDropsFactsOfAnAppendCutBack) {
  FileStore f("dev-a");
  // A second journal on the same folder plays the part of another process. The store learns of its
  // appends through refresh.
  FileJournal other(f.dir.str());
  ASSERT_OK(other.append({fact("dev-b", 1, kNow, "e-b", "title", "kept")}));
  ASSERT_OK(f.store->refresh());
  // The length of the file with just the first fact in it. Cutting back to it later removes
  // exactly the second append.
  const std::size_t kept = f.bytes("dev-b").size();
  ASSERT_OK(other.append({fact("dev-b", 2, kNow + 1, "e-b", "title", "undone"),
                          fact("dev-b", 3, kNow + 1, "e-b2", "title", "undone too")}));
  ASSERT_OK(f.store->refresh());
  ASSERT_TRUE(f.store->log().in_memory("dev-b", 3));
  ASSERT_EQ(reads::str_attr(*f.store, "e-b", "title"), "undone");
  // Shortens the file behind the store's back, to a point before what it has already read. A
  // refresh that merely looks for new bytes at the end would see nothing to do.
  std::filesystem::resize_file(f.file("dev-b"), kept);
  ASSERT_OK(f.store->refresh());
  EXPECT_FALSE(f.store->log().in_memory("dev-b", 2));
  EXPECT_FALSE(f.store->log().in_memory("dev-b", 3));
  // The older title comes back once the fact that had replaced it is gone. The other entity had no
  // older title, so it is left without one.
  EXPECT_EQ(reads::str_attr(*f.store, "e-b", "title"), "kept");
  EXPECT_FALSE(reads::str_attr(*f.store, "e-b2", "title"));
  EXPECT_TRUE(f.store->log().in_memory("dev-b", 1));
  // Number 2 is used again with a different time and title. The store must have forgotten the
  // dropped fact, or it would take this one for a duplicate and skip it.
  ASSERT_OK(other.append({fact("dev-b", 2, kNow + 2, "e-b", "title", "again")}));
  ASSERT_OK(f.store->refresh());
  EXPECT_EQ(reads::str_attr(*f.store, "e-b", "title"), "again");
}

// Another process puts a new file in a device file's place: archiving's
// remove of its first fact, then appends that leave the bytes before the
// store's mark alike; then a copy of it holding the same facts and one
// more. Each refresh leaves the store as an open of the folder finds it:
// the fact removed gone, none of the others lost.
TEST(StoreFault, ARefreshAfterADeviceFileIsReplacedHoldsWhatTheFileHolds) {
  FileStore f("dev-a");
  FileJournal other(f.dir.str());
  // Numbers of one digit and a title of 80 equal letters make rows of the same length. Rows 3 and
  // 4 share the letter z: after row 1 is removed, row 4 lies where row 3 ended before, so the
  // bytes ahead of the store's old mark look the same although the file has changed.
  auto row = [](std::uint64_t seq, char fill) {
    return fact("dev-b", seq, kNow + static_cast<std::int64_t>(seq), "e-b" + std::to_string(seq), "title",
                std::string(80, fill));
  };
  ASSERT_OK(other.append({row(1, 'a'), row(2, 'b'), row(3, 'z')}));
  ASSERT_OK(f.store->refresh());
  ASSERT_TRUE(f.store->log().in_memory("dev-b", 1));
  // Opens a fresh store on the folder and takes it as the measure for numbers 1 to 6. Numbers that
  // are removed or not yet written must be absent from both stores, so a fact too many is caught
  // as well as one too few.
  auto as_an_open = [&](const std::string& when) {
    auto opened = Store::open("dev-a", std::make_unique<FileJournal>(f.dir.str()), std::make_unique<FixedClock>(kNow));
    // A fatal failure here leaves the lambda and not the test, which is why the calls are wrapped
    // in a check for fatal failures.
    ASSERT_OK(opened);
    for (std::uint64_t seq = 1; seq <= 6; ++seq) {
      const std::string e = "e-b" + std::to_string(seq);
      EXPECT_EQ(f.store->log().in_memory("dev-b", seq), (*opened)->log().in_memory("dev-b", seq)) << when << " " << seq;
      EXPECT_EQ(reads::str_attr(*f.store, e, "title"), reads::str_attr(**opened, e, "title")) << when << " " << e;
    }
  };
  ASSERT_EQ(other.remove({row(1, 'a')}).value().removed, 1u);
  ASSERT_OK(other.append({row(4, 'z'), row(5, 'c')}));
  ASSERT_OK(f.store->refresh());
  EXPECT_FALSE(f.store->log().in_memory("dev-b", 1));
  ASSERT_NO_FATAL_FAILURE(as_an_open("removed"));
  // This folder lies beside the temporary one and not in it, so the copy isn't mistaken for a
  // device file. It also has to be removed by hand at the end.
  FileJournal scratch(f.dir.str() + "-copy");
  std::filesystem::create_directories(scratch.dir());
  const std::string copy = scratch.dir() + "/" + FileJournal::file_name("dev-b");
  std::filesystem::copy_file(f.file("dev-b"), copy);
  // The extra row is added to the copy before the copy moves into place. The store therefore meets
  // a different file that already holds one fact more, and not the known file growing.
  ASSERT_OK(scratch.append({row(6, 'd')}));
  std::filesystem::rename(copy, f.file("dev-b"));
  ASSERT_OK(f.store->refresh());
  // Checked on its own besides the comparison with a fresh store, which would also pass if both
  // had lost the same facts.
  for (std::uint64_t seq = 2; seq <= 6; ++seq) EXPECT_TRUE(f.store->log().in_memory("dev-b", seq)) << seq;
  ASSERT_NO_FATAL_FAILURE(as_an_open("copied with one more"));
  std::filesystem::remove_all(scratch.dir());
}

}  // namespace
}  // namespace orvane::testing
