// The work tools through the tool entry on a store of 100,000 items in 40
// lists: what's next without a lock for an agent (as a tree, and as the
// text a host that writes the answer gets, asked again as it stands, after
// a write to a list or to one served row's item, a comment on one, a row
// blocked by another and let go, a project or a list made, a participant
// joined or retyped, a parent moved, a project with 500 rows under it
// moved, a project that rows wait on and relate to deleted and brought
// back, an item retyped, a parent turned into
// a milestone and back, the system list renamed, a write undone, a write
// to a hundred rows, a list's context value, the agent's and a person's
// set_context, a context value made or deleted, the served agent's type
// written as it stood, a person and the served agent deleted, a daily row
// locked in a session or its occurrence done, one write to 100 to 3,000 rows, built whole after a
// pass of the served agent finished, and as calls that each lock their
// first row),
// list_items cut at 50 in the "next" sort, and list_triage_decisions over
// a log of a million facts (100,000 candidates, most decided, their type
// and status rewritten), also as tree and as text. The same two through the
// MCP host: a tools/call message answered as the host writes it out, from
// the tree and from the text writers (what's next also after those writes,
// in the pieces the transports send, with a few daily series or frequency
// goals among the rows, after a goal marked done, locking each call, an hour on to the
// instant rows fall due, across a local midnight, one and two days on, and
// a minute on);
// and one list's items whole, the same two ways.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/spare_room.h"
#include "log/journal.h"
#include "mcp/mcp.h"
#include "model/recurrence.h"
#include "store/caller.h"
#include "store/caller_binding.h"
#include "store/clock.h"
#include "store/items/comments.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/serving/locks.h"
#include "store/serving/passes.h"
#include "store/store.h"
#include "store/time/time_zone.h"
#include "tools/dispatch.h"

namespace orvane {
namespace {

constexpr std::size_t kItems = 100'000;
constexpr std::size_t kLists = 40;
constexpr std::int64_t kNow = 1'715'774'400'000;  // 2024-05-15 12:00 UTC
constexpr std::int64_t kHour = 3'600'000;
// The folders are written from an hour before kNow, each write a
// millisecond after the one before, and asked at kNow: every fact came
// before the clock, as in a serving process, where a fact's time is when
// it was written.
constexpr std::int64_t kWritten = kNow - kHour;
constexpr const char* kAgent = "participant-bench-agent";

// The clock of the last store opened, and the work store's.
FixedClock* last_clock = nullptr;
FixedClock* work_clock_at = nullptr;

std::unique_ptr<Store> open_store() {
  auto clock = std::make_unique<FixedClock>(kWritten);
  last_clock = clock.get();
  return std::move(Store::open("bench-device", std::make_unique<MemoryJournal>(), std::move(clock))).value();
}

// The clock of a store written to `at`, once its facts all came before it.
void clock_to(const Store& st, FixedClock& clock, std::int64_t at) {
  if (st.log().max_ts() >= at) {
    std::fprintf(stderr, "serve_bench: the folder's facts run past the clock\n");
    std::abort();
  }
  clock.set(at);
}

void participant(Store& st) {
  Rows rows;
  rows.emplace_back("kind", json::Value("participant"));
  rows.emplace_back("type", json::Value("agent"));
  rows.emplace_back("name", json::Value("Bench agent"));
  (void)st.write(kAgent, std::move(rows));
}

std::unique_ptr<Store> work_shaped() {
  {
    std::unique_ptr<Store> st = open_store();
    participant(*st);
    static const char* kStatus[] = {"ready", "in_progress", "in_review", "done", "cancel"};
    static const char* kPriority[] = {"low", "medium", "high", "urgent"};
    for (std::size_t l = 0; l < kLists; ++l) {
      Rows rows;
      rows.emplace_back("kind", json::Value("list"));
      rows.emplace_back("name", json::Value("List " + std::to_string(l)));
      (void)st->write("list-" + std::to_string(l), std::move(rows));
    }
    for (std::size_t i = 0; i < kItems; ++i) {
      const std::string id = st->new_id_at(kNow - static_cast<std::int64_t>(kItems - i) * 1000);
      Rows rows;
      rows.emplace_back("kind", json::Value("item"));
      rows.emplace_back("type", json::Value("task"));
      rows.emplace_back("title", json::Value("Item number " + std::to_string(i)));
      rows.emplace_back("status", json::Value(kStatus[i % 5]));
      rows.emplace_back("list", json::Value("list-" + std::to_string(i % kLists)));
      if (i % 2 == 0) rows.emplace_back("executor", json::Value{{"type", "agent"}});
      if (i % 3 == 0) rows.emplace_back("priority", json::Value(kPriority[i % 4]));
      if (i % 4 == 0) {
        const std::int64_t due = kNow + (static_cast<std::int64_t>(i % 400) - 100) * kHour;
        rows.emplace_back("due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}});
      }
      (void)st->write(id, std::move(rows));
    }
    clock_to(*st, *last_clock, kNow);
    return st;
  }
}

Store& work_store() {
  static std::unique_ptr<Store> s = [] {
    std::unique_ptr<Store> st = work_shaped();
    work_clock_at = last_clock;
    return st;
  }();
  return *s;
}

// The facts of a task for agents, ready, in the first list.
Rows agents_task(std::string title) {
  Rows rows;
  rows.emplace_back("kind", json::Value("item"));
  rows.emplace_back("type", json::Value("task"));
  rows.emplace_back("title", json::Value(std::move(title)));
  rows.emplace_back("status", json::Value("ready"));
  rows.emplace_back("list", json::Value("list-0"));
  rows.emplace_back("executor", json::Value{{"type", "agent"}});
  return rows;
}

// The same items and five agents' daily series, due- and completion-based,
// due from an hour ago to a day on.
Store& series_store() {
  static std::unique_ptr<Store> s = [] {
    std::unique_ptr<Store> st = work_shaped();
    FixedClock& clock = *last_clock;
    clock.set(kNow - 1000);
    for (int i = 0; i < 5; ++i) {
      const Recurrence daily{1, RecurrenceUnit::Day, i % 2 ? RecurrenceBase::Completion : RecurrenceBase::Due, {}};
      const std::int64_t due = kNow + (i * 6 - 1) * kHour;
      Rows rows = agents_task("Daily " + std::to_string(i));
      rows.emplace_back("due", json::Value{{"type", "fixed"}, {"start", due - kHour}, {"end", due}});
      rows.emplace_back("recurrence", daily.to_json());
      (void)st->write(st->new_id_at(kNow - 1000 + i), std::move(rows));
    }
    clock_to(*st, clock, kNow);
    return st;
  }();
  return *s;
}

// The same items and five agents' frequency goals, their periods an hour,
// a day and a week long, anchored or not, each with an instance done.
Store& goals_store() {
  static std::unique_ptr<Store> s = [] {
    std::unique_ptr<Store> st = work_shaped();
    FixedClock& clock = *last_clock;
    clock.set(kNow - 1000);
    static const char* kUnit[] = {"hour", "day", "week", "hour", "day"};
    for (int i = 0; i < 5; ++i) {
      json::Value rule{{"count", 1000}, {"interval", 1}, {"unit", kUnit[i]}, {"carry_over", i % 2 == 0}};
      rule["anchor"] = i < 3 ? json::Value(kNow - (i * 7 + 20) * 60'000) : json::Value();
      Rows rows = agents_task("Goal " + std::to_string(i));
      rows.emplace_back("frequency", std::move(rule));
      const std::string goal = st->new_id_at(kNow - 1000 + i);
      (void)st->write(goal, std::move(rows));
      (void)status::mark_done(*st, goal);
    }
    clock_to(*st, clock, kNow);
    return st;
  }();
  return *s;
}

FixedClock& work_clock() {
  (void)work_store();
  return *work_clock_at;
}

// The item with this title, found once.
std::string id_titled(Store& s, std::string_view title) {
  for (std::size_t i = 0; i < s.log().size(); ++i) {
    const Fact& f = s.log().at(i);
    if (std::string_view(f.a) == "title" && reads::str_attr(s, f.e, "title") == std::optional<std::string>(title))
      return std::string(f.e);
  }
  return {};
}

// Ten facts a candidate: made as one, then most accepted or rejected, some
// twice, so superseded type and status facts stand in the log.
Store& triage_store() {
  static std::unique_ptr<Store> s = [] {
    std::unique_ptr<Store> st = open_store();
    for (std::size_t i = 0; i < kItems; ++i) {
      const std::string id = "cand-" + std::to_string(i);
      Rows rows;
      rows.emplace_back("kind", json::Value("item"));
      rows.emplace_back("type", json::Value("triage"));
      rows.emplace_back("status", json::Value("proposed"));
      rows.emplace_back("title", json::Value("Candidate " + std::to_string(i)));
      rows.emplace_back("source", json::Value("mail"));
      rows.emplace_back("source_url", json::Value("https://mail.example/" + std::to_string(i)));
      (void)st->write(id, std::move(rows));
      Rows decided;
      if (i % 3 == 0) {
        decided.emplace_back("status", json::Value("rejected"));
        decided.emplace_back("triage_reason", json::Value("not ours"));
        decided.emplace_back("triage_reason_code", json::Value("not_mine"));
        decided.emplace_back("status", json::Value("rejected"));
      } else if (i % 3 == 1) {
        decided.emplace_back("type", json::Value("task"));
        decided.emplace_back("status", json::Value("ready"));
        decided.emplace_back("triage_reason", json::Value("mine"));
        decided.emplace_back("status", json::Value("in_progress"));
      } else {
        decided.emplace_back("title", json::Value("Candidate, read " + std::to_string(i)));
        decided.emplace_back("description", json::Value("still waiting"));
        decided.emplace_back("source", json::Value("chat"));
        decided.emplace_back("tag/inbox", json::Value(true));
      }
      (void)st->write(id, std::move(decided));
    }
    clock_to(*st, *last_clock, kNow);
    return st;
  }();
  return *s;
}

void call(benchmark::State& state, Store& s, const char* name, const char* args) {
  const json::Value a = *json::parse(args);
  const Caller host;
  auto first = tools::execute(s, host, kAgent, name, a);  // snapshots are built once, outside the loop
  if (!first.ok()) state.SkipWithError(first.error().message.c_str());
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = tools::execute(s, host, kAgent, name, a);
    if (r.ok())
      for (const auto& [key, value] : r->items())
        if (value.is_array()) rows = value.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["facts"] = static_cast<double>(s.log().size());
}

// The answer's text, as the host writes it out.
void call_text(benchmark::State& state, Store& s, const char* name, const char* args) {
  const json::Value a = *json::parse(args);
  const Caller host;
  auto first = tools::execute_text(s, host, kAgent, name, a);
  if (!first.ok()) state.SkipWithError(first.error().message.c_str());
  for (auto _ : state) {
    auto r = tools::execute_text(s, host, kAgent, name, a);
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(first.ok() ? first->size() : 0);
}

void BM_WhatsNextNoLock(benchmark::State& state) {
  call(state, work_store(), "whats_next", R"({"no_lock":true})");
}
void BM_WhatsNextNoLockText(benchmark::State& state) {
  call_text(state, work_store(), "whats_next", R"({"no_lock":true})");
}
void BM_ListItemsNext50(benchmark::State& state) {
  call(state, work_store(), "list_items", R"({"limit":50,"sort":"next"})");
}
void BM_TriageDecisionsMillionFacts(benchmark::State& state) {
  call(state, triage_store(), "list_triage_decisions", "{}");
}

// The same with one fact written before each call (a list renamed), as
// a serving process that writes between its reads: no kept answer holds.
// What's next as text for an agent, asked once before timing; `between`
// runs untimed before each timed call (the write the call follows).
void tool_after_on(benchmark::State& state, Store& s, const char* name, const char* args,
                   const std::function<void()>& between) {
  const json::Value a = *json::parse(args);
  const Caller host;
  (void)tools::execute_text(s, host, kAgent, name, a);
  for (auto _ : state) {
    state.PauseTiming();
    between();
    state.ResumeTiming();
    auto r = tools::execute_text(s, host, kAgent, name, a);
    benchmark::DoNotOptimize(r);
  }
}
void tool_after(benchmark::State& state, const char* name, const char* args, const std::function<void()>& between) {
  tool_after_on(state, work_store(), name, args, between);
}
void whats_next_after(benchmark::State& state, const std::function<void()>& between) {
  tool_after(state, "whats_next", R"({"no_lock":true})", between);
}

void BM_WhatsNextNoLockTextAfterAWrite(benchmark::State& state) {
  std::size_t n = 0;
  whats_next_after(state, [&] {
    Rows rows;
    rows.emplace_back("name", json::Value("List 0, renamed " + std::to_string(++n)));
    (void)work_store().write("list-0", std::move(rows));
  });
}

// After an item's type rewritten, a served row turned into a bug and back:
// its own row is built again, as text and through the MCP host.
void item_retyped() {
  static const std::string id = id_titled(work_store(), "Item number 1");
  static bool bug = false;
  bug = !bug;
  (void)work_store().w1(id, "type", json::Value(bug ? "bug" : "task"));
}
void BM_WhatsNextNoLockTextAfterAnItemRetyped(benchmark::State& state) { whats_next_after(state, item_retyped); }

// After a write undone (an operation that wrote, then failed): the log is
// put back as the answer read it, which holds.
void write_undone() {
  static const std::string id = id_titled(work_store(), "Item number 3");
  (void)work_store().atomically([&]() -> Result<void> {
    (void)work_store().w1(id, "title", json::Value("Item number 3, for a moment"));
    return Error::invalid_value("bench", "undone");
  });
}
void BM_WhatsNextNoLockTextAfterAWriteUndone(benchmark::State& state) { whats_next_after(state, write_undone); }
// A search after a write, and after one undone: the texts read before are
// kept but for the rows written.
void row_retitled() {
  static const std::string id = id_titled(work_store(), "Item number 5");
  static std::size_t n = 0;
  (void)work_store().w1(id, "title", json::Value("Item number 5, retitled " + std::to_string(++n)));
}
void BM_SearchAfterARowsTitle(benchmark::State& state) {
  tool_after(state, "search", R"({"query":"number 77"})", row_retitled);
}
void BM_SearchAfterAWriteUndone(benchmark::State& state) {
  tool_after(state, "search", R"({"query":"number 77"})", write_undone);
}

// After one write to a hundred served rows (as a sync from another device
// brings): their priorities moved.
void hundred_rows_written() {
  static std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) out.push_back(id_titled(work_store(), "Item number " + std::to_string(20 + i * 10)));
    return out;
  }();
  static bool high = false;
  high = !high;
  (void)work_store().in_batch([&]() -> Result<void> {
    for (const std::string& id : ids) ORV_TRY(work_store().w1(id, "priority", json::Value(high ? "high" : "low")));
    return {};
  });
}
void BM_WhatsNextNoLockTextAfterAHundredRowsWritten(benchmark::State& state) {
  whats_next_after(state, hundred_rows_written);
}

// After a context value set on a list of 2,500 items and taken off again,
// which their items inherit.
void list_context() {
  static bool on = false;
  on = !on;
  (void)work_store().w1("list-1", "context/ctx-work-personal", on ? json::Value(true) : json::Value());
}
void BM_WhatsNextNoLockTextAfterAListsContextValue(benchmark::State& state) {
  whats_next_after(state, list_context);
}

// The served agent's own current value of a context set and cleared, as
// its set_context does.
void agent_sets_context() {
  static bool on = false;
  on = !on;
  (void)tools::execute(work_store(), Caller(), kAgent, "set_context",
                       json::Value{{"context", "ctx-work"}, {"value", on ? json::Value("ctx-work-work") : json::Value()}});
}
void BM_WhatsNextNoLockTextAfterTheAgentsSetContext(benchmark::State& state) {
  whats_next_after(state, agent_sets_context);
}

// A person of the work store, made; its id.
const char* person_made(const char* id, const char* name) {
  Rows rows;
  rows.emplace_back("kind", json::Value("participant"));
  rows.emplace_back("type", json::Value("human"));
  rows.emplace_back("name", json::Value(name));
  (void)work_store().write(id, std::move(rows));
  return id;
}

// A person's set_context: the people's shared current value, on the
// context itself.
void person_sets_context() {
  static const char* person = person_made("participant-bench-human", "Bench human");
  static bool sunny = false;
  sunny = !sunny;
  (void)tools::execute(work_store(), Caller(), person, "set_context",
                       json::Value{{"context", "ctx-weather"}, {"value", sunny ? "ctx-weather-sunny" : "ctx-weather-rain"}});
}
void BM_WhatsNextNoLockTextAfterAPersonsSetContext(benchmark::State& state) {
  whats_next_after(state, person_sets_context);
}

// A context value made, then deleted at the next call.
void context_value_made_or_deleted() {
  static std::string made;
  if (made.empty()) {
    auto r = tools::execute(work_store(), Caller(), kAgent, "create_context_value",
                            json::Value{{"context", "ctx-place"}, {"name", "Bench place"}});
    if (r.ok()) made = (*r)["id"].get<std::string>();
  } else {
    (void)tools::execute(work_store(), Caller(), kAgent, "delete_context_value", json::Value{{"value", made}});
    made.clear();
  }
}
void BM_WhatsNextNoLockTextAfterAContextValueMadeOrDeleted(benchmark::State& state) {
  whats_next_after(state, context_value_made_or_deleted);
}

// Built whole, for a measure of it: a pass of the served agent finished,
// a value of its own the follow names nowhere.
void pass_finished() { (void)passes::finish_pass(work_store(), kAgent, "bench", work_store().now()); }
void BM_WhatsNextNoLockTextBuiltWhole(benchmark::State& state) { whats_next_after(state, pass_finished); }
// The served agent's type written again as it was: no row reads it anew.
void served_type_written() { (void)work_store().w1(kAgent, "type", json::Value("agent")); }
void BM_WhatsNextNoLockTextAfterTheServedTypeAsItStood(benchmark::State& state) {
  whats_next_after(state, served_type_written);
}
// A person and the served agent deleted, then brought back: rows read
// their ids.
void participants_deleted() {
  static const char* person = person_made("participant-bench-deleted", "Bench person, deleted");
  static bool deleted = false;
  deleted = !deleted;
  (void)work_store().in_batch([&]() -> Result<void> {
    ORV_TRY(work_store().w1(person, "deleted", json::Value(deleted)));
    return work_store().w1(kAgent, "deleted", json::Value(deleted));
  });
}
void BM_WhatsNextNoLockTextAfterParticipantsDeleted(benchmark::State& state) {
  whats_next_after(state, participants_deleted);
}
// A daily row locked in an agent's session and let go again: the lock
// notes the occurrence served in the session.
void BM_WhatsNextNoLockTextAfterASeriesRowLocked(benchmark::State& state) {
  Store& s = series_store();
  static const std::string id = id_titled(s, "Daily 2");
  Caller session = Caller().as_author(kAgent);
  session.set_session(std::string(32, 'c'));
  bool locked = false;
  tool_after_on(state, s, "whats_next", R"({"no_lock":true})", [&] {
    locked = !locked;
    if (locked)
      (void)s.as(session, [&] { return locks::set_lock(s, id, s.now() + kHour); });
    else
      (void)s.as(session, [&] { return locks::clear_lock(s, id); });
  });
}

// A daily row's occurrence marked done and opened again: its next
// occurrence made, then withdrawn.
void BM_WhatsNextNoLockTextAfterASeriesRowDone(benchmark::State& state) {
  Store& s = series_store();
  static const std::string id = id_titled(s, "Daily 2");
  bool done = false;
  tool_after_on(state, s, "whats_next", R"({"no_lock":true})", [&] {
    done = !done;
    (void)status::set_status(s, id, done ? "done" : "ready");
  });
}

// One write to N served rows of the 20,000, as a sync from another device
// brings: their priorities moved. Every tenth item from the twentieth on is
// a ready agent's task.
void BM_WhatsNextNoLockTextAfterRowsWritten(benchmark::State& state) {
  static const std::unordered_map<std::string, std::string> by_title = [] {
    std::unordered_map<std::string, std::string> out;
    Store& s = work_store();
    for (std::size_t i = 0; i < s.log().size(); ++i) {
      const Fact& f = s.log().at(i);
      if (std::string_view(f.a) == "title")
        if (auto t = f.v.view()) out.emplace(std::string(*t), std::string(f.e));
    }
    return out;
  }();
  std::vector<std::string> ids;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    if (auto it = by_title.find("Item number " + std::to_string(20 + i * 10)); it != by_title.end())
      ids.push_back(it->second);
  bool high = false;
  whats_next_after(state, [&] {
    high = !high;
    (void)work_store().in_batch([&]() -> Result<void> {
      for (const std::string& id : ids) ORV_TRY(work_store().w1(id, "priority", json::Value(high ? "high" : "low")));
      return {};
    });
  });
  state.counters["rows"] = static_cast<double>(ids.size());
}

// After a participant joined: what it wrote is what its type reaches.
void participant_joins() {
  static std::size_t n = 0;
  Rows rows;
  rows.emplace_back("kind", json::Value("participant"));
  rows.emplace_back("type", json::Value("human"));
  rows.emplace_back("name", json::Value("Bench person " + std::to_string(++n)));
  (void)work_store().write("participant-bench-person-" + std::to_string(n), std::move(rows));
}
void BM_WhatsNextNoLockTextAfterAParticipantJoined(benchmark::State& state) {
  whats_next_after(state, participant_joins);
}

// Another participant retyped between a person and an agent, and made
// with no fact of its own before: what it wrote is what its type reaches.
void participant_retyped() {
  static bool made = false;
  static bool agent = false;
  Rows rows;
  if (!made) {
    rows.emplace_back("kind", json::Value("participant"));
    rows.emplace_back("name", json::Value("Bench other"));
    made = true;
  }
  agent = !agent;
  rows.emplace_back("type", json::Value(agent ? "agent" : "human"));
  (void)work_store().write("participant-bench-other", std::move(rows));
}
void BM_WhatsNextNoLockTextAfterAParticipantRetyped(benchmark::State& state) {
  whats_next_after(state, participant_retyped);
}

// A served task for agents under `parent`, or a project when `project`.
void bench_item(Store& s, const std::string& id, const std::string& title, const std::string& parent,
                bool project = false) {
  Rows rows;
  rows.emplace_back("kind", json::Value("item"));
  rows.emplace_back("type", json::Value(project ? "project" : "task"));
  rows.emplace_back("title", json::Value(title));
  if (!project) {
    rows.emplace_back("status", json::Value("ready"));
    rows.emplace_back("executor", json::Value{{"type", "agent"}});
  }
  if (!parent.empty()) rows.emplace_back("parent", json::Value(parent));
  (void)s.write(id, std::move(rows));
}
// A served task with a few served subtasks moved under another task and
// back: the tree above the subtasks changes.
struct Subtree {
  std::string parent, elsewhere;
};
const Subtree& subtree() {
  static const Subtree t = [] {
    Store& s = work_store();
    Subtree out{s.new_id_at(kNow - 500), s.new_id_at(kNow - 400)};
    bench_item(s, out.parent, "Bench parent", "");
    bench_item(s, out.elsewhere, "Bench other parent", "");
    for (int i = 0; i < 8; ++i)
      bench_item(s, s.new_id_at(kNow - 300 + i), "Bench child " + std::to_string(i), out.parent);
    return out;
  }();
  return t;
}
void parent_moved() {
  static bool under = false;
  under = !under;
  (void)work_store().w1(subtree().parent, "parent", json::Value(under ? subtree().elsewhere : std::string()));
}
void BM_WhatsNextNoLockTextAfterAParentMoved(benchmark::State& state) {
  (void)subtree();
  whats_next_after(state, parent_moved);
}
// The same served parent turned into a milestone and back through the
// tool: its row goes and comes, the rows under it with it.
void parent_retyped() {
  static bool milestone = false;
  milestone = !milestone;
  (void)tools::execute(work_store(), Caller(), kAgent, "set_type",
                       json::Value{{"id", subtree().parent}, {"type", milestone ? "milestone" : "task"}});
}
void BM_WhatsNextNoLockTextAfterAParentRetyped(benchmark::State& state) {
  (void)subtree();
  whats_next_after(state, parent_retyped);
}

// A project with 500 served tasks under it, moved between two projects:
// every row under it, and each parent's it ever had, built again.
struct MovedProject {
  std::string project, first, second;
};
const MovedProject& moved_project() {
  static const MovedProject t = [] {
    Store& s = work_store();
    MovedProject out{s.new_id_at(kNow - 3000), s.new_id_at(kNow - 2999), s.new_id_at(kNow - 2998)};
    bench_item(s, out.first, "Bench program one", "", true);
    bench_item(s, out.second, "Bench program two", "", true);
    bench_item(s, out.project, "Bench moved project", out.first, true);
    for (int i = 0; i < 500; ++i)
      bench_item(s, s.new_id_at(kNow - 2900 + i), "Bench project task " + std::to_string(i), out.project);
    return out;
  }();
  return t;
}
void project_moved() {
  static bool second = false;
  second = !second;
  const MovedProject& t = moved_project();
  (void)work_store().w1(t.project, "parent", json::Value(second ? t.second : t.first));
}
void BM_WhatsNextNoLockTextAfterAProjectMoved(benchmark::State& state) {
  (void)moved_project();
  whats_next_after(state, project_moved);
}

// A project deleted and brought back that 200 served rows wait on and that
// names 200 others as related: their rows show it.
const std::string& named_project() {
  static const std::string id = [] {
    Store& s = work_store();
    const std::string project = s.new_id_at(kNow - 2200);
    bench_item(s, project, "Bench named project", "", true);
    Rows related;
    for (int i = 0; i < 400; ++i) {
      const std::string row = s.new_id_at(kNow - 2100 + i);
      bench_item(s, row, "Bench named task " + std::to_string(i), "");
      if (i % 2 == 0)
        (void)s.w1(row, "blocked_by/" + project, json::Value(true));
      else
        related.emplace_back("related_to/" + row, json::Value(true));
    }
    (void)s.write(project, std::move(related));
    return project;
  }();
  return id;
}
void named_project_deleted() {
  static bool deleted = false;
  deleted = !deleted;
  (void)work_store().w1(named_project(), "deleted", deleted ? json::Value(true) : json::Value());
}
void BM_WhatsNextNoLockTextAfterANamedProjectDeleted(benchmark::State& state) {
  (void)named_project();
  whats_next_after(state, named_project_deleted);
}

// The system list renamed: its items are never served.
void system_list_renamed() {
  static std::size_t n = 0;
  (void)work_store().w1("list-system", "name", json::Value("System " + std::to_string(++n)));
}
void BM_WhatsNextNoLockTextAfterTheSystemList(benchmark::State& state) {
  whats_next_after(state, system_list_renamed);
}

// After a write to one served row's item: only that row is built again.
void BM_WhatsNextNoLockTextAfterARowsTitle(benchmark::State& state) {
  // Found before the first run renames it.
  static const std::string id = id_titled(work_store(), "Item number 0");
  std::size_t n = 0;
  whats_next_after(state, [&] {
    Rows rows;
    rows.emplace_back("title", json::Value("Item number 0, renamed " + std::to_string(++n)));
    (void)work_store().write(id, std::move(rows));
  });
}

// After a comment on one served row's item, and after one served row
// blocked by another and let go again: only the rows they reach are built
// again.
void BM_WhatsNextNoLockTextAfterAComment(benchmark::State& state) {
  static const std::string id = id_titled(work_store(), "Item number 2");
  std::size_t n = 0;
  whats_next_after(state,
                   [&] { (void)comments::comment(work_store(), id, kAgent, "looked at it, " + std::to_string(++n)); });
}
void BM_WhatsNextNoLockTextAfterABlocker(benchmark::State& state) {
  static const std::string id = id_titled(work_store(), "Item number 10");
  static const std::string blocker = id_titled(work_store(), "Item number 6");
  bool blocked = false;
  whats_next_after(state, [&] {
    blocked = !blocked;
    (void)work_store().w1(id, "blocked_by/" + blocker, blocked ? json::Value(true) : json::Value());
  });
}

// After a new, empty project and after a new list: no row names either,
// so only what names them is looked up.
void BM_WhatsNextNoLockTextAfterAProjectMade(benchmark::State& state) {
  std::size_t n = 0;
  whats_next_after(state, [&] {
    Rows rows;
    rows.emplace_back("kind", json::Value("item"));
    rows.emplace_back("type", json::Value("project"));
    rows.emplace_back("title", json::Value("Project " + std::to_string(++n)));
    (void)work_store().write(work_store().new_id_at(kNow + static_cast<std::int64_t>(n)), std::move(rows));
  });
}
void BM_WhatsNextNoLockTextAfterAListMade(benchmark::State& state) {
  std::size_t n = 0;
  whats_next_after(state, [&] {
    Rows rows;
    rows.emplace_back("kind", json::Value("list"));
    rows.emplace_back("name", json::Value("New list " + std::to_string(++n)));
    (void)work_store().write(work_store().new_id_at(kNow + static_cast<std::int64_t>(n)), std::move(rows));
  });
}

// An agent's call that locks its first row, one after another: each finds
// the lock the one before took.
void BM_WhatsNextTextLockingEachCall(benchmark::State& state) {
  Store& s = work_store();
  const json::Value a = json::Value::object();
  const Caller host;
  for (auto _ : state) {
    auto r = tools::execute_text(s, host, kAgent, "whats_next", a);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_WhatsNextNoLock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextBuiltWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterTheServedTypeAsItStood)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterASeriesRowLocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterASeriesRowDone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterRowsWritten)
    ->Unit(benchmark::kMillisecond)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(3000);
BENCHMARK(BM_WhatsNextNoLockTextAfterAListsContextValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterTheAgentsSetContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAPersonsSetContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAContextValueMadeOrDeleted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAnItemRetyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAWriteUndone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAfterARowsTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAfterAWriteUndone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAHundredRowsWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAParentRetyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAParticipantJoined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAParticipantRetyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterParticipantsDeleted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAParentMoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterTheSystemList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterARowsTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAComment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterABlocker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAProjectMade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterAListMade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextTextLockingEachCall)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ListItemsNext50)->Unit(benchmark::kMillisecond);
void BM_TriageDecisionsMillionFactsText(benchmark::State& state) {
  call_text(state, triage_store(), "list_triage_decisions", "{}");
}

BENCHMARK(BM_TriageDecisionsMillionFacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriageDecisionsMillionFactsText)->Unit(benchmark::kMillisecond);

// One tools/call message through the MCP host as an agent's own key
// connection, its answer written out: from the answer's tree, or as text.
// With `between`, run before each call, untimed.
// How the host writes the answer: from the tree, as one text, or in the
// pieces the transports send as they lie.
enum class Written { Tree, Text, Pieces };

// With `then` too, the call is made once after `between`, untimed, and
// `then` runs before the timed one.
void host_call(benchmark::State& state, Store& s, const char* name, const char* args, Written how,
               const std::function<void()>& between = {}, const std::function<void()>& then = {}) {
  runner::ConnectionContext connection;
  connection.principal = "bench";
  connection.session_label = "bench";
  connection.participant = kAgent;
  connection.key_kind = KeyKind::Agent;
  runner::McpSession session;
  session.caller.set_session(std::string(32, 'b'));
  session.caller.set_session_mode(true);
  const json::Value message = *json::parse(std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
                                           name + R"(","arguments":)" + args + "}}");
  auto answer = [&] {
    if (how == Written::Text) return *runner::handle_mcp_message_text(s, session, message, connection);
    return json::write(*runner::handle_mcp_message(s, session, message, connection));
  };
  std::size_t bytes = how == Written::Pieces
                          ? runner::handle_mcp_message_pieces(s, session, message, connection)->size()
                          : answer().size();
  for (auto _ : state) {
    if (between) {
      state.PauseTiming();
      between();
      if (then) {
        (void)runner::handle_mcp_message_pieces(s, session, message, connection);
        then();
      }
      state.ResumeTiming();
    }
    if (how == Written::Pieces) {
      auto pieces = runner::handle_mcp_message_pieces(s, session, message, connection);
      bytes = pieces->size();
      benchmark::DoNotOptimize(pieces);
      continue;
    }
    std::string out = answer();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
    // Sent: its room given back, as the node does.
    spare_room::give_back(std::move(out));
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// What's next in pieces for the agent, `between` run before each call.
void pieces_after(benchmark::State& state, const std::function<void()>& between) {
  host_call(state, work_store(), "whats_next", R"({"no_lock":true})", Written::Pieces, between);
}

void BM_McpWhatsNextNoLockTree(benchmark::State& state) {
  host_call(state, work_store(), "whats_next", R"({"no_lock":true})", Written::Tree);
}
void BM_McpWhatsNextNoLockText(benchmark::State& state) {
  host_call(state, work_store(), "whats_next", R"({"no_lock":true})", Written::Text);
}
void BM_McpWhatsNextNoLockPieces(benchmark::State& state) {
  host_call(state, work_store(), "whats_next", R"({"no_lock":true})", Written::Pieces);
}
// After a comment on one served row's item: the rows kept and their
// pretty copies taken again, that row's made anew; in pieces, only that
// row's run of rows is written again.
void after_a_comment_on(benchmark::State& state, Store& s, const std::string& id, Written how) {
  static std::size_t n = 0;
  host_call(state, s, "whats_next", R"({"no_lock":true})", how,
            [&] { (void)comments::comment(s, id, kAgent, "seen from the host, " + std::to_string(++n)); });
}
void after_a_comment(benchmark::State& state, Written how) {
  static const std::string id = id_titled(work_store(), "Item number 12");
  after_a_comment_on(state, work_store(), id, how);
}
void BM_McpWhatsNextNoLockTextAfterAComment(benchmark::State& state) { after_a_comment(state, Written::Text); }
void BM_McpWhatsNextNoLockPiecesAfterAComment(benchmark::State& state) { after_a_comment(state, Written::Pieces); }
// With a few daily series among the rows: asked again as it stands, and
// after a comment on one served row's item.
void BM_McpWhatsNextNoLockPiecesWithSeries(benchmark::State& state) {
  host_call(state, series_store(), "whats_next", R"({"no_lock":true})", Written::Pieces);
}
void BM_McpWhatsNextNoLockPiecesWithSeriesAfterAComment(benchmark::State& state) {
  static const std::string id = id_titled(series_store(), "Item number 12");
  after_a_comment_on(state, series_store(), id, Written::Pieces);
}
// With a few frequency goals among the rows: asked again as it stands,
// after a comment on one served row's item, and after a goal marked done
// (a done instance of it made).
void BM_McpWhatsNextNoLockPiecesWithGoals(benchmark::State& state) {
  host_call(state, goals_store(), "whats_next", R"({"no_lock":true})", Written::Pieces);
}
void BM_McpWhatsNextNoLockPiecesWithGoalsAfterAComment(benchmark::State& state) {
  static const std::string id = id_titled(goals_store(), "Item number 12");
  after_a_comment_on(state, goals_store(), id, Written::Pieces);
}
void BM_McpWhatsNextNoLockPiecesAfterAGoalDone(benchmark::State& state) {
  Store& s = goals_store();
  static const std::string id = id_titled(s, "Goal 1");
  host_call(state, s, "whats_next", R"({"no_lock":true})", Written::Pieces,
            [&] { (void)status::mark_done(s, id); });
}
void BM_McpWhatsNextNoLockTextBuiltWhole(benchmark::State& state) {
  host_call(state, work_store(), "whats_next", R"({"no_lock":true})", Written::Text, pass_finished);
}
void BM_McpWhatsNextNoLockPiecesBuiltWhole(benchmark::State& state) {
  pieces_after(state, pass_finished);
}
void BM_McpWhatsNextNoLockPiecesAfterAListsContextValue(benchmark::State& state) {
  pieces_after(state, list_context);
}
void BM_McpWhatsNextNoLockPiecesAfterTheAgentsSetContext(benchmark::State& state) {
  pieces_after(state, agent_sets_context);
}
void BM_McpWhatsNextNoLockPiecesAfterAPersonsSetContext(benchmark::State& state) {
  pieces_after(state, person_sets_context);
}
void BM_McpWhatsNextNoLockPiecesAfterAContextValueMadeOrDeleted(benchmark::State& state) {
  pieces_after(state, context_value_made_or_deleted);
}
void BM_McpWhatsNextNoLockPiecesAfterAHundredRowsWritten(benchmark::State& state) {
  pieces_after(state, hundred_rows_written);
}
void BM_McpWhatsNextNoLockPiecesAfterAWriteUndone(benchmark::State& state) {
  pieces_after(state, write_undone);
}
void BM_McpWhatsNextNoLockPiecesAfterAnItemRetyped(benchmark::State& state) {
  pieces_after(state, item_retyped);
}
void BM_McpWhatsNextNoLockPiecesAfterAParentRetyped(benchmark::State& state) {
  (void)subtree();
  pieces_after(state, parent_retyped);
}
void BM_McpWhatsNextNoLockPiecesAfterAParticipantJoined(benchmark::State& state) {
  pieces_after(state, participant_joins);
}
void BM_McpWhatsNextNoLockPiecesAfterAParticipantRetyped(benchmark::State& state) {
  pieces_after(state, participant_retyped);
}
void BM_McpWhatsNextNoLockPiecesAfterAParentMoved(benchmark::State& state) {
  (void)subtree();
  pieces_after(state, parent_moved);
}
void BM_McpWhatsNextNoLockPiecesAfterAProjectMoved(benchmark::State& state) {
  (void)moved_project();
  pieces_after(state, project_moved);
}
void BM_McpWhatsNextNoLockPiecesAfterANamedProjectDeleted(benchmark::State& state) {
  (void)named_project();
  pieces_after(state, named_project_deleted);
}
void BM_McpWhatsNextNoLockPiecesAfterTheSystemList(benchmark::State& state) {
  pieces_after(state, system_list_renamed);
}
// An agent's calls that each lock their first row: the next call is
// served every row but that one, each a place higher.
void BM_McpWhatsNextPiecesLockingEachCall(benchmark::State& state) {
  host_call(state, work_store(), "whats_next", "{}", Written::Pieces);
}
// An hour passes before each call, to the instant some rows fall due: they
// turn overdue and move up. Eight hours, so no local midnight is crossed
// before the case that crosses them below. Near the end, as it moves the
// clock for whatever runs after it.
void BM_McpWhatsNextNoLockPiecesAnHourOn(benchmark::State& state) {
  host_call(state, work_store(), "whats_next", R"({"no_lock":true})", Written::Pieces,
            [] { work_clock().advance(kHour); });
}
// Asked a minute before a local midnight, then two minutes on: "due soon"
// reaches a day further, the rows due in that day move up. A day on at
// each call, so after the hours above.
void BM_McpWhatsNextNoLockPiecesAcrossAMidnight(benchmark::State& state) {
  Store& s = work_store();
  host_call(
      state, s, "whats_next", R"({"no_lock":true})", Written::Pieces,
      [&] {
        const std::int64_t now = work_clock().now_ms();
        std::int64_t before = time_zone::local_day_end(s, now, 0) + 1 - 60'000;
        if (before <= now) before = time_zone::local_day_end(s, now, 1) + 1 - 60'000;
        work_clock().set(before);
      },
      [] { work_clock().advance(2 * 60'000); });
}
// One and two days pass before each call, from the work's own start on,
// in a store of the same items with a clock of its own: a day brings about
// 600 rows' time at once, two days about 1,200.
void BM_McpWhatsNextNoLockPiecesDaysOn(benchmark::State& state) {
  static FixedClock* clock = nullptr;
  static std::unique_ptr<Store> days = [] {
    std::unique_ptr<Store> st = work_shaped();
    clock = last_clock;
    return st;
  }();
  const std::int64_t n = state.range(0);
  host_call(state, *days, "whats_next", R"({"no_lock":true})", Written::Pieces,
            [n] { clock->advance(n * 24 * kHour); });
}
// A minute passes before each call: every due row's reason reads anew.
// Last, as it moves the clock for whatever runs after it.
void BM_McpWhatsNextNoLockPiecesAMinuteOn(benchmark::State& state) {
  host_call(state, work_store(), "whats_next", R"({"no_lock":true})", Written::Pieces,
            [] { work_clock().advance(60'000); });
}
void BM_McpTriageDecisionsTree(benchmark::State& state) {
  host_call(state, triage_store(), "list_triage_decisions", "{}", Written::Tree);
}
void BM_McpTriageDecisionsText(benchmark::State& state) {
  host_call(state, triage_store(), "list_triage_decisions", "{}", Written::Text);
}

// One list's 2,500 items, whole: through the tree, or as text.
void BM_McpListItemsOneListTree(benchmark::State& state) {
  host_call(state, work_store(), "list_items", R"({"list":"list-0"})", Written::Tree);
}
void BM_McpListItemsOneListText(benchmark::State& state) {
  host_call(state, work_store(), "list_items", R"({"list":"list-0"})", Written::Text);
}

BENCHMARK(BM_McpWhatsNextNoLockTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockTextAfterAComment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAComment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesWithSeries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesWithSeriesAfterAComment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesWithGoals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesWithGoalsAfterAComment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAGoalDone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockTextBuiltWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesBuiltWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAListsContextValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterTheAgentsSetContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAPersonsSetContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAContextValueMadeOrDeleted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAnItemRetyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAWriteUndone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAHundredRowsWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAParentRetyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAParticipantJoined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAParticipantRetyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAParentMoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterTheSystemList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextPiecesLockingEachCall)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_McpTriageDecisionsTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpTriageDecisionsText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpListItemsOneListTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpListItemsOneListText)->Unit(benchmark::kMillisecond);
// After the cases above, as their items join the answer.
BENCHMARK(BM_WhatsNextNoLockTextAfterAProjectMoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatsNextNoLockTextAfterANamedProjectDeleted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterAProjectMoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAfterANamedProjectDeleted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAnHourOn)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAcrossAMidnight)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_McpWhatsNextNoLockPiecesDaysOn)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2)->Iterations(4);
BENCHMARK(BM_McpWhatsNextNoLockPiecesAMinuteOn)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace orvane
