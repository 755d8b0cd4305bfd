// Declared identities: resolving a declared name against the roster, and
// the renewal of a declaration by writes.
#include <gtest/gtest.h>

#include "store/people/declarations.h"
#include "support/ok.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::add_participant;
using testing::kNow;
using testing::put;
using testing::TestStore;

// Checks how a caller declares which participant it acts as, against a fresh TestStore per test. A
// table drives roster_member through the key kinds and compares the resolved id or the refusal
// text. The next test makes a declaration with declare_as and moves the store's clock, since
// renewal depends on both the elapsed time and the key that writes. The last one pins the order in
// which participant_is_human settles its answer.
TEST(StoreDeclarations, RosterMemberResolvesOrRefuses) {
  auto t = TestStore();
  add_participant(*t, "p-bot", "Robo", "agent");
  add_participant(*t, "p-two", " Deux ", "agent");
  add_participant(*t, "p-ann", "Ann", "human");
  add_participant(*t, "p-a1", "Twin", "agent");
  add_participant(*t, "p-a2", "twin", "agent");
  add_participant(*t, "p-old", "Old", "agent");
  // Archiving takes the participant off the roster: the row declaring "Old" gets the same refusal
  // as the unknown "Zed".
  put(*t, "p-old", {{"archived", json::Value(true)}});
  // This record has a name but did not come from add_participant, so even its exact id does not
  // resolve.
  put(*t, "participant-orvane", {{"name", json::Value("Orvane")}});
  struct Row {
    std::optional<KeyKind> kind;
    std::string owner, text, want;  // want: "=id" or the refusal
  };
  // Starts with the closing quote mark, so each row only prepends « and the name as the refusal
  // shows it.
  const std::string not_in_roster =
      " » is not in the roster: pick an agent from list_participants (its id or exact name), or \"self\"; if you do "
      "not know who you embody, ask the user";
  // Matching trims and ignores case on both sides: "deux" finds " Deux ". "TWIN" fits both p-a1
  // and p-a2, so it is refused with both ids instead of taking the first.
  const std::vector<Row> rows = {
      {KeyKind::Shared, "p-bot", "self", "=p-bot"},
      {KeyKind::Agent, "p-bot", "  SELF ", "=p-bot"},
      {KeyKind::Person, "p-ann", "Self", "=p-ann"},
      {KeyKind::Shared, "p-ann", "deux", "=p-two"},
      {KeyKind::Shared, "p-ann", "p-two", "=p-two"},
      {KeyKind::Shared, "p-ann", " ", "name the agent you embody: its id or its exact name in list_participants, or \"self\""},
      {KeyKind::Shared, "p-ann", "Zed", "« Zed" + not_in_roster},
      {KeyKind::Shared, "p-ann", "Old", "« Old" + not_in_roster},
      {KeyKind::Shared, "p-ann", "participant-orvane", "« participant-orvane" + not_in_roster},
      {KeyKind::Shared, "p-ann", "TWIN", "several participants are named « TWIN »: declare one by its id (p-a1, p-a2)"},
      {KeyKind::Shared, "p-bot", "Ann",
       "« Ann » is not an agent: a shared key declares an agent of the roster, or \"self\" for « Robo »"},
      {KeyKind::Agent, "p-bot", "Deux", "this agent key signs only as « Robo »: declare \"self\""},
      {KeyKind::Person, "p-ann", "Robo", "this person key signs only as « Ann »: declare \"self\""},
      {KeyKind::Agent, "p-bot", "Robo", "=p-bot"},
  };
  for (const Row& r : rows) {
    auto got = declarations::roster_member(*t, r.kind, r.owner, r.text);
    // The "=" keeps a resolved id distinct from a refusal text, so one string comparison covers
    // both outcomes.
    const std::string shown = got.ok() ? "=" + *got : got.error().detail();
    EXPECT_EQ(shown, r.want) << r.owner << " declares [" << r.text << "]";
    if (!got.ok()) {
      // The refusals share one text(), "agent"; only detail() tells them apart.
      EXPECT_EQ(got.error().text(), "agent");
    }
  }
  // "self" is no shortcut past the roster: an owner id that does not exist is refused too.
  EXPECT_FALSE(declarations::roster_member(*t, KeyKind::Shared, "p-none", "self").ok());
}

TEST(StoreDeclarations, TouchRenewsOnlyItsOwnLiveDeclaration) {
  auto t = TestStore();
  add_participant(*t, "p-bot", "Robo", "agent");
  auto made = declarations::declare_as(*t, KeyKind::Shared, "p-bot", "key-a", "self");
  ASSERT_OK(made);
  EXPECT_EQ(*made, (Declaration{"p-bot", "key-a", kNow}));
  struct Row {
    std::int64_t after;
    std::string key;
    bool renewed;
  };
  for (const Row& r : {Row{declarations::kLapseMs - 1, "key-a", true}, Row{declarations::kLapseMs + 1, "key-a", false},
                       Row{10, "key-b", false}}) {
    // Each row starts from a fresh copy, so the renewal in the first row cannot leak into the next
    // ones.
    std::optional<Declaration> d = *made;
    t.clock->set(kNow + r.after);
    declarations::touch_declaration(*t, d, r.key);
    // Renewal moves `since` to the current time. A lapsed declaration or another key's write
    // leaves it at kNow.
    EXPECT_EQ(d->since, r.renewed ? kNow + r.after : kNow) << r.after << " " << r.key;
  }
  // The limit itself still counts as live: exactly kLapseMs after `since` is not lapsed, one
  // millisecond more is.
  EXPECT_FALSE(declarations::lapsed(*made, kNow + declarations::kLapseMs));
  EXPECT_TRUE(declarations::lapsed(*made, kNow + declarations::kLapseMs + 1));
}

TEST(StoreDeclarations, ParticipantIsHuman) {
  auto t = TestStore();
  add_participant(*t, "p-ann", "Ann", "human");
  add_participant(*t, "p-bot", "Robo", "agent");
  put(*t, "p-untyped", {{"kind", json::Value("participant")}, {"name", json::Value("U")}});
  using declarations::participant_is_human;
  // The stored answer wins without a look at the roster, where p-ann is a human.
  EXPECT_EQ(participant_is_human(*t, false, "p-ann"), false) << "an earlier answer stands";
  EXPECT_EQ(participant_is_human(*t, std::nullopt, std::nullopt), std::nullopt);
  // An unknown id gives no answer rather than false, just like a missing id.
  EXPECT_EQ(participant_is_human(*t, std::nullopt, "nobody"), std::nullopt);
  EXPECT_EQ(participant_is_human(*t, std::nullopt, "p-ann"), true);
  EXPECT_EQ(participant_is_human(*t, std::nullopt, "p-bot"), false);
  // A participant that records no type counts as human.
  EXPECT_EQ(participant_is_human(*t, std::nullopt, "p-untyped"), true);
}

}  // namespace
}  // namespace orvane
