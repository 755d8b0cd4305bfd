// Web links of items: the links an item shows, one per pull request, and
// the addresses adding one takes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "store/reads.h"
#include "store/time/events.h"
#include "store/items/lookups.h"
#include "store/serving/smart_scores.h"
#include "store/store.h"
#include "store/items/web_links.h"
#include "support/test_store.h"
#include "support/web_links.h"

namespace orvane {
namespace {

using testing::add_item;
using testing::fold;
using testing::J;
using testing::kNow;
using testing::link_json;
using testing::put;
using testing::TestStore;
using testing::text;

// The order of the links is kept, so comparing the result with a list checks their sorting as well
// as which ones are there.
std::vector<std::string> ids_of(const std::vector<WebLink>& links) {
  std::vector<std::string> out;
  for (const WebLink& l : links) out.push_back(l.id);
  return out;
}

// Each attribute after "web_link/" is one stored link. The values cover a null, a bare string, an
// object without a url, an object and an array whose places stand for id, url and title.
TEST(StoreWebLinks, UnreadableValuesAreSkippedAndPrFactsComeFromTheItem) {
  auto t = TestStore();
  add_item(*t, "i1");
  json::Value with_status = link_json("c", "https://example.com/c");
  with_status["pr_status"] = "open";  // the link's own copy is never shown
  put(*t, "i1",
      {{"web_link/a", json::Value()},
       {"web_link/b", text("https://example.com/b")},
       {"web_link/n", J(R"({"id":"n","title":"no url"})")},
       {"web_link/c", with_status},
       {"web_link/d", J(R"(["d","https://example.com/d","Doc",null,null,null])")},
       {"pr_reviews/d", text("approved")},
       {"branch_pr/d", text("")}});
  auto links = web_links::grouped_web_links(*t, "i1");
  // Only c and d can be read as links: a is null, b is plain text and n lacks a url.
  ASSERT_EQ(ids_of(links), (std::vector<std::string>{"c", "d"}));
  // The item has no "pr_status/c" fact, so the "open" inside the link's own value must not come
  // through.
  EXPECT_EQ(links[0].pr_status, std::nullopt);
  EXPECT_EQ(links[1].title, "Doc");
  EXPECT_EQ(links[1].pr_reviews, "approved");
  EXPECT_EQ(links[1].branch_pr, std::nullopt);  // an empty text gives none
  EXPECT_TRUE(web_links::grouped_web_links(*t, "nobody").empty());
}

// L1 and L2 differ in scheme, letter case and the trailing "/files", yet name pull request 7 of
// one repository. L3 has the same number but is an issue, so it must not join them.
TEST(StoreWebLinks, LinksToOnePullRequestShowAsOneWithTheLatestState) {
  auto t = TestStore();
  add_item(*t, "i1");
  fold(*t, "dev-b", 1, kNow - 100, "i1", "web_link/L2", link_json("L2", "https://github.com/Acme/Repo/pull/7"));
  fold(*t, "dev-b", 2, kNow - 100, "i1", "web_link/L1", link_json("L1", "http://github.com/acme/repo/pull/7/files"));
  fold(*t, "dev-b", 3, kNow - 100, "i1", "web_link/L3", link_json("L3", "https://github.com/acme/repo/issues/7"));
  fold(*t, "dev-b", 4, kNow - 100, "i1", "web_link/A0", link_json("A0", "https://example.com"));
  fold(*t, "dev-b", 5, kNow - 90, "i1", "pr_status/L1", text("draft"));
  fold(*t, "dev-b", 6, kNow - 80, "i1", "pr_status/L2", text("merged"));
  fold(*t, "dev-b", 7, kNow - 70, "i1", "pr_reviews/L1", text("changes_requested"));

  auto links = web_links::grouped_web_links(*t, "i1");
  // L2 is folded first, but L1 has the lower id and stands for the pair.
  ASSERT_EQ(ids_of(links), (std::vector<std::string>{"A0", "L1", "L3"}));  // by id, not by group
  EXPECT_EQ(links[1].url, "http://github.com/acme/repo/pull/7/files");
  // "merged" was written for L2 at kNow - 80, after the "draft" for L1 at kNow - 90, so the link
  // shown as L1 takes its state from L2. The review state comes from L1, the only one that has it.
  EXPECT_EQ(links[1].pr_status, "merged");
  EXPECT_EQ(links[1].pr_reviews, "changes_requested");
  EXPECT_EQ(links[2].pr_status, std::nullopt);  // the issue stands on its own
}

TEST(StoreWebLinks, TheItemViewShowsFoldedLinksItsEventWaitsAndItsScore) {
  auto t = TestStore();
  add_item(*t, "i1");
  fold(*t, "dev-b", 1, kNow - 100, "i1", "web_link/L2", link_json("L2", "https://github.com/Acme/Repo/pull/7"));
  fold(*t, "dev-b", 2, kNow - 100, "i1", "web_link/L1", link_json("L1", "http://github.com/acme/repo/pull/7/files"));
  fold(*t, "dev-b", 3, kNow - 90, "i1", "pr_status/L2", text("merged"));
  put(*t, "ev", {{"kind", text("event")}, {"name", text("Launch")}});
  ASSERT_OK(events::wait_for_event(*t, "i1", "ev", 5000));
  ASSERT_OK(smart_scores::set_smart_score(*t, "i1", 64, "Unblocks the launch."));

  auto item = t->get_item("i1");
  ASSERT_TRUE(item.ok()) << item.error().message();
  // Two empty lists would also be equal, so the lines after this pin the actual link and its
  // state. The waits below are checked in the same two steps.
  EXPECT_EQ(item->web_links, web_links::grouped_web_links(*t, "i1"));
  ASSERT_EQ(ids_of(item->web_links), (std::vector<std::string>{"L1"}));
  EXPECT_EQ(item->web_links[0].pr_status, "merged");
  EXPECT_EQ(item->waiting_for, events::event_waits(*t, "i1"));
  ASSERT_EQ(item->waiting_for.size(), 1u);
  EXPECT_EQ(item->waiting_for[0].event, "ev");
  EXPECT_EQ(item->waiting_for[0].offset_ms, 5000);
  ASSERT_TRUE(item->smart_next.has_value());
  EXPECT_EQ(item->smart_next->score, 64);
  EXPECT_EQ(item->smart_next->reason, "Unblocks the launch.");
}

// A null under the key built from owner, repository and number removes the pull request as a
// whole, whatever ids its links have. The key is in lower case and still covers the link written
// with "ACME".
TEST(StoreWebLinks, RemovalUnderThePullRequestKeyHidesEarlierLinksOnly) {
  auto t = TestStore();
  add_item(*t, "i1");
  fold(*t, "dev-b", 1, kNow - 100, "i1", "web_link/L1", link_json("L1", "https://github.com/acme/repo/pull/7"));
  fold(*t, "dev-b", 2, kNow - 90, "i1", "web_link/L2", link_json("L2", "https://github.com/ACME/repo/pull/7"));
  fold(*t, "dev-b", 3, kNow - 90, "i1", "web_link/gh-pr-acme.repo.7", json::Value());
  EXPECT_TRUE(web_links::grouped_web_links(*t, "i1").empty());  // L2 at the same time, lower seq: hidden too
  // The lookup by address has to agree with the item's own list: a hidden link must not lead back
  // to the item.
  EXPECT_TRUE(lookups::find_by_web_link(*t, "https://github.com/acme/repo/pull/7").empty());

  // At kNow - 50 this link is later than the removal at kNow - 90, so the pull request shows
  // again, through L9 alone; L1 and L2 stay hidden.
  fold(*t, "dev-b", 4, kNow - 50, "i1", "web_link/L9", link_json("L9", "https://github.com/acme/repo/pull/7"));
  EXPECT_EQ(ids_of(web_links::grouped_web_links(*t, "i1")), (std::vector<std::string>{"L9"}));
}

// The input is what follows "://" in an address, or none when there is no such part. Only the host
// part counts, up to the path, query or fragment, so "/path" fails because nothing stands before
// its slash. A leading dot, a space and bytes outside ASCII are refused too.
TEST(StoreWebLinks, LinkAuthority) {
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {"example.com:8080/path?q=1", true},
      {"[::1]:8443/x", true},
      {"user@host.example", true},
      {"h_o~s%t-1.example#frag", true},
      {std::nullopt, false},
      {"", false},
      {"/path", false},
      {".example.com", false},
      {"exa mple.com", false},
      {"ex\xC3\xA4mple.com", false},
  };
  for (const auto& [rest, ok] : cases) EXPECT_EQ(store::valid_link_authority(rest), ok) << rest.value_or("<none>");
}

// The accepted and refused lists mark the border from both sides: "MAILTO:ab" and "tel:+1" pass
// while "mailto:a" and "tel:5" are too short, and an orvane address passes for a task but not for
// the settings.
TEST(StoreWebLinks, AddingTakesWebMailPhoneAndOwnItemAddressesOnly) {
  auto t = TestStore();
  add_item(*t, "i1");
  const std::vector<std::string_view> accepted = {
      "  https://example.com:8080/a?b=c  ",
      "HTTP://[2001:db8::1]:80/",
      "https://user@host.example/x",
      "orvane://open/task/TD-7K3F",
      "mailto:someone@example.com",
      "MAILTO:ab",
      "tel:+1",
  };
  for (std::string_view a : accepted) {
    auto r = web_links::add_web_link(*t, "i1", a, std::optional<std::string_view>("  Label "));
    ASSERT_TRUE(r.ok()) << a << ": " << r.error().message();
    // The call returns the new link's id, and the same id ends the attribute name the link is
    // stored under.
    const json::Value* v = reads::value_of(*t, "i1", "web_link/" + *r);
    ASSERT_NE(v, nullptr);
    auto read = json::read<WebLink>(json::In(*v));
    ASSERT_OK(read);
    EXPECT_EQ(read->id, *r);
    EXPECT_EQ(read->url, std::string(trim_white_space(a)));
    EXPECT_EQ(read->title, "Label");
  }
  const std::vector<std::string_view> refused = {
      "javascript:alert(1)", "javascript://example.com/%0Aalert(1)", "file:///etc/passwd", "data:text/html,x",
      "mailto:a", "tel:5", "vbscript://x", "orvane://open/settings", "https://exa mple.com",
      "https://.example.com", "https://", "example.com", "", "1http://example.com",
  };
  for (std::string_view a : refused) {
    auto r = web_links::add_web_link(*t, "i1", a, std::nullopt);
    ASSERT_FALSE(r.ok()) << a;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidValue) << a;
    EXPECT_EQ(r.error().text(), "web_links") << a;
  }
  // A label of nothing but spaces counts as no label: the title is stored as null, not as an empty
  // string.
  auto none = web_links::add_web_link(*t, "i1", "https://example.com", std::optional<std::string_view>("   "));
  ASSERT_OK(none);
  EXPECT_TRUE(reads::value_of(*t, "i1", "web_link/" + *none)->at("title").is_null());
  // The address is a good one here, so the error can only be about the item.
  EXPECT_EQ(web_links::add_web_link(*t, "missing", "https://example.com", std::nullopt).error().kind(),
            ErrorKind::ItemNotFound);
}

}  // namespace
}  // namespace orvane
