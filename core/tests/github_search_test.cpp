// The pull requests and branches that name an item, read from recorded
// GitHub answers, linked to the item; and the delivery process's pull
// request opened request by request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "model/github_search.h"
#include "store/delivery/stavel_open_pr.h"
#include "store/items/found_links.h"
#include "store/items/web_links.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "support/web_links.h"

namespace orvane {
namespace {

using github::FoundBranch;
using github::FoundPr;
using testing::add_item;
using testing::link_json;
using testing::put;
using testing::TestStore;

// Feeds recorded GitHub answers to the step-by-step objects that find pull requests and branches
// naming an item, to the calls that store the finds as web links, and to the one that opens a pull
// request. Each of these objects is driven the same way: next_request gives the request to send,
// feed takes the answer, and result stays empty until the last answer is in. No network is
// touched, so the order of the feed calls is the whole conversation. A refused answer leaves the
// object on its step, and several tests go on with the same object after a refusal. The link tests
// work on a TestStore and check both the links returned and the links the item then has.
json::Value pr_item(std::string_view repo, int number, std::string_view title, std::string_view body = "",
                    std::string_view state = "open", bool draft = false, bool merged = false) {
  return {{"number", number},
          {"title", std::string(title)},
          {"body", std::string(body)},
          {"state", std::string(state)},
          {"draft", draft},
          {"html_url", "https://github.com/" + std::string(repo) + "/pull/" + std::to_string(number)},
          {"pull_request", {{"merged_at", merged ? json::Value("2024-01-02T03:04:05Z") : json::Value()}}}};
}

// The total is given apart from the items, so a test can announce more results than the page
// carries, as GitHub does when further pages follow.
std::string page(const std::vector<json::Value>& items, int total) {
  return json::write(json::Value{{"total_count", total}, {"incomplete_results", false}, {"items", items}});
}

// Writes the finds in the order they were read, so one comparison covers their fields, their order
// and the absence of extra entries.
std::string found_text(const std::vector<FoundPr>& found) {
  json::Value out = json::Value::array();
  for (const FoundPr& p : found) out.push_back(p.to_json());
  return json::write(out);
}

TEST(GithubSearch, AShortIdCountsAsAWholeTokenInAnyCase) {
  struct Case {
    const char* text;
    bool names;
  };
  // A letter or digit touching the id makes it part of a longer token, so T-123, AT-12 and T-12a
  // do not name T-12. A hyphen, slash, colon or bracket ends the token, which is why
  // feature/T-12-login does.
  const Case cases[] = {
      {"T-12", true},           {"Fix t-12: the crash", true}, {"feature/T-12-login", true}, {"T-123", false},
      {"AT-12", false},         {"T-12a", false},              {"(t-12)", true},             {"T-1", false},
      {"T-1 and T-12", true},   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(github::names_short_id(c.text, "T-12"), c.names) << c.text;
  // An empty id must match nothing. A plain text search would find it in every title.
  EXPECT_FALSE(github::names_short_id("anything", ""));
}

TEST(GithubSearch, PullRequestsNamingTheItemAreReadPageByPage) {
  // A full first page of 100 with more to come, then the rest.
  std::vector<json::Value> first;
  first.push_back(pr_item("acme/app", 7, "T-12: fix the login", "", "open", true));
  // The title does not name the item, so this one is found by its body alone. GitHub reports a
  // merged pull request as closed with merged_at filled in; the find must turn that into the state
  // "merged".
  first.push_back(pr_item("acme/app", 8, "Unrelated", "Closes t-12.", "closed", false, true));
  first.push_back(pr_item("acme/app", 9, "T-123 is another item"));
  // The title names T-12, but the record has no pull_request member, as with a plain issue, so it
  // must not appear among the finds.
  first.push_back(json::Value{{"number", 3}, {"title", "T-12 as an issue"},
                              {"html_url", "https://github.com/acme/app/issues/3"}});
  while (first.size() < 100) first.push_back(pr_item("acme/noise", static_cast<int>(first.size()) + 100, "noise"));
  // Number 7 comes back on the second page, this time not a draft. The expected result holds it
  // once with draft true: the first reading wins and the repeat is dropped.
  const std::vector<json::Value> second = {pr_item("acme/app", 7, "T-12: fix the login"),
                                           pr_item("other/lib", 2, "Port T-12", "", "closed")};

  github::LinkedPrSearch search("T-12");
  auto req = search.next_request("tok");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "GET");
  // Unescaped, the query is "T-12" type:pr in:title,body. The quotes ask for the id as a phrase,
  // and GitHub's search is still looser than the whole-token rule, so the answers are filtered
  // again on reading.
  EXPECT_EQ(req->url,
            "https://api.github.com/search/issues?q=%22T-12%22%20type%3Apr%20in%3Atitle%2Cbody&per_page=100&page=1");
  EXPECT_EQ(*req->header("Authorization"), "Bearer tok");

  // A refused token is the lost connection; the search stays on its page.
  auto lost = search.feed(HttpResponse::text(401, R"({"message":"Bad credentials"})"));
  ASSERT_FALSE(lost.ok());
  EXPECT_NE(lost.error().message().find("github_unauthorized"), std::string::npos);
  // A 200 without an items array is an error and not an empty page; otherwise the search would end
  // as if nothing named the item.
  auto odd = search.feed(HttpResponse::text(200, R"({"message":"x"})"));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message(), "sync: github: unreadable response (no search items)");
  // Neither the 401 nor the unreadable answer moved the search on, so page 1 is asked for again
  // and no results are skipped.
  EXPECT_NE(search.next_request("tok")->url.find("&page=1"), std::string::npos);

  EXPECT_OK(search.feed(HttpResponse::text(200, page(first, 102))));
  // After 100 of 102 entries the search holds finds already, but gives no result, so a caller
  // cannot take a partial list for the full one.
  EXPECT_FALSE(search.result());
  EXPECT_NE(search.next_request("tok")->url.find("&page=2"), std::string::npos);
  EXPECT_OK(search.feed(HttpResponse::text(200, page(second, 102))));
  // The two pages carry 100 + 2 = 102 entries, which reaches the announced total. All entries read
  // count towards it, not only those that name the item.
  EXPECT_FALSE(search.next_request("tok"));
  ASSERT_TRUE(search.result());
  EXPECT_EQ(found_text(*search.result()),
            R"([{"draft":true,"merged":false,"number":7,"repository":"acme/app","state":"open",)"
            R"("title":"T-12: fix the login","url":"https://github.com/acme/app/pull/7"},)"
            R"({"draft":false,"merged":true,"number":8,"repository":"acme/app","state":"merged",)"
            R"("title":"Unrelated","url":"https://github.com/acme/app/pull/8"},)"
            R"({"draft":false,"merged":false,"number":2,"repository":"other/lib","state":"closed",)"
            R"("title":"Port T-12","url":"https://github.com/other/lib/pull/2"}])");
}

TEST(GithubSearch, ThePullRequestSearchEndsWithinItsPages) {
  struct Case {
    const char* name;
    std::vector<int> totals;  // one answer a page: its total_count, each page full
    std::size_t requests;
  };
  // The search ends when the entries read reach the total, as with 2 x 100 = 200, or after four
  // pages whatever the total says. With 5000 announced, it stops at 400 entries and still gives a
  // result.
  const Case cases[] = {
      {"an empty answer", {0}, 1},
      {"a total reached", {200, 200}, 2},
      {"more than four pages", {5000, 5000, 5000, 5000}, 4},
  };
  for (const Case& c : cases) {
    github::LinkedPrSearch search("X-1");
    std::size_t asked = 0;
    for (int total : c.totals) {
      ASSERT_TRUE(search.next_request("t")) << c.name;
      ++asked;
      // Full pages whose entries do not name X-1: paging has to depend on the entries read, since
      // the number of finds stays at zero here.
      std::vector<json::Value> items(total == 0 ? 0 : 100, pr_item("o/r", 1, "none"));
      EXPECT_OK(search.feed(HttpResponse::text(200, page(items, total))));
    }
    EXPECT_EQ(asked, c.requests) << c.name;
    EXPECT_FALSE(search.next_request("t")) << c.name;
    ASSERT_TRUE(search.result()) << c.name;
    // A finished search without finds gives an engaged but empty result. That differs from the
    // unset result of a search still running.
    EXPECT_TRUE(search.result()->empty()) << c.name;
  }
  // Nothing to search for: no request at all.
  github::LinkedPrSearch none("  ");
  // An id of blanks counts as no id. The search is finished from the start, so a caller that loops
  // until next_request gives nothing needs no special case.
  EXPECT_FALSE(none.next_request("t"));
  EXPECT_TRUE(none.result() && none.result()->empty());
}

// Makes a page of count branches, the named ones first and included in the count. With from 0,
// count 100 and three names, the fillers are b0 to b96. Passing a different from for each page
// keeps the filler names distinct.
std::string branches(int from, int count, const std::vector<std::string>& named = {}) {
  json::Value out = json::Value::array();
  for (const std::string& n : named) out.push_back({{"name", n}, {"commit", {{"sha", "s-" + n}}}, {"protected", false}});
  for (int i = 0; out.size() < static_cast<std::size_t>(count); ++i)
    out.push_back({{"name", "b" + std::to_string(from + i)}, {"commit", {{"sha", "x"}}}});
  return json::write(out);
}

TEST(GithubSearch, BranchesCarryingTheShortIdAreReadPageByPage) {
  // The repository is given as a clone address. The search takes owner and name from it, drops
  // .git and keeps the letter case, as the request address shows.
  github::LinkedBranchSearch search("T-12", "https://github.com/Acme/App.git");
  auto req = search.next_request("tok");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "https://api.github.com/repos/Acme/App/branches?per_page=100&page=1");
  auto missing = search.feed(HttpResponse::text(404, R"({"message":"Not Found"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "sync: github 404: Not Found");
  // The same search goes on after the 404, and this answer is taken as page 1. Of the three named
  // branches only feature/t-12-login counts, since t-123 is another id.
  EXPECT_OK(search.feed(HttpResponse::text(200, branches(0, 100, {"feature/t-12-login", "t-123", "main"}))));
  EXPECT_EQ(search.next_request("tok")->url, "https://api.github.com/repos/Acme/App/branches?per_page=100&page=2");
  // A branch list carries no total, so a page with fewer than 100 entries marks the end. Here 2
  // entries follow a full page, and no third request is made.
  EXPECT_OK(search.feed(HttpResponse::text(200, branches(100, 2, {"fix/T-12 ä"}))));
  EXPECT_FALSE(search.next_request("tok"));
  ASSERT_TRUE(search.result());
  json::Value out = json::Value::array();
  for (const FoundBranch& b : *search.result()) out.push_back(b.to_json());
  // The name stays as GitHub gave it, while the address is escaped: the space becomes %20 and ä
  // its two UTF-8 bytes, %C3%A4. Slashes are kept, because they separate path parts in a tree
  // address.
  EXPECT_EQ(json::write(out),
            R"([{"name":"feature/t-12-login","repository":"Acme/App","sha":"s-feature/t-12-login",)"
            R"("url":"https://github.com/Acme/App/tree/feature/t-12-login"},)"
            R"({"name":"fix/T-12 ä","repository":"Acme/App","sha":"s-fix/T-12 ä",)"
            R"("url":"https://github.com/Acme/App/tree/fix/T-12%20%C3%A4"}])");

  // The last page a page allows gives what was read; a repository that
  // does not read finds nothing without asking.
  github::LinkedBranchSearch big("T-12", "o/r");
  // Each page is full, so only the page limit can end this search. The one matching branch sits on
  // the fourth page (p == 3), so the size check below also needs kBranchPages to be at least 4.
  for (int p = 0; p < github::kBranchPages; ++p) {
    ASSERT_TRUE(big.next_request("t"));
    EXPECT_OK(big.feed(HttpResponse::text(200, branches(p * 100, 100, p == 3 ? std::vector<std::string>{"T-12"}
                                                                             : std::vector<std::string>{}))));
  }
  EXPECT_FALSE(big.next_request("t"));
  ASSERT_TRUE(big.result());
  EXPECT_EQ(big.result()->size(), 1u);
  // An answer fed after the end is accepted without an error, so a late answer does not turn a
  // finished search into a failed one.
  EXPECT_OK(big.feed(HttpResponse::text(200, "[]")));
  github::LinkedBranchSearch odd("T-12", "not a repository");
  EXPECT_FALSE(odd.next_request("t"));
  EXPECT_TRUE(odd.result() && odd.result()->empty());
  // The branch endpoint answers with an array. An object with status 200 is refused rather than
  // read as a repository without branches.
  auto not_list = github::LinkedBranchSearch("T-12", "o/r").feed(HttpResponse::text(200, "{}"));
  ASSERT_FALSE(not_list.ok());
}

std::vector<std::string> ids_of(const std::vector<WebLink>& links) {
  std::vector<std::string> out;
  for (const WebLink& l : links) out.push_back(l.id);
  return out;
}

TEST(FoundLinks, WhatIsFoundIsLinkedOnceAndARemovedLinkStaysRemoved) {
  auto t = TestStore();
  add_item(*t, "i1");
  // A link made by hand to pull request 9 under another spelling.
  put(*t, "i1", {{"web_link/a", link_json("a", "https://github.com/ACME/app/pull/9/files")}});
  // Number 7 comes twice, first with control characters in its title and extra parts on its
  // address. Number 9 is the pull request already linked by hand, although that link writes the
  // owner as ACME and ends in /files.
  const std::string prs =
      R"([{"repository":"acme/app","number":7,"title":"T-12:\u0007 fix\nthe login","state":"open","url":"https://github.com/acme/app/pull/7/files?x=1#y","draft":true,"merged":false},)"
      R"({"repository":"acme/app","number":9,"title":"x","state":"open","url":"https://github.com/acme/app/pull/9","draft":false,"merged":false},)"
      R"({"repository":"acme/app","number":7,"title":"again","state":"open","url":"https://github.com/acme/app/pull/7","draft":false,"merged":false}])";
  auto made = found_links::link_found_prs(*t, "i1", prs);
  ASSERT_OK(made);
  // The link id is built from the repository and the number, with the slash turned into a dot. The
  // same pull request therefore gets the same id in each search, which is what finding it again
  // and remembering its removal rest on.
  ASSERT_EQ(ids_of(*made), (std::vector<std::string>{"gh-pr-acme.app.7"}));
  // The bell character and the newline each become a space. The bell stood before a space already,
  // so two spaces remain there.
  EXPECT_EQ((*made)[0].title, "T-12:  fix the login");
  EXPECT_EQ((*made)[0].url, "https://github.com/acme/app/pull/7");  // the pull request's own page
  EXPECT_EQ(ids_of(web_links::grouped_web_links(*t, "i1")), (std::vector<std::string>{"a", "gh-pr-acme.app.7"}));
  // Found again: nothing new.
  auto again = found_links::link_found_prs(*t, "i1", prs);
  ASSERT_OK(again);
  EXPECT_TRUE(again->empty());

  const std::string found_branches =
      R"([{"repository":"acme/app","name":"feature/T-12","url":"https://github.com/acme/app/tree/feature/T-12","sha":"s"},)"
      R"({"repository":"acme/app","name":"t-12-b","url":"https://github.com/acme/app/tree/t-12-b","sha":null}])";
  // A hand-made link to the second branch, with the repository in other letter case. It must keep
  // link_found_branches from adding a second link to the same branch.
  put(*t, "i1", {{"web_link/h", link_json("h", "https://github.com/Acme/App/tree/t-12-b")}});
  auto linked = found_links::link_found_branches(*t, "i1", found_branches);
  ASSERT_OK(linked);
  // The slash inside the branch name is written as %2F in the id, so it is not confused with the
  // dots that separate the parts.
  ASSERT_EQ(ids_of(*linked), (std::vector<std::string>{"gh-branch-acme.app.feature%2FT-12"}));
  EXPECT_EQ((*linked)[0].url, "https://github.com/acme/app/tree/feature/T-12");
  EXPECT_EQ((*linked)[0].title, "feature/T-12");

  // A person removes the links; the next searches leave them removed.
  ASSERT_OK(web_links::remove_web_link(*t, "i1", "gh-pr-acme.app.7"));
  ASSERT_OK(web_links::remove_web_link(*t, "i1", "gh-branch-acme.app.feature%2FT-12"));
  // The same records are passed again after the removal. Checking only the links now present would
  // bring both back, so the removal itself has to be taken into account.
  auto after = found_links::link_found_prs(*t, "i1", prs);
  ASSERT_OK(after);
  EXPECT_TRUE(after->empty());
  auto after_branches = found_links::link_found_branches(*t, "i1", found_branches);
  ASSERT_OK(after_branches);
  EXPECT_TRUE(after_branches->empty());
  // Only the two links made by hand are left, which also shows that the searches did not touch
  // them.
  EXPECT_EQ(ids_of(web_links::grouped_web_links(*t, "i1")), (std::vector<std::string>{"a", "h"}));
}

TEST(FoundLinks, RecordsThatDoNotReadRefuseTheWholeCall) {
  auto t = TestStore();
  add_item(*t, "i1");
  struct Case {
    const char* found;
    const char* message;
  };
  // The third case puts a good record before a bad one. Together with the check that the item has
  // no links afterwards, it shows that the records are checked before anything is written.
  const Case prs[] = {
      {"{", "not JSON"},
      {R"([{"repository":"o/r"}])", "number"},
      {R"([{"repository":"o/r","number":1,"title":"","state":"open","url":"https://github.com/o/r/pull/1"},)"
       R"({"repository":"o/r","number":2,"title":"","state":"open","url":"https://example.org/o/r/pull/2"}])",
       "not a GitHub pull request link: https://example.org/o/r/pull/2"},
      {R"([{"repository":"o/r","number":3,"title":"","state":"open","url":"https://github.com/o/r/issues/3"}])",
       "not a GitHub pull request link"},
  };
  for (const Case& c : prs) {
    auto r = found_links::link_found_prs(*t, "i1", c.found);
    ASSERT_FALSE(r.ok()) << c.found;
    EXPECT_STREQ(r.error().code(), "invalid_value") << c.found;
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
  // The address contains github.com/o/r/tree/x but has another scheme, so finding the expected
  // text somewhere in it is not enough. The start of the address decides as well.
  auto branch = found_links::link_found_branches(
      *t, "i1", R"([{"repository":"o/r","name":"x","url":"javascript:alert(1)//github.com/o/r/tree/x"}])");
  ASSERT_FALSE(branch.ok());
  EXPECT_TRUE(web_links::grouped_web_links(*t, "i1").empty());
  // The list is empty, so there is nothing to link, yet the call still fails: a missing item is
  // reported whether or not there are finds.
  auto nobody = found_links::link_found_prs(*t, "nobody", "[]");
  ASSERT_FALSE(nobody.ok());
  EXPECT_STREQ(nobody.error().code(), "item_not_found");
}

// A plan with two files. Its branch, title, body and files reach the requests; the other members
// show up in none of the request bodies expected below. The \n pairs are JSON escapes, since the
// raw string leaves them untouched.
const char* kPlan =
    R"({"kind":"setup","version":"0.4.0","minor_line":"0.4","branch":"qor-stavel/0.4","title":"Set up the delivery process",)"
    R"("body":"What it adds.","files":[{"path":".github/workflows/release-cut.yml","content":"on: push\n"},)"
    R"({"path":"docs/process.md","content":"# Process\n"}],"from_refs":[],"ticket":null})";

TEST(StavelOpenPr, OpensTheProposalInSixRequests) {
  auto started = stavel::OpenPr::start("acme/app", kPlan);
  ASSERT_OK(started);
  stavel::OpenPr open = std::move(started).value();
  struct Step {
    const char* method;
    const char* path;
    const char* body;  // nullptr: none
    int status;
    const char* answer;
  };
  // Each answer supplies what a later request needs: trunk names the commit to read, which gives
  // h1 and t0; t0 is the base of the new tree t1; t1 with parent h1 makes commit c1; the new
  // branch points to c1. The pull request comes last because its head branch must exist. Building
  // on base tree t0 keeps the repository's other files in the commit.
  const Step steps[] = {
      {"GET", "/repos/acme/app", nullptr, 200, R"({"default_branch":"trunk"})"},
      {"GET", "/repos/acme/app/commits/trunk", nullptr, 200, R"({"sha":"h1","commit":{"tree":{"sha":"t0"}}})"},
      {"POST", "/repos/acme/app/git/trees",
       R"({"base_tree":"t0","tree":[{"content":"on: push\n","mode":"100644","path":".github/workflows/release-cut.yml",)"
       R"("type":"blob"},{"content":"# Process\n","mode":"100644","path":"docs/process.md","type":"blob"}]})",
       201, R"({"sha":"t1"})"},
      {"POST", "/repos/acme/app/git/commits", R"({"message":"Set up the delivery process","parents":["h1"],"tree":"t1"})",
       201, R"({"sha":"c1"})"},
      {"POST", "/repos/acme/app/git/refs", R"({"ref":"refs/heads/qor-stavel/0.4","sha":"c1"})", 201,
       R"({"ref":"refs/heads/qor-stavel/0.4"})"},
      {"POST", "/repos/acme/app/pulls",
       R"({"base":"trunk","body":"What it adds.","head":"qor-stavel/0.4","title":"Set up the delivery process"})", 201,
       R"({"number":5,"html_url":"https://github.com/acme/app/pull/5"})"},
  };
  for (const Step& s : steps) {
    auto req = open.next_request("tok");
    ASSERT_TRUE(req) << s.path;
    EXPECT_EQ(req->method, s.method);
    EXPECT_EQ(req->url, std::string("https://api.github.com") + s.path);
    if (s.body) {
      // The body is parsed and written again before it is compared, so differences in spacing do
      // not matter, only its content.
      EXPECT_EQ(json::write(json::parse(req->body).value()), s.body);
      EXPECT_EQ(*req->header("Content-Type"), "application/json");
    }
    // Checked before each answer, the last one included: no address is given out until GitHub has
    // confirmed the pull request.
    EXPECT_FALSE(open.result());
    EXPECT_OK(open.feed(HttpResponse::text(static_cast<std::uint16_t>(s.status), s.answer)));
  }
  EXPECT_FALSE(open.next_request("tok"));
  EXPECT_EQ(open.result(), "https://github.com/acme/app/pull/5");

  // A branch that exists already is GitHub's refusal; the step stays.
  stavel::OpenPr again = stavel::OpenPr::start("acme/app", kPlan).value();
  // Replays the answers up to the commit and stops before the branch is made, so the refusal below
  // meets the object on its fifth step.
  for (const Step& s : steps) {
    if (std::string(s.path) == "/repos/acme/app/git/refs") break;
    EXPECT_OK(again.feed(HttpResponse::text(static_cast<std::uint16_t>(s.status), s.answer)));
  }
  auto exists = again.feed(HttpResponse::text(422, R"({"message":"Reference already exists"})"));
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error().message(), "sync: github 422: Reference already exists");
  // The refs request is offered again. The tree and commit already made are kept, so a retry does
  // not start over.
  EXPECT_EQ(again.next_request("t")->url, "https://api.github.com/repos/acme/app/git/refs");
  EXPECT_FALSE(again.feed(HttpResponse::text(401, "{}")).ok());
}

TEST(StavelOpenPr, RefusesARepositoryOrPlanItCannotOpen) {
  json::Value plan = json::parse(kPlan).value();
  // Changes one member in a copy of the good plan, so each refusal can only come from that member
  // and the cases do not affect each other.
  auto with = [&](const char* key, json::Value v) {
    json::Value p = plan;
    p[key] = std::move(v);
    return json::write(p);
  };
  struct Case {
    std::string repository;
    std::string plan;
    const char* message;
  };
  // Refusals come from start, before any request exists, so a bad plan leaves nothing half made on
  // GitHub. A branch of blanks counts as missing. A file path must be relative, without .. and
  // without empty parts, hence the refusal of a//b.
  const Case cases[] = {
      {"not a repository", kPlan, "owner/name"},
      {"o/r", "{", "not JSON"},
      {"o/r", "{}", "kind"},
      {"o/r", with("branch", " "), "names no branch"},
      {"o/r", with("title", ""), "has no title"},
      {"o/r", with("files", json::Value::array()), "changes no file"},
      {"o/r", with("files", json::Value::array({{{"path", "../x"}, {"content", ""}}})), "not a path inside"},
      {"o/r", with("files", json::Value::array({{{"path", "/etc/x"}, {"content", ""}}})), "not a path inside"},
      {"o/r", with("files", json::Value::array({{{"path", "a//b"}, {"content", ""}}})), "not a path inside"},
  };
  for (const Case& c : cases) {
    auto r = stavel::OpenPr::start(c.repository, c.plan);
    ASSERT_FALSE(r.ok()) << c.plan;
    EXPECT_STREQ(r.error().code(), "invalid_value");
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace orvane
