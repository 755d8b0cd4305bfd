// The runner's installation tokens against the fake GitHub (a separate
// process, over real HTTP): the requests, the cache's margin and removal,
// and the answers it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "integrations/github_app_tokens.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fs = std::filesystem;

// 2099-01-01T00:10:00Z
constexpr std::int64_t kExpiry = 4070909400000;

// Each test gets its own key, script, log and fake process, but the environment variables and the
// token cache belong to the whole test process. SetUp therefore sets the variables again and drops
// the cached token every time.
class GitHubTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = dir_.path() / "key.pem";
    ASSERT_EQ(test::run_process({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                 "-out", key_.string()})
                  .code,
              0);
    script_ = dir_.path() / "script.json";
    log_ = dir_.path() / "log.jsonl";
    // A first script has to be on disk before the fake starts. Tests may replace it later through
    // answers() while the fake is running.
    answers({{{"method", "GET"}, {"path", "/repos/o/r/installation"}, {"json", {{"id", 42}}}},
             token_answer({{"token", "ghs_1"}, {"expires_at", "2099-01-01T00:10:00Z"}})});
    fake_ = std::make_unique<test::Child>(
        std::vector<std::string>{"python3", QOR_STAVEL_FAKE_GITHUB,
                                 script_.string(), log_.string()},
        std::map<std::string, std::optional<std::string>>{}, dir_.path());
    // The fake prints its port as one line. Waiting for the newline makes sure the whole number
    // has arrived before stoi reads it.
    ASSERT_TRUE(fake_->wait_for_out("\n"));
    int port = std::stoi(fake_->out());
    setenv("QOR_STAVEL_APP_ID", "7", 1);
    setenv("QOR_STAVEL_APP_PRIVATE_KEY_PATH", key_.c_str(), 1);
    setenv("ORVANE_GITHUB_API_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    // A token left by an earlier test would be served from the cache and no request would reach
    // this test's fake.
    cached_token_remove("o/r");
  }
  void TearDown() override {
    // The input is closed before the wait, because nothing else here tells the fake to end. The
    // pointer is still null when SetUp failed before the start.
    if (fake_) fake_->close_input(), fake_->wait();
  }

  // The default is 201 because the exchange accepts that status; RefusedAnswers shows that even
  // 200 is refused.
  static json::Value token_answer(json::Value body, int status = 201) {
    return json::Value{{"method", "POST"}, {"path", "/app/installations/42/access_tokens"}, {"status", status},
                       {"json", std::move(body)}};
  }
  void answers(json::Value list) { test::write_file(script_, json::write(json::Value{{"answers", list}})); }
  // Reads the log from its start on each call, one JSON value a line, so the result covers the
  // whole test so far.
  std::vector<json::Value> requests() {
    std::vector<json::Value> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse(line));
    return out;
  }
  // Counts only the token exchanges and not the lookups, so a call answered from the cache leaves
  // the number unchanged.
  int exchanges() {
    int n = 0;
    for (const auto& r : requests()) n += r["path"] == "/app/installations/42/access_tokens";
    return n;
  }

  // Declared first and so destroyed last: the folder outlives the process that works in it.
  test::TempDir dir_;
  fs::path key_, script_, log_;
  std::unique_ptr<test::Child> fake_;
};

TEST_F(GitHubTokens, RequestsAndCacheMargin) {
  // Makes a clock that stands still at the given millisecond, so the margin can be tested exactly.
  auto clock = [](std::int64_t at) { return [at] { return at; }; };
  auto first = github_installation_token("o/r", clock(kExpiry - 400000));
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(first->access, "ghs_1");
  EXPECT_EQ(first->expires_at, kExpiry);
  EXPECT_EQ(first->refresh, "");
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["body"], "{}");
  std::vector<std::string> names;
  for (const auto& h : reqs[1]["headers"]) names.push_back(h[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "X-GitHub-Api-Version", "Authorization", "User-Agent",
                                             "Content-Length"}));
  EXPECT_EQ(reqs[1]["headers"][4][1], "orvane-runner");

  // With 300001 ms left the cached token is still used; with exactly 300000 ms, five minutes, a
  // new one is fetched.
  ASSERT_TRUE(github_installation_token("o/r", clock(kExpiry - 300001)).ok());
  EXPECT_EQ(exchanges(), 1);
  ASSERT_TRUE(github_installation_token("o/r", clock(kExpiry - 300000)).ok());
  EXPECT_EQ(exchanges(), 2);
  cached_token_remove("o/r");
  // Removing a name that was never cached must do no harm. The removal of o/r alone forces the
  // third exchange, although 400000 ms were left.
  cached_token_remove("x/never");
  ASSERT_TRUE(github_installation_token("o/r", clock(kExpiry - 400000)).ok());
  EXPECT_EQ(exchanges(), 3);
  // Another case is another key.
  EXPECT_FALSE(github_installation_token("O/r", clock(kExpiry - 400000)).ok());
}

TEST_F(GitHubTokens, WithoutExpiryThirtyMinutes) {
  answers({{{"method", "GET"}, {"path", "/repos/o/r/installation"}, {"json", {{"id", 42}}}},
           token_answer({{"token", "t"}})});
  auto got = github_installation_token("o/r", [] { return std::int64_t{1000000}; });
  ASSERT_TRUE(got.ok());
  // Without expires_at the token counts as valid for 30 minutes from the clock's time: 1000000 +
  // 1800000 = 2800000 ms.
  EXPECT_EQ(got->expires_at, 1000000 + 1800000);
}

TEST_F(GitHubTokens, RefusedAnswers) {
  const json::Value lookup{{"method", "GET"}, {"path", "/repos/o/r/installation"}, {"json", {{"id", 42}}}};
  struct Case {
    json::Value answers;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{lookup, token_answer({{"token", "t"}}, 200)}, "an installation token on o/r: GitHub said 200"},
      {{json::Value{{"method", "GET"}, {"path", "/repos/o/r/installation"}, {"status", 201}, {"json", {{"id", 42}}}}},
       "the App's installation on o/r: GitHub said 201"},
      {{json::Value{{"method", "GET"}, {"path", "/repos/o/r/installation"}, {"json", {{"id", "42"}}}}},
       "the App's installation on o/r: no id"},
      {{json::Value{{"method", "GET"}, {"path", "/repos/o/r/installation"}, {"json", {{"id", -1}}}}},
       "the App's installation on o/r: no id"},
      {{lookup, token_answer({{"token", 5}})}, "an installation token on o/r: no token"},
  };
  // All cases ask for the same repository, so they also show that a refused answer is not cached:
  // the first one carries a usable token, yet the second still fails with its own error.
  for (const Case& c : cases) {
    answers(c.answers);
    auto got = github_installation_token("o/r");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text, c.text);
  }
  EXPECT_EQ(github_installation_token("o/..").error().text,
            "the App's installation on o/..: not a GitHub repository name");
  // The variable is read at the call, not once at start, so unsetting it here takes effect at
  // once. The next SetUp sets it again.
  unsetenv("QOR_STAVEL_APP_ID");
  EXPECT_EQ(github_installation_token("o/r").error().text, "QOR_STAVEL_APP_ID is not set");
}

}  // namespace
}  // namespace orvane::runner
