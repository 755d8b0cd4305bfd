// The release tools against the fake GitHub (a separate process, over real
// HTTP) on a test store: the hold by hand and its view, the refusals of the
// store, a 401 that drops the cached token, and a patch GitHub took whose
// comment could not be written.
#include "delivery/release_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/json.h"
#include "integrations/github_app_tokens.h"
#include "store/items/comments.h"
#include "support/test_store.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fs = std::filesystem;

// Each test gets its own store, its own fake GitHub process and its own script and log files. A
// test writes the script with answers(), runs a tool through call(), then reads what reached the
// fake with requests(). The script may be rewritten between two calls while the fake keeps
// running.
class ReleaseTools : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = dir_.path() / "key.pem";
    ASSERT_EQ(test::run_process({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                 "-out", key_.string()})
                  .code,
              0);
    script_ = dir_.path() / "script.json";
    log_ = dir_.path() / "log.jsonl";
    // The script's path is on the fake's command line, so the file is written before the process
    // starts. With an empty list it holds just the two token answers.
    answers({});
    fake_ = std::make_unique<test::Child>(
        std::vector<std::string>{"python3", QOR_STAVEL_FAKE_GITHUB, script_.string(), log_.string()},
        std::map<std::string, std::optional<std::string>>{}, dir_.path());
    // The fake prints its port as a line. Waiting for the line's end keeps stoi from reading half
    // a number.
    ASSERT_TRUE(fake_->wait_for_out("\n"));
    const int port = std::stoi(fake_->out());
    setenv("QOR_STAVEL_APP_ID", "7", 1);
    setenv("QOR_STAVEL_APP_PRIVATE_KEY_PATH", key_.c_str(), 1);
    setenv("ORVANE_GITHUB_API_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    // The token cache lives outside the fixture. A token left for o/r by an earlier test would
    // skip the grant and upset the count in token_grants().
    cached_token_remove("o/r");

    testing::add_participant(*t_, "olga", "Olga", "human");
    testing::add_participant(*t_, "ada", "Ada", "agent");
    // The owner set here decides who may abandon a release of proj: olga may, ada is refused. The
    // release's version is found nowhere but in its title.
    t_.item("proj", "project", {{"title", "Shop"}, {"github_repo", "o/r"}, {"stavel_owner", "olga"}});
    t_.item("rel", "release", {{"title", "Release shop v1.2.0"}, {"project/proj", true}});
  }
  void TearDown() override {
    // gtest runs TearDown even when an assertion stopped SetUp, so the fake may not exist yet. Its
    // input is closed before the wait, and no signal is sent.
    if (fake_) fake_->close_input(), fake_->wait();
    // The environment belongs to the whole process, so what SetUp set would otherwise reach the
    // tests that follow.
    unsetenv("QOR_STAVEL_APP_ID");
    unsetenv("QOR_STAVEL_APP_PRIVATE_KEY_PATH");
    unsetenv("ORVANE_GITHUB_API_URL");
  }

  // The App's token, then the given answers.
  void answers(std::vector<json::Value> list) {
    // The id 42 of the first answer is what the path of the second is built from. The far expiry
    // keeps the token from ageing out during a test, so a second grant means the cache was
    // dropped.
    json::Value all = json::Value::array(
        {json::Value{{"method", "GET"}, {"path", "/repos/o/r/installation"}, {"json", {{"id", 42}}}},
         json::Value{{"method", "POST"},
                     {"path", "/app/installations/42/access_tokens"},
                     {"status", 201},
                     {"json", {{"token", "ghs_1"}, {"expires_at", "2099-01-01T00:00:00Z"}}}}});
    for (json::Value& a : list) all.push_back(std::move(a));
    // The file is replaced whole: a second call to answers() drops the earlier list and does not
    // add to it.
    test::write_file(script_, json::write(json::Value{{"answers", all}}));
  }
  // A release with no tag, branch or run yet: three lists to read.
  static std::vector<json::Value> fresh_release() {
    // Only the list of releases is scripted here; the tags and branches have no entry of their
    // own.
    return {json::Value{{"method", "GET"}, {"path", "/repos/o/r/releases?per_page=100"}, {"json", json::Value::array()}}};
  }
  // Reads the log from its start on each call, one JSON object a line. answers() does not clear
  // it, so counts run over the whole test, and a test that wants a difference takes the size
  // before and after.
  std::vector<json::Value> requests() const {
    std::vector<json::Value> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse(line));
    return out;
  }
  int token_grants() const {
    int n = 0;
    for (const auto& r : requests()) n += r["path"] == "/app/installations/42/access_tokens";
    return n;
  }

  ReleaseToolAnswer call(std::string_view tool, const json::Value& args, std::string_view who = "ada") {
    // The tool reaches the store only through this function, once per step. The hook runs just
    // before each step, which lets a test make a chosen step fail.
    return call_release_tool([&](const StoreStep& step) { before_step(*t_), step(*t_); }, host_, tool, args, who);
  }

  // Declared before the child, so it is destroyed after it: the directory outlives the process
  // that works in it.
  test::TempDir dir_;
  fs::path key_, script_, log_;
  std::unique_ptr<test::Child> fake_;
  testing::TestStore t_;
  Caller host_;
  std::function<void(Store&)> before_step = [](Store&) {};
};

// Walks one release through hold, a second hold, the state view and unhold, then the refusals,
// then an abandon. The order matters: the refusals count on a release with no hold, no candidate
// and no failed step.
TEST_F(ReleaseTools, HoldByHandAndTheStateThatShowsIt) {
  answers(fresh_release());
  auto state = call("release_state", {{"release", "rel"}});
  ASSERT_TRUE(state.ok()) << state.error();
  // With a release: exactly its entry, no "next".
  EXPECT_FALSE(state->contains("next"));
  ASSERT_EQ((*state)["releases"].size(), 1u);
  EXPECT_EQ((*state)["releases"][0]["version"], "v1.2.0");
  EXPECT_EQ((*state)["releases"][0]["held"], false);

  auto held = call("approve_release_step", {{"release", "rel"}, {"action", "hold"}});
  ASSERT_TRUE(held.ok()) << held.error();
  // The expected text has its keys in alphabetical order, as in the other written objects compared
  // here.
  EXPECT_EQ(json::write(*held), R"({"changed":true,"held":true,"release":"rel"})");
  // A hold is the tag named hold on the release item, and the log's winning write for that field
  // carries the caller's name.
  EXPECT_EQ(t_->log().winner("rel", "tag/hold")->by, "ada");
  // The sequence number moves with each write to the log, so an equal number after the second hold
  // shows that a repeat is answered without a write.
  const std::uint64_t seq = t_->last_seq();
  auto again = call("approve_release_step", {{"release", "rel"}, {"action", "hold"}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)["changed"], false);
  EXPECT_EQ(t_->last_seq(), seq);  // nothing written

  state = call("release_state", {{"release", "rel"}});
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(json::write((*state)["releases"][0]["stuck"]),
            R"(["the GO is held (the hold label is on the release): approve_release_step with unhold"])");
  auto unheld = call("approve_release_step", {{"release", "rel"}, {"action", "unhold"}});
  ASSERT_TRUE(unheld.ok()) << unheld.error();
  EXPECT_EQ((*unheld)["changed"], true);
  EXPECT_TRUE(t_->get_item("rel")->tags.empty());

  struct Case {
    const char* tool;
    json::Value args;
    const char* text;
  };
  // None of these is a crash or an empty answer: each gives a text the caller can act on. The row
  // with project rel names an item that exists but is a release, the next one an id that does not
  // exist. The abandon row runs as ada, who is not the owner.
  const std::vector<Case> refusals = {
      {"approve_release_step", {{"release", "rel"}, {"action", "push"}}, "“action” is unhold, hold, rerun or force_go"},
      {"approve_release_step", {{"release", "rel"}, {"action", "rerun"}}, "no step failed: there is nothing to rerun"},
      {"approve_release_step", {{"release", "rel"}, {"action", "force_go"}}, "the release has no candidate yet"},
      {"approve_release_step", {{"action", "hold"}}, "give the release to act on"},
      {"release_state", {{"project", "rel"}}, "rel is not a project"},
      {"release_state", {{"project", "nope"}}, "no project nope"},
      {"abandon_release", {{"release", "rel"}},
       "invalid value for field “participant”: only the project owner or release coordinator may abandon a release"},
      {"nope", json::Value::object(), "unknown release tool nope"},
  };
  for (const Case& c : refusals) {
    auto got = call(c.tool, c.args);
    ASSERT_FALSE(got.ok()) << c.tool << " " << json::write(c.args);
    EXPECT_EQ(got.error(), c.text);
  }
  // The owner's abandon is a request the bridge carries out later; GitHub
  // is not asked.
  const std::size_t asked = requests().size();
  // Unlike the refused row above, this call comes from the project's owner and with a person's
  // key.
  host_.set_key_kind(KeyKind::Person);
  auto abandon = call("abandon_release", {{"release", "rel"}}, "olga");
  ASSERT_TRUE(abandon.ok()) << abandon.error();
  EXPECT_EQ((*abandon)["status"], "sent");
  // The answer's request is the id of an item in the store, and its kind was written in olga's
  // name.
  EXPECT_EQ(t_->log().winner((*abandon)["request"].get<std::string>(), "kind")->by, "olga");
  EXPECT_EQ(requests().size(), asked);
}

// The first call is granted a token and then gets a 401 while reading the tags. If the token
// stayed cached, the second call would use it again and the count would be 1; two grants show that
// it was dropped.
TEST_F(ReleaseTools, AnUnauthorizedAnswerDropsTheCachedToken) {
  answers({json::Value{{"method", "GET"}, {"path", "/repos/o/r/git/matching-refs/tags/"}, {"status", 401},
                       {"json", {{"message", "Bad credentials"}}}, {"times", 1}}});
  auto first = call("release_state", {{"release", "rel"}});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "sync: github_unauthorized");
  answers(fresh_release());
  ASSERT_TRUE(call("release_state", {{"release", "rel"}}).ok());
  EXPECT_EQ(token_grants(), 2);
}

// Forty-five candidates ask for more files than one reading sends.
TEST_F(ReleaseTools, AReadingStillAskingAfterFortyRequestsDidNotFinish) {
  // The candidates run from v1.2.0-rc.1 to v1.2.0-rc.45, so one file each already passes the limit
  // of forty requests.
  json::Value tags = json::Value::array();
  for (int n = 1; n <= 45; ++n)
    tags.push_back({{"ref", "refs/tags/v1.2.0-rc." + std::to_string(n)}, {"object", {{"sha", "s"}}}});
  std::vector<json::Value> list = fresh_release();
  list.push_back(json::Value{{"method", "GET"}, {"path", "/repos/o/r/git/matching-refs/tags/"}, {"json", tags}});
  answers(list);
  auto got = call("release_state", {{"release", "rel"}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "o/r v1.2.0: the reading did not finish");
  int readings = 0;
  // Counts the paths that start with the repository's prefix, less the installation lookup, which
  // belongs to getting the token. The grant itself lies under /app and falls out by its prefix.
  for (const auto& r : requests())
    readings += r["path"].get<std::string>().rfind("/repos/o/r/", 0) == 0 && r["path"] != "/repos/o/r/installation";
  EXPECT_EQ(readings, 40);
}

TEST_F(ReleaseTools, APatchGitHubTookWhoseCommentFailedWarns) {
  // The last published release is v1.1.0, so the patch becomes 1.1.1. The 204 is GitHub's
  // acceptance of the workflow dispatch.
  std::vector<json::Value> list = {
      json::Value{{"method", "GET"}, {"path", "/repos/o/r"}, {"json", {{"default_branch", "main"}}}},
      json::Value{{"method", "GET"},
                  {"path", "/repos/o/r/releases?per_page=100"},
                  {"json", json::Value::array({{{"tag_name", "v1.1.0"}, {"published_at", "2026-01-01T00:00:00Z"}}})}},
      json::Value{{"method", "GET"},
                  {"path", "/repos/o/r/compare/v1.1.0...main?per_page=250"},
                  {"json", {{"commits", json::Value::array()}, {"total_commits", 0}}}},
      json::Value{{"method", "POST"}, {"path", "/repos/o/r/actions/workflows/release-cut.yml/dispatches"},
                  {"status", 204}, {"body", ""}}};
  answers(list);
  // The disk refuses the comment that follows the dispatch.
  int steps = 0;
  // The third store step is the one that writes the comment; the two before it must succeed or the
  // dispatch is never reached. A store step added to or taken from launch_patch moves this number.
  before_step = [&](Store&) {
    if (++steps == 3) t_.journal->fail_with(Error::journal("disk full"));
  };
  auto patch = call("launch_patch", {{"project", "proj"}, {"pulls", json::Value::array({7})}});
  // The call still succeeds, because the dispatch cannot be taken back. The failed comment shows
  // up only as a warning that carries the journal's own text.
  ASSERT_TRUE(patch.ok()) << patch.error();
  EXPECT_EQ((*patch)["version"], "1.1.1");
  ASSERT_TRUE(patch->contains("warning"));
  EXPECT_NE((*patch)["warning"].get<std::string>().find("disk full"), std::string::npos) << (*patch)["warning"];
  int dispatched = 0;
  // Any POST other than the token grant counts, so a repeated dispatch after the failure would
  // show here.
  for (const auto& r : requests()) dispatched += r["method"] == "POST" && r["path"] != "/app/installations/42/access_tokens";
  EXPECT_EQ(dispatched, 1);
}

// The two cuts: open from the default branch with the version trimmed, and
// a candidate on GitHub's release branch commented on the project when the
// store knows no release of it yet.
TEST_F(ReleaseTools, CutsOpenAndCandidate) {
  // Unlike proj, this project has no release item, so the candidate's comment has to go on the
  // project itself.
  t_.item("bare", "project", {{"title", "Bare"}, {"github_repo", "o/r"}});
  // The same answers with or without a release branch on GitHub: 404 and an empty object, or the
  // one branch release/1.4. Only this changes between the refused candidate and the accepted one.
  auto reading = [](bool branch) {
    return std::vector<json::Value>{
        json::Value{{"method", "GET"}, {"path", "/repos/o/r"}, {"json", {{"default_branch", "trunk"}}}},
        json::Value{{"method", "GET"}, {"path", "/repos/o/r/releases?per_page=100"}, {"json", json::Value::array()}},
        json::Value{{"method", "GET"},
                    {"path", "/repos/o/r/git/matching-refs/heads/release/"},
                    {"status", branch ? 200 : 404},
                    {"json", branch ? json::Value::array({{{"ref", "refs/heads/release/1.4"}}}) : json::Value::object()}},
        json::Value{{"method", "GET"},
                    {"path", "/repos/o/r/commits?sha=trunk&per_page=100"},
                    {"json", json::Value::array({{{"sha", "a1"}, {"commit", {{"message", "fix: x"}}}}})}},
        json::Value{{"method", "POST"}, {"path", "/repos/o/r/actions/workflows/release-cut.yml/dispatches"},
                    {"status", 204}, {"body", ""}}};
  };
  // The log keeps a request's body as text, so it is parsed a second time. The list covers the
  // whole test, and its last entry is the latest cut.
  auto dispatches = [&] {
    std::vector<json::Value> out;
    for (const auto& r : requests())
      if (r["method"] == "POST" && r["path"] != "/app/installations/42/access_tokens")
        out.push_back(*json::parse(r["body"].get<std::string>()));
    return out;
  };
  answers(reading(false));
  auto open = call("cut_release", {{"project", "bare"}, {"version", " 1.4.0 "}});
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ((*open)["requested"], "open");
  EXPECT_EQ((*open)["ref"], "trunk");
  EXPECT_EQ((*open)["version"], "1.4.0");
  ASSERT_EQ(dispatches().size(), 1u);
  EXPECT_EQ(json::write(dispatches()[0]), R"({"inputs":{"action":"open","version":"1.4.0"},"ref":"trunk"})");
  // GitHub still shows no release branch here, so there is nothing to cut a candidate from.
  auto refused = call("cut_release", {{"project", "bare"}, {"action", "candidate"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no release in flight: there is no candidate to cut (action open)");

  answers(reading(true));
  auto candidate = call("cut_release", {{"project", "bare"}, {"action", "candidate"}});
  ASSERT_TRUE(candidate.ok()) << candidate.error();
  EXPECT_EQ((*candidate)["ref"], "release/1.4");
  EXPECT_EQ(json::write(dispatches().back()), R"({"inputs":{"action":"candidate"},"ref":"release/1.4"})");
  const auto comments = t_->get_item("bare")->comments;
  // Two accepted cuts, two comments: the refused candidate between them left none.
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments.back().text, "Next release candidate requested through the MCP, on release/1.4.");
  EXPECT_EQ(comments.back().author, "ada");
  EXPECT_EQ(call("cut_release", {{"project", "bare"}, {"action", "candidate"}, {"version", "1.4.0"}}).error(),
            "“version” is for open only: a candidate keeps its cycle's number");
  EXPECT_EQ(call("cut_release", {{"project", "bare"}, {"action", "close"}}).error(), "“action” is open or candidate");
}

}  // namespace
}  // namespace orvane::runner
