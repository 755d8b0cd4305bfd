// The access point a process declares: what is written the first time and
// what is left out when nothing changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/people/access_points.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::TestStore;

// "attr=value" of each fact written from position `from` on.
std::vector<std::string> written(Store& s, std::size_t from) {
  // Facts come out in log order, and a fact written to another entity fails the check in the loop.
  std::vector<std::string> out;
  for (std::size_t i = from; i < s.log().size(); ++i) {
    const Fact& f = s.log().at(i);
    EXPECT_EQ(f.e, "access_point:dev-a");
    out.push_back(f.a + "=" + json::write(f.v));
  }
  return out;
}

TEST(AccessPoint, WritesOnlyWhatChanged) {
  TestStore t;
  struct Step {
    std::string role;
    std::optional<std::string> host;
    std::optional<std::uint32_t> slot;
    std::vector<std::string> facts;
  };
  // Each step is declared over what the earlier ones left, so their order matters. Going from
  // "runner" to "mcp" without host or slot writes nulls over both; repeating it writes nothing,
  // because a stored null equals an absent value. Slot 0 is a value of its own and is written.
  const std::vector<Step> steps = {
      {"runner", "box", 3, {R"(kind="access_point")", R"(role="runner")", R"(host="box")", "slot=3"}},
      {"runner", "box", 3, {}},
      {"runner", "other", 3, {R"(host="other")"}},
      {"mcp", std::nullopt, std::nullopt, {R"(role="mcp")", "host=null", "slot=null"}},
      {"mcp", std::nullopt, std::nullopt, {}},
      {"mcp", std::nullopt, 0, {"slot=0"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.role + " " + s.host.value_or("-"));
    const std::size_t before = t->log().size();
    auto r = access_points::declare_access_point(
        *t, s.role, s.host ? std::optional<std::string_view>(*s.host) : std::nullopt, s.slot);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(written(*t, before), s.facts);
  }
  // Six declarations still make one access point, which reads back with the last values.
  auto points = access_points::list_access_points(*t);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].role, "mcp");
  EXPECT_EQ(points[0].host, std::nullopt);
  EXPECT_EQ(points[0].slot, 0u);
}

// The first declaration already gave the entity facts, so the second adds no kind. Host was never
// written before, so its null is recorded here, unlike in a repeated declaration.
TEST(AccessPoint, AnEntityWithFactsGetsNoSecondKind) {
  TestStore t;
  ASSERT_OK(access_points::declare_main_capable(*t));
  const std::size_t before = t->log().size();
  ASSERT_OK(access_points::declare_access_point(*t, "runner", std::nullopt, 1));
  EXPECT_EQ(written(*t, before), (std::vector<std::string>{R"(role="runner")", "host=null", "slot=1"}));
}

TEST(AccessPoint, AJournalFailureIsReturned) {
  TestStore t;
  t.journal->fail_with(Error::journal("disk full"));
  auto r = access_points::declare_access_point(*t, "runner", "box", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Journal);
  // The failure is lifted before looking: the refused declaration must have left no fact behind in
  // the log.
  t.journal->fail_with(std::nullopt);
  EXPECT_TRUE(t->log().facts_of("access_point:dev-a").empty());
}

}  // namespace
}  // namespace orvane
