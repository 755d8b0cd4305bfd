// The store's write path, its attribute reads, the status tables, checklist
// lines, the archive state and the run history of items.
#include <gtest/gtest.h>

#include <set>

#include "store/caller_binding.h"
#include "store/items/checklist.h"
#include "store/isolate.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/serving/serving.h"
#include "store/statuses.h"
#include "support/test_store.h"
#include "store/cloud/archiving.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/people/participants.h"

namespace orvane {
namespace {

using testing::J;
using testing::kNow;
using testing::TestStore;

// Checks how facts get from a write to the values read back. The store tests open a store on an
// in-memory journal with a fixed clock, write rows or apply facts of other devices straight to the
// log, and then ask the read functions for a status, an archive state, a lock or a run of
// failures. Because the clock moves only when a test sets it, times and sequence numbers are
// compared exactly. The helper reads the journal itself, so a test can tell what was stored from
// what the log holds in memory.
std::vector<Fact> journal_facts(MemoryJournal& j) {
  auto all = j.load();
  EXPECT_OK(all);
  return all.ok() ? std::move(all).value() : std::vector<Fact>{};
}

// ------------------------------------------------------------- write path

TEST(StoreWrite, OneWriteSharesItsTimeAndNumbersRowsInOrder) {
  TestStore s;
  // One write takes one time for its three rows, while the numbers go 1, 2, 3 in the order given.
  ASSERT_OK(s->write("e1", {{"a", 1}, {"b", "x"}, {"c", true}}));
  auto facts = journal_facts(*s.journal);
  ASSERT_EQ(facts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(facts[i].ts, kNow);
    EXPECT_EQ(facts[i].seq, i + 1);
    EXPECT_EQ(facts[i].dev, "dev-a");
    EXPECT_EQ(facts[i].by, "access_point:dev-a");
    EXPECT_EQ(facts[i].e, "e1");
  }
  EXPECT_EQ(facts[0].a, "a");
  EXPECT_EQ(facts[2].a, "c");
  EXPECT_EQ(s->last_seq(), 3u);
  // Folded into the log only after the journal took them.
  EXPECT_EQ(s->log().size(), 3u);
}

TEST(StoreWrite, IdsNeverRepeatPast4096InOneMillisecond) {
  auto t = TestStore();
  std::set<std::string> seen;
  // All ids are asked for the same millisecond, 1000, and insert gives false for one already seen,
  // so the first repeat ends the test.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(seen.insert(t->new_id_at(1000)).second) << i;
}

TEST(StoreWrite, TimesAlwaysMoveForward) {
  TestStore s;
  s.w("e", "a", "1");
  // The clock still stands at kNow, so the second write takes the latest time in the log plus 1.
  s.w("e", "a", "2");
  EXPECT_EQ(s->log().winner("e", "a")->ts, kNow + 1);
  // A device an hour ahead: the next write lands just after it.
  s.remote("other", "x", "1", kNow + 3600000);
  s.w("e", "a", "3");
  EXPECT_EQ(s->log().winner("e", "a")->ts, kNow + 3600001);
  // The clock moving past the log's latest time wins again.
  s.clock->set(kNow + 7200000);
  s.w("e", "a", "4");
  EXPECT_EQ(s->log().winner("e", "a")->ts, kNow + 7200000);
}

TEST(StoreWrite, NumberingContinuesAboveThisDevicesFactsFromElsewhere) {
  TestStore s;
  s.w("e", "a", "1");
  // Another process writing under the same device id got to 10.
  Fact f;
  f.dev = "dev-a";
  f.ts = kNow;
  f.e = "e";
  f.a = "b";
  f.v = 1;
  // These go into the log only, not the journal, and raise the highest number of dev-a from 1 to
  // 10, so the next write must take 11 or it would repeat one.
  for (std::uint64_t seq = 2; seq <= 10; ++seq) {
    f.seq = seq;
    s->log_mut().apply(f);
  }
  s.w("e", "c", "1");
  EXPECT_EQ(s->log().winner("e", "c")->seq, 11u);
}

TEST(StoreWrite, AJournalFailureChangesNothingAndTheRetryReusesTheNumbers) {
  TestStore s;
  s.w("e", "a", "1");
  const auto version = s->log().version();
  s.journal->fail_with(Error::journal("disk full"));
  auto r = s->write("e", {{"b", 1}, {"c", 2}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Journal);
  EXPECT_EQ(r.error().message(), "journal: disk full");
  EXPECT_EQ(s->log().version(), version);
  EXPECT_EQ(s->log().winner("e", "b"), nullptr);
  EXPECT_EQ(s->last_seq(), 1u);
  s.journal->fail_with(std::nullopt);
  ASSERT_OK(s->write("e", {{"b", 1}, {"c", 2}}));
  // The failed write used up neither 2 nor 3, so the numbers of this device keep no gap.
  EXPECT_EQ(s->log().winner("e", "b")->seq, 2u);
  EXPECT_EQ(s->log().winner("e", "c")->seq, 3u);
  // The failed write never took a time: the retry is at now + 1.
  EXPECT_EQ(s->log().winner("e", "b")->ts, kNow + 1);
}

TEST(StoreWrite, AuthorSessionAndBatchGoOnEveryFact) {
  TestStore s;
  Caller me;
  // The caller is bound before its author is set, and the store still sees the later changes, so
  // it refers to this object and does not hold a copy.
  const Store::Acting acting = s->acting(me);
  me.set_author("\u00a0\u2003participant-bob \u3000");  // Unicode blanks around it
  EXPECT_EQ(s->caller().author(), "participant-bob");
  EXPECT_EQ(s->current_author(), "participant-bob");
  me.set_session("ses-1");
  std::optional<std::string> batch;
  ASSERT_TRUE(s->in_batch([&] {
                 batch = s->batch();
                 return s->w1("e", "a", json::Value(1));
               }).ok());
  const Fact* f = s->log().winner("e", "a");
  EXPECT_EQ(f->by, "participant-bob");
  EXPECT_EQ(f->ses, std::optional<std::string>("ses-1"));
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(f->bat, batch);
  me.set_author("  ");
  EXPECT_EQ(s->current_author(), "access_point:dev-a");
}

TEST(StoreWrite, TheArchiveGuardLooksAtTheFirstDescriptionRowOnly) {
  TestStore s;
  s.item("t1", "ticket");
  // An archive file of t1 holds rows of dev-b that this device never loaded.
  s.remote("archive:t1", "file/abc", R"({"rows":{"dev-b":[[1,3]]},"latest":5})", kNow);
  ASSERT_FALSE(archiving::archive_loaded(*s, "t1"));
  // The description comes second here, so the guard looks past the first row. The refusal covers
  // the write as a whole: the title beside it is not stored either, though a title alone goes
  // through.
  auto r = s->write("t1", {{"title", "x"}, {"description", "new body"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::ArchiveNotLoaded);
  EXPECT_EQ(r.error().message(), "the archive of this ticket is not loaded yet: t1");
  EXPECT_EQ(reads::str_attr(*s, "t1", "title"), std::nullopt);
  EXPECT_OK(s->write("t1", {{"title", "x"}}));
  // Once the rows are in memory the archive counts as loaded.
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    // What counts is that the numbers 1 to 3 of dev-b are present; the rows themselves have
    // nothing to do with the description.
    Fact f;
    f.dev = "dev-b";
    f.seq = seq;
    f.ts = 1;
    f.e = "t1";
    f.a = "old/" + std::to_string(seq);
    f.v = true;
    s->log_mut().apply(f);
  }
  EXPECT_TRUE(archiving::archive_loaded(*s, "t1"));
  EXPECT_OK(s->write("t1", {{"description", "new body"}}));
}

TEST(StoreOpen, OpensOverWhatTheJournalHolds) {
  auto journal = std::make_unique<MemoryJournal>();
  Fact f;
  f.dev = "dev-a";
  f.seq = 7;
  f.ts = 5;
  f.e = "e";
  f.a = "a";
  f.v = 1;
  f.by = "x";
  Fact g = f;
  g.dev = "dev-b";
  g.seq = 40;
  ASSERT_OK(journal->append({f, g}));
  auto s = Store::open("dev-a", std::move(journal), std::make_unique<FixedClock>(kNow));
  ASSERT_OK(s);
  // Numbering goes on from this device's own highest number, 7; the 40 belongs to dev-b and must
  // not raise it.
  EXPECT_EQ((*s)->last_seq(), 7u);
  EXPECT_EQ((*s)->log().size(), 2u);

  auto failing = std::make_unique<MemoryJournal>();
  failing->fail_with(Error::journal("cannot read"));
  auto bad = Store::open("dev-a", std::move(failing), std::make_unique<FixedClock>(kNow));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "journal: cannot read");
}

// ------------------------------------------------------------- attribute reads

TEST(StoreReads, BuiltInEntitiesAndTypes) {
  TestStore s;
  // No fact was written for these three: their kinds are built in. A stored kind overrides the
  // built-in one, as list-system shows further down.
  EXPECT_EQ(entities::kind_of(*s, "participant-orvane"), std::optional<std::string>("participant"));
  EXPECT_EQ(entities::kind_of(*s, "list-system"), std::optional<std::string>("list"));
  EXPECT_EQ(entities::kind_of(*s, "ctx-weather"), std::optional<std::string>("context"));
  EXPECT_EQ(entities::kind_of(*s, "nothing"), std::nullopt);
  EXPECT_TRUE(entities::is_participant(*s, "participant-orvane"));
  EXPECT_EQ(participants::participant_type(*s, "participant-orvane"), ParticipantType::Agent);
  EXPECT_EQ(participants::stored_participant_type(*s, "participant-orvane"), ParticipantType::Agent);
  // The plain read falls back to human for an unknown id, while the stored read gives nothing, so
  // a caller can tell a default from a fact.
  EXPECT_EQ(participants::participant_type(*s, "anyone"), ParticipantType::Human);
  EXPECT_EQ(participants::stored_participant_type(*s, "anyone"), std::nullopt);
  s.w("list-system", "kind", R"("view")");
  EXPECT_EQ(entities::kind_of(*s, "list-system"), std::optional<std::string>("view"));

  s.item("i1", "epic", {{"title", 42}});
  EXPECT_EQ(entities::type_of(*s, "i1"), ItemType::Task);
  EXPECT_EQ(reads::str_attr(*s, "i1", "title"), std::nullopt);
  EXPECT_OK(entities::require_item(*s, "i1"));
  auto missing = entities::require_item(*s, "ABC-1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "item not found: ABC-1");

  s.w("p1", "kind", R"("participant")");
  // A type word outside the known ones counts as not stored, so p1 becomes human by default and
  // therefore a person.
  s.w("p1", "type", R"("robot")");
  EXPECT_EQ(participants::participant_type(*s, "p1"), ParticipantType::Human);
  EXPECT_EQ(participants::stored_participant_type(*s, "p1"), std::nullopt);
  EXPECT_TRUE(participants::is_person(*s, "p1"));
  s.w("p1", "type", R"("service")");
  EXPECT_FALSE(participants::is_person(*s, "p1"));
}

TEST(StoreReads, StatusFallsBackToTheTypesDefault) {
  TestStore s;
  struct Case {
    const char* type;
    const char* stored;  // null: no status fact
    const char* status;
    StatusGroup group;
  } cases[] = {
      {"bug", nullptr, "backlog", StatusGroup::Preparation},
      {"task", "backlog", "ready", StatusGroup::Active},
      {"task", "in_progress", "in_progress", StatusGroup::Active},
      {"ticket", "to_deploy", "to_deploy", StatusGroup::Validation},
      {"triage", nullptr, "proposed", StatusGroup::Preparation},
      {"release", "deployed", "deployed", StatusGroup::Validation},
      {"release_step", nullptr, "ready", StatusGroup::Active},
      {"feature", "done", "done", StatusGroup::Closed},
      {"project", "In progress", "backlog", StatusGroup::Preparation},  // labels are not stored words
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "s" + std::to_string(n++);
    Rows extra;
    // A null case adds no status row at all, which is a different input from a word the type does
    // not have, such as backlog on a task; both end at the default.
    if (c.stored) extra.emplace_back("status", c.stored);
    s.item(id, c.type, extra);
    EXPECT_EQ(status::status_of(*s, id), c.status) << c.type << " " << (c.stored ? c.stored : "-");
    EXPECT_EQ(status::status_group(*s, id), c.group) << c.type;
  }
}

TEST(StoreReads, AMilestoneFollowsItsWork) {
  TestStore s;
  s.item("m", "milestone");
  EXPECT_EQ(status::status_of(*s, "m"), "open");
  s.item("c1", "task", {{"parent", "m"}, {"status", "done"}});
  s.item("c2", "bug", {{"parent", "m"}, {"status", "cancel"}});
  // A cancelled child is finished work too: done plus cancel gives delivered.
  EXPECT_EQ(status::status_of(*s, "m"), "delivered");
  EXPECT_EQ(status::status_group(*s, "m"), StatusGroup::Closed);
  s.w("m", "status", R"("cancel")");
  EXPECT_EQ(status::status_of(*s, "m"), "cancel");
  s.w("m", "status", R"("delivered")");  // a stored word other than cancel is ignored
  EXPECT_EQ(status::status_of(*s, "m"), "delivered");
  // An unchecked box keeps it open; a box inside a fence and a linked line do not count.
  s.w("m", "description",
      R"x("- [x] done thing\n```\n- [ ] inside a fence\n```\n- [ ] [the child](https://app.orvane.app/task/c1)")x");
  // The first box is checked, the second is in the fence and the third links to an item, so no
  // open box is left to count.
  EXPECT_EQ(status::status_of(*s, "m"), "delivered");
  s.w("m", "description", R"("  * [ ] still to do")");
  EXPECT_EQ(status::status_of(*s, "m"), "open");
  s.w("m", "description", R"("")");
  EXPECT_EQ(status::status_of(*s, "m"), "delivered");
  s.w("c1", "status", R"("ready")");
  EXPECT_EQ(status::status_of(*s, "m"), "open");
  // A deleted child no longer counts.
  s.w("c1", "deleted", "true");
  EXPECT_EQ(status::status_of(*s, "m"), "delivered");
}

TEST(StoreReads, MilestonesThatAreEachOthersParentsDoNotLoop) {
  TestStore s;
  s.item("m1", "milestone", {{"parent", "m2"}});
  s.item("m2", "milestone", {{"parent", "m1"}});
  // Each status depends on the other's, so the read has to end by itself instead of going round
  // forever; the answer is then open.
  EXPECT_EQ(status::status_of(*s, "m1"), "open");
  EXPECT_EQ(s->index()->live().size(), 2u);
}

TEST(StoreReads, MembersAndKeyedValues) {
  TestStore s;
  ASSERT_TRUE(s->write("e", {{"project/a", true},
                             {"project/b", false},
                             {"project/c", nullptr},
                             {"projects", true},
                             {"current_context/ctx-weather", "ctx-weather-rain"},
                             {"current_context/ctx-work", 3}})
                  .ok());
  // Only a value of true makes a member: false and null drop b and c. The slash in the prefix
  // keeps projects out.
  EXPECT_EQ(entities::members(*s, "e", "project/"), std::vector<std::string>{"a"});
  auto kv = entities::keyed_values(*s, "e", "current_context/");
  EXPECT_EQ(kv.size(), 1u);
  EXPECT_EQ(kv["ctx-weather"], "ctx-weather-rain");
}

// ------------------------------------------------------------- statuses

TEST(Statuses, ResolutionByIdOrLabel) {
  struct Case {
    ItemType type;
    const char* text;
    const char* id;  // null: refused
  } cases[] = {
      {ItemType::Task, "In Progress", "in_progress"}, {ItemType::Task, "in-progress", "in_progress"},
      {ItemType::Task, " in_progress\u00a0", "in_progress"}, {ItemType::Bug, "Canceled", "cancel"},
      {ItemType::Release, "awaiting go", "awaiting_go"},     {ItemType::Task, "backlog", nullptr},
      {ItemType::Release, "in_review", nullptr},             {ItemType::Ticket, "TO DEPLOY", "to_deploy"},
  };
  for (const Case& c : cases) {
    // Case, blanks around the text, and the choice of space, hyphen or underscore do not matter,
    // but the type does: backlog is refused for a task and is the first status of a bug. A status
    // read falls back to the default in that case; resolving refuses.
    auto r = statuses::resolve(c.type, c.text);
    if (c.id) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ((*r)->id, c.id);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidStatus);
    }
  }
  auto bad = statuses::resolve(ItemType::Task, "shipped");
  EXPECT_EQ(bad.error().message(), "status “shipped” is not valid for type “task”");
}

TEST(Statuses, FirstAndDoneStatusesOfEveryType) {
  struct Case {
    ItemType type;
    const char* first;
    const char* done;
  } cases[] = {
      {ItemType::Task, "ready", "done"},        {ItemType::Bug, "backlog", "done"},
      {ItemType::Ticket, "backlog", "done"},    {ItemType::Project, "backlog", "done"},
      {ItemType::Triage, "proposed", "rejected"}, {ItemType::Milestone, "open", "delivered"},
      {ItemType::Release, "packaged", "done"},  {ItemType::Feature, "backlog", "done"},
      {ItemType::ReleaseStep, "ready", "done"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statuses::default_status(c.type), c.first);
    // Done is a role, not a word: triage ends at rejected and a milestone at delivered, so code
    // that needs the done status has to ask for it by type.
    EXPECT_EQ(statuses::done_status(c.type), c.done);
    // Feature positions are fixed; every table's listed order is its rank.
    auto list = statuses::list(c.type);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].order, i);
  }
  auto feature = statuses::list(ItemType::Feature);
  const char* order[] = {"backlog", "ready", "alpha", "beta", "production", "done", "cancel"};
  ASSERT_EQ(feature.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(feature[i].id, order[i]);
  EXPECT_EQ(feature[5].group, StatusGroup::Closed);
  // Cancel closes as well, so the closed group does not mean the work was done.
  EXPECT_EQ(feature[6].group, StatusGroup::Closed);
  EXPECT_EQ(feature[4].group, StatusGroup::Validation);
}

// ------------------------------------------------------------- checklist

TEST(Checklist, LineGrammar) {
  struct Case {
    const char* line;
    bool is_line;
    std::size_t indent;
    bool checked;
    const char* text;
  } cases[] = {
      {"  - [ ] buy milk", true, 2, false, "buy milk"},
      {"* [X]", true, 0, true, ""},
      {"+ [x]right after", true, 0, true, "right after"},
      {"\u3000- [ ] ideographic indent", true, 3, false, "ideographic indent"},
      {"-[ ] no space", false, 0, false, ""},
      {"- [] empty box", false, 0, false, ""},
      {"- [y] other letter", false, 0, false, ""},
      {"1. [ ] numbered", false, 0, false, ""},
      {"- [", false, 0, false, ""},
  };
  for (const Case& c : cases) {
    // The indent is counted in bytes, so one ideographic space gives 3. Text may follow the box
    // with no space, but the marker needs one before the box, and the box has to hold a space, x
    // or X.
    auto r = checklist::checkbox(c.line);
    ASSERT_EQ(r.has_value(), c.is_line) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->indent, c.indent) << c.line;
    EXPECT_EQ(r->checked, c.checked) << c.line;
    EXPECT_EQ(r->text, c.text) << c.line;
  }
}

TEST(Checklist, LinkedCodes) {
  // Codes come out in capitals, whether the link target is the bare code or a task page on another
  // host.
  EXPECT_EQ(checklist::linked_codes("see [a](td-7k3f) and [b](https://elsewhere.example/task/td-9abc/slug)"),
            (std::vector<std::string>{"TD-7K3F", "TD-9ABC"}));
  // A page of our own names the item by its id.
  EXPECT_EQ(checklist::linked_codes("[c](https://app.orvane.app/task/4f1c-77/fix-it)"),
            std::vector<std::string>{"4f1c-77"});
  EXPECT_TRUE(checklist::linked_codes("[page](https://example.com/about)").empty());
  EXPECT_EQ(checklist::linked_codes("[a](TD-7K3F) [b](TD-9ZZZ"), std::vector<std::string>{"TD-7K3F"});
  // A linked line needs both the box and a link to an item; either alone is not enough.
  EXPECT_TRUE(checklist::is_linked_line("- [ ] [a](TD-7K3F)"));
  EXPECT_FALSE(checklist::is_linked_line("- [ ] [page](https://example.com/about)"));
  EXPECT_FALSE(checklist::is_linked_line("[a](TD-7K3F)"));
}

// ------------------------------------------------------------- archive state

TEST(StoreArchived, ByHandAndWhatUndoesIt) {
  TestStore s;
  s.item("t", "ticket");
  EXPECT_FALSE(archiving::is_archived(*s, "t"));
  s.w("t", "archived", "true");
  EXPECT_TRUE(archiving::is_archived(*s, "t"));
  // A comment written later brings it back.
  s.w("c", "kind", R"("comment")");
  s.w("c", "item", R"("t")");
  EXPECT_FALSE(archiving::is_archived(*s, "t"));
  // Archiving again writes a newer fact than the comment, so it holds once more.
  s.w("t", "archived", "true");
  EXPECT_TRUE(archiving::is_archived(*s, "t"));
  // The archive catalog saw a row later than the archiving fact.
  s.remote("archive:t", "file/f", R"({"rows":{"dev-z":[[100,100]]},"latest":9999999999999})", kNow);
  // The catalog fact itself is older than the archiving; the latest time inside its value is what
  // counts.
  EXPECT_FALSE(archiving::is_archived(*s, "t"));
  // Not an item: never archived.
  s.w("x", "archived", "true");
  EXPECT_FALSE(archiving::is_archived(*s, "x"));
}

TEST(StoreArchived, AutomaticRecordsCountOnlyWhatTheySaw) {
  TestStore s;
  s.item("t", "ticket");  // seqs 1..3 of dev-a
  // The record lists the numbers it knew, 1 to 3. Its own number, 4, is not in the list and does
  // not count against it.
  s.w("t", "archived", R"({"saw":{"dev-a":[[1,3]]}})");
  EXPECT_TRUE(archiving::is_archived(*s, "t"));
  // A fact the record never saw, older than the record (a late sync).
  s.remote("t", "title", R"("late")", kNow - 10);
  // Going by time would miss this title, dated 10 ms before the first write; the record is undone
  // because that fact is not in its list.
  EXPECT_FALSE(archiving::is_archived(*s, "t"));
}

TEST(StoreArchived, AnUnseenArchivedTrueDecides) {
  TestStore s;
  s.item("t", "ticket");
  s.w("t", "archived", "true");  // seq 4, not in the record below
  s.w("t", "archived", R"({"saw":{"dev-a":[[1,3]]},"back":true})");
  // The winner came back, but the by-hand archiving it never saw stands.
  EXPECT_TRUE(archiving::is_archived(*s, "t"));
  s.w("t", "archived", "false");
  // This record has seen 1 to 6, which takes in the archiving at 4 and the false at 6, so no
  // unseen archiving is left and its back stands.
  s.w("t", "archived", R"({"saw":{"dev-a":[[1,6]]},"back":true})");
  EXPECT_FALSE(archiving::is_archived(*s, "t"));
}

// ------------------------------------------------------------- locks and runs

TEST(StoreRuns, LocksSnoozesAndTheFailureStreak) {
  TestStore s;
  s.item("i");
  const std::int64_t h = 3600000;
  // A lock ending at +1h without a result, then one taken at +1.5h.
  ASSERT_OK(s->write("i", {{"lock_by", "lock:a"}, {"lock_until", kNow + h}, {"lock_session", nullptr}}));
  s.clock->set(kNow + 3 * h / 2);
  ASSERT_OK(s->write("i", {{"lock_by", "lock:b"}, {"lock_until", kNow + 5 * h / 2}, {"lock_session", "s"}}));
  auto lock = locks::lock_of(*s, "i", kNow + 2 * h);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(lock->holder, "lock:b");
  EXPECT_EQ(lock->code.size(), 4u);
  EXPECT_EQ(lock->device, "dev-a");
  EXPECT_EQ(lock->session, std::optional<std::string>("s"));
  // Outside session mode the caller owns the lock although it has no session and the lock names s;
  // in session mode that difference is enough to lose it.
  EXPECT_TRUE(locks::owns_lock(*s, s->caller(), *lock));
  Caller me;
  const Store::Acting acting = s->acting(me);
  me.set_session_mode(true);
  EXPECT_FALSE(locks::owns_lock(*s, s->caller(), *lock));
  me.set_session_mode(false);
  // The end is exclusive: at exactly +2.5h the lock is gone.
  EXPECT_FALSE(locks::lock_of(*s, "i", kNow + 5 * h / 2).has_value());

  auto at2 = locks::run_state(*s, "i", kNow + 2 * h);
  // Lock a ended at +1h with no result, which is one failure dated at its end, not at the time of
  // asking. Lock b is still running at +2h, and adds the second once it ends at +2.5h.
  EXPECT_EQ(at2.failures, 1u);
  EXPECT_EQ(at2.last_failure_at, kNow + h);
  EXPECT_EQ(at2.last_message, std::optional<std::string>("the lock expired without a result"));
  auto at3 = locks::run_state(*s, "i", kNow + 3 * h);
  EXPECT_EQ(at3.failures, 2u);
  EXPECT_EQ(at3.last_failure_at, kNow + 5 * h / 2);

  // A failed run before the next lock: the expired lock b is not counted
  // on top of it.
  s.clock->set(kNow + 4 * h);
  s.w("i", "last_run", R"({"ok":false,"message":"boom"})");
  auto two = locks::run_state(*s, "i", kNow + 4 * h);
  // The two are lock a and this run; counting lock b as well would give 3.
  EXPECT_EQ(two.failures, 2u);
  EXPECT_EQ(two.last_message, std::optional<std::string>("boom"));
  ASSERT_OK(s->write("i", {{"lock_by", "lock:c"}, {"lock_until", kNow + 9 * h / 2}, {"lock_session", nullptr}}));
  s.clock->set(kNow + 5 * h);
  auto third = locks::run_state(*s, "i", kNow + 5 * h);
  // Lock c was taken after the failed run and ended at +4.5h, so it adds a third failure.
  EXPECT_EQ(third.failures, 3u);
  EXPECT_EQ(third.third_failure_at, kNow + 9 * h / 2);
  auto item = s->get_item("i");
  ASSERT_OK(item);
  EXPECT_EQ(item->failures_in_a_row, 3u);
  // The wait is 30 minutes from the third failure: +4.5h gives +5h.
  EXPECT_EQ(item->retry_at, kNow + 9 * h / 2 + 30 * 60000);
  s.w("i", "last_run", R"({"ok":true})");
  EXPECT_EQ(locks::run_state(*s, "i", kNow + 5 * h).failures, 0u);

  // Snoozes: active while now < until; a blank reason is none.
  s.w("i", "snooze", R"({"until":1800000000000,"reason":"  "})");
  auto sn = locks::snooze_of(*s, "i", kNow + 5 * h);
  ASSERT_TRUE(sn.has_value());
  EXPECT_EQ(sn->reason, std::nullopt);
  EXPECT_EQ(sn->by, "access_point:dev-a");
  EXPECT_FALSE(locks::snooze_of(*s, "i", 1800000000000).has_value());
  // By +5h the locks have ended and the streak is cleared, but the snooze still holds the item
  // back.
  EXPECT_FALSE(serving::is_available(*s, "i", kNow + 5 * h));
}

TEST(Isolate, AFailingSectionIsReportedAndSkipped) {
  ::testing::internal::CaptureStderr();
  // Exceptions are swallowed, reported on stderr and turned into false, so the caller can go on
  // with the next section. A thrown 42 is no std::exception and carries no text, hence the fixed
  // words.
  EXPECT_FALSE(isolate::isolated("reading the item x", [] { throw std::runtime_error("bad value"); }));
  EXPECT_FALSE(isolate::isolated("reading the item y", [] { throw 42; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "orvane: reading the item x panicked and was skipped: bad value\n"
            "orvane: reading the item y panicked and was skipped: (no message)\n");
  // The depth has to come back to 0 after a throw too, or later code would seem to be inside a
  // section.
  EXPECT_EQ(isolate::depth(), 0u);
  std::uint32_t inside = 0;
  EXPECT_TRUE(isolate::isolated("z", [&] { inside = isolate::depth(); }));
  EXPECT_EQ(inside, 1u);
}

}  // namespace
}  // namespace orvane
