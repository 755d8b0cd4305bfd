// The Discover list of a first start: seeded once per log, in one
// operation, and one list when two devices seeded before they synced.
#include <algorithm>
#include <vector>

#include "store/items/discover.h"
#include "store/items/lists.h"
#include "store/items/status.h"
#include "store/system.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

std::vector<ItemList> discover_lists(const Store& s) {
  std::vector<ItemList> out;
  for (ItemList& l : lists::list_lists(s))
    if (l.id == discover::list_id()) out.push_back(std::move(l));
  return out;
}

// The titles of the live items in the Discover list, in id order.
std::vector<std::string> discover_titles(const Store& s) {
  std::vector<std::string> out;
  for (unsigned n = 0; n < 10; ++n) {
    auto item = s.get_item(discover::task_id(n));
    if (item.ok() && item->list == discover::list_id()) out.push_back(item->title);
  }
  return out;
}

// The facts `from` wrote itself, folded in as a sync would.
void fold_own(const Store& from, Store& into) {
  for (std::size_t i = 0; i < from.log().size(); ++i)
    if (from.log().at(i).dev == from.device_id()) into.log_mut().apply(Fact(from.log().at(i)));
}

TEST(SeedDiscover, SeedsOnceInTheLanguageAndNeverAgain) {
  struct Case {
    const char* language;
    const char* list;
    const char* first;
  };
  for (const Case& c : {Case{"en", "Discover Orvane", "Find anything with Ctrl+K"},
                        Case{"fr", "Découvrir Orvane", "Tout trouver avec Ctrl+K"},
                        Case{"fr-CA", "Découvrir Orvane", "Tout trouver avec Ctrl+K"},
                        Case{"", "Discover Orvane", "Find anything with Ctrl+K"},
                        Case{"de", "Discover Orvane", "Find anything with Ctrl+K"},
                        Case{"frisian", "Discover Orvane", "Find anything with Ctrl+K"}}) {
    SCOPED_TRACE(c.language);
    TestStore t;
    const std::size_t before = t->log().size();
    auto seeded = discover::seed_discover(*t, c.language);
    ASSERT_OK(seeded);
    EXPECT_TRUE(*seeded);
    const auto found = discover_lists(*t);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, c.list);
    const auto titles = discover_titles(*t);
    ASSERT_EQ(titles.size(), 6u);
    EXPECT_EQ(titles[0], c.first);
    auto task = t->get_item(discover::task_id(0));
    ASSERT_OK(task);
    EXPECT_FALSE(task->description.empty());
    EXPECT_NE(status::status_group(*t, discover::task_id(0)), StatusGroup::Closed);
    // One operation: one append for the list, the tasks and the marker.
    EXPECT_EQ(t.journal->appends(), 1u);
    const std::size_t after = t->log().size();
    EXPECT_GT(after, before);

    // Not again: on the same store, after a reopen, in another language.
    auto again = discover::seed_discover(*t, "en");
    ASSERT_OK(again);
    EXPECT_FALSE(*again);
    TestStore reopened = TestStore::reopen(*t);
    auto third = discover::seed_discover(*reopened, "fr");
    ASSERT_OK(third);
    EXPECT_FALSE(*third);
    EXPECT_EQ(reopened->log().size(), after);
  }
}

TEST(SeedDiscover, ADeletedListStaysDeletedAndAFailedAppendLeavesNothing) {
  TestStore t;
  t.journal->fail_appends_after(0);
  EXPECT_FALSE(discover::seed_discover(*t, "en").ok());
  EXPECT_EQ(t->log().size(), 0u);
  EXPECT_TRUE(discover_lists(*t).empty());
  t.journal->fail_appends_after(std::nullopt);
  ASSERT_TRUE(discover::seed_discover(*t, "en").value());
  ASSERT_OK(lists::delete_list(*t, discover::list_id()));
  EXPECT_FALSE(discover::seed_discover(*t, "en").value());
  EXPECT_TRUE(discover_lists(*t).empty());
}

TEST(SeedDiscover, TwoDevicesThatSeededBeforeSyncingShowOneList) {
  TestStore a("dev-a", kNow);
  TestStore b("dev-b", kNow + 5000);
  ASSERT_TRUE(discover::seed_discover(*a, "en").value());
  ASSERT_TRUE(discover::seed_discover(*b, "fr").value());
  fold_own(*a, *b);
  fold_own(*b, *a);
  for (Store* s : {a.store.get(), b.store.get()}) {
    SCOPED_TRACE(s->device_id());
    const auto found = discover_lists(*s);
    ASSERT_EQ(found.size(), 1u);
    // The later seed wins every field, so the list reads in one language.
    EXPECT_EQ(found[0].name, "Découvrir Orvane");
    const auto titles = discover_titles(*s);
    ASSERT_EQ(titles.size(), 6u);
    EXPECT_TRUE(std::all_of(titles.begin(), titles.end(), [](const std::string& x) { return !x.empty(); }));
    EXPECT_EQ(titles[0], "Tout trouver avec Ctrl+K");
    std::size_t named = 0;
    for (const ItemList& l : lists::list_lists(*s)) named += l.name.find("Orvane") != std::string::npos;
    EXPECT_EQ(named, 1u);
  }
  EXPECT_EQ(a->log().size(), b->log().size());

  // A device that took in another's seed before its own first start
  // seeds nothing.
  TestStore c("dev-c", kNow + 9000);
  fold_own(*a, *c);
  EXPECT_FALSE(discover::seed_discover(*c, "en").value());
}

}  // namespace
}  // namespace orvane::testing
