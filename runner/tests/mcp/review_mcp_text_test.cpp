// One serving store answering what's next through the MCP host as text,
// its kept rows and their pretty copies followed after random writes, is
// byte for byte a fresh store's answer through the tree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mcp/mcp.h"
#include "mcp/mcp_calls.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "tools/dispatch.h"

namespace orvane::runner {
namespace {

using orvane::testing::add_participant;
using orvane::testing::kNow;
using orvane::testing::TestStore;

TEST(McpTextReview, AServingStoreAfterRandomWritesAnswersAsAFreshStoresTree) {
  ConnectionContext agent;
  agent.principal = "stdio";
  agent.session_label = "stdio";
  agent.participant = "p-bot";
  agent.key_kind = KeyKind::Agent;
  const std::vector<std::string> titles = {"plain",
                                           "quote \" and \\ back\tslash",
                                           "line\nbreak \u0001",
                                           "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93 {[,:]}",
                                           "ends in \\",
                                           "",
                                           std::string(40, 'z') + "\xf0\x9f\x99\x82"};
  const json::Value ask = *json::parse(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whats_next","arguments":{"no_lock":true}}})");
  // An agent's call that locks the row it is given, as agents call it.
  const json::Value ask_locking =
      *json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whats_next","arguments":{}}})");
  std::size_t rows = 0;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    TestStore serving;
    add_participant(*serving, "p-bot", "Robo", "agent");
    add_participant(*serving, "p-ann", "Ann", "human");
    std::vector<std::string> ids;
    auto create = [&] {
      json::Value args{{"title", titles[pick(titles.size())]}, {"executor", "agent"}};
      if (pick(2)) args["tags"] = json::Value::array({"x", "y:z"});
      auto made = tools::execute(*serving, Caller(), "", "create_item", args);
      ASSERT_OK(made) << made.error().message;
      ids.push_back((*made)["id"].get<std::string>());
    };
    for (int i = 0; i < 8; ++i) create();
    McpSession session;
    session.caller.set_session(std::string(32, 'a'));
    session.caller.set_session_mode(true);
    for (int step = 0; step < 40; ++step) {
      const std::string& id = ids[pick(ids.size())];
      switch (pick(8)) {
        case 0:
          ASSERT_OK(serving->w1(id, "title", json::Value(titles[pick(titles.size())] + std::to_string(step))));
          break;
        case 1:
          ASSERT_OK(serving->w1(id, "priority", json::Value(pick(2) ? "urgent" : "low")));
          break;
        case 2:
          ASSERT_OK(serving->w1(id, "status", json::Value(pick(3) ? "in_progress" : "done")));
          break;
        case 3: {
          auto c = tools::execute(*serving, Caller(), "p-ann", "comment",
                                  {{"id", id}, {"text", titles[pick(titles.size())]}});
          ASSERT_OK(c) << c.error().message;
          break;
        }
        case 4: {
          const std::string& other = ids[pick(ids.size())];
          if (other != id) {
            ASSERT_OK(serving->w1(id, "blocked_by/" + other, pick(2) ? json::Value(true) : json::Value()));
          }
          break;
        }
        case 5:
          create();
          break;
        case 6:
          serving.clock->advance(static_cast<std::int64_t>(1 + pick(90)) * 60'000);
          break;
        default:
          break;  // asked again as it stands
      }
      // A lock's token is new in each process: the answer that locks is
      // not compared, the ones after it are.
      if (pick(6) == 0) {
        ASSERT_TRUE(handle_mcp_message_text(*serving, session, ask_locking, agent));
      }
      TestStore fresh("dev-a", serving->now(), *serving.journal->load());
      McpSession fresh_session = session;
      const auto written = handle_mcp_message_text(*serving, session, ask, agent);
      const auto tree = handle_mcp_message(*fresh, fresh_session, ask, agent);
      ASSERT_TRUE(written && tree);
      ASSERT_EQ(*written, json::write(*tree)) << "step " << step;
      rows += (*tree)["result"]["structuredContent"]["suggestions"].size();
    }
  }
  EXPECT_GT(rows, 200u);
}

}  // namespace
}  // namespace orvane::runner
