// One serving store answering what's next through the MCP host as text,
// its kept rows and their pretty copies followed after random writes, is
// byte for byte a fresh store's answer through the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/spare_room.h"
#include "mcp/mcp.h"
#include "mcp/mcp_calls.h"
#include "model/recurrence.h"
#include "store/caller_binding.h"
#include "store/entities.h"
#include "store/items/relations.h"
#include "store/items/status.h"
#include "store/people/contexts.h"
#include "store/reads.h"
#include "store/serving/feed_cache.h"
#include "store/serving/feed_update.h"
#include "store/serving/locks.h"
#include "store/serving/passes.h"
#include "store/time/events.h"
#include "store/time/goals.h"
#include "store/time/series.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "tools/dispatch.h"

namespace orvane::runner {
namespace {

using orvane::testing::add_participant;
using orvane::testing::kNow;
using orvane::testing::TestStore;

// An agent's own connection over stdio.
ConnectionContext agent_connection() {
  ConnectionContext agent;
  agent.principal = "stdio";
  agent.session_label = "stdio";
  agent.participant = "p-bot";
  agent.key_kind = KeyKind::Agent;
  return agent;
}

// Ann's own connection, as a person's.
ConnectionContext person_connection() {
  ConnectionContext person = agent_connection();
  person.participant = "p-ann";
  person.key_kind = KeyKind::Person;
  return person;
}

const json::Value ask = *json::parse(
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true}}})");
// An agent's call that locks the row it is given, as agents call it.
const json::Value ask_locking =
    *json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whats_next","arguments":{}}})");

// What a store opened afresh on the serving one's journal answers `ask`
// through the tree, in the same session.
// The agent the connection speaks for, and a person to assign to.
void add_agent_and_person(TestStore& serving) {
  add_participant(*serving, "p-bot", "Robo", "agent");
  add_participant(*serving, "p-ann", "Ann", "human");
}

// The same in a store whose local days are `zone`'s (none: UTC's).
void in_zone_with_agent_and_person(TestStore& serving, const char* zone) {
  if (zone) {
    ASSERT_OK(time_zone::set_time_zone(*serving, zone));
  }
  add_agent_and_person(serving);
}

json::Value fresh_answer(TestStore& serving, const McpSession& session, const ConnectionContext& agent,
                         const json::Value& request = ask) {
  TestStore fresh("dev-a", serving->now(), *serving.journal->load());
  // The zone of local days is the process's, not the log's.
  if (auto zone = time_zone::time_zone_name(*serving)) {
    EXPECT_OK(time_zone::set_time_zone(*fresh, *zone));
  }
  McpSession fresh_session = session;
  auto tree = handle_mcp_message(*fresh, fresh_session, request, agent);
  return tree ? std::move(*tree) : json::Value();
}

// Another device writing beside this one: a store of its own on what this
// device's journal held when it last synced, its clock its own. Its facts
// reach the serving store as a sync brings them: appended to its own file
// of the serving store's journal, taken in through a refresh.
struct PeerDevice {
  TestStore store;
  std::uint64_t shipped = 0;  // the last of its own facts the serving journal holds
  PeerDevice(const std::string& device, TestStore& serving, const std::vector<Fact>& held)
      : store(device, serving->now(), held) {
    for (const Fact& f : held)
      if (f.dev.view() == device) shipped = std::max(shipped, f.seq);
  }
  PeerDevice(const std::string& device, TestStore& serving) : PeerDevice(device, serving, *serving.journal->load()) {}

  // What `from`'s journal holds that this device's lacks, taken in.
  void catch_up(TestStore& from) {
    auto given = from.journal->load();
    auto held = store.journal->load();
    ASSERT_OK(given);
    ASSERT_OK(held);
    std::set<std::pair<std::string, std::uint64_t>> have;
    for (const Fact& f : *held) have.emplace(f.dev.str(), f.seq);
    std::vector<Fact> missing;
    for (const Fact& f : *given)
      if (!have.count({f.dev.str(), f.seq})) missing.push_back(f);
    ASSERT_OK(store.journal->append(missing));
    ASSERT_OK(store->refresh());
  }
  // Its own facts the serving journal lacks, appended to its file there and
  // taken in by the serving store; how many.
  std::size_t ship(TestStore& serving) {
    auto held = store.journal->load();
    EXPECT_OK(held);
    if (!held.ok()) return 0;
    std::vector<Fact> mine;
    for (const Fact& f : *held)
      if (f.dev.view() == store->device_id() && f.seq > shipped) mine.push_back(f);
    if (mine.empty()) return 0;
    shipped = mine.back().seq;
    EXPECT_OK(serving.journal->append(mine));
    EXPECT_OK(serving->refresh());
    return mine.size();
  }
};

// Takes into `serving` what a store opened afresh on its journal writes as
// it opens, as a refresh takes in another device's facts; how many facts.
// That open mends what devices writing one series at once leave (a second
// open occurrence deleted, its history folded into the one kept), which
// the serving store mends only where it takes in facts, not after its own
// writes.
std::size_t take_in_an_opens_repairs(TestStore& serving) {
  auto held = serving.journal->load();
  EXPECT_OK(held);
  if (!held.ok()) return 0;
  return PeerDevice("dev-r", serving, *held).ship(serving);
}

// Megabytes each: where they part, not the whole texts.
::testing::AssertionResult same_bytes(const std::string& sent, const std::string& expected) {
  if (sent == expected) return ::testing::AssertionSuccess();
  const auto parted = std::mismatch(sent.begin(), sent.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure() << "at byte " << (parted.first - sent.begin()) << ": "
                                       << std::string(parted.first, std::min(parted.first + 80, sent.end())) << " / "
                                       << std::string(parted.second, std::min(parted.second + 80, expected.end()));
}

// The serving store's answer in pieces against a fresh store's, byte for
// byte; the fresh answer's tree in `tree`.
void served_as_fresh(TestStore& serving, McpSession& session, const ConnectionContext& agent, const std::string& when,
                     json::Value* tree = nullptr, const json::Value& request = ask) {
  json::Value fresh = fresh_answer(serving, session, agent, request);
  const auto pieces = handle_mcp_message_pieces(*serving, session, request, agent);
  ASSERT_TRUE(pieces && fresh.is_object()) << when;
  ASSERT_TRUE(same_bytes(pieces->joined(), json::write(fresh))) << when;
  if (tree) *tree = std::move(fresh);
}

// An item made through the tool; its id.
std::string made_item(TestStore& serving, const json::Value& args) {
  auto made = tools::execute(*serving, Caller(), "", "create_item", args);
  EXPECT_OK(made) << made.error().message;
  return made.ok() ? (*made)["id"].get<std::string>() : std::string();
}

// `n` rows for agents, about a quarter of them due within a day either
// side of now.
std::vector<std::string> agent_rows(TestStore& serving, int n, const std::function<std::size_t(std::size_t)>& pick) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    ids.push_back(made_item(serving, {{"title", "row " + std::to_string(i)}, {"executor", "agent"}}));
    if (pick(4) == 0) {
      const std::int64_t due = serving->now() + static_cast<std::int64_t>(pick(172'800)) * 1000 - 86'400'000;
      EXPECT_OK(serving->w1(ids.back(), "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
    }
  }
  return ids;
}

// The instant and a millisecond either side of it.
void around(std::vector<std::int64_t>& out, std::int64_t t) {
  for (const std::int64_t d : {-1, 0, 1}) out.push_back(t + d);
}

// The clock moved to the first of `instants` after now; false when none is.
bool to_next_instant(TestStore& serving, const std::vector<std::int64_t>& instants) {
  const std::int64_t now = serving->now();
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t t : instants)
    if (t > now) next = std::min(next, t);
  if (next == std::numeric_limits<std::int64_t>::max()) return false;
  serving.clock->advance(next - now);
  return true;
}

TEST(McpTextReview, AServingStoreAfterRandomWritesAnswersAsAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  const std::vector<std::string> titles = {"plain",
                                           "quote \" and \\ back\tslash",
                                           "line\nbreak \u0001",
                                           "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93 {[,:]}",
                                           "ends in \\",
                                           "",
                                           std::string(40, 'z') + "\xf0\x9f\x99\x82"};
  std::size_t rows = 0;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    add_agent_and_person(serving);
    std::vector<std::string> ids;
    auto create = [&] {
      json::Value args{{"title", titles[pick(titles.size())]}, {"executor", "agent"}};
      if (pick(2)) args["tags"] = json::Value::array({"x", "y:z"});
      auto made = tools::execute(*serving, Caller(), "", "create_item", args);
      ASSERT_OK(made) << made.error().message;
      ids.push_back((*made)["id"].get<std::string>());
    };
    for (int i = 0; i < 8; ++i) create();
    McpSession session;
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
    for (int step = 0; step < 50; ++step) {
      const std::string& id = ids[pick(ids.size())];
      switch (pick(8)) {
        case 0:
          ASSERT_OK(serving->w1(id, "title", json::Value(titles[pick(titles.size())] + std::to_string(step))));
          break;
        case 1:
          ASSERT_OK(serving->w1(id, "priority", json::Value(pick(2) ? "urgent" : "low")));
          break;
        case 2:
          ASSERT_OK(serving->w1(id, "status", json::Value(pick(3) ? "in_progress" : "done")));
          break;
        case 3: {
          auto c = tools::execute(*serving, Caller(), "p-ann", "comment",
                                  {{"id", id}, {"text", titles[pick(titles.size())]}});
          ASSERT_OK(c) << c.error().message;
          break;
        }
        case 4: {
          const std::string& other = ids[pick(ids.size())];
          if (other != id) {
            ASSERT_OK(serving->w1(id, "blocked_by/" + other, pick(2) ? json::Value(true) : json::Value()));
          }
          break;
        }
        case 5:
          create();
          break;
        case 6:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(90)) * 60'000);
          break;
        default:
          break;  // asked again as it stands
      }
      // A lock's token is new in each process: the answer that locks is
      // not compared, the ones after it are.
      if (pick(6) == 0) {
        ASSERT_TRUE(handle_mcp_message_text(*serving, session, ask_locking, agent));
      }
      const json::Value tree = fresh_answer(serving, session, agent);
      const auto written = handle_mcp_message_text(*serving, session, ask, agent);
      ASSERT_TRUE(written && tree.is_object());
      ASSERT_EQ(*written, json::write(tree)) << "step " << step;
      rows += tree["result"]["structuredContent"]["suggestions"].size();
    }
  }
  EXPECT_GT(rows, 200u);
}

// The answer as the transports send it, in the pieces it was written in:
// enough rows for many runs of them, dues that move the reasons' minutes,
// new rows that move every rank after them, a row built again in place,
// and locks. Each one is a fresh store's answer through the tree.
TEST(McpTextReview, AnswersInPiecesAfterRandomWritesAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  std::size_t reused = 0;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    add_agent_and_person(serving);
    std::vector<std::string> ids;
    std::vector<std::int64_t> dues;
    auto create = [&] {
      json::Value args{{"title", "row \"" + std::to_string(ids.size()) + "\"\n"}, {"executor", "agent"}};
      if (pick(3) == 0) args["priority"] = pick(2) ? "urgent" : "low";
      auto made = tools::execute(*serving, Caller(), "", "create_item", args);
      ASSERT_OK(made) << made.error().message;
      ids.push_back((*made)["id"].get<std::string>());
      // Due from a day ago to a day on, at any second.
      if (pick(2)) {
        const std::int64_t due = serving->now() + static_cast<std::int64_t>(pick(172'800)) * 1000 - 86'400'000;
        ASSERT_OK(serving->w1(ids.back(), "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
        dues.push_back(due);
      }
    };
    for (int i = 0; i < 700; ++i) create();
    McpSession session;
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
    std::string last;
    for (int step = 0; step < 50; ++step) {
      const std::string& id = ids[pick(ids.size())];
      switch (pick(9)) {
        case 0:
          ASSERT_OK(serving->w1(id, "title", json::Value("renamed " + std::to_string(step))));
          break;
        case 1: {
          auto c = tools::execute(*serving, Caller(), "p-ann", "comment", {{"id", id}, {"text", "seen"}});
          ASSERT_OK(c) << c.error().message;
          break;
        }
        case 2:
          create();
          break;
        case 3:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(20'000)));
          break;
        case 4:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(30)) * 60'000);
          break;
        case 5:
        case 6: {
          // To the first instant some row's reason reads otherwise, or the
          // instant before it.
          const std::int64_t now = serving->now();
          std::int64_t next = std::numeric_limits<std::int64_t>::max();
          for (const std::int64_t due : dues)
            next = std::min(next, due < now ? due + ((now - due) / 60'000 + 1) * 60'000
                                            : due - (due - now) / 60'000 * 60'000 + 1);
          serving.clock->advance(next - now - static_cast<std::int64_t>(pick(2)));
          break;
        }
        default:
          break;  // asked again as it stands
      }
      if (pick(8) == 0) {
        // Its lock's token is this call's own: its text and its tree read
        // alike, the first row whole and locked.
        const auto locking = handle_mcp_message_pieces(*serving, session, ask_locking, agent);
        ASSERT_TRUE(locking);
        const json::Value answer = *json::parse(locking->joined());
        const json::Value& result = answer["result"];
        ASSERT_EQ(*json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);
        const json::Value& first = result["structuredContent"]["suggestions"][0];
        EXPECT_TRUE(first["item"].contains("comments")) << json::write(first).substr(0, 300);
        EXPECT_NE(first["reason"].get<std::string>().find("locked for you"), std::string::npos);
      }
      const json::Value tree = fresh_answer(serving, session, agent);
      const auto pieces = handle_mcp_message_pieces(*serving, session, ask, agent);
      ASSERT_TRUE(pieces && tree.is_object());
      const std::string sent = pieces->joined(), expected = json::write(tree);
      ASSERT_TRUE(same_bytes(sent, expected)) << "step " << step;
      // Three runs of rows at least, each in both forms.
      ASSERT_GT(tree["result"]["structuredContent"]["suggestions"].size(), 512u);
      ASSERT_GE(pieces->pieces.size(), 15u) << "step " << step;
      // Asked as one text beside it: the same bytes.
      if (pick(4) == 0) {
        EXPECT_TRUE(*handle_mcp_message_text(*serving, session, ask, agent) == sent) << "step " << step;
      }
      if (sent == last) ++reused;
      last = sent;
    }
  }
  // Some answers were served again as they stood.
  EXPECT_GT(reused, 3u);
}

// The same after the writes that reach rows through others: parents with
// children moved, deleted and brought back, under rows, under milestones
// in and out of a release in progress; milestones moved; participants
// joining, retyped and renamed, the bridge among them, whose descriptions
// make tickets ready for agents; the system list renamed, deleted and
// brought back, rows moved in and out of it; calls that lock. Beside
// them, on a random stream of their own: context values set on and taken
// off lists holding rows and rows themselves, the asking agent's current
// values set and cleared through its own calls, another participant's
// (a person's are the people's shared ones, on the context), values made,
// renamed and deleted, a context renamed, a participant's heartbeat view,
// colour, avatar, capabilities, current values and archived state, the
// asking agent and the assignees of rows among them; writes undone.
TEST(McpTextReview, AnswersInPiecesAfterTreeParticipantAndSystemListWritesAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    add_agent_and_person(serving);
    add_participant(*serving, "p-bridge", "qor-stavel", "service");
    add_participant(*serving, "p-other", "Other", "human");
    auto make = [&](json::Value args) { return made_item(serving, std::move(args)); };
    const std::string release = make({{"title", "release"}, {"type", "release"}});
    std::vector<std::string> milestones;
    for (int i = 0; i < 3; ++i) milestones.push_back(make({{"title", "milestone " + std::to_string(i)}, {"type", "milestone"}}));
    ASSERT_OK(serving->w1(milestones[0], "parent", json::Value(release)));
    std::vector<std::string> ids, parents;
    auto as = [&](const char* who, const std::string& id, const char* attr, json::Value v) {
      ASSERT_OK(serving->as(serving->caller().as_author(who), [&] { return serving->w1(id, attr, std::move(v)); }));
    };
    auto create = [&] {
      json::Value args{{"title", "row " + std::to_string(ids.size())}, {"executor", "agent"}};
      if (pick(4) == 0) args["priority"] = "urgent";
      if (pick(6) == 0) args["type"] = "ticket";
      ids.push_back(make(args));
      const std::string& id = ids.back();
      if (pick(6) == 0) {
        ASSERT_OK(serving->w1(id, "status", json::Value("ready")));
      }
      if (pick(5) == 0) as(pick(2) ? "p-bridge" : "p-other", id, "description", json::Value("qor-stavel:angle"));
      // A tree: under a row with children, or a milestone.
      if (!parents.empty() && pick(3) == 0) {
        ASSERT_OK(serving->w1(id, "parent", json::Value(parents[pick(parents.size())])));
      } else if (pick(8) == 0) {
        ASSERT_OK(serving->w1(id, "parent", json::Value(milestones[pick(milestones.size())])));
      } else if (pick(10) == 0) {
        parents.push_back(id);
      }
      if (pick(12) == 0) {
        ASSERT_OK(serving->w1(id, "list", json::Value("list-system")));
      }
    };
    for (int i = 0; i < 600; ++i) create();
    ASSERT_FALSE(parents.empty());
    McpSession session;
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
    std::mt19937 context_rng(seed + 100);
    auto context_pick = [&](std::size_t n) { return static_cast<std::size_t>(context_rng() % n); };
    const std::string lists[] = {"l-ctx-a", "l-ctx-b"};
    for (const std::string& l : lists) {
      ASSERT_OK(serving->w1(l, "kind", json::Value("list")));
      ASSERT_OK(serving->w1(l, "name", json::Value(l)));
    }
    ASSERT_OK(serving->w1(lists[0], "context/ctx-work-work", json::Value(true)));
    ASSERT_OK(serving->w1(lists[1], "context/ctx-weather-rain", json::Value(true)));
    for (const std::string& id : ids) {
      if (context_pick(4) == 0) {
        ASSERT_OK(serving->w1(id, "list", json::Value(lists[context_pick(2)])));
      }
      if (context_pick(10) == 0) {
        ASSERT_OK(serving->w1(id, "context/" + std::string(context_pick(2) ? "ctx-work-chores" : "ctx-weather-sunny"),
                              json::Value(true)));
      }
      // Given to the asking agent, or to someone else: whose archived
      // state and capabilities a row could read.
      if (context_pick(8) == 0) {
        static const char* kWho[] = {"p-bot", "p-bot", "p-other", "p-ann"};
        ASSERT_OK(serving->w1(id, "assignee", json::Value(kWho[context_pick(4)])));
      }
    }
    // Each value and its context; a deleted one leaves.
    std::vector<std::pair<std::string, std::string>> values = {{"ctx-work-work", "ctx-work"},
                                                               {"ctx-work-personal", "ctx-work"},
                                                               {"ctx-work-chores", "ctx-work"},
                                                               {"ctx-weather-sunny", "ctx-weather"},
                                                               {"ctx-weather-rain", "ctx-weather"}};
    auto as_tool = [&](const char* who, const char* name, json::Value args) {
      auto done = tools::execute(*serving, Caller(), who, name, std::move(args));
      EXPECT_OK(done) << name << ": " << done.error().message;
      return done.ok() ? std::move(*done) : json::Value();
    };
    // A participant's settings, the asking agent's half the time, its
    // archived state a third of it.
    auto setting_step = [&](int step) {
      static const char* kWho[] = {"p-bot", "p-bot", "p-other", "p-ann"};
      const char* who = kWho[context_pick(std::size(kWho))];
      static const char* kAttrs[] = {"archived",     "archived",          "heartbeat_view",          "color",
                                     "avatar",       "capability/review", "current_context/ctx-work", "archived",
                                     "capability/review"};
      const std::string_view attr = kAttrs[context_pick(std::size(kAttrs))];
      json::Value v("v-" + std::to_string(step));
      if (attr == "archived") v = json::Value(context_pick(2) == 0);
      if (attr.starts_with("capability/")) v = context_pick(2) ? json::Value(true) : json::Value();
      if (attr.starts_with("current_context/")) v = json::Value(context_pick(2) ? "ctx-work-work" : "ctx-work-chores");
      ASSERT_OK(serving->w1(who, attr, std::move(v)));
    };
    auto context_step = [&](int step) {
      const std::size_t at = context_pick(values.size());
      const std::string value = values[at].first, context = values[at].second;
      const std::string& row = ids[context_pick(ids.size())];
      switch (context_pick(9)) {
        case 0:
          ASSERT_OK(serving->w1(lists[context_pick(2)], "context/" + value,
                                context_pick(3) ? json::Value(true) : json::Value()));
          break;
        case 1:
          ASSERT_OK(serving->w1(row, "context/" + value, json::Value(context_pick(3) != 0)));
          break;
        case 2: {
          // The agent's own call, through its connection.
          const json::Value call{{"jsonrpc", "2.0"},
                                 {"id", 3},
                                 {"method", "tools/call"},
                                 {"params",
                                  {{"name", "set_context"},
                                   {"arguments",
                                    {{"context", context}, {"value", context_pick(4) ? json::Value(value) : json::Value()}}}}}};
          const auto answer = handle_mcp_message(*serving, session, call, agent);
          ASSERT_TRUE(answer && !(*answer)["result"].value("isError", false)) << (answer ? json::write(*answer) : "");
          break;
        }
        case 3:
          (void)as_tool(context_pick(2) ? "p-other" : "p-ann", "set_context",
                        {{"context", context}, {"value", context_pick(4) ? json::Value(value) : json::Value()}});
          break;
        case 4: {
          const json::Value made = as_tool("p-ann", "create_context_value",
                                           {{"context", "ctx-place"}, {"name", "place " + std::to_string(step)}});
          if (made.is_object()) values.emplace_back(made["id"].get<std::string>(), "ctx-place");
          break;
        }
        case 5:
          if (context_pick(2)) {
            (void)as_tool("p-ann", "rename_context_value", {{"value", value}, {"name", "value " + std::to_string(step)}});
          } else {
            ASSERT_OK(contexts::rename_context(*serving, context, "context " + std::to_string(step)));
          }
          break;
        case 6:
          // The weather's own values stay.
          if (context != "ctx-weather" && values.size() > 3) {
            (void)as_tool("p-ann", "delete_context_value", {{"value", value}});
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
        case 7: {
          // In an operation that then fails, the answer asked inside it or
          // not: a row moved and retitled, given away, its parent deleted
          // and brought back, an assignee archived and given a capability.
          const std::string& parent = parents[context_pick(parents.size())];
          const bool inside = context_pick(2);
          (void)serving->atomically([&]() -> Result<void> {
            ORV_TRY(serving->w1(row, "parent", json::Value(row != parent ? parent : std::string())));
            ORV_TRY(serving->w1(row, "title", json::Value("moved " + std::to_string(step))));
            ORV_TRY(serving->w1(row, "assignee", json::Value(context_pick(2) ? "p-bot" : "p-other")));
            ORV_TRY(serving->w1(parent, "deleted", json::Value(true)));
            ORV_TRY(serving->w1(parent, "deleted", json::Value(false)));
            ORV_TRY(serving->w1("p-bot", "archived", json::Value(true)));
            ORV_TRY(serving->w1("p-bot", "capability/review", json::Value(true)));
            if (inside) (void)handle_mcp_message_pieces(*serving, session, ask, agent);
            return Error::invalid_value("step", "undone");
          });
          // As many facts again, of other rows: the log as long as the
          // answer asked inside it read.
          if (inside)
            for (int n = 0; n < 7; ++n) {
              ASSERT_OK(serving->w1(ids[context_pick(ids.size())], "title", json::Value("after " + std::to_string(n))));
            }
          break;
        }
        default:
          setting_step(step);
          break;
      }
    };
    // On a stream of its own: a participant's type written as it stood or
    // not, the asking agent's among them (asked as it then is, and put
    // back), and participants deleted and brought back: the asking agent,
    // the bridge, the person and the one who wrote descriptions.
    std::mt19937 participant_rng(seed + 200);
    auto participant_pick = [&](std::size_t n) { return static_cast<std::size_t>(participant_rng() % n); };
    auto participant_step = [&](int step) {
      static const char* kWho[] = {"p-bot", "p-bot", "p-ann", "p-other", "p-bridge"};
      static const char* kTypes[] = {"agent", "human", "service"};
      const std::string who = kWho[participant_pick(std::size(kWho))];
      const std::string was = reads::str_attr(*serving, who, "type").value_or("human");
      switch (participant_pick(3)) {
        case 0:
          ASSERT_OK(serving->w1(who, "type", json::Value(was)));
          break;
        case 1:
          ASSERT_OK(serving->w1(who, "type", json::Value(kTypes[participant_pick(std::size(kTypes))])));
          if (who == "p-bot") {
            ASSERT_NO_FATAL_FAILURE(
                served_as_fresh(serving, session, agent, "step " + std::to_string(step) + ", the agent retyped"));
            ASSERT_OK(serving->w1(who, "type", json::Value(was)));
          }
          break;
        default:
          ASSERT_OK(serving->w1(who, "deleted", json::Value(participant_pick(2) == 0)));
          break;
      }
    };
    std::size_t joined = 0;
    for (int step = 0; step < 60; ++step) {
      const std::string& id = ids[pick(ids.size())];
      const std::string& parent = parents[pick(parents.size())];
      switch (pick(11)) {
        case 0: {
          // Under another row, a milestone or nothing: never under itself.
          const std::size_t to = pick(3);
          const std::string under =
              to == 0 ? parents[pick(parents.size())] : to == 1 ? milestones[pick(milestones.size())] : std::string();
          if (under != parent) {
            ASSERT_OK(serving->w1(parent, "parent", json::Value(under)));
          }
          break;
        }
        case 1:
          ASSERT_OK(serving->w1(parent, "deleted", json::Value(pick(2) == 0)));
          break;
        case 2:
          ASSERT_OK(serving->w1(milestones[pick(milestones.size())], "parent",
                                json::Value(pick(2) ? release : std::string())));
          break;
        case 3:
          add_participant(*serving, "p-new-" + std::to_string(++joined), "New", pick(2) ? "human" : "agent");
          break;
        case 4: {
          static const char* kTypes[] = {"service", "agent", "human"};
          ASSERT_OK(serving->w1(pick(2) ? "p-bridge" : "p-other", "type", json::Value(kTypes[pick(3)])));
          break;
        }
        case 5:
          ASSERT_OK(serving->w1("p-bridge", "name", json::Value(pick(2) ? "qor-stavel" : "Mail")));
          break;
        case 6:
          ASSERT_OK(serving->w1("list-system", pick(2) ? "name" : "color",
                                json::Value(pick(2) ? "System " + std::to_string(step) : "#123456")));
          break;
        case 7:
          ASSERT_OK(serving->w1("list-system", "deleted", json::Value(pick(2) == 0)));
          break;
        case 8:
          ASSERT_OK(serving->w1(id, "list", pick(2) ? json::Value("list-system") : json::Value()));
          break;
        case 9:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(5)) * 60'000);
          break;
        default:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
          break;
      }
      if (context_pick(2) == 0) {
        ASSERT_NO_FATAL_FAILURE(context_step(step));
      }
      if (context_pick(3) == 0) {
        ASSERT_NO_FATAL_FAILURE(setting_step(step));
      }
      if (participant_pick(2) == 0) {
        ASSERT_NO_FATAL_FAILURE(participant_step(step));
      }
      json::Value tree;
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "step " + std::to_string(step), &tree));
      ASSERT_GT(tree["result"]["structuredContent"]["suggestions"].size(), 256u);
    }
  }
}

// Writes to many rows at once and the clock on by hours and days, with
// enough rows that the answer follows more than its fewest: one write to
// as many rows as the answer it follows follows, to one more, to fewer and
// to twice as many (titles, priorities, rows done and ready again,
// blockers among them), rows due over a week, so that an hour or a day on
// brings hundreds of rows' time at once. Each step a fresh store's answer.
TEST(McpTextReview, AnswersInPiecesAfterLargeWritesAndDaysOnAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  constexpr std::size_t kRows = 3000;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 131);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    add_agent_and_person(serving);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kRows; ++i) {
      ids.push_back(made_item(serving, {{"title", "row " + std::to_string(i)}, {"executor", "agent"}}));
      if (pick(2) == 0) {
        // Due from a day ago to six days on, at any second.
        const std::int64_t due = serving->now() + static_cast<std::int64_t>(pick(7 * 86'400)) * 1000 - 86'400'000;
        ASSERT_OK(serving->w1(ids.back(), "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
      }
    }
    McpSession session;
    session.caller.set_session(std::string(32, 'd'));
    session.caller.set_session_mode(true);
    json::Value tree;
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "at first", &tree));
    for (int step = 0; step < 24; ++step) {
      const std::string when = "step " + std::to_string(step);
      // As many rows as the last answer follows, about.
      const std::size_t most = serving::most_followed(tree["result"]["structuredContent"]["suggestions"].size());
      switch (pick(4)) {
        case 0:
        case 1: {
          const std::size_t counts[] = {40, most - 1, most, most + 1, 2 * most};
          const std::size_t n = counts[pick(std::size(counts))];
          const std::size_t from = pick(kRows);
          const std::size_t what = pick(6);
          ASSERT_OK(serving->in_batch([&]() -> Result<void> {
            for (std::size_t k = 0; k < n; ++k) {
              const std::string& id = ids[(from + k * 7) % kRows];
              switch (what) {
                case 0:
                case 1:
                  ORV_TRY(serving->w1(id, "title", json::Value(when + " row " + std::to_string(k))));
                  break;
                case 2:
                case 3:
                  ORV_TRY(serving->w1(id, "priority", json::Value(pick(2) ? "urgent" : "low")));
                  break;
                case 4:
                  ORV_TRY(serving->w1(id, "status", json::Value(pick(4) ? "ready" : "done")));
                  break;
                default: {
                  const std::string& other = ids[(from + k * 7 + 1) % kRows];
                  ORV_TRY(serving->w1(id, "blocked_by/" + other, pick(2) ? json::Value(true) : json::Value()));
                  break;
                }
              }
            }
            return {};
          }));
          break;
        }
        case 2:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(2)) * 86'400'000 +
                                 static_cast<std::int64_t>(pick(3'600'000)));
          break;
        default:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(6)) * 3'600'000);
          break;
      }
      if (pick(5) == 0) {
        ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
      }
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when, &tree));
    }
  }
}

// The same after the writes that reach rows without being written to them
// or by their writer: assignees given, taken back and put back, the
// assignee retyped and renamed; blockers added and their status moved;
// snoozes, the clock put on to their end, to a due instant and to the
// local midnight, and the instant before each; blockers and parents
// retitled; items of a daily series
// locked by the call; an item with children under it moved between two
// served parents, a grandparent deleted and brought back; relations that
// fail as a loop, undone whole; one store's local days half an hour off
// the hour.
TEST(McpTextReview, AnswersInPiecesAfterAssigneeBlockerSnoozeAndSeriesWritesAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    // Local midnight half an hour off the hour.
    if (seed == 2) {
      ASSERT_OK(time_zone::set_time_zone(*serving, "Asia/Kolkata"));
    }
    add_agent_and_person(serving);
    add_participant(*serving, "p-x", "Xavier", "agent");
    auto make = [&](json::Value args) { return made_item(serving, std::move(args)); };
    std::vector<std::string> ids, parents;
    std::vector<std::int64_t> instants;
    const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
    for (int i = 0; i < 400; ++i) {
      json::Value args{{"title", "row " + std::to_string(i)}, {"executor", "agent"}};
      if (pick(4) == 0) args["priority"] = pick(2) ? "urgent" : "low";
      ids.push_back(make(args));
      const std::string& id = ids.back();
      if (pick(3) == 0) {
        const std::int64_t due = serving->now() + static_cast<std::int64_t>(pick(172'800)) * 1000 - 86'400'000;
        ASSERT_OK(serving->w1(id, "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
        // Series among these in one seed; the test after this one has them
        // in every seed.
        if (seed == 3 && pick(6) == 0) {
          ASSERT_OK(serving->w1(id, "recurrence", daily.to_json()));
        }
        instants.push_back(due);
      }
      if (!parents.empty() && pick(4) == 0) {
        ASSERT_OK(serving->w1(id, "parent", json::Value(parents[pick(parents.size())])));
      } else if (pick(8) == 0) {
        parents.push_back(id);
      }
    }
    ASSERT_GE(parents.size(), 3u);
    McpSession session;
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
    for (int step = 0; step < 60; ++step) {
      const std::string& id = ids[pick(ids.size())];
      const std::string& other = ids[pick(ids.size())];
      const std::size_t kind = pick(13);
      // What a step writes may change its rows at a failure's retry or a
      // completion's pause after it, and a lock an hour on.
      if (kind != 6 && kind != 7 && kind != 10)
        for (const std::int64_t after : {10 * 60'000, 30 * 60'000, 60 * 60'000})
          instants.push_back(serving->now() + after);
      switch (kind) {
        case 0: {
          static const char* kWho[] = {"p-bot", "p-ann", "p-x", ""};
          ASSERT_OK(serving->w1(id, "assignee", json::Value(kWho[pick(4)])));
          break;
        }
        case 1: {
          static const char* kTypes[] = {"human", "agent", "service"};
          ASSERT_OK(serving->w1(pick(2) ? "p-x" : "p-ann", "type", json::Value(kTypes[pick(3)])));
          break;
        }
        case 2:
          ASSERT_OK(serving->w1(pick(2) ? "p-x" : "p-ann", "name", json::Value("Name " + std::to_string(step))));
          break;
        case 3:
          // A loop fails and leaves nothing written.
          (void)relations::add_relation(*serving, id, relations::RelationKind::BlockedBy, other);
          break;
        case 4: {
          static const char* kStatus[] = {"done", "in_progress", "ready", "todo", "cancelled"};
          auto set = tools::execute(*serving, Caller(), "", "set_status", {{"id", other}, {"status", kStatus[pick(5)]}});
          (void)set;  // a series' or a blocked item's refusal is a step too
          break;
        }
        case 5: {
          const std::int64_t until = serving->now() + static_cast<std::int64_t>(1 + pick(90)) * 60'000;
          auto snoozed = tools::execute(*serving, Caller(), "", "snooze", {{"id", id}, {"until", until}});
          // A deleted parent is no task to snooze.
          if (snoozed.ok()) instants.push_back(until);
          break;
        }
        case 6: {
          // To the next instant noted, or the one before it.
          const std::int64_t now = serving->now();
          std::int64_t next = std::numeric_limits<std::int64_t>::max();
          for (const std::int64_t t : instants)
            if (t > now) next = std::min(next, t);
          if (next != std::numeric_limits<std::int64_t>::max())
            serving.clock->advance(next - now - static_cast<std::int64_t>(pick(2)));
          break;
        }
        case 7: {
          const std::int64_t now = serving->now();
          serving.clock->advance(time_zone::local_day_end(*serving, now, 0) + 1 - now - static_cast<std::int64_t>(pick(2)));
          break;
        }
        case 8: {
          // A parent with its children moved under another served parent,
          // or out.
          const std::string& moved = parents[pick(parents.size())];
          const std::string& under = parents[pick(parents.size())];
          (void)relations::add_relation(*serving, moved, relations::RelationKind::Parent, under);
          if (pick(3) == 0) {
            ASSERT_OK(serving->w1(moved, "parent", json::Value(std::string())));
          }
          break;
        }
        case 9:
          ASSERT_OK(serving->w1(parents[pick(parents.size())], "deleted", json::Value(pick(2) == 0)));
          break;
        case 10:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(40)) * 60'000);
          break;
        case 11:
          // A blocker's or a parent's title shows in the rows beside it.
          ASSERT_OK(serving->w1(pick(2) ? other : parents[pick(parents.size())], "title",
                                json::Value("retitled " + std::to_string(step))));
          break;
        default:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
          break;
      }
      json::Value tree;
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "step " + std::to_string(step), &tree));
      ASSERT_GT(tree["result"]["structuredContent"]["suggestions"].size(), 100u);
    }
  }
}

// Items of daily series, due- and completion-based, some with an
// availability before their due, among plain rows: the clock put on to
// each occurrence's start, its due, the next one to complete and a
// completion's pause, to the instant before and after each, occurrences
// completed and reopened; rows locked in the session, then closed or their
// run reported (with the lock's release in the same write) or let go, and
// another session's locks; a later occurrence made beside an open one and
// done while the earlier stays open; a closed occurrence retyped to a
// feature or a milestone, and maybe back: open again beside the one after
// it, as set_type leaves it; each step a fresh store's answer.
TEST(McpTextReview, AnswersInPiecesAcrossSeriesOccurrencesAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  std::size_t repairs_taken_in = 0;
  // At 29 what a fresh open mends shows in the answer.
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 29u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 7919);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    if (seed == 2) {
      ASSERT_OK(time_zone::set_time_zone(*serving, "Asia/Kolkata"));
    }
    add_agent_and_person(serving);
    auto make = [&](json::Value args) { return made_item(serving, std::move(args)); };
    const std::vector<std::string> plain = agent_rows(serving, 160, pick);
    std::vector<std::string> series_ids;
    for (int i = 0; i < 6; ++i) {
      const std::string id = make({{"title", "daily " + std::to_string(i)}, {"executor", "agent"}});
      // Due an hour long, somewhere in the day before or after now.
      const std::int64_t end = serving->now() + static_cast<std::int64_t>(pick(172'800)) * 1000 - 86'400'000;
      ASSERT_OK(
          serving->w1(id, "due", json::Value{{"type", "fixed"}, {"start", end - 3'600'000}, {"end", end}}));
      if (pick(3) == 0) {
        const std::int64_t from = end - 7'200'000;
        ASSERT_OK(serving->w1(id, "available", json::Value{{"type", "fixed"}, {"start", from}, {"end", from}}));
      }
      const Recurrence daily{1, RecurrenceUnit::Day, i % 3 == 2 ? RecurrenceBase::Completion : RecurrenceBase::Due,
                             {}};
      ASSERT_OK(serving->w1(id, "recurrence", daily.to_json()));
      series_ids.push_back(id);
    }
    // The instants at which a series' rows may change, and a moment
    // either side of them.
    auto series_instants = [&] {
      std::vector<std::int64_t> out;
      auto add = [&](std::int64_t t) { around(out, t); };
      for (const std::string& id : series_ids) {
        for (const auto output : {time::Output::Due, time::Output::Available}) {
          const time::Resolution r = time_resolve::resolve_time(*serving, id, output);
          if (r.state != time::Resolution::State::Known) continue;
          add(r.start);
          add(r.end);
        }
        if (auto next = series::occurrence_to_complete(*serving, id)) {
          add(next->start);
          add(next->end);
        }
        for (const Completion& c : series::series_completions(*serving, id).first) add(c.done_at + 600'000);
      }
      return out;
    };
    McpSession session;
    session.caller.set_session(std::string(32, 'b'));
    session.caller.set_session_mode(true);
    std::size_t completed = 0, collected = 0, moved_to_instant = 0, reopened_by_type = 0;
    std::mt19937 lock_rng(seed + 300);
    std::vector<std::string> later;
    auto lock_pick = [&](std::size_t n) { return static_cast<std::size_t>(lock_rng() % n); };
    std::mt19937 retype_rng(seed + 1300);
    auto retype_pick = [&](std::size_t n) { return static_cast<std::size_t>(retype_rng() % n); };
    for (int step = 0; step < 70; ++step) {
      const std::string id = series_ids[pick(series_ids.size())];
      switch (pick(9)) {
        case 0:
        case 1: {
          // An occurrence completed: the next is the series' served one.
          auto done = tools::execute(*serving, Caller(), "", "mark_done", {{"id", id}});
          if (done.ok()) {
            ++completed;
            if (auto next = series::live_successor(*serving, id))
              if (std::find(series_ids.begin(), series_ids.end(), *next) == series_ids.end())
                series_ids.push_back(*next);
          }
          break;
        }
        case 2: {
          static const char* kStatus[] = {"in_progress", "ready", "todo", "done"};
          (void)tools::execute(*serving, Caller(), "", "set_status", {{"id", id}, {"status", kStatus[pick(4)]}});
          break;
        }
        case 3:
        case 4: {
          // To the next instant a series' row may change at, a moment before
          // or after it.
          if (to_next_instant(serving, series_instants())) ++moved_to_instant;
          break;
        }
        case 5:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(90)) * 60'000);
          break;
        case 6:
          ASSERT_OK(serving->w1(pick(2) ? id : plain[pick(plain.size())], "title",
                                json::Value("retitled " + std::to_string(step))));
          break;
        case 7:
          // A completion kept on the item itself, as one that collects its
          // completions keeps it: its next occurrence is worked out, in no
          // fact.
          if (auto next = series::occurrence_to_complete(*serving, id)) {
            ASSERT_OK(serving->w1(id, "completion/" + std::to_string(next->start),
                                  json::Value{{"done_at", serving->now()}}));
            ++collected;
          }
          break;
        default:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
          break;
      }
      // A row of a series locked in the session, as a call locks its first
      // row: its occurrence noted as served there.
      if (pick(4) == 0) {
        Caller in_session = session.caller;
        in_session.set_author("p-bot");
        (void)serving->as(in_session, [&] { return locks::set_lock(*serving, id, serving->now() + 3'600'000); });
        // Then, on a stream of its own, what the session does with it: its
        // close or its run reported, each with the lock's release in the
        // same write, or the lock let go; or another session's lock.
        switch (lock_pick(6)) {
          case 0:
            (void)tools::execute_in_session(*serving, session.caller, "p-bot", "mark_done", {{"id", id}});
            break;
          case 1:
            (void)tools::execute_in_session(*serving, session.caller, "p-bot", "report_run",
                                            {{"id", id}, {"ok", lock_pick(2) == 0}, {"participant", "p-bot"}});
            break;
          case 2:
            (void)tools::execute_in_session(*serving, session.caller, "p-bot", "release", {{"id", id}});
            break;
          case 3: {
            Caller other = in_session;
            other.set_session(std::string(32, 'c'));
            const std::string& another = series_ids[lock_pick(series_ids.size())];
            (void)serving->as(other, [&] { return locks::set_lock(*serving, another, serving->now() + 600'000); });
            break;
          }
          default:
            break;
        }
      }
      // On the same stream: a later occurrence of the series made beside
      // the open one, as a device that moved on first makes it, or one such
      // done while the earlier stays open: which one the series serves
      // moves.
      if (lock_pick(5) == 0) {
        const json::Value* rule = reads::value_of(*serving, id, "recurrence");
        const auto next = series::occurrence_to_complete(*serving, id);
        if ((later.empty() || lock_pick(2) == 0) && rule && next) {
          const json::Value recurrence = *rule;
          const std::string made = make({{"title", "later " + std::to_string(step)}, {"executor", "agent"}});
          const std::int64_t rank = static_cast<std::int64_t>(series::occurrence_rank(*serving, id).value_or(1)) + 1;
          const std::int64_t due = next->end + 86'400'000;
          ASSERT_OK(serving->in_batch([&]() -> Result<void> {
            ORV_TRY(serving->w1(made, "recurrence", recurrence));
            ORV_TRY(serving->w1(made, "previous", json::Value(id)));
            ORV_TRY(serving->w1(made, "occurrence", json::Value(rank)));
            ORV_TRY(serving->w1(made, "due", json::Value{{"type", "fixed"}, {"start", due - 3'600'000}, {"end", due}}));
            return {};
          }));
          later.push_back(made);
          series_ids.push_back(made);
        } else if (!later.empty()) {
          const std::string& done = later[lock_pick(later.size())];
          if (lock_pick(2) == 0) {
            ASSERT_OK(serving->w1(done, "status", json::Value("done")));
          } else {
            // Locked in the session and its run reported: done with the
            // lock's release in one write.
            Caller in_session = session.caller;
            in_session.set_author("p-bot");
            (void)serving->as(in_session, [&] { return locks::set_lock(*serving, done, serving->now() + 3'600'000); });
            (void)tools::execute_in_session(*serving, session.caller, "p-bot", "report_run",
                                            {{"id", done}, {"ok", true}, {"participant", "p-bot"}});
          }
        }
      }
      // On a stream of its own: a closed occurrence retyped through the
      // tool; its status no longer closed, it is open again.
      if (retype_pick(6) == 0) {
        const std::string& was = series_ids[retype_pick(series_ids.size())];
        if (status::status_group(*serving, was) == StatusGroup::Closed && !entities::is_deleted(*serving, was)) {
          ASSERT_TRUE(tools::execute(*serving, Caller(), "", "set_type",
                                     {{"id", was}, {"type", retype_pick(2) ? "feature" : "milestone"}})
                          .ok());
          if (retype_pick(3)) {
            ASSERT_TRUE(tools::execute(*serving, Caller(), "", "set_type", {{"id", was}, {"type", "task"}}).ok());
          }
          ++reopened_by_type;
        }
      }
      // A later occurrence beside an open one is what devices writing the
      // series at once leave, which a fresh open mends: compared once the
      // serving store took in what that open wrote.
      repairs_taken_in += take_in_an_opens_repairs(serving);
      const json::Value tree = fresh_answer(serving, session, agent);
      const auto pieces = handle_mcp_message_pieces(*serving, session, ask, agent);
      ASSERT_TRUE(pieces && tree.is_object());
      const std::string sent = pieces->joined(), expected = json::write(tree);
      ASSERT_TRUE(same_bytes(sent, expected)) << "step " << step;
      // Asked again at once: the kept answer, the same bytes.
      const auto again = handle_mcp_message_pieces(*serving, session, ask, agent);
      ASSERT_TRUE(again && same_bytes(again->joined(), expected)) << "step " << step << ", asked again";
    }
    EXPECT_GT(completed, 3u);
    EXPECT_GT(collected, 3u);
    EXPECT_GT(moved_to_instant, 5u);
    std::size_t served_here = 0;
    for (const Fact& f : serving->log().facts_of("session:" + std::string(32, 'b')))
      served_here += std::string_view(f.a).starts_with("served:");
    EXPECT_GT(served_here, 2u);
    EXPECT_GT(later.size(), 1u);
    EXPECT_GT(reopened_by_type, 0u);
  }
  EXPECT_GT(repairs_taken_in, 0u);
}

// Frequency goals among the rows: instances planned, counted, done,
// cancelled, deleted, moved (or due when a row is, the row's due moved)
// and given to another goal, the clock to each start of a period (and of
// an hour and a local day, where a goal with no anchor moves its origin)
// and a moment either side; each step a fresh store's answer, asked again
// at once. Goals met leave the answer and come back at their next period.
TEST(McpTextReview, AnswersInPiecesAcrossGoalPeriodsAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  // The person goals are given to, on a connection of her own.
  const ConnectionContext person = person_connection();
  // The same ask in another offset than the store's zone: its own kept
  // answer.
  const json::Value ask_elsewhere = *json::parse(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true,"utc_offset_min":-570}}})");
  // Where the clock starts and in which zone; `change` an offset change of
  // the zone soon after, `wall` an instant the day before whose wall time
  // falls in that change's gap or repeated hour, `jan31` the local
  // midnight opening 31 January; `many` instances of one goal made first.
  struct Shape {
    std::uint32_t seed;
    const char* zone;
    std::int64_t start;
    std::int64_t change;
    std::int64_t wall;
    std::int64_t jan31;
    int many;
  };
  constexpr std::int64_t kDay = 86'400'000;
  const Shape shapes[] = {
      {1, nullptr, kNow, 0, kNow - 5 * 3'600'000, kNow - 300 * kDay, 0},
      {2, "Asia/Kolkata", kNow, 0, kNow - 5 * 3'600'000, kNow - 300 * kDay, 0},
      {3, nullptr, kNow, 0, kNow - 5 * 3'600'000, kNow - 300 * kDay, 0},
      {4, "Asia/Kathmandu", kNow, 0, kNow - 5 * 3'600'000, kNow - 300 * kDay, 0},
      // Clocks forward at 02:00.
      {5, "America/New_York", 1710045600000, 1710054000000, 1709969400000, 1706677200000, 0},
      // Clocks forward at midnight: the day opens at 01:00.
      {6, "America/Havana", 1710043800000, 1710046800000, 1709962200000, 1706677200000, 0},
      // Clocks back at 03:00: 02:00 to 03:00 twice.
      {7, "Europe/Paris", 1729979400000, 1729990800000, 1729902600000, 1706655600000, 0},
      // Saturday's 24:00 is Sunday's 01:00.
      {8, "America/Santiago", 1725765300000, 1725768000000, 1725683400000, 1706670000000, 0},
      // 29 February, then March; a goal with thousands of instances.
      {9, "Europe/London", 1709162400000, 0, 1709028000000, 1706659200000, 2000},
      // The year's last half hour.
      {10, "Asia/Tokyo", 1735655400000, 0, 1735484400000, 1706626800000, 0},
  };
  std::size_t met_then_served = 0, to_boundary = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE("seed " + std::to_string(shape.seed));
    std::mt19937 rng(shape.seed * 104'729);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving("dev-a", shape.start);
    ASSERT_NO_FATAL_FAILURE(in_zone_with_agent_and_person(serving, shape.zone));
    auto make = [&](json::Value args) { return made_item(serving, std::move(args)); };
    const std::vector<std::string> plain = agent_rows(serving, 120, pick);
    std::vector<std::string> goal_ids, instances;
    const std::int64_t start = serving->now();
    for (int i = 0; i < 4; ++i) {
      ASSERT_OK(serving->w1(plain[i], "due", json::Value{{"type", "fixed"}, {"start", start}, {"end", start}}));
    }
    // Through the tool, which fixes an anchor; written as a peer or an
    // import may, with the anchor it holds or none.
    struct Rule {
      json::Value frequency;
      bool raw;
    };
    const Rule rules[] = {
        {{{"count", 2}, {"interval", 1}, {"unit", "hour"}, {"anchor", start - 17 * 60'000 - 123}}, false},
        {{{"count", 1}, {"interval", 1}, {"unit", "day"}, {"carry_over", true}}, false},
        {{{"count", 3}, {"interval", 90}, {"unit", "minute"}, {"anchor", start - static_cast<std::int64_t>(pick(5'400'000))}},
         false},
        {{{"count", 1}, {"interval", 2}, {"unit", "hour"}, {"carry_over", true}, {"anchor", nullptr}}, true},
        {{{"count", 2}, {"interval", 1}, {"unit", "day"}, {"carry_over", false}, {"anchor", nullptr}}, true},
        {{{"count", 1}, {"interval", 1}, {"unit", "week"}, {"carry_over", true}}, false},
        // Seven minutes: periods across hours and days.
        {{{"count", 2}, {"interval", 7}, {"unit", "minute"}, {"carry_over", true}, {"anchor", start - 185'005}}, true},
        // Days and weeks whose start falls in the gap or the repeated hour.
        {{{"count", 1}, {"interval", 1}, {"unit", "day"}, {"carry_over", true}, {"anchor", shape.wall}}, true},
        {{{"count", 2}, {"interval", 1}, {"unit", "week"}, {"anchor", shape.wall - 6 * kDay}}, true},
        // From the 31st: February and the 30-day months end early.
        {{{"count", 1}, {"interval", 1}, {"unit", "month"}, {"carry_over", true}, {"anchor", shape.jan31}}, true},
        {{{"count", 3}, {"interval", 1}, {"unit", "month"}, {"carry_over", true}, {"anchor", nullptr}}, true},
        {{{"count", 2}, {"interval", 1}, {"unit", "year"}, {"anchor", nullptr}}, true},
    };
    for (std::size_t i = 0; i < std::size(rules); ++i) {
      if (rules[i].raw) {
        const std::string id = make({{"title", "goal " + std::to_string(i)}, {"executor", "agent"}});
        ASSERT_OK(serving->w1(id, "frequency", rules[i].frequency));
        goal_ids.push_back(id);
      } else {
        goal_ids.push_back(
            make({{"title", "goal " + std::to_string(i)}, {"executor", "agent"}, {"frequency", rules[i].frequency}}));
      }
    }
    // Planned over the weeks around now, as one batch each.
    for (int i = 0; i < shape.many; ++i) {
      const std::int64_t at = start + static_cast<std::int64_t>(pick(42 * 24 * 60)) * 60'000 - 21 * kDay;
      auto made = tools::execute(*serving, Caller(), "", "plan_goal",
                                 {{"id", goal_ids[i % 2 ? 5 : 10]}, {"due", {{"type", "fixed"}, {"start", at}, {"end", at}}}});
      ASSERT_OK(made) << made.error().message;
      if (i % 97 == 0) instances.push_back((*made)["id"].get<std::string>());
    }
    // Where a goal's row may read otherwise, and a moment either side.
    auto goal_instants = [&] {
      std::vector<std::int64_t> out;
      auto add = [&](std::int64_t t) { around(out, t); };
      const std::int64_t now = serving->now();
      for (const std::string& id : goal_ids)
        if (auto p = goals::goal_progress(*serving, id, now)) add(p->period_end + 1);
      add((now / 3'600'000 + 1) * 3'600'000);
      add(time_zone::local_day_end(*serving, now, 0) + 1);
      if (shape.change) add(shape.change);
      return out;
    };
    auto served = [&](const json::Value& tree, const std::string& id) {
      return json::write(tree).find("\"id\\\":\\\"" + id + "\\\"") != std::string::npos ||
             json::write(tree).find("\"id\":\"" + id + "\"") != std::string::npos;
    };
    std::vector<bool> met(goal_ids.size(), false);
    // Comments, lists and projects that name a goal.
    std::vector<std::string> others;
    McpSession session, her_session;
    session.caller.set_session(std::string(32, 'g'));
    session.caller.set_session_mode(true);
    her_session.caller.set_session(std::string(32, 'h'));
    her_session.caller.set_session_mode(true);
    for (int step = 0; step < 80; ++step) {
      const std::string goal = goal_ids[pick(goal_ids.size())];
      const std::string instance = instances.empty() ? std::string() : instances[pick(instances.size())];
      const std::int64_t now = serving->now();
      switch (pick(21)) {
        case 0: {
          // Planned somewhere in the two hours either side of now.
          const std::int64_t at = now + static_cast<std::int64_t>(pick(14'400)) * 1000 - 7'200'000;
          auto made = tools::execute(*serving, Caller(), "", "plan_goal",
                                     {{"id", goal}, {"due", {{"type", "fixed"}, {"start", at}, {"end", at}}}});
          if (made.ok()) instances.push_back((*made)["id"].get<std::string>());
          break;
        }
        case 1:
        case 2: {
          // Counted: a done instance made now.
          (void)tools::execute(*serving, Caller(), "", "mark_done", {{"id", goal}});
          if (auto made = goals::goal_instances(*serving, goal); !made.empty()) instances.push_back(made.back());
          break;
        }
        case 3:
          if (!instance.empty())
            (void)tools::execute(*serving, Caller(), "", "set_status",
                                 {{"id", instance}, {"status", pick(2) ? "done" : "cancel"}});
          break;
        case 4:
          if (!instance.empty()) {
            ASSERT_OK(serving->w1(instance, "deleted", pick(3) != 0));
          }
          break;
        case 5:
          if (!instance.empty()) {
            const std::int64_t at = now + static_cast<std::int64_t>(pick(14'400)) * 1000 - 7'200'000;
            if (pick(2)) {
              ASSERT_OK(serving->w1(instance, "due", json::Value{{"type", "fixed"}, {"start", at}, {"end", at}}));
            } else {
              // Done, counted where a row's due is: no row of its own to
              // say so.
              ASSERT_OK(
                  serving->w1(instance, "due", time::When::reference(plain[pick(4)], time::Output::Due).to_json()));
              (void)tools::execute(*serving, Caller(), "", "set_status", {{"id", instance}, {"status", "done"}});
            }
          }
          break;
        case 6:
          // Given to another goal, or made an instance of an instance.
          if (!instance.empty()) {
            ASSERT_OK(serving->w1(instance, "goal_of", json::Value(pick(3) ? goal : instances[pick(instances.size())])));
          }
          break;
        case 7:
        case 8:
          if (to_next_instant(serving, goal_instants())) ++to_boundary;
          break;
        case 9:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(40)) * 60'000);
          break;
        case 10:
          ASSERT_OK(serving->w1(pick(2) ? goal : plain[pick(plain.size())], "title",
                                json::Value("retitled " + std::to_string(step))));
          break;
        case 11: {
          // A row an instance's due may be worked out from.
          const std::int64_t at = now + static_cast<std::int64_t>(pick(14'400)) * 1000 - 7'200'000;
          ASSERT_OK(serving->w1(plain[pick(4)], "due", json::Value{{"type", "fixed"}, {"start", at}, {"end", at}}));
          break;
        }
        case 12: {
          // The rule rewritten through the tool (its anchor then fixed
          // anew), as a peer writes it, or taken away.
          const Rule& rule = rules[pick(std::size(rules))];
          switch (pick(3)) {
            case 0:
              (void)tools::execute(*serving, Caller(), "", "update_item", {{"id", goal}, {"frequency", rule.frequency}});
              break;
            case 1: ASSERT_OK(serving->w1(goal, "frequency", rule.frequency)); break;
            default:
              // Stored values that make it no goal.
              ASSERT_OK(serving->w1(goal, "frequency",
                                    pick(2) ? json::Value() : json::Value{{"count", 0}, {"interval", 1}, {"unit", "day"}}));
              break;
          }
          break;
        }
        case 13:
          ASSERT_OK(serving->w1(goal, pick(2) ? "deleted" : "archived", pick(2) != 0));
          break;
        case 14:
          // Served to the person, then to agents again.
          ASSERT_OK(serving->w1(goal, "assignee", json::Value(pick(2) ? "p-ann" : "")));
          break;
        case 15: {
          // The goal or an instance made an item of a series, as a peer
          // may write it.
          const std::string& one = instance.empty() || pick(2) ? goal : instance;
          if (pick(2)) {
            const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
            ASSERT_OK(serving->w1(one, "due", json::Value{{"type", "fixed"}, {"start", now - 3'600'000}, {"end", now}}));
            ASSERT_OK(serving->w1(one, "recurrence", daily.to_json()));
          } else {
            ASSERT_OK(serving->w1(one, "recurrence", json::Value()));
          }
          break;
        }
        case 16:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(6)) * 3'600'000 - 1 + static_cast<std::int64_t>(pick(3)));
          break;
        case 17:
        case 18: {
          // Any entity that names a goal counts for it: a comment, a list or
          // a project as a peer may write one, then closed, reopened or
          // deleted.
          if (others.empty() || pick(3) == 0) {
            const std::string name = "other " + std::to_string(step);
            switch (pick(3)) {
              case 0: {
                auto made = tools::execute(*serving, Caller(), "p-ann", "comment",
                                           {{"id", plain[pick(plain.size())]}, {"text", name}});
                ASSERT_OK(made) << made.error().message;
                others.push_back((*made)["comment"].get<std::string>());
                break;
              }
              case 1: {
                auto made = tools::execute(*serving, Caller(), "", "create_list", {{"name", name}});
                ASSERT_OK(made) << made.error().message;
                others.push_back((*made)["id"].get<std::string>());
                break;
              }
              default: others.push_back(make({{"title", name}, {"type", "project"}})); break;
            }
            ASSERT_OK(serving->w1(others.back(), "goal_of", json::Value(goal)));
            ASSERT_OK(serving->w1(others.back(), "status", json::Value("done")));
            break;
          }
          const std::string& other = others[pick(others.size())];
          switch (pick(3)) {
            case 0: ASSERT_OK(serving->w1(other, "goal_of", json::Value(goal))); break;
            case 1: ASSERT_OK(serving->w1(other, "status", json::Value(pick(3) ? "done" : "open"))); break;
            default: ASSERT_OK(serving->w1(other, "deleted", pick(2) != 0)); break;
          }
          break;
        }
        default:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
          break;
      }
      json::Value tree;
      const std::string when = "step " + std::to_string(step);
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when, &tree));
      // Asked again at once: the kept answer, the same bytes.
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when + ", again"));
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when + ", elsewhere", nullptr, ask_elsewhere));
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, her_session, person, when + ", to her", nullptr, ask_elsewhere));
      for (std::size_t g = 0; g < goal_ids.size(); ++g) {
        const auto progress = goals::goal_progress(*serving, goal_ids[g], serving->now());
        const bool done = progress && progress->remaining == 0;
        if (met[g] && !done && served(tree, goal_ids[g])) ++met_then_served;
        met[g] = done;
      }
    }
  }
  EXPECT_GT(met_then_served, 2u);
  EXPECT_GT(to_boundary, 20u);
}

// Items' types rewritten, to and from each kind that serves otherwise: a
// task, a bug, a ticket (refined by the bridge's description or not), a
// project its members name, a milestone with rows under it and rows
// waiting on it, in a release in progress or not, a feature; through the
// tool (which refuses some) and as a peer's plain fact, a release, triage
// and a release step among them; each taken back to what it was as often;
// retypes in operations that fail and are undone, the answer asked inside
// them or not, in one write to a hundred rows and in one write with a
// move of the row; the release's steps and a frequency goal counting two
// rows retyped too; those rows moved alone, deleted and brought back, and
// waiting on rows. Each step a fresh store's answer, asked again at once.
TEST(McpTextReview, AnswersInPiecesAfterItemsRetypedAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  static const char* kTypes[] = {"task", "bug", "ticket", "project", "milestone", "feature", "release", "triage", "release_step"};
  // At 5 a retyped row waiting on another is deleted.
  for (const std::uint32_t seed : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 104'729);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    add_agent_and_person(serving);
    add_participant(*serving, "p-bridge", "qor-stavel", "service");
    auto make = [&](json::Value args) { return made_item(serving, std::move(args)); };
    const std::string release = make({{"title", "release"}, {"type", "release"}});
    std::vector<std::string> uppers;
    for (int i = 0; i < 3; ++i) uppers.push_back(make({{"title", "milestone " + std::to_string(i)}, {"type", "milestone"}}));
    ASSERT_OK(serving->w1(uppers[0], "parent", json::Value(release)));
    ASSERT_OK(serving->w1(uppers[2], "parent", json::Value(uppers[0])));
    // The first rows are the ones retyped, few so that rows change back
    // and forth.
    constexpr int kRetyped = 16;
    std::vector<std::string> ids, alone;
    for (int i = 0; i < 300; ++i) {
      json::Value args{{"title", "row " + std::to_string(i)}, {"executor", "agent"}};
      if (pick(4) == 0) args["priority"] = pick(2) ? "urgent" : "low";
      const std::size_t type = pick(6);
      if (type == 0) args["type"] = "bug";
      if (type == 1) args["type"] = "ticket";
      ids.push_back(make(args));
      const std::string& id = ids.back();
      if (pick(3) == 0) {
        ASSERT_OK(serving->w1(id, "status", json::Value("ready")));
      }
      // The bridge's marked description refines a ticket.
      if (pick(3) == 0) {
        ASSERT_OK(serving->as(serving->caller().as_author("p-bridge"),
                              [&] { return serving->w1(id, "description", json::Value("qor-stavel:angle")); }));
      }
      if (pick(4) == 0) {
        const std::int64_t due = serving->now() + static_cast<std::int64_t>(pick(172'800)) * 1000 - 86'400'000;
        ASSERT_OK(serving->w1(id, "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
      }
      // The second milestone holds two rows that are retyped, done, so
      // that its state moves with their types; a few other retyped rows
      // are done too. Other rows under a milestone, under a row that is
      // retyped, a member of one, waiting on a milestone or on one.
      if (i < 2) {
        ASSERT_OK(serving->w1(id, "parent", json::Value(uppers[1])));
      }
      if (i < 6) {
        ASSERT_OK(serving->w1(id, "status", json::Value("done")));
      } else if (i >= kRetyped && pick(6) == 0) {
        ASSERT_OK(serving->w1(id, "parent", json::Value(uppers[pick(2) * 2])));
      } else if (i >= kRetyped && pick(4) == 0) {
        ASSERT_OK(serving->w1(id, "parent", json::Value(ids[pick(kRetyped)])));
      }
      if (i >= kRetyped && pick(8) == 0) {
        ASSERT_OK(serving->w1(id, "project/" + ids[pick(kRetyped)], json::Value(true)));
      }
      if (i >= kRetyped && pick(5) == 0) {
        const std::string& on = pick(2) ? uppers[pick(uppers.size())] : ids[pick(kRetyped)];
        ASSERT_OK(serving->w1(id, "blocked_by/" + on, json::Value(true)));
      }
      // A row whose writes reach its own row alone.
      if (i >= kRetyped && !serving->log().winner(id, "parent") && entities::members(*serving, id, "blocked_by/").empty() &&
          entities::members(*serving, id, "project/").empty())
        alone.push_back(id);
    }
    ASSERT_GT(alone.size(), 100u);
    std::vector<std::string> retyped(ids.begin(), ids.begin() + kRetyped);
    retyped.insert(retyped.end(), uppers.begin(), uppers.end());
    // Steps of the release, one with a row under it, and a goal counting
    // two rows, retyped as a peer may.
    for (int i = 0; i < 2; ++i) {
      const std::string step = make({{"title", "step " + std::to_string(i)}, {"executor", "agent"}});
      ASSERT_OK(serving->w1(step, "type", json::Value("release_step")));
      ASSERT_OK(serving->w1(step, "parent", json::Value(release)));
      retyped.push_back(step);
    }
    ASSERT_OK(serving->w1(alone[0], "parent", json::Value(retyped.back())));
    const std::string goal = ids[kRetyped - 1];
    ASSERT_OK(serving->w1(goal, "frequency", json::Value{{"count", 2}, {"interval", 1}, {"unit", "week"}}));
    for (int i = 1; i <= 2; ++i) {
      ASSERT_OK(serving->w1(alone[i], "goal_of", json::Value(goal)));
    }
    alone.erase(alone.begin(), alone.begin() + 3);
    // The second milestone's two rows, picked more often.
    retyped.insert(retyped.end(), {ids[0], ids[1], ids[0], ids[1]});
    retyped.push_back(release);
    McpSession session;
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
    std::vector<std::pair<std::string, std::string>> undo;
    std::string last;
    std::size_t changed = 0;
    std::mt19937 move_rng(seed + 500);
    auto move_pick = [&](std::size_t n) { return static_cast<std::size_t>(move_rng() % n); };
    std::mt19937 wait_rng(seed + 700);
    auto wait_pick = [&](std::size_t n) { return static_cast<std::size_t>(wait_rng() % n); };
    for (int step = 0; step < 60; ++step) {
      const std::string id = retyped[pick(retyped.size())];
      const std::string was = std::string(item_type_text(entities::type_of(*serving, id)));
      switch (pick(10)) {
        case 0:
        case 1: {
          // The tool refuses some types and some trees: a step too.
          auto set = tools::execute(*serving, Caller(), "", "set_type", {{"id", id}, {"type", kTypes[pick(6)]}});
          if (set.ok()) undo.emplace_back(id, was);
          break;
        }
        case 2: {
          ASSERT_OK(serving->w1(id, "type", json::Value(kTypes[pick(9)])));
          undo.emplace_back(id, was);
          break;
        }
        case 3:
        case 4:
          if (!undo.empty()) {
            const auto [back, to] = undo.back();
            undo.pop_back();
            ASSERT_OK(serving->w1(back, "type", json::Value(to)));
          }
          break;
        case 5:
          // Retyped in an operation that then fails, the answer asked
          // inside it or not: the log is put back.
          (void)serving->atomically([&]() -> Result<void> {
            (void)tools::execute(*serving, Caller(), "", "set_type", {{"id", id}, {"type", kTypes[pick(6)]}});
            if (pick(2)) (void)handle_mcp_message_pieces(*serving, session, ask, agent);
            return Error::invalid_value("step", "undone");
          });
          break;
        case 6:
          // One write to a hundred rows, as a sync from another device
          // brings, a row retyped among them.
          ASSERT_OK(serving->in_batch([&]() -> Result<void> {
            const std::size_t from = pick(alone.size());
            for (std::size_t n = 0; n < 100; ++n)
              ORV_TRY(serving->w1(alone[(from + n) % alone.size()], "priority", json::Value(pick(2) ? "high" : "low")));
            return serving->w1(id, "type", json::Value(kTypes[pick(3)]));
          }));
          undo.emplace_back(id, was);
          break;
        case 8: {
          // Retyped and moved in one write, as a peer's sync brings: under
          // the release, a milestone, another retyped row or nothing.
          const std::string to[] = {release, uppers[pick(uppers.size())], retyped[pick(retyped.size())], ""};
          ASSERT_OK(serving->in_batch([&]() -> Result<void> {
            ORV_TRY(serving->w1(id, "type", json::Value(kTypes[pick(9)])));
            return serving->w1(id, "parent", json::Value(to[pick(4)]));
          }));
          undo.emplace_back(id, was);
          break;
        }
        case 7: {
          static const char* kStatus[] = {"done", "in_progress", "ready", "todo", "cancel"};
          (void)tools::execute(*serving, Caller(), "", "set_status",
                               {{"id", pick(2) ? id : ids[pick(ids.size())]}, {"status", kStatus[pick(5)]}});
          break;
        }
        default:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
          break;
      }
      // On a stream of its own: a retyped row (a container, maybe) moved
      // alone under another or out of the tree, or deleted or brought
      // back. A row lists its children, containers among them.
      if (move_pick(3) == 0) {
        const std::string& moved = retyped[move_pick(retyped.size())];
        const std::string& under = retyped[move_pick(retyped.size())];
        if (move_pick(3) == 0) {
          ASSERT_OK(serving->w1(moved, "deleted", json::Value(!entities::is_deleted(*serving, moved))));
        } else if (under != moved) {
          ASSERT_OK(serving->w1(moved, "parent", json::Value(move_pick(4) ? under : std::string())));
        }
      }
      // And one waiting on a row or let go: the row lists what waits on it.
      if (wait_pick(4) == 0) {
        const std::string& waits = retyped[wait_pick(retyped.size())];
        ASSERT_OK(serving->w1(waits, "blocked_by/" + alone[wait_pick(alone.size())],
                              wait_pick(3) ? json::Value(true) : json::Value()));
      }
      json::Value tree;
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "step " + std::to_string(step), &tree));
      ASSERT_GT(tree["result"]["structuredContent"]["suggestions"].size(), 60u);
      const std::string answer = json::write(tree);
      const auto again = handle_mcp_message_pieces(*serving, session, ask, agent);
      ASSERT_TRUE(again && same_bytes(again->joined(), answer)) << "step " << step << ", asked again";
      if (answer != last) ++changed;
      last = answer;
    }
    // Most steps moved the answer.
    EXPECT_GT(changed, 20u);
  }
}

// This device's tool calls and writes, and between them another device's
// writes taken in through a refresh: to the rows this device wrote and to
// the containers above them (titles, states, parents, types, relations,
// deletes and restores, new rows, a series' occurrence done on both sides
// at once), some at a time older than this device's last write, some kept
// back and sent several at once; a third device's file appearing midway.
// Each step the answers of what's next, of listings and of search are a
// fresh store's on the same journal, byte for byte.
TEST(McpTextReview, AnswersInPiecesWithAnotherDevicesWritesTakenInAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  static const char* kTypes[] = {"task", "bug", "ticket", "project", "milestone", "feature"};
  static const char* kStatus[] = {"in_progress", "ready", "todo", "done", "cancel"};
  std::size_t shipped = 0;
  // At 6 a container waiting on a row is deleted there; at 172 a lock and
  // a snooze of one time come from two devices.
  for (const std::uint32_t seed : {1u, 2u, 3u, 6u, 172u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 65'537);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    add_agent_and_person(serving);
    auto make = [&](json::Value args) { return made_item(serving, std::move(args)); };
    const std::string release = make({{"title", "release"}, {"type", "release"}});
    const std::string milestone = make({{"title", "milestone"}, {"type", "milestone"}});
    const std::string project = make({{"title", "project"}, {"type", "project"}});
    ASSERT_OK(serving->w1(milestone, "parent", json::Value(release)));
    const std::vector<std::string> containers = {release, milestone, project};
    std::vector<std::string> ids = agent_rows(serving, 120, pick);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (pick(5) == 0) {
        ASSERT_OK(serving->w1(ids[i], "parent", json::Value(containers[pick(3)])));
      }
      if (pick(6) == 0) {
        ASSERT_OK(serving->w1(ids[i], "tag/x", json::Value(true)));
      }
    }
    // Two daily series, whose occurrences both devices may complete.
    std::vector<std::string> series_ids;
    for (int i = 0; i < 2; ++i) {
      const std::string id = make({{"title", "daily " + std::to_string(i)}, {"executor", "agent"}});
      const std::int64_t end = serving->now() + static_cast<std::int64_t>(pick(86'400)) * 1000;
      ASSERT_OK(serving->w1(id, "due", json::Value{{"type", "fixed"}, {"start", end - 3'600'000}, {"end", end}}));
      ASSERT_OK(serving->w1(id, "recurrence", Recurrence{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}}.to_json()));
      series_ids.push_back(id);
      ids.push_back(id);
    }
    std::vector<PeerDevice> peers;
    peers.reserve(2);
    peers.emplace_back("dev-b", serving);
    const std::vector<json::Value> asked = {
        {{"name", "list_items"}, {"arguments", json::Value::object()}},
        {{"name", "list_items"}, {"arguments", {{"sort", "next"}, {"limit", 40}}}},
        {{"name", "list_items"}, {"arguments", {{"project", project}, {"depth", "tree"}}}},
        {{"name", "list_items"}, {"arguments", {{"parent", milestone}}}},
        {{"name", "list_items"}, {"arguments", {{"state", "done"}}}},
        {{"name", "search"}, {"arguments", {{"query", "peer"}}}},
        {{"name", "search"}, {"arguments", {{"query", "#x row"}}}},
    };
    McpSession session;
    session.caller.set_session(std::string(32, 'p'));
    session.caller.set_session_mode(true);
    // Another device's writes, on a stream of their own.
    std::mt19937 peer_rng(seed + 900);
    auto peer_pick = [&](std::size_t n) { return static_cast<std::size_t>(peer_rng() % n); };
    std::vector<std::string> peer_made;
    auto peer_writes = [&](PeerDevice& peer, int step) {
      Store& p = *peer.store;
      // Its clock a few hours behind this device's or a moment ahead.
      peer.store.clock->set(serving->now() - static_cast<std::int64_t>(peer_pick(6)) * 3'600'000 +
                            static_cast<std::int64_t>(peer_pick(120'000)));
      const std::string tag = " " + std::to_string(step);
      for (std::size_t n = 1 + peer_pick(4); n > 0; --n) {
        const std::string& id = ids[peer_pick(ids.size())];
        // A row made since its last sync is not yet known there.
        if (!reads::value_of(p, id, "kind")) continue;
        const std::string& other = peer_pick(3) ? ids[peer_pick(ids.size())] : containers[peer_pick(3)];
        switch (peer_pick(16)) {
          case 0:
            (void)tools::execute(p, Caller(), "", "set_status", {{"id", id}, {"status", kStatus[peer_pick(5)]}});
            break;
          case 1:
            (void)tools::execute(p, Caller(), "", "update_item", {{"id", id}, {"title", "peer row" + tag}});
            break;
          case 2:
            if (other != id) {
              ASSERT_OK(p.w1(id, "parent", peer_pick(4) ? json::Value(other) : json::Value()));
            }
            break;
          case 3: {
            // A row or a container waiting on another.
            const std::string& waits = peer_pick(2) ? id : containers[peer_pick(3)];
            if (other != waits) {
              ASSERT_OK(p.w1(waits, "blocked_by/" + other, peer_pick(3) ? json::Value(true) : json::Value()));
            }
            break;
          }
          case 4:
            if (other == id) break;
            if (peer_pick(3)) {
              ASSERT_OK(p.w1(id, "related_to/" + other, peer_pick(3) ? json::Value(true) : json::Value()));
            } else {
              ASSERT_OK(p.w1(id, "duplicate_of", peer_pick(3) ? json::Value(other) : json::Value()));
            }
            break;
          case 5:
            ASSERT_OK(p.w1(peer_pick(4) ? id : containers[peer_pick(3)], "type", json::Value(kTypes[peer_pick(6)])));
            break;
          case 6: {
            const std::string& gone = peer_pick(2) ? id : containers[peer_pick(3)];
            ASSERT_OK(p.w1(gone, "deleted", json::Value(!entities::is_deleted(p, gone))));
            break;
          }
          case 7:
            // The containers above the rows: moved, under a row too, or
            // retitled.
            switch (peer_pick(3)) {
              case 0:
                ASSERT_OK(p.w1(milestone, "parent", peer_pick(2) ? json::Value(release) : json::Value(project)));
                break;
              case 1:
                ASSERT_OK(p.w1(containers[1 + peer_pick(2)], "parent", peer_pick(3) ? json::Value(id) : json::Value()));
                break;
              default:
                ASSERT_OK(p.w1(containers[peer_pick(3)], "title", json::Value("peer container" + tag)));
                break;
            }
            break;
          case 8: {
            // A row made, or a project under a row.
            json::Value args{{"title", "peer made" + tag}, {"executor", "agent"}};
            if (peer_pick(2)) args["parent"] = peer_pick(2) ? containers[peer_pick(3)] : id;
            if (peer_pick(4) == 0) args["type"] = "project";
            auto made = tools::execute(p, Caller(), "", "create_item", args);
            if (made.ok()) peer_made.push_back((*made)["id"].get<std::string>());
            break;
          }
          case 9:
            // Written at a time older than this device's last write.
            ASSERT_OK(p.write_at(id, {{"title", json::Value("peer late" + tag)}, {"priority", json::Value("urgent")}},
                                 serving->now() - static_cast<std::int64_t>(1 + peer_pick(20)) * 600'000));
            break;
          case 10:
            (void)tools::execute(p, Caller(), "", "mark_done", {{"id", series_ids[peer_pick(2)]}});
            break;
          case 11:
            ASSERT_OK(p.w1(id, "project/" + project, peer_pick(2) ? json::Value(true) : json::Value()));
            break;
          case 12:
            ASSERT_OK(p.w1(id, "assignee", peer_pick(3) ? json::Value(peer_pick(2) ? "p-bot" : "p-ann") : json::Value()));
            break;
          case 13: {
            const std::int64_t due = serving->now() + static_cast<std::int64_t>(peer_pick(172'800)) * 1000 - 86'400'000;
            ASSERT_OK(p.w1(id, "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
            break;
          }
          case 14: {
            // Locked there by a session of its own, or snoozed.
            Caller there = p.caller();
            there.set_session(std::string(32, 'q'));
            there.set_author("p-bot");
            if (peer_pick(2)) {
              (void)p.as(there, [&] { return locks::set_lock(p, id, p.now() + 1'800'000); });
            } else {
              (void)locks::snooze(p, id, p.now() + static_cast<std::int64_t>(1 + peer_pick(4)) * 3'600'000, std::nullopt);
            }
            break;
          }
          default:
            (void)tools::execute(p, Caller(), "p-ann", "comment", {{"id", id}, {"text", "peer says" + tag}});
            break;
        }
      }
    };
    for (int step = 0; step < 50; ++step) {
      const std::string id = ids[pick(ids.size())];
      switch (pick(10)) {
        case 0:
          (void)tools::execute(*serving, Caller(), "", "set_status", {{"id", id}, {"status", kStatus[pick(5)]}});
          break;
        case 1:
          (void)tools::execute(*serving, Caller(), "", "update_item", {{"id", id}, {"title", "row " + std::to_string(step)}});
          break;
        case 2: {
          json::Value args{{"title", "made " + std::to_string(step)}, {"executor", "agent"}};
          if (pick(2)) args["parent"] = containers[pick(3)];
          ids.push_back(make(args));
          break;
        }
        case 3:
          (void)tools::execute(*serving, Caller(), "", "set_type", {{"id", id}, {"type", kTypes[pick(3)]}});
          break;
        case 4:
          (void)tools::execute(*serving, Caller(), "", entities::is_deleted(*serving, id) ? "restore_item" : "delete_item",
                               {{"id", id}});
          break;
        case 5: {
          const std::string& under = pick(2) ? containers[pick(3)] : ids[pick(ids.size())];
          if (under != id) {
            ASSERT_OK(serving->w1(id, "parent", json::Value(under)));
          }
          break;
        }
        case 6:
          (void)tools::execute(*serving, Caller(), "", "mark_done", {{"id", series_ids[pick(2)]}});
          break;
        case 7:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(60)) * 60'000);
          break;
        case 8:
          (void)tools::execute(*serving, Caller(), "p-ann", "comment", {{"id", id}, {"text", "seen"}});
          break;
        default:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
          break;
      }
      if (step == 20) peers.emplace_back("dev-c", serving);
      PeerDevice& peer = peers[peer_pick(peers.size())];
      if (peer_pick(3) == 0) {
        ASSERT_NO_FATAL_FAILURE(peer.catch_up(serving));
      }
      // Or from the other device directly: its facts may reach this device
      // later than the ones written on top of them.
      if (peers.size() > 1 && peer_pick(4) == 0) {
        ASSERT_NO_FATAL_FAILURE(peer.catch_up(peers[&peer == &peers[0] ? 1 : 0].store));
      }
      ASSERT_NO_FATAL_FAILURE(peer_writes(peer, step));
      // Sent at once, or kept back to go with later ones.
      if (peer_pick(3)) {
        shipped += peer.ship(serving);
        for (const std::string& made : peer_made)
          if (reads::value_of(*serving, made, "kind")) ids.push_back(made);
        std::erase_if(peer_made, [&](const std::string& made) { return reads::value_of(*serving, made, "kind"); });
      }
      take_in_an_opens_repairs(serving);
      const std::string when = "step " + std::to_string(step);
      {
        TestStore fresh("dev-a", serving->now(), *serving.journal->load());
        for (std::size_t r = 0; r < asked.size(); ++r) {
          const json::Value request{{"jsonrpc", "2.0"}, {"id", static_cast<std::int64_t>(10 + r)}, {"method", "tools/call"}, {"params", asked[r]}};
          McpSession fresh_session = session;
          const auto tree = handle_mcp_message(*fresh, fresh_session, request, agent);
          const auto pieces = handle_mcp_message_pieces(*serving, session, request, agent);
          ASSERT_TRUE(tree && pieces) << when;
          ASSERT_TRUE(same_bytes(pieces->joined(), json::write(*tree))) << when << ", " << json::write(asked[r]);
        }
      }
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when));
    }
  }
  EXPECT_GT(shipped, 200u);
}

// Two devices write to one row at one time, each a step after syncing
// the same facts (a lock that has run out since, and a snooze that ends
// it), and their facts reach the serving store in either order: its
// listing reads the same run state as a fresh store's, whose open reads
// the devices' files in their own order.
TEST(McpTextReview, RunsOfOneTimeFromTwoDevicesReadAsAFreshStoreInEitherOrder) {
  const ConnectionContext agent = agent_connection();
  const json::Value list = *json::parse(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_items","arguments":{}}})");
  std::vector<std::string> answers;
  for (const bool lock_first : {true, false}) {
    SCOPED_TRACE(lock_first ? "the lock first" : "the snooze first");
    TestStore serving;
    add_agent_and_person(serving);
    const std::string row = made_item(serving, {{"title", "row"}, {"executor", "agent"}});
    const std::int64_t at = serving->now() - 3'600'000;
    const std::vector<Fact> lock = {
        orvane::testing::fact("dev-c", 1, at, row, "lock_by", json::Value("lock:c"), "p-bot"),
        orvane::testing::fact("dev-c", 2, at, row, "lock_until", json::Value(at + 60'000), "p-bot")};
    const std::vector<Fact> snooze = {
        orvane::testing::fact("dev-b", 1, at, row, "snooze", json::Value{{"until", at + 120'000}}, "p-ann")};
    for (const auto* facts : lock_first ? std::vector{&lock, &snooze} : std::vector{&snooze, &lock}) {
      ASSERT_OK(serving.journal->append(*facts));
      ASSERT_OK(serving->refresh());
    }
    McpSession session;
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "listed", nullptr, list));
    answers.push_back(*handle_mcp_message_text(*serving, session, list, agent));
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// More rows due before the local midnight than an answer notes: it holds
// until the first of them only, and is built whole past it, each step as
// a fresh store answers, writes between them.
TEST(McpTextReview, MoreRowsDueTodayThanNotedStillAnswerAsAFreshStore) {
  const ConnectionContext agent = agent_connection();
  std::mt19937 rng(7);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  TestStore serving;
  add_agent_and_person(serving);
  std::vector<std::string> ids;
  std::vector<std::int64_t> dues;
  const std::int64_t midnight = time_zone::local_day_end(*serving, serving->now(), 0) + 1;
  for (int i = 0; i < 4200; ++i) {
    auto made = tools::execute(*serving, Caller(), "", "create_item",
                               {{"title", "row " + std::to_string(i)}, {"executor", "agent"}});
    ASSERT_OK(made) << made.error().message;
    ids.push_back((*made)["id"].get<std::string>());
    const std::int64_t due = serving->now() + static_cast<std::int64_t>(1 + pick(static_cast<std::size_t>(
                                                                              (midnight - serving->now()) / 1000 - 1))) * 1000;
    ASSERT_OK(serving->w1(ids.back(), "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
    dues.push_back(due);
  }
  McpSession session;
  session.caller.set_session(std::string(32, 'a'));
  session.caller.set_session_mode(true);
  for (int step = 0; step < 12; ++step) {
    const std::int64_t now = serving->now();
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t t : dues)
      if (t > now) next = std::min(next, t);
    switch (pick(3)) {
      case 0:
        serving.clock->advance(next - now + static_cast<std::int64_t>(pick(2)));
        break;
      case 1:
        ASSERT_OK(serving->w1(ids[pick(ids.size())], "title", json::Value("renamed " + std::to_string(step))));
        break;
      default:
        serving.clock->advance(static_cast<std::int64_t>(1 + pick(10)) * 60'000);
        break;
    }
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "step " + std::to_string(step)));
  }
}

// More rows due in the hours ahead, a second apart, than instants are
// noted, their writes' pauses over: the clock on three hundred dues at a
// time, the rows due since built again, up to the first instant left out
// and past it.
TEST(McpTextReview, RowsDuePastTheInstantsNotedAnswerAsAFreshStore) {
  const ConnectionContext agent = agent_connection();
  TestStore serving;
  add_agent_and_person(serving);
  const std::int64_t from = serving->now() + 40 * 60'000;
  std::vector<std::int64_t> dues;
  for (int i = 0; i < 4400; ++i) {
    // Overdue rows rank by priority first, those due soon by their due.
    static const char* kPriority[] = {"low", "high", "medium"};
    const std::string id = made_item(
        serving, {{"title", "row " + std::to_string(i)}, {"executor", "agent"}, {"priority", kPriority[i % 3]}});
    // Not in the order made, so each step reaches rows all over the answer.
    const std::int64_t due = from + static_cast<std::int64_t>((i * 2'654'435'761u) % 4400) * 1000;
    ASSERT_OK(serving->w1(id, "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
    dues.push_back(due);
  }
  std::sort(dues.begin(), dues.end());
  serving.clock->advance(35 * 60'000);
  McpSession session;
  session.caller.set_session(std::string(32, 'a'));
  session.caller.set_session_mode(true);
  ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "at first"));
  for (std::size_t at = 0; at < dues.size(); at += 300) {
    serving.clock->advance(dues[at] - serving->now());
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "at due " + std::to_string(at)));
  }
}

// Across local midnights, where "due soon" reaches a day further: rows for
// agents and for a person due in each of the next four local days (at any
// second, at a midnight or the moment before it, all day long), some
// available only from a midnight or another time; the clock to each
// midnight and a moment either side, over two at once, on by hours, to the
// next due instant, back some hours; dues and titles rewritten, one of
// them just before a midnight passes; agents' and the person's locking
// asks (hers to the end of her own day, in the store's offset or seven
// hours west of it); snoozes to a midnight; daily series due at a
// midnight, their occurrences done; failed runs, three in a row
// escalated; the store's zone changed between asks and put back. Zones
// with a day of 23, 24.5 and 25 hours, one whose day opens at 01:00, one
// half an hour off the hour. Each step the agent's and the person's
// answers are a fresh store's, each asked again at once.
TEST(McpTextReview, AnswersInPiecesAcrossLocalMidnightsAreAFreshStoresTree) {
  const ConnectionContext agent = agent_connection();
  const ConnectionContext person = person_connection();
  struct Shape {
    std::uint32_t seed;
    const char* zone;
    std::int64_t start;
    int offset_min;
  };
  const Shape shapes[] = {
      {1, nullptr, kNow, 0},
      // 20:00 on the Friday before the clocks go forward at 02:00.
      {2, "America/New_York", 1709946000000, -300},
      // 21:30 on the Friday before the clocks go back at 02:00.
      {3, "Europe/London", 1729888200000, 60},
      // Clocks forward at midnight: Sunday opens at 01:00.
      {4, "America/Havana", 1709949600000, -300},
      {5, "Asia/Kolkata", 1699984200000, 330},
      // Back half an hour at 02:00 on Sunday.
      {6, "Australia/Lord_Howe", 1712314800000, 660},
  };
  std::size_t midnights = 0, moved_up = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE("seed " + std::to_string(shape.seed));
    std::mt19937 rng(shape.seed * 7'727);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving("dev-a", shape.start);
    ASSERT_NO_FATAL_FAILURE(in_zone_with_agent_and_person(serving, shape.zone));
    // The start of the local day `k` days after today's.
    auto day_start = [&](std::uint32_t k) { return time_zone::local_day_end(*serving, serving->now(), k - 1) + 1; };
    std::vector<std::int64_t> dues;
    // A due somewhere in the next four local days, or none.
    auto due_of = [&]() -> json::Value {
      const std::uint32_t k = static_cast<std::uint32_t>(1 + pick(4));
      const std::int64_t from = day_start(k), to = day_start(k + 1);
      std::int64_t start = from, end = from;
      switch (pick(4)) {
        case 0: start = end = from - static_cast<std::int64_t>(pick(2)); break;
        case 1: end = to - 1; break;  // all day
        default: start = end = from + static_cast<std::int64_t>(pick(static_cast<std::size_t>((to - from) / 1000))) * 1000;
      }
      dues.push_back(start);
      return json::Value{{"type", "fixed"}, {"start", start}, {"end", end}};
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 160; ++i) {
      json::Value args{{"title", "row " + std::to_string(i)}, {"executor", i % 4 == 3 ? "human" : "agent"}};
      if (pick(4) == 0) args["priority"] = pick(2) ? "urgent" : "low";
      ids.push_back(made_item(serving, args));
      if (pick(5) != 0) {
        ASSERT_OK(serving->w1(ids.back(), "due", due_of()));
      }
      if (pick(6) == 0) {
        const std::int64_t from = pick(2) ? day_start(1 + static_cast<std::uint32_t>(pick(2)))
                                          : serving->now() + static_cast<std::int64_t>(pick(200'000)) * 1000;
        ASSERT_OK(serving->w1(ids.back(), "available", json::Value{{"type", "fixed"}, {"start", from}, {"end", from}}));
        dues.push_back(from);
      }
    }
    // Her lock ends at the end of her day, in her offset.
    const json::Value her_ask = *json::parse(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true,"utc_offset_min":)" +
                                             std::to_string(shape.offset_min) + "}}}");
    auto her_locking = [&](int offset_min) {
      return *json::parse(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"whats_next","arguments":{"utc_offset_min":)" +
                          std::to_string(offset_min) + "}}}");
    };
    const Recurrence daily{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}};
    const char* zones[] = {shape.zone ? shape.zone : "UTC", "Pacific/Kiritimati", "America/St_Johns"};
    McpSession session, her_session;
    session.caller.set_session(std::string(32, 'm'));
    session.caller.set_session_mode(true);
    her_session.caller.set_session(std::string(32, 'n'));
    her_session.caller.set_session_mode(true);
    std::string last_rows;
    for (int step = 0; step < 90; ++step) {
      const std::int64_t now = serving->now();
      const std::int64_t midnight = day_start(1);
      const std::string& id = ids[pick(ids.size())];
      switch (pick(18)) {
        case 0:
        case 1:
        case 2:
          // To the next midnight, or a moment either side.
          serving.clock->advance(midnight - now + static_cast<std::int64_t>(pick(3)) - 1);
          break;
        case 3:
          serving.clock->advance(day_start(2) - now + static_cast<std::int64_t>(pick(3)) - 1);
          break;
        case 4:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(6)) * 3'600'000 + static_cast<std::int64_t>(pick(3)) - 1);
          break;
        case 5: {
          std::int64_t next = std::numeric_limits<std::int64_t>::max();
          for (const std::int64_t t : dues)
            if (t > now) next = std::min(next, t);
          if (next != std::numeric_limits<std::int64_t>::max())
            serving.clock->advance(next - now + static_cast<std::int64_t>(pick(2)));
          break;
        }
        case 6:
          ASSERT_OK(serving->w1(id, "due", due_of()));
          break;
        case 7:
          ASSERT_OK(serving->w1(id, "title", json::Value("retitled " + std::to_string(step))));
          break;
        case 8:
        case 9:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, her_session,
                                                her_locking(shape.offset_min - (pick(2) ? 420 : 0)), person));
          break;
        case 10:
          ASSERT_TRUE(handle_mcp_message_pieces(*serving, session, ask_locking, agent));
          break;
        case 12:
          ASSERT_OK(time_zone::set_time_zone(*serving, zones[pick(3)]));
          break;
        case 13:
          serving.clock->advance(-static_cast<std::int64_t>(1 + pick(6)) * 3'600'000 + static_cast<std::int64_t>(pick(3)) - 1);
          break;
        case 14: {
          const std::int64_t until = midnight + static_cast<std::int64_t>(pick(3)) - 1;
          if (tools::execute(*serving, Caller(), "", "snooze", {{"id", id}, {"until", until}}).ok()) dues.push_back(until);
          break;
        }
        case 15:
          if (!series::recurrence_of(*serving, id)) {
            ASSERT_OK(serving->w1(id, "due", json::Value{{"type", "fixed"}, {"start", midnight}, {"end", midnight}}));
            ASSERT_OK(serving->w1(id, "recurrence", daily.to_json()));
            dues.push_back(midnight);
          } else {
            (void)tools::execute(*serving, Caller(), "", "mark_done", {{"id", id}});
          }
          break;
        case 16:
          // Written, then the midnight passes before the next ask.
          ASSERT_OK(serving->w1(id, "title", json::Value("retitled " + std::to_string(step))));
          if (pick(2)) {
            ASSERT_OK(serving->w1(id, "due", due_of()));
          }
          serving.clock->advance(midnight - now + static_cast<std::int64_t>(pick(2)));
          break;
        case 17:
          ASSERT_OK(passes::report_run(*serving, id, false, "no luck"));
          break;
        default:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(50)) * 60'000);
          break;
      }
      if (time_zone::local_day_end(*serving, serving->now(), 0) != time_zone::local_day_end(*serving, now, 0))
        ++midnights;
      const std::string when = "step " + std::to_string(step);
      json::Value tree;
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when, &tree));
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when + ", again"));
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, her_session, person, when + ", to her", nullptr, her_ask));
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, her_session, person, when + ", to her again", nullptr, her_ask));
      ASSERT_GT(tree["result"]["structuredContent"]["suggestions"].size(), 40u) << when;
      // The order moved, not only the reasons' minutes.
      std::string order;
      for (const json::Value& row : tree["result"]["structuredContent"]["suggestions"])
        order += row["item"]["id"].get<std::string>() + " ";
      if (!last_rows.empty() && order != last_rows) ++moved_up;
      last_rows = std::move(order);
    }
  }
  EXPECT_GT(midnights, 40u);
  EXPECT_GT(moved_up, 40u);
}

// One answer is built at one instant: the clock passing a local midnight
// (or an hour) while it is built moves neither its order nor its rows, whether
// it is built whole, followed after a write or locks its first row, nor the
// listing of what's next (the feed it narrows and its order). Each ask
// is a fresh store's at the first reading; the clock then stays where it
// moved and the next ask follows from there.
TEST(McpTextReview, AnAnswerBuiltWhileTheClockPassesMidnightReadsOneInstant) {
  const ConnectionContext agent = agent_connection();
  const ConnectionContext person = person_connection();
  struct Shape {
    const char* zone;
    std::int64_t start;
    int offset_min;
  };
  const Shape shapes[] = {{nullptr, kNow, 0}, {"America/New_York", 1709946000000, -300}, {"Asia/Kolkata", 1699984200000, 330}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.zone ? shape.zone : "UTC");
    std::mt19937 rng(99);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving("dev-a", shape.start);
    ASSERT_NO_FATAL_FAILURE(in_zone_with_agent_and_person(serving, shape.zone));
    auto day_start = [&](std::uint32_t k) { return time_zone::local_day_end(*serving, serving->now(), k - 1) + 1; };
    std::vector<std::string> ids;
    for (int i = 0; i < 80; ++i) {
      json::Value args{{"title", "row " + std::to_string(i)}, {"executor", i % 4 == 3 ? "human" : "agent"}};
      if (i % 5 == 0) args["priority"] = "low";
      ids.push_back(made_item(serving, args));
      // Due in one of the next four local days: at its midnight, the
      // millisecond before, or within it.
      const std::int64_t from = day_start(1 + static_cast<std::uint32_t>(pick(4)));
      const std::int64_t due = pick(3) == 0 ? from - static_cast<std::int64_t>(pick(2))
                                            : from + static_cast<std::int64_t>(pick(86'000)) * 1000;
      ASSERT_OK(serving->w1(ids.back(), "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
      if (i % 7 == 0) {
        const std::int64_t at = day_start(1 + static_cast<std::uint32_t>(pick(2)));
        ASSERT_OK(serving->w1(ids.back(), "available", json::Value{{"type", "fixed"}, {"start", at}, {"end", at}}));
      }
    }
    const std::string offset = std::to_string(shape.offset_min);
    const json::Value her_ask = *json::parse(
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true,"utc_offset_min":)" +
        offset + "}}}");
    // Her lock ends at her midnight.
    const json::Value her_locking = *json::parse(
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"whats_next","arguments":{"utc_offset_min":)" +
        offset + "}}}");
    const json::Value list_next[] = {
        *json::parse(
            R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"list_items","arguments":{"whats_next":true}}})"),
        *json::parse(
            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_items","arguments":{"whats_next":true,"limit":12}}})")};
    McpSession session, her_session;
    session.caller.set_session(std::string(32, 'm'));
    session.caller.set_session_mode(true);
    her_session.caller.set_session(std::string(32, 'n'));
    her_session.caller.set_session_mode(true);
    // The serving store's answer against a fresh store's at the clock's
    // instant, the clock moved to `then` once the build has read it. A lock
    // taken is written at the clock's time after the build: the fresh store's
    // clock moves the same way.
    auto read_once = [&](McpSession& in, const ConnectionContext& as, const json::Value& request, std::int64_t then,
                         const std::string& when, bool locking = false) {
      TestStore fresh("dev-a", serving->now(), *serving.journal->load());
      if (auto zone = time_zone::time_zone_name(*serving)) {
        ASSERT_OK(time_zone::set_time_zone(*fresh, *zone));
      }
      if (locking) fresh.watched->on_read = [&](std::int64_t) { fresh.clock->set(then); };
      McpSession fresh_session = in;
      const auto tree = handle_mcp_message(*fresh, fresh_session, request, as);
      serving.watched->on_read = [&](std::int64_t) { serving.clock->set(then); };
      const auto pieces = handle_mcp_message_pieces(*serving, in, request, as);
      serving.watched->on_read = nullptr;
      ASSERT_TRUE(pieces && tree && tree->is_object()) << when;
      std::string sent = pieces->joined();
      if (locking) {
        // Each store mints its own token for the lock.
        const auto got = json::parse(sent);
        ASSERT_TRUE(got.ok()) << when;
        const json::Value& mine = got.value()["result"]["structuredContent"]["suggestions"][0]["item"]["lock"];
        const json::Value& theirs = (*tree)["result"]["structuredContent"]["suggestions"][0]["item"]["lock"];
        ASSERT_TRUE(mine.is_object() && theirs.is_object()) << when;
        for (const char* k : {"holder", "code"}) {
          const std::string a = mine[k].get<std::string>(), b = theirs[k].get<std::string>();
          for (std::size_t at = sent.find(a); !a.empty() && at != std::string::npos; at = sent.find(a, at + b.size()))
            sent.replace(at, a.size(), b);
        }
      }
      ASSERT_TRUE(same_bytes(sent, json::write(*tree))) << when;
    };
    // Before a midnight by a millisecond, a second or a minute; after it by
    // nothing, a millisecond or an hour.
    const std::int64_t before[] = {1, 1000, 60'000}, after[] = {0, 1, 3'600'000};
    for (int step = 0; step < 18; ++step) {
      const std::string when = "step " + std::to_string(step);
      const std::int64_t midnight = day_start(1);
      // She holds the first row of her answer until her midnight, within
      // which the answers below are built.
      serving.clock->set(midnight - 7'200'000);
      ASSERT_TRUE(handle_mcp_message_pieces(*serving, her_session, her_locking, person)) << when;
      serving.clock->set(midnight - before[step % 3]);
      const std::int64_t then = midnight + after[step / 3 % 3];
      // Half the steps follow a write to a row the answer holds.
      if (step % 2) {
        ASSERT_OK(serving->w1(ids[pick(ids.size())], "title", json::Value("retitled " + std::to_string(step))));
      }
      // The listing of what's next, whole or cut short, to either of them:
      // the feed it narrows and its own order read one instant.
      {
        const json::Value& list = list_next[step % 2];
        if (step % 4 < 2) {
          ASSERT_NO_FATAL_FAILURE(read_once(session, agent, list, then, when + ", listed"));
        } else {
          ASSERT_NO_FATAL_FAILURE(read_once(her_session, person, list, then, when + ", listed to her"));
        }
        serving.clock->set(midnight - before[step % 3]);
      }
      switch (step % 3) {
        case 0:
          ASSERT_NO_FATAL_FAILURE(read_once(session, agent, ask, then, when));
          break;
        case 1:
          ASSERT_NO_FATAL_FAILURE(read_once(her_session, person, her_ask, then, when + ", to her"));
          break;
        default:
          ASSERT_NO_FATAL_FAILURE(read_once(session, agent, ask_locking, then, when + ", locking", true));
      }
      // From where the clock moved, the kept answer follows as before.
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, when + ", after"));
      ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, her_session, person, when + ", to her after", nullptr, her_ask));
    }
  }
}

// Rows whose state turns within the next hours (due and overdue, a snooze
// or another session's lock ending, available from, a failed run's retry,
// a third failure escalated, a wait on an event, a person's own lock
// ending): each answer, kept or
// built whole, in pieces or as a tree, to the agent and to a person, is
// built at the instant it first read, though the clock then runs on past
// all of them.
TEST(McpTextReview, AnAnswerBuiltWhileItsRowsTurnReadsOneInstant) {
  const ConnectionContext agent = agent_connection();
  const ConnectionContext person = person_connection();
  TestStore serving;
  add_agent_and_person(serving);
  add_participant(*serving, "p-x", "Xavier", "agent");
  const std::int64_t start = serving->now();
  constexpr std::int64_t kSpan = 6 * 3'600'000;
  auto within = [&](int i) { return start + 60'000 + static_cast<std::int64_t>(i) * 241'000 % (kSpan - 120'000); };
  auto span = [](std::int64_t t) { return json::Value{{"type", "fixed"}, {"start", t}, {"end", t}}; };
  auto event = events::create_event(*serving, "Launch", json::Value(), std::nullopt);
  ASSERT_OK(event);
  ASSERT_OK(events::set_event_estimate(*serving, event.value(), within(7), within(7) + 60'000, 0.9));
  Caller other;
  other.set_session(std::string(32, 'c'));
  other.set_author("p-x");
  Caller hers;
  hers.set_session(std::string(32, 'n'));
  hers.set_session_mode(true);
  hers.set_author("p-ann");
  for (int i = 0; i < 90; ++i) {
    json::Value args{{"title", "row " + std::to_string(i)}, {"executor", i % 5 == 4 ? "human" : "agent"}};
    if (i % 9 == 0) args["priority"] = "low";
    const std::string id = made_item(serving, args);
    switch (i % 8) {
      case 0:
        ASSERT_OK(serving->w1(id, "due", span(within(i))));
        break;
      case 1:
        ASSERT_OK(locks::snooze(*serving, id, within(i), std::nullopt));
        break;
      case 2:
        ASSERT_OK(serving->as(other, [&] { return locks::set_lock(*serving, id, within(i)); }));
        break;
      case 3:
        ASSERT_OK(serving->w1(id, "available", span(within(i))));
        break;
      case 4:
        ASSERT_OK(passes::report_run(*serving, id, false, "no luck"));
        break;
      case 5:
        for (int k = 0; k < 3; ++k) ASSERT_OK(passes::report_run(*serving, id, false, "no luck"));
        break;
      case 6:
        ASSERT_OK(events::wait_for_event(*serving, id, event.value(), 0));
        break;
      default:
        // Hers, locked in her session: her answer shows its lock.
        ASSERT_OK(serving->w1(id, "due", span(start + kSpan + static_cast<std::int64_t>(i) * 60'000)));
        if (i % 3 == 0) {
          ASSERT_OK(serving->w1(id, "assignee", json::Value("p-ann")));
          ASSERT_OK(serving->as(hers, [&] { return locks::set_lock(*serving, id, within(i)); }));
        }
        break;
    }
  }
  McpSession session, her_session;
  session.caller.set_session(std::string(32, 'm'));
  session.caller.set_session_mode(true);
  her_session.caller.set_session(std::string(32, 'n'));
  her_session.caller.set_session_mode(true);
  const json::Value her_ask = *json::parse(
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true}}})");
  for (int step = 0; step < 8; ++step) {
    const std::string when = "step " + std::to_string(step);
    McpSession& in = step % 2 ? her_session : session;
    const ConnectionContext& as = step % 2 ? person : agent;
    const json::Value& request = step % 2 ? her_ask : ask;
    // From the start, a quarter of the way on and so on; every second step
    // after a write to a row the answer may hold.
    serving.clock->set(start + kSpan / 4 * (step / 2));
    if (step % 4 == 3) {
      ASSERT_OK(serving->w1(made_item(serving, {{"title", "late " + when}, {"executor", "agent"}}), "due",
                            span(within(step + 3))));
    }
    const json::Value fresh = fresh_answer(serving, in, as, request);
    ASSERT_TRUE(fresh.is_object()) << when;
    const std::int64_t then = serving->now() + kSpan;
    for (const bool pieces : {true, false}) {
      serving.watched->on_read = [&](std::int64_t) { serving.clock->set(then); };
      McpSession asking = in;
      std::string sent;
      if (pieces) {
        const auto got = handle_mcp_message_pieces(*serving, asking, request, as);
        ASSERT_TRUE(got) << when;
        sent = got->joined();
      } else {
        const auto got = handle_mcp_message(*serving, asking, request, as);
        ASSERT_TRUE(got) << when;
        sent = json::write(*got);
      }
      serving.watched->on_read = nullptr;
      serving.clock->set(then - kSpan);
      EXPECT_TRUE(same_bytes(sent, json::write(fresh))) << when << (pieces ? ", in pieces" : ", as a tree");
    }
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, in, as, when + ", after", nullptr, request));
  }
}

// A row asked for at its due instant is due soon, and overdue a moment
// later: the answer kept then holds no longer than that, whether the row
// was due at once or later, with the clock moved a millisecond or minutes.
TEST(McpTextReview, ARowAskedAtItsDueInstantIsOverdueAMomentLater) {
  const ConnectionContext agent = agent_connection();
  struct Case {
    std::int64_t due_in, then;
  } cases[] = {{0, 1}, {0, 9 * 60'000}, {5 * 60'000, 1}, {5 * 60'000, 9 * 60'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("due in " + std::to_string(c.due_in) + ", then " + std::to_string(c.then));
    TestStore serving;
    add_agent_and_person(serving);
    McpSession session;
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
    std::string watched;
    for (int i = 0; i < 40; ++i) {
      // Half overdue by an hour and more, of low priority, ranked after
      // the overdue row of medium priority; one due at the instant asked.
      json::Value args{{"title", "row " + std::to_string(i)}, {"executor", "agent"}};
      if (i % 2) args["priority"] = "low";
      auto made = tools::execute(*serving, Caller(), "", "create_item", args);
      ASSERT_OK(made) << made.error().message;
      const std::string id = (*made)["id"].get<std::string>();
      const std::int64_t due = i == 20 ? serving->now() + c.due_in : serving->now() - (i % 2 ? std::int64_t{3'600'000} : std::int64_t{-86'400'000}) * (i + 1);
      ASSERT_OK(serving->w1(id, "due", json::Value{{"type", "fixed"}, {"start", due}, {"end", due}}));
      if (i == 20) watched = id;
    }
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "first"));
    serving.clock->advance(c.due_in);
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "at its due instant"));
    serving.clock->advance(c.then);
    ASSERT_NO_FATAL_FAILURE(served_as_fresh(serving, session, agent, "after"));
    // Now among the overdue ones.
    const json::Value tree = fresh_answer(serving, session, agent);
    bool overdue = false;
    for (const json::Value& s : tree["result"]["structuredContent"]["suggestions"])
      if (s["item"]["id"] == watched) overdue = s["reason"].get<std::string>().starts_with("overdue");
    EXPECT_TRUE(overdue);
  }
}

// The runs of rows an answer keeps written go once it is not asked for a
// while; the next answer writes them again, the same bytes.
TEST(McpTextReview, WrittenRowsLetGoWhenIdleAreWrittenAgain) {
  const ConnectionContext agent = agent_connection();
  TestStore serving;
  add_participant(*serving, "p-bot", "Robo", "agent");
  for (int i = 0; i < 300; ++i) {
    auto made = tools::execute(*serving, Caller(), "", "create_item",
                               {{"title", "row " + std::to_string(i)}, {"executor", "agent"}});
    ASSERT_OK(made) << made.error().message;
  }
  McpSession session;
  session.caller.set_session(std::string(32, 'a'));
  session.caller.set_session_mode(true);
  const std::string first = handle_mcp_message_pieces(*serving, session, ask, agent)->joined();
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(serving::let_go_idle_written(now + std::chrono::seconds(1)), 0u);
  EXPECT_GT(serving::let_go_idle_written(now + spare_room::kIdle + std::chrono::seconds(1)), first.size() / 2);
  EXPECT_EQ(serving::let_go_idle_written(now + spare_room::kIdle + std::chrono::seconds(2)), 0u);
  EXPECT_TRUE(handle_mcp_message_pieces(*serving, session, ask, agent)->joined() == first);
  EXPECT_TRUE(json::write(fresh_answer(serving, session, agent)) == first);
}

}  // namespace
}  // namespace orvane::runner

