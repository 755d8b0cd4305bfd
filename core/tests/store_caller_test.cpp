// The caller as the host's value: participants served through one store
// each read their own contexts and get their own access decisions, and a
// step made as a derived caller leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/parallel.h"
#include "model/filter.h"
#include "store/caller_binding.h"
#include "store/items/comments.h"
#include "store/people/contexts.h"
#include "store/listing.h"
#include "store/serving/locks.h"
#include "store/items/relations.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "store/shared_read.h"
#include "store/system.h"

namespace orvane {
namespace {

using testing::add_participant;
using testing::put;

const char* kMarker = "<!-- qor-stavel:verdict {} -->";

// Two participants with their own current domain, and a task in each.
struct TwoParticipants {
  testing::TestStore t = testing::TestStore();
  Caller hugo;  // a person on the app's own key
  Caller ada;   // an agent on an agent key

  TwoParticipants() {
    add_participant(*t, "human-1", "Hugo", "human");
    add_participant(*t, "agent-1", "Ada", "agent");
    put(*t, "item-1", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("x")}});
    EXPECT_OK(contexts::set_participant_context(*t, "human-1", "ctx-work", "ctx-work-personal"));
    EXPECT_OK(contexts::set_participant_context(*t, "agent-1", "ctx-work", "ctx-work-chores"));
    task("at-home", "ctx-work-personal");
    task("chore", "ctx-work-chores");
    hugo.set_author("human-1");
    hugo.set_key_kind(KeyKind::Person);
    ada.set_author("agent-1");
    ada.set_key_kind(KeyKind::Agent);
    ada.set_context_reader("agent-1");
  }

  void task(std::string_view id, std::string_view value) {
    put(*t, id, {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value(std::string(id))}});
    EXPECT_OK(relations::add_item_context(*t, id, value));
  }

  // The current work domain and the tasks an in-context listing shows.
  std::pair<std::string, std::vector<std::string>> seen_by(const Caller& c) const {
    std::string current;
    for (const Context& ctx : contexts::list_contexts(*t.store, c))
      if (ctx.id == "ctx-work") current = ctx.current.value_or("-");
    Filter f;
    f.in_context = true;
    f.type = ItemType::Task;
    std::vector<std::string> ids;
    for (const Item& i : listing::list_items_filtered(*t.store, c, f, Sort::Order))
      if (i.id != "item-1") ids.push_back(i.id);
    return {current, ids};
  }
};

TEST(StoreCaller, TwoParticipantsServedAlternatelyEachSeeTheirOwn) {
  TwoParticipants w;
  const auto hugos = std::make_pair(std::string("ctx-work-personal"), std::vector<std::string>{"at-home"});
  const auto adas = std::make_pair(std::string("ctx-work-chores"), std::vector<std::string>{"chore"});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Hugo's call: his contexts, and his key lets a person's marker through.
    w.t->as(w.hugo, [&] {
      EXPECT_EQ(w.seen_by(w.t->caller()), hugos);
      auto c = comments::comment(*w.t, "item-1", "human-1", kMarker);
      ASSERT_TRUE(c.ok()) << c.error().message();
      EXPECT_EQ(w.t->log().winner(*c, "kind")->by, "human-1");
    });
    // Ada's call right after: her contexts, and her agent key refuses the
    // same comment.
    w.t->as(w.ada, [&] {
      EXPECT_EQ(w.seen_by(w.t->caller()), adas);
      auto c = comments::comment(*w.t, "item-1", "human-1", kMarker);
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error().detail(), "a person's bridge marker requires their own key or app");
      auto mine = comments::comment(*w.t, "item-1", "agent-1", "done");
      ASSERT_TRUE(mine.ok()) << mine.error().message();
      EXPECT_EQ(w.t->log().winner(*mine, "kind")->by, "agent-1");
    });
  }
  // Between the calls the store serves its own access point only.
  EXPECT_EQ(w.t->current_author(), "access_point:dev-a");
  EXPECT_FALSE(w.t->caller().key_kind().has_value());
  auto own = comments::comment(*w.t, "item-1", "human-1", kMarker);
  EXPECT_TRUE(own.ok()) << "the device's own app uses no key";
}

TEST(StoreCaller, ReadersOfDifferentParticipantsShareOneStore) {
  TwoParticipants w;
  const auto hugos = w.seen_by(w.hugo);
  const auto adas = w.seen_by(w.ada);
  ASSERT_NE(hugos, adas);
  // Reads bind nothing: two threads read as their own participant at once.
  auto read_as = [&](const Caller& c, const std::pair<std::string, std::vector<std::string>>& want, int& wrong) {
    for (int i = 0; i < 50; ++i)
      if (w.seen_by(c) != want) ++wrong;
  };
  int hugo_wrong = 0;
  int ada_wrong = 0;
  std::thread a([&] { read_as(w.hugo, hugos, hugo_wrong); });
  std::thread b([&] { read_as(w.ada, adas, ada_wrong); });
  a.join();
  b.join();
  EXPECT_EQ(hugo_wrong, 0);
  EXPECT_EQ(ada_wrong, 0);
}

TEST(StoreCaller, ADerivedStepLeavesTheHostsCallerAsItWas) {
  auto t = testing::TestStore();
  put(*t, "item-1", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("x")}});
  Caller host;
  host.set_author("human-1");
  host.set_key_kind(KeyKind::Shared);
  host.set_context_reader("agent-1");
  const Store::Acting acting = t->acting(host);

  // The step writes as the system and reads as nobody; the host's value
  // is never touched, so there is nothing to put back.
  std::string token;
  ASSERT_TRUE(t->as(t->caller().as_author(store::system::kParticipant).reading_as(std::nullopt), [&] {
                 EXPECT_EQ(t->caller().author(), "participant-orvane");
                 EXPECT_EQ(t->caller().key_kind(), KeyKind::Shared);
                 EXPECT_FALSE(t->caller().context_reader().has_value());
                 auto lock = locks::set_lock(*t, "item-1", t->now() + 60'000);
                 if (lock.ok()) token = *lock;
                 return lock;
               }).ok());
  EXPECT_EQ(&t->caller(), &host);
  EXPECT_EQ(host.author(), "human-1");
  EXPECT_EQ(host.context_reader(), std::optional<std::string>("agent-1"));
  EXPECT_EQ(t->log().winner("item-1", "lock_by")->by, "participant-orvane");
  // The lock was taken for the host: it holds it and may release it.
  EXPECT_EQ(host.own_lock_tokens().count(token), 1u);
  host.set_session_mode(true);
  EXPECT_TRUE(locks::owns_lock(*t, host, *locks::lock_of(*t, "item-1", t->now())));
  ASSERT_OK(locks::release_lock(*t, "item-1", std::nullopt));
  EXPECT_TRUE(host.own_lock_tokens().empty());

  // A step that throws ends its binding all the same.
  EXPECT_THROW(t->as(t->caller().as_author("someone"), []() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(&t->caller(), &host);
  EXPECT_EQ(t->current_author(), "human-1");
}

TEST(StoreCaller, AFailedOperationGivesTheCallerBackItsLocksAndRunUsage) {
  auto t = testing::TestStore();
  put(*t, "item-1", {{"kind", json::Value("item")}, {"type", json::Value("task")}, {"title", json::Value("x")}});
  Caller host;
  const Store::Acting acting = t->acting(host);
  auto held = locks::set_lock(*t, "item-1", t->now() + 60'000);
  ASSERT_OK(held);
  host.set_pending_run_usage(json::Value(12));
  const std::size_t before = t->log().size();
  // Released and locked again, as the system, in an operation that fails.
  auto r = t->atomically([&]() -> Result<void> {
    ORV_TRY(t->as(t->caller().as_author(store::system::kParticipant), [&]() -> Result<void> {
      ORV_TRY(locks::clear_lock(*t, "item-1"));
      ORV_TRY(locks::set_lock(*t, "item-1", t->now() + 120'000));
      return {};
    }));
    return Error::invalid_value("x", "stop");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(t->log().size(), before);
  EXPECT_EQ(host.own_lock_tokens(), (std::set<std::string>{*held}));
  EXPECT_EQ(host.pending_run_usage(), std::optional<json::Value>(json::Value(12)));
}

// A binding is its thread's: threads sharing one store each read their
// own caller, and so do the workers that help with their walks.
TEST(StoreCaller, EachThreadAndItsWalksReadTheCallerItBound) {
  auto t = testing::TestStore();
  const parallel::SmallParts small(1);
  auto bind_and_read = [&](std::string author, int& wrong) {
    Caller c;
    c.set_author(author);
    const Store::Acting acting = t->acting(c);
    for (int round = 0; round < 50; ++round) {
      if (t->current_author() != author) ++wrong;
      std::vector<std::string> seen(64);
      parallel::each(seen.size(), 8, [&](std::size_t i) { seen[i] = t->caller().author(); });
      wrong += static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const std::string& a) { return a != author; }));
    }
  };
  int wrong_a = 0;
  int wrong_b = 0;
  std::thread a([&] { bind_and_read("agent-a", wrong_a); });
  std::thread b([&] { bind_and_read("agent-b", wrong_b); });
  a.join();
  b.join();
  EXPECT_EQ(wrong_a, 0);
  EXPECT_EQ(wrong_b, 0);
  EXPECT_EQ(t->current_author(), "access_point:dev-a") << "this thread bound none";
}

// A read sharing the store is refused a write or a refresh; its scope
// over, the thread writes again.
TEST(StoreCaller, ASharedReadMayNotWrite) {
  auto t = testing::TestStore();
  put(*t, "e", {{"a", json::Value(1)}});
  const std::size_t before = t->log().size();
  {
    const Store::SharedRead reading;
    EXPECT_FALSE(t->write("e", {{"a", json::Value(2)}}).ok());
    EXPECT_FALSE(t->refresh().ok());
  }
  EXPECT_EQ(t->log().size(), before);
  EXPECT_OK(t->write("e", {{"a", json::Value(2)}}));
}

TEST(StoreCaller, BindingsNestAndEndWithTheirScope) {
  auto t = testing::TestStore();
  Caller outer;
  outer.set_author(" outer ");
  Caller inner;
  inner.set_author("inner");
  {
    const Store::Acting a = t->acting(outer);
    EXPECT_EQ(t->current_author(), "outer");
    {
      const Store::Acting b = t->acting(inner);
      EXPECT_EQ(t->current_author(), "inner");
    }
    EXPECT_EQ(t->current_author(), "outer");
    // The host's own value: a change applies to its next writes.
    outer.set_author("renamed");
    put(*t, "e", {{"a", json::Value(1)}});
    EXPECT_EQ(t->log().winner("e", "a")->by, "renamed");
  }
  EXPECT_EQ(t->current_author(), "access_point:dev-a");
}

}  // namespace
}  // namespace orvane
