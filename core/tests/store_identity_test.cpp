// Participants, access points and the main device; feature switches;
// comments and decision requests; the sealing of delivery settings.
#include <gtest/gtest.h>

#include "model/lists.h"
#include "store/caller_binding.h"
#include "store/people/access_points.h"
#include "store/items/comments.h"
#include "store/delivery/delivery_settings.h"
#include "store/features.h"
#include "store/people/participants.h"
#include "store/delivery/stavel_lines.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::add_participant;
using testing::err;
using testing::facts_of;
using testing::fold;
using testing::kNow;
using testing::TestStore;
using testing::put;

// ------------------------------------------------------------- participants

TEST(StoreParticipants, ListedByNameThenIdWithoutDeletedOrSystem) {
  auto t = TestStore();
  add_participant(*t, "p-2", "ada", "agent");
  add_participant(*t, "p-1", "Zoe", "human");
  add_participant(*t, "p-3", "ada", "service");
  add_participant(*t, "p-4", "Gone", "human");
  // The flag only sets this participant apart from the archived one below: a deleted participant
  // leaves the list, an archived one stays in it.
  put(*t, "p-4", {{"deleted", json::Value(true)}});
  add_participant(*t, "p-5", "Old", "human");
  put(*t, "p-5", {{"archived", json::Value(true)}});
  // This entity is given a name and nothing else, and the list leaves it out.
  put(*t, "participant-orvane", {{"name", json::Value("Orvane")}});
  std::vector<std::string> ids;
  // Only ids are kept, so one comparison checks both who is listed and the order. "Old" and "Zoe"
  // come before "ada"; the two called "ada" tie on name and fall back to p-2 before p-3.
  for (const Participant& p : participants::list_participants(*t)) ids.push_back(p.id);
  // Byte order: upper case before lower case.
  EXPECT_EQ(ids, (std::vector<std::string>{"p-5", "p-1", "p-2", "p-3"}));
}

// Being the bridge takes both the name qor-stavel and the type agent or service; the service check
// asks for the type service on top. A human with that name is still just a human.
TEST(StoreParticipants, KindsOfParticipant) {
  auto t = TestStore();
  add_participant(*t, "h", "Hugo", "human");
  add_participant(*t, "a", "qor-stavel", "agent");
  add_participant(*t, "s", "qor-stavel", "service");
  add_participant(*t, "x", "qor-stavel", "human");
  add_participant(*t, "arch", "Old", "human");
  put(*t, "arch", {{"archived", json::Value(true)}});
  // A participant with no type at all reads as human, even under the bridge's name.
  put(*t, "untyped", {{"kind", json::Value("participant")}, {"name", json::Value("qor-stavel")}});
  // The kind decides before the name does: an item called qor-stavel is no participant, so all
  // three checks are false for it.
  put(*t, "item", {{"kind", json::Value("item")}, {"name", json::Value("qor-stavel")}, {"type", json::Value("bug")}});
  struct Row {
    std::string id;
    bool human, bridge, service;
  };
  // One row per entity above, plus "nobody", which has no facts and must answer false three times
  // rather than fail. "arch" shows that an archived human no longer counts as human.
  for (const Row& r : std::vector<Row>{{"h", true, false, false},
                                       {"a", false, true, false},
                                       {"s", false, true, true},
                                       {"x", true, false, false},
                                       {"arch", false, false, false},
                                       {"untyped", true, false, false},
                                       {"item", false, false, false},
                                       {"nobody", false, false, false}}) {
    EXPECT_EQ(participants::is_human(*t, r.id), r.human) << r.id;
    EXPECT_EQ(participants::is_stavel_bridge(*t, r.id), r.bridge) << r.id;
    EXPECT_EQ(participants::is_bridge_service(*t, r.id), r.service) << r.id;
  }
  // The entity exists, so the refusal is about its kind; the message names the field and the id.
  EXPECT_EQ(err(participants::require_participant(*t, "item").error()),
            "invalid_value: invalid value for field “participant”: item is not a participant");
}

// ------------------------------------------------------------- access points

std::vector<std::string> labels(Store& s) {
  // Id and label are joined into one text, so that a single comparison covers the order of the
  // list as well as the labels.
  std::vector<std::string> out;
  for (const auto& ap : access_points::list_access_points(s)) out.push_back(ap.id + ":" + ap.label);
  return out;
}

// A label is the device's name, or without one the first eight characters of its id, lengthened
// until no other id begins the same way. "abcdefgh1x" and "abcdefgh2x" share eight characters, so
// both get nine; "xyz" is shorter than eight and is shown whole.
TEST(StoreAccessPoints, LabelsAreNamesOrTheShortestTellingPrefix) {
  auto t = TestStore("self-device-id");
  // The times fall from kNow + 5 to kNow - 1 in the order the rows are expected, since the list
  // runs from the device seen last to the one seen longest ago.
  fold(*t, "abcdefgh1x", 1, kNow + 5, "e", "a", json::Value(1));
  fold(*t, "abcdefgh2x", 1, kNow + 4, "e", "b", json::Value(1));
  fold(*t, "xyz", 1, kNow + 3, "e", "c", json::Value(1));
  fold(*t, "ééééééééé1", 1, kNow + 2, "e", "d", json::Value(1));
  fold(*t, "ééééééééé2", 1, kNow + 1, "e", "f", json::Value(1));
  fold(*t, "named", 1, kNow, "e", "g", json::Value(1));
  fold(*t, "blank-named-device", 1, kNow - 1, "e", "h", json::Value(1));
  // The spaces around a name are kept in the label, which is why the expected text has a space
  // after the colon and another at the end.
  put(*t, "access_point:named", {{"name", json::Value(" Laptop ")}});
  // A name of spaces alone counts as no name, so this device falls back to its prefix, "blank-na".
  put(*t, "access_point:blank-named-device", {{"name", json::Value("  ")}});
  // This store's own facts are the latest: it is listed first.
  EXPECT_EQ(labels(*t), (std::vector<std::string>{
                            "self-device-id:self-dev", "abcdefgh1x:abcdefgh1", "abcdefgh2x:abcdefgh2",
                            "xyz:xyz", "ééééééééé1:ééééééééé1", "ééééééééé2:ééééééééé2", "named: Laptop ",
                            "blank-named-device:blank-na"}));
}

TEST(StoreAccessPoints, RowsReadTheirEntity) {
  auto t = TestStore("dev-a");
  // Two facts from one device at different times: the row must count both and take the later time,
  // kNow - 5, as last seen.
  fold(*t, "dev-b", 1, kNow - 10, "e", "a", json::Value(1));
  fold(*t, "dev-b", 2, kNow - 5, "e", "b", json::Value(1));
  // A negative number, a fraction and a number held as text: none of them reads as a slot. Each
  // device writes the fact itself, which is what gets it a row.
  for (auto [dev, slot] : std::vector<std::pair<std::string, json::Value>>{
           {"dev-c", json::Value(-1)}, {"dev-d", json::Value(2.5)}, {"dev-e", json::Value("3")}})
    fold(*t, dev, 1, kNow - 20, "access_point:" + dev, "slot", slot);
  // These facts are about dev-b but written by dev-a. They fill in dev-b's row, yet count as
  // dev-a's four facts and leave dev-b's count and last-seen time alone.
  put(*t, "access_point:dev-b",
      {{"role", json::Value("")}, {"host", json::Value("box")}, {"slot", json::Value(3)}, {"archived", json::Value(true)}});
  const auto rows = access_points::list_access_points(*t);
  // Rows are read by index below, so a wrong count has to stop the test here.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].id, "dev-a");
  EXPECT_TRUE(rows[0].this_one);
  EXPECT_EQ(rows[0].facts, 4u);
  EXPECT_EQ(rows[0].last_seen, kNow);
  const auto& b = rows[1];
  EXPECT_EQ(b.id, "dev-b");
  EXPECT_FALSE(b.this_one);
  EXPECT_EQ(b.facts, 2u);
  EXPECT_EQ(b.last_seen, kNow - 5);
  // An empty role is present and empty, which differs from the missing name further down.
  EXPECT_EQ(b.role, "");
  EXPECT_EQ(b.host, "box");
  EXPECT_EQ(b.slot, 3u);
  EXPECT_TRUE(b.archived);
  EXPECT_FALSE(b.name);
  // The last three devices share one time, so the loop checks what holds for each of them and
  // doesn't rely on their order.
  for (std::size_t i = 2; i < rows.size(); ++i) {
    EXPECT_FALSE(rows[i].slot) << rows[i].id;
    EXPECT_FALSE(rows[i].role || rows[i].host) << rows[i].id;
  }
}

// Candidates are the devices that declared themselves main capable and are not archived. The
// setting picks among them; when it names none of them, the earliest declaration wins.
TEST(StoreMainDevice, FirstToDeclareUnlessTheSettingNamesACandidate) {
  auto t = TestStore("dev-a");
  EXPECT_FALSE(access_points::main_device(*t));
  ASSERT_OK(access_points::declare_main_capable(*t));
  // Declaring again must add no fact: a repeat with a newer time could cost the device its place
  // as the first to declare.
  const std::size_t once = t->log().size();
  ASSERT_OK(access_points::declare_main_capable(*t));
  EXPECT_EQ(t->log().size(), once);
  const auto facts = facts_of(*t, "access_point:dev-a");
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].a, "main_capable");
  EXPECT_EQ(facts[1].a + "=" + json::write(facts[1].v), "kind=\"access_point\"");

  // A second device declares later, on its own entity.
  fold(*t, "dev-b", 1, kNow + 100, "access_point:dev-b", "main_capable", json::Value(true));
  // dev-c has written facts but never declared itself capable, so it is known to the store without
  // being a candidate.
  fold(*t, "dev-c", 1, kNow + 50, "e", "x", json::Value(1));
  EXPECT_EQ(access_points::main_device(*t)->id, "dev-a");

  // A setting naming a device that is not capable is ignored; naming a
  // candidate picks it.
  ASSERT_OK(access_points::set_main_device(*t, "dev-c"));
  EXPECT_EQ(access_points::main_device(*t)->id, "dev-a");
  // Spaces around the id are dropped before it is matched against the candidates.
  ASSERT_OK(access_points::set_main_device(*t, " dev-b "));
  EXPECT_EQ(access_points::main_device(*t)->id, "dev-b");
  // Archiving the chosen one hands the role back to the first.
  put(*t, "access_point:dev-b", {{"archived", json::Value(true)}});
  // The setting still names dev-b here; it is passed over because an archived device is no
  // candidate.
  EXPECT_EQ(access_points::main_device(*t)->id, "dev-a");
  ASSERT_OK(access_points::set_main_device(*t, std::nullopt));
  // With dev-b already archived and dev-c never capable, archiving dev-a leaves no candidate, and
  // the result is empty.
  put(*t, "access_point:dev-a", {{"archived", json::Value(true)}});
  EXPECT_FALSE(access_points::main_device(*t));
}

TEST(StoreMainDevice, EqualDeclarationTimesGoToTheSmallerId) {
  auto t = TestStore("dev-z");
  // dev-q arrives before dev-p with the same time, so an answer of dev-p can't come from arrival
  // order.
  fold(*t, "dev-q", 1, kNow, "access_point:dev-q", "main_capable", json::Value(true));
  fold(*t, "dev-p", 1, kNow, "access_point:dev-p", "main_capable", json::Value(true));
  // dev-o has the smallest id and the earliest time, but declares false, so it must not win on
  // either count.
  fold(*t, "dev-o", 1, kNow - 1, "access_point:dev-o", "main_capable", json::Value(false));
  EXPECT_EQ(access_points::main_device(*t)->id, "dev-p");
}

// ------------------------------------------------------------- feature switches

TEST(StoreFeatures, SwitchesAreBooleanFactsOnTheSettings) {
  auto t = TestStore();
  // A switch nobody has set is off and carries neither an author nor a time.
  for (const Feature& f : features::features(*t)) {
    EXPECT_FALSE(f.enabled) << f.key;
    EXPECT_FALSE(f.changed_by || f.changed_at) << f.key;
  }
  ASSERT_OK(features::set_feature(*t, "smart_next", true));
  EXPECT_TRUE(features::feature_enabled(*t, "smart_next"));
  Caller me;
  // The caller is bound before its author is set, and the later change still reaches the write:
  // the row below names person-1, with the spaces trimmed.
  const Store::Acting acting = t->acting(me);
  me.set_author(" person-1 ");
  ASSERT_OK(features::set_feature(*t, "smart_next", false));
  EXPECT_FALSE(features::feature_enabled(*t, "smart_next"));
  // Switching on and then off leaves two facts; the earlier one is not replaced in the log.
  EXPECT_EQ(facts_of(*t, "settings").size(), 2u);

  const auto rows = features::features(*t);
  std::vector<std::string> keys;
  for (const Feature& f : rows) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"software_development", "smart_next", "triage", "claude_sessions"}));
  EXPECT_EQ(rows[1].changed_by, "person-1");
  // Author and time come from the latest fact of the switch, here the second write, one past kNow.
  EXPECT_EQ(rows[1].changed_at, kNow + 1);

  const std::size_t before = t->log().size();
  // Keys match by exact case, so "Triage" is unknown; the message lists the known keys in the same
  // order as the rows.
  EXPECT_EQ(err(features::set_feature(*t, "Triage", true).error()),
            "invalid_value: invalid value for field “feature”: unknown feature “Triage”; known: "
            "software_development, smart_next, triage, claude_sessions");
  EXPECT_EQ(t->log().size(), before);
  // Only JSON true is on.
  put(*t, "settings", {{"feature/triage", json::Value("true")}});
  // The text "true" is stored without complaint but doesn't switch the feature on.
  EXPECT_FALSE(features::feature_enabled(*t, "triage"));
}

TEST(StoreFeatures, OpenTicketsAndBugsCount) {
  auto t = TestStore();
  auto item = [&](std::string id, std::string type, std::string status) {
    put(*t, id, {{"kind", json::Value("item")}, {"type", json::Value(type)}, {"status", json::Value(status)}});
  };
  item("b1", "bug", "backlog");
  item("b2", "bug", "in_progress");
  item("k1", "ticket", "ready");
  item("k2", "ticket", "done");
  item("b3", "bug", "backlog");
  put(*t, "b3", {{"deleted", json::Value(true)}});
  item("t1", "task", "ready");
  put(*t, "n1", {{"kind", json::Value("note")}, {"type", json::Value("bug")}});
  // Counted are b1, b2 and k1. k2 is done, b3 is deleted, t1 is a task, and n1 has the type bug
  // but is a note, not an item.
  EXPECT_EQ(features::open_tickets_and_bugs(*t), 3u);
}

// ------------------------------------------------------------- comments

struct CommentWorld {
  testing::TestStore t = TestStore();
  CommentWorld() {
    add_participant(*t, "human-1", "Hugo", "human");
    add_participant(*t, "agent-1", "Ada", "agent");
    // This service is not named qor-stavel, so where the tests below treat it unlike a human, that
    // comes from its type.
    add_participant(*t, "svc-1", "Bridge", "service");
    put(*t, "item-1", {{"kind", json::Value("item")}, {"title", json::Value("T")}});
  }
};

TEST(StoreComments, FactsAndIdsOfCommentsAndDecisionRequests) {
  CommentWorld w;
  // One past the greatest time in the log is the time the next write takes.
  const std::int64_t t0 = w.t->log().max_ts() + 1;
  // A plain comment may be empty, while a decision request needs a question; the question is
  // stored with its spaces untouched.
  auto c1 = comments::comment(*w.t, "item-1", "human-1", "");
  auto c2 = comments::request_decision(*w.t, "item-1", "agent-1", "  Which one? ");
  ASSERT_OK(c1);
  ASSERT_OK(c2);
  EXPECT_NE(*c1, *c2);
  auto rows = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const Fact& f : facts_of(*w.t, id)) out.push_back(f.a + "=" + json::write(f.v));
    return out;
  };
  EXPECT_EQ(rows(*c1), (std::vector<std::string>{"kind=\"comment\"", "item=\"item-1\"", "author=\"human-1\"",
                                                  "text=\"\""}));
  EXPECT_EQ(rows(*c2), (std::vector<std::string>{"kind=\"comment\"", "item=\"item-1\"", "author=\"agent-1\"",
                                                  "text=\"  Which one? \"", "comment_kind=\"decision_request\""}));
  EXPECT_EQ(facts_of(*w.t, *c1).front().ts, t0);
  // All facts of one comment share a time and the next comment takes the next one: four facts at
  // t0, then five at t0 + 1.
  EXPECT_EQ(facts_of(*w.t, *c2).back().ts, t0 + 1);
  // The read model gathers them on the item.
  const auto& listed = w.t->index()->comments("item-1");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].kind, CommentKind::DecisionRequest);
}

TEST(StoreComments, RefusalsWriteNothing) {
  CommentWorld w;
  // The item is deleted up front, so every accepted row also shows that a deleted item still takes
  // comments.
  put(*w.t, "item-1", {{"deleted", json::Value(true)}});
  struct Case {
    std::optional<KeyKind> key;
    bool decision;
    std::string author, text, expected;  // expected empty: accepted
  };
  const std::string bridge = "a person's bridge marker requires their own key or app";
  const std::string verdict = "a QA verdict is given by a person, never by an agent";
  // Two rules meet here. Text with a qor-stavel: marker under a human's or unknown author's name
  // is refused when the key is an agent's or a shared one. A verdict marker opening the text,
  // after any leading white space (U+3000 too), is refused from agents and services. It must be
  // followed by a space: "verdict{}" passes, and so does a marker further into the text. A human's
  // verdict under an agent key gets the bridge refusal.
  const std::vector<Case> cases = {
      {std::nullopt, false, "agent-1", "on a deleted item", ""},
      {std::nullopt, false, "human-1", "see qor-stavel:angle", ""},
      {KeyKind::Person, false, "human-1", "see qor-stavel:angle", ""},
      {KeyKind::Agent, false, "human-1", "see qor-stavel:angle", "invalid_value: invalid value for field “author”: " + bridge},
      {KeyKind::Shared, false, "nobody", "qor-stavel:x", "invalid_value: invalid value for field “author”: " + bridge},
      {KeyKind::Shared, false, "agent-1", "qor-stavel:x", ""},
      {KeyKind::Agent, false, "svc-1", "qor-stavel:x", ""},
      {std::nullopt, false, "agent-1", "  <!-- qor-stavel:verdict {} -->",
       "invalid_value: invalid value for field “author”: " + verdict},
      {std::nullopt, true, "svc-1", "\u3000<!-- qor-stavel:verdict x",
       "invalid_value: invalid value for field “author”: " + verdict},
      {std::nullopt, false, "human-1", "  <!-- qor-stavel:verdict {} -->", ""},
      {std::nullopt, false, "agent-1", "text <!-- qor-stavel:verdict {} -->", ""},
      {std::nullopt, false, "agent-1", "<!-- qor-stavel:verdict{} -->", ""},
      {KeyKind::Agent, false, "human-1", "<!-- qor-stavel:verdict x",
       "invalid_value: invalid value for field “author”: " + bridge},
      {std::nullopt, true, "human-1", " \t ",
       "invalid_value: invalid value for field “question”: a decision request says what decision is needed"},
      {std::nullopt, true, "agent-1", "  <!-- qor-stavel:verdict x",
       "invalid_value: invalid value for field “author”: " + verdict},
  };
  Caller me;
  const Store::Acting acting = w.t->acting(me);
  for (const Case& c : cases) {
    // The caller stays bound for the whole loop; changing its key kind here takes effect on the
    // next write.
    me.set_key_kind(c.key);
    // Accepted rows make the log grow, so its size is taken afresh for each case.
    const std::size_t before = w.t->log().size();
    auto r = c.decision ? comments::request_decision(*w.t, "item-1", c.author, c.text)
                        : comments::comment(*w.t, "item-1", c.author, c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << " " << (r.ok() ? "" : err(r.error()));
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(err(r.error()), c.expected) << c.text;
      EXPECT_EQ(w.t->log().size(), before) << c.text;
    }
  }
  me.set_key_kind(std::nullopt);
  // human-1 exists but is a participant, and is reported as a missing item just like an unknown
  // id.
  EXPECT_EQ(err(comments::comment(*w.t, "human-1", "human-1", "x").error()), "item_not_found: item not found: human-1");
  // The question is blank as well, yet the error is about the item: the item is looked up before
  // the question is checked.
  EXPECT_EQ(err(comments::request_decision(*w.t, "nope", "human-1", " ").error()),
            "item_not_found: item not found: nope");
}

TEST(StoreComments, FailedWriteKeepsNothingButTheCounterMoves) {
  CommentWorld w;
  w.t.journal->fail_with(Error::journal("gone"));
  auto failed = comments::comment(*w.t, "item-1", "human-1", "x");
  EXPECT_EQ(err(failed.error()), "journal: journal: gone");
  // The journal goes on failing until it is told to stop, so without this the second comment would
  // be refused too.
  w.t.journal->fail_with(std::nullopt);
  auto a = comments::comment(*w.t, "item-1", "human-1", "x");
  ASSERT_OK(a);
  // Exactly one comment is listed, so the failed one left nothing behind in the read model.
  EXPECT_EQ(w.t->index()->comments("item-1").size(), 1u);
}

// ------------------------------------------------------------- delivery settings

TEST(StoreStavelSealed, TrustedBatchesSealTheSettings) {
  auto t = TestStore();
  add_participant(*t, "owner", "Olga", "human");
  add_participant(*t, "other", "Omar", "human");
  add_participant(*t, "agent-1", "Ada", "agent");
  put(*t, "proj", {{"kind", json::Value("item")}, {"type", json::Value("project")}});
  // Writes one batch of settings under the given author. Without an authorisation, the batch holds
  // the settings alone.
  auto batch = [&](std::string author, std::optional<std::string> auth,
                   std::vector<std::pair<std::string, json::Value>> rows) {
    Caller by;
    by.set_author(author);
    const Store::Acting acting = t->acting(by);
    ASSERT_TRUE(t->in_batch([&]() -> Result<void> {
                   // The authorisation travels in the same batch as the settings it vouches for;
                   // written on its own it would be a separate batch.
                   if (auth) rows.emplace_back("stavel_authorization", json::Value(*auth));
                   put(*t, "proj", std::move(rows));
                   return {};
                 }).ok());
  };
  // Puts the seal and every counted value into one text, so that each step below checks that
  // nothing else changed.
  auto view = [&] {
    auto s = delivery_settings::trusted_stavel_sealed(*t, "proj");
    std::string out = s.sealed ? "sealed" : "open";
    for (const auto& [k, v] : s.values) out += " " + k + "=" + json::write(v);
    return out;
  };
  EXPECT_EQ(view(), "open");
  // Before any seal, anybody's unauthorised writes count.
  batch("agent-1", std::nullopt, {{"stavel_product", json::Value("web")}});
  EXPECT_EQ(view(), "open stavel_product=\"web\"");
  // An authorisation by a shared key never counts.
  batch("owner", "shared", {{"stavel_enabled", json::Value(true)}});
  EXPECT_EQ(view(), "open stavel_product=\"web\"");
  // A person seals while no human owns the project yet.
  batch("other", "person", {{"stavel_owner", json::Value("owner")}, {"stavel_enabled", json::Value(true)}});
  // The product set by the agent before the seal is kept: sealing limits later batches and does
  // not drop what already counted.
  EXPECT_EQ(view(), "sealed stavel_enabled=true stavel_owner=\"owner\" stavel_product=\"web\"");
  // Sealed: an agent's batch and a non-owner's batch are skipped.
  batch("agent-1", std::nullopt, {{"stavel_enabled", json::Value(false)}});
  // The app authorisation is of a kind that counts, but the author is not the owner named by the
  // seal, so the product stays "web".
  batch("other", "app", {{"stavel_product", json::Value("x")}});
  EXPECT_EQ(view(), "sealed stavel_enabled=true stavel_owner=\"owner\" stavel_product=\"web\"");
  // The owner, from the app, counts; a null clears.
  batch("owner", "app", {{"stavel_product", json::Value(nullptr)}});
  // A cleared setting stays in the values as null instead of disappearing from them.
  EXPECT_EQ(view(), "sealed stavel_enabled=true stavel_owner=\"owner\" stavel_product=null");
  // Unrelated attributes play no part.
  put(*t, "proj", {{"title", json::Value("P")}});
  EXPECT_EQ(delivery_settings::trusted_stavel_sealed(*t, "proj").values.count("title"), 0u);
}

TEST(StoreStavelLines, NameTheParticipantAsATomlLine) {
  auto t = TestStore();
  // Quotes and a backslash in the name must come out escaped, or the line would not be valid TOML.
  add_participant(*t, "p-1", "Ana \"the\" Lead\\", "human");
  add_participant(*t, "p-2", "Émile", "agent");
  struct Case {
    std::string key;
    std::optional<std::string> id;
    std::optional<std::string> line;
  };
  // Keys are always quoted, which is what allows one with spaces in it. Letters outside ASCII are
  // written as they are. No id and an id nobody has both give no line, not an empty one.
  const Case cases[] = {
      {"owner", "p-1", R"("owner" = "Ana \"the\" Lead\\")"},
      {"release note writer", "p-2", "\"release note writer\" = \"Émile\""},
      {"owner", std::nullopt, std::nullopt},
      {"owner", "nobody", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stavel::participant_line(*t, c.key, c.id), c.line) << c.key;
    const auto comment = stavel::participant_comment_line(*t, c.key, c.id);
    // The comment form is the same line behind "# " and with a newline at its end, which the plain
    // form lacks; when there is no line, there is no comment either.
    if (c.line) EXPECT_EQ(comment, "# " + *c.line + "\n") << c.key;
    else EXPECT_EQ(comment, std::nullopt) << c.key;
  }
}

}  // namespace
}  // namespace orvane
