// Sessions and history: session labels, the served occurrence and closing
// a served item, taking in what other writers appended, the release notes
// a host gives the store, and an entity's change history.
#include "model/changelog.h"
#include "model/recurrence.h"
#include "store/activity/activity.h"
#include "store/caller_binding.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/serving/sessions.h"
#include "store/items/status.h"
#include "support/test_store.h"
#include "support/zones.h"
#include "store/releases/release_host.h"

namespace orvane::testing {
namespace {

// 24 * 60 * 60 * 1000 milliseconds. It equals the interval of the items made by recurring(), so
// kNov11 - kDay is the start of the occurrence before the one due at kNov11.
const std::int64_t kDay = 86400000;
const std::int64_t kNov15 = wall(2023, 11, 15, 9);  // after kNow
const std::int64_t kNov11 = wall(2023, 11, 11, 9);  // before kNow

// Each call builds a fresh Caller. Steps that depend on state gathered in a caller, such as a
// lock's token, have to share one object instead of calling this twice.
Caller in_session(std::string id = "s-1") {
  Caller c;
  c.set_author("participant-bot");
  c.set_session(std::move(id));
  c.set_session_mode(true);
  return c;
}

TEST(Sessions, LabelWritesOnlyChanges) {
  TestStore t;
  Caller none;
  // Without a session there is nothing to label.
  ASSERT_OK(t->as(none, [&] { return sessions::label_session(*t, "x"); }));
  // The call succeeds and still appends nothing, so callers without a session need no check of
  // their own.
  EXPECT_EQ(t->log().size(), 0u);

  Caller me = in_session();
  auto label = [&](std::string_view text) { return t->as(me, [&] { return sessions::label_session(*t, text); }); };
  // Blank on a session never labelled: a missing label counts as null.
  ASSERT_OK(label("   "));
  EXPECT_EQ(t->log().size(), 0u);
  // Blanks at both ends are cut, while the one after the comma stays. The first label also brings
  // the session's kind fact, hence two facts.
  ASSERT_OK(label("  Claude, queue Triage "));
  EXPECT_EQ(attrs(facts_of(*t, "session:s-1")), (std::vector<std::string>{"kind", "label"}));
  EXPECT_EQ(text_of(*t, "session:s-1", "label"), "Claude, queue Triage");
  // Compared with the stored, trimmed text, this is no change, so the count stays at two.
  ASSERT_OK(label("Claude, queue Triage"));
  EXPECT_EQ(facts_of(*t, "session:s-1").size(), 2u);
  // Clearing appends a third fact with a null value; the log keeps the old label and kind is not
  // written again.
  ASSERT_OK(label(""));
  EXPECT_EQ(attrs(facts_of(*t, "session:s-1")), (std::vector<std::string>{"kind", "label", "label"}));
  EXPECT_TRUE(reads::value_of(*t, "session:s-1", "label")->is_null());

  t.w("session:s-1", "surface", R"("claude")");
  EXPECT_EQ(sessions::session_surface(*t, "s-1"), std::optional<std::string>("claude"));
  EXPECT_EQ(sessions::session_surface(*t, "s-2"), std::nullopt);
}

// Only a JSON object whose start is an integer that fits in 64 signed bits counts. Everything else
// reads as "nothing served" and is not an error.
TEST(Sessions, ServedStartIsAWholeNumber) {
  TestStore t;
  Caller me = in_session();
  // 18446744073709551615 is 2^64 - 1, beyond the signed range; a careless conversion would turn it
  // into -1. Likewise 1.5 must not be cut to 1, nor the string "15" be parsed. Negative starts are
  // valid.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"({"start":1700000000000})", 1700000000000}, {R"({"start":-5})", -5},
      {R"({"start":1.5})", std::nullopt},            {R"({"start":"15"})", std::nullopt},
      {R"({"start":18446744073709551615})", std::nullopt}, {R"({"end":1})", std::nullopt},
      {R"(15)", std::nullopt},
  };
  // The cases write to the same attribute in turn, so a malformed value must also hide the valid
  // one before it: after -5, the 1.5 case has to give nullopt and not -5.
  for (const auto& [value, want] : cases) {
    t.w("session:s-1", "served:item-1", value);
    EXPECT_EQ(sessions::served_start(*t, me, "item-1"), want) << value;
  }
  EXPECT_EQ(sessions::served_start(*t, me, "item-2"), std::nullopt);
  // Outside a session the access point's own entity holds what it was served.
  t.w("session:dev-a", "served:item-1", R"({"start":7})");
  EXPECT_EQ(sessions::served_start(*t, Caller(), "item-1"), 7);
}

// Creates a daily task whose due time starts and ends at the same instant, with a script attribute
// on request. A failed creation is recorded by EXPECT_OK, which does not stop the test, and comes
// back as an empty id.
std::string recurring(Store& s, std::int64_t due, std::optional<std::string> script = {}) {
  BaseFields f;
  f.title = "Water the plants";
  f.due = time::When::fixed(due, due);
  f.recurrence = Recurrence{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
  auto r = create::create_item_with(s, ItemType::Task, f);
  EXPECT_OK(r);
  if (script) {
    EXPECT_OK(s.w1(*r, "script", J(*script)));
  }
  return r.ok() ? *r : std::string();
}

// Closing in session mode depends on the start that was served, not just on the item. The four
// cases cover both refusals, the repeat that succeeds without writing, and the ordinary close.
TEST(Sessions, CloseServedItem) {
  using status::CloseChoice;
  struct Case {
    const char* name;
    std::int64_t due;
    // With nullopt no served fact is written at all, so the close has only the item's current
    // occurrence to go by.
    std::optional<std::int64_t> served;  // the served start written first
    bool completed;                      // the served occurrence was completed already
    const char* error;                   // nullptr: success
    bool writes;
  };
  // In the first case the item is due at kNov11 but the session was served the day before, so the
  // starts differ and the close is refused. In the second, kNov15 lies after kNow. All the items
  // carry a script, and the last case closes with Ask all the same.
  const Case cases[] = {
      {"stale served start", kNov11, kNov11 - kDay, false,
       "invalid value for field “occurrence”: the served occurrence is no longer current", false},
      {"next occurrence to come, nothing served", kNov15, std::nullopt, false,
       "invalid value for field “occurrence”: the occurrence is not due yet", false},
      {"served occurrence completed already", kNov11, kNov11, true, nullptr, false},
      {"the served occurrence", kNov11, kNov11, false, nullptr, true},
  };
  for (const Case& c : cases) {
    TestStore t;
    const std::string id = recurring(*t, c.due, R"({"function":"backup","params":null})");
    Caller me = in_session();
    if (c.served) t.w("session:s-1", "served:" + id, R"({"start":)" + std::to_string(*c.served) + "}");
    // A completion is keyed by the start of its occurrence in milliseconds, so it must use the
    // served start to mark that very occurrence as done.
    if (c.completed) t.w(id, "completion/" + std::to_string(*c.served), R"({"done_at":1699000000000})");
    // Taken after the setup writes; otherwise the served and completion facts would count as
    // writes of the close.
    const std::size_t before = t->log().size();
    auto r = t->as(me, [&] { return sessions::close_served_item(*t, id, CloseChoice::Ask); });
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    } else {
      EXPECT_OK(r) << c.name;
    }
    // Checked for refusals too: an error must leave the log as it was.
    EXPECT_EQ(t->log().size() > before, c.writes) << c.name;
  }
}

// Every exit that leaves the item closed lets go of the session's own lock,
// the "completed already" one too; a refusal keeps it, and another
// session's lock is not this one's to release.
TEST(Sessions, CloseServedItemReleasesItsOwnLock) {
  using status::CloseChoice;
  // closes and lock_stays are separate because they don't always oppose each other: with another
  // session's lock the item closes and the lock stays.
  struct Case {
    const char* name;
    std::int64_t served;
    bool completed;
    const char* holder;  // the session holding the lock
    bool closes;
    bool lock_stays;
  };
  const Case cases[] = {
      {"the served occurrence", kNov11, false, "s-1", true, false},
      {"served occurrence completed already", kNov11, true, "s-1", true, false},
      {"another session's lock", kNov11, false, "s-2", true, true},
      {"stale served start", kNov11 - kDay, false, "s-1", false, true},
  };
  for (const Case& c : cases) {
    TestStore t;
    const std::string id = recurring(*t, kNov11, R"({"function":"backup","params":null})");
    // One call of the session takes the lock, the next closes: the lock's
    // token travels in the session's caller between the two.
    const bool own = std::string_view(c.holder) == "s-1";
    // The lock runs for 3,600,000 ms, one hour from the store's now, so that a missing lock at the
    // end means it was released and not that it ran out.
    auto lock = [&] { return locks::set_lock(*t, id, t->now() + 3'600'000); };
    // Another session takes its lock in a call of its own, before the closing session is bound, so
    // the closing caller never holds that token.
    if (!own) {
      ASSERT_OK(t->as(in_session(c.holder), lock)) << c.name;
    }
    // Locking and closing run under the one Caller bound here. A second in_session() would have
    // the same session id but not the token.
    auto r = t->as(in_session(), [&]() -> Result<void> {
      if (own) ORV_TRY(lock());
      t.w("session:s-1", "served:" + id, R"({"start":)" + std::to_string(c.served) + "}");
      if (c.completed) t.w(id, "completion/" + std::to_string(c.served), R"({"done_at":1699000000000})");
      // Guards the last check: without it, a lock that was never taken would look like one that
      // was released.
      EXPECT_TRUE(locks::lock_of(*t, id, t->now())) << c.name;
      return sessions::close_served_item(*t, id, CloseChoice::Ask);
    });
    EXPECT_EQ(r.ok(), c.closes) << c.name;
    // In the "completed already" case the completion was written by the setup, so there this shows
    // that it is kept; in the others it shows that the close recorded one.
    if (c.closes) {
      auto item = t->get_item(id);
      ASSERT_OK(item);
      EXPECT_FALSE(item->completions.empty()) << c.name;
    }
    EXPECT_EQ(locks::lock_of(*t, id, t->now()).has_value(), c.lock_stays) << c.name;
  }
}

TEST(Sessions, CloseServedItemOutsideASessionOrClosed) {
  TestStore t;
  const std::string id = make(*t, ItemType::Task, "Plain");
  // Outside session mode it is closing as ever, also for a recurring item.
  const std::string future = recurring(*t, kNov15);
  // No caller is bound here, so the checks on served occurrences don't apply.
  ASSERT_OK(sessions::close_served_item(*t, id, status::CloseChoice::Ask));
  EXPECT_EQ(status::status_of(*t, id), "done");
  // The same due time is refused as "not due yet" in session mode when nothing was served.
  EXPECT_OK(sessions::close_served_item(*t, future, status::CloseChoice::Ask));

  Caller me = in_session();
  const std::size_t before = t->log().size();
  // The item is done by now. Closing it again from a session succeeds and appends nothing, so a
  // repeated call does no harm.
  ASSERT_OK(t->as(me, [&] { return sessions::close_served_item(*t, id, status::CloseChoice::Ask); }));
  EXPECT_EQ(t->log().size(), before);
  auto missing = t->as(me, [&] { return sessions::close_served_item(*t, "nope", status::CloseChoice::Ask); });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::ItemNotFound);
}

TEST(Sessions, RefreshCountsWhatChangedTheLog) {
  TestStore t;
  // A second store under another access point stands in for the other process; its facts are
  // copied into the first store's journal by hand below.
  auto other = TestStore::reopen(*t, "dev-b");
  // Two processes over one journal: what the other appends comes in once.
  std::vector<Fact> appended;
  add_item(*other, "item-1", "From elsewhere");
  for (const Fact& f : facts_of(*other, "item-1")) appended.push_back(f);
  ASSERT_OK(t.journal->append(appended));
  auto n = t->refresh_from_journal();
  ASSERT_OK(n);
  // The three facts are the item's kind, type and title.
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(text_of(*t, "item-1", "title"), "From elsewhere");
  auto again = t->refresh_from_journal();
  ASSERT_OK(again);
  EXPECT_EQ(*again, 0u);
  // The facts already held are dropped when they come again.
  ASSERT_OK(t.journal->append(appended));
  // The journal does hand over three facts again. The count is of facts that changed the log, not
  // of facts read, so it is zero.
  EXPECT_EQ(*t->refresh_from_journal(), 0u);

  t.journal->fail_with(Error::journal("disk gone"));
  auto failed = t->refresh_from_journal();
  // A journal that can't be read gives its error, which a caller can tell apart from a count of
  // zero, meaning nothing new.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Journal);
}

TEST(Sessions, ReleaseNotes) {
  // The releases are out of order on purpose, with 0.3.0 before 0.2.1, so the result can't pass by
  // merely keeping or reversing the document's order.
  const std::string doc = R"({"releases":[
    {"version":"0.1.0","date":"2026-01-02","entries":[]},
    {"version":"0.3.0","date":"2026-03-02","entries":[{"shells":["web"],"en":"New","fr":"Nouveau"}]},
    {"version":"0.2.1","date":"2026-02-02","entries":[]},
    {"version":"1.0.0","date":"2027-01-02","entries":[]}],"unreleased":[]})";
  // The bound is inclusive: 0.3.0 itself stays, 1.0.0 is dropped, and the rest comes newest first.
  auto up_to = changelog::releases_up_to(doc, "0.3.0");
  ASSERT_OK(up_to);
  std::vector<std::string> versions;
  for (const auto& r : *up_to) versions.push_back(r.version);
  EXPECT_EQ(versions, (std::vector<std::string>{"0.3.0", "0.2.1", "0.1.0"}));

  // Exactly three numbers are accepted, each of one or more digits. A prefix, a fourth part, an
  // empty part or a trailing blank makes the whole text unreadable.
  const std::pair<const char*, bool> texts[] = {{"0.37.0", true}, {"10.2.33", true}, {"1.2", false},
                                                {"v1.2.3", false}, {"1.2.3.4", false}, {"1..3", false},
                                                {"1.2.3 ", false}};
  // The local name reads hides the reads namespace inside this loop.
  for (const auto& [v, reads] : texts) EXPECT_EQ(changelog::parse_version(v).has_value(), reads) << v;

  TestStore t;
  // The document is fine and only the version is bad, yet neither is stored.
  auto bad = release_host::set_release_notes(*t, doc, "1.2");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid value for field “changelog.version”: “1.2” is not X.Y.Z");
  EXPECT_FALSE(release_host::release_notes_text(*t));
  // Now the version is fine, but the release has no date or entries and the document no unreleased
  // list.
  ASSERT_FALSE(release_host::set_release_notes(*t, R"({"releases":[{"version":"1.0.0"}]})", "1.0.0").ok());
  // 0.37.0 is not among the document's releases: the version given need not be listed there.
  ASSERT_OK(release_host::set_release_notes(*t, doc, "0.37.0"));
  // Valid JSON, but an array where an object is needed.
  ASSERT_FALSE(release_host::set_release_notes(*t, "[]", "0.37.0").ok());
  // A refused document keeps the notes the store had.
  ASSERT_TRUE(release_host::release_notes_text(*t));
  EXPECT_EQ(release_host::release_notes_text(*t)->second, "0.37.0");
}

// Reads the kind through to_json, so the tests compare the word that is sent out, such as "changed
// title", and not the enum's name.
std::vector<std::string> kinds(const std::vector<ActivityEntry>& entries) {
  std::vector<std::string> out;
  for (const ActivityEntry& e : entries) out.push_back(e.to_json()["kind"].get<std::string>() + " " + e.field);
  return out;
}

TEST(Activity, ItemHistoryNewestFirst) {
  TestStore t;
  add_participant(*t, "participant-bot", "Bot", "agent");
  Caller bot = in_session();
  // The entry's key label is found in two steps: the session's key fact gives "key-1", then
  // agent_key/key-1 on the node gives "Laptop key".
  t.w("session:s-1", "label", R"("Claude, queue Triage")");
  t.w("session:s-1", "surface", R"("claude")");
  t.w("session:s-1", "key", R"("key-1")");
  t.w("node:home", "kind", R"("node")");
  t.w("node:home", "agent_key/key-1", R"({"name":"Laptop key","created_ms":1})");
  // Written outside the bot's session, which is why the creation entries carry no session further
  // down.
  add_item(*t, "item-1", "First");
  t->as(bot, [&] {
    EXPECT_OK(t->write("item-1", {{"title", text("Second")}, {"tag/home", json::Value(true)}}));
    // Of these three attributes only lock_by shows up in the history. The title is "Second"
    // already, and lock_until gets no entry of its own.
    EXPECT_OK(t->write("item-1", {{"title", text("Second")}, {"lock_by", text("lock:1")}, {"lock_until", json::Value(5)}}));
    // A tag set to false is reported as removed, and a status has a kind of its own instead of
    // "changed".
    EXPECT_OK(t->write("item-1", {{"tag/home", json::Value(false)}, {"status", text("done")}}));
    return 0;
  });
  // A log entry is an entity of its own that joins the item's history through its item attribute.
  // The deleted log-2 below leaves no trace there.
  put(*t, "log-1", {{"kind", text("log")}, {"item", text("item-1")}, {"author", text("participant-bot")},
                    {"text", text("deployed")}});
  put(*t, "log-2", {{"kind", text("log")}, {"item", text("item-1")}, {"text", text("gone")}, {"deleted", json::Value(true)}});

  auto a = activity::list_activity(*t, "item-1");
  ASSERT_OK(a);
  // Newest first; the facts of one write keep their order.
  EXPECT_EQ(kinds(*a), (std::vector<std::string>{"logged log", "removed tag/home", "status_changed status",
                                                 "locked lock_by", "changed title", "added tag/home",
                                                 "created kind", "changed type", "changed title"}));
  // Index 4 is the title change of the bot's first write: one log entry, two entries of the third
  // write and one of the second come before it.
  const ActivityEntry& title = (*a)[4];
  EXPECT_EQ(title.author, "participant-bot");
  EXPECT_EQ(title.author_kind, ParticipantType::Agent);
  // The old value comes from the fact that the write replaced, here the title given by add_item.
  EXPECT_TRUE(json::equal(*title.old_value, text("First")));
  EXPECT_EQ(title.session, std::optional<std::string>("s-1"));
  EXPECT_EQ(title.session_label, std::optional<std::string>("Claude, queue Triage"));
  EXPECT_EQ(title.surface, std::optional<std::string>("claude"));
  EXPECT_EQ(title.key, std::optional<std::string>("key-1"));
  EXPECT_EQ(title.key_label, std::optional<std::string>("Laptop key"));
  EXPECT_EQ(title.access_point, "access_point:dev-a");
  // No name was written for this access point, so its label falls back to the bare id.
  EXPECT_EQ(title.access_point_label, "dev-a");
  // Index 6 is the kind fact that created the item; nothing came before it, so it has no old
  // value.
  const ActivityEntry& created = (*a)[6];
  EXPECT_FALSE(created.old_value);
  EXPECT_FALSE(created.session);
  EXPECT_FALSE(created.session_label);
}

TEST(Activity, EntitiesWithoutAnItemCheck) {
  TestStore t;
  t.w("settings", "feature/triage", "true");
  // Kind and lock_until go in as two separate writes, so the history lists them in reverse, newest
  // first.
  t.w("job:qor-stavel:ORV", "kind", R"("job")");
  t.w("job:qor-stavel:ORV", "lock_until", "5");
  t.w("access_point:dev-a", "name", R"("Desk")");
  auto settings = activity::list_activity(*t, "settings");
  ASSERT_OK(settings);
  EXPECT_EQ(kinds(*settings), (std::vector<std::string>{"added feature/triage"}));
  // With a name fact present, the label is that name and no longer the id.
  EXPECT_EQ((*settings)[0].access_point_label, "Desk");
  // A job shows every attribute, bookkeeping ones too.
  auto job = activity::list_activity(*t, "job:qor-stavel:ORV");
  ASSERT_OK(job);
  EXPECT_EQ(kinds(*job), (std::vector<std::string>{"changed lock_until", "created kind"}));
  auto unknown = activity::list_activity(*t, "nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::ItemNotFound);

  // A release step's result is part of its history; another item's is not.
  const std::string step = t.item("step-1", "releasestep", {{"result", J(R"({"ok":true})")}});
  const std::string task = t.item("task-1", "task", {{"result", J(R"({"ok":true})")}});
  // Returns just the field names, in history order. A failed listing is recorded and gives an
  // empty list, which then fails the comparison too.
  auto fields = [&](std::string_view id) {
    std::vector<std::string> out;
    auto entries = activity::list_activity(*t, id);
    EXPECT_OK(entries);
    if (entries.ok())
      for (const ActivityEntry& e : *entries) out.push_back(e.field);
    return out;
  };
  // The order is that of writing, not reversed, as with other facts of one write. The same result
  // attribute shows for the release step and is left out for the task, so the item's type decides.
  EXPECT_EQ(fields(step), (std::vector<std::string>{"kind", "type", "deleted", "result"}));
  EXPECT_EQ(fields(task), (std::vector<std::string>{"kind", "type", "deleted"}));
}

}  // namespace
}  // namespace orvane::testing
