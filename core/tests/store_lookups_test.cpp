// Lookups of items by short id, legacy id and web link.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/text.h"
#include "log/short_id.h"
#include "model/links.h"
#include "store/items/lookups.h"
#include "store/store.h"
#include "store/items/web_links.h"
#include "support/test_store.h"
#include "support/web_links.h"

namespace orvane {
namespace {

using testing::add_item;
using testing::fold;
using testing::kNow;
using testing::link_json;
using testing::put;
using testing::TestStore;
using testing::text;

// Ids whose full codes begin alike: two sharing their first four code
// characters, and three more whose first characters differ from the
// pair's and from each other.
struct CodedIds {
  // The search meets a first and b later. Only a stays in the map of codes seen, because b is the
  // id whose insertion was refused.
  std::string a, b;
  std::vector<std::string> single;
};

// Numbers ids item-0, item-1 and so on until one repeats the first four code characters of an
// earlier id. The pair therefore depends on what short_id::full_code returns, and no id is written
// down here that a change to the code would make stale.
CodedIds coded_ids() {
  CodedIds out;
  std::map<std::string, std::string> seen;
  for (int i = 0; out.a.empty(); ++i) {
    std::string id = "item-" + std::to_string(i);
    std::string four = short_id::full_code(id).substr(0, 4);
    // emplace leaves an existing entry alone and returns it, so on a collision it->second is still
    // the earlier id.
    auto [it, fresh] = seen.emplace(four, id);
    if (!fresh) {
      out.a = it->second;
      out.b = id;
    }
  }
  // Starting with the pair's first character keeps any single id from sharing it. A code typed for
  // a single id then cannot match the pair, and the shared four cannot match a single id. The map
  // entry for a is skipped for the same reason.
  std::set<std::string> firsts = {short_id::full_code(out.a).substr(0, 1)};
  for (const auto& [four, id] : seen) {
    if (out.single.size() == 3) break;
    // insert reports false for a first character already taken, so each id kept here opens with a
    // new one.
    if (firsts.insert(four.substr(0, 1)).second) out.single.push_back(id);
  }
  return out;
}

// get_if gives null when the result holds another alternative, so an ambiguous or empty result
// reads as false here and does not throw.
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
  // Five characters are above the minimum of four and still short of the full code, so this tests
  // a prefix match and not an exact one.
  const std::string code = short_id::full_code(one).substr(0, 5);
  const std::string lower = ascii_lower(code);

  // The prefix need not be TD: XYZ is accepted as well, and so are surrounding spaces, lower case
  // and a bare code.
  for (const std::string& typed : {"TD-" + code, "td-" + lower, " XYZ-" + code + " ", code, lower})
    EXPECT_TRUE(found(lookups::find_by_short_id(*t, typed), one)) << typed;
  // Fewer than four code characters name nothing, with or without prefix.
  for (const std::string& typed : {"TD-" + code.substr(0, 3), code.substr(0, 3), code.substr(0, 1), std::string(),
                                   std::string("  "), std::string("TD-"), std::string("-")})
    EXPECT_TRUE(not_found(lookups::find_by_short_id(*t, typed))) << "[" << typed << "]";
  // Both codes begin with the typed four: ambiguous, never the first hit.
  const std::string shared = short_id::full_code(ids.a).substr(0, 4);
  auto amb = lookups::find_by_short_id(*t, "TD-" + shared);
  auto* a = std::get_if<ShortIdLookup::Ambiguous>(&amb.v);
  ASSERT_NE(a, nullptr);
  std::vector<std::string> both = {ids.a, ids.b};
  // The expected ids are sorted as strings because the order of generation can differ: item-10 is
  // made after item-9 but sorts before it.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(a->ids, both);
  EXPECT_TRUE(not_found(lookups::find_by_short_id(*t, short_id::full_code(one) + "2")));  // longer than a full code

  // Deleting b leaves a as the one live match, so the same four characters turn from ambiguous
  // into found. The full code of b, which matched b exactly, now finds nothing.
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
  // Six characters are used for the legacy id below, so that a shorter prefix of the same code can
  // still be typed to reach page.
  const std::string page_code = short_id::full_code(page).substr(0, 6);
  // A legacy id that reads like another item's short id wins over it.
  put(*t, imported, {{"legacy_id/ENG-12", json::Value(true)}, {"legacy_id/TD-" + page_code, json::Value(true)}});

  EXPECT_TRUE(found(lookups::find_by_short_id(*t, "td-" + ascii_lower(page_code)), imported));
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, " eng-12 "), imported));
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, "https://linear.app/acme/issue/ENG-12/some-title"), imported));
  // The address carries five code characters while the legacy id has six. It therefore does not
  // equal the legacy id, and the lookup goes on to match page by its code.
  EXPECT_TRUE(found(
      lookups::find_by_short_id(*t, links::item_url(ItemType::Task, "TD-" + page_code.substr(0, 5), "A title")), page));
  EXPECT_TRUE(not_found(lookups::find_by_short_id(*t, "https://example.com/docs/page")));
  EXPECT_EQ(lookups::find_by_legacy_id(*t, "ENG-12"), std::vector<std::string>{imported});
  EXPECT_TRUE(lookups::find_by_legacy_id(*t, "ENG-13").empty());

  // Two items with one legacy id are ambiguous; a deleted one is left out.
  put(*t, other, {{"legacy_id/ENG-12", json::Value(true)}});
  EXPECT_TRUE(std::holds_alternative<ShortIdLookup::Ambiguous>(lookups::find_by_short_id(*t, "ENG-12").v));
  put(*t, other, {{"deleted", json::Value(true)}});
  EXPECT_TRUE(found(lookups::find_by_short_id(*t, "ENG-12"), imported));
}

TEST(StoreLookup, NormalisedAddresses) {
  // Scheme and host are lowered, accented letters included, while path, query and fragment keep
  // their case. Outer spaces and trailing slashes go. Text without a scheme has no host to lower,
  // so Example.COM/Path/ loses just its slash. The literals are split after \x89 and \xA9 because
  // a hex escape would otherwise take the following C or c as another digit.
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

TEST(StoreLookup, ItemsAreFoundByAnyOfTheirLinksOldestFirst) {
  auto t = TestStore();
  // The creation times make early older than late although it is folded second, so the expected
  // order does not follow the order of writing.
  fold(*t, "dev-b", 1, kNow - 50, "late", "kind", text("item"));
  fold(*t, "dev-b", 2, kNow - 90, "early", "kind", text("item"));
  fold(*t, "dev-b", 3, kNow - 90, "gone", "kind", text("item"));
  // These two spellings differ in the case of scheme and host and in the final slash, so both
  // normalise to the same address.
  fold(*t, "dev-b", 4, kNow - 40, "late", "web_link/x", link_json("x", "https://example.com/Page"));
  fold(*t, "dev-b", 5, kNow - 40, "early", "web_link/y", link_json("y", "HTTPS://EXAMPLE.com/Page/"));
  // This item carries the matching link too, but the next fact deletes it, so it must be missing
  // from the results.
  fold(*t, "dev-b", 6, kNow - 40, "gone", "web_link/z", link_json("z", "https://example.com/Page"));
  fold(*t, "dev-b", 7, kNow - 40, "gone", "deleted", json::Value(true));
  // Both links name one pull request in different case on the same item. The lookups below must
  // still list late once.
  fold(*t, "dev-b", 8, kNow - 40, "late", "web_link/p2", link_json("p2", "https://github.com/acme/repo/pull/9"));
  fold(*t, "dev-b", 9, kNow - 40, "late", "web_link/p1", link_json("p1", "https://github.com/Acme/Repo/pull/9"));
  fold(*t, "dev-b", 10, kNow - 40, "early", "web_link/plain", link_json("plain", "notes/Local Doc"));
  // No web link holds the Linear address looked up at the end. It is resolved through this legacy
  // id, although the address spells it in lower case.
  fold(*t, "dev-b", 11, kNow - 40, "late", "legacy_id/ENG-3", json::Value(true));

  using V = std::vector<std::string>;
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://example.com/Page"), (V{"early", "late"}));
  EXPECT_TRUE(lookups::find_by_web_link(*t, "https://example.com/page").empty());  // the path keeps its case
  // Each of the links folded into one pull request, and any other spelling.
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://github.com/acme/repo/pull/9"), V{"late"});
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://github.com/Acme/Repo/pull/9"), V{"late"});
  // Another scheme, other letter case and a trailing /files still lead to the same pull request,
  // whereas issues/9 in the next check does not.
  EXPECT_EQ(lookups::find_by_web_link(*t, "http://github.com/ACME/repo/pull/9/files"), V{"late"});
  EXPECT_TRUE(lookups::find_by_web_link(*t, "https://github.com/acme/repo/issues/9").empty());
  EXPECT_EQ(lookups::find_by_web_link(*t, "  notes/Local Doc/ "), V{"early"});
  EXPECT_TRUE(lookups::find_by_web_link(*t, "notes/local doc").empty());
  EXPECT_EQ(lookups::find_by_web_link(*t, "https://linear.app/acme/issue/eng-3/title"), V{"late"});
}

}  // namespace
}  // namespace orvane
