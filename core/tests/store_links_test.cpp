// Web links, lookups by short id, link and legacy id, saved views and their
// presets, node state and node requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "base/digest.h"
#include "base/text.h"
#include "log/short_id.h"
#include "model/base_fields.h"
#include "model/links.h"
#include "store/agent_keys.h"
#include "store/comments.h"
#include "store/create.h"
#include "store/events.h"
#include "store/queues.h"
#include "store/views.h"
#include "store/web_links.h"
#include "store/locks.h"
#include "store/lookups.h"
#include "store/participants.h"
#include "store/series.h"
#include "store/serving.h"
#include "store/smart_scores.h"
#include "store/store.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::fold;
using testing::kNow;
using testing::TestStore;
using testing::J;
using testing::put;

// Copies the view into a string of its own, so the JSON value does not depend on the caller's
// buffer.
json::Value text(std::string_view s) { return json::Value(std::string(s)); }

void add_item(Store& s, std::string_view id, std::string_view title = "item") {
  put(s, id, {{"kind", text("item")}, {"type", text("task")}, {"title", text(title)}});
}

// Writes the object form of a link, with an explicit null title. Links can also be stored as an
// array, as the first web link test does.
json::Value link_json(std::string_view id, std::string_view url) {
  json::Value o = json::Value::object();
  o["id"] = std::string(id);
  o["url"] = std::string(url);
  o["title"] = nullptr;
  return o;
}

// Keeps the order of the links, so comparing with a list also checks the sorting. The overload for
// items further down gives a set instead.
std::vector<std::string> ids_of(const std::vector<WebLink>& links) {
  std::vector<std::string> out;
  for (const WebLink& l : links) out.push_back(l.id);
  return out;
}

// ------------------------------------------------------------- web links

TEST(StoreWebLinks, UnreadableValuesAreSkippedAndPrFactsComeFromTheItem) {
  auto t = TestStore();
  add_item(*t, "i1");
  json::Value with_status = link_json("c", "https://example.com/c");
  with_status["pr_status"] = "open";  // the link's own copy is never shown
  // Three of these five links drop out: a is null, b is a bare text and n has no url. The object c
  // and the array d are both readable forms.
  put(*t, "i1",
      {{"web_link/a", json::Value()},
       {"web_link/b", text("https://example.com/b")},
       {"web_link/n", J(R"({"id":"n","title":"no url"})")},
       {"web_link/c", with_status},
       {"web_link/d", J(R"(["d","https://example.com/d","Doc",null,null,null])")},
       {"pr_reviews/d", text("approved")},
       {"branch_pr/d", text("")}});
  auto links = web_links::grouped_web_links(*t, "i1");
  ASSERT_EQ(ids_of(links), (std::vector<std::string>{"c", "d"}));
  // The item has no pr_status/c field, so the "open" inside the link value has no effect.
  EXPECT_EQ(links[0].pr_status, std::nullopt);
  EXPECT_EQ(links[1].title, "Doc");
  EXPECT_EQ(links[1].pr_reviews, "approved");
  EXPECT_EQ(links[1].branch_pr, std::nullopt);  // an empty text gives none
  EXPECT_TRUE(web_links::grouped_web_links(*t, "nobody").empty());
}

// Links are grouped by the pull request they name. Scheme, letter case of owner and repository,
// and a trailing /files make no difference, so L1 and L2 are one group while L3, an issue with the
// same number, is not.
TEST(StoreWebLinks, LinksToOnePullRequestShowAsOneWithTheLatestState) {
  auto t = TestStore();
  add_item(*t, "i1");
  fold(*t, "dev-b", 1, kNow - 100, "i1", "web_link/L2", link_json("L2", "https://github.com/Acme/Repo/pull/7"));
  fold(*t, "dev-b", 2, kNow - 100, "i1", "web_link/L1", link_json("L1", "http://github.com/acme/repo/pull/7/files"));
  fold(*t, "dev-b", 3, kNow - 100, "i1", "web_link/L3", link_json("L3", "https://github.com/acme/repo/issues/7"));
  fold(*t, "dev-b", 4, kNow - 100, "i1", "web_link/A0", link_json("A0", "https://example.com"));
  fold(*t, "dev-b", 5, kNow - 90, "i1", "pr_status/L1", text("draft"));
  // This status is 10 ms newer than the draft on L1, so the group shows "merged" even though the
  // link shown is L1.
  fold(*t, "dev-b", 6, kNow - 80, "i1", "pr_status/L2", text("merged"));
  // Each fact is chosen on its own: the review state comes from L1 while the status comes from L2.
  fold(*t, "dev-b", 7, kNow - 70, "i1", "pr_reviews/L1", text("changes_requested"));

  auto links = web_links::grouped_web_links(*t, "i1");
  // The lowest id stands for its group, so L1 is shown with its own url although L2 was written
  // first.
  ASSERT_EQ(ids_of(links), (std::vector<std::string>{"A0", "L1", "L3"}));  // by id, not by group
  EXPECT_EQ(links[1].url, "http://github.com/acme/repo/pull/7/files");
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
  // The event must exist before the item is made to wait for it.
  put(*t, "ev", {{"kind", text("event")}, {"name", text("Launch")}});
  ASSERT_OK(events::wait_for_event(*t, "i1", "ev", 5000));
  ASSERT_OK(smart_scores::set_smart_score(*t, "i1", 64, "Unblocks the launch."));

  auto item = t->get_item("i1");
  ASSERT_TRUE(item.ok()) << item.error().message();
  // Compared with the functions that compute these parts, so the item view cannot drift from them;
  // the lines after it then pin the actual values.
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

TEST(StoreWebLinks, RemovalUnderThePullRequestKeyHidesEarlierLinksOnly) {
  auto t = TestStore();
  add_item(*t, "i1");
  fold(*t, "dev-b", 1, kNow - 100, "i1", "web_link/L1", link_json("L1", "https://github.com/acme/repo/pull/7"));
  fold(*t, "dev-b", 2, kNow - 90, "i1", "web_link/L2", link_json("L2", "https://github.com/ACME/repo/pull/7"));
  // This key names the pull request itself, as lower-case owner, repository and number, and its
  // null hides the whole group. L1 is 10 ms older; L2 has the same time but seq 2 against 3, so
  // both lose to the removal.
  fold(*t, "dev-b", 3, kNow - 90, "i1", "web_link/gh-pr-acme.repo.7", json::Value());
  EXPECT_TRUE(web_links::grouped_web_links(*t, "i1").empty());  // L2 at the same time, lower seq: hidden too
  // Lookup by address must agree with the display: a removed link no longer leads to its item.
  EXPECT_TRUE(lookups::find_by_web_link(*t, "https://github.com/acme/repo/pull/7").empty());

  // Written 40 ms after the removal, so the same pull request can be linked again without undoing
  // anything.
  fold(*t, "dev-b", 4, kNow - 50, "i1", "web_link/L9", link_json("L9", "https://github.com/acme/repo/pull/7"));
  EXPECT_EQ(ids_of(web_links::grouped_web_links(*t, "i1")), (std::vector<std::string>{"L9"}));
}

// The argument is what follows the scheme's "//", or nothing when there is no such part. A port, a
// bracketed IPv6 host, a user part and a fragment are accepted; an empty host, a leading dot, a
// space and non-ASCII letters are refused.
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

// A successful add returns the new link's id, which is also the end of its field name. That lets
// the test read the stored value directly.
TEST(StoreWebLinks, AddingTakesWebAndOwnItemAddressesOnly) {
  auto t = TestStore();
  add_item(*t, "i1");
  const std::vector<std::string_view> accepted = {
      "  https://example.com:8080/a?b=c  ",
      "HTTP://[2001:db8::1]:80/",
      "https://user@host.example/x",
      "orvane://open/task/TD-7K3F",
  };
  for (std::string_view a : accepted) {
    auto r = web_links::add_web_link(*t, "i1", a, std::optional<std::string_view>("  Label "));
    ASSERT_TRUE(r.ok()) << a << ": " << r.error().message();
    const json::Value* v = t->value_of("i1", "web_link/" + *r);
    ASSERT_NE(v, nullptr);
    auto read = json::read<WebLink>(json::In(*v));
    ASSERT_OK(read);
    EXPECT_EQ(read->id, *r);
    EXPECT_EQ(read->url, std::string(trim_white_space(a)));
    EXPECT_EQ(read->title, "Label");
  }
  // The refusals cover foreign schemes, an orvane address that names no item, hosts that fail the
  // authority check, text without a scheme and a scheme that begins with a digit.
  const std::vector<std::string_view> refused = {
      "javascript:alert(1)", "javascript://example.com/%0Aalert(1)", "file:///etc/passwd", "data:text/html,x",
      "mailto:someone@example.com", "vbscript://x", "orvane://open/settings", "https://exa mple.com",
      "https://.example.com", "https://", "example.com", "", "1http://example.com",
  };
  for (std::string_view a : refused) {
    auto r = web_links::add_web_link(*t, "i1", a, std::nullopt);
    ASSERT_FALSE(r.ok()) << a;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidValue) << a;
    // The error names the item field web_links, not the address that was refused.
    EXPECT_EQ(r.error().text(), "web_links") << a;
  }
  // A label of white space alone is stored as a null title, the same as giving no label.
  auto none = web_links::add_web_link(*t, "i1", "https://example.com", std::optional<std::string_view>("   "));
  ASSERT_OK(none);
  EXPECT_TRUE(t->value_of("i1", "web_link/" + *none)->at("title").is_null());
  // The address is good here, so the error must come from the item and has a different kind from
  // the refusals above.
  EXPECT_EQ(web_links::add_web_link(*t, "missing", "https://example.com", std::nullopt).error().kind(),
            ErrorKind::ItemNotFound);
}

// ------------------------------------------------------------- lookups

// Ids whose full codes begin alike: two sharing their first four code
// characters, and three more whose first characters differ from the
// pair's and from each other.
struct CodedIds {
  std::string a, b;
  std::vector<std::string> single;
};

// Tries item-0, item-1 and so on until two ids share their first four code characters, so the
// tests hold no fixed codes and follow whatever full_code yields.
CodedIds coded_ids() {
  CodedIds out;
  std::map<std::string, std::string> seen;
  for (int i = 0; out.a.empty(); ++i) {
    std::string id = "item-" + std::to_string(i);
    std::string four = short_id::full_code(id).substr(0, 4);
    // emplace does not replace an existing entry, so on a clash it->second is still the earlier
    // id. That one becomes a and the new one b.
    auto [it, fresh] = seen.emplace(four, id);
    if (!fresh) {
      out.a = it->second;
      out.b = id;
    }
  }
  // Starts with the pair's first character, so a single can never begin like the pair. The legacy
  // id test reads singles up to index 2 and therefore needs all three.
  std::set<std::string> firsts = {short_id::full_code(out.a).substr(0, 1)};
  for (const auto& [four, id] : seen) {
    if (out.single.size() == 3) break;
    // insert reports true just for a first character not seen yet, which makes each single differ
    // from the others as well.
    if (firsts.insert(four.substr(0, 1)).second) out.single.push_back(id);
  }
  return out;
}

// An ambiguous or empty answer gives false here, as does a hit on another id, so a test cannot
// pass on the wrong kind of answer.
bool found(const ShortIdLookup& l, std::string_view id) {
  auto* f = std::get_if<ShortIdLookup::Found>(&l.v);
  return f && f->id == id;
}
bool not_found(const ShortIdLookup& l) { return std::holds_alternative<ShortIdLookup::NotFound>(l.v); }

TEST(StoreLookup, ShortIdsAreMatchedOnTheirCodeWhateverThePrefixAndCase) {
  auto t = TestStore();
  const CodedIds ids = coded_ids();
  for (const std::string& id : ids.single) add_item(*t, id);
  add_item(*t, ids.a);
  add_item(*t, ids.b);
  const std::string one = ids.single[0];
  // Five characters are enough to be unique here, because no other item in this store has a code
  // with the same first character.
  const std::string code = short_id::full_code(one).substr(0, 5);
  const std::string lower = ascii_lower(code);

  for (const std::string& typed : {"TD-" + code, "td-" + lower, " XYZ-" + code + " ", code, lower})
    EXPECT_TRUE(found(lookups::find_by_short_id(*t, typed), one)) << typed;
  // Fewer than four code characters name nothing, with or without prefix.
  for (const std::string& typed : {"TD-" + code.substr(0, 3), code.substr(0, 3), code.substr(0, 1), std::string(),
                                   std::string("  "), std::string("TD-"), std::string("-")})
    EXPECT_TRUE(not_found(lookups::find_by_short_id(*t, typed))) << "[" << typed << "]";
  // Both codes begin with the typed four: ambiguous, never the first hit.
  const std::string shared = short_id::full_code(ids.a).substr(0, 4);
  // The shared four characters are long enough to search with but fit both items, so the answer
  // carries both ids, sorted, and leaves the choice to the caller.
  auto amb = lookups::find_by_short_id(*t, "TD-" + shared);
  auto* a = std::get_if<ShortIdLookup::Ambiguous>(&amb.v);
  ASSERT_NE(a, nullptr);
  std::vector<std::string> both = {ids.a, ids.b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(a->ids, both);
  // What is typed must be the beginning of a full code; one character beyond its end matches
  // nothing instead of being cut off.
  EXPECT_TRUE(not_found(lookups::find_by_short_id(*t, short_id::full_code(one) + "2")));  // longer than a full code

  // A deleted item leaves the search, so the four characters that were ambiguous now name the
  // remaining item, and the deleted one cannot be reached even by its full code.
  put(*t, ids.b, {{"deleted", json::Value(true)}});
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, "TD-" + shared), ids.a));
  EXPECT_TRUE(not_found(lookups::find_by_short_id(*t, short_id::full_code(ids.b))));
}

TEST(StoreLookup, LegacyIdsAndAddresses) {
  auto t = TestStore();
  const CodedIds ids = coded_ids();
  const std::string page = ids.single[0], imported = ids.single[1], other = ids.single[2];
  add_item(*t, page);
  add_item(*t, imported);
  add_item(*t, other);
  // Six characters of the first item's code become a legacy id of the second one, which creates a
  // clash between the two kinds of id.
  const std::string page_code = short_id::full_code(page).substr(0, 6);
  // A legacy id that reads like another item's short id wins over it.
  put(*t, imported, {{"legacy_id/ENG-12", json::Value(true)}, {"legacy_id/TD-" + page_code, json::Value(true)}});

  // Read as a short id this would name page; the legacy id is an exact match, apart from letter
  // case, and takes precedence.
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, "td-" + ascii_lower(page_code)), imported));
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, " eng-12 "), imported));
  // The legacy id is taken out of the Linear address, and the title after it plays no part.
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, "https://linear.app/acme/issue/ENG-12/some-title"), imported));
  // Five characters are not the six-character legacy id, so the search falls through to the short
  // code and finds page.
  EXPECT_TRUE(found(
      lookups::find_by_short_id(*t, links::item_url(ItemType::Task, "TD-" + page_code.substr(0, 5), "A title")), page));
  // An ordinary web address holds no id, so it finds nothing and raises no error.
  EXPECT_TRUE(not_found(lookups::find_by_short_id(*t, "https://example.com/docs/page")));
  EXPECT_EQ(lookups::find_by_legacy_id(*t, "ENG-12"), std::vector<std::string>{imported});
  EXPECT_TRUE(lookups::find_by_legacy_id(*t, "ENG-13").empty());

  // Two items with one legacy id are ambiguous; a deleted one is left out.
  put(*t, other, {{"legacy_id/ENG-12", json::Value(true)}});
  EXPECT_TRUE(std::holds_alternative<ShortIdLookup::Ambiguous>(lookups::find_by_short_id(*t, "ENG-12").v));
  // Deleting one of the two owners settles the ambiguity, as it does for short ids.
  put(*t, other, {{"deleted", json::Value(true)}});
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, "ENG-12"), imported));
}

// White space and trailing slashes go, and scheme and host become lower case, accented letters
// included. Path, query and fragment keep their case. Without a scheme no host is recognised, so
// "Example.COM/Path/" loses just its slash.
TEST(StoreLookup, NormalisedAddresses) {
  // The pairs of quotes inside the escaped texts end a hex escape: C and c are hex digits and
  // would otherwise be read as part of the byte before them.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"  HTTPS://Example.COM/Path/To?Q=A#F//  ", "https://example.com/Path/To?Q=A#F"},
      {"https://example.com/", "https://example.com"},
      {"https://EXAMPLE.com", "https://example.com"},
      {"https://\xC3\x89""COLE.example/\xC3\x89t\xC3\xA9", "https://\xC3\xA9""cole.example/\xC3\x89t\xC3\xA9"},
      {"Example.COM/Path/", "Example.COM/Path"},
      {"///", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(store::norm_link_url(in), out) << in;
}

// Items come back by age and not by the order of the writes: late is folded first, but early
// carries the time 40 ms before it.
TEST(StoreLookup, ItemsAreFoundByAnyOfTheirLinksOldestFirst) {
  auto t = TestStore();
  fold(*t, "dev-b", 1, kNow - 50, "late", "kind", text("item"));
  fold(*t, "dev-b", 2, kNow - 90, "early", "kind", text("item"));
  fold(*t, "dev-b", 3, kNow - 90, "gone", "kind", text("item"));
  fold(*t, "dev-b", 4, kNow - 40, "late", "web_link/x", link_json("x", "https://example.com/Page"));
  fold(*t, "dev-b", 5, kNow - 40, "early", "web_link/y", link_json("y", "HTTPS://EXAMPLE.com/Page/"));
  fold(*t, "dev-b", 6, kNow - 40, "gone", "web_link/z", link_json("z", "https://example.com/Page"));
  // The deletion comes after the link was added, so the link is still stored and the lookup itself
  // has to leave the item out.
  fold(*t, "dev-b", 7, kNow - 40, "gone", "deleted", json::Value(true));
  fold(*t, "dev-b", 8, kNow - 40, "late", "web_link/p2", link_json("p2", "https://github.com/acme/repo/pull/9"));
  fold(*t, "dev-b", 9, kNow - 40, "late", "web_link/p1", link_json("p1", "https://github.com/Acme/Repo/pull/9"));
  // A link value read from the store may hold text that is no web address; it can still be looked
  // up, with its case kept.
  fold(*t, "dev-b", 10, kNow - 40, "early", "web_link/plain", link_json("plain", "notes/Local Doc"));
  fold(*t, "dev-b", 11, kNow - 40, "late", "legacy_id/ENG-3", json::Value(true));

  using V = std::vector<std::string>;
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://example.com/Page"), (V{"early", "late"}));
  EXPECT_TRUE(lookups::find_by_web_link(*t, "https://example.com/page").empty());  // the path keeps its case
  // Each of the links folded into one pull request, and any other spelling.
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://github.com/acme/repo/pull/9"), V{"late"});
  // The item shows one link for this pull request, yet the spelling that is folded away must find
  // it too.
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://github.com/Acme/Repo/pull/9"), V{"late"});
  EXPECT_EQ(lookups::find_by_web_link(*t, "http://github.com/ACME/repo/pull/9/files"), V{"late"});
  EXPECT_TRUE(lookups::find_by_web_link(*t, "https://github.com/acme/repo/issues/9").empty());
  EXPECT_EQ(lookups::find_by_web_link(*t, "  notes/Local Doc/ "), V{"early"});
  EXPECT_TRUE(lookups::find_by_web_link(*t, "notes/local doc").empty());
  // This item has no such web link. It is found through its legacy id ENG-3, taken from the
  // address without regard to case.
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://linear.app/acme/issue/eng-3/title"), V{"late"});
}

// ------------------------------------------------------------- views and presets

const queues::Preset& preset(std::string_view name) {
  for (const queues::Preset& p : queues::queue_presets())
    if (p.name == name) return p;
  // Throwing makes a misspelt name end the test at once, and leaves no need for a null result in
  // the callers.
  throw std::runtime_error("no preset");
}

TEST(StoreViews, PresetsAsShipped) {
  const auto& presets = queues::queue_presets();
  ASSERT_EQ(presets.size(), 4u);
  // Each pair gives a preset's name and how many former texts it has. The former texts matter
  // because stored views that hold one are still recognised.
  const std::vector<std::pair<std::string_view, std::size_t>> shape = {
      {"whats_next", 1}, {"decisions", 3}, {"refinement", 8}, {"take_stock", 1}};
  std::set<std::string> texts;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_EQ(presets[i].name, shape[i].first);
    EXPECT_EQ(presets[i].former.size(), shape[i].second);
    // Presets are recognised by their text, so no text, current or former, may occur twice;
    // otherwise one view could match two presets.
    EXPECT_TRUE(texts.insert(presets[i].text).second);
    for (const std::string& f : presets[i].former) EXPECT_TRUE(texts.insert(f).second);
    // The first paragraph, a blank line, then one step a line from 0.
    auto para = presets[i].text.find("\n\n");
    ASSERT_NE(para, std::string::npos);
    EXPECT_EQ(presets[i].text.substr(para + 2, 3), "0. ");
    // A second blank line would split the steps, so the one after the opening paragraph must be
    // the last.
    EXPECT_EQ(presets[i].text.find("\n\n", para + 2), std::string::npos);
  }
  // rfind with position 0 can match just at the start, so this is a test for the beginning of the
  // text.
  EXPECT_EQ(preset("whats_next").text.rfind("What's next (prochaine t\xC3\xA2""che, quoi faire maintenant): ", 0), 0u);
  EXPECT_NE(preset("refinement").text.find("\n   A `## Post deploy` checkbox is the exception"), std::string::npos);
  EXPECT_NE(preset("decisions").text.find("\n6. Keep going, item after item,"), std::string::npos);
  const std::string& stock = preset("take_stock").text;
  // Takes the first 41 characters of the last line, which also pins the number of the last step.
  EXPECT_EQ(stock.substr(stock.rfind('\n') + 1, 41), "4. This is a read-only portrait: do not l");
}

TEST(StoreViews, ReadingFollowsPresetsByTheirCurrentOrFormerText) {
  auto t = TestStore();
  const auto& decisions = preset("decisions");
  fold(*t, "dev-b", 1, kNow - 100, "v1", "kind", text("view"));
  // White space around the text is ignored in the match, so this still counts as a former
  // decisions text. The view then shows the current text, while time, author and device come from
  // this write.
  fold(*t, "dev-b", 2, kNow - 90, "v1", "protocol", text("  \n" + decisions.former[1] + "\n\t "), "ana");
  auto v = views::view(*t, "v1");
  EXPECT_EQ(v.protocol, decisions.text);
  EXPECT_EQ(v.protocol_preset, "decisions");
  EXPECT_EQ(v.protocol_at, kNow - 90);
  EXPECT_EQ(v.protocol_by, "ana");
  EXPECT_EQ(v.protocol_device, "dev-b");

  std::string changed = " " + decisions.former[1];
  // Changing a single word makes the text the view's own. The replace relies on "Decisions" being
  // in the former text; if find fails, replace throws.
  changed.replace(changed.find("Decisions"), 9, "Choices");
  fold(*t, "dev-b", 3, kNow - 80, "v1", "protocol", text(changed));
  v = views::view(*t, "v1");
  EXPECT_EQ(v.protocol, changed);  // the view's own text, untrimmed
  EXPECT_EQ(v.protocol_preset, std::nullopt);

  // A blank text counts as no protocol, and its time goes with it. The view remains, but it is no
  // longer a queue.
  fold(*t, "dev-b", 4, kNow - 70, "v1", "protocol", text(" \n "));
  v = views::view(*t, "v1");
  EXPECT_EQ(v.protocol, std::nullopt);
  EXPECT_EQ(v.protocol_at, std::nullopt);
  EXPECT_TRUE(views::list_queues(*t).empty());
  EXPECT_EQ(views::list_views(*t).size(), 1u);

  // The current text of every preset is followed as well.
  std::uint64_t seq = 10;
  for (const queues::Preset& p : queues::queue_presets()) {
    ++seq;
    fold(*t, "dev-b", seq, kNow - 60 + static_cast<std::int64_t>(seq), "v1", "protocol", text(p.text));
    EXPECT_EQ(views::view(*t, "v1").protocol_preset, std::string(p.name));
  }
}

TEST(StoreViews, FieldsFallBackSilently) {
  auto t = TestStore();
  // The unknown type discards the whole filter and the unknown sort falls back to Order. Neither
  // makes the view unreadable.
  put(*t, "v1", {{"kind", text("view")}, {"filter", J(R"({"type":"nonsense"})")}, {"sort", text("sideways")}});
  auto v = views::view(*t, "v1");
  EXPECT_EQ(v.name, "");
  EXPECT_EQ(v.filter, Filter{});
  EXPECT_EQ(v.sort, Sort::Order);
  EXPECT_EQ(v.order, "");
  EXPECT_EQ(v.group, std::nullopt);
  // Later writes replace these two fields and leave the kind alone, so the same view now reads
  // properly.
  put(*t, "v1", {{"filter", J(R"({"decision_needed":true,"refined":false})")}, {"sort", text("due_desc")}});
  v = views::view(*t, "v1");
  EXPECT_TRUE(v.filter.decision_needed);
  // refined has three states: unset, true and false. The explicit false has to come through as a
  // value.
  EXPECT_EQ(v.filter.refined, false);
  EXPECT_EQ(v.sort, Sort::DueDesc);
  json::Value j = v.to_json();
  // Members without a value are written as null and still count, so the size stays the same
  // whatever the view holds.
  EXPECT_EQ(j.size(), 11u);
  EXPECT_EQ(j.at("sort"), "due_desc");
  EXPECT_TRUE(j.at("protocol_preset").is_null());
}

TEST(StoreViews, ListingAndLookupByIdOrName) {
  auto t = TestStore();
  put(*t, "v-b", {{"kind", text("view")}, {"name", text("Triage")}, {"order", text("a1")}});
  put(*t, "v-a",
      {{"kind", text("view")}, {"name", text("triage")}, {"order", text("a1")}, {"protocol", text("Work it.")}});
  put(*t, "v-c",
      {{"kind", text("view")}, {"name", text("Old")}, {"order", text("a0")}, {"deleted", json::Value(true)}});
  put(*t, "v-d", {{"kind", text("view")}, {"name", text("\xC3\x89T\xC3\x89")}, {"order", text("a0")}});

  std::vector<std::string> order;
  for (const SavedView& v : views::list_views(*t)) order.push_back(v.id);
  // v-d comes first with order a0. v-a and v-b share a1, and v-a precedes v-b although "Triage"
  // sorts before "triage" by bytes. The deleted v-c is left out.
  EXPECT_EQ(order, (std::vector<std::string>{"v-d", "v-a", "v-b"}));
  ASSERT_EQ(views::list_queues(*t).size(), 1u);
  EXPECT_EQ(views::list_queues(*t)[0].id, "v-a");

  // Two views match this name once it is trimmed and case is ignored; the first in list order is
  // taken.
  EXPECT_EQ(views::queue(*t, "  TRIAGE ")->id, "v-a");
  // An id works as well as a name, and the view found need not have a protocol.
  EXPECT_EQ(views::queue(*t, "v-b")->id, "v-b");
  EXPECT_EQ(views::queue(*t, "\xC3\xA9t\xC3\xA9")->id, "v-d");
  // A deleted view is reported exactly like one that never existed.
  auto missing = views::queue(*t, "v-c");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "queue");
  EXPECT_EQ(missing.error().detail(), "no view v-c (see list_views)");
}

TEST(StoreViews, CreatingViewsAndQueues) {
  auto t = TestStore();
  Filter f;
  f.decision_needed = true;
  EXPECT_EQ(views::create_view_in(*t, "   ", f, Sort::Due, std::nullopt).error().detail(), "empty name");
  EXPECT_EQ(views::create_view_in(*t, "X", f, Sort::Due, std::optional<std::string_view>("g-none")).error().text(),
            "group");
  // Taken before the refused call, so a view written first and checked afterwards would show up as
  // a longer log.
  const std::size_t before = t->log().size();
  auto blank = views::create_queue_in(*t, "Q", f, Sort::Due, std::nullopt, " \n ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "protocol");
  EXPECT_EQ(blank.error().detail(), "a queue needs its protocol");
  EXPECT_EQ(t->log().size(), before);  // nothing written on a refusal

  auto first = views::create_view_in(*t, "  Mine  ", f, Sort::Due, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Giving a preset's text makes the new queue follow that preset, as the protocol_preset check
  // below shows; no separate name is passed.
  auto second = views::create_queue_in(*t, "Decide", Filter{}, Sort::Priority, std::nullopt, preset("decisions").text);
  ASSERT_TRUE(second.ok()) << second.error().message();
  SavedView v = views::view(*t, *first);
  EXPECT_EQ(v.name, "Mine");
  EXPECT_EQ(v.filter, f);
  EXPECT_EQ(v.sort, Sort::Due);
  EXPECT_FALSE(v.order.empty());
  EXPECT_EQ(v.protocol, std::nullopt);
  SavedView q = views::view(*t, *second);
  EXPECT_EQ(q.protocol_preset, "decisions");
  EXPECT_EQ(q.protocol_by, t->current_author());
  // Order keys are compared as text, and a new view gets a key that sorts after the existing one.
  EXPECT_LT(v.order, q.order);

  ASSERT_OK(views::set_view_protocol(*t, *first, std::optional<std::string_view>("Do this.")));
  EXPECT_EQ(views::view(*t, *first).protocol, "Do this.");
  ASSERT_OK(views::set_view_protocol(*t, *first, std::optional<std::string_view>("  ")));
  // Clearing writes a null over the old value, so the field still exists in the store while the
  // view reads as having no protocol.
  EXPECT_TRUE(t->value_of(*first, "protocol")->is_null());
  EXPECT_FALSE(views::view(*t, *first).protocol);
  EXPECT_EQ(views::set_view_protocol(*t, "nothing", std::nullopt).error().kind(), ErrorKind::InvalidValue);
}

TEST(StoreViews, AgentsKeepOffItemsThatAreNotTheirs) {
  auto t = TestStore();
  testing::add_participant(*t, "p-human", "Ana", "human");
  testing::add_participant(*t, "p-agent", "Bot", "agent");
  testing::add_participant(*t, "p-service", "Sync", "service");
  EXPECT_TRUE(participants::is_service(*t, "p-service"));
  EXPECT_FALSE(participants::is_service(*t, "p-agent"));
  // An unknown id counts as no service; the queue tests show that it is treated as an agent.
  EXPECT_FALSE(participants::is_service(*t, "nobody"));

  struct Case {
    std::vector<std::string> open_decisions;
    std::optional<bool> item_refined;
    std::optional<std::string> assignee;
    std::optional<bool> queue_refined;
    bool may;
  };
  // An open decision bars the agent, and so does an assignee known to be human. An item marked
  // refined = false is barred unless the queue itself asks for refined = false. An unset refined
  // mark and an unknown assignee bar nothing.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt, std::nullopt, true},
      {{"c1"}, std::nullopt, std::nullopt, std::nullopt, false},
      {{}, false, std::nullopt, std::nullopt, false},
      {{}, false, std::nullopt, true, false},
      {{}, false, std::nullopt, false, true},
      {{}, true, std::nullopt, std::nullopt, true},
      {{}, std::nullopt, "p-human", std::nullopt, false},
      {{}, std::nullopt, "p-agent", std::nullopt, true},
      {{}, std::nullopt, "not-a-participant", std::nullopt, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The item is built in memory and not stored; the store serves to look up the assignee.
    Item item;
    item.open_decisions = cases[i].open_decisions;
    item.refined = cases[i].item_refined;
    item.assignee = cases[i].assignee;
    EXPECT_EQ(views::agent_may_take_queue_item(*t, cases[i].queue_refined, item), cases[i].may) << "case " << i;
  }
}

// Queue items as a participant would be served them, and the queues that
// help refine a ticket.
struct QueueFixture {
  testing::TestStore t = TestStore();
  std::string project, free_task, human_task, decision_task, outside, milestone, ticket;

  std::string create(ItemType type, std::string title, std::vector<std::string> projects = {},
                     std::optional<std::string> assignee = std::nullopt) {
    BaseFields f;
    f.title = std::move(title);
    f.projects = std::move(projects);
    f.assignee = std::move(assignee);
    auto r = create::create_item_with(*t, type, f);
    // ASSERT macros return without a value and cannot be used in a function that returns one.
    // EXPECT records the failure and the caller gets an empty id.
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : std::string();
  }

  // The order matters: the assignment and the decision name p-human, and the tasks and the
  // milestone need the project's id.
  QueueFixture() {
    testing::add_participant(*t, "p-human", "Ana", "human");
    testing::add_participant(*t, "p-agent", "Bot", "agent");
    testing::add_participant(*t, "p-service", "Sync", "service");
    project = create(ItemType::Project, "Site");
    free_task = create(ItemType::Task, "Free", {project});
    human_task = create(ItemType::Task, "Ana's", {project}, "p-human");
    decision_task = create(ItemType::Task, "Undecided", {project});
    EXPECT_OK(comments::request_decision(*t, decision_task, "p-human", "Which colour?"));
    // Belongs to no project, so it appears just in queues read without a project.
    outside = create(ItemType::Task, "Elsewhere");
    milestone = create(ItemType::Milestone, "M1", {project});
    ticket = create(ItemType::Ticket, "Draft ticket");
  }
};

// Gives a set, because the tests that use it check which items are offered and not their order.
std::set<std::string> ids_of(const std::vector<Item>& items) {
  std::set<std::string> out;
  for (const Item& i : items) out.insert(i.id);
  return out;
}

TEST(StoreQueues, ItemsAsEachParticipantWouldBeServedThem) {
  QueueFixture q;
  auto& t = q.t;
  ASSERT_OK(views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them."));
  Filter decisions;
  decisions.decision_needed = true;
  ASSERT_OK(views::create_queue_in(*t, "Decide", decisions, Sort::Order, std::nullopt, "Decide them."));

  // Views the fixture's own string, which lives as long as the test.
  const std::optional<std::string_view> project(q.project);
  // The queue is named in lower case here, so the lookup by name is exercised too.
  auto human = queues::queue_items_for_participant(*t, t->caller(), "work", project, "p-human");
  ASSERT_TRUE(human.ok()) << human.error().message();
  EXPECT_EQ(ids_of(*human), (std::set<std::string>{q.free_task, q.human_task, q.decision_task}));
  auto agent = queues::queue_items_for_participant(*t, t->caller(), "Work", project, "p-agent");
  // The agent loses Ana's task and the undecided one, following the rules of
  // agent_may_take_queue_item.
  EXPECT_EQ(ids_of(*agent), (std::set<std::string>{q.free_task}));
  auto stranger = queues::queue_items_for_participant(*t, t->caller(), "Work", project, "p-nobody");
  EXPECT_EQ(ids_of(*stranger), (std::set<std::string>{q.free_task}));  // served as an agent
  // A queue that asks for items with an open decision lifts that bar, so the agent gets the very
  // task that "Work" kept from it.
  auto decide = queues::queue_items_for_participant(*t, t->caller(), "Decide", std::nullopt, "p-agent");
  EXPECT_EQ(ids_of(*decide), (std::set<std::string>{q.decision_task}));
  auto everything = queues::queue_items_for_participant(*t, t->caller(), "Work", std::nullopt, "p-human");
  EXPECT_TRUE(ids_of(*everything).count(q.outside));
  EXPECT_FALSE(ids_of(*everything).count(q.milestone));
  // A service gets an empty list and not an error, although the queue exists.
  EXPECT_TRUE(queues::queue_items_for_participant(*t, t->caller(), "Work", std::nullopt, "p-service")->empty());
  EXPECT_EQ(queues::queue_items_for_participant(*t, t->caller(), "Nope", std::nullopt, "p-human").error().detail(),
            "no view Nope (see list_views)");
  // The lists above were made for other participants; the caller must not be left reading as one
  // of them.
  EXPECT_EQ(t->caller().context_reader(), std::nullopt);  // untouched
}

TEST(StoreQueues, RefinementQueues) {
  QueueFixture q;
  auto& t = q.t;
  Filter unrefined;
  unrefined.refined = false;
  Filter tasks;
  tasks.type = ItemType::Task;
  auto work = views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them.");
  auto refine = views::create_queue_in(*t, "Refine", unrefined, Sort::Order, std::nullopt, "Refine them.");
  auto only_tasks = views::create_queue_in(*t, "Tasks", tasks, Sort::Order, std::nullopt, "Do them.");
  ASSERT_OK(work);
  ASSERT_OK(refine);
  ASSERT_OK(only_tasks);
  ASSERT_OK(views::create_view_in(*t, "Plain", tasks, Sort::Order, std::nullopt));  // no protocol: no queue
  Caller me;
  // Makes me the store's caller while this object lives. It is declared after me and so ends
  // before it.
  const Store::Acting acting = t->acting(me);
  me.set_author("p-agent");
  auto names = [](const std::vector<SavedView>& views) {
    std::vector<std::string> out;
    for (const SavedView& v : views) out.push_back(v.name);
    return out;
  };
  using V = std::vector<std::string>;
  // "Refine" asks for unrefined items and is not named for this task, while "Plain" holds tasks
  // but has no protocol and so is no queue.
  EXPECT_EQ(names(queues::refinement_queues(*t, t->caller(), q.outside)), (V{"Work", "Tasks"}));
  // "Work" has an empty filter and is named for a milestone too, although serving that queue
  // leaves milestones out; the type filter removes "Tasks".
  EXPECT_EQ(names(queues::refinement_queues(*t, t->caller(), q.milestone)), (V{"Work"}));
  // With no item to match against, the answer turns round: just the queue that asks for unrefined
  // items is named.
  EXPECT_EQ(names(queues::refinement_queues(*t, t->caller(), "no-such-item")), (V{"Refine"}));
  EXPECT_EQ(t->caller().author(), "p-agent");  // untouched
}

// ------------------------------------------------------------- serving views and queues

std::vector<std::string> served_ids(const std::vector<serving::Suggestion>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.item.id);
  return out;
}

// With no_lock set, serving changes nothing, so a test can ask repeatedly and compare results.
serving::WhatsNextOptions looking() {
  serving::WhatsNextOptions o;
  o.no_lock = true;
  return o;
}

TEST(StoreServeView, EachParticipantIsServedWhatItMayTake) {
  QueueFixture q;
  auto& t = q.t;
  ASSERT_OK(views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them."));
  Filter decisions;
  decisions.decision_needed = true;
  ASSERT_OK(views::create_queue_in(*t, "Decide", decisions, Sort::Order, std::nullopt, "Decide them."));
  const std::optional<std::string_view> in_project(q.project), anywhere;
  using V = std::vector<std::string>;
  // With assigned_only set, the first queue shrinks from three items to the one assigned to
  // p-human. The last row has no project, so the project itself, the outside task and the ticket
  // appear as well.
  struct Case {
    const char* queue;
    const char* participant;
    std::optional<std::string_view> project;
    bool assigned_only;
    V expected;
  } cases[] = {
      {"Work", "p-human", in_project, false, {q.free_task, q.human_task, q.decision_task}},
      {"Work", "p-human", in_project, true, {q.human_task}},
      {"Work", "p-agent", in_project, false, {q.free_task}},
      {"Work", "p-nobody", in_project, false, {q.free_task}},  // served as an agent
      {"Work", "p-service", in_project, false, {}},
      {"Decide", "p-agent", in_project, false, {q.decision_task}},
      {"Work", "p-agent", anywhere, false, {q.project, q.free_task, q.outside, q.ticket}},  // no milestone
  };
  const std::size_t before = t->log().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " " + c.participant);
    auto view = views::queue(*t, c.queue);
    ASSERT_OK(view);
    auto served = serving::serve_view(*t, *view, c.participant, c.project, looking(), c.assigned_only);
    ASSERT_TRUE(served.ok()) << served.error().message();
    EXPECT_EQ(served_ids(*served), c.expected);
    for (std::size_t i = 0; i < served->size(); ++i) {
      // Ranks count from 1 over the items actually served, so items passed over leave no gaps.
      EXPECT_EQ((*served)[i].reason, "rank " + std::to_string(i + 1) + " in the queue " + view->name);
      EXPECT_FALSE((*served)[i].item.lock.has_value());
    }
  }
  EXPECT_EQ(t->log().size(), before);  // looking locks nothing
  EXPECT_EQ(t->caller().context_reader(), std::nullopt);

  auto missing = serving::queue_next(*t, "Nope", "p-human", std::nullopt, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(), "no view Nope (see list_views)");
  // The default options would take a lock, but a service is served nothing, so there is nothing to
  // lock and the log stays as it was.
  auto service = serving::queue_next(*t, "Work", "p-service", std::nullopt, {});
  ASSERT_OK(service);
  EXPECT_TRUE(service->empty());
  EXPECT_EQ(t->log().size(), before);
}

TEST(StoreServeView, QueueNextLocksTheFirstItemOnlyAndPassesOverOthersLocks) {
  QueueFixture q;
  auto& t = q.t;
  ASSERT_OK(views::create_queue_in(*t, "Work", Filter{}, Sort::Order, std::nullopt, "Work them."));
  const std::optional<std::string_view> in_project(q.project);
  // A person at 23:30 local time, two hours east of UTC: locked until the
  // local midnight half an hour later. Another device holds the first item.
  const std::int64_t day = 86'400'000, hour = 3'600'000;
  // Whole days since the epoch plus five give a UTC midnight; two hours less is midnight at UTC+2,
  // which is 22:00 UTC.
  const std::int64_t midnight = (kNow / day + 5) * day - 2 * hour;
  // Half an hour before that midnight, 21:30 UTC or 23:30 local time, so a lock until midnight
  // cannot be mistaken for one of an hour.
  t.clock->set(midnight - hour / 2);
  fold(*t, "dev-z", 1, midnight - hour, q.free_task, "lock_by", text("lock:elsewhere"));
  // The other device's lock runs an hour past midnight, so it still holds at the time set above
  // and the free task is passed over.
  fold(*t, "dev-z", 2, midnight - hour, q.free_task, "lock_until", json::Value(midnight + hour));
  serving::WhatsNextOptions human;
  human.utc_offset_min = 120;
  auto served = serving::queue_next(*t, "work", "p-human", in_project, human);
  ASSERT_TRUE(served.ok()) << served.error().message();
  ASSERT_EQ(served_ids(*served), (std::vector<std::string>{q.human_task, q.decision_task}));
  const auto& first = served->front();
  ASSERT_TRUE(first.item.lock.has_value());
  // The end follows utc_offset_min: with an offset of 0 the local midnight would be two hours
  // later.
  EXPECT_EQ(first.item.lock->until, midnight);
  EXPECT_EQ(first.reason, "rank 1 in the queue Work · locked for you (lock " + first.item.lock->code + ")");
  EXPECT_EQ(served->back().reason, "rank 2 in the queue Work");
  EXPECT_FALSE(served->back().item.lock.has_value());
  // Read again from the store, to show that the second item is unlocked there and not just in the
  // answer.
  EXPECT_FALSE(t->get_item(q.decision_task)->lock.has_value());

  // This store's own lock does not keep it from the person; an agent gets
  // an hour.
  auto again = serving::queue_next(*t, "Work", "p-human", in_project, looking());
  ASSERT_OK(again);
  EXPECT_EQ(served_ids(*again).front(), q.human_task);
  Filter all;
  ASSERT_OK(views::create_queue_in(*t, "Any", all, Sort::Order, std::nullopt, "Take them."));
  // Releases the lock the first call took for the person, so the agent's request starts without
  // it.
  ASSERT_OK(locks::release_lock(*t, q.human_task, std::nullopt));
  auto agent = serving::queue_next(*t, "Any", "p-agent", std::nullopt, {});
  ASSERT_TRUE(agent.ok()) << agent.error().message();
  ASSERT_FALSE(agent->empty());
  ASSERT_TRUE(agent->front().item.lock.has_value());
  // An agent's lock is a plain hour from now and may run across midnight, unlike the person's.
  EXPECT_EQ(agent->front().item.lock->until, t->now() + hour);
}

TEST(StoreServeView, OnlyTheOccurrenceItsSeriesServesIsServed) {
  auto t = TestStore();
  testing::add_participant(*t, "p-human", "Ana", "human");
  const json::Value daily = J(R"({"interval":1,"unit":"day","base":"due"})");
  const json::Value due = J("{\"start\":" + std::to_string(kNow) + ",\"end\":" + std::to_string(kNow) + "}");
  // Two open items of one series, as two devices can leave them: the later
  // occurrence is the one served.
  put(*t, "a-first", {{"kind", text("item")}, {"type", text("task")}, {"title", text("Water")},
                      {"recurrence", daily}, {"due", due}});
  put(*t, "b-next", {{"kind", text("item")}, {"type", text("task")}, {"title", text("Water")},
                     {"recurrence", daily}, {"due", due}, {"previous", text("a-first")},
                     {"occurrence", json::Value(1)}});
  put(*t, "c-plain", {{"kind", text("item")}, {"type", text("task")}, {"title", text("Other")}});
  // Checked first, because the test says nothing unless both items belong to one series. The
  // previous field of b-next ties it to a-first.
  ASSERT_EQ(series::series_key(*t, "b-next"), series::series_key(*t, "a-first"));
  auto id = views::create_queue_in(*t, "All", Filter{}, Sort::Order, std::nullopt, "Work them.");
  ASSERT_OK(id);
  auto served = serving::serve_view(*t, views::view(*t, *id), "p-human", std::nullopt, looking(), false);
  ASSERT_TRUE(served.ok()) << served.error().message();
  // a-first is still open but gives way to occurrence 1 of its series; c-plain has no series and
  // is unaffected.
  EXPECT_EQ(served_ids(*served), (std::vector<std::string>{"b-next", "c-plain"}));
  // Browsing the queue applies no series rule.
  EXPECT_EQ(ids_of(*queues::queue_items_for_participant(*t, t->caller(), "All", std::nullopt, "p-human")),
            (std::set<std::string>{"a-first", "b-next", "c-plain"}));
}

TEST(StoreServeView, AWhatsNextViewKeepsTheFeedsReasonsInItsOwnOrder) {
  QueueFixture q;
  auto& t = q.t;
  Filter feed;
  feed.whats_next = true;
  auto id = views::create_view_in(*t, "Now", feed, Sort::Title, std::nullopt);
  ASSERT_TRUE(id.ok()) << id.error().message();
  const SavedView view = views::view(*t, *id);
  // Computed with the same options and time as the call below, so the view can be compared entry
  // by entry.
  const auto expected = serving::serving_feed(*t, t->caller(), "p-human", looking(), t->now());
  // With an empty feed the loop below would check nothing.
  ASSERT_FALSE(expected.empty());
  auto served = serving::serve_view(*t, view, "p-human", std::nullopt, looking(), false);
  ASSERT_TRUE(served.ok()) << served.error().message();
  ASSERT_EQ(served->size(), expected.size());
  std::vector<std::string> titles;
  for (const auto& e : *served) {
    titles.push_back(e.item.title);
    // Entries are matched by id, since the view sorts by title and the feed has its own order.
    auto from_feed = std::find_if(expected.begin(), expected.end(), [&](const auto& f) { return f.item.id == e.item.id; });
    ASSERT_NE(from_feed, expected.end());
    EXPECT_EQ(e.reason, from_feed->reason + " · view Now");
  }
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
}

TEST(StoreServeView, HeartbeatServesTheChosenViewOrWhatsNext) {
  QueueFixture q;
  auto& t = q.t;
  // The name and the protocol speak of decisions, but the filter is empty, so the queue draws on
  // ordinary work.
  auto work = views::create_queue_in(*t, "Decide", Filter{}, Sort::Order, std::nullopt, preset("decisions").text);
  ASSERT_OK(work);
  Caller me;
  const Store::Acting acting = t->acting(me);
  me.set_author("someone-else");

  // No view chosen: what's next with the whats_next preset.
  auto plain = serving::heartbeat(*t, "p-human", looking());
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_FALSE(plain->view.has_value());
  EXPECT_EQ(plain->protocol, preset("whats_next").text);
  EXPECT_EQ(plain->preset, "whats_next");
  // Without a chosen view the heartbeat must serve the same items in the same order as whats_next.
  EXPECT_EQ(served_ids(plain->entries), served_ids(*serving::whats_next(*t, "p-human", looking())));

  // Only agents run a heartbeat: a person's choice is no heartbeat view.
  put(*t, "p-human", {{"heartbeat_view", text(*work)}});
  EXPECT_FALSE(serving::heartbeat_view_id(*t, "p-human").has_value());

  put(*t, "p-agent", {{"heartbeat_view", text(*work)}});
  // The same field that was ignored on the person takes effect on the agent, so the participant's
  // type decides.
  EXPECT_EQ(serving::heartbeat_view_id(*t, "p-agent"), *work);
  const serving::WhatsNextOptions mine = looking();
  auto chosen = serving::heartbeat(*t, "p-agent", mine);
  ASSERT_TRUE(chosen.ok()) << chosen.error().message();
  ASSERT_TRUE(chosen->view.has_value());
  EXPECT_EQ(chosen->view->id, *work);
  EXPECT_EQ(chosen->preset, "decisions");
  EXPECT_EQ(chosen->protocol, preset("decisions").text);
  // The agent is served the view's work it may take: never a person's
  // task nor one that waits for a decision.
  const auto entries = served_ids(chosen->entries);
  auto has = [&entries](const std::string& id) { return std::find(entries.begin(), entries.end(), id) != entries.end(); };
  EXPECT_TRUE(has(q.free_task));
  EXPECT_FALSE(has(q.human_task));
  EXPECT_FALSE(has(q.decision_task));
  EXPECT_EQ(t->caller().author(), "someone-else");  // untouched

  // A deleted or foreign heartbeat view counts as none.
  put(*t, *work, {{"deleted", json::Value(true)}});
  EXPECT_FALSE(serving::heartbeat_view_id(*t, "p-agent").has_value());
  // This id exists but belongs to a task, so the kind is checked and not just whether the id can
  // be found.
  put(*t, "p-agent", {{"heartbeat_view", text(q.free_task)}});
  EXPECT_FALSE(serving::heartbeat_view_id(*t, "p-agent").has_value());
  // An unusable choice falls back to what's next and does not fail the heartbeat.
  EXPECT_EQ(serving::heartbeat(*t, "p-agent", looking())->preset, "whats_next");
}

// ------------------------------------------------------------- nodes

const std::vector<std::string> kCatalogue = {"whats_next", "get_item", "comment", "mark_done"};

TEST(StoreNodes, GrantedTools) {
  struct Case {
    const char* granted;
    const char* removed;
    const char* tools;
    std::vector<std::string> want;
  };
  // A readable granted list wins outright and keeps even a tool outside the catalogue. Next, a
  // non-empty removed list gives the catalogue without those tools. After that comes the tools
  // list in its own order, less unknown names. With none of these the whole catalogue is given.
  // Values of the wrong form count as absent.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, kCatalogue},
      {R"(["gone_tool","comment"])", R"(["comment"])", R"(["get_item"])", {"gone_tool", "comment"}},
      {nullptr, R"(["comment"])", R"(["get_item"])", {"whats_next", "get_item", "mark_done"}},
      {nullptr, R"([])", R"(["mark_done","nope","get_item"])", {"mark_done", "get_item"}},
      {nullptr, R"([])", nullptr, kCatalogue},
      {R"([1,2])", nullptr, R"("mark_done")", kCatalogue},
      {nullptr, R"({"a":1})", R"(["comment"])", {"comment"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto val = [](const char* s) { return s ? std::optional<json::Value>(J(s)) : std::nullopt; };
    // The locals own the parsed values, because granted_tools_of takes plain pointers to them.
    auto g = val(cases[i].granted), r = val(cases[i].removed), o = val(cases[i].tools);
    EXPECT_EQ(store::nodes::granted_tools_of(kCatalogue, g ? &*g : nullptr, r ? &*r : nullptr, o ? &*o : nullptr),
              cases[i].want)
        << "case " << i;
  }
}

TEST(StoreNodes, NodeStateReadsKeysAndWindow) {
  auto t = TestStore();
  // A node with nothing stored gives an empty state that still carries its name, not an error.
  NodeState empty = agent_keys::node_state(*t, "box", kCatalogue);
  EXPECT_EQ(empty.node, "box");
  EXPECT_TRUE(empty.keys.empty());
  EXPECT_EQ(empty.enroll_until, std::nullopt);
  EXPECT_EQ(empty.enroll_participant, std::nullopt);
  EXPECT_EQ(empty.enroll_kind, std::nullopt);
  EXPECT_EQ(empty.mcp_url, std::nullopt);

  // The state of node "box" is kept under the id "node:box", with each key in a field of its own.
  put(*t, "node:box",
      {{"agent_key/k2", J(R"({"name":"B","created_ms":5,"granted_tools":["comment"],"kind":"person",
                                  "participant":"p1","last_used_ms":18446744073709551615})")},
       {"agent_key/k1", J(R"({"name":"A","created_ms":5,"kind":"robot","last_used_ms":-7})")},
       {"agent_key/k0", J(R"({"name":"C","created_ms":18446744073709551615})")},
       {"agent_key/gone", json::Value()},
       {"agent_key/noname", J(R"({"created_ms":1})")},
       {"enroll_until", J("-5")},
       {"enroll_participant", text("p1")},
       {"enroll_kind", text("shared")},
       {"mcp_url", text("https://box.example/mcp")}});
  NodeState st = agent_keys::node_state(*t, "box", kCatalogue);
  // Five keys are stored. The null one counts as revoked and the one without a name is unreadable,
  // which leaves three, sorted by creation time and then id.
  ASSERT_EQ(st.keys.size(), 3u);
  EXPECT_EQ(st.keys[0].id, "k0");  // created_ms too large reads as 0
  EXPECT_EQ(st.keys[0].created_ms, 0);
  EXPECT_EQ(st.keys[0].granted_tools, kCatalogue);
  EXPECT_EQ(st.keys[1].id, "k1");  // same millisecond as k2: by id
  // "robot" is no known kind; the key is kept and its kind is left unset.
  EXPECT_EQ(st.keys[1].kind, std::nullopt);
  EXPECT_EQ(st.keys[1].last_used_ms, -7);
  EXPECT_EQ(st.keys[2].id, "k2");
  EXPECT_EQ(st.keys[2].kind, KeyKind::Person);
  EXPECT_EQ(st.keys[2].participant, "p1");
  // The stored number does not fit a signed 64-bit integer. Here that gives no value, while
  // created_ms falls back to 0 so that the key can still be sorted.
  EXPECT_EQ(st.keys[2].last_used_ms, std::nullopt);
  EXPECT_EQ(st.keys[2].granted_tools, std::vector<std::string>{"comment"});
  // Negative times are passed on unchanged, as with last_used_ms above.
  EXPECT_EQ(st.enroll_until, -5);
  EXPECT_EQ(st.enroll_participant, "p1");
  EXPECT_EQ(st.enroll_kind, KeyKind::Shared);
  EXPECT_EQ(st.mcp_url, "https://box.example/mcp");

  put(*t, "node:box", {{"agent_key/k2", json::Value()}});  // revoked
  EXPECT_EQ(agent_keys::node_state(*t, "box", kCatalogue).keys.size(), 2u);
}

TEST(StoreNodes, RequestsReadPerAction) {
  auto t = TestStore();
  const std::string digest = digest::sha256_hex("the key itself");
  using R = std::vector<std::pair<std::string, json::Value>>;
  // Adds the three fields the requests share, then the ones of the action, and writes them in one
  // put.
  auto request = [&](const std::string& id, std::string_view action, R members) {
    R rows = {{"kind", text("node_request")}, {"node", text("box")}, {"action", text(action)}};
    for (auto& m : members) rows.push_back(std::move(m));
    put(*t, id, std::move(rows));
  };
  // The participant is a number and not a text. It is optional, so it is dropped and the request
  // is still read.
  request("r-open", "open_enrollment",
          {{"minutes", J("-3")}, {"participant", J("7")}, {"key_kind", text("agent")}});
  // Minutes as text makes the whole request unreadable, unlike the bad participant above.
  request("r-open-bad", "open_enrollment", {{"minutes", text("10")}});
  request("r-close", "close_enrollment", {});
  request("r-add", "add_key",
          {{"name", text("Laptop")}, {"key_sha256", text(digest)}, {"removed_tools", J(R"(["comment"])")},
           {"participant", text("p1")}, {"key_kind", text("person")}});
  request("r-add-nodigest", "add_key", {{"name", text("Laptop")}});
  request("r-add-clear", "add_key", {{"name", text("Laptop")}, {"key_sha256", text("orv_live_s3cr3t")}});
  // Just the lower-case hex form counts as a digest, so the same digest in capitals is refused.
  request("r-add-upper", "add_key", {{"name", text("Laptop")}, {"key_sha256", text(ascii_upper(digest))}});
  request("r-bind", "bind_connection", {{"key_id", text("k1")}});
  request("r-revoke", "revoke_key", {{"key_id", text("k1")}});
  request("r-tools", "set_key_tools",
          {{"key_id", text("k1")}, {"tools", J(R"(["comment"])")}, {"removed_tools", J(R"([])")}});
  request("r-rename", "rename_key", {{"key_id", text("k1")}, {"name", text("New")}});
  request("r-rename-bad", "rename_key", {{"key_id", text("k1")}});
  request("r-other", "reboot", {});
  put(*t, "r-nonode", {{"kind", text("node_request")}, {"action", text("close_enrollment")}});
  // Has node and action, but its kind is view; the kind alone must keep it from being read as a
  // request.
  put(*t, "r-notkind", {{"kind", text("view")}, {"node", text("box")}, {"action", text("close_enrollment")}});

  namespace na = node_actions;
  auto open = agent_keys::node_request(*t, "r-open", kCatalogue);
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<na::OpenEnrollment>(open->action), (na::OpenEnrollment{-3, std::nullopt, KeyKind::Agent}));
  EXPECT_EQ(open->node, "box");
  EXPECT_EQ(open->by, t->current_author());
  EXPECT_EQ(open->at, kNow);
  auto add = agent_keys::node_request(*t, "r-add", kCatalogue);
  ASSERT_TRUE(add);
  // The removed list is already applied: the four tools of the catalogue without "comment" leave
  // these three.
  EXPECT_EQ(std::get<na::AddKey>(add->action),
            (na::AddKey{"Laptop", {"whats_next", "get_item", "mark_done"}, digest, "p1", KeyKind::Person}));
  EXPECT_EQ(store::nodes::action_word(add->action), "add_key");
  EXPECT_EQ(std::get<na::BindConnection>(agent_keys::node_request(*t, "r-bind", kCatalogue)->action),
            (na::BindConnection{"k1", std::nullopt}));
  EXPECT_EQ(std::get<na::RevokeKey>(agent_keys::node_request(*t, "r-revoke", kCatalogue)->action), na::RevokeKey{"k1"});
  // set_key_tools passes no allow-list: an empty removed list gives the catalogue.
  EXPECT_EQ(std::get<na::SetKeyTools>(agent_keys::node_request(*t, "r-tools", kCatalogue)->action),
            (na::SetKeyTools{"k1", kCatalogue}));
  EXPECT_EQ(std::get<na::RenameKey>(agent_keys::node_request(*t, "r-rename", kCatalogue)->action),
            (na::RenameKey{"k1", "New"}));
  EXPECT_TRUE(std::holds_alternative<na::CloseEnrollment>(agent_keys::node_request(*t, "r-close", kCatalogue)->action));
  // Anything but a digest in key_sha256 may be a key in the clear: unreadable.
  for (const char* id : {"r-open-bad", "r-add-nodigest", "r-add-clear", "r-add-upper", "r-rename-bad", "r-other",
                         "r-nonode", "r-notkind", "missing"})
    EXPECT_FALSE(agent_keys::node_request(*t, id, kCatalogue)) << id;

  put(*t, "r-close", {{"result", text("done")}});
  auto closed = agent_keys::node_request(*t, "r-close", kCatalogue);
  // The text "done" is not a readable result, yet result_at is set from that write, so the two
  // members must be read separately.
  EXPECT_EQ(closed->result, std::nullopt);
  EXPECT_EQ(closed->result_at, t->log().winner("r-close", "result")->ts);
  // An unknown member in a result is ignored; the rest is read as usual.
  put(*t, "r-revoke", {{"result", J(R"({"ok":true,"message":"key k1 revoked","extra":1})")}});
  EXPECT_EQ(agent_keys::node_request(*t, "r-revoke", kCatalogue)->result,
            (NodeResult{true, "key k1 revoked", std::nullopt}));
}

TEST(StoreNodes, OnlyPeopleAndThisDeviceGetRequestsCarriedOut) {
  auto t = TestStore("dev-a");
  testing::add_participant(*t, "p-ana", "Ana", "human");
  testing::add_participant(*t, "p-old", "Old", "human");
  testing::add_participant(*t, "p-bot", "Bot", "agent");
  // Archived after being added as a human, so the type alone would still let this person's
  // requests through.
  put(*t, "p-old", {{"archived", json::Value(true)}});
  put(*t, "p-typeless", {{"kind", text("participant")}, {"name", text("No type")}});
  // Each request takes three sequence numbers built from n, such as 11 to 13 for n = 1, so no two
  // writes of dev-b clash. The last argument of fold is the author who is judged below.
  auto req = [&](std::uint64_t n, std::string id, std::int64_t at, std::string by, std::string node = "box") {
    fold(*t, "dev-b", n * 10 + 1, at, id, "kind", text("node_request"), by);
    fold(*t, "dev-b", n * 10 + 2, at, id, "node", text(node), by);
    fold(*t, "dev-b", n * 10 + 3, at, id, "action", text("close_enrollment"), by);
  };
  req(1, "r-ana-2", kNow - 10, "p-ana");
  req(2, "r-ana-1", kNow - 10, "p-ana");
  req(3, "r-ana-0", kNow - 20, "p-ana");
  req(4, "r-self", kNow - 30, "access_point:dev-a");
  req(5, "r-bot", kNow - 30, "p-bot");
  req(6, "r-old", kNow - 30, "p-old");
  req(7, "r-peer", kNow - 30, "access_point:dev-b");
  req(8, "r-stranger", kNow - 30, "p-unknown");
  req(9, "r-typeless", kNow - 30, "p-typeless");
  req(10, "r-elsewhere", kNow - 30, "p-ana", "other-box");
  // The result marks this request as carried out. Its author is allowed, so the result is what
  // keeps it from being applied again.
  fold(*t, "dev-b", 200, kNow - 5, "r-ana-0", "result", J(R"({"ok":true,"message":"enrollment window closed"})"));

  std::vector<std::string> newest_first;
  for (const NodeRequest& r : agent_keys::node_requests(*t, "box", kCatalogue)) newest_first.push_back(r.id);
  // The list holds requests of any author, finished ones included, but not those for another node.
  // Equal times are ordered by id from the highest down.
  EXPECT_EQ(newest_first, (std::vector<std::string>{"r-ana-2", "r-ana-1", "r-ana-0", "r-typeless", "r-stranger",
                                                     "r-self", "r-peer", "r-old", "r-bot"}));
  std::vector<std::string> to_apply;
  for (const NodeRequest& r : agent_keys::node_requests_to_apply(*t, "box", kCatalogue)) to_apply.push_back(r.id);
  // The order is reversed for carrying out: oldest first and, at equal times, lowest id first. The
  // agent, the archived person, the other device, the unknown author and the participant without a
  // type are left out.
  EXPECT_EQ(to_apply, (std::vector<std::string>{"r-self", "r-ana-1", "r-ana-2"}));
}

}  // namespace
}  // namespace orvane
