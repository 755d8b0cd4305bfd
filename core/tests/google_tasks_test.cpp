// Google Tasks over recorded answers: the task lists by pages, an import
// that makes each task once (also read again on another device), and the
// token rules: renewed when ending, once more on a 401, else approve again.
#include <gtest/gtest.h>

#include "store/entities.h"
#include "store/items/google_tasks.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

using task_import::GoogleTaskLists;
using task_import::GoogleTasksImport;

cloud::Tokens tokens(std::int64_t expires_at, std::string refresh) {
  return cloud::Tokens{"old", expires_at, std::move(refresh), std::string("ana@example.org")};
}

template <class Reading>
std::string next_url(Reading& g) {
  auto r = g.next_request();
  if (!r.ok() || !r.value()) return r.ok() ? "none" : r.error().message();
  return r.value()->method + " " + r.value()->url;
}

const std::string kTasks = "GET https://www.googleapis.com/tasks/v1/lists/L%201/tasks?maxResults=100&showCompleted=true"
                           "&showHidden=true";

// Page one: a task with notes and a due date, a completed one, a deleted
// one, an empty row; page two: a subtask of the first, the first again,
// one with notes only.
const char* kPage1 = R"({"items":[
  {"id":"t1","title":" Buy milk ","notes":"two litres","due":"2023-11-20T00:00:00.000Z","status":"needsAction"},
  {"id":"t2","title":"Call Bob","status":"completed","completed":"2023-11-10T08:00:00.000Z"},
  {"id":"t3","title":"gone","deleted":true},
  {"id":"t4","title":"  ","status":"needsAction"},
  {"title":"no id"}],"nextPageToken":"p 2"})";
const char* kPage2 = R"({"items":[
  {"id":"t5","title":"oat milk","parent":"t1"},
  {"id":"t1","title":"Buy milk"},
  {"id":"t6","notes":"only notes"}]})";

std::string counts(const task_import::ImportReport& r) {
  return std::to_string(r.created) + "/" + std::to_string(r.already_imported) + "/" + std::to_string(r.skipped);
}

// The import stepped over the two pages; answers its report's counts.
std::string import_pages(Store& s, std::vector<std::string>& items) {
  GoogleTasksImport g(s, {}, tokens(kNow + 3'600'000, ""), "L 1", "fr-CH", kNow);
  EXPECT_EQ(next_url(g), kTasks);
  EXPECT_OK(g.receive(200, kPage1, kNow));
  EXPECT_EQ(next_url(g), kTasks + "&pageToken=p%202");
  EXPECT_FALSE(g.done());
  EXPECT_OK(g.receive(200, kPage2, kNow));
  EXPECT_TRUE(g.done());
  EXPECT_EQ(next_url(g), "none");
  items = g.report().items;
  return counts(g.report());
}

TEST(GoogleTasks, ListsByPages) {
  GoogleTaskLists g({}, tokens(kNow + 3'600'000, ""), kNow);
  EXPECT_EQ(next_url(g), "GET https://www.googleapis.com/tasks/v1/users/@me/lists?maxResults=100");
  ASSERT_OK(g.receive(200, R"({"items":[{"id":"L1","title":"My Tasks"},{"title":"no id"}],"nextPageToken":"n"})", kNow));
  EXPECT_EQ(next_url(g), "GET https://www.googleapis.com/tasks/v1/users/@me/lists?maxResults=100&pageToken=n");
  ASSERT_OK(g.receive(200, R"({"items":[{"id":"L2","title":" "}]})", kNow));
  EXPECT_TRUE(g.done());
  EXPECT_EQ(g.lists(), R"([{"id":"L1","title":"My Tasks"},{"id":"L2","title":"L2"}])");
  EXPECT_EQ(next_url(g), "none");

  GoogleTaskLists bad({}, tokens(kNow + 3'600'000, ""), kNow);
  auto refused = bad.receive(200, R"({"items":{}})", kNow);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "sync: Google Tasks: a list of task lists without items");
}

TEST(GoogleTasks, ImportsEachTaskOnceOnEveryDevice) {
  TestStore s;
  std::vector<std::string> items;
  EXPECT_EQ(import_pages(*s, items), "4/1/3");  // t1 read twice; t3, t4 and the entry without id skipped
  ASSERT_EQ(items.size(), 4u);
  const std::string& milk = items[0];
  EXPECT_EQ(reads::str_view(*s, milk, "title"), "Buy milk");
  EXPECT_EQ(reads::str_view(*s, milk, "description"), "two litres");
  EXPECT_EQ(reads::str_view(*s, milk, "source"), "google_tasks");
  EXPECT_EQ(reads::str_view(*s, milk, "source_url"), "https://tasks.google.com/task/t1");
  const json::Value* due = reads::value_of(*s, milk, "due");
  ASSERT_NE(due, nullptr);
  // A whole day of the store's zone (UTC here).
  EXPECT_EQ(json::write(*due).find(R"("start":1700438400000)") != std::string::npos, true) << json::write(*due);
  EXPECT_EQ(json::write(*due).find(R"("end":1700524799999)") != std::string::npos, true) << json::write(*due);
  EXPECT_EQ(status::status_of(*s, items[1]), "done");
  EXPECT_EQ(status::status_of(*s, milk), "ready");
  // The subtask under its parent (parents come first), the one with notes only titled in French.
  EXPECT_EQ(reads::str_view(*s, items[2], "title"), "Tâche Google sans titre");
  EXPECT_EQ(reads::str_view(*s, items[2], "description"), "only notes");
  EXPECT_EQ(reads::str_view(*s, items[3], "title"), "oat milk");
  EXPECT_EQ(reads::str_view(*s, items[3], "parent"), milk);
  // All in one batch.
  ASSERT_TRUE(s->log().winner(milk, "title")->bat.has_value());
  EXPECT_TRUE(s->log().winner(milk, "title")->bat == s->log().winner(items[3], "title")->bat);

  // Read again here, and on another device that got the log: nothing new,
  // also after the person deleted one of them.
  ASSERT_OK(s->w1(items[1], "deleted", json::Value(true)));
  EXPECT_EQ(import_pages(*s, items), "0/5/3");
  TestStore other = TestStore::reopen(*s, "dev-b");
  EXPECT_EQ(import_pages(*other, items), "0/5/3");
  EXPECT_TRUE(items.empty());
}

TEST(GoogleTasks, TokenRenewedRefusedOrExpired) {
  TestStore s;
  // Ending soon with a refresh token: renewed first, then read.
  GoogleTasksImport g(*s, {}, tokens(kNow + 30'000, "r1"), "L 1", "en", kNow);
  EXPECT_EQ(next_url(g), "POST https://oauth2.googleapis.com/token");
  ASSERT_OK(g.receive(200, R"({"access_token":"new","expires_in":3600})", kNow));
  EXPECT_EQ(g.tokens().access, "new");
  EXPECT_EQ(g.tokens().refresh, "r1");
  EXPECT_EQ(g.tokens().account, "ana@example.org");
  EXPECT_EQ(next_url(g), kTasks);
  // Just renewed and refused: not renewed again.
  auto refused = g.receive(401, "{}", kNow);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "sync: Google Tasks: access expired, approve again");
  EXPECT_EQ(next_url(g), "none");

  // A token that looked good but Google refuses: renewed once, then read with.
  GoogleTaskLists h({}, tokens(kNow + 3'600'000, "r1"), kNow);
  ASSERT_OK(h.next_request());
  ASSERT_OK(h.receive(401, "{}", kNow));
  EXPECT_EQ(next_url(h), "POST https://oauth2.googleapis.com/token");
  ASSERT_OK(h.receive(200, R"({"access_token":"newer"})", kNow));
  auto again = h.next_request();
  ASSERT_OK(again);
  EXPECT_EQ((*again)->headers[0].second, "Bearer newer");
  ASSERT_OK(h.receive(200, R"({"items":[]})", kNow));
  EXPECT_TRUE(h.done());

  // A browser token that ran out, a renewal Google refuses, a list gone,
  // an answer that is not JSON: each ends the reading with its text.
  struct Case {
    cloud::Tokens tokens;
    std::uint16_t status;
    const char* body;
    const char* refusal;
  };
  const Case cases[] = {
      {tokens(kNow + 30'000, ""), 0, "", "sync: Google Tasks: access expired, approve again"},
      {tokens(kNow, "r1"), 400, R"({"error":"invalid_grant"})",
       "sync: Google Tasks: access expired, approve again (HTTP 400)"},
      {tokens(kNow + 3'600'000, ""), 401, "{}", "sync: Google Tasks: access expired, approve again"},
      {tokens(kNow + 3'600'000, ""), 404, "{}", "sync: Google Tasks: the task list is gone"},
      {tokens(kNow + 3'600'000, ""), 200, "<html>", "sync: Google Tasks: an answer that is not a JSON object"},
      {tokens(kNow + 3'600'000, ""), 503, "{}", "sync: Google Tasks: HTTP 503"},
  };
  for (const Case& c : cases) {
    GoogleTasksImport i(*s, {}, c.tokens, "L 1", "en", kNow);
    auto first = i.next_request();
    if (c.status == 0) {
      ASSERT_FALSE(first.ok());
      EXPECT_EQ(first.error().message(), c.refusal);
      continue;
    }
    ASSERT_OK(first);
    auto got = i.receive(c.status, c.body, kNow);
    ASSERT_FALSE(got.ok()) << c.refusal;
    EXPECT_EQ(got.error().message(), c.refusal);
    EXPECT_EQ(next_url(i), "none");
    EXPECT_FALSE(i.done());
  }
}

TEST(GoogleTasks, UnreachableKeepsNothingHalfDone) {
  TestStore s;
  const std::size_t before = s->log().size();
  GoogleTasksImport g(*s, {}, tokens(kNow + 3'600'000, ""), "L 1", "en", kNow);
  ASSERT_OK(g.next_request());
  ASSERT_OK(g.receive(200, kPage1, kNow));
  g.delete_unreachable();
  EXPECT_EQ(next_url(g), "none");
  EXPECT_FALSE(g.done());
  EXPECT_EQ(counts(g.report()), "0/0/0");
  EXPECT_EQ(s->log().size(), before);
  EXPECT_FALSE(g.receive(200, kPage2, kNow).ok());
  EXPECT_EQ(s->log().size(), before);
}

}  // namespace
}  // namespace orvane::testing
