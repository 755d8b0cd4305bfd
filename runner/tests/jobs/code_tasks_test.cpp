// Code tasks in the runner: what is fetched, what is handed to the core and
// the report lines.
#include "jobs/code_tasks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "support/test_store.h"
#include "test_support.h"
#include "store/items/status.h"
#include "store/reads.h"

namespace orvane::runner {
namespace {

using testing::J;

// Records each address and answers with what it was given.
class FakeHost final : public CodeHost {
 public:
  // The default answer is a successful empty object, for tests that expect no fetch or do not care
  // what it returns.
  explicit FakeHost(code::Fetched answer = code::Fetched::answer("{}")) : answer_(std::move(answer)) {}
  code::Fetched fetch(const std::string& address) override {
    asked.push_back(address);
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  code::Fetched answer_;
};

// Every test starts with a fresh store holding one plain item, "watched", whose result of 7 the
// threshold scripts look at.
struct CodeTasksTest : ::testing::Test {
  testing::TestStore store;
  FakeHost host;

  void SetUp() override {
    item("watched", {{"result", json::Value(7)}});
  }
  // Writes a live task item and appends the extra rows to the common ones; a failed write ends the
  // helper with a test failure.
  void item(std::string_view id, Rows extra) {
    Rows rows{{"kind", "item"}, {"type", "task"}, {"deleted", false}};
    for (auto& r : extra) rows.push_back(std::move(r));
    ASSERT_OK(store->write(id, std::move(rows)));
  }
  void code_item(std::string_view id, std::string_view script) { item(id, {{"script", J(script)}}); }
  // The length of the store's log. If it is the same before and after a call, the call wrote
  // nothing.
  std::size_t facts() const { return store->log().size(); }
};

// With the watched result at 7 and the threshold at 5, this task is met on its first run.
const char* kMet = R"({"function":"threshold.reached","params":{"item":"watched","threshold":5}})";
// Lacks the threshold, so it fails on its parameters before any comparison.
const char* kBroken = R"({"function":"threshold.reached","params":{"item":"watched"}})";
const char* kFrost = R"({"function":"weatherkit.first_frost","params":{"latitude":1,"longitude":2}})";

TEST_F(CodeTasksTest, AWeatherTaskIsReportedAndLeftUnchanged) {
  code_item("frost", kFrost);
  const std::size_t before = facts();
  auto r = run_code_task_by_id(*store, host, "frost");
  EXPECT_EQ(code_task_report_line(r),
            "frost [weatherkit.first_frost] FAILED: this task reads the weather: Orvane runs it on an iPhone");
  // Unlike a failed fetch, this refusal must not be recorded as a run, so the log may not grow.
  EXPECT_EQ(facts(), before);
  EXPECT_TRUE(host.asked.empty());
}

// An error found beforehand wins over a request: the first case has both and still must not reach
// the host.
TEST_F(CodeTasksTest, OnlyATaskWithARequestAndNoErrorFetches) {
  code_item("code", kMet);
  struct Case {
    std::string name;
    std::optional<std::string> request;
    std::optional<std::string> error;
    std::size_t fetches;
  };
  const std::vector<Case> cases = {
      {"request and error", "http://127.0.0.1:9/x", "params.item missing", 0},
      {"error alone", std::nullopt, "params.item missing", 0},
      {"nothing to fetch", std::nullopt, std::nullopt, 0},
      {"request alone", "http://127.0.0.1:9/x", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts the count at zero, and its failure text can be recognised
    // later in the report and in the store.
    FakeHost h(code::Fetched::failure("HTTP 503"));
    // The task is built by hand to combine request and error freely, but its id names a stored
    // item, so that the run can be recorded there.
    code::CodeTask task{"code", "threshold.reached", J(kMet)["params"], std::nullopt, c.request, c.error};
    auto r = run_code_task(*store, h, task);
    EXPECT_EQ(h.asked.size(), c.fetches);
    if (c.fetches) {
      EXPECT_EQ(h.asked[0], *c.request);
      // The fetch error goes to the core, which records the failed run.
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, "HTTP 503");
      EXPECT_EQ(reads::value_of(*store, "code", "last_run")->at("message"), "HTTP 503");
    }
  }
}

TEST_F(CodeTasksTest, ReportsOfIdsThatCannotRun) {
  code_item("unknown", R"({"function":"nope.none"})");
  item("plain", {});
  struct Case {
    std::string id;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"ghost", "ghost [] FAILED: item not found: ghost"},
      {"plain", "plain [] FAILED: invalid value for field “script”: plain is not a code task"},
      {"unknown", "unknown [] FAILED: invalid value for field “script”: function “nope.none” is not in the curated "
                  "library"},
  };
  // In all three cases the function name between the brackets stays empty, even for "unknown",
  // whose script does name one.
  for (const Case& c : cases) EXPECT_EQ(code_task_report_line(run_code_task_by_id(*store, host, c.id)), c.line);
  EXPECT_TRUE(host.asked.empty());
}

TEST_F(CodeTasksTest, EveryDueTaskGetsItsReportInOrder) {
  code_item("a-broken", kBroken);
  code_item("b-met", kMet);
  code_item("c-frost", kFrost);
  // The weather task gets no line at all here, whereas asking for it by id reports a failure. The
  // other two come out in the order of their ids.
  auto reports = run_due_code_tasks(*store, host);
  std::ostringstream out;
  print_code_task_reports(reports, out);
  EXPECT_EQ(out.str(),
            "a-broken [threshold.reached] FAILED: params.threshold missing\n"
            "b-met [threshold.reached] threshold 5.0 reached: 7.0\n");
  // Reaching the threshold closes the item, which is why the second pass below no longer finds it.
  EXPECT_EQ(status::status_group(*store, "b-met"), StatusGroup::Closed);

  // The failed one waits 30 minutes, the closed one is done.
  std::ostringstream again;
  print_code_task_reports(run_due_code_tasks(*store, host), again);
  EXPECT_EQ(again.str(), "no code task due\n");
}

TEST(HttpCodeHost, AnErrorStatusIsAnErrorTextNotAnAnswer) {
  test::LoopbackServer srv;
  srv.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"v\":1}", "application/json");
  });
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  // The routes are registered before the server starts, so no request can arrive ahead of its
  // handler.
  srv.start();
  HttpCodeHost host;
  auto ok = host.fetch(srv.url("/ok"));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, "{\"v\":1}");
  auto missing = host.fetch(srv.url("/missing"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "HTTP 404");
  // Nothing is expected to listen on port 1, so the connection itself fails. Only a non-empty text
  // is required, since no HTTP status exists to report.
  auto refused = host.fetch("http://127.0.0.1:1/");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.text.empty());
}

}  // namespace
}  // namespace orvane::runner
