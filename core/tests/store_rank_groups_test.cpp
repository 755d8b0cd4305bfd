// Rank groups: the rows a drag may reorder under the "next" sort are those
// the listing ranks alike, and the groups follow the listing's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/base_fields.h"
#include "model/filter.h"
#include "model/when.h"
#include "store/items/create.h"
#include "store/listing.h"
#include "store/serving/rank_groups.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// Seven tasks differ in priority or due time, and the groups are checked two ways: against each
// other for equality, and against the order the "next" listing gives the same rows.
TEST(RankGroups, RowsRankedAlikeShareAGroupInTheListingsOrder) {
  auto t = TestStore();
  Store& s = *t;
  auto task = [&](std::string title, std::optional<Priority> priority, std::optional<std::int64_t> due) {
    BaseFields f;
    f.title = std::move(title);
    f.priority = priority;
    if (due) f.due = time::When::fixed(*due, *due);
    auto id = create::create_item_with(s, ItemType::Task, f);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : std::string();
  };
  // Times are in milliseconds. Thirty days is 30 * 24 * 3'600'000 = 2'592'000'000, more than a
  // signed 32-bit integer holds, so the type must stay 64-bit.
  const std::int64_t hour = 3'600'000;
  const std::string plain1 = task("plain one", std::nullopt, std::nullopt);
  const std::string plain2 = task("plain two", Priority::Medium, std::nullopt);
  const std::string urgent = task("urgent", Priority::Urgent, std::nullopt);
  const std::string high = task("high", Priority::High, std::nullopt);
  const std::string soon = task("soon", std::nullopt, s.now() + hour);
  const std::string late = task("late", std::nullopt, s.now() - hour);
  const std::string later = task("far off", std::nullopt, s.now() + 30 * 24 * hour);

  const std::vector<std::string> ids = {plain1, plain2, urgent, high, soon, late, later};
  auto groups = rank_groups::rank_groups(s, ids);
  ASSERT_OK(groups);
  ASSERT_EQ(groups->size(), ids.size());
  EXPECT_EQ((*groups)[0], (*groups)[1]) << "unset priority ranks as medium";
  // Every other row ranks apart: its own group.
  std::vector<std::uint32_t> sorted = *groups;
  std::sort(sorted.begin(), sorted.end());
  // std::unique drops only neighbouring repeats, hence the sort before it. Seven rows with one
  // shared pair leave 6 distinct groups.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 6);

  // Down the listing under "next" the groups never go back.
  std::map<std::string, std::uint32_t> group_of;
  for (std::size_t i = 0; i < ids.size(); ++i) group_of[ids[i]] = (*groups)[i];
  std::vector<std::uint32_t> listed;
  for (const Item& item : listing::list_items_filtered(s, Caller{}, Filter{}, Sort::Next))
    if (group_of.count(item.id)) listed.push_back(group_of[item.id]);
  // Catches rows missing from the listing, and stops the test before front() could be called on an
  // empty vector.
  ASSERT_EQ(listed.size(), ids.size());
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // Urgent priority outranks even the overdue task, whose priority is unset.
  EXPECT_EQ(listed.front(), group_of[urgent]);

  // One unknown id fails the whole call, although plain1 exists. An empty list is no error and
  // gives an empty result.
  EXPECT_EQ(rank_groups::rank_groups(s, {plain1, "nope"}).error().kind(), ErrorKind::ItemNotFound);
  EXPECT_TRUE(rank_groups::rank_groups(s, {})->empty());
}

}  // namespace
}  // namespace orvane::testing
