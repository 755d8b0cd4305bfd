/*
 * Checks how the commits array of a GitHub compare answer becomes summaries, and how date-time
 * fields are read. Malformed entries must leave their fields empty and keep their place in the
 * list.
 */
#include <gtest/gtest.h>

#include "github/commits.h"

namespace qor_stavel {
namespace {

namespace json = orvane::json;

// The parsed value stays in a local, because the array handed on is a reference into it.
std::vector<CommitSummary> read(const std::string& text) {
  auto v = json::Value::parse(text);
  return read_compare_commits(v.get_ref<const json::Array&>());
}

TEST(CompareCommits, EntriesFromTheAnswer) {
  EXPECT_TRUE(read("[]").empty());
  // The raw string needs its js delimiter, since the messages hold a parenthesis followed by a
  // quote. The \r and \n in it are JSON escapes.
  const auto c = read(R"js([
    {"sha": "abc", "commit": {"message": "fix: the thing\r\n\n   (cherry picked from commit 1234567)  ",
                               "committer": {"date": "2026-01-02T03:04:05+01:30"}}},
    {"sha": 5, "commit": {"message": "one line"}},
    {"sha": "def"},
    7,
    {"sha": "g", "commit": {"message": "s\n(cherry picked from commit 123456)\n(cherry picked from commit abcdeF0)",
                             "committer": {"date": "yesterday"}}},
    {"sha": "h", "commit": {"message": "s\n(cherry picked from commit 12345g7)", "committer": {"date": "2026-01-02T03:04:05"}}}
  ])js");
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[0].sha, "abc");
  EXPECT_EQ(c[0].subject, "fix: the thing");
  EXPECT_EQ(c[0].cherry_picked_from, "1234567");
  ASSERT_TRUE(c[0].committed_at);
  EXPECT_EQ(c[0].committed_at->time.hour, 3);
  // The hour stays as written, 3, and +01:30 is kept beside it as 90 minutes.
  EXPECT_EQ(c[0].committed_at->offset->minutes, 90);
  EXPECT_EQ(c[1].sha, "");
  EXPECT_EQ(c[1].subject, "one line");
  EXPECT_EQ(c[2].sha, "def");
  EXPECT_EQ(c[2].subject, "");
  EXPECT_FALSE(c[2].committed_at);
  EXPECT_FALSE(c[2].cherry_picked_from);
  // The bare 7 still yields a summary, so indexes match the answer.
  EXPECT_EQ(c[3].sha, "");
  EXPECT_FALSE(c[3].committed_at);
  EXPECT_EQ(c[4].cherry_picked_from, "abcdeF0");  // the six-digit note is passed over
  EXPECT_FALSE(c[4].committed_at);
  // The note has seven characters, but its g is no hex digit.
  EXPECT_FALSE(c[5].cherry_picked_from);
  EXPECT_FALSE(c[5].committed_at);  // no offset
}

TEST(CompareCommits, DateTimesReadAsRfc3339) {
  auto at = [](const std::string& text) {
    return json_date_time_field(json::Value{{"d", text}}, "d");
  };
  EXPECT_TRUE(at("2026-01-02T03:04:05Z"));
  EXPECT_TRUE(at("2026-01-02t03:04:05.123456z"));
  EXPECT_FALSE(at("2026-01-02 03:04:05Z"));
  EXPECT_FALSE(at("2026-13-02T03:04:05Z"));
  EXPECT_FALSE(at("2026-01-02T03:04Z"));
  EXPECT_FALSE(at("2026-01-02T03:04:05Z\nx = 1"));
  EXPECT_FALSE(json_date_time_field(json::Value{{"d", 5}}, "d"));
  EXPECT_EQ(json_text_or_empty(json::Value::array(), "d"), "");
}

}  // namespace
}  // namespace qor_stavel
