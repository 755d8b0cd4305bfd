// Look-ups that remember the entity last found (per thread) and handles
// found once, across what renumbers the log's entities: an eviction or a
// forgetting folds the log again, a rollback gives an entity's place to
// the next one made. Every read after them is the plain look-up's.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "support/facts.h"

namespace orvane {
namespace {

using testing::fact;

std::string title_of(const FactLog& log, std::string_view e) {
  const Fact* f = log.winner(e, "title");
  return f ? f->v.get_ref<const std::string&>() : std::string("-");
}

TEST(LogRefReview, LookUpsAfterTheEntitiesAreNumberedAgain) {
  FactLog log;
  std::uint64_t seq = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string e = "e" + std::to_string(i);
    log.apply(fact("d", ++seq, 10 + i, e, "title", "t" + std::to_string(i)));
    log.apply(fact("d", ++seq, 10 + i, e, "status", "ready"));
  }
  // The log's own copy of an id, as the listing hands it over.
  const std::string_view own = log.entities_with_prefix("e50").front();
  auto prime = [&] {
    EXPECT_EQ(title_of(log, own), "t50");
    EXPECT_TRUE(log.find_and_keep(Sym("e50")));
  };
  prime();
  // Folded again without the first half: e50 moves to another place.
  log.evict([](const Fact& f) { return std::stoi(std::string(f.e.view().substr(1))) < 50; });
  EXPECT_EQ(title_of(log, "e10"), "-");
  EXPECT_EQ(title_of(log, own), "t50");
  EXPECT_EQ(title_of(log, "e51"), "t51");
  EXPECT_EQ(log.winner(log.find(Sym("e50")), "title")->v, "t50");
  EXPECT_FALSE(log.find(Sym("e10")));

  // Another thread that read before the refold reads after it as well.
  std::string seen;
  std::thread([&] { seen = title_of(log, own) + title_of(log, "e99"); }).join();
  prime();
  log.forget([](const Fact& f) { return f.e == "e50" || f.e == "e60"; });
  EXPECT_EQ(title_of(log, own), "-");
  EXPECT_EQ(title_of(log, "e61"), "t61");
  std::thread([&] { seen += title_of(log, "e61") + title_of(log, own); }).join();
  EXPECT_EQ(seen, "t50t99t61-");

  // A previewed entity remembered, rolled back, its place taken by the
  // next one made: the look-up by its text finds nothing.
  const LogCheckpoint cp = log.checkpoint();
  log.apply(fact("p", 1, 500, "previewed", "title", "preview"));
  EXPECT_EQ(title_of(log, "previewed"), "preview");
  EXPECT_TRUE(log.find_and_keep(Sym("previewed")));
  log.rollback(cp);
  log.apply(fact("d", ++seq, 600, "made after", "title", "after"));
  EXPECT_EQ(title_of(log, "previewed"), "-");
  EXPECT_FALSE(log.find(Sym("previewed")));
  EXPECT_EQ(title_of(log, "made after"), "after");
  EXPECT_EQ(log.winner(log.find_by_text("made after"), "title")->v, "after");
}

// Attributes looked for and not found are remembered as absent (per
// thread) until the log's attributes change: each look-up afterwards is
// the plain one's, for names that came since, names in the same memo
// set, a buffer reused for another name of the same length, long names,
// a log moved or cleared, and another log made at the same address.
TEST(LogRefReview, AttributesLookedForInVainAreFoundOnceTheyCome) {
  std::uint64_t seq = 0;
  auto value = [](const FactLog& log, std::string_view e, std::string_view a) {
    const Fact* f = log.winner(e, a);
    return f ? f->v.get_ref<const std::string&>() : std::string("-");
  };
  std::optional<FactLog> log(std::in_place);
  log->apply(fact("d", ++seq, 10, "e", "title", "t"));
  const std::vector<std::string> names = {"status", "title",    "available", "executor", "list",
                                          "snooze", "priority", "frequency", "order/inbox",
                                          "a name longer than twenty bytes"};
  for (const std::string& a : names) EXPECT_EQ(value(*log, "e", a), a == "title" ? "t" : "-") << a;
  for (std::size_t i = 0; i < names.size(); ++i) {
    log->apply(fact("d", ++seq, 20, "e", names[i], "v" + std::to_string(i)));
    for (std::size_t j = 0; j < names.size(); ++j) {
      const std::string want = j <= i ? "v" + std::to_string(j) : names[j] == "title" ? "t" : "-";
      EXPECT_EQ(value(*log, "e", names[j]), want) << names[i] << " then " << names[j];
    }
  }
  // One buffer, two names of one length.
  std::string buffer = "order/L";
  EXPECT_EQ(value(*log, "e", buffer), "-");
  log->apply(fact("d", ++seq, 30, "e", "order/M", "m"));
  buffer = "order/M";
  EXPECT_EQ(value(*log, "e", buffer), "m");
  buffer = "order/L";
  EXPECT_EQ(value(*log, "e", buffer), "-");
  // Another thread remembers on its own.
  std::string seen;
  std::thread([&] {
    seen = value(*log, "e", "goal");
    log->apply(fact("d", ++seq, 40, "e", "goal", "g"));
    seen += value(*log, "e", "goal");
  }).join();
  EXPECT_EQ(seen, "-g");
  EXPECT_EQ(value(*log, "e", "goal"), "g");
  // Moved, and the moved-from log left empty.
  EXPECT_EQ(value(*log, "e", "estimate"), "-");
  FactLog moved = std::move(*log);
  EXPECT_EQ(value(moved, "e", "goal"), "g");
  EXPECT_EQ(value(*log, "e", "goal"), "-");
  log->apply(fact("d", 1, 50, "e", "estimate", "5"));
  EXPECT_EQ(value(*log, "e", "estimate"), "5");
  EXPECT_EQ(value(moved, "e", "estimate"), "-");
  // Another log's facts moved into one that looked for their attribute.
  FactLog other;
  other.apply(fact("o", 1, 55, "e", "color", "c"));
  EXPECT_EQ(value(*log, "e", "color"), "-");
  *log = std::move(other);
  EXPECT_EQ(value(*log, "e", "color"), "c");
  // A new log where the last one lay.
  EXPECT_EQ(value(*log, "e", "parent"), "-");
  log.reset();
  log.emplace();
  log->apply(fact("d", 1, 60, "e", "parent", "p"));
  EXPECT_EQ(value(*log, "e", "parent"), "p");
}

}  // namespace
}  // namespace orvane
