/*
 * Pins the exact wording and codes of the errors callers see, so a changed character in a message
 * fails here. One table covers errors built from a few strings, while the messages built from an
 * OpenWork are checked as its fields are filled in. The last test checks the assertion macros
 * themselves, by making them fail on purpose and catching the failure.
 */
#include "base/error.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/ok.h"

namespace orvane {
namespace {

// The id differs from the sid on purpose: the expected texts show "TD-7K3F", so a message that
// printed the id would give "id-TD-7K3F" and fail.
OpenChild child(std::string sid, std::string title) { return {"id-" + sid, sid, title, "task", Closure::Free}; }

TEST(CoreErrors, MessagesAndCodes) {
  // Code and text are listed apart because one does not follow from the other: rate_limited has a
  // message starting "sync: ", and flag_not_removed has two texts, chosen by whether a ticket is
  // given.
  struct Case {
    Error e;
    const char* code;
    const char* text;
  } cases[] = {
      {Error::item_not_found("ABC-1"), "item_not_found", "item not found: ABC-1"},
      {Error::invalid_status("task", "shipped"), "invalid_status", "status “shipped” is not valid for type “task”"},
      {store::invalid("title", "M"), "invalid_value", "invalid value for field “title”: M"},
      {Error::unknown_type("epic"), "unknown_type", "unknown item type: epic"},
      {Error::cycle("a blocks b"), "cycle", "cycle refused: a blocks b"},
      {Error::journal("disk full"), "journal", "journal: disk full"},
      {Error::order("bad key"), "order", "order: bad key"},
      {Error::sync("down"), "sync", "sync: down"},
      {Error::rate_limited("wait"), "rate_limited", "sync: rate limited: wait"},
      {Error::archive_not_loaded("t1"), "archive_not_loaded", "the archive of this ticket is not loaded yet: t1"},
      {Error::code_child("bug", "ticket"), "code_child",
       "a bug cannot be a child of a ticket: link them with « blocked by » instead (only tasks go inside a ticket "
       "or a bug)"},
      {Error::flag_not_removed("new-ui", std::string("TD-1234")), "flag_not_removed",
       "the feature's flag « new-ui » is still in the code: it is Done once its flag-removal ticket TD-1234 is "
       "delivered (Done)"},
      {Error::flag_not_removed("new-ui", std::nullopt), "flag_not_removed",
       "the feature's flag « new-ui » is still in the code: it is Done once a flag-removal ticket (a child ticket, "
       "`flag_removal`) is delivered"},
      {Error::next_occurrence_touched("TD-9"), "next_occurrence_touched",
       "cannot undo this check: its next occurrence TD-9 was changed or checked since; undo or delete that one "
       "first (nothing was changed)"},
  };
  for (const auto& c : cases) {
    // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(c.e.code(), c.code);
    EXPECT_EQ(c.e.message(), c.text);
  }
}

TEST(CoreErrors, OpenWorkTexts) {
  OpenWork w;
  w.open_boxes = 2;
  w.open_children = {child("TD-7K3F", "Fix the login")};
  EXPECT_EQ(Error::open_work(w).message(),
            "still open: 2 unchecked box(es) in the description; open children: TD-7K3F « Fix the login ». Ask again "
            "with close = \"complete_all\" (check the boxes, complete the free children) or \"anyway\".");
  EXPECT_STREQ(Error::open_work(w).code(), "open_work");
  OpenWork blocking;
  blocking.blocking = true;
  EXPECT_EQ(Error::open_work(blocking).message(),
            "cannot close: ; this item closes through its own process. Finish that work first.");
  // Boxes are set after the blockers yet come first in the text, so the order is the message's
  // own. Groups are joined by "; " and blockers by ", ".
  blocking.blockers = {child("TD-A", "One"), child("TD-B", "Two")};
  blocking.open_boxes = 1;
  EXPECT_EQ(Error::open_work(blocking).message(),
            "cannot close: 1 unchecked box(es) in the description; blocked by TD-A « One », TD-B « Two ». Finish "
            "that work first.");
}

// The tests' ASSERT_OK / EXPECT_OK name the error a failed result holds.
TEST(TestToolkit, FailedResultsShowTheirError) {
  // The first "journal" is the error's code, the second the message's own prefix. The macro looks
  // for this text anywhere in the failure.
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Result<void>(Error::journal("cannot read"))), "journal: journal: cannot read");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(json::parse("[1,")), json::parse("[1,").error().message);
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // argument.
  EXPECT_NONFATAL_FAILURE(EXPECT_OK((Result<int, std::string>(fail(std::string("no forecast"))))), "no forecast");
  // ASSERT_OK must fail fatally, so the nonfatal catcher used above would not accept it.
  EXPECT_FATAL_FAILURE(ASSERT_OK(Result<void>(Error::sync("gone"))), "sync: gone");
  EXPECT_OK(Result<int>(1));
}

}  // namespace
}  // namespace orvane
