// Suggestions withdrawn by the change that makes them moot, in the same
// operation; the folds and scores that search and the rules compare with.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/fold_text.h"
#include "base/text.h"
#include "store/items/comments.h"
#include "store/items/field_edits.h"
#include "store/activity/learning.h"
#include "store/items/retype.h"
#include "store/activity/search.h"
#include "store/serving/smart_scores.h"
#include "store/items/status.h"
#include "store/activity/suggestions.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using namespace testing;

// Drives a store through edits and checks what follows from them: which suggestions get withdrawn
// and why, what the next search finds, which priority pairs are asked. The suggestion tests file
// proposals with one helper and read them back with another, which joins state and automatic
// reason as "withdrawn/field_changed", or gives the bare state when no reason is stored. The last
// tests need no store and pin text folds, compact keys and term scores by example.
std::string state_of(const Store& s, const std::string& id) {
  auto got = suggestions::get_suggestion(s, id);
  EXPECT_OK(got);
  if (!got.ok()) return "";
  json::Value v = got->to_json();
  return v["state"].get<std::string>() + (v["auto"].is_null() ? "" : "/" + v["auto"].get<std::string>());
}

// Files the suggestion as participant-robo, which the test adds first, and returns its id. A
// refusal is recorded as a test failure and gives an empty id instead of stopping the test.
std::string suggest(Store& s, std::string_view item, std::string_view field, json::Value value) {
  auto id = suggestions::suggest_change(s, item, "participant-robo", field, value, "because");
  EXPECT_OK(id);
  return id.ok() ? *id : std::string();
}

TEST(StoreSuggestions, TheChangeThatMakesThemMootWithdrawsThem) {
  TestStore t;
  add_participant(*t, "participant-robo", "Robo", "agent");
  const std::string item = make(*t, ItemType::Task, "Call the bank");
  const std::string title = suggest(*t, item, "title", json::Value("Call the bank today"));
  const std::string minutes = suggest(*t, item, "estimated_minutes", json::Value(20));
  const std::string type = suggest(*t, item, "type", json::Value("bug"));

  ItemUpdate u;
  u.title = FieldEdit<std::string>::set("Call the bank at nine");
  // The new title differs from the suggested one, so it is the change of the field that withdraws,
  // not a match with the proposal. Suggestions on other fields stay pending.
  ASSERT_OK(field_edits::update_item(*t, item, u));
  EXPECT_EQ(state_of(*t, title), "withdrawn/field_changed");
  EXPECT_EQ(state_of(*t, minutes), "pending");

  // Writing the same value again changes nothing, so nothing is withdrawn.
  ItemUpdate same;
  same.title = u.title;
  ASSERT_OK(field_edits::update_item(*t, item, same));
  EXPECT_EQ(state_of(*t, type), "pending");

  // Closing also reaches the pending suggestions on fields it does not touch, here minutes and
  // type.
  ASSERT_OK(status::set_status(*t, item, "done"));
  EXPECT_EQ(state_of(*t, minutes), "withdrawn/item_closed");
  EXPECT_EQ(state_of(*t, type), "withdrawn/item_closed");

  const std::string other = make(*t, ItemType::Task, "Pay rent");
  const std::string kind = suggest(*t, other, "type", json::Value("ticket"));
  const std::string status = suggest(*t, other, "status", json::Value("in_progress"));
  ASSERT_OK(retype::change_type(*t, other, ItemType::Bug));
  EXPECT_EQ(state_of(*t, kind), "withdrawn/field_changed");
  EXPECT_EQ(state_of(*t, status), "pending");

  ASSERT_OK(field_edits::delete_item(*t, other));
  EXPECT_EQ(state_of(*t, status), "withdrawn/item_deleted");
}

std::vector<std::string> found(const Store& s, std::string_view query) {
  std::vector<std::string> ids;
  // The order of the hits is kept, so a comparison with a list checks the ranking too.
  for (const search::Hit& h : search::search(s, query).items) ids.push_back(h.id);
  return ids;
}

// The search keeps folded texts between calls: what changes after one
// search shows in the next.
TEST(StoreSearch, ChangesAfterASearchShowInTheNext) {
  TestStore t;
  add_participant(*t, "participant-ana", "Ana Lima", "human");
  t.w("list-a", "kind", R"("list")");
  t.w("list-a", "name", R"("Errands")");
  const std::string item = make(*t, ItemType::Task, "Call the bank");
  ASSERT_OK(field_edits::move_to_list(*t, item, "list-a"));
  // This first search matters: without it nothing would be kept yet, and the later checks could
  // not catch a stale text.
  EXPECT_EQ(found(*t, "bank"), std::vector<std::string>{item});
  EXPECT_TRUE(found(*t, "mortgage").empty());

  ASSERT_OK(comments::comment(*t, item, "participant-ana", "ask about the mortgage"));
  EXPECT_EQ(found(*t, "mortgage"), std::vector<std::string>{item});
  // The new name is written on the list, not on the item, yet the item has to be found by it.
  t.w("list-a", "name", R"("Chores")");
  EXPECT_EQ(found(*t, "chores"), std::vector<std::string>{item});
  ItemUpdate u;
  u.title = FieldEdit<std::string>::set("Call the notary");
  ASSERT_OK(field_edits::update_item(*t, item, u));
  EXPECT_TRUE(found(*t, "bank").empty());
  const std::string other = make(*t, ItemType::Task, "Notary fees");
  EXPECT_EQ(found(*t, "notary").size(), 2u);
  ASSERT_OK(status::set_status(*t, other, "done"));
  // Open items first, whatever the score.
  EXPECT_EQ(found(*t, "notary"), (std::vector<std::string>{item, other}));
}

TEST(StoreSmartScore, TheTimeOfTheLastScoring) {
  TestStore t;
  const std::string a = make(*t, ItemType::Task, "a");
  const std::string b = make(*t, ItemType::Task, "b");
  EXPECT_EQ(smart_scores::smart_scores_at(*t), std::nullopt);
  ASSERT_OK(smart_scores::set_smart_score(*t, a, 40, "can wait"));
  ASSERT_OK(smart_scores::set_smart_score(*t, b, 70, "soon"));
  // Each write takes a later time than the one before, so the expected time is that of b, scored
  // second.
  EXPECT_EQ(smart_scores::smart_scores_at(*t), t->log().winner(b, "smart_next")->ts);
}

// The wizard asks about neighbours in the agents' scores, highest first;
// an answered pair is not asked again, closed and unscored items never.
TEST(StoreLearning, PriorityQuestionsPairNeighboursOfTheScores) {
  TestStore t;
  add_participant(*t, "participant-ana", "Ana", "human");
  std::map<std::string, std::string> id;
  for (const auto& [title, score] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"a", 90}, {"b", 80}, {"c", 70}, {"d", 60}, {"e", 50}, {"closed", 85}}) {
    id[title] = make(*t, ItemType::Task, title);
    ASSERT_OK(smart_scores::set_smart_score(*t, id[title], score, "why"));
  }
  make(*t, ItemType::Task, "unscored");
  ASSERT_OK(status::set_status(*t, id["closed"], "done"));
  // Flattens the questions to text, with a space after each pair, so pairing and order are
  // compared at once.
  auto asked = [&] {
    std::string out;
    for (const json::Value& q : learning::priority_questions(*t))
      out += q["item"]["title"].get<std::string>() + "/" + q["other"]["title"].get<std::string>() + " ";
    return out;
  };
  // By score the open items run a, b, c, d, e. The closed one at 85 would sit between a and b but
  // is left out, and e has no partner left.
  EXPECT_EQ(asked(), "a/b c/d ");
  EXPECT_FALSE(learning::priority_wizard_answered(*t));
  // The pair is given as b, a although it was asked as a, b. With it out, pairing starts one place
  // later: b/c, then d/e, and a is no longer asked about.
  ASSERT_OK(learning::answer_priority_question(*t, id["b"], id["a"], "participant-ana"));
  EXPECT_EQ(asked(), "b/c d/e ");
  EXPECT_TRUE(learning::priority_wizard_answered(*t));
  const json::Value first = learning::priority_questions(*t).at(0);
  EXPECT_EQ(first["item"]["id"], id["b"]);
  EXPECT_EQ(first["item"]["short_id"], t->get_item(id["b"])->short_id);
}

TEST(TextFolds, UnicodeNotAscii) {
  struct Case {
    std::string in, lower, folded;
  } cases[] = {
      {"Café CRÈME", "café crème", "cafe creme"},
      {"ĞÜNEŞ", "ğüneş", "gunes"},
      {"ΣΟΦΙΑ Жук", "σοφια жук", "σοφια жук"},
      {"Ñandú", "ñandú", "nandu"},
      {"ΆΡΗΣ Ⴀ \U00010400 Ｚ", "άρησ ⴀ \U00010428 ｚ", "άρησ ⴀ \U00010428 ｚ"},
      {"Ǆ ŒUVRE", "ǆ œuvre", "ǆ oeuvre"},
  };
  for (const Case& c : cases) {
    // Lowering keeps accents; folding strips them from Latin letters but leaves the Greek ά. A
    // folded text can have more letters, as œ becomes oe, so positions in the two need not match.
    EXPECT_EQ(lower_text(c.in), c.lower) << c.in;
    EXPECT_EQ(fold_text(c.in), c.folded) << c.in;
  }
  EXPECT_EQ(normalized_words("  Bills  COME first.. "), "bills come first");
  EXPECT_EQ(normalized_words("v1.2 Élan."), "v1.2 élan");
}

TEST(SearchTerms, CompactKeysDropCaseAccentsAndEverySpace) {
  EXPECT_EQ(search::compact("\u00C9lan  Vital\t2"), "elanvital2");
  EXPECT_EQ(search::compact("a\u0085b\u00A0c\u1680d\u2000e\u200Af\u2028g\u2029h\u202Fi\u205Fj\u3000k\r\n"),
            "abcdefghijk");
  EXPECT_EQ(search::compact(""), "");
}

TEST(SearchTerms, WordStartCountsDouble) {
  // Scores are 2 at the start of a word, 1 inside one and 0 when absent; a bracket before the term
  // counts as a word start.
  EXPECT_EQ(search::term_score("the cafe terrace", "cafe"), 2u);
  EXPECT_EQ(search::term_score("nescafe", "cafe"), 1u);
  EXPECT_EQ(search::term_score("éclair", "clair"), 1u);  // a letter before it, though not ASCII
  EXPECT_EQ(search::term_score("(cafe)", "cafe"), 2u);
  EXPECT_EQ(search::term_score("tea", "cafe"), 0u);
}

}  // namespace
}  // namespace orvane
