// A launch read back from GitHub and the line a project shows for it.
#include "store/releases/launch_line.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

// Builds a response by hand so that the fetch can be driven without a network. Only the status,
// narrowed to 16 bits, and the body are set; the other members keep their defaults.
HttpResponse answer(int status, std::string body) {
  HttpResponse r;
  r.status = static_cast<std::uint16_t>(status);
  r.body = std::move(body);
  return r;
}

constexpr std::int64_t kAsked = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

// LaunchFetch works in steps: next_request names the request to send, feed takes its answer and
// moves on, and result stays empty until both answers are in.
TEST(LaunchFetch, ReadsTheReleaseBranchesThenTheNewestCutRunSinceTheRequest) {
  release::LaunchFetch f("o/r", kAsked, kAsked + 5000, "http://gh");
  std::vector<std::string> asked;
  // The first answer mixes a named release branch, a tag and a branch with nothing after release/.
  // Just the first survives, and it loses its refs/heads/ prefix.
  const std::vector<HttpResponse> answers = {
      answer(200, R"([{"ref":"refs/heads/release/1.4.0"},{"ref":"refs/tags/v1"},{"ref":"refs/heads/release/"}])"),
      answer(200, R"({"workflow_runs":[
        {"id":3,"status":"completed","conclusion":"failure","created_at":"2027-01-15T07:59:00Z","html_url":"u3"},
        {"id":4,"status":"in_progress","created_at":"2027-01-15T08:00:02Z","html_url":"u4"},
        {"id":5,"status":"queued","created_at":"2027-01-15T08:00:01Z","html_url":"u5"}]})")};
  for (const HttpResponse& a : answers) {
    auto r = f.next_request("tok");
    ASSERT_TRUE(r);
    asked.push_back(r->url);
    // Asked before each feed, so the second pass shows that the branches alone do not make a
    // result.
    EXPECT_FALSE(f.result());
    ASSERT_OK(f.feed(a));
  }
  EXPECT_FALSE(f.next_request("tok"));
  EXPECT_EQ(asked, (std::vector<std::string>{"http://gh/repos/o/r/git/matching-refs/heads/release/",
                                             "http://gh/repos/o/r/actions/workflows/release-cut.yml/runs?per_page=20"}));
  const auto r = f.result();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->release_branches, (std::vector<std::string>{"release/1.4.0"}));
  // Run 3 began one minute before kAsked and is passed over. Runs 4 and 5 began 2 s and 1 s after
  // it, so 4 wins on creation time although 5 has the higher id and comes last.
  ASSERT_TRUE(r->run);
  // The run before the request is another launch's.
  EXPECT_EQ(r->run->url, "u4");
  EXPECT_EQ(r->run->state, "in_progress");
  // A reading must survive being written as JSON and read back, or a stored one would differ from
  // the one fetched.
  auto again = json::read<release::LaunchReading>(json::In(r->to_json()));
  ASSERT_OK(again);
  EXPECT_EQ(*again, *r);

  // No release branch and no cut workflow yet: both 404, an empty reading.
  release::LaunchFetch none("o/r", kAsked, kAsked, "http://gh");
  // feed is called without next_request here, so the step depends on the answers alone. A 404
  // counts as an answer that holds nothing and moves the fetch on.
  ASSERT_OK(none.feed(answer(404, R"({"message":"Not Found"})")));
  ASSERT_OK(none.feed(answer(404, R"({"message":"Not Found"})")));
  ASSERT_TRUE(none.result());
  EXPECT_TRUE(none.result()->release_branches.empty());
  EXPECT_FALSE(none.result()->run);
  // A refused token is an error and the reader stays where it was.
  release::LaunchFetch refused("o/r", kAsked, kAsked, "http://gh");
  // The same first address comes back after the 401, so a caller can repeat the step with another
  // token.
  EXPECT_FALSE(refused.feed(answer(401, R"({"message":"Bad credentials"})")).ok());
  EXPECT_EQ(refused.next_request("tok")->url, "http://gh/repos/o/r/git/matching-refs/heads/release/");
}

TEST(LaunchLine, LaunchingBranchArrivedOrFailed) {
  TestStore t;
  put(*t, "proj", {{"kind", json::Value("item")}, {"type", json::Value("project")}, {"title", json::Value("Shop")}});
  put(*t, "other", {{"kind", json::Value("item")}, {"type", json::Value("project")}, {"title", json::Value("Other")}});
  const release::Launch launch{"proj", "1.4.0", kAsked};
  // Without a run state the reading holds no run at all, which differs from a run whose state says
  // little.
  auto reading = [](std::vector<std::string> branches, std::optional<std::string> run_state) {
    release::LaunchReading r;
    r.repo = "o/r";
    r.requested_at = kAsked;
    r.release_branches = std::move(branches);
    if (run_state) {
      ReleaseRun run;
      run.id = 4;
      run.state = *run_state;
      run.url = "https://github.com/o/r/actions/runs/4";
      r.run = run;
    }
    return std::optional<release::LaunchReading>(r);
  };
  // The after argument is in milliseconds since the request, so each case sets its own present
  // time.
  auto line = [&](const std::optional<release::LaunchReading>& r, std::int64_t after) {
    return launch_lines::launch_line(*t, launch, r, kAsked + after);
  };
  struct Case {
    const char* what;
    std::optional<release::LaunchReading> reading;
    std::int64_t after;
    const char* state;
    std::optional<std::string> failure;
  };
  // A matching branch decides the state even at 600'000 ms, and a v before the version still
  // matches. Without one, a failed or cancelled run fails at once; otherwise the wait limit itself
  // still counts as launching and one millisecond more gives no_branch.
  const std::vector<Case> cases = {
      {"nothing read yet", std::nullopt, 1000, "launching", std::nullopt},
      {"the cut running, another version's branch", reading({"release/1.3.0"}, "in_progress"), 60'000, "launching",
       std::nullopt},
      {"its branch", reading({"release/1.3.0", "release/1.4.0"}, "success"), 90'000, "branch", std::nullopt},
      {"its branch long after", reading({"release/v1.4.0"}, std::nullopt), 600'000, "branch", std::nullopt},
      {"the cut failed", reading({}, "failure"), 30'000, "failed", "cut"},
      {"the cut cancelled", reading({}, "cancelled"), 30'000, "failed", "cut"},
      {"three minutes, not more", reading({}, "success"), release::kLaunchBranchWaitMs, "launching", std::nullopt},
      {"no branch after three minutes", reading({}, "success"), release::kLaunchBranchWaitMs + 1, "failed",
       "no_branch"},
  };
  for (const Case& c : cases) {
    const release::LaunchLine l = line(c.reading, c.after);
    EXPECT_EQ(l.state, c.state) << c.what;
    EXPECT_EQ(l.failure, c.failure) << c.what;
    EXPECT_EQ(l.version, "1.4.0") << c.what;
  }
  EXPECT_EQ(line(reading({"release/1.4.0"}, "success"), 1000).branch, std::optional<std::string>("release/1.4.0"));
  EXPECT_EQ(line(reading({}, "failure"), 1000).run_url, std::optional<std::string>("https://github.com/o/r/actions/runs/4"));

  // Another project's release, or another version, is not this launch's.
  put(*t, "r0", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("Release v1.4.0")},
                 {"project/other", json::Value(true)}});
  // The title v1.4.01 begins with v1.4.0, so a match on the beginning of the title would wrongly
  // take this release as the launch's own.
  put(*t, "r1", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("Release v1.4.01")},
                 {"project/proj", json::Value(true)}});
  EXPECT_EQ(line(reading({}, "failure"), 1000).state, "failed");
  // The release item came: arrived, whatever GitHub said.
  put(*t, "r2", {{"kind", json::Value("item")}, {"type", json::Value("release")}, {"title", json::Value("Release v1.4.0")},
                 {"project/proj", json::Value(true)}});
  // The same failed run gave "failed" just above; the release item alone turns the state around.
  EXPECT_EQ(line(reading({}, "failure"), 600'000).state, "arrived");
  // The store is enough to say "arrived" with no reading. The members that come from GitHub are
  // then written as null, not left out.
  EXPECT_EQ(line(std::nullopt, 1000).to_json(), json::read_text<json::Value>(
      R"({"branch":null,"failure":null,"run_url":null,"state":"arrived","version":"1.4.0"})").value());
}

}  // namespace
}  // namespace orvane::testing
