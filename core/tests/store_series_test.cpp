// Recurring series: completing occurrences (chains, items that collect
// their completions, late completions, reopening), the same series written
// on two devices, the series reads, and the repair pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/file_journal.h"
#include "model/base_fields.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/items/comments.h"
#include "store/people/contexts.h"
#include "store/items/create.h"
#include "store/reads.h"
#include "store/time/series.h"
#include "store/time/series_repair.h"
#include "store/serving/serving.h"
#include "store/items/status.h"
#include "support/test_store.h"
#include "support/zones.h"
#include "store/time/time_zone.h"
#include "store/entities.h"

namespace orvane::testing {
namespace {

// kNow is 2023-11-14 22:13:20 UTC.
const std::int64_t kDay = civil::kMsPerDay;
// wall() takes UTC here, so this is 1700038800000, which is 10 h 46 min 40 s after kNow. An item
// due then can be completed at kNow without being late.
const std::int64_t kNov15 = wall(2023, 11, 15, 9);  // still to come
// 1699693200000, exactly four days before kNov15. The daily slots of 12, 13 and 14 November at
// 09:00 have also passed at kNow, so a daily series that was due here has kNov15 as its first slot
// still to come. The late tests depend on this distance.
const std::int64_t kNov11 = wall(2023, 11, 11, 9);  // past

// A default RecurrenceEnd means the series does not end in the tests that leave it out. With the
// base set to Due, the slots follow the due time: an item due at kNov15 is followed by one at
// kNov15 + kDay, although it was completed the evening before.
Recurrence daily(RecurrenceEnd end = {}) { return Recurrence{1, RecurrenceUnit::Day, RecurrenceBase::Due, end}; }

// Creates a daily task through the normal creation path. A failure is reported with EXPECT and
// gives back an empty id, so the calling test keeps running and its later checks fail too; look at
// the first message in that case.
std::string recurring(Store& s, std::int64_t due, RecurrenceEnd end = {}, std::optional<std::string> list = {}) {
  BaseFields f;
  f.title = "Water the plants";
  f.description = "Both balconies";
  f.tags = {"home"};
  f.priority = Priority::High;
  f.estimated_minutes = 10;
  // Start and end are the same, so the due time is a single point. That point also identifies the
  // occurrence: it is the start that completion_key() and late_log_id() are given.
  f.due = time::When::fixed(due, due);
  f.recurrence = daily(end);
  f.list = std::move(list);
  auto r = create::create_item_with(s, ItemType::Task, f);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

// Gives a copy of the winning value, or the string "<absent>" when there is none. This keeps two
// states apart: an attribute that was cleared reads as null, while one without a value reads as a
// string. Since a completion record is an object, checking that the value is not a string is
// enough to see that something was written.
json::Value value(const Store& s, std::string_view e, std::string_view a) {
  const json::Value* v = reads::value_of(s, e, a);
  return v ? *v : json::Value("<absent>");
}

// One attribute for each occurrence, keyed by its start in milliseconds, for example
// "completion/1700038800000" for kNov15. Two devices that complete the same occurrence therefore
// write the same attribute and not two records.
std::string completion_key(std::int64_t start) { return "completion/" + std::to_string(start); }

// Entities whose winning `previous` names the item and that are live.
std::vector<std::string> successors_of(const Store& s, std::string_view id) {
  std::vector<std::string> out;
  // The empty prefix matches every entity in the log, so successors are found by their `previous`
  // value and not by their id. That matters for finding one whose id was not made by
  // successor_id(), and for noticing a second successor that should not be there.
  for (std::string_view e : s.log().entities_with_prefix(""))
    if (series::previous_occurrence(s, e) == std::string(id) && !entities::is_deleted(s, e)) out.emplace_back(e);
  return out;
}

// Folds in what `from` holds that `into` lacks, as a sync does.
void sync_into(Store& into, const Store& from) {
  // Facts go straight into the log in the order `from` holds them, keeping their device and time.
  // Syncing both ways hands a store its own facts back on the second call, so this relies on
  // apply() coping with facts that are already there.
  for (std::size_t i = 0; i < from.log().size(); ++i) into.log_mut().apply(from.log().at(i));
}

// ------------------------------------------------------------- completing

TEST(CompleteOccurrence, DailyChainItemClosesAndMakesItsSuccessor) {
  auto t = TestStore();
  const std::string id = recurring(*t, kNov15);
  auto occ = series::occurrence_to_complete(*t, id);
  ASSERT_TRUE(occ.has_value());
  EXPECT_EQ(occ->start, kNov15);

  ASSERT_OK(status::set_status(*t, id, "done"));
  // done_at is kNow, as the clock stands still unless a test advances it. The key uses the
  // occurrence's start, not the time of completion.
  EXPECT_TRUE(json::equal(value(*t, id, completion_key(kNov15)), J(R"({"done_at":1700000000000})")));
  EXPECT_EQ(text_of(*t, id, "status"), "done");
  // The closed item goes on standing for the occurrence it completed. Items that collect their
  // completions have no such start, as the next test checks.
  EXPECT_EQ(series::instance_occurrence_start(*t, id), kNov15);

  // The id is worked out from the finished item and not looked up, so it can be asked for whether
  // or not the successor exists. Comparing it with successors_of() shows both that the successor
  // was made under this id and that it is the one live successor.
  const std::string next = series::successor_id(*t, id);
  EXPECT_EQ(successors_of(*t, id), std::vector<std::string>{next});
  EXPECT_EQ(series::live_successor(*t, id), next);
  EXPECT_EQ(text_of(*t, next, "title"), "Water the plants");
  EXPECT_EQ(text_of(*t, next, "description"), "Both balconies");
  EXPECT_EQ(text_of(*t, next, "priority"), "high");
  EXPECT_EQ(text_of(*t, next, "status"), "ready");
  EXPECT_EQ(entities::members(*t, next, "tag/"), std::vector<std::string>{"home"});
  // recurring() writes no occurrence number on the first item; its successor gets 1 and the one
  // after that gets 2.
  EXPECT_TRUE(json::equal(value(*t, next, "occurrence"), json::Value(1)));
  // The successor carries the history of the series before it: how many completions there were,
  // and the start and completion time of the latest. This lets a later item know the count without
  // walking back along the chain.
  EXPECT_TRUE(json::equal(value(*t, next, "series_prior"),
                          J(R"({"count":1,"occurrence":)" + std::to_string(kNov15) + R"(,"done_at":1700000000000})")));
  EXPECT_EQ(series::recurrence_of(*t, next), daily());
  // Its rule came with its creation: it is no edit of its own.
  EXPECT_EQ(series::own_rule_edit(*t, next), nullptr);
  // The successor is the next day's occurrence, and the one its series serves.
  auto following = series::occurrence_to_complete(*t, next);
  ASSERT_TRUE(following.has_value());
  EXPECT_EQ(following->start, kNov15 + kDay);
  // A snapshot of the whole store, taken once and used for both checks. It has to be taken after
  // the completion, since that is what moves the series from `id` to `next`.
  const auto served = series::served_occurrences(*t);
  EXPECT_TRUE(series::served_in_series(*t, next, served));
  EXPECT_FALSE(series::served_in_series(*t, id, served));
  // Created in one write of one batch; not late, so no log entry.
  std::optional<std::string> bat;
  for (const Fact& f : t->log().facts_of(next)) {
    ASSERT_TRUE(f.bat.has_value()) << f.a;
    // The first fact sets the expected batch and the others are compared with it, so the test
    // needs no knowledge of the batch id itself.
    if (!bat) bat = f.bat->str();
    EXPECT_EQ(f.bat, bat) << f.a;
  }
  EXPECT_FALSE(entities::is_kind(*t, series::late_log_id(*t, id, kNov15), "log"));

  // Completing the next one goes on along the chain.
  ASSERT_OK(status::set_status(*t, next, "done"));
  const std::string third = series::successor_id(*t, next);
  EXPECT_TRUE(json::equal(value(*t, third, "occurrence"), json::Value(2)));
  EXPECT_EQ(text_of(*t, third, "previous"), next);
  // The count builds on the record `next` was created with: 1 from there plus the completion of
  // `next` itself makes 2.
  EXPECT_EQ(series::prior_of(*t, third)->count, 2u);
  EXPECT_EQ(series::occurrence_to_complete(*t, third)->start, kNov15 + 2 * kDay);
}

// A chaining item closes for good at each completion and passes the series on. A collecting item
// stays the same entity: it takes the completion record, goes back to "ready", and closes when the
// end of its series is reached. With after_n(2) it is "ready" after the first completion and
// "done" after the second. Neither kind has a successor in these cases.
TEST(CompleteOccurrence, EndsOfSeriesAndItemsThatCollectTheirCompletions) {
  struct Case {
    const char* name;
    RecurrenceEnd end;
    Rows extra;
    bool chains;
    // After one and after two completions.
    const char* status_after_one;
    // nullptr stops the case after one completion, because a chain item that closed its series has
    // no second occurrence to complete.
    const char* status_after_two;
  };
  const Case cases[] = {
      {"last of two, chain", RecurrenceEnd::after_n(1), {}, true, "done", nullptr},
      {"system list", RecurrenceEnd::after_n(2), {{"list", json::Value("list-system")}}, false, "ready", "done"},
      {"script", RecurrenceEnd::after_n(2), {{"script", J(R"({"function":"backup","params":null})")}}, false,
       "ready", "done"},
      {"custom script", RecurrenceEnd::after_n(2), {{"custom_script", json::Value("run.sh")}}, false, "ready",
       "done"},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    const std::string id = recurring(*t, kNov15, c.end);
    // Written after creation, so each case starts from the same plain task and differs just in the
    // attribute that decides whether it chains.
    if (!c.extra.empty()) put(*t, id, c.extra);
    EXPECT_EQ(series::chains(*t, id), c.chains) << c.name;
    ASSERT_TRUE(status::set_status(*t, id, "done").ok()) << c.name;
    EXPECT_FALSE(value(*t, id, completion_key(kNov15)).is_string()) << c.name;
    EXPECT_EQ(text_of(*t, id, "status"), c.status_after_one) << c.name;
    EXPECT_TRUE(successors_of(*t, id).empty()) << c.name << ": no successor";
    if (!c.status_after_two) continue;
    ASSERT_TRUE(status::set_status(*t, id, "done").ok()) << c.name;
    // The second completion is filed one day on, under kNov15 + kDay, although it is given to the
    // same item. The item has moved to its next slot by itself.
    EXPECT_FALSE(value(*t, id, completion_key(kNov15 + kDay)).is_string()) << c.name;
    EXPECT_EQ(text_of(*t, id, "status"), c.status_after_two) << c.name;
    EXPECT_FALSE(series::instance_occurrence_start(*t, id).has_value()) << c.name;
  }
}

// An executor that names an agent leaves the item chaining, unlike the scripts in the cases above.
// Assignee and executor are copied, so the next occurrence goes to the same agent.
TEST(CompleteOccurrence, AnExecutorDoesNotStopTheChain) {
  auto t = TestStore();
  add_participant(*t, "bot", "Bot", "agent");
  const std::string id = recurring(*t, kNov15);
  put(*t, id, {{"assignee", json::Value("bot")}, {"executor", J(R"({"type":"agent"})")}});
  EXPECT_TRUE(series::chains(*t, id));
  ASSERT_OK(status::set_status(*t, id, "done"));
  const std::string next = series::successor_id(*t, id);
  EXPECT_EQ(text_of(*t, next, "assignee"), "bot");
  EXPECT_TRUE(json::equal(value(*t, next, "executor"), J(R"({"type":"agent"})")));
}

// The item is created while its list, context value and assignee are all usable, and these are
// taken away afterwards. At completion the item therefore still holds references to things that
// are gone. The completion must succeed all the same, and the successor drops those references
// while keeping the rest.
TEST(CompleteOccurrence, TheSuccessorLeavesOutWhatIsGone) {
  auto t = TestStore();
  add_participant(*t, "ann", "Ann", "human");
  const auto value_id = contexts::create_context_value(*t, "ctx-place", "Garden");
  ASSERT_OK(value_id);
  BaseFields f;
  f.title = "Mow";
  f.due = time::When::fixed(kNov15, kNov15);
  f.recurrence = daily();
  f.assignee = "ann";
  f.contexts = {*value_id};
  f.list = "list-gone";
  put(*t, "list-gone", {{"kind", json::Value("list")}, {"name", json::Value("Gone")}});
  auto id = create::create_item_with(*t, ItemType::Task, f);
  ASSERT_TRUE(id.ok()) << id.error().message();
  put(*t, "list-gone", {{"deleted", json::Value(true)}});
  ASSERT_OK(contexts::delete_context_value(*t, *value_id));
  // A service signs its writes but is never assigned.
  put(*t, "ann", {{"type", json::Value("service")}});

  ASSERT_OK(status::set_status(*t, *id, "done"));
  const std::string next = series::successor_id(*t, *id);
  // This has to hold before the checks below mean anything: an item that was not created would
  // have no assignee, list or contexts either.
  ASSERT_TRUE(entities::is_item(*t, next)) << "the series goes on";
  EXPECT_EQ(reads::str_attr(*t, next, "assignee"), std::nullopt);
  EXPECT_EQ(reads::str_attr(*t, next, "list"), std::nullopt);
  EXPECT_TRUE(entities::members(*t, next, "context/").empty());
  EXPECT_EQ(text_of(*t, next, "title"), "Mow");
}

TEST(CompleteOccurrence, ACompletedChainItemGivenDoneAgainWritesNothing) {
  auto t = TestStore();
  const std::string id = recurring(*t, kNov15);
  ASSERT_OK(status::set_status(*t, id, "done"));
  // A write adds facts to the log, so an unchanged size shows that nothing was written. Many of
  // the tests below use the same measure. Here it means that a repeated "done" neither records a
  // second completion nor touches the successor.
  const std::size_t before = t->log().size();
  ASSERT_OK(status::set_status(*t, id, "done"));
  EXPECT_EQ(t->log().size(), before);
}

// The item was due on 11 November and is completed on the 14th at 22:13. The slots of the 12th,
// 13th and 14th are skipped, not made up one by one, and the log entry says so. Its id comes from
// the item and the occurrence, so the same late completion has one entry.
TEST(CompleteOccurrence, LateCompletionLeavesOneLogEntry) {
  auto t = TestStore();
  const std::string id = recurring(*t, kNov11);
  ASSERT_OK(status::set_status(*t, id, "done"));
  const std::string entry = series::late_log_id(*t, id, kNov11);
  EXPECT_TRUE(entities::is_kind(*t, entry, "log"));
  EXPECT_EQ(text_of(*t, entry, "item"), id);
  EXPECT_EQ(text_of(*t, entry, "author"), "participant-orvane");
  EXPECT_EQ(text_of(*t, entry, "text"),
            "Done late (due 2023-11-11 09:00 UTC). The next occurrence jumped to the next slot still to come: "
            "2023-11-15 09:00 UTC.");
  // The successor's occurrence is that slot, not the days between.
  EXPECT_EQ(series::occurrence_to_complete(*t, series::successor_id(*t, id))->start, kNov15);

  // The last occurrence of a series, done late: nothing comes next to note.
  auto ended = TestStore();
  // after_n(1) makes this first occurrence also the last one. The completion is as late as the one
  // above, but the entry is about the jump to a next slot, and here there is none.
  const std::string last = recurring(*ended, kNov11, RecurrenceEnd::after_n(1));
  ASSERT_OK(status::set_status(*ended, last, "done"));
  EXPECT_EQ(text_of(*ended, last, "status"), "done");
  EXPECT_FALSE(entities::is_kind(*ended, series::late_log_id(*ended, last, kNov11), "log"));
  EXPECT_FALSE(entities::is_item(*ended, series::successor_id(*ended, last)));

  // In the store's zone the times are local and carry no zone name.
  auto z = TestStore();
  // Paris is one hour ahead of UTC in November, so the 09:00 UTC due time is written as 10:00. The
  // zone has to be set before the completion, because the text is stored when the entry is made.
  ASSERT_OK(time_zone::set_time_zone(*z, "Europe/Paris"));
  const std::string zid = recurring(*z, kNov11);
  ASSERT_OK(status::set_status(*z, zid, "done"));
  EXPECT_EQ(text_of(*z, series::late_log_id(*z, zid, kNov11), "text"),
            "Done late (due 2023-11-11 10:00). The next occurrence jumped to the next slot still to come: "
            "2023-11-15 10:00.");
}

TEST(CompleteOccurrence, AnotherOpenItemOfTheSeriesCarriesItOn) {
  auto t = TestStore();
  const std::string id = recurring(*t, kNov11);
  // An occurrence an older writer made with an id of its own.
  const std::string other = recurring(*t, kNov11);
  // `previous` is what ties the second item to the first one's series; without it the two would be
  // unrelated and completing `id` would create a successor of its own.
  put(*t, other, {{"previous", json::Value(id)}, {"occurrence", json::Value(1)}});
  ASSERT_OK(status::set_status(*t, id, "done"));
  EXPECT_EQ(text_of(*t, id, "status"), "done");
  EXPECT_EQ(successors_of(*t, id), std::vector<std::string>{other});
  EXPECT_FALSE(entities::is_item(*t, series::successor_id(*t, id)));
  EXPECT_FALSE(entities::is_kind(*t, series::late_log_id(*t, id, kNov11), "log")) << "no late entry when another item carries on";
  ASSERT_TRUE(series::prior_of(*t, other).has_value());
  // The completion is still handed on: the open item's prior record now ends with the occurrence
  // just completed, as a newly created successor's would.
  EXPECT_EQ(series::prior_of(*t, other)->occurrence, kNov11);
}

// ------------------------------------------------------------- two devices

TEST(SeriesAcrossDevices, BothCompleteTheSameOccurrenceAndTheLogShowsOneSuccessor) {
  auto a = TestStore("dev-a");
  const std::string id = recurring(*a, kNov11);
  // Device b starts from what a holds at this point, so both know the open item and neither knows
  // of the other's completion. Reopening later would hand b the finished result.
  auto b = TestStore::reopen(*a, "dev-b");
  // The two completions are now five seconds apart, so the devices write different done_at values
  // for the same attributes. After the sync one value has to win on both sides.
  b.clock->advance(5000);

  ASSERT_OK(status::set_status(*a, id, "done"));
  ASSERT_OK(status::set_status(*b, id, "done"));
  const std::string next = series::successor_id(*a, id);
  EXPECT_EQ(series::successor_id(*b, id), next);
  EXPECT_EQ(series::late_log_id(*b, id, kNov11), series::late_log_id(*a, id, kNov11));
  EXPECT_TRUE(entities::is_item(*b, next));

  sync_into(*a, *b);
  sync_into(*b, *a);
  for (Store* s : {a.store.get(), b.store.get()}) {
    EXPECT_EQ(successors_of(*s, id), std::vector<std::string>{next});
    // Groups are keyed by the first item of the series. One group with one member means that the
    // two creations merged into a single open item, not two parallel ones.
    const auto groups = series::open_occurrences_by_series(*s);
    ASSERT_EQ(groups.count(id), 1u);
    EXPECT_EQ(groups.at(id).size(), 1u);
    std::size_t late = 0;
    // The entries are counted by the item they name and not looked up by id, so a second entry
    // under another id would be noticed as well.
    for (std::string_view e : s->log().entities_with_prefix(""))
      if (entities::is_kind(*s, e, "log") && reads::str_attr(*s, e, "item") == id) ++late;
    EXPECT_EQ(late, 1u);
  }
  // Both hold the same facts: the same winners, and a repair finds nothing.
  EXPECT_TRUE(json::equal(value(*a, next, "series_prior"), value(*b, next, "series_prior")));
  const std::size_t before = a->log().size();
  series_repair::ensure_recurring_instances(*a);
  EXPECT_EQ(a->log().size(), before);
}

// ------------------------------------------------------------- reopening

TEST(ReopenChainItem, UntouchedSuccessorIsWithdrawnTouchedOneRefuses) {
  auto t = TestStore();
  const std::string id = recurring(*t, kNov11);
  ASSERT_OK(status::set_status(*t, id, "done"));
  const std::string next = series::successor_id(*t, id);
  const std::string entry = series::late_log_id(*t, id, kNov11);
  t.clock->advance(60000);
  ASSERT_OK(status::set_status(*t, id, "ready"));
  EXPECT_EQ(text_of(*t, id, "status"), "ready");
  // Cleared values are written as null and stay visible as such; value() would give "<absent>" if
  // the attribute had no value at all.
  EXPECT_TRUE(value(*t, id, completion_key(kNov11)).is_null());
  EXPECT_TRUE(value(*t, id, "occurrence_start").is_null());
  EXPECT_TRUE(entities::is_deleted(*t, next));
  EXPECT_TRUE(entities::is_deleted(*t, entry));
  EXPECT_FALSE(series::live_successor(*t, id).has_value());
  // The same occurrence is the one to complete again; completing brings the
  // successor and the entry back.
  EXPECT_EQ(series::occurrence_to_complete(*t, id)->start, kNov11);
  // The ids of the successor and the entry depend on the item and its occurrence, so completing
  // again leads to the same two entities. They are restored, and no second pair is made beside
  // them.
  ASSERT_OK(status::set_status(*t, id, "done"));
  EXPECT_FALSE(entities::is_deleted(*t, next));
  EXPECT_FALSE(entities::is_deleted(*t, entry));
  EXPECT_EQ(series::live_successor(*t, id), next);

  // A comment on the successor, or an edit, keeps the completion.
  for (bool comment : {true, false}) {
    auto u = TestStore();
    // Due at kNov15, so the completion is not late and there is no log entry to withdraw. What
    // decides the refusal is the change to the successor alone.
    const std::string x = recurring(*u, kNov15);
    ASSERT_OK(status::set_status(*u, x, "done"));
    const std::string n = series::successor_id(*u, x);
    u.clock->advance(1000);
    if (comment) {
      ASSERT_OK(comments::comment(*u, n, "participant-orvane", "started"));
    } else {
      put(*u, n, {{"title", json::Value("Water the roses")}});
    }
    // Taken after the comment or edit, so the comparison below covers just the refused call: it
    // must not clear the completion or reopen the item halfway.
    const std::size_t before = u->log().size();
    auto refused = status::set_status(*u, x, "ready");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::NextOccurrenceTouched);
    EXPECT_EQ(refused.error().message(), Error::next_occurrence_touched(u->get_item(n)->short_id).message());
    EXPECT_EQ(u->log().size(), before);
  }
}

// ------------------------------------------------------------- batches

TEST(CompleteOccurrence, InsideAnOpenBatchEveryFactJoinsItAndTheBatchStaysOpen) {
  auto t = TestStore();
  // One late item and one that is on time, so the batch has to take in a log entry as well as two
  // successors.
  const std::string id = recurring(*t, kNov11);
  const std::string plain = recurring(*t, kNov15);
  std::optional<std::string> outer;
  // Both items are already in the log at this point. Their creation belongs to earlier batches and
  // must stay out of the loop that checks every fact from here on.
  const std::size_t from = t->log().size();
  auto r = t->in_batch([&]() -> Result<void> {
    outer = t->batch();
    // A failure leaves the lambda with the error, so the checks after in_batch() report it instead
    // of going on with half of the work.
    ORV_TRY(status::set_status(*t, id, "done"));
    EXPECT_EQ(t->batch(), outer) << "the nested creation kept the open batch";
    ORV_TRY(status::set_status(*t, plain, "done"));
    EXPECT_EQ(t->batch(), outer);
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(t->batch().has_value());
  // Without this check the loop below could pass for the wrong reason: an empty `outer` equals the
  // batch of a fact that has none.
  ASSERT_TRUE(outer.has_value());
  for (std::size_t i = from; i < t->log().size(); ++i) EXPECT_EQ(t->log().at(i).bat, outer) << t->log().at(i).a;
  // Two successors, two ids, both made.
  EXPECT_NE(series::successor_id(*t, id), series::successor_id(*t, plain));
  EXPECT_TRUE(entities::is_item(*t, series::successor_id(*t, id)));
  EXPECT_TRUE(entities::is_item(*t, series::successor_id(*t, plain)));
}

// ------------------------------------------------------------- serving

TEST(CompleteOccurrence, AJustCompletedSeriesWaitsTenMinutesForAgents) {
  auto t = TestStore();
  add_participant(*t, "bot", "Bot", "agent");
  BaseFields f;
  f.title = "Check the backups";
  f.executor = Executor::agent();
  // Three hours before kNow with an hourly rule, so the item is already due and completing it
  // moves the series to a slot near the present, not to the next day.
  f.due = time::When::fixed(kNow - 3 * 3'600'000, kNow - 3 * 3'600'000);
  f.recurrence = Recurrence{1, RecurrenceUnit::Hour, RecurrenceBase::Due, {}};
  auto id = create::create_item_with(*t, ItemType::Task, f);
  ASSERT_OK(id);
  // The moment is passed in, so the feed can be read at several times without moving the store's
  // clock. The completion stays at kNow throughout.
  auto in_feed = [&](std::string_view want, std::int64_t at) {
    for (const auto& s : serving::serving_feed(*t, t->caller(), "bot", {}, at))
      if (s.item.id == want) return true;
    return false;
  };
  EXPECT_TRUE(in_feed(*id, kNow));
  ASSERT_OK(status::set_status(*t, *id, "done"));
  const std::string next = series::successor_id(*t, *id);
  EXPECT_FALSE(in_feed(*id, kNow + 1000));
  EXPECT_FALSE(in_feed(next, kNow + 1000)) << "just completed";
  // 70 minutes after the completion. The ten minutes of waiting are over, and the extra hour makes
  // sure that the next hourly slot has come too, so neither can keep the item out of the feed.
  EXPECT_TRUE(in_feed(next, kNow + 10 * 60'000 + 3'600'000));
}

// ------------------------------------------------------------- occurrence texts

TEST(OccurrenceTexts, LocalTextRetargetAndSuccessorAvailable) {
  EXPECT_EQ(instances::local_text(0, nullptr), "1970-01-01 00:00 UTC");
  // One millisecond before 1970 belongs to the minute 23:59 of the day before. Rounding towards
  // zero would give 00:00 on 1 January, so negative times have to be rounded down.
  EXPECT_EQ(instances::local_text(-1, nullptr), "1969-12-31 23:59 UTC");
  EXPECT_EQ(instances::local_text(wall(2026, 3, 1, 9, 5), nullptr), "2026-03-01 09:05 UTC");
  EXPECT_EQ(instances::local_text(wall(2026, 7, 1, 9, 5), zone("Europe/Paris")), "2026-07-01 11:05");
  // A time too far off to be written as a date comes out as its plain number.
  EXPECT_EQ(instances::local_text(std::numeric_limits<std::int64_t>::max(), nullptr), "9223372036854775807");

  // `value` is a time held by item "a", which is followed by "b". `retargeted` is that value with
  // references to "a" pointing at "b" and all else kept. `available` is the successor's version,
  // in which a fixed start up to the anchor becomes an offset from its own due time: start 2 with
  // anchor 5 gives -3, and start 5 gives 0. A start after the anchor, such as 7, stays fixed, as
  // does a value with a period.
  struct Case {
    const char* name;
    const char* value;
    std::int64_t anchor;
    const char* retargeted;
    const char* available;
  };
  const Case cases[] = {
      {"fixed, no item", R"({"type":"fixed","start":5,"end":9})", 5, R"({"type":"fixed","start":5,"end":9})",
       R"({"type":"reference","item":"b","output":"due","offset_ms":0,"window":{"earlier_ms":0,"later_ms":0}})"},
      {"fixed before the anchor", R"({"type":"fixed","start":2,"end":9})", 5, R"({"type":"fixed","start":2,"end":9})",
       R"({"type":"reference","item":"b","output":"due","offset_ms":-3,"window":{"earlier_ms":0,"later_ms":0}})"},
      {"fixed after the anchor", R"({"type":"fixed","start":7,"end":9})", 5, R"({"type":"fixed","start":7,"end":9})",
       R"({"type":"fixed","start":7,"end":9})"},
      {"fixed with a period", R"({"type":"fixed","start":2,"end":9,"period":"week"})", 5,
       R"({"type":"fixed","start":2,"end":9,"period":"week"})", R"({"type":"fixed","start":2,"end":9,"period":"week"})"},
      {"reference to the item",
       R"({"type":"reference","item":"a","output":"due","offset_ms":-60,"window":{"earlier_ms":0,"later_ms":0}})", 5,
       R"({"type":"reference","item":"b","output":"due","offset_ms":-60,"window":{"earlier_ms":0,"later_ms":0}})",
       R"({"type":"reference","item":"b","output":"due","offset_ms":-60,"window":{"earlier_ms":0,"later_ms":0}})"},
      {"reference to another item", R"({"type":"reference","item":"c","output":"result","offset_ms":0})", 5,
       R"({"type":"reference","item":"c","output":"result","offset_ms":0})",
       R"({"type":"reference","item":"c","output":"result","offset_ms":0})"},
      {"not a time", R"("soon")", 5, R"("soon")", R"("soon")"},
  };
  for (const Case& c : cases) {
    // Neither function may reject a value it does not understand: the "soon" row has to come back
    // unchanged from both.
    EXPECT_TRUE(json::equal(instances::retarget(J(c.value), "a", "b"), J(c.retargeted))) << c.name;
    EXPECT_TRUE(json::equal(instances::successor_available("a", "b", c.anchor, J(c.value)), J(c.available)))
        << c.name << ": " << json::write(instances::successor_available("a", "b", c.anchor, J(c.value)));
  }
}

// ------------------------------------------------------------- series reads

TEST(SeriesReads, SuccessorIdsChainsAndExecution) {
  auto a = TestStore("dev-a");
  auto b = TestStore("dev-b");
  // fold() takes the device, its sequence number and the time ahead of the entity, attribute and
  // value. Both stores get the very same fact, as after a sync, though they run as different
  // devices. The ids must agree, or two devices completing "x" offline would create two
  // successors.
  for (Store* s : {a.store.get(), b.store.get()}) fold(*s, "dev-z", 1, 1234, "x", "kind", json::Value("item"));
  EXPECT_EQ(series::successor_id(*a, "x"), series::successor_id(*b, "x"));
  EXPECT_NE(series::successor_id(*a, "x"), series::successor_id(*a, "y"));
  // Nothing was written about this entity, and it still gets a full id of 36 characters, the
  // length of a UUID in text form.
  EXPECT_EQ(series::successor_id(*a, "no-kind").size(), 36u);

  // Each row adds one attribute to the same plain task. Whether an item chains and how it is run
  // are separate answers: a custom script stops the chain without showing up as `script`, while an
  // agent executor leaves the chain alone. The two legacy executor forms are read as their present
  // counterparts: "code" as a script, and "prompt" as an agent with a prompt.
  struct Case {
    const char* name;
    const char* attr;
    const char* value;
    bool chains;
    const char* prompt;  // nullptr: none
    bool agent;
    bool script;
  };
  const Case cases[] = {
      {"plain", nullptr, nullptr, true, nullptr, false, false},
      {"system list", "list", R"("list-system")", false, nullptr, false, false},
      {"custom script", "custom_script", R"("x.sh")", false, nullptr, false, false},
      {"script", "script", R"({"function":"f","params":{}})", false, nullptr, false, true},
      {"legacy code executor", "executor", R"({"type":"code","function":"f","params":null})", false, nullptr, false,
       true},
      {"agent executor", "executor", R"({"type":"agent"})", true, nullptr, true, false},
      {"legacy prompt executor", "executor", R"({"type":"prompt","prompt":"do it"})", true, "do it", true, false},
      {"blank prompt", "prompt", R"("  ")", true, nullptr, false, false},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    const std::string id = recurring(*t, kNov15);
    if (c.attr) put(*t, id, {{c.attr, J(c.value)}});
    EXPECT_EQ(series::chains(*t, id), c.chains) << c.name;
    const series::Execution e = series::execution(*t, id);
    EXPECT_EQ(e.prompt.has_value(), c.prompt != nullptr) << c.name;
    // The comparison above does not stop the test, so the prompt is checked again here before it
    // is read.
    if (c.prompt && e.prompt) {
      EXPECT_EQ(*e.prompt, c.prompt) << c.name;
    }
    EXPECT_EQ(e.executor.kind == Executor::Kind::Agent, c.agent) << c.name;
    EXPECT_EQ(e.script.has_value(), c.script) << c.name;
  }
  // A prompt that is a number hides the legacy prompt.
  auto t = TestStore();
  const std::string id = recurring(*t, kNov15);
  // The separate `prompt` attribute takes precedence simply by being there, even when its value is
  // no text. The result is no prompt, not a fall back to "do it".
  put(*t, id, {{"executor", J(R"({"type":"prompt","prompt":"do it"})")}, {"prompt", json::Value(3)}});
  EXPECT_FALSE(series::execution(*t, id).prompt.has_value());
}

TEST(SeriesReads, PriorRecordsAndTheirFolding) {
  auto t = TestStore();
  put(*t, "x", {{"kind", json::Value("item")},
                {"series_prior", J(R"({"count":5,"occurrence":100,"done_at":150})")},
                {"completion/200", J(R"({"done_at":260})")}});
  // The record an item would hand to its successor: its own prior record plus its completions.
  // Five before it and the one at 200 make six, with 200 and its done_at of 260 as the latest.
  ASSERT_TRUE(series::prior_after(*t, "x").has_value());
  EXPECT_TRUE(json::equal(series::prior_after(*t, "x")->to_json(), J(R"({"count":6,"occurrence":200,"done_at":260})")));

  put(*t, "p", {{"kind", json::Value("item")}, {"completion/10", J(R"({"done_at":11})")}});
  put(*t, "q", {{"kind", json::Value("item")},
                {"completion/10", J(R"({"done_at":99})")},
                {"completion/20", J(R"({"done_at":21})")},
                {"series_prior", J(R"({"count":0,"occurrence":1,"done_at":1})")}});
  put(*t, "s", {{"kind", json::Value("item")}, {"completion/30", J(R"({"done_at":31})")}});
  // Counts distinct occurrences over all the items. 10 is found on both "p" and "q" and counts
  // once, and 20 is the second and latest, so the result is 2, 20 and 21. The completion at 30
  // belongs to the surviving item "s" itself and is left out. The record on "q" with a count of 0
  // adds nothing.
  auto p = series::migration_prior(*t, {"p", "q", "s"}, "s");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(json::equal(p->to_json(), J(R"({"count":2,"occurrence":20,"done_at":21})")));
  EXPECT_FALSE(series::migration_prior(*t, {"s"}, "s").has_value());

  ASSERT_OK(series::fold_prior(*t, {"p", "q"}, "s"));
  EXPECT_TRUE(json::equal(value(*t, "s", "series_prior"), p->to_json()));
  const std::size_t before = t->log().size();
  // Folding the same items in again must not count them twice, and an empty list changes nothing.
  // The repair pass runs repeatedly over the same store, so both have to be free of writes.
  ASSERT_OK(series::fold_prior(*t, {"p", "q"}, "s"));
  ASSERT_OK(series::fold_prior(*t, {}, "s"));
  EXPECT_EQ(t->log().size(), before);
}

TEST(SeriesReads, TheActiveItemOfFormerOccurrences) {
  auto t = TestStore();
  const std::string id = recurring(*t, kNov15);
  EXPECT_EQ(series::migration_active(*t, id), id);
  // The question is asked of the same id before and after: while the item is open it is its own
  // answer, and once it is closed the answer is the open item its chain leads to.
  ASSERT_OK(status::set_status(*t, id, "done"));
  const std::string next = series::successor_id(*t, id);
  EXPECT_EQ(series::migration_active(*t, id), next);
  // A closed item without a successor leads nowhere.
  put(*t, "c", {{"kind", json::Value("item")}, {"status", json::Value("done")}});
  EXPECT_FALSE(series::migration_active(*t, "c").has_value());
  // A former template: the highest former instance whose `instance_of` no
  // longer wins with a text; one that still names it is left aside.
  put(*t, "tpl", {{"kind", json::Value("item")}, {"deleted", json::Value(true)}});
  put(*t, next, {{"instance_of", json::Value("tpl")}});
  // The null wins, so `next` no longer names the template, but the earlier fact stays in the log
  // and shows that it once did. Both writes are needed to make a former instance.
  put(*t, next, {{"instance_of", json::Value()}});
  // Its occurrence of 9 is higher than the 1 of `next`, so it would be chosen if the number alone
  // decided.
  put(*t, "still", {{"kind", json::Value("item")}, {"instance_of", json::Value("tpl")}, {"occurrence", json::Value(9)}});
  EXPECT_EQ(series::migrated_head(*t, "tpl"), next);
  EXPECT_EQ(series::migration_active(*t, "tpl"), next);
}

// ------------------------------------------------------------- the repair pass

// A series split by an older writer: two open occurrences after one closed
// item, all written long ago by another device.
struct SplitSeries {
  std::int64_t t1 = kNow - 10 * kDay;
  // The sequence starts again at each call, so two stores written from the same object hold
  // identical facts. The times rise from t1 to t1 + 7, and a repair is expected to place its own
  // facts right after the last of them.
  void write(Store& s) {
    const std::string rule = json::write(daily().to_json());
    const std::string due = json::write(time::When::fixed(kNov11, kNov11).to_json());
    std::uint64_t seq = 0;
    // `v` is JSON text and gets parsed, which is why strings carry their own quotes while the
    // occurrence number is written as a bare 1.
    auto f = [&](std::string e, std::string a, std::string v, std::int64_t ts) {
      fold(s, "dev-old", ++seq, ts, std::move(e), std::move(a), J(v));
    };
    for (const char* e : {"first", "split-1", "split-2"}) {
      f(e, "kind", R"("item")", t1);
      f(e, "type", R"("task")", t1);
      f(e, "recurrence", rule, t1);
      f(e, "due", due, t1);
    }
    f("first", "status", R"("done")", t1 + 1);
    // This completion stays on "first" and is not part of the merged record: the test below
    // expects a count of 1, for the day completed on "split-1".
    f("first", "completion/" + std::to_string(kNov11), R"({"done_at":5})", t1 + 1);
    for (const char* e : {"split-1", "split-2"}) {
      f(e, "previous", R"("first")", t1 + 2);
      f(e, "occurrence", "1", t1 + 2);
      f(e, "status", R"("ready")", t1 + 2);
    }
    // One device had completed the next day on its copy.
    f("split-1", "completion/" + std::to_string(kNov11 + kDay), R"({"done_at":6})", t1 + 3);
    // The latest fact of the whole series. It puts the repair at t1 + 8.
    f("split-2", "title", R"("later edit")", t1 + 7);
  }
};

TEST(RepairSeries, MergesASplitSeriesAtTheHistoricTimeAndOnlyOnce) {
  auto t = TestStore();
  SplitSeries split;
  split.write(*t);
  const std::size_t from = t->log().size();
  series_repair::ensure_recurring_instances(*t);
  EXPECT_TRUE(series_repair::migration_errors(*t).empty());
  // The later item survives and takes in the history; the other goes.
  EXPECT_TRUE(entities::is_deleted(*t, "split-1"));
  EXPECT_FALSE(entities::is_deleted(*t, "split-2"));
  EXPECT_TRUE(json::equal(value(*t, "split-2", "series_prior"),
                          J(R"({"count":1,"occurrence":)" + std::to_string(kNov11 + kDay) + R"(,"done_at":6})")));
  // Makes sure that the repair wrote something; otherwise the loop would have nothing to check and
  // would pass.
  ASSERT_GT(t->log().size(), from);
  for (std::size_t i = from; i < t->log().size(); ++i) {
    const Fact& f = t->log().at(i);
    EXPECT_EQ(f.ts, split.t1 + 8) << f.e << " " << f.a << ": just after the facts it corrects, not at the clock";
    EXPECT_EQ(f.by, "participant-orvane");
  }
  // A later change from any device still wins over the repair.
  fold(*t, "dev-c", 1, split.t1 + 9, "split-1", "deleted", json::Value(false));
  EXPECT_FALSE(entities::is_deleted(*t, "split-1"));

  // A second pass over repaired facts writes nothing.
  auto u = TestStore();
  split.write(*u);
  series_repair::ensure_recurring_instances(*u);
  const std::size_t after = u->log().size();
  series_repair::ensure_recurring_instances(*u);
  EXPECT_EQ(u->log().size(), after);
}

// A rule is copied from each item to its successor, one step at a time along the chain, until an
// item with a newer rule of its own takes over. Each copy is stamped one millisecond after the
// fact it copies. A change at kNow + 100 therefore reaches `next` at + 101 and `third` at + 102;
// with the own edit at + 200, `third` gets its copy at + 201.
TEST(RepairSeries, RuleChangesFollowTheChainUnlessTheSuccessorHasItsOwn) {
  const Recurrence weekly{1, RecurrenceUnit::Week, RecurrenceBase::Due, {}};
  const Recurrence monthly{1, RecurrenceUnit::Month, RecurrenceBase::Due, {}};
  for (bool own_edit : {false, true}) {
    auto t = TestStore();
    const std::string id = recurring(*t, kNov15);
    ASSERT_OK(status::set_status(*t, id, "done"));
    const std::string next = series::successor_id(*t, id);
    ASSERT_OK(status::set_status(*t, next, "done"));
    const std::string third = series::successor_id(*t, next);
    // The first item's rule is changed after it closed; the second may have
    // a newer rule of its own.
    fold(*t, "dev-z", 1, kNow + 100, id, "recurrence", weekly.to_json());
    if (own_edit) fold(*t, "dev-z", 2, kNow + 200, next, "recurrence", monthly.to_json());
    series_repair::ensure_recurring_instances(*t);
    const Recurrence want = own_edit ? monthly : weekly;
    EXPECT_EQ(series::recurrence_of(*t, next), want) << own_edit;
    EXPECT_EQ(series::recurrence_of(*t, third), want) << own_edit << ": reached in the same pass";
    // The copy notes the item it was taken from, which is the direct predecessor and not the item
    // where the change began. This is what tells a copied rule from an edit.
    EXPECT_EQ(text_of(*t, third, "rule_from"), next);
    EXPECT_EQ(series::own_rule_edit(*t, third), nullptr) << "a copy is no edit of its own";
    EXPECT_EQ(t->log().winner(third, "recurrence")->ts, own_edit ? kNow + 201 : kNow + 102);
    const std::size_t after = t->log().size();
    series_repair::ensure_recurring_instances(*t);
    EXPECT_EQ(t->log().size(), after);
  }
}

// In the older form a template held the rule and the shared fields, and its instances pointed to
// it with `instance_of`. The repair moves all of this into the one open instance, clears its
// pointer, and deletes the template, after which the series continues as a chain.
TEST(RepairSeries, MigratesATemplateIntoItsSurvivingInstance) {
  auto t = TestStore();
  const std::int64_t t1 = kNow - 20 * kDay;
  std::uint64_t seq = 0;
  auto f = [&](std::string e, std::string a, std::string v, std::int64_t ts = 0) {
    // A time of 0 stands for t1, so that just the facts that need another time have to give one.
    fold(*t, "dev-old", ++seq, ts ? ts : t1, std::move(e), std::move(a), J(v));
  };
  const std::string rule = json::write(daily().to_json());
  f("tpl", "kind", R"("item")");
  f("tpl", "type", R"("task")");
  f("tpl", "template", "true");
  f("tpl", "recurrence", rule);
  // The template refers to itself here. Copied as it is, the due time would hang on a deleted
  // item, so the reference is turned towards the surviving instance.
  f("tpl", "due", R"({"type":"reference","item":"tpl","output":"available","offset_ms":0})");
  f("tpl", "description", R"("From the template")");
  f("tpl", "alert/email", "true");
  // Switched off on the template, so it is no member of the set and the instance ends up with
  // "email" alone.
  f("tpl", "alert/sms", "false");
  f("tpl", "completion/7", R"({"done_at":8,"note":"kept"})");
  f("tpl", "completion/9", R"({"done_at":10})");
  for (const char* e : {"inst-1", "inst-2"}) {
    f(e, "kind", R"("item")");
    f(e, "type", R"("task")");
    f(e, "instance_of", R"("tpl")");
  }
  f("inst-1", "occurrence", "1");
  // Ties this instance to the template's completion/7. Nothing ties an instance to completion/9.
  f("inst-1", "occurrence_start", "7");
  f("inst-1", "status", R"("done")");
  f("inst-2", "occurrence", "2");
  // A description of nothing but spaces counts as missing, so the template's text replaces it.
  // Written at t1 + 3, it is also the latest fact here, which is why the repair's facts are
  // expected at t1 + 4.
  f("inst-2", "description", R"("   ")", t1 + 3);

  auto migrated = series_repair::ensure_recurring_instances(*t);
  EXPECT_EQ(migrated, std::vector<std::string>{"tpl"});
  EXPECT_TRUE(series_repair::migration_errors(*t).empty());
  EXPECT_TRUE(entities::is_deleted(*t, "tpl"));
  EXPECT_FALSE(entities::is_deleted(*t, "inst-2"));
  EXPECT_EQ(series::recurrence_of(*t, "inst-2"), daily());
  EXPECT_TRUE(json::equal(value(*t, "inst-2", "due"),
                          J(R"({"type":"reference","item":"inst-2","output":"available","offset_ms":0})")));
  EXPECT_EQ(text_of(*t, "inst-2", "description"), "From the template");
  EXPECT_EQ(entities::members(*t, "inst-2", "alert/"), std::vector<std::string>{"email"});
  EXPECT_TRUE(value(*t, "inst-2", "instance_of").is_null());
  // Found from the history of `instance_of`, since its current value is null by now.
  EXPECT_EQ(series::former_template(*t, "inst-2"), "tpl");
  // The closed instance got the template's completion whole; the one no
  // instance stands for went to the first entry.
  EXPECT_TRUE(json::equal(value(*t, "inst-1", "completion/7"), J(R"({"done_at":8,"note":"kept"})")));
  EXPECT_TRUE(json::equal(value(*t, "inst-1", "completion/9"), J(R"({"done_at":10})")));
  EXPECT_TRUE(json::equal(value(*t, "inst-2", "series_prior"), J(R"({"count":2,"occurrence":9,"done_at":10})")));
  for (const Fact& x : t->log().facts_of("inst-2"))
    if (x.dev == "dev-a") {
      EXPECT_EQ(x.ts, t1 + 4) << x.a;
    }

  const std::size_t after = t->log().size();
  EXPECT_TRUE(series_repair::ensure_recurring_instances(*t).empty());
  EXPECT_EQ(t->log().size(), after);
}

// The repair has to tell apart a template that is still in use, one that is finished and one that
// is already gone. An open template stays even without a live instance, because deleting it would
// end the series. A closed one gets its deletion and nothing else. A deleted one whose instances
// lead to no open item is left alone.
TEST(RepairSeries, TemplatesThatNeedNothingOrOnlyTheirDeletion) {
  struct Case {
    const char* name;
    const char* template_status;
    bool template_deleted;
    const char* instance_status;
    bool migrated;
    bool deleted_after;
  };
  const Case cases[] = {
      {"open template, no live instance", "ready", false, "done", false, false},
      {"closed template, no live instance", "done", false, "done", true, true},
      {"deleted template, nothing active", "done", true, "done", false, true},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    std::uint64_t seq = 0;
    auto f = [&](std::string e, std::string a, json::Value v) { fold(*t, "dev-old", ++seq, kNow - kDay, e, a, v); };
    f("tpl", "kind", json::Value("item"));
    f("tpl", "status", json::Value(c.template_status));
    f("tpl", "recurrence", daily().to_json());
    if (c.template_deleted) f("tpl", "deleted", json::Value(true));
    f("inst", "kind", json::Value("item"));
    f("inst", "instance_of", json::Value("tpl"));
    f("inst", "status", json::Value(c.instance_status));
    const std::size_t before = t->log().size();
    const auto migrated = series_repair::ensure_recurring_instances(*t);
    EXPECT_EQ(!migrated.empty(), c.migrated) << c.name;
    EXPECT_EQ(entities::is_deleted(*t, "tpl"), c.deleted_after) << c.name;
    // Exactly one added fact for a migrated template: the deletion, with nothing written on the
    // instance.
    EXPECT_EQ(t->log().size(), before + (c.migrated ? 1 : 0)) << c.name;
  }
}

// The state after a migration that copied everything and did not get as far as deleting the
// template. Running it again must finish the job without writing the same values onto the instance
// a second time.
TEST(RepairSeries, AnInstanceHoldingEverythingAlreadyGetsNothingButTheTemplateGoes) {
  auto t = TestStore();
  std::uint64_t seq = 0;
  auto f = [&](std::string e, std::string a, json::Value v) { fold(*t, "dev-old", ++seq, kNow - kDay, e, a, v); };
  f("tpl", "kind", json::Value("item"));
  f("tpl", "recurrence", daily().to_json());
  f("tpl", "due", J(R"({"type":"reference","item":"other","output":"result","offset_ms":0})"));
  f("inst", "kind", json::Value("item"));
  f("inst", "instance_of", json::Value("tpl"));
  // Same time as the fact before it but a higher sequence number, which makes the null the winner.
  f("inst", "instance_of", json::Value());
  f("inst", "recurrence", daily().to_json());
  f("inst", "due", J(R"({"type":"reference","item":"other","output":"result","offset_ms":0})"));
  const std::size_t before = facts_of(*t, "inst").size();
  EXPECT_EQ(series_repair::ensure_recurring_instances(*t), std::vector<std::string>{"tpl"});
  EXPECT_EQ(facts_of(*t, "inst").size(), before);
  EXPECT_TRUE(entities::is_deleted(*t, "tpl"));
}

// Two open items claim the series here: "head", which had already been migrated, and the successor
// of "left", an instance that went on by itself. The migrated one is kept, and the other is
// deleted once its history is taken over.
TEST(RepairSeries, ADeletedTemplateKeepsTheItemItsMigratedHeadLeadsTo) {
  auto t = TestStore();
  std::uint64_t seq = 0;
  auto f = [&](std::string e, std::string a, json::Value v, std::int64_t ts = kNow - 5 * kDay) {
    fold(*t, "dev-old", ++seq, ts, e, a, v);
  };
  f("tpl", "kind", json::Value("item"));
  f("tpl", "deleted", json::Value(true));
  f("tpl", "completion/1", J(R"({"done_at":2})"));
  // The migrated head: a former instance that no longer names the template
  // and still carries the rule; and an instance left behind whose own
  // chain went on.
  for (const char* e : {"head", "left"}) {
    f(e, "kind", json::Value("item"));
    f(e, "instance_of", json::Value("tpl"));
    f(e, "recurrence", daily().to_json());
    f(e, "due", time::When::fixed(kNov15, kNov15).to_json());
  }
  f("head", "occurrence", json::Value(3));
  f("head", "instance_of", json::Value(), kNow - 4 * kDay);
  f("left", "status", json::Value("done"));
  f("left", "completion/5", J(R"({"done_at":6})"));
  // The old device's successor is written under the id the store itself would give it, so "left"
  // leads to it just as if it had been completed here.
  const std::string next = series::successor_id(*t, "left");
  f(next, "kind", json::Value("item"));
  f(next, "previous", json::Value("left"));
  f(next, "recurrence", daily().to_json());
  f(next, "due", time::When::fixed(kNov15, kNov15).to_json());
  f(next, "list", json::Value("list-system"));  // not chaining: no merge of its own
  // The rest of the test relies on this choice. "left" still names the template, so it cannot be
  // the head.
  ASSERT_EQ(series::migrated_head(*t, "tpl"), "head");

  EXPECT_EQ(series_repair::ensure_recurring_instances(*t), std::vector<std::string>{"tpl"});
  EXPECT_FALSE(entities::is_deleted(*t, "head"));
  EXPECT_TRUE(entities::is_deleted(*t, next));
  // One completion from the template at 1 and one from "left" at 5 make a count of 2, with the
  // later one as the latest occurrence.
  EXPECT_TRUE(json::equal(value(*t, "head", "series_prior"), J(R"({"count":2,"occurrence":5,"done_at":6})")));
  const std::size_t after = t->log().size();
  series_repair::ensure_recurring_instances(*t);
  EXPECT_EQ(t->log().size(), after);
}

// The survivor is chosen by occurrence number first, then by the latest creation, then by the
// greatest id. The last step leaves no ties, so devices that repair the same facts separately keep
// the same item.
TEST(RepairSeries, OfThreeOpenItemsTheHighestSurvives) {
  struct Case {
    const char* name;
    std::uint32_t ranks[3];
    std::int64_t created[3];
    const char* survivor;
  };
  const Case cases[] = {
      {"highest rank", {3, 1, 2}, {10, 30, 20}, "o-a"},
      {"same rank, latest creation", {2, 2, 2}, {10, 30, 20}, "o-b"},
      {"same rank and creation, greatest id", {2, 2, 2}, {10, 10, 10}, "o-c"},
  };
  for (const Case& c : cases) {
    auto t = TestStore();
    std::uint64_t seq = 0;
    fold(*t, "dev-old", ++seq, 1, "root", "kind", json::Value("item"));
    fold(*t, "dev-old", ++seq, 1, "root", "status", json::Value("done"));
    const char* ids[3] = {"o-a", "o-b", "o-c"};
    for (int i = 0; i < 3; ++i) {
      // All facts of an item share one time, so `created` is both when it was created and when it
      // last changed.
      auto f = [&](std::string a, json::Value v) { fold(*t, "dev-old", ++seq, c.created[i], ids[i], a, v); };
      f("kind", json::Value("item"));
      f("previous", json::Value("root"));
      f("occurrence", json::Value(c.ranks[i]));
      f("recurrence", daily().to_json());
      f("due", time::When::fixed(kNov15, kNov15).to_json());
    }
    series_repair::ensure_recurring_instances(*t);
    for (const char* id : ids) EXPECT_EQ(entities::is_deleted(*t, id), std::string(id) != c.survivor) << c.name << " " << id;
  }
}

TEST(RepairSeries, AFailedWriteIsRecordedAndThePassGoesOn) {
  auto t = TestStore();
  SplitSeries split;
  split.write(*t);
  // Set after the split series is in place, so it is the repair that runs into the failure.
  t.journal->fail_with(Error::journal("disk full"));
  // The error is not returned: the result lists migrated templates, and there are none. What went
  // wrong has to be read from migration_errors(), which files it under the name of the repair
  // step.
  EXPECT_TRUE(series_repair::ensure_recurring_instances(*t).empty());
  ASSERT_EQ(series_repair::migration_errors(*t).count("split series"), 1u);
  EXPECT_EQ(series_repair::migration_errors(*t).at("split series"), Error::journal("disk full").message());
  // A failed write must not show in the store, or it would hold a deletion that the journal does
  // not.
  EXPECT_FALSE(entities::is_deleted(*t, "split-1"));
  // The next pass repairs and keeps only its own failures.
  t.journal->fail_with(std::nullopt);
  series_repair::ensure_recurring_instances(*t);
  EXPECT_TRUE(series_repair::migration_errors(*t).empty());
  EXPECT_TRUE(entities::is_deleted(*t, "split-1"));
}

TEST(RepairSeries, OpeningTheStoreRepairsWhatTheJournalHolds) {
  auto t = TestStore();
  SplitSeries split;
  split.write(*t);
  // No repair is called in this test. Opening the store runs it, so the split series is already
  // merged when the first read happens.
  auto s = TestStore::reopen(*t, "dev-b");
  EXPECT_TRUE(entities::is_deleted(*s, "split-1"));
  EXPECT_FALSE(entities::is_deleted(*s, "split-2"));
}

// Two processes over one journal folder, each taking in what the other
// appended: repairs must settle instead of answering each other forever.
TEST(RepairSeries, TwoProcessesOverOneJournalSettle) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder, and the folder is
  // emptied first in case an earlier process with that id left something behind.
  const fs::path dir = fs::temp_directory_path() / ("orvane-series-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto a = Store::open("dev-a", std::make_unique<FileJournal>(dir.string()), std::make_unique<FixedClock>(kNow));
    ASSERT_OK(a);
    Store& sa = **a;
    // A closed template whose two former instances lead to two live items
    // that run a script (which keep no chain, so nothing merges them).
    const std::string rule = json::write(daily().to_json());
    const std::string script = R"({"function":"f","params":null})";
    put(sa, "tpl", {{"kind", json::Value("item")}, {"status", json::Value("done")}});
    for (const char* i : {"i1", "i2"}) {
      put(sa, i, {{"kind", json::Value("item")}, {"instance_of", json::Value("tpl")}, {"status", json::Value("done")}});
      const std::string s = series::successor_id(sa, i);
      put(sa, s, {{"kind", json::Value("item")}, {"previous", json::Value(i)}, {"recurrence", J(rule)},
                  {"due", time::When::fixed(kNov15, kNov15).to_json()}, {"script", J(script)}});
    }
    series_repair::ensure_recurring_instances(sa);
    EXPECT_TRUE(entities::is_deleted(sa, "tpl"));

    auto b = Store::open("dev-b", std::make_unique<FileJournal>(dir.string()), std::make_unique<FixedClock>(kNow));
    ASSERT_OK(b);
    Store& sb = **b;
    // Taken after both stores have been opened and repaired, so whatever comes later is one
    // process reacting to the other.
    const std::size_t settled = sa.log().size();
    // Each refresh takes in what the other process appended. Were one repair to set off another,
    // the logs would grow with each round; four rounds give that time to show.
    for (int round = 0; round < 4; ++round) {
      ASSERT_OK(sa.refresh());
      ASSERT_OK(sb.refresh());
    }
    EXPECT_EQ(sa.log().size(), settled);
    EXPECT_EQ(sb.log().size(), settled);
    std::size_t deletions = 0;
    // Counts the facts themselves and not the winning value, since a template deleted twice would
    // look the same from outside.
    for (const Fact& f : sa.log().facts_of("tpl")) deletions += f.a == "deleted";
    EXPECT_EQ(deletions, 1u);
  }
  // Comes after the inner block, so both stores and their journals are closed before their folder
  // is removed.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::testing
