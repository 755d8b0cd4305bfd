// Reading a release's state from GitHub-shaped answers: the request
// helpers, the workflow scans, the state records and the step machine. The
// tags come from a scratch repository made with git.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "model/github.h"
#include "model/release_fetch.h"
#include "support/json_text.h"
#include "support/ok.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::J;

// ---- request helpers --------------------------------------------------

TEST(GithubHelpers, EncodingAndRequests) {
  // A character outside ASCII is escaped byte by byte, here C3 and A7, and the slash is escaped
  // too. encode_ref below keeps the slash, since a branch name in a path needs it.
  EXPECT_EQ(url_encode("a b/\xc3\xa7~"), "a%20b%2F%C3%A7~");
  EXPECT_EQ(github::encode_ref("release/2.0 rc"), "release/2.0%20rc");

  const HttpRequest r = github::api_get("tok", "/repos/o/r/releases", "http://127.0.0.1:9");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "http://127.0.0.1:9/repos/o/r/releases");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}, {"Authorization", "Bearer tok"}};
  // Vectors compare in order, so this fixes the sequence of the headers as well as their values.
  EXPECT_EQ(r.headers, headers);
  EXPECT_TRUE(r.body.empty());
  // Without a third argument the public API host is used.
  EXPECT_EQ(github::api_get("t", "/x").url, "https://api.github.com/x");
}

TEST(GithubHelpers, AnswersAsJsonOrTheSyncError) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // null: reads
  };
  // A success status is not enough: the empty 204 body is no JSON and gives an error. For failures
  // the text after the colon is GitHub's message, and it stays empty when the body is HTML or the
  // message is not a string.
  const Case cases[] = {
      {200, R"([1])", nullptr},
      {204, "", "sync: github: unreadable response ("},
      {401, R"({"message":"Bad credentials"})", "sync: github_unauthorized"},
      {404, R"({"message":"Not Found"})", "sync: github 404: Not Found"},
      {500, "<html>oops</html>", "sync: github 500: "},
      {422, R"({"message":7})", "sync: github 422: "},
  };
  for (const auto& c : cases) {
    auto v = github::api_json(HttpResponse::text(static_cast<std::uint16_t>(c.status), c.body));
    if (c.error == nullptr) {
      EXPECT_TRUE(v.ok()) << c.status;
      continue;
    }
    ASSERT_FALSE(v.ok()) << c.status;
    EXPECT_EQ(v.error().kind(), ErrorKind::Sync);
    const std::string m = v.error().message();
    // An expected text that ends in "(" is a prefix, because the JSON parser's own wording follows
    // it.
    if (std::string(c.error).back() == '(')
      EXPECT_TRUE(m.starts_with(c.error)) << m;
    else
      EXPECT_EQ(m, c.error);
  }
}

TEST(GithubHelpers, LinksReposAndNames) {
  struct LinkCase {
    const char* url;
    const char* ref;  // its JSON; null: none
  };
  const LinkCase links[] = {
      {" https://github.com/o/r/pull/12/files?diff=split ", R"({"owner":"o","repo":"r","kind":"pull","number":12})"},
      {"http://github.com/o.x/r_y-z/issues/+7#top", R"({"owner":"o.x","repo":"r_y-z","kind":"issue","number":7})"},
      {"https://github.com/o/r/pull/18446744073709551615",
       R"({"owner":"o","repo":"r","kind":"pull","number":18446744073709551615})"},
      {"https://github.com/o/r/pull/18446744073709551616", nullptr},  // past 64 bits
      {"https://github.com/o/r/issue/3", nullptr},
      {"https://github.com/o/r/commit/abc", nullptr},
      {"https://github.com/o/r/tree/main", nullptr},
      {"https://www.github.com/o/r/pull/3", nullptr},
      {"https://GitHub.com/o/r/pull/3", nullptr},
      {"https://github.com/o/my repo/pull/3", nullptr},
      {"https://github.com//r/pull/3", nullptr},
      {"https://github.com/o/r/pull/3x", nullptr},
      {"https://github.com.evil.test/o/r/pull/3", nullptr},
      {"ftp://github.com/o/r/pull/3", nullptr},
  };
  for (const auto& c : links) {
    const auto ref = github::parse_link(c.url);
    if (!c.ref) {
      EXPECT_FALSE(ref) << c.url;
      continue;
    }
    ASSERT_TRUE(ref) << c.url;
    EXPECT_EQ(ref->to_json(), J(c.ref)) << c.url;
  }
  // The second argument names another host to accept in place of github.com.
  EXPECT_EQ(github::parse_link("https://git.example/o/r/pull/4", "git.example")->number, 4u);

  struct RepoCase {
    const char* text;
    const char* repo;  // null: none
  };
  const RepoCase repos[] = {
      {"git@github.com:Owner/Name.git", "Owner/Name"},
      {"https://github.com/owner/name/pull/3", "owner/name"},
      {"git+ssh://www.github.com/owner/name.git", "owner/name"},
      {"github.com//owner//name", "owner/name"},
      {"owner/name", "owner/name"},
      {"owner/name/extra", nullptr},
      {"https://gitlab.com/owner/name", nullptr},
      {"owner", nullptr},
      {"owner/.git", nullptr},
      {"own er/name", nullptr},
  };
  for (const auto& c : repos)
    EXPECT_EQ(github::normalize_repo(c.text), c.repo ? std::optional<std::string>(c.repo) : std::nullopt) << c.text;
  // Each character here is allowed, so it is the length that gets this refused.
  EXPECT_EQ(github::normalize_repo(std::string(101, 'a') + "/n"), std::nullopt);

  // The id is lower-cased, so links that differ just in case share one. The kind has no part in
  // it: issue 42 and pull 42 give the same id.
  EXPECT_EQ(github::pr_link_id(github::GithubRef{"Acme", "Web-App", github::GithubKind::Pull, 42}),
            "gh-pr-acme.web-app.42");
  EXPECT_EQ(github::pr_link_id(github::GithubRef{"Acme", "Web-App", github::GithubKind::Issue, 42}),
            "gh-pr-acme.web-app.42");

  // A missing owner matches any owner; a given one must agree. The name may equal the first
  // candidate exactly or the second without regard to case, which is how "SHOP" passes through
  // "shop".
  EXPECT_TRUE(name_pair_matches(std::nullopt, "Shop", "org", "Shop", "shop"));
  EXPECT_TRUE(name_pair_matches(std::string("org"), "SHOP", "org", "Shop", "shop"));
  EXPECT_FALSE(name_pair_matches(std::string("other"), "Shop", "org", "Shop", "shop"));
  EXPECT_FALSE(name_pair_matches(std::nullopt, "shop", "org", "Shop", "store"));  // first is exact
  EXPECT_FALSE(name_pair_matches(std::nullopt, "shops", "org", "Shop", "shop"));
}

// ---- workflow scans ---------------------------------------------------

TEST(ReleaseWorkflowsScan, ConfigurationNamesAndAngles) {
  // Each odd line tests one rule. A key before [release] does not count, and a comment after a
  // value is cut off. An unquoted name and a name with a backslash are both refused, which leaves
  // the default. Angle keys are read just inside [[release.angles]], so "inside" and "later" are
  // passed over.
  const std::string config =
      "publish_workflow = 'early.yml'\n"
      "[release]\n"
      "publish_workflow = 'ship.yml' # shipped\n"
      "gate_workflow = gate.yml\n"
      "cut_workflow = \"c\\\\ut.yml\"\n"
      "key = \"inside\"\n"
      "[[release.angles]]\n"
      "key = \"security\"\n"
      "[[release.angles]]\n"
      "  key = 'ux'\n"
      "[other]\n"
      "key = \"later\"\n";
  const ReleaseWorkflows w = ReleaseWorkflows::from_config(config);
  EXPECT_EQ(w.publish, "ship.yml");
  EXPECT_EQ(w.gate, "release-gate.yml");
  EXPECT_EQ(w.cut, "release-cut.yml");
  EXPECT_EQ(release::release_angles(config), (std::vector<std::string>{"security", "ux"}));
  EXPECT_EQ(release::toml_string("\"a\" # c"), "a");
  // A quote that is never closed gives no value, rather than the rest of the line.
  EXPECT_EQ(release::toml_string("'open"), std::nullopt);
}

TEST(ReleaseWorkflowsScan, PublishJobsPartsAndCalls) {
  // Indentation decides what a line belongs to: jobs sit at two spaces and their properties at
  // four, so the step's deeper name is not taken for the job's. The env block at the left edge
  // ends the jobs, and its "  mac: 1" is no sixth job.
  const std::string publish =
      "name: publish\n"
      "on: workflow_dispatch\n"
      "jobs:\n"
      "  # a comment\n"
      "  mac:\n"
      "    name: Build mac\n"
      "    if: ${{ always() && inputs.part == 'mac' }}\n"
      "    steps:\n"
      "      - name: not a job property\n"
      "  other:\n"
      "    if: inputs.part != 'web'\n"
      "  folded:\n"
      "    if: >\n"
      "      always() &&\n"
      "      needs.build.result == 'success'\n"
      "    runs-on: x\n"
      "  web:\n"
      "    uses: ./.github/workflows/web.yml\n"
      "  remote:\n"
      "    uses: org/repo/.github/workflows/x.yml@v1\n"
      "env:\n"
      "  mac: 1\n";
  const auto jobs = release_parts::workflow_jobs(publish);
  ASSERT_EQ(jobs.size(), 5u);
  // Each folded line is trimmed and added after a space, which is why the text begins with one.
  EXPECT_EQ(jobs[2].condition, " always() && needs.build.result == 'success'");
  const auto parts = release_parts::read_publish(publish);
  // Three of the five jobs run here. "web" calls a workflow file in this repository and goes to
  // the called list; "remote" calls another repository's and goes to neither.
  ASSERT_EQ(parts.expected.size(), 3u);
  EXPECT_EQ(parts.expected[0], (ExpectedJob{"Build mac", std::nullopt, "", "mac", false}));
  // Only an == test names a part. The != here leaves the part empty.
  EXPECT_EQ(parts.expected[1], (ExpectedJob{"other", std::nullopt, "", std::nullopt, false}));
  // An always() alone does not make a job bookkeeping: "Build mac" has it too, beside its part
  // test, and stays an ordinary job.
  EXPECT_TRUE(parts.expected[2].bookkeeping);
  EXPECT_EQ(parts.called, (std::vector<release_parts::CalledFile>{{"web", ".github/workflows/web.yml"}}));

  const std::string called =
      "jobs:\n  deploy:\n    name: deploy ${{ matrix.os }}\n  part:\n    if: inputs.part == \"web\"\n";
  const auto expected = release_parts::read_called(called, "web", ".github/workflows/web.yml");
  ASSERT_EQ(expected.size(), 2u);
  // A job with no part test keeps the name of the job that called its file. The next one has its
  // own test, in double quotes this time, and records that part instead. Both carry the file's
  // name without its directory.
  EXPECT_EQ(expected[0], (ExpectedJob{"deploy ${{ matrix.os }}", "web", "web.yml", std::nullopt, false}));
  EXPECT_EQ(expected[1], (ExpectedJob{"part", std::nullopt, "web.yml", "web", false}));

  // An expression stands for any text, and the fixed text around it must match in order. The
  // "release / " that GitHub puts before a called job's name is skipped.
  EXPECT_TRUE(release_parts::named("deploy ubuntu", "deploy ${{ matrix.os }}"));
  EXPECT_TRUE(release_parts::named("release / deploy windows", "deploy ${{ matrix.os }}"));
  EXPECT_FALSE(release_parts::named("build ubuntu", "deploy ${{ matrix.os }}"));
  // The first expression can be empty and the second "x-", so the fixed pieces "a", "-" and "b"
  // are all found in order.
  EXPECT_TRUE(release_parts::named("a-x-b", "a${{ 1 }}-${{ 2 }}b"));
  // The opening "ab" uses up the whole name, and the closing "b" may not share a letter with it.
  EXPECT_FALSE(release_parts::named("ab", "ab${{ 1 }}b"));
}

// ---- records ----------------------------------------------------------

std::string contents(std::string_view text) {
  // The content key is all that file_text needs from GitHub's answer for a file.
  return json::write(json::Value{{"content", base64::encode(text)}});
}

TEST(ReleaseRecords, FileTextAndReaders) {
  // GitHub breaks its base64 into lines, so a newline within the text has to be skipped.
  std::string wrapped = base64::encode("hello, world");
  wrapped.insert(4, "\n");
  EXPECT_EQ(release::file_text(json::write(json::Value{{"content", wrapped}})), "hello, world");
  // A file that can't be read gives no text rather than an error, whether the fault lies in the
  // base64, the type of the value or the JSON itself.
  EXPECT_EQ(release::file_text(R"({"content":"@@@@"})"), std::nullopt);
  EXPECT_EQ(release::file_text(contents("\xff\xfe")), std::nullopt);  // not UTF-8
  EXPECT_EQ(release::file_text(R"({"content":7})"), std::nullopt);
  EXPECT_EQ(release::file_text("<html>"), std::nullopt);

  // Drafts and entries without a tag are left out. The rest are sorted newest first, so v3 comes
  // before v1 although it is listed later.
  const auto releases = release::parse_releases(J(R"([
    {"tag_name":"v1","published_at":"2024-01-01T00:00:00Z"},
    {"tag_name":"v2","published_at":"2024-02-01T00:00:00Z","draft":true},
    {"tag_name":"v3","published_at":"2024-03-01T00:00:00Z","prerelease":true},
    {"name":"no tag"}])"));
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].tag, "v3");
  EXPECT_TRUE(releases[0].prerelease);

  // The id has to be a JSON number of zero or more; digits in a string are not converted.
  EXPECT_FALSE(release::parse_run(J(R"({"id":"12"})")));
  EXPECT_FALSE(release::parse_run(J(R"({"id":-1})")));
  const auto run = release::parse_run(J(R"({"id":5,"head_branch":"v1","run_attempt":4294967298,
      "referenced_workflows":[{"path":"o/r/.github/workflows/stavel-gate.yml@main"}],
      "status":"completed","conclusion":"cancelled"})"));
  ASSERT_TRUE(run);
  // The attempt is held in 32 bits: 4294967298 is 2^32 + 2 and reads as 2.
  EXPECT_EQ(run->attempt, 2u);
  // This flag comes from the path of a referenced workflow, since the run's own path is not given
  // here.
  EXPECT_TRUE(run->stavel);
  // Once a run is completed its state is the conclusion, not the word "completed".
  EXPECT_EQ(run->state, "cancelled");

  // Read back without the keys that default.
  auto state = json::read<ReleaseState>(json::In(J(
      R"({"repo":"o/r","version":"1.0.0","candidates":[{"tag":"v1.0.0-rc.1","rc":1,"sha":""}],"runs":[],"fetched_at":3})")));
  ASSERT_OK(state);
  EXPECT_EQ(state.value().workflows, ReleaseWorkflows::defaults());
  EXPECT_TRUE(state.value().expected.empty());
  // Writing the state and reading it again must give an equal one, or a stored state would differ
  // from the one first fetched.
  auto again = json::read<ReleaseState>(json::In(state.value().to_json()));
  ASSERT_OK(again);
  EXPECT_EQ(again.value(), state.value());
}

// The default file is the name ReleaseWorkflows uses when nothing is configured, so most runs
// built here count as publish runs.
ReleaseRun run(std::uint64_t id, std::string head, std::string event, std::int64_t at, std::string file = "release-publish.yml",
               std::string sha = "") {
  ReleaseRun r;
  r.id = id;
  r.head = std::move(head);
  r.event = std::move(event);
  r.created_at = at;
  r.path = ".github/workflows/" + file;
  r.head_sha = std::move(sha);
  return r;
}

std::vector<std::uint64_t> ids(const std::vector<const ReleaseRun*>& runs) {
  std::vector<std::uint64_t> out;
  for (const auto* r : runs) out.push_back(r->id);
  return out;
}

TEST(ReleaseRecords, PublicationAndDispatchedRuns) {
  ReleaseState s;
  s.release_tag = "v1.0.0";
  s.release_branch = "release/1.0";
  // The tag's run 4 at 40 and the next release's run 9 at 90 bound the publication. Run 3 at 30 is
  // too early. Run 5 is on another release branch with commit zzz and is left out, while run 6,
  // also on another branch, shares commit abc with run 4. The result is oldest first, the reverse
  // of this list.
  s.runs = {run(9, "v1.1.0", "release", 90), run(7, "main", "workflow_dispatch", 70),
            run(6, "release/0.9", "workflow_dispatch", 60, "release-publish.yml", "abc"),
            run(5, "release/0.8", "workflow_dispatch", 50, "release-publish.yml", "zzz"),
            run(4, "v1.0.0", "release", 40, "release-publish.yml", "abc"), run(3, "main", "workflow_dispatch", 30),
            run(8, "v1.0.0", "push", 80, "notify.yml"), run(2, "v1.0.0", "push", 20, "notify.yml"),
            run(1, "v1.0.0", "push", 10, "release-gate.yml")};
  // From the tag's run to the next release's; the other release branch
  // counts only through the publication commit.
  EXPECT_EQ(ids(s.publication_runs()), (std::vector<std::uint64_t>{4, 6, 7}));
  // Of the two notify.yml runs on the tag the later one is kept, 80 over 20. The gate run is not
  // listed.
  EXPECT_EQ(ids(s.dispatched_runs()), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(s.run_of("release-gate.yml", "v1.0.0")->id, 1u);

  // Without the tag's run, a published release starts at the first
  // dispatch after its time, never on another release branch.
  s.runs = {run(4, "release/0.9", "workflow_dispatch", 50), run(5, "main", "workflow_dispatch", 60),
            run(3, "main", "workflow_dispatch", 10)};
  // Neither a run for the tag nor a published release gives a starting time, so nothing can be
  // assigned to this release.
  EXPECT_TRUE(s.publication_runs().empty());
  // The publication time is 40. Run 3 at 10 is too early and run 4 is on release/0.9, so run 5 at
  // 60 is the start.
  s.published = GhRelease{"v1.0.0", "", "", 40, false};
  EXPECT_EQ(ids(s.publication_runs()), (std::vector<std::uint64_t>{5}));
  // The publication time alone is not enough: with no release tag the list is empty again.
  s.release_tag.reset();
  EXPECT_TRUE(s.publication_runs().empty());
}

// ---- the step machine -------------------------------------------------

TEST(ReleaseTags, VersionMatching) {
  // The asked version may start with v in either case, even twice, and these are dropped before
  // the comparison.
  EXPECT_TRUE(release::is_release_tag("app-v1.4.0", "v1.4.0"));
  EXPECT_TRUE(release::is_release_tag("v1.4.0", "1.4.0"));
  EXPECT_TRUE(release::is_release_tag("app/v1.4.0", "Vv1.4.0"));
  // The tag needs a lowercase v, either at its start or after a "-" or "/". "v11.4.0" shows that
  // the match is not just on the ending.
  for (const char* no : {"appv1.4.0", "app-V1.4.0", "1.4.0", "x.v1.4.0", "v11.4.0"})
    EXPECT_FALSE(release::is_release_tag(no, "1.4.0")) << no;
  // A plus sign and leading zeros are accepted in the number.
  EXPECT_EQ(release::candidate_number("app-v1.4.0-rc.+007", "1.4.0"), 7u);
  EXPECT_EQ(release::candidate_number("v1.4.0-rc.4294967295", "1.4.0"), 4294967295u);
  // 4294967296 is one past the 32-bit limit accepted above. A minus, a blank or no digits at all
  // is refused, as is a candidate of another version.
  for (const char* no : {"v1.4.0-rc.", "v1.4.0-rc.x", "v1.4.0-rc.4294967296", "v1.4.0-rc.-1", "v1.4.0-rc. 1",
                         "v1.4.1-rc.1"})
    EXPECT_FALSE(release::candidate_number(no, "1.4.0")) << no;
}

// Drives the reader with answers by path (unlisted paths answer 404) and
// gives the paths asked, in order.
struct Drive {
  std::map<std::string, HttpResponse> answers;
  std::vector<std::string> paths;

  std::optional<ReleaseState> run(ReleaseStateFetch& f) {
    // The bound turns a reader that never finishes into a failed test. The longest reading below
    // takes 20 requests.
    for (int n = 0; n < 60; ++n) {
      const auto r = f.next_request("tok");
      // No next request means the reading is complete, and the result is asked for only then.
      if (!r) return f.result();
      // Answers are keyed by path, so the host is cut off by its length. This relies on the reader
      // being built for the default endpoint.
      const std::string path = r->url.substr(std::string(github::kApiEndpoint).size());
      paths.push_back(path);
      const auto it = answers.find(path);
      // A missing file or list is a normal case for the reader, so a 404 is fed to it like any
      // other answer.
      auto fed = f.feed(it == answers.end() ? HttpResponse::text(404, R"({"message":"Not Found"})") : it->second);
      // The loop has to stop here, because a failed feed keeps its step and the same request would
      // come again.
      if (!fed.ok()) {
        ADD_FAILURE() << path << ": " << fed.error().message();
        return std::nullopt;
      }
    }
    ADD_FAILURE() << "no end";
    return std::nullopt;
  }
  void json(const std::string& path, const std::string& body) { answers[path] = HttpResponse::text(200, body); }
  // Wraps the text as base64, the way GitHub returns a file; json above stores the body as it is.
  void file(const std::string& path, const std::string& text) { answers[path] = HttpResponse::text(200, contents(text)); }
};

TEST(ReleaseStateFetch, AnEmptyRepositoryEndsAfterThreeRequests) {
  // Both ref lists are left unlisted and answer 404, which reads as no refs. With no tag, branch
  // or candidate found there is nothing further to ask about.
  ReleaseStateFetch f("acme/shop", "v1.4.0", 1700000000000);
  Drive d;
  d.json("/repos/acme/shop/releases?per_page=100", "[]");
  const auto s = d.run(f);
  ASSERT_TRUE(s);
  EXPECT_EQ(d.paths, (std::vector<std::string>{"/repos/acme/shop/git/matching-refs/tags/",
                                               "/repos/acme/shop/git/matching-refs/heads/release/",
                                               "/repos/acme/shop/releases?per_page=100"}));
  EXPECT_TRUE(s->candidates.empty());
  EXPECT_FALSE(s->release_tag);
  // The time passed to the constructor is handed back as it was; the reader takes no clock time of
  // its own for it.
  EXPECT_EQ(s->fetched_at, 1700000000000);
}

TEST(ReleaseStateFetch, AFailedListKeepsTheStep) {
  ReleaseStateFetch f("acme/shop", "1.4.0", 0);
  const auto before = f.next_request("t");
  for (const auto& [status, body, message] :
       std::vector<std::tuple<int, std::string, std::string>>{{401, "{}", "sync: github_unauthorized"},
                                                              {500, "<html>", "sync: github 500: "},
                                                              {200, "<html>", ""}}) {
    auto fed = f.feed(HttpResponse::text(static_cast<std::uint16_t>(status), body));
    ASSERT_FALSE(fed.ok());
    // An empty message marks the 200 with an HTML body: it must fail, but the parser's wording is
    // not fixed here.
    if (!message.empty()) {
      EXPECT_EQ(fed.error().message(), message);
    }
    // The same request is offered again after each failure, so a caller can retry without building
    // a new reader.
    EXPECT_EQ(f.next_request("t")->url, before->url);
  }
  // A list that is no array reads as an empty one.
  ASSERT_OK(f.feed(HttpResponse::text(200, R"({"ref":"refs/tags/v1.4.0"})")));
  // The three failures used up nothing: one accepted answer leads straight on to the release
  // branches.
  EXPECT_EQ(f.step(), ReleaseStateFetch::Step::ReadReleaseBranches);
}

// "refs/tags/<name>" and its sha for each tag of a scratch repository.
std::string tag_refs(const TempDir& dir, const std::vector<std::string>& tags) {
  const std::string git = "git -C '" + dir.str() + "' -c user.name=t -c user.email=t@t ";
  // One commit is enough, as all the tags may point to it. They are lightweight tags, so the
  // object name listed below is the commit's own sha.
  EXPECT_EQ(std::system((git + "init -q && " + git + "commit -q --allow-empty -m one").c_str()), 0);
  for (const auto& t : tags) EXPECT_EQ(std::system((git + "tag " + t).c_str()), 0);
  // Git lists refs in byte order, which puts rc.10 before rc.2. The reader therefore can't rely on
  // the order it is given.
  FILE* p = ::popen((git + "for-each-ref --format='%(refname) %(objectname)' refs/tags").c_str(), "r");
  json::Value list = json::Value::array();
  char line[512];
  while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    // A ref name can't contain a space, so the first one ends it.
    const auto space = l.find(' ');
    list.push_back(json::Value{{"ref", l.substr(0, space)}, {"object", {{"sha", l.substr(space + 1)}, {"type", "commit"}}}});
  }
  if (p != nullptr) ::pclose(p);
  return json::write(list);
}

TEST(ReleaseStateFetch, AWholeReading) {
  TempDir repo;
  Drive d;
  const std::string R = "/repos/acme/shop";
  // Two of these are candidates of 1.4.0: rc.2 and rc.10. The rest are the release itself, a
  // candidate of 1.4.1, and two whose number can't be read.
  d.json(R + "/git/matching-refs/tags/",
         tag_refs(repo, {"app-v1.4.0-rc.2", "app-v1.4.0-rc.10", "app-v1.4.0", "app-v1.4.1-rc.1", "app-v1.4.0-rc.x",
                         "app-v1.4.0-rc.-1"}));
  // The last entry has an empty branch name and must be passed over.
  d.json(R + "/git/matching-refs/heads/release/",
         R"([{"ref":"refs/heads/release/1.10"},{"ref":"refs/heads/release/1.9"},{"ref":"refs/heads/"}])");
  d.json(R + "/releases?per_page=100",
         R"([{"tag_name":"app-v1.4.0","published_at":"2024-05-01T10:00:00Z","html_url":"u"}])");
  // The configuration is read at the newest candidate. It renames the publish workflow, which
  // changes the later requests, and its third key would lead out of the report directory.
  d.file(R + "/contents/.qor-stavel/config.toml?ref=app-v1.4.0-rc.10",
         "[release]\npublish_workflow = \"ship.yml\"\n[[release.angles]]\nkey = \"security\"\n"
         "[[release.angles]]\nkey = \"ux\"\n[[release.angles]]\nkey = \"../x\"\n");
  const std::string qa = R + "/contents/.qor-stavel/qa/";
  // The reports are read from the release branch, not from the tags. In a query the branch's slash
  // is escaped as %2F.
  const std::string ref = "?ref=release%2F1.10";
  // The capitals are on purpose: "HOLD" is not accepted as a verdict, so this candidate ends up
  // with none.
  d.file(qa + "app-v1.4.0-rc.2/consolidation.json" + ref, R"({"verdict":"HOLD"})");
  d.file(qa + "app-v1.4.0-rc.10/consolidation.json" + ref, R"({"verdict":"go"})");
  // These four findings give the report's counts of 1 and 1, so not each of them adds to a count.
  // The two of ux below give 0 and 1: the text "yes" does not pass for a true in the first count.
  d.file(qa + "app-v1.4.0-rc.10/security.json" + ref,
         R"({"verdict":"hold","schema":"qor-stavel/qa-report/1","findings":[{"severity":"blocker"},
            {"severity":"minor"},{"severity":"blocker","fixed_in_branch":true},{}]})");
  d.file(qa + "app-v1.4.0-rc.10/ux.json" + ref, R"({"verdict":"go","findings":[{"blocking":false},{"blocking":"yes"}]})");
  // Adds two runs that must be dropped, one on another head and one whose id is a string. The
  // comma before them means the body can't be empty, so the candidate without runs gets a plain
  // list below.
  auto runs = [](std::string body) {
    return R"({"workflow_runs":[)" + body + R"(,{"id":99,"head_branch":"elsewhere"},{"id":"1"}]})";
  };
  d.json(R + "/actions/runs?per_page=30&branch=app-v1.4.0-rc.10",
         runs(R"({"id":10,"head_branch":"app-v1.4.0-rc.10","path":".github/workflows/release-gate.yml",
                     "created_at":"2024-04-01T00:00:00Z","status":"completed","conclusion":"success"})"));
  d.json(R + "/actions/runs?per_page=30&branch=app-v1.4.0-rc.2", R"({"workflow_runs":[]})");
  // An object without the workflow_runs key reads as no runs, not as a failure.
  d.json(R + "/actions/runs?per_page=30&branch=release%2F1.10", "{}");
  d.json(R + "/actions/runs?per_page=30&branch=app-v1.4.0",
         runs(R"({"id":20,"head_branch":"app-v1.4.0","path":".github/workflows/ship.yml","event":"release",
                     "created_at":"2024-05-01T10:00:05Z"})"));
  // The query starts at the creation time of run 20, the tag's publish run; %3E%3D is ">=" and %3A
  // is ":". Run 20 comes back a second time here and must still appear once in the result.
  d.json(R + "/actions/workflows/ship.yml/runs?per_page=100&created=%3E%3D2024-05-01T10%3A00%3A05Z",
         R"({"workflow_runs":[{"id":20,"head_branch":"app-v1.4.0"},
            {"id":21,"head_branch":"main","event":"workflow_dispatch","path":".github/workflows/ship.yml",
             "created_at":"2024-05-02T00:00:00Z"}]})");
  // The workflow is read as it stood at the release tag. "web" leads to one more file, while the
  // path with ".." in it is never requested.
  d.file(R + "/contents/.github/workflows/ship.yml?ref=app-v1.4.0",
         "jobs:\n  build:\n    name: build\n  web:\n    uses: ./.github/workflows/web.yml\n"
         "  evil:\n    uses: ./.github/../secrets.yml\n");
  d.file(R + "/contents/.github/workflows/web.yml?ref=app-v1.4.0", "jobs:\n  deploy:\n    if: inputs.part == 'web'\n");
  d.json(R + "/actions/runs/10/jobs?per_page=100", R"({"jobs":[{"name":"gate / test","status":"completed",
                                                      "conclusion":"success"}]})");
  d.json(R + "/actions/runs/20/jobs?per_page=100", R"({"jobs":[]})");
  // An answer without the jobs key leaves the run with no jobs.
  d.json(R + "/actions/runs/21/jobs?per_page=100", R"({"total_count":0})");

  ReleaseStateFetch f("acme/shop", "v1.4.0", 5);
  const auto s = d.run(f);
  ASSERT_TRUE(s);
  // An ASSERT, since both candidates are indexed below. They are in order of number, 2 before 10,
  // unlike the list from git.
  ASSERT_EQ(s->candidates.size(), 2u);
  EXPECT_EQ(s->candidates[0].rc, 2u);
  EXPECT_EQ(s->candidates[1].rc, 10u);
  EXPECT_EQ(s->candidates[0].sha.size(), 40u);
  EXPECT_EQ(s->release_tag, "app-v1.4.0");
  EXPECT_EQ(s->release_branch, "release/1.10");  // by number, not byte order
  ASSERT_TRUE(s->published);
  EXPECT_EQ(s->workflows.publish, "ship.yml");
  EXPECT_EQ(s->release_angles, (std::vector<std::string>{"security", "ux"}));  // "../x" is no key
  EXPECT_EQ(s->candidates[0].merged_verdict, std::nullopt);
  EXPECT_EQ(s->candidates[1].merged_verdict, "go");
  // No report was listed for rc.2, so its requests answered 404. Each angle still gets an entry,
  // without a verdict and with zero counts.
  EXPECT_EQ(s->candidates[0].angle_reports,
            (std::vector<AngleReport>{{"security", std::nullopt, 0, 0}, {"ux", std::nullopt, 0, 0}}));
  EXPECT_EQ(s->candidates[1].angle_reports,
            (std::vector<AngleReport>{{"security", "hold", 1, 1}, {"ux", "go", 0, 1}}));
  // ids takes pointers, so the addresses of the runs in s are collected first; s outlives the
  // call. The runs are newest first, the latest being the dispatch of May 2.
  EXPECT_EQ(ids([&] {
              std::vector<const ReleaseRun*> v;
              for (const auto& r : s->runs) v.push_back(&r);
              return v;
            }()),
            (std::vector<std::uint64_t>{21, 20, 10}));
  EXPECT_EQ(s->expected, (std::vector<ExpectedJob>{{"build", std::nullopt, "", std::nullopt, false},
                                                   {"deploy", std::nullopt, "web.yml", "web", false}}));
  // The third run is number 10, the gate run, and the only one whose answer listed a job.
  EXPECT_EQ(s->runs[2].jobs.size(), 1u);

  // The order of the reading, request by request.
  const std::vector<std::string> order = {
      R + "/git/matching-refs/tags/",
      R + "/git/matching-refs/heads/release/",
      R + "/releases?per_page=100",
      R + "/contents/.qor-stavel/config.toml?ref=app-v1.4.0-rc.10",
      qa + "app-v1.4.0-rc.2/consolidation.json" + ref,
      qa + "app-v1.4.0-rc.10/consolidation.json" + ref,
      qa + "app-v1.4.0-rc.2/security.json" + ref,
      qa + "app-v1.4.0-rc.2/ux.json" + ref,
      qa + "app-v1.4.0-rc.10/security.json" + ref,
      qa + "app-v1.4.0-rc.10/ux.json" + ref,
      R + "/actions/runs?per_page=30&branch=app-v1.4.0-rc.2",
      R + "/actions/runs?per_page=30&branch=app-v1.4.0-rc.10",
      R + "/actions/runs?per_page=30&branch=app-v1.4.0",
      R + "/actions/runs?per_page=30&branch=release%2F1.10",
      R + "/actions/workflows/ship.yml/runs?per_page=100&created=%3E%3D2024-05-01T10%3A00%3A05Z",
      R + "/contents/.github/workflows/ship.yml?ref=app-v1.4.0",
      R + "/contents/.github/workflows/web.yml?ref=app-v1.4.0",
      R + "/actions/runs/10/jobs?per_page=100",
      R + "/actions/runs/20/jobs?per_page=100",
      R + "/actions/runs/21/jobs?per_page=100",
  };
  // Each request depends on earlier answers: the configuration names the angles and the publish
  // workflow, the tag's run gives the time for the wider query, and the publish file names the
  // files it calls. The jobs come last, once all the runs are known, and go from the oldest run to
  // the newest.
  EXPECT_EQ(d.paths, order);
}

TEST(ReleaseStateFetch, ConfigurationRefWithoutCandidates) {
  // No candidate: the release tag's configuration; a bad body is no file.
  Drive d;
  // A ref with ".." in its name and an entry that is not an object are skipped, which leaves
  // v2.0.0 as the release tag.
  d.json("/repos/o/r/git/matching-refs/tags/", R"([{"ref":"refs/tags/v2.0.0"},{"ref":"refs/tags/../v2.0.0"},"x"])");
  d.json("/repos/o/r/releases?per_page=100", "[]");
  // The status is 200 but the content is no base64, so the reader goes on with the default
  // workflow names.
  d.answers["/repos/o/r/contents/.qor-stavel/config.toml?ref=v2.0.0"] = HttpResponse::text(200, "{\"content\":\"!\"}");
  d.json("/repos/o/r/actions/runs?per_page=30&branch=v2.0.0", "{}");
  ReleaseStateFetch f("o/r", "2.0.0", 0);
  const auto s = d.run(f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->release_tag, "v2.0.0");
  EXPECT_EQ(s->workflows, ReleaseWorkflows::defaults());
  // The default publish workflow is asked for at the tag. It answers 404, and with no runs there
  // are no jobs to read, so the reading ends there.
  EXPECT_EQ(d.paths.back(), "/repos/o/r/contents/.github/workflows/release-publish.yml?ref=v2.0.0");
}

}  // namespace
}  // namespace orvane
