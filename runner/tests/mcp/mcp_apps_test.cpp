// The small helpers the MCP layer and the address allowlist call.
#include "mcp/mcp_apps.h"
#include "support/ok.h"

#include <gtest/gtest.h>

#include "support/json_text.h"
#include "support/test_store.h"

namespace orvane::runner {
namespace {

using testing::J;

// Three lookups of increasing strictness over the same id: the item itself, its JSON value for the
// views, and the card built from a tool's arguments. Deletion separates the first from the other
// two.
TEST(McpApps, ItemLookupsTakeOnlyATextId) {
  testing::TestStore s;
  const std::string id = testing::make(*s, ItemType::Task, "Look me up");
  const std::string gone = testing::make(*s, ItemType::Task, "Gone");
  ASSERT_OK(s->w1(gone, "deleted", true));

  auto found = item_from_json_id(*s, json::Value(id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "Look me up");
  auto value = item_value_of_id(*s, json::Value(id));
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["title"], "Look me up");

  // A deleted item is found, but the views never get it.
  auto deleted = item_from_json_id(*s, json::Value(gone));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->title, "Gone");
  EXPECT_TRUE(deleted->deleted);
  EXPECT_FALSE(item_value_of_id(*s, json::Value(gone)));
  EXPECT_FALSE(item_card_of_args(*s, json::Value{{"id", gone}}));

  // The one-item view's content: the item's card under "item".
  auto card = item_card_of_args(*s, json::Value{{"id", id}});
  ASSERT_TRUE(card);
  EXPECT_EQ(card->first, id);
  ASSERT_TRUE(card->second.is_object() && card->second.size() == 1u);
  // The card must be exactly what item_view_payload makes of the item's value, so both ways to a
  // view show the same content.
  EXPECT_TRUE(json::equal(card->second["item"], *item_view_payload(*s, *value)));

  // A number, a null and an unknown id all end in an empty result, not an error; so do arguments
  // that are a list instead of an object.
  for (const json::Value& bad : {J("5"), J("null"), json::Value("no-such-item")}) {
    EXPECT_FALSE(item_from_json_id(*s, bad)) << json::write(bad);
    EXPECT_FALSE(item_value_of_id(*s, bad)) << json::write(bad);
    EXPECT_FALSE(item_card_of_args(*s, json::Value{{"id", bad}})) << json::write(bad);
  }
  EXPECT_FALSE(item_card_of_args(*s, J("[]")));
}

TEST(McpApps, RangeEntries) {
  struct Case {
    std::string_view entry;
    std::optional<IpFamily> family;
    unsigned length = 0;
  };
  // IPv4 wins when both prefixes are usable. A v4 value that isn't text is passed over for the v6
  // one, whose surrounding spaces are trimmed. Length 129 is refused because an IPv6 address has
  // 128 bits.
  for (const Case& c : {Case{R"({"ipv4Prefix":"10.0.0.0/8","ipv6Prefix":"2001:db8::/32"})", IpFamily::V4, 8},
                        Case{R"({"ipv4Prefix":7,"ipv6Prefix":" 2001:db8::/32 "})", IpFamily::V6, 32},
                        Case{R"({"ipv6Prefix":"2001:db8::/129"})", std::nullopt},
                        Case{R"({"ipv4Prefix":"bad"})", std::nullopt}, Case{R"({})", std::nullopt},
                        Case{R"("10.0.0.0/8")", std::nullopt}}) {
    auto p = ip_prefix_from_json(J(c.entry));
    // Stops the test on a mismatch, so the comparisons below never read an empty optional.
    ASSERT_EQ(p.has_value(), c.family.has_value()) << c.entry;
    if (!p) continue;
    EXPECT_EQ(p->family, *c.family) << c.entry;
    EXPECT_EQ(p->length, c.length) << c.entry;
  }
}

TEST(McpApps, HeldPullRequestDetails) {
  struct Case {
    std::string_view item;
    std::optional<std::string_view> details;
  };
  // What follows "open:held:" is split at line breaks. One break at the end adds no entry, but an
  // empty line in the middle does: "a", "", "b". Without a url the key remains, as null.
  // "open:heldx" shows that a matching beginning is not enough.
  for (const Case& c : {Case{R"({"pr_status":"open:held","url":"u"})", R"({"missing":[],"url":"u"})"},
                        Case{R"({"pr_status":"open:held:a\nb\n","url":"u"})", R"({"missing":["a","b"],"url":"u"})"},
                        Case{R"({"pr_status":"open:held:","url":"u"})", R"({"missing":[],"url":"u"})"},
                        Case{R"({"pr_status":"open:held:a\n\nb"})", R"({"missing":["a","","b"],"url":null})"},
                        Case{R"({"pr_status":"open:heldx","url":"u"})", std::nullopt},
                        Case{R"({"pr_status":"open","url":"u"})", std::nullopt},
                        Case{R"({"pr_status":"merged","url":"u"})", std::nullopt},
                        Case{R"({"pr_status":null,"url":"u"})", std::nullopt}, Case{R"("open:held")", std::nullopt}}) {
    auto d = held_pr_details(J(c.item));
    ASSERT_EQ(d.has_value(), c.details.has_value()) << c.item;
    if (d) {
      EXPECT_EQ(json::write(*d), *c.details) << c.item;
    }
  }
}

TEST(McpApps, ReleaseMessageAnswerCarriesOnlyTheText) {
  // There is no structuredContent, and the message counts as an ordinary answer, not as an error.
  EXPECT_EQ(json::write(release_message_answer("the release has no candidate yet")),
            R"({"content":[{"text":"the release has no candidate yet","type":"text"}],"isError":false})");
}

}  // namespace
}  // namespace orvane::runner
