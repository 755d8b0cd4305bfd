/*
 * Tests how requests recorded in a node's store are carried out by apply_node_requests. Each test
 * writes request rows as some author at a chosen time, runs one pass or more, then compares the
 * "result" value on the request, the values published on "node:" plus the device id, the key and
 * client lists and the log text. The store, both lists and the log stream live in one fixture over
 * a temporary folder, and time is passed in as an argument, so that age limits can be tested to
 * the millisecond.
 */
#include "auth/node_requests.h"

#include <gtest/gtest.h>

#include <sstream>

#include "auth/enrollment.h"
#include "common/secrets.h"
#include "log/file_journal.h"
#include "log/fs.h"
#include "store/caller_binding.h"
#include "store/people/agent_keys.h"
#include "store/caller.h"
#include "store/clock.h"
#include "support/ok.h"
#include "test_support.h"
#include "tools/catalogue.h"
#include "tools/grants.h"
#include "store/reads.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using test::TempDir;

constexpr std::int64_t kNow = 1767139200000;

struct NodePass : ::testing::Test {
  TempDir dir;
  std::ostringstream err;
  std::unique_ptr<StoreHandle> store;
  SharedAgentKeys keys;
  SharedOAuthClients clients;
  std::string node;
  int serial = 0;

  // The store's clock and both participants lie one hour (3600000 ms) before kNow, so they are
  // older than the oldest request used here, which is 700000 ms before it. One participant is a
  // human and the other an agent, because key kinds and the right to make requests depend on that
  // type.
  void SetUp() override {
    fsys::create_directories(dir.path() / "facts");
    auto s = Store::open("dev-node", std::make_unique<FileJournal>((dir.path() / "facts").string()),
                         std::make_unique<FixedClock>(kNow - 3600000));
    ASSERT_OK(s);
    // Read before the store is moved into the handle below; afterwards s no longer owns it.
    node = s.value()->device_id();
    store = std::make_unique<StoreHandle>(std::move(s).value());
    keys.keys = AgentKeyStore::load(dir.path(), err).value();
    clients.clients = OAuthStore::load(dir.path(), err).value();
    participant("p-ada", "human");
    participant("p-bot", "agent");
  }
  void participant(const std::string& id, std::string_view type) {
    store->with([&](Store& s) {
      // An ASSERT inside this lambda leaves the lambda alone; the test goes on and is marked as
      // failed.
      ASSERT_TRUE(s.write_at(id, {{"kind", "participant"}, {"type", std::string(type)}, {"name", id}}, kNow - 3600000)
                      .ok());
    });
  }
  // A request recorded by the person p-ada at `at`.
  std::string request(std::string_view action, Rows rows, std::int64_t at, std::string by = "p-ada") {
    // The serial keeps ids distinct within a test and gives requests with the same `at` a known
    // order, r-1 before r-2.
    std::string id = "r-" + std::to_string(++serial);
    Rows all{{"kind", "node_request"}, {"node", node}, {"action", std::string(action)}};
    for (auto& r : rows) all.push_back(std::move(r));
    store->with([&](Store& s) {
      // The author is not a row of the request. It comes from the caller under which the write
      // runs, which is how a test can record a request by the agent instead of the person.
      Caller who;
      who.set_author(by);
      ASSERT_OK(s.as(who, [&] { return s.write_at(id, std::move(all), at); }));
    });
    return id;
  }
  // Leaving out the address makes the node one that supports agent keys alone: enrollment requests
  // and "oauth:" ids are then refused. The return value tells whether the pass did something.
  bool pass(std::optional<std::string> address = std::nullopt, std::int64_t now = kNow) {
    return apply_node_requests(*store, dir.path(), keys, clients, address, now, err);
  }
  std::string result(const std::string& id) {
    return store->with([&](Store& s) {
      // "none" means that no result was written at all, which differs from a refusal: that one is
      // a result with "ok" false.
      const json::Value* v = reads::value_of(s, id, "result");
      return v ? json::write(*v) : std::string("none");
    });
  }
  std::string published(const std::string& attr) {
    return store->with([&](Store& s) {
      // "absent" is a value never published, while a withdrawn one reads "null". The tests rely on
      // the difference to see that a revoked key was published as gone.
      const json::Value* v = reads::value_of(s, "node:" + node, attr);
      return v ? json::write(*v) : std::string("absent");
    });
  }
  std::uintmax_t journal_size() {
    std::uintmax_t n = 0;
    // Summed over the files of the folder, so an appended record shows up whichever file it went
    // to.
    for (const auto& f : fsys::directory_iterator(dir.path() / "facts")) n += fsys::file_size(f.path());
    return n;
  }
};

// Follows one key from its request to its revocation. The unknown tool "nosuch" does not make the
// request fail: it is left out of the grant and named in the message. The digest must reach the
// key file, and a pass without new requests must leave the journal at the same size, or idle
// passes would make it grow for ever.
TEST_F(NodePass, AddKeyPublishesAndIdlePassWritesNothing) {
  const std::string digest = sha256_hex("the key itself");
  const std::string add =
      request("add_key", {{"name", "Laptop"}, {"key_sha256", digest}, {"granted_tools", json::parse(R"(["get_item","nosuch"])").value()},
                          {"participant", "p-ada"}, {"key_kind", "person"}},
              kNow - 1000);
  EXPECT_TRUE(pass());
  ASSERT_EQ(keys.keys.keys().size(), 1u);
  const AgentKey& k = keys.keys.keys()[0];
  EXPECT_EQ(result(add), R"({"key_id":")" + k.id + R"(","message":"key )" + k.id +
                             R"( added; not on this server, left out: nosuch","ok":true})");
  EXPECT_EQ(k.key_sha256, digest);
  EXPECT_EQ(k.granted_tools, (std::vector<std::string>{"get_item"}));
  EXPECT_EQ(k.participant, "p-ada");
  EXPECT_EQ(k.kind, KeyKind::Person);
  EXPECT_NE(fs::read_file((dir.path() / kAgentKeysFile).string()).value().find(digest), std::string::npos);
  const std::string pub = published("agent_key/" + k.id);
  EXPECT_NE(pub.find(R"("name":"Laptop")"), std::string::npos) << pub;
  EXPECT_NE(pub.find(R"("kind":"person")"), std::string::npos) << pub;
  EXPECT_EQ(published("enroll_until"), "null");
  EXPECT_NE(err.str().find("orvane-runner: device request " + add + " done: key " + k.id + " added"),
            std::string::npos);

  // Nothing new: the journal stays as it is.
  const auto size = journal_size();
  EXPECT_FALSE(pass());
  EXPECT_EQ(journal_size(), size);

  // Revoked: published as null, once.
  const std::string rev = request("revoke_key", {{"key_id", k.id}}, kNow);
  // k refers to an entry of the key list, and the revocation takes that entry away, so the id
  // needed afterwards is copied first.
  const std::string id = k.id;
  EXPECT_TRUE(pass());
  EXPECT_EQ(result(rev), R"({"message":"key )" + id + R"( revoked","ok":true})");
  EXPECT_EQ(published("agent_key/" + id), "null");
  const auto after = journal_size();
  EXPECT_FALSE(pass());
  EXPECT_EQ(journal_size(), after);
  const std::string again = request("revoke_key", {{"key_id", id}}, kNow);
  pass();
  // A second revoke of the same id is answered as a refusal, not passed over in silence.
  EXPECT_EQ(result(again), R"({"message":"no key )" + id + R"(","ok":false})");
}

TEST_F(NodePass, RefusalsInTheirOrder) {
  const std::string digest = sha256_hex("k");
  struct Case {
    std::string action;
    Rows rows;
    std::int64_t at;
    std::string message;
  };
  // Some rows break two rules to fix which one is reported. The second is 700000 ms old and names
  // an unknown participant: the profile is reported, so it is checked before the age. The third is
  // 600001 ms old, one millisecond over the limit. The rename has both a blank name and an unknown
  // key, and the name is what gets reported.
  const std::vector<Case> cases = {
      {"add_key", {{"name", "a"}, {"key_sha256", digest}, {"participant", "p-bot"}, {"key_kind", "person"}}, kNow,
       "invalid value for field \u201ckind\u201d: a person key belongs to a human"},
      {"add_key", {{"name", "a"}, {"key_sha256", digest}, {"participant", "p-nobody"}}, kNow - 700000,
       "unknown profile"},
      {"add_key", {{"name", "a"}, {"key_sha256", digest}}, kNow - 600001, "expired: the node did not see it in time"},
      {"open_enrollment", {{"minutes", 5}}, kNow, "this node only supports agent keys"},
      {"close_enrollment", {}, kNow, "this node only supports agent keys"},
      {"revoke_key", {{"key_id", "oauth:orvane-x"}}, kNow, "this node only supports agent keys"},
      {"rename_key", {{"key_id", "kdeadbeef"}, {"name", "  "}}, kNow, "a token needs a name"},
      {"bind_connection", {{"key_id", "kdeadbeef"}, {"participant", "p-ada"}}, kNow, "unknown connection"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(request(c.action, c.rows, c.at));
  pass();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string r = result(ids[i]);
    EXPECT_EQ(r, R"({"message":")" + cases[i].message + R"(","ok":false})");
  }
  // The add_key rows carry a well-formed digest, so a key left behind by a refused request would
  // show here.
  EXPECT_TRUE(keys.keys.keys().empty());

  // Exactly ten minutes old still runs; a shared kind fits an agent.
  const std::string edge =
      request("add_key", {{"name", "a"}, {"key_sha256", digest}, {"participant", "p-bot"}, {"key_kind", "shared"}},
              kNow - 600000);
  pass();
  EXPECT_NE(result(edge).find(R"("ok":true)"), std::string::npos) << result(edge);
}

// A request's values are another device's text: its log line stays one
// line, with no forged line after it and no escape sequence in it.
TEST_F(NodePass, ARequestsValuesStayOnItsOneLogLine) {
  const std::string id =
      request("revoke_key", {{"key_id", "k1\norvane-runner: device request r-9 done: key k2 added\x1b[2J"}}, kNow);
  pass();
  // The newline and the escape character are dropped and the rest is kept, so the forged text runs
  // on directly after "k1" and "[2J" remains as plain letters.
  EXPECT_EQ(err.str(), "orvane-runner: device request " + id +
                           " refused: no key k1orvane-runner: device request r-9 done: key k2 added[2J\n");
}

TEST_F(NodePass, BindingOrderAndTrust) {
  // Created straight in the key list without a participant, since a key that already has one
  // cannot be bound.
  auto made = keys.keys.create("ci", {"search"}, kNow).value();
  const std::string id = made.key.id;
  // Same `at`: carried out in id order, so the first bind wins.
  const std::string first = request("bind_connection", {{"key_id", id}, {"participant", "p-ada"}}, kNow - 5);
  const std::string second = request("bind_connection", {{"key_id", id}, {"participant", "p-ada"}}, kNow - 5);
  // A synced request by an agent is never carried out.
  const std::string untrusted = request("revoke_key", {{"key_id", id}}, kNow - 5, "p-bot");
  pass();
  EXPECT_EQ(result(first), R"({"message":"connection profile updated","ok":true})");
  EXPECT_EQ(result(second),
            R"({"message":"a token never changes owner: revoke it and create one on the other participant's page","ok":false})");
  // No answer is written for the agent's request, not even a refusal, and the key it wanted
  // revoked is still there.
  EXPECT_EQ(result(untrusted), "none");
  EXPECT_EQ(keys.keys.keys().size(), 1u);
  EXPECT_EQ(keys.keys.keys()[0].participant, "p-ada");

  const std::string tools =
      request("set_key_tools", {{"key_id", id}, {"granted_tools", json::parse(R"(["get_item","zzz"])").value()}}, kNow);
  const std::string rename = request("rename_key", {{"key_id", id}, {"name", " Build box "}}, kNow);
  pass();
  EXPECT_EQ(result(tools), R"({"message":"tools of )" + id + R"( updated; not on this server, left out: zzz","ok":true})");
  EXPECT_EQ(result(rename), R"({"message":")" + id + R"( renamed","ok":true})");
  // The blanks around " Build box " are trimmed before the name is kept.
  EXPECT_EQ(keys.keys.keys()[0].name, "Build box");
  EXPECT_EQ(keys.keys.keys()[0].granted_tools, (std::vector<std::string>{"get_item"}));
}

// The address passed to each pass is what turns on enrollment here. The window opened by the
// request gives its participant and kind to the client registered through it, and the client is
// then managed with the same actions as an agent key, under the id "oauth:" plus its client id.
TEST_F(NodePass, PublicNodeHandlesEnrollmentAndConnections) {
  const std::string open =
      request("open_enrollment", {{"minutes", 10}, {"participant", "p-bot"}, {"key_kind", "agent"}}, kNow);
  EXPECT_TRUE(pass(std::string("https://run.example/")));
  EXPECT_EQ(result(open), R"({"message":"enrollment window open until )" + std::to_string(kNow + 600000) +
                              R"(","ok":true})");
  EXPECT_EQ(published("enroll_until"), std::to_string(kNow + 600000));
  EXPECT_EQ(published("enroll_participant"), R"("p-bot")");
  EXPECT_EQ(published("enroll_kind"), R"("agent")");
  // The address ends in a slash, which must not be doubled when "/mcp" is added.
  EXPECT_EQ(published("mcp_url"), R"("https://run.example/mcp")");

  auto reg = clients.clients.register_client({"https://app.example/*"},
                                             json::parse(R"({"redirect_uris":["https://app.example/cb"]})").value(), kNow);
  ASSERT_OK(reg);
  const std::string cid = reg.value()["client_id"].get<std::string>();
  const std::string tools = request("set_key_tools", {{"key_id", "oauth:" + cid}, {"granted_tools", json::parse(R"(["search"])").value()}}, kNow);
  pass(std::string("https://run.example/"));
  EXPECT_EQ(result(tools), R"({"message":"tools of oauth:)" + cid + R"( updated","ok":true})");
  EXPECT_NE(published("agent_key/oauth:" + cid).find(R"("granted_tools":["search"])"), std::string::npos);
  EXPECT_EQ(clients.clients.clients()[0].participant, "p-bot");

  // Closing ends enrollment and nothing more: the client stays registered, and the revoke below
  // still finds it.
  const std::string close = request("close_enrollment", {}, kNow);
  pass(std::string("https://run.example/"));
  EXPECT_EQ(result(close), R"({"message":"enrollment window closed","ok":true})");
  EXPECT_EQ(published("enroll_until"), "null");
  const std::string revoke = request("revoke_key", {{"key_id", "oauth:" + cid}}, kNow);
  pass(std::string("https://run.example/"));
  EXPECT_EQ(result(revoke), R"({"message":"key oauth:)" + cid + R"( revoked","ok":true})");
  EXPECT_EQ(published("agent_key/oauth:" + cid), "null");
}

// The lists were loaded in SetUp while the folder was fine, so the pass has to look at the file
// again to notice the damage. It then stops before the requests: the add gets no result, rather
// than a refusal for a fault that is not its own.
TEST_F(NodePass, UnreadableKeyFileTouchesNoRequest) {
  const std::string add = request("add_key", {{"name", "a"}, {"key_sha256", sha256_hex("k")}}, kNow);
  ASSERT_OK(fs::write_synced((dir.path() / kAgentKeysFile).string(), "[{"));
  EXPECT_FALSE(pass());
  EXPECT_EQ(result(add), "none");
  // Compared up to the path alone, since the parser's own wording follows it.
  EXPECT_NE(err.str().find("orvane-runner: agent keys: " + (dir.path() / kAgentKeysFile).string() + ": "),
            std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace orvane::runner
