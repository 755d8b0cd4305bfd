// Stores on their own journals that exchange facts: what one device writes
// reaches the others, and where two wrote the same attribute every store
// settles on the same winner.
#include <gtest/gtest.h>

#include "support/peers.h"
#include "store/entities.h"

namespace orvane::testing {
namespace {

TEST(Peers, ExchangedFactsGiveEveryStoreTheSameReads) {
  Peers p({"dev-a", "dev-b", "dev-c"});
  p[0].item("shared");
  p[0].w("shared", "title", R"("from a")");
  EXPECT_EQ(p.send(0, 1), 4u);
  EXPECT_EQ(p.send(0, 1), 0u);  // nothing twice
  ASSERT_EQ(text_of(p.store(1), "shared", "title"), "from a");

  // Both rename it without having seen the other's change; the later write
  // wins everywhere, also on the store that only relays.
  p[1].clock->advance(1000);
  p[0].w("shared", "title", R"("a again")");
  p[1].w("shared", "title", R"("from b")");
  p[2].item("own", "bug");
  p.settle();
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(text_of(p.store(i), "shared", "title"), "from b") << i;
    EXPECT_TRUE(entities::is_item(p.store(i), "own")) << i;
    EXPECT_EQ(p.store(i).log().size(), p.store(0).log().size()) << i;
  }
}

}  // namespace
}  // namespace orvane::testing
