// The MCP layer over a test store: who a call acts as and for how long a
// declaration holds, the grant gate, the connection's tool list, client
// surfaces and the item cards.
#include <gtest/gtest.h>

#include <functional>

#include "base/spare_room.h"
#include "base/text.h"
#include "mcp/mcp.h"
#include "mcp/mcp_apps.h"
#include "mcp/mcp_calls.h"
#include "model/filter.h"
#include "store/caller_binding.h"
#include "store/people/declarations.h"
#include "store/reads.h"
#include "store/serving/views.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "tools/dispatch.h"

namespace orvane::runner {
namespace {

using orvane::testing::add_participant;
using orvane::testing::kNow;
using orvane::testing::make;
using orvane::testing::put;
using orvane::testing::TestStore;

// A connection as the tests need it most: a shared key, owned by an agent, with no subject and no
// granted_tools. An unset grant means no restriction, unlike a list, which limits the connection
// to what it names. Tests copy this and change one field.
ConnectionContext shared_key(std::string participant = "p-bot") {
  ConnectionContext c;
  c.principal = "stdio";
  c.session_label = "stdio";
  c.participant = std::move(participant);
  c.key_kind = KeyKind::Shared;
  return c;
}

// One store and one session kept across calls. A declaration made in one call is stored in the
// session and decides who the next call acts as, so the order of calls within a test matters.
struct Fixture {
  TestStore t;
  McpSession session;
  // Two agents and a human. p-bot owns the key that shared_key() describes, and p-two, "Deux", is
  // the agent it may declare itself to be.
  Fixture() {
    add_participant(*t, "p-bot", "Robo", "agent");
    add_participant(*t, "p-two", "Deux", "agent");
    add_participant(*t, "p-ann", "Ann", "human");
    // The session id also names the entity "session:" plus id, on which the surface test counts
    // facts.
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
  }
  json::Value call(const ConnectionContext& c, std::string_view tool, const json::Value& args) {
    return call_tool_for_mcp(*t, session, c, tool, args);
  }
  // Success and refusal both carry their text in the first content entry, so this reads either;
  // the isError flag tells them apart.
  static std::string text_of(const json::Value& result) { return result["content"][0]["text"].get<std::string>(); }
};

TEST(McpIdentity, DeclarationLapsesAfterThreeHoursWithoutAWrite) {
  const std::string kLapsed =
      "your declaration lapsed after 3 hours without a write: call declare_identity again with the agent you embody "
      "(or \"self\")";
  struct Row {
    std::int64_t write_after;  // ms after the declaration; the first write
    bool ok;
  };
  // Three hours are 3 × 3600 × 1000 = 10,800,000 ms. The limit itself still counts as within the
  // declaration; one millisecond more does not.
  for (const Row& r : {Row{10'800'000, true}, Row{10'800'001, false}}) {
    // A new fixture per row, because the first row's write moves the declaration's start and would
    // shift the second row's limit.
    Fixture f;
    const ConnectionContext c = shared_key();
    ASSERT_FALSE(f.call(c, "declare_identity", {{"agent", "Deux"}})["isError"].get<bool>());
    // Moves the store's clock by hand, so the test takes no real time and hits the limit to the
    // millisecond.
    f.t.clock->advance(r.write_after);
    json::Value made = f.call(c, "create_item", {{"title", "t"}});
    EXPECT_EQ(!made["isError"].get<bool>(), r.ok) << r.write_after << " " << f.text_of(made);
    if (r.ok) {
      EXPECT_EQ(f.session.declared->since, kNow + r.write_after) << "the write renews the declaration";
      auto item = f.t->get_item(made["structuredContent"]["id"].get<std::string>());
      ASSERT_OK(item);
    } else {
      EXPECT_EQ(f.text_of(made), kLapsed);
      EXPECT_EQ(f.session.declared->since, kNow) << "a lapsed declaration is not revived";
      // Reads still act as the owner.
      EXPECT_FALSE(f.call(c, "get_item", {{"id", "nothing"}})["content"][0]["text"].get<std::string>().find("lapsed") !=
                   std::string::npos);
    }
  }
}

TEST(McpIdentity, ActingParticipantByKeyKindAndDeclaration) {
  Fixture f;
  // Folds both results into one text so that a row can compare either. The "as " in front keeps an
  // empty participant apart from an empty refusal.
  auto acting = [&](const ConnectionContext& c, std::string_view tool, bool read) {
    auto r = acting_participant(*f.t, f.session, c, tool, read);
    return r.ok() ? "as " + *r : r.error().text;
  };
  ConnectionContext agent_own = shared_key();
  agent_own.key_kind.reset();  // the profile decides: an agent
  // The key names a participant that the store doesn't hold. Such a connection may read, acting as
  // nobody, but its writes are refused.
  ConnectionContext unbound = shared_key("p-nobody");
  // Kept to compare with later refusals: the same text must come back for a document read and for
  // a second credential.
  const std::string undeclared = acting(shared_key(), "create_item", false);
  EXPECT_EQ(undeclared.rfind("this connection uses a shared key: ", 0), 0u) << undeclared;
  EXPECT_EQ(acting(shared_key(), "list_items", true), "as p-bot");
  // The read flag doesn't settle the matter alone: name_session passes without a declaration
  // although it is no read, while get_document on the next line is a read and is refused.
  EXPECT_EQ(acting(shared_key(), "name_session", false), "as p-bot");
  EXPECT_EQ(acting(shared_key(), "get_document", true), undeclared);
  EXPECT_EQ(acting(agent_own, "create_item", false), "as p-bot");
  EXPECT_EQ(acting(unbound, "get_item", true), "as ");
  EXPECT_EQ(acting(unbound, "create_item", false), std::string(kNoProfile));
  // A key bound to a service reads, and writes nothing as it.
  put(*f.t, "p-svc", {{"kind", json::Value("participant")}, {"name", json::Value("qor-stavel")},
                      {"type", json::Value("service")}});
  ConnectionContext service = shared_key("p-svc");
  // The key's kind says agent, but the participant's own type is service, and for writing the type
  // prevails.
  service.key_kind = KeyKind::Agent;
  EXPECT_EQ(acting(service, "list_items", true), "as p-svc");
  EXPECT_EQ(acting(service, "create_item", false),
            "this connection's participant is a service: only the runner that runs it writes as it");

  // A declaration through one credential does not let another write.
  f.session.declared = Declaration{"p-two", "key-a", kNow};
  // The declaration above carries the credential "key-a". Both connections share one session and
  // differ only in subject, so the second must be refused just as if nothing had been declared.
  ConnectionContext key_a = shared_key(), key_b = shared_key();
  key_a.subject = "key-a";
  key_b.subject = "key-b";
  EXPECT_EQ(acting(key_a, "create_item", false), "as p-two");
  EXPECT_EQ(acting(key_b, "create_item", false), undeclared);
  // A declared participant archived since no longer resolves.
  put(*f.t, "p-two", {{"archived", json::Value(true)}});
  // The declaration is still in the session and has not lapsed; the participant is looked up again
  // at each call, so archiving takes effect at once.
  EXPECT_EQ(acting(key_a, "create_item", false).rfind("« p-two » is not in the roster", 0), 0u);
}

TEST(McpIdentity, DeclareIdentityRefusalsKeepTheEarlierDeclaration) {
  Fixture f;
  const ConnectionContext c = shared_key();
  // Spaces and capitals around "self" are ignored, and the word resolves to the key's own
  // participant, p-bot.
  ASSERT_FALSE(f.call(c, "declare_identity", {{"agent", " SELF "}})["isError"].get<bool>());
  json::Value refused = f.call(c, "declare_identity", {{"agent", "Zed"}});
  EXPECT_TRUE(refused["isError"].get<bool>());
  EXPECT_EQ(f.text_of(refused).rfind("« Zed » is not in the roster", 0), 0u) << f.text_of(refused);
  // A refused declaration must leave the session untouched; clearing it first would leave the
  // connection without an identity after a mere typing error.
  EXPECT_EQ(f.session.declared->participant, "p-bot");
  // Unlike the shared key, a key of kind Agent belongs to one agent, and naming another is refused
  // even though Deux is in the roster.
  ConnectionContext own = shared_key();
  own.key_kind = KeyKind::Agent;
  EXPECT_EQ(f.text_of(f.call(own, "declare_identity", {{"agent", "Deux"}})),
            "this agent key signs only as « Robo »: declare \"self\"");
}

TEST(McpGrants, GateRefusalsAndTriageOnlyKeys) {
  Fixture f;
  ConnectionContext c = shared_key();
  c.key_kind = KeyKind::Agent;
  struct Row {
    std::vector<std::string> grant;
    std::string tool;
    json::Value args;
    std::string refusal;  // empty: passes the gate
  };
  // These two grants together also open create_item, but for triage candidates only; the tool list
  // test shows the same pair bringing create_item with it.
  const std::vector<std::string> pair = {"suggest_change", "withdraw_suggestion"};
  // Each grant is tried against one call. An empty tags list counts as not given and passes, while
  // a filled one is refused. The refused fields are named in alphabetical order: priority comes
  // first in the arguments but second in the message.
  const std::vector<Row> rows = {
      {{"read_attachment"}, "read_attachment", json::Value::object(),
       "read_attachment reads an item's files: this key cannot read the item (get_item not allowed)"},
      {{"get_item"}, "create_item", {{"title", "x"}}, "tool not allowed for this key"},
      {pair, "create_item", {{"title", "x"}}, "this key may create triage candidates only (type triage, with its source)"},
      {pair, "create_item", {{"type", "triage"}, {"title", "x"}, {"source", "s"}, {"tags", json::Value::array()}}, ""},
      {pair, "create_item", {{"type", "triage"}, {"title", "x"}, {"tags", {"x"}}},
       "this key may create triage candidates only, with title, type, description, source, source_url only; refused: tags"},
      {pair, "create_item", {{"type", "triage"}, {"title", "x"}, {"priority", 2}, {"assignee", "a"}},
       "this key may create triage candidates only, with title, type, description, source, source_url only; refused: "
       "assignee, priority"},
      {{"get_item"}, "release_state", json::Value::object(),
       "this agent has not been granted the permission to see a release's state (tool release_state): the user "
       "grants it, one permission at a time, on the agent's participant page (MCP tokens)"},
  };
  for (const Row& r : rows) {
    // The same connection is reused, so the grant has to be replaced on each turn before the call.
    c.granted_tools = r.grant;
    json::Value out = f.call(c, r.tool, r.args);
    if (r.refusal.empty())
      EXPECT_FALSE(out["isError"].get<bool>()) << r.tool << ": " << f.text_of(out);
    else
      EXPECT_EQ(f.text_of(out), r.refusal) << r.tool;
  }
}

TEST(McpToolList, ShapedPerConnectionAndFingerprinted) {
  ConnectionContext open = shared_key();
  // Keeps the order that tools_for_connection returns, because the comparisons below check the
  // order as well as the members.
  auto names = [](const ConnectionContext& c) {
    std::vector<std::string> out;
    for (const json::Value& t : tools_for_connection(c)) out.push_back(t["name"].get<std::string>());
    return out;
  };
  // The full catalogue. Adding or removing a tool changes this number and, unless it concerns
  // local nodes alone, the 109 below, which is the catalogue without run_code_task.
  EXPECT_EQ(names(open).size(), 110u);
  ConnectionContext local = open;
  local.local_node = true;
  const auto local_names = names(local);
  EXPECT_EQ(local_names.size(), 109u);
  EXPECT_EQ(std::find(local_names.begin(), local_names.end(), "run_code_task"), local_names.end());
  ConnectionContext two = open, one = open, pair = open;
  two.granted_tools = std::vector<std::string>{"read_attachment", "get_item"};
  one.granted_tools = std::vector<std::string>{"read_attachment"};
  pair.granted_tools = std::vector<std::string>{"suggest_change", "withdraw_suggestion"};
  // The grant lists read_attachment first, but the result follows the catalogue.
  EXPECT_EQ(names(two), (std::vector<std::string>{"get_item", "read_attachment"}));
  // read_attachment alone gives nothing, in line with the gate, which refuses it to a key that
  // cannot read the item.
  EXPECT_TRUE(names(one).empty());
  // In catalogue order: the suggestion tools come before create_item.
  EXPECT_EQ(names(pair), (std::vector<std::string>{"suggest_change", "withdraw_suggestion", "create_item"}));

  ConnectionContext other = two;
  other.principal = "someone else";
  // The fingerprint depends on the tools, not on who is connected: another principal with the same
  // grant gets the same 64 characters, and one more granted tool changes them.
  EXPECT_EQ(tools_fingerprint(two), tools_fingerprint(other));
  EXPECT_EQ(tools_fingerprint(two).size(), 64u);
  other.granted_tools->push_back("list_items");
  EXPECT_NE(tools_fingerprint(two), tools_fingerprint(other));
}

TEST(McpSurfaces, ClientNamesAndOneFactPerChange) {
  // A known product is recognised within a longer name, and the more specific form must win:
  // "claude-code" gives Claude Code, not plain Claude. A name such as Cursor is kept, trimmed of
  // its spaces.
  for (auto [name, surface] : std::vector<std::pair<std::string, std::string>>{
           {"claude-code", "Claude Code"},
           {"Claude Desktop App", "Claude Desktop"},
           {"claude-ai", "Claude"},
           {"codex-mcp-client", "Codex"},
           {"OpenAI Agents", "ChatGPT"},
           {"  Cursor  ", "Cursor"}})
    EXPECT_EQ(client_surface(name), surface) << name;

  Fixture f;
  const ConnectionContext c = shared_key();
  const std::string entity = "session:" + *f.session.caller.session();
  // Counts the facts written about the session, which shows repeated writes that reading the
  // current value would hide.
  auto count = [&] { return orvane::testing::facts_of(*f.t, entity).size(); };
  record_session_surface(*f.t, f.session, "claude-code", c);
  EXPECT_EQ(reads::str_attr(*f.t, entity, "surface"), "Claude Code");
  EXPECT_EQ(reads::str_attr(*f.t, entity, "kind"), "session");
  const std::size_t after_first = count();
  record_session_surface(*f.t, f.session, "claude-code", c);
  // The same client reported again writes nothing, so a client that reconnects often does not make
  // the journal grow.
  EXPECT_EQ(count(), after_first);
  record_session_surface(*f.t, f.session, "codex", c);
  // Exactly one more: the surface changes, while the session's kind, already there, is not written
  // a second time.
  EXPECT_EQ(count(), after_first + 1);
}

TEST(McpCards, StatusChildrenAndHeldPullRequests) {
  TestStore t;
  const std::string parent = make(*t, ItemType::Task, "parent");
  const std::string done = make(*t, ItemType::Task, "done one");
  const std::string open = make(*t, ItemType::Task, "open one");
  put(*t, done, {{"status", json::Value("done")}});
  auto done_item = t->get_item(done);
  ASSERT_OK(done_item);
  // The card is built from the item's JSON, the same form a tool answers with, so values edited by
  // hand can be passed in below.
  auto done_card = item_view_payload(*t, done_item->to_json());
  ASSERT_TRUE(done_card);
  EXPECT_EQ(json::write((*done_card)["status"]), R"({"color":"#43986a","group":"closed","group_color":"#43986a","id":"done"})");

  json::Value item = t->get_item(parent)->to_json();
  // The relation is replaced in the JSON, not in the store, which makes it possible to name a
  // child that doesn't exist. That child counts in neither number, hence 1 closed of 2, not of 3.
  item["relations"]["children"] = {done, open, "no-such-item"};
  // Four states of a pull request: held without reasons, held with two reasons on separate lines,
  // one that only begins like a held one, and merged. Just the first two reach the card.
  item["web_links"] = {{{"id", "l1"}, {"url", "https://x/1"}, {"pr_status", "open:held"}},
                       {{"id", "l2"}, {"url", "https://x/2"}, {"pr_status", "open:held:tests\ndocs"}},
                       {{"id", "l3"}, {"url", "https://x/3"}, {"pr_status", "open:heldx"}},
                       {{"id", "l4"}, {"pr_status", "merged"}}};
  auto card = item_view_payload(*t, item);
  ASSERT_TRUE(card);
  EXPECT_EQ(json::write((*card)["children"]), R"({"closed":1,"total":2})");
  EXPECT_EQ(json::write((*card)["held_prs"]),
            R"([{"missing":[],"url":"https://x/1"},{"missing":["tests","docs"],"url":"https://x/2"}])");
  EXPECT_FALSE(item_view_payload(*t, json::Value{{"title", "no id"}}));
  EXPECT_FALSE(item_card_of_listed(*t, json::Value{{"id", "no-such-item"}}));
  // Only the id is given, yet the card has the title: the item is read from the store and not
  // taken from the listed value.
  auto listed = item_card_of_listed(*t, json::Value{{"id", open}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->second["item"]["title"], "open one");
}

TEST(McpApps, ResourcePagesAndImageAttachments) {
  EXPECT_NE(item_views_page("list").find("<html data-view=\"list\">"), std::string::npos);
  // An unknown or different view must not mark the page as a list.
  EXPECT_EQ(item_views_page("line").find("<html data-view=\"list\">"), std::string::npos);
  json::Value result{{"content", json::Value::array()},
                     {"structuredContent", {{"attachment", {{"mime_type", "image/png"}}}, {"content", "iVBOR"}}}};
  attach_image_content(result);
  // The content starts empty, so both entries come from the call: a text that announces the image,
  // then the image itself with the data copied from structuredContent, which keeps its own copy.
  ASSERT_EQ(result["content"].size(), 2u);
  EXPECT_NE(result["content"][0]["text"].get<std::string>().find("(the image below; base64 in structuredContent.content)"),
            std::string::npos);
  EXPECT_EQ(json::write(result["content"][1]), R"({"data":"iVBOR","mimeType":"image/png","type":"image"})");
  EXPECT_EQ(result["structuredContent"]["content"], "iVBOR");
  json::Value pdf{{"content", json::Value::array({json::Value{{"type", "text"}, {"text", "x"}}})},
                  {"structuredContent", {{"attachment", {{"mime_type", "application/pdf"}}}, {"content", "JVBE"}}}};
  attach_image_content(pdf);
  // Only images are added; the PDF's content keeps its single entry.
  EXPECT_EQ(pdf["content"].size(), 1u);
}

// A tool with a text writer answers the host as text: byte for byte the
// tree path's answer written, for every caller, argument and message id,
// each call on its own copy of one store (a lock changes the next call);
// the other tools and messages are the tree written as before.
TEST(McpText, AnswersWrittenAsTextAreTheTreePathWritten) {
  TestStore seeded;
  add_participant(*seeded, "p-bot", "Robo", "agent");
  add_participant(*seeded, "p-ann", "Ann", "human");
  // Chosen for what breaks text writers: quotes, backslashes, line breaks, control characters,
  // letters outside ASCII, and brackets and commas that are no structure because they stand inside
  // a string. The empty title is there as well.
  const std::vector<std::string> titles = {
      "plain",           "quote \" and \\ back\tslash", "line\nbreak and \u0001 control", "été ✓ {[,:]}",
      "ends in \\",     "\"\"",                            "",
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The index varies the items: 2 and 5 are for humans, odd ones have tags, 1 is urgent and 2
    // has an estimate, so rows differ in which optional fields they hold.
    json::Value args{{"title", titles[i]}, {"executor", i % 3 == 2 ? "human" : "agent"}};
    if (i % 2) args["tags"] = json::Value::array({"x", "y:z"});
    if (i == 1) args["priority"] = "urgent";
    if (i == 2) args["estimated_minutes"] = 15;
    auto made = tools::execute(*seeded, Caller(), "", "create_item", args);
    ASSERT_OK(made) << made.error().message;
    ids.push_back((*made)["id"].get<std::string>());
    json::Value candidate{{"title", titles[i] + " candidate"}, {"type", "triage"}, {"source", "mail"}};
    auto c = tools::execute(*seeded, Caller(), "", "create_item", candidate);
    ASSERT_OK(c) << c.error().message;
    // Separates the items in time, so that they don't all share one creation moment.
    seeded.clock->advance(1000);
    // Candidates 2 and 5 stay undecided. Of the others, 0, 4 and 6 are accepted as tasks, and 1
    // and 3 are rejected with a reason that needs escaping.
    if (i % 3 == 2) continue;
    json::Value decided{{"id", (*c)["id"]}, {"outcome", i % 2 ? "rejected" : "accepted"}};
    if (i % 2 == 0) decided["type"] = "task";
    if (i % 2) decided["reason"] = "not \"ours\"\n";
    auto d = tools::execute(*seeded, Caller(), "p-ann", "decide_triage", decided);
    ASSERT_OK(d) << d.error().message;
  }
  ASSERT_OK(views::create_queue_in(*seeded, "Mine", Filter{}, Sort::Order, std::nullopt, "Take \"one\""));
  // The seeded store is only a source of facts: each store below is built anew from this list and
  // none writes into another.
  const std::vector<Fact> facts = *seeded.journal->load();

  ConnectionContext agent = shared_key();
  agent.key_kind = KeyKind::Agent;
  ConnectionContext person = shared_key("p-ann");
  person.key_kind = KeyKind::Person;
  ConnectionContext node = agent;
  node.local_node = true;
  // Granted list_items but not whats_next, so its row compares how a gate refusal is written; the
  // undeclared shared key does the same for a missing identity.
  ConnectionContext granted = agent;
  granted.granted_tools = std::vector<std::string>{"list_items"};
  ConnectionContext undeclared = shared_key();
  struct Case {
    const ConnectionContext* connection;
    const char* message;
  } cases[] = {
      {&agent, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true}}})"},
      {&agent, R"({"jsonrpc":"2.0","id":"a\"b","method":"tools/call","params":{"name":"whats_next"}})"},
      {&person, R"({"jsonrpc":"2.0","id":2.5,"method":"tools/call","params":{"name":"whats_next","arguments":{}}})"},
      {&node, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"whats_next","arguments":{}}})"},
      {&agent, R"({"id":null,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":"yes"}}})"},
      {&agent, R"({"id":4,"method":"tools/call","params":{"name":"whats_next","arguments":{"participant":"p-ann"}}})"},
      {&agent, R"({"id":5,"method":"tools/call","params":{"name":"whats_next","arguments":[]}})"},
      {&granted, R"({"id":6,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true}}})"},
      {&undeclared, R"({"id":7,"method":"tools/call","params":{"name":"whats_next","arguments":{}}})"},
      {&agent, R"({"id":8,"method":"tools/call","params":{"name":"list_triage_decisions","arguments":{}}})"},
      {&agent, R"({"id":9,"method":"tools/call","params":{"name":"list_triage_decisions","arguments":{"since":1}}})"},
      {&agent, R"({"id":10,"method":"tools/call","params":{"name":"list_triage_decisions","arguments":{"since":"x"}}})"},
      {&agent, R"({"id":11,"method":"tools/call","params":{"name":"get_item","arguments":{"id":"ID1"}}})"},
      {&agent, R"({"id":12,"method":"tools/call","params":{"name":"list_items","arguments":{"limit":3}}})"},
      {&person, R"({"id":17,"method":"tools/call","params":{"name":"list_items","arguments":{"sort":"title"}}})"},
      {&agent, R"({"id":18,"method":"tools/call","params":{"name":"list_items","arguments":{"sort":"up"}}})"},
      {&agent, R"({"id":19,"method":"tools/call","params":{"name":"heartbeat","arguments":{}}})"},
      {&node, R"({"id":20,"method":"tools/call","params":{"name":"heartbeat","arguments":{"no_lock":true}}})"},
      {&person, R"({"id":21,"method":"tools/call","params":{"name":"heartbeat"}})"},
      {&agent, R"({"id":22,"method":"tools/call","params":{"name":"queue_next","arguments":{"queue":"Mine"}}})"},
      {&node, R"({"id":23,"method":"tools/call","params":{"name":"queue_next","arguments":{"queue":"Mine"}}})"},
      {&agent, R"({"id":24,"method":"tools/call","params":{"name":"queue_next","arguments":{"no_lock":true}}})"},
      {&agent, R"({"id":13,"method":"tools/call","params":{"name":"nothing_by_that_name"}})"},
      {&agent, R"({"id":14,"method":"tools/call","params":"none"})"},
      {&agent, R"({"id":15,"method":"ping"})"},
      {&agent, R"({"id":16,"method":"tools/list"})"},
      {&agent, R"({"method":"notifications/initialized"})"},
  };
  std::size_t written_rows = 0;
  for (const Case& c : cases) {
    std::string text = c.message;
    // Item ids are known only once the seeding has run, so the message names "ID1" and the second
    // item's id is put in its place.
    if (auto at = text.find("ID1"); at != std::string::npos) text.replace(at, 3, ids[1]);
    const json::Value message = *json::parse(text);
    // Both stores have the same device name, time and facts, so a difference between the answers
    // can only come from the path taken.
    TestStore tree_store("dev-a", kNow, facts), text_store("dev-a", kNow, facts);
    McpSession tree_session, text_session;
    for (McpSession* s : {&tree_session, &text_session}) {
      s->caller.set_session(std::string(32, 'a'));
      s->caller.set_session_mode(true);
    }
    const auto tree = handle_mcp_message(*tree_store, tree_session, message, *c.connection);
    const auto written = handle_mcp_message_text(*text_store, text_session, message, *c.connection);
    // Either both paths answer or neither does. The notification, which has no id, gets no answer,
    // and the loop then moves on.
    ASSERT_EQ(tree.has_value(), written.has_value()) << text;
    if (!tree) continue;
    EXPECT_EQ(*written, json::write(*tree)) << text;
    // Comparing answers alone would miss a difference in side effects; the text path must also
    // write as many facts, a lock for instance, as the tree path.
    EXPECT_EQ(text_store.journal->load()->size(), tree_store.journal->load()->size()) << text;
    auto result = tree->find("result");
    if (result == tree->end() || !result->is_object()) continue;
    auto answer = result->find("structuredContent");
    if (answer == result->end() || !answer->is_object()) continue;
    // Counts the rows seen in the answers, whichever list the tool uses. Without the total checked
    // below, the test would also pass if each answer were empty or a refusal.
    for (const char* key : {"suggestions", "decisions", "items"})
      if (auto rows = answer->find(key); rows != answer->end()) written_rows += rows->size();
  }
  // The answers compared hold rows.
  EXPECT_GT(written_rows, 10u);

  // One serving store asked again, after a row's title and after a
  // comment (its kept rows and their pretty copies served again or built
  // again), answers as a fresh store's tree does.
  TestStore serving("dev-a", kNow, facts);
  McpSession session;
  session.caller.set_session(std::string(32, 'a'));
  session.caller.set_session_mode(true);
  // Asks without a lock, so that the question itself does not change what the next step is told.
  const json::Value ask = *json::parse(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true}}})");
  // The first ask builds the rows and the second finds nothing changed; then come a renamed item
  // and a comment. An answer kept from an earlier step would show up as a difference at the last
  // two.
  const std::vector<std::function<void()>> writes = {
      [] {},
      [] {},
      [&] { ASSERT_OK(serving->w1(ids[0], "title", json::Value("renamed \"again\""))); },
      [&] { ASSERT_OK(tools::execute(*serving, Caller(), "p-ann", "comment", {{"id", ids[1]}, {"text", "seen"}})); },
  };
  for (std::size_t step = 0; step < writes.size(); ++step) {
    writes[step]();
    const auto written = handle_mcp_message_text(*serving, session, ask, agent);
    // Built from the facts as they stand after the write, with nothing kept from earlier asks, so
    // its tree is the answer the serving store must match.
    TestStore fresh("dev-a", kNow, *serving.journal->load());
    // A copy, so that the call on the fresh store cannot alter the session the serving store goes
    // on using.
    McpSession fresh_session = session;
    const auto tree = handle_mcp_message(*fresh, fresh_session, ask, agent);
    ASSERT_TRUE(written && tree);
    EXPECT_EQ(*written, json::write(*tree)) << step;
  }
}

// The pretty copy cut into stretches on threads is the pretty text
// written as a string, wherever the cuts fall: inside strings and their
// escapes, between empty brackets, in deep nesting.
TEST(McpText, PrettyCopyInStretchesIsThePrettyTextWritten) {
  const json::Value values[] = {
      *json::parse(R"({"a":[],"b":{},"c":[{}],"d":[[[]]],"e":{"f":{"g":[1,2,{"h":null}]}}})"),
      *json::parse(R"(["\\","\"","\\\"","a\\\\b","\u0001\n\t","{[,:]}","",":",",","\\[","\\{"])"),
      *json::parse(R"({"\\":{"\"":["x\\"]},"q\"{":[{"r":"]"},{}],"z":-1.5e-7})"),
      *json::parse(R"("just \\ a \"string\"")"),
      json::Value::array(),
      json::Value(7),
      *json::parse(R"([12345678901234567,true,false,null,-0.25,{"n":[1e300,0]}])"),
      // Commas before quotes inside strings, where a cut taken for one
      // between values starts inside a string after all.
      *json::parse(R"([",",",",",\"",",,",{"k,":"v,",",":","},"a,","\\,",",\","])"),
  };
  // Forty rows give the larger part counts real stretches to cut. Each reason has a backslash in
  // it, so that some cuts fall near an escape.
  json::Value big = json::Value::array();
  for (int i = 0; i < 40; ++i) big.push_back(json::Value{{"item", values[i % 3]}, {"reason", "n\\" + std::to_string(i)}});
  std::vector<json::Value> all(std::begin(values), std::end(values));
  all.push_back(big);
  for (const json::Value& v : all) {
    const std::string compact = json::write(v);
    std::string expected;
    // The reference is made the plain way: the indented text first, then that text escaped as one
    // JSON string.
    json::write_string(expected, json::write_pretty(v));
    std::string plain;
    write_pretty_as_string(plain, compact);
    EXPECT_EQ(plain, expected) << compact;
    // The counts go well beyond the shortest values: the compact form of 7 is a single character,
    // and asking for 64 parts of it must still give the right text.
    for (std::size_t parts : {2, 3, 5, 8, 13, 29, 64}) {
      // Starts with text of its own to show that the function appends and leaves what is already
      // there alone.
      std::string cut = "x";
      write_pretty_as_string(cut, compact, parts);
      EXPECT_EQ(cut, "x" + expected) << parts << " " << compact;
    }
    // The whole result, the answer itself copied stretch by stretch beside
    // its pretty copy.
    const std::string result =
        json::write(json::Value{{"content", json::Value::array({json::Value{{"type", "text"}, {"text", json::write_pretty(v)}}})},
                                {"structuredContent", v},
                                {"isError", false}});
    for (std::size_t parts : {1, 2, 7, 64}) {
      // The caller opens the message and write_success_result adds only the result, so the closing
      // brace of the message is absent from both sides of the comparison.
      std::string written = "{\"id\":1,\"result\":";
      write_success_result(written, compact, parts);
      EXPECT_EQ(written, "{\"id\":1,\"result\":" + result) << parts << " " << compact;
    }
  }
}

// A rows answer whose rows' pretty copies were made beforehand (as kept
// what's-next rows are) gives the same result, the copies taken as they
// are and the rest written around them; copies said to stand where they
// do not (another depth, out of order, past the end) are not taken.
TEST(McpText, KnownPrettyStretchesGiveTheSameResult) {
  const json::Value items[] = {
      *json::parse(R"({"a":[],"b":{"c":[1,{"d":"x,\"y\\"}]},"e":null})"),
      *json::parse(R"({"t":"{[,:]}","u":[[]],"v":-1.5})"),
      *json::parse(R"({})"),
      // Deep and short: its copy is many times its compact text.
      *json::parse(R"({"d":[[[[[[[[[[[[[[[[1,[]]]]]]]]]]]]]]]]]})"),
  };
  // The four items repeat in turn, so the same item text occurs several times in the answer; only
  // its position tells the occurrences apart.
  json::Value rows = json::Value::array();
  for (int i = 0; i < 30; ++i)
    rows.push_back(json::Value{{"item", items[i % 4]}, {"reason", "r\\" + std::to_string(i) + " \"q\""}});
  const json::Value answer{{"suggestions", rows}};
  const std::string compact = json::write(answer);
  const std::string result =
      json::write(json::Value{{"content", json::Value::array({json::Value{{"type", "text"}, {"text", json::write_pretty(answer)}}})},
                              {"structuredContent", answer},
                              {"isError", false}});
  // Each row's item where it stands in the compact text, and its copies at
  // the depth it has there (3) and at another.
  std::vector<std::string> copies[4];
  std::vector<std::pair<std::size_t, std::size_t>> places;
  std::size_t from = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string item = json::write(items[i % 4]);
    // The search starts after the previous item, as the same text comes back every fourth row. The
    // 8 skips {"item": so that the position is that of the value itself. Its depth is 3: inside
    // the answer, the list and the row.
    const std::size_t at = compact.find("{\"item\":" + item, from) + 8;
    places.emplace_back(at, at + item.size());
    from = at + item.size();
    // emplace_back returns the new empty string, and append_value writes the copy straight into
    // it.
    for (int level : {2, 3}) pretty_text::append_value(copies[level].emplace_back(), item, level);
  }
  // With every false, only rows 0, 2, 4 and so on have a copy, which makes the writer switch
  // between taking a copy and producing the text itself.
  auto known_with = [&](int level, bool every) {
    pretty_text::Known known;
    for (std::size_t i = 0; i < places.size(); i += every ? 1 : 2)
      known.stretches.push_back({places[i].first, places[i].second, copies[level][i], level});
    return known;
  };
  pretty_text::Known misplaced = known_with(3, true);
  // Rows 3 and 4 change places, so each copy is still right for its position but the positions no
  // longer rise.
  std::swap(misplaced.stretches[3], misplaced.stretches[4]);
  pretty_text::Known past_end = known_with(3, false);
  // The last stretch now claims to end one byte after the compact text, and must be left out
  // instead of being followed there.
  past_end.stretches.back().end = compact.size() + 1;
  // Complete, partial, wrong depth, out of order and past the end: the expected result is one and
  // the same, because a copy may only save work and never alter the text.
  const pretty_text::Known cases[] = {known_with(3, true), known_with(3, false), known_with(2, true), misplaced,
                                      past_end};
  for (const pretty_text::Known& known : cases)
    for (std::size_t parts : {1, 2, 7, 64}) {
      std::string written = "{\"id\":1,\"result\":";
      write_success_result(written, compact, parts, &known);
      EXPECT_EQ(written, "{\"id\":1,\"result\":" + result) << parts;
    }
}

// A result of megabytes written into room an earlier answer gave back
// (still holding that answer's bytes) is the result written afresh, and
// so is the next one written into that result's room.
TEST(McpText, AResultInRoomGivenBackIsTheSame) {
  // Each reason of 700 characters appears twice in the result, in the pretty text and in the
  // answer: 6000 × 700 × 2 = 8,400,000 bytes, already above the 8 MiB (8,388,608) demanded below.
  json::Value rows = json::Value::array();
  for (int i = 0; i < 6000; ++i)
    rows.push_back(json::Value{{"item", {{"n", i}, {"t", "x\"" + std::to_string(i)}}}, {"reason", std::string(700, 'r')}});
  const json::Value answer{{"suggestions", rows}};
  const std::string compact = json::write(answer);
  const std::string result =
      json::write(json::Value{{"content", json::Value::array({json::Value{{"type", "text"}, {"text", json::write_pretty(answer)}}})},
                              {"structuredContent", answer},
                              {"isError", false}});
  ASSERT_GT(result.size(), std::size_t{8} << 20);
  // Filled with a character that doesn't occur in the result, so a byte left over from the earlier
  // use would show in the comparison.
  spare_room::give_back(std::string(std::size_t{32} << 20, '#'));
  for (int round = 0; round < 2; ++round) {
    std::string written = "{\"id\":1,\"result\":";
    write_success_result(written, compact, 7);
    // The result needs far less than 32 MiB, so a capacity this large shows that the room given
    // back was really used; without this check the test could pass on newly allocated memory.
    EXPECT_GE(written.capacity(), std::size_t{32} << 20) << round;
    EXPECT_EQ(written, "{\"id\":1,\"result\":" + result) << round;
    // Gives the second round a room that holds a real result instead of the filler.
    spare_room::give_back(std::move(written));
  }
  // Takes out the large rooms still kept, until one smaller than asked for comes back, so that no
  // later test in the same process starts with them.
  while (spare_room::take(std::size_t{4} << 20).capacity() >= (std::size_t{4} << 20)) {
  }
}

}  // namespace
}  // namespace orvane::runner
