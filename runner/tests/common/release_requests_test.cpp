// The core's release requests sent through the runner's performer to a
// loopback GitHub that records what arrived: the reading of a release's
// state, the cut dispatch and the re-run, with the endpoint as the host's
// setting.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "common/http.h"
#include "model/release_cut.h"
#include "model/release_fetch.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

using test::LoopbackServer;

// One request as the server received it, copied out so that a test can inspect it after the
// handler has returned.
struct Seen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // the ones GitHub reads
  std::string body;
};

// Answers by request target; anything else is GitHub's 404.
class FakeGithub {
 public:
  // Routes are added before start(), so the first request already finds them. One handler serves
  // GET and POST and records a request before looking for its answer, so those that end in a 404
  // show up in seen() too.
  FakeGithub() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      Seen s{req.method, req.target, {}, req.body};
      // Headers are taken in this fixed order and skipped when absent, whatever order they arrived
      // in. That lets tests compare whole vectors and use an index: with all four present,
      // Content-Type is at 3.
      for (const char* name : {"Accept", "X-GitHub-Api-Version", "Authorization", "Content-Type"})
        if (req.has_header(name)) s.headers.emplace_back(name, req.get_header_value(name));
      seen_.push_back(std::move(s));
      // The key is the method, a space and the full target with its query, such as `GET
      // /repos/acme/shop/releases?per_page=100`. A changed query parameter therefore misses its
      // answer.
      const auto it = answers_.find(req.method + " " + req.target);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content(R"({"message":"Not Found"})", "application/json");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    srv_.server().Get(".*", handle);
    srv_.server().Post(".*", handle);
    srv_.start();
  }
  // A second call with the same key replaces the earlier answer.
  void answer(const std::string& key, int status, std::string body) {
    std::lock_guard lock(mu_);
    answers_[key] = {status, std::move(body)};
  }
  // Returns a copy, so the caller can walk it without holding the lock.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string endpoint() const { return srv_.url(""); }

 private:
  LoopbackServer srv_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Seen> seen_;
};

// Wraps a file's text the way GitHub's contents answers carry it: base64 inside a JSON object.
std::string contents(const std::string& text) {
  return json::write(json::Value{{"content", base64::encode(text)}});
}

TEST(ReleaseRequests, AReadingThroughTheHostsClient) {
  FakeGithub gh;
  const std::string R = "/repos/acme/shop";
  // The answers form a chain: this tag recurs in the `ref` and `branch` of later targets, the key
  // `ux` in the config matches ux.json, and run id 7 leads to its jobs. Change them together, or a
  // later request misses its answer.
  gh.answer("GET " + R + "/git/matching-refs/tags/", 200,
            R"([{"ref":"refs/tags/v1.4.0-rc.1","object":{"sha":"abc"}}])");
  gh.answer("GET " + R + "/releases?per_page=100", 200, "[]");
  gh.answer("GET " + R + "/contents/.qor-stavel/config.toml?ref=v1.4.0-rc.1", 200,
            contents("[[release.angles]]\nkey = \"ux\"\n"));
  gh.answer("GET " + R + "/contents/.qor-stavel/qa/v1.4.0-rc.1/ux.json", 200, contents(R"({"verdict":"go"})"));
  gh.answer("GET " + R + "/actions/runs?per_page=30&branch=v1.4.0-rc.1", 200,
            R"({"workflow_runs":[{"id":7,"head_branch":"v1.4.0-rc.1","path":".github/workflows/release-gate.yml",
                "status":"completed","conclusion":"failure"}]})");
  gh.answer("GET " + R + "/actions/runs/7/jobs?per_page=100", 200,
            R"({"jobs":[{"name":"gate / e2e","status":"completed","conclusion":"failure"}]})");

  ReleaseStateFetch fetch("acme/shop", "1.4.0", 1700000000000, gh.endpoint());
  int unauthorized = 0;
  // The fetch hands out one request at a time and takes the answer through feed(). An empty
  // next_request ends the loop, and the bound of 40 stops a reading that doesn't finish.
  for (int n = 0; n < 40; ++n) {
    auto request = fetch.next_request("installation-token");
    if (!request) break;
    auto answer = http_send(*request);
    ASSERT_OK(answer) << answer.error().text;
    // The first tags request is refused once: the reading stays where it was.
    if (n == 0) answer->status = 401, ++unauthorized;
    // The server itself answered 200; only the answer passed to feed() says 401. The next turn can
    // thus ask the same target again without the fake changing its answer.
    auto fed = fetch.feed(*answer);
    if (n == 0) {
      ASSERT_FALSE(fed.ok());
      EXPECT_EQ(fed.error().message(), "sync: github_unauthorized");
    } else {
      ASSERT_OK(fed);
    }
  }
  const auto state = fetch.result();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->candidates.size(), 1u);
  EXPECT_EQ(state->candidates[0].angle_reports[0].verdict, "go");
  ASSERT_EQ(state->runs.size(), 1u);
  EXPECT_EQ(state->runs[0].jobs[0].name, "gate / e2e");

  const auto seen = gh.seen();
  // One refused request plus the eight whose answers feed() accepted.
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[0].target, seen[1].target);  // the refused request, asked again
  const std::vector<std::pair<std::string, std::string>> headers = {{"Accept", "application/vnd.github+json"},
                                                                    {"X-GitHub-Api-Version", "2022-11-28"},
                                                                    {"Authorization", "Bearer installation-token"}};
  // Equality covers absence as well: a GET carrying Content-Type would have a fourth entry and
  // fail.
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.headers, headers) << s.target;
  }
  EXPECT_EQ(seen.back().target, R + "/actions/runs/7/jobs?per_page=100");
}

TEST(ReleaseRequests, CutAndRerunDispatches) {
  FakeGithub gh;
  // A 204 has no body, and parse_cut has to take that as success.
  gh.answer("POST /repos/acme/shop/actions/workflows/release-cut.yml/dispatches", 204, "");
  gh.answer("POST /repos/acme/shop/actions/runs/7/rerun-failed-jobs", 403, R"({"message":"Resource not accessible"})");

  // The three absent options leave no trace in the body: `inputs` holds `action` alone, and "main"
  // becomes `ref`.
  auto cut = http_send(release::cut_request("tok", "acme/shop", "main", "candidate", std::nullopt, std::nullopt,
                                            std::nullopt, gh.endpoint()));
  ASSERT_OK(cut) << cut.error().text;
  EXPECT_OK(release::parse_cut(*cut));
  // A 403 is still a good result of http_send. It is parse_rerun that turns the status and the
  // body's message into an error.
  auto rerun = http_send(release::rerun_request("tok", "acme/shop", 7, gh.endpoint()));
  ASSERT_OK(rerun) << rerun.error().text;
  EXPECT_EQ(release::parse_rerun(*rerun).error().message(), "sync: github 403: Resource not accessible");

  const auto seen = gh.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"inputs":{"action":"candidate"},"ref":"main"})");
  ASSERT_EQ(seen[0].headers.size(), 4u);
  EXPECT_EQ(seen[0].headers[3], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(seen[1].target, "/repos/acme/shop/actions/runs/7/rerun-failed-jobs");
  // This POST has no body and so no Content-Type, which leaves three headers instead of four.
  EXPECT_EQ(seen[1].headers.size(), 3u);
  EXPECT_TRUE(seen[1].body.empty());
}

}  // namespace
}  // namespace orvane::runner
