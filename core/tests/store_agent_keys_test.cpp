// Agent keys and node requests: the tools a key is granted, the state a
// node publishes, the requests sent to it and which of them it carries out.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/digest.h"
#include "base/text.h"
#include "store/caller.h"
#include "store/caller_binding.h"
#include "store/people/agent_keys.h"
#include "store/store.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using testing::fold;
using testing::J;
using testing::kNow;
using testing::put;
using testing::TestStore;
using testing::text;

// Order matters: a grant worked out from the whole catalogue keeps this order, and the tests
// compare lists element by element.
const std::vector<std::string> kCatalogue = {"whats_next", "get_item", "comment", "mark_done"};

TEST(StoreNodes, GrantedTools) {
  struct Case {
    const char* granted;
    const char* removed;
    const char* tools;
    std::vector<std::string> want;
  };
  // A granted list wins over the other two, even for a tool outside the catalogue such as
  // "gone_tool". Next comes a non-empty removed list, which gives the catalogue less those names
  // and ignores tools. An empty removed list falls through to tools, which keeps its own order but
  // drops unknown names: "mark_done", "nope", "get_item" gives two tools. With nothing set the
  // whole catalogue is granted, while a value of the wrong shape grants none.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, kCatalogue},
      {R"(["gone_tool","comment"])", R"(["comment"])", R"(["get_item"])", {"gone_tool", "comment"}},
      {nullptr, R"(["comment"])", R"(["get_item"])", {"whats_next", "get_item", "mark_done"}},
      {nullptr, R"([])", R"(["mark_done","nope","get_item"])", {"mark_done", "get_item"}},
      {nullptr, R"([])", nullptr, kCatalogue},
      {R"([1,2])", nullptr, R"("mark_done")", {}},
      {nullptr, R"({"a":1})", R"(["comment"])", {}},
      {nullptr, nullptr, R"("mark_done")", {}},
      {R"(null)", nullptr, nullptr, kCatalogue},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A null pointer stands for an attribute that is absent, whereas the text "null" becomes a
    // JSON null that is present. The last case shows that both read as not set. The optionals own
    // the values for as long as the call uses their addresses.
    auto val = [](const char* s) { return s ? std::optional<json::Value>(J(s)) : std::nullopt; };
    auto g = val(cases[i].granted), r = val(cases[i].removed), o = val(cases[i].tools);
    EXPECT_EQ(store::nodes::granted_tools_of(kCatalogue, g ? &*g : nullptr, r ? &*r : nullptr, o ? &*o : nullptr),
              cases[i].want)
        << "case " << i;
  }
}

TEST(StoreNodes, NodeStateReadsKeysAndWindow) {
  auto t = TestStore();
  // A node without any facts still gives a state carrying its name, with no keys and every
  // optional field unset.
  NodeState empty = agent_keys::node_state(*t, "box", kCatalogue);
  EXPECT_EQ(empty.node, "box");
  EXPECT_TRUE(empty.keys.empty());
  EXPECT_EQ(empty.enroll_until, std::nullopt);
  EXPECT_EQ(empty.enroll_participant, std::nullopt);
  EXPECT_EQ(empty.enroll_kind, std::nullopt);
  EXPECT_EQ(empty.mcp_url, std::nullopt);

  // The keys are put in the reverse of the order expected back, so the checks below depend on
  // sorting by creation time and then id, not on the order of writing.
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
  // Five entries go in and three come out: the null one counts as revoked, and the one without a
  // name is left out.
  ASSERT_EQ(st.keys.size(), 3u);
  EXPECT_EQ(st.keys[0].id, "k0");  // created_ms too large reads as 0
  EXPECT_EQ(st.keys[0].created_ms, 0);
  // This key names no tools in any form, so it is granted the whole catalogue.
  EXPECT_EQ(st.keys[0].granted_tools, kCatalogue);
  EXPECT_EQ(st.keys[1].id, "k1");  // same millisecond as k2: by id
  // An unknown kind such as "robot" leaves the kind unset but does not cost the key its place in
  // the list.
  EXPECT_EQ(st.keys[1].kind, std::nullopt);
  EXPECT_EQ(st.keys[1].last_used_ms, -7);
  EXPECT_EQ(st.keys[2].id, "k2");
  EXPECT_EQ(st.keys[2].kind, KeyKind::Person);
  EXPECT_EQ(st.keys[2].participant, "p1");
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit time. Here it reads as unset,
  // while the same number in created_ms reads as 0; the negative -7 above is kept as it is.
  EXPECT_EQ(st.keys[2].last_used_ms, std::nullopt);
  EXPECT_EQ(st.keys[2].granted_tools, std::vector<std::string>{"comment"});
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
  // Writes the three facts that every request shares, then the members of its action. The two
  // requests that lack the node or have another kind are therefore put by hand further down.
  auto request = [&](const std::string& id, std::string_view action, R members) {
    R rows = {{"kind", text("node_request")}, {"node", text("box")}, {"action", text(action)}};
    for (auto& m : members) rows.push_back(std::move(m));
    put(*t, id, std::move(rows));
  };
  // Reading sets no lower bound on minutes, so -3 comes through, and a participant that is not
  // text is taken as absent. Minutes given as text, in the next request, make the whole request
  // unreadable.
  request("r-open", "open_enrollment",
          {{"minutes", J("-3")}, {"participant", J("7")}, {"key_kind", text("agent")}});
  request("r-open-bad", "open_enrollment", {{"minutes", text("10")}});
  request("r-close", "close_enrollment", {});
  request("r-add", "add_key",
          {{"name", text("Laptop")}, {"key_sha256", text(digest)}, {"removed_tools", J(R"(["comment"])")},
           {"participant", text("p1")}, {"key_kind", text("person")}});
  request("r-add-nodigest", "add_key", {{"name", text("Laptop")}});
  request("r-add-clear", "add_key", {{"name", text("Laptop")}, {"key_sha256", text("orv_live_s3cr3t")}});
  // The right digest in upper case is refused as well: only the lower-case hex form counts as a
  // digest.
  request("r-add-upper", "add_key", {{"name", text("Laptop")}, {"key_sha256", text(ascii_upper(digest))}});
  request("r-bind", "bind_connection", {{"key_id", text("k1")}});
  request("r-revoke", "revoke_key", {{"key_id", text("k1")}});
  request("r-tools", "set_key_tools",
          {{"key_id", text("k1")}, {"tools", J(R"(["comment"])")}, {"removed_tools", J(R"([])")}});
  request("r-rename", "rename_key", {{"key_id", text("k1")}, {"name", text("New")}});
  request("r-rename-bad", "rename_key", {{"key_id", text("k1")}});
  request("r-other", "reboot", {});
  put(*t, "r-nonode", {{"kind", text("node_request")}, {"action", text("close_enrollment")}});
  put(*t, "r-notkind", {{"kind", text("view")}, {"node", text("box")}, {"action", text("close_enrollment")}});

  namespace na = node_actions;
  auto open = agent_keys::node_request(*t, "r-open", kCatalogue);
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<na::OpenEnrollment>(open->action), (na::OpenEnrollment{-3, std::nullopt, KeyKind::Agent}));
  EXPECT_EQ(open->node, "box");
  EXPECT_EQ(open->by, t->current_author());
  EXPECT_EQ(open->at, kNow);
  // The request says which tools to remove, but what is read back is the resulting grant: the
  // catalogue of four without "comment".
  auto add = agent_keys::node_request(*t, "r-add", kCatalogue);
  ASSERT_TRUE(add);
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

  // A result that is plain text cannot be read as one, so result stays unset, yet result_at still
  // takes the time of that fact. A caller can thus tell an unreadable answer from none.
  put(*t, "r-close", {{"result", text("done")}});
  auto closed = agent_keys::node_request(*t, "r-close", kCatalogue);
  EXPECT_EQ(closed->result, std::nullopt);
  EXPECT_EQ(closed->result_at, t->log().winner("r-close", "result")->ts);
  // A member the result does not know, here "extra", is ignored, and the optional third field
  // stays unset.
  put(*t, "r-revoke", {{"result", J(R"({"ok":true,"message":"key k1 revoked","extra":1})")}});
  EXPECT_EQ(agent_keys::node_request(*t, "r-revoke", kCatalogue)->result,
            (NodeResult{true, "key k1 revoked", std::nullopt}));
}

TEST(StoreNodes, OnlyPeopleAndThisDeviceGetRequestsCarriedOut) {
  auto t = TestStore("dev-a");
  testing::add_participant(*t, "p-ana", "Ana", "human");
  testing::add_participant(*t, "p-old", "Old", "human");
  testing::add_participant(*t, "p-bot", "Bot", "agent");
  put(*t, "p-old", {{"archived", json::Value(true)}});
  put(*t, "p-typeless", {{"kind", text("participant")}, {"name", text("No type")}});
  // Folds a request in as facts of another device, with its own time and author. Multiplying n by
  // 10 gives each request its own sequence numbers: request 1 uses 11 to 13 and request 10 uses
  // 101 to 103. The result below, at 200, comes after them all.
  auto req = [&](std::uint64_t n, std::string id, std::int64_t at, std::string by, std::string node = "box") {
    fold(*t, "dev-b", n * 10 + 1, at, id, "kind", text("node_request"), by);
    fold(*t, "dev-b", n * 10 + 2, at, id, "node", text(node), by);
    fold(*t, "dev-b", n * 10 + 3, at, id, "action", text("close_enrollment"), by);
  };
  // These two share a time, so only their ids can order them; they are written with the higher id
  // first.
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
  // An answered request stays in the full listing but is no longer one to carry out.
  fold(*t, "dev-b", 200, kNow - 5, "r-ana-0", "result", J(R"({"ok":true,"message":"enrollment window closed"})"));

  std::vector<std::string> newest_first;
  for (const NodeRequest& r : agent_keys::node_requests(*t, "box", kCatalogue)) newest_first.push_back(r.id);
  // Equal times go by id in descending order here, and the request for "other-box" is missing.
  // Authors are not filtered at this stage: the bot, the archived person and the unknown author
  // are all listed.
  EXPECT_EQ(newest_first, (std::vector<std::string>{"r-ana-2", "r-ana-1", "r-ana-0", "r-typeless", "r-stranger",
                                                     "r-self", "r-peer", "r-old", "r-bot"}));
  std::vector<std::string> to_apply;
  for (const NodeRequest& r : agent_keys::node_requests_to_apply(*t, "box", kCatalogue)) to_apply.push_back(r.id);
  // The order is now oldest first, with ids ascending within one time. What remains is unanswered
  // and was asked by a person who is not archived or by the access point of this device. The
  // request from dev-a passes although its facts came through dev-b, so the author decides and not
  // the device that wrote them. A participant without a type does not count as a person.
  EXPECT_EQ(to_apply, (std::vector<std::string>{"r-self", "r-ana-1", "r-ana-2"}));
}

TEST(StoreNodes, RequestNodeActionWritesOnlyWhatTheNodeReads) {
  auto t = TestStore("dev-a");
  testing::add_participant(*t, "p-ana", "Ana", "human");
  Caller ana;
  ana.set_author("p-ana");
  // Runs the request with Ana as the author, which is what makes it count among the requests to
  // carry out below.
  auto ask = [&](std::string_view json) {
    return t->as(ana, [&] { return agent_keys::request_node_action(*t, "box", json); });
  };
  // The participant "p-bot" was never added to this store, and the request is accepted all the
  // same.
  auto id = ask(R"({"action":"bind_connection","key_id":"k1","participant":"p-bot"})");
  ASSERT_TRUE(id.ok());
  auto read = agent_keys::node_request(*t, id.value(), kCatalogue);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->node, "box");
  EXPECT_EQ(read->by, "p-ana");
  EXPECT_EQ(read->action, NodeAction(node_actions::BindConnection{"k1", "p-bot"}));
  EXPECT_FALSE(read->result_at.has_value());
  EXPECT_EQ(agent_keys::node_requests_to_apply(*t, "box", kCatalogue).size(), 1u);

  // Counted beforehand so that the check after the loop shows that the refused requests wrote
  // nothing, not even a part of one.
  const std::size_t before = agent_keys::node_requests(*t, "box", kCatalogue).size();
  // Asking is stricter than reading. Minutes of 0 and 61 are refused here though the reader let -3
  // through, an unknown key kind is an error and not merely unset, and a member the action does
  // not know, such as "note", refuses the whole request.
  for (const char* bad : {R"(not json)", R"([1])", R"({"key_id":"k1"})", R"({"action":"drop_tables"})",
                          R"({"action":"bind_connection"})", R"({"action":"bind_connection","key_id":""})",
                          R"({"action":"bind_connection","key_id":"k1","note":"x"})",
                          R"({"action":"open_enrollment","minutes":0})", R"({"action":"open_enrollment","minutes":61})",
                          R"({"action":"add_key","name":"n","key_sha256":"secret-in-the-clear"})",
                          R"({"action":"open_enrollment","minutes":5,"key_kind":"robot"})"})
    EXPECT_FALSE(ask(bad).ok()) << bad;
  EXPECT_EQ(agent_keys::node_requests(*t, "box", kCatalogue).size(), before);
  // The action itself is valid here, so the refusal comes from the blank node name.
  EXPECT_FALSE(t->as(ana, [&] { return agent_keys::request_node_action(*t, " ", "{\"action\":\"close_enrollment\"}"); })
                   .ok());
}


TEST(StoreNodes, AgentKeyFromRandomBytes) {
  std::string bytes(32, '\0');
  // The bytes run from 0 to 248 in steps of 8. Half of them are 0x80 or more, which are negative
  // where char is signed, so the expected text also shows that each such byte still gives exactly
  // two hex digits.
  for (int i = 0; i < 32; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 8);
  auto pair = store::nodes::agent_key_from_random(bytes);
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->first, "ovk_0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
  // The digest covers the whole key text with its "ovk_" prefix, not the 32 raw bytes.
  EXPECT_EQ(pair->second, digest::sha256_hex(pair->first));
  // Exactly 32 bytes are required: one too few and one too many are refused alike, not padded or
  // cut.
  for (std::size_t n : {0u, 31u, 33u}) {
    auto refused = store::nodes::agent_key_from_random(std::string(n, 'x'));
    ASSERT_FALSE(refused.ok()) << n;
    EXPECT_EQ(refused.error().message(), "invalid value for field “random”: 32 random bytes expected");
  }
}

}  // namespace
}  // namespace orvane
