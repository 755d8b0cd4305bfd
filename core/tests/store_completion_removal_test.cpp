// Taking back the completion of one occurrence: on an item that collects
// its completions and on a chain item completed late.
#include <gtest/gtest.h>

#include <string>

#include "model/base_fields.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "store/entities.h"
#include "store/items/create.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/time/completion_removal.h"
#include "store/time/series.h"
#include "support/test_store.h"
#include "support/zones.h"

namespace orvane::testing {
namespace {

// The test clock reads 1700000000000, 14 November 2023 22:13:20 UTC, so it falls between these two
// dates: one occurrence can be completed ahead of time, the other only late.
const std::int64_t kNov15 = wall(2023, 11, 15, 9);  // still to come
const std::int64_t kNov11 = wall(2023, 11, 11, 9);  // past

// The due has equal start and end, so an occurrence is named by a single instant, which the tests
// pass on as its key. A refused create records a failure and yields an empty id.
std::string daily_task(Store& s, std::int64_t due) {
  BaseFields f;
  f.title = "Water the plants";
  f.due = time::When::fixed(due, due);
  f.recurrence = Recurrence{1, RecurrenceUnit::Day, RecurrenceBase::Due, RecurrenceEnd{}};
  auto r = create::create_item_with(s, ItemType::Task, f);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

TEST(RemoveCompletion, TheOccurrenceComesBackAndItsLateEntryGoes) {
  struct Case {
    const char* name;
    std::int64_t due;
    bool collects;  // on the System list the item keeps its completions
  };
  for (const Case& c : {Case{"collecting", kNov15, true}, Case{"chain done late", kNov11, false}}) {
    auto t = TestStore();
    const std::string id = daily_task(*t, c.due);
    if (c.collects) put(*t, id, {{"list", json::Value("list-system")}});
    // Guards the setup: being on the System list is what stops the item from chaining, and the
    // rest of the case depends on it.
    ASSERT_EQ(series::chains(*t, id), !c.collects) << c.name;
    ASSERT_OK(status::set_status(*t, id, "done"));
    ASSERT_EQ(series::completions_of(*t, id).size(), 1u) << c.name;
    // The id is computed in both cases, whether or not a late entry was written under it.
    const std::string entry = series::late_log_id(*t, id, c.due);
    EXPECT_EQ(entities::is_kind(*t, entry, "log"), !c.collects) << c.name;

    ASSERT_OK(series::remove_completion(*t, id, c.due));
    EXPECT_TRUE(series::completions_of(*t, id).empty()) << c.name;
    // Removal writes null over the completion attribute, so a value is still found here and can be
    // dereferenced.
    EXPECT_TRUE(reads::value_of(*t, id, "completion/" + std::to_string(c.due))->is_null()) << c.name;
    if (c.collects) {
      EXPECT_EQ(series::occurrence_to_complete(*t, id)->start, kNov15) << c.name;
    } else {
      EXPECT_TRUE(entities::is_deleted(*t, entry)) << c.name;
    }

    // Again, or an occurrence never completed: nothing more is written.
    const std::size_t facts = t->log().size();
    ASSERT_OK(series::remove_completion(*t, id, c.due));
    // One millisecond off the due names no completed occurrence.
    ASSERT_OK(series::remove_completion(*t, id, c.due + 1));
    EXPECT_EQ(t->log().size(), facts) << c.name;
  }
  auto t = TestStore();
  EXPECT_EQ(series::remove_completion(*t, "nope", kNov15).error().kind(), ErrorKind::ItemNotFound);
}

}  // namespace
}  // namespace orvane::testing
