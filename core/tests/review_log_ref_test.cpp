// Look-ups that remember the entity last found (per thread) and handles
// found once, across what renumbers the log's entities: an eviction or a
// forgetting folds the log again, a rollback gives an entity's place to
// the next one made. Every read after them is the plain look-up's.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane
