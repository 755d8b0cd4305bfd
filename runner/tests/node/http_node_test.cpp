/*
 * Drives the node's session table, source checks, start-up settings, worker-thread steps and
 * request routing straight from C++ calls, with no HTTP listener of its own. Time is passed in
 * wherever the code allows it: most tests hand over the fixed kNow, so ages and delays come out as
 * exact numbers. Most tests walk a table of cases and name the failing one through SCOPED_TRACE or
 * the message after the check. The route tests share a fixture that builds a store, one agent key
 * and an OAuth client store in a temporary directory, then sends requests through route_request.
 * Tests about locks hold a thread at a known point with a flag, so the overlap they check really
 * happens.
 */
#include "node/http_node.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/agent_key_store.h"
#include "auth/enrollment.h"
#include "base/digest.h"
#include "common/store_open.h"
#include "jobs/code_tasks.h"
#include "common/job_runs.h"
#include "log/fs.h"
#include "mcp/mcp_sessions.h"
#include "node/http_node_threads.h"
#include "support/ok.h"
#include "support/test_store.h"
#include "test_support.h"
#include "store/reads.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::s256_of;

// Milliseconds, like each `_ms` value here. Several expected file texts spell this number out, so
// changing it means changing those strings as well.
constexpr std::int64_t kNow = 1767139200000;
constexpr std::int64_t kDay = 86'400'000;

std::string read(const fsys::path& p) { return fs::read_file(p.string()).value(); }
// The assertion sits in a helper, so a failed write marks the test as failed but returns only from
// here; the calling test goes on.
void write(const fsys::path& p, std::string_view s) { ASSERT_OK(fs::write_synced(p.string(), s)); }

// Leaves the state empty and tools_seen unset, which the round trip test relies on to see how
// absent values are written.
SessionEntry entry_at(std::int64_t ms) {
  SessionEntry e;
  e.last_seen_ms = ms;
  return e;
}

// ------------------------------------------------------------- session table

TEST(SessionTable, BeyondTwoHundredTheLeastRecentlyUsedExplicitSessionGoes) {
  SessionTable t;
  t["principal:key:k1"] = entry_at(0);  // implicit: older than all, never evicted
  // These 200 entries have last uses 1000 to 1199. The k2 entry makes 201 explicit sessions, one
  // over the limit, so exactly s0 at 1000 goes and 202 entries become 201. The limit is counted
  // over all keys together: a new session of k2 pushes out one of k1.
  for (int i = 0; i < 200; ++i) t["key:k1:s" + std::to_string(i)] = entry_at(1000 + i);
  t["key:k2:new"] = entry_at(5000);
  evict_sessions(t);
  EXPECT_EQ(t.size(), 201u);
  EXPECT_FALSE(t.count("key:k1:s0"));
  EXPECT_TRUE(t.count("key:k1:s1"));
  EXPECT_TRUE(t.count("principal:key:k1"));
  EXPECT_TRUE(t.count("key:k2:new"));

  // Implicit sessions are never candidates, so a table of 201 of them stays over two hundred and
  // the eviction must still end.
  SessionTable implicit_only;
  for (int i = 0; i < 201; ++i) implicit_only["principal:key:k" + std::to_string(i)] = entry_at(i);
  evict_sessions(implicit_only);
  EXPECT_EQ(implicit_only.size(), 201u);
}

TEST(SessionTable, FileFormAndRoundTrip) {
  TempDir dir;
  SessionTable t;
  SessionEntry a;
  a.state.id = "key:k1:s";
  a.state.name = "writer \"one\"";
  // Out of order and with a duplicate on purpose: the file and the table loaded from it hold each
  // lock once, sorted, so equal sets of locks give equal text.
  a.state.held_locks = {"lock:b", "lock:a", "lock:b"};
  a.state.declared = Declaration{"p-1", "k1", 77};
  a.tools_seen = "f00";
  a.last_seen_ms = kNow;
  t["key:k1:s"] = a;
  t["principal:key:k2"] = entry_at(kNow - 1);
  std::ostringstream err;
  save_sessions(dir.path(), t, err);
  EXPECT_EQ(err.str(), "");
  // The exact text pins the file form. An unset id, name or tools_seen is written as null, while
  // an unset `declared` is left out altogether, as the second entry shows. Since sessions must
  // survive a restart, a change to this text also has to keep files already on disk readable.
  EXPECT_EQ(read(dir.path() / "mcp-sessions.json"),
            R"({"key:k1:s":{"state":{"id":"key:k1:s","name":"writer \"one\"","held_locks":["lock:a","lock:b"],)"
            R"("declared":{"participant":"p-1","key":"k1","since":77}},"last_seen_ms":1767139200000,"tools_seen":"f00"},)"
            R"("principal:key:k2":{"state":{"id":null,"name":null,"held_locks":[]},"last_seen_ms":1767139199999,)"
            R"("tools_seen":null}})");
  // The save goes through a temporary file beside the real one; after a good save it must not be
  // left behind.
  EXPECT_FALSE(fsys::exists(dir.path() / "mcp-sessions.json.tmp"));

  SessionTable back = load_sessions(dir.path(), kNow, err);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["key:k1:s"].state.held_locks, (std::vector<std::string>{"lock:a", "lock:b"}));
  EXPECT_EQ(back["key:k1:s"].state.declared, (Declaration{"p-1", "k1", 77}));
  EXPECT_EQ(back["key:k1:s"].tools_seen, "f00");
  // The null in the file comes back as unset, not as an empty string.
  EXPECT_EQ(back["principal:key:k2"].tools_seen, std::nullopt);
  EXPECT_EQ(err.str(), "");
}

// A call that changed nothing a restart needs is not written: only its
// state, the tools seen, or a last use an hour on.
TEST(SessionTable, SavedAgainOnlyWhenWhatARestartNeedsChanged) {
  SessionEntry before;
  before.state.id = "key:k1:s";
  before.state.held_locks = {"lock:a"};
  before.tools_seen = "f00";
  before.last_seen_ms = kNow;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one makes a
    // single change to its copy.
    void (*change)(SessionEntry&);
    bool save;
  };
  // The last use counts only from kLastSeenSlackMs on, and that bound is inclusive: 60,000 ms more
  // is not worth a write, exactly the slack is. Any change of locks, name, declaration or tools
  // seen counts at once, whatever the time.
  const Case cases[] = {
      {"nothing", [](SessionEntry&) {}, false},
      {"used again a minute on", [](SessionEntry& e) { e.last_seen_ms += 60'000; }, false},
      {"used again an hour on", [](SessionEntry& e) { e.last_seen_ms += kLastSeenSlackMs; }, true},
      {"a lock taken", [](SessionEntry& e) { e.state.held_locks.push_back("lock:b"); }, true},
      {"a lock given back", [](SessionEntry& e) { e.state.held_locks.clear(); }, true},
      {"named", [](SessionEntry& e) { e.state.name = "writer"; }, true},
      {"declared", [](SessionEntry& e) { e.state.declared = Declaration{"p-1", "k1", 77}; }, true},
      {"other tools seen", [](SessionEntry& e) { e.tools_seen = "f01"; }, true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that a change made by one cannot make the next look worth
    // saving.
    SessionEntry now = before;
    c.change(now);
    EXPECT_EQ(worth_saving(before, now), c.save) << c.name;
  }
}

// Damage is handled at two levels. A file that is no JSON object gives an empty table without a
// word, while a bad entry inside a good object costs that entry and one log line, and its
// neighbours are kept.
TEST(SessionTable, LoadingKeepsWhatReadsAndSaysWhatDidNot) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> kept;
    int lines;  // lines written to the log
  };
  // An entry cut off right after `last_seen_ms:`. Each case appends its own number and the closing
  // braces, which is why the braces in the cases look unbalanced.
  const std::string ok = R"({"state":{"id":"x","held_locks":[]},"last_seen_ms":)";
  // Age and damage differ in the log: an entry 31 days old is dropped silently, one 29 days old
  // stays. The entry whose held_locks is a string also has a last use of 1, far too old, yet it
  // still costs a line, so its form is checked before its age can drop it.
  const std::vector<Case> cases = {
      {"missing file", "", {}, 0},
      {"not JSON", "{nope", {}, 0},
      {"not an object", "[1]", {}, 0},
      {"29 days kept, 31 left out",
       R"({"a":)" + ok + std::to_string(kNow - 29 * kDay) + R"(},"b":)" + ok + std::to_string(kNow - 31 * kDay) + "}}",
       {"a"}, 0},
      {"no last_seen_ms: that entry alone",
       R"({"a":)" + ok + std::to_string(kNow) + R"(},"b":{"state":{"held_locks":[]}}})", {"a"}, 1},
      {"held_locks not a list: that entry alone",
       R"({"a":)" + ok + std::to_string(kNow) + R"(},"b":{"state":{"held_locks":"x"},"last_seen_ms":1}})", {"a"}, 1},
      {"tools_seen missing, extra members skipped",
       R"({"a":{"state":{"held_locks":[],"declared":{"participant":"p","key":"k","since":1,"extra":2}},"last_seen_ms":)" +
           std::to_string(kNow) + R"(,"later":true}})",
       {"a"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.file.empty()) write(dir.path() / "mcp-sessions.json", c.file);
    std::ostringstream err;
    SessionTable t = load_sessions(dir.path(), kNow, err);
    std::vector<std::string> keys;
    for (const auto& [k, _] : t) keys.push_back(k);
    EXPECT_EQ(keys, c.kept);
    const std::string said = err.str();
    // Counting line feeds counts messages, so a message that itself broke over two lines would
    // fail here too.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.lines) << said;
  }
  // The table above compares keys only. This second load looks inside the entry: the unknown
  // member of `declared` is skipped without losing the three known ones, and a missing tools_seen
  // reads as unset, just like null.
  TempDir dir;
  write(dir.path() / "mcp-sessions.json",
        R"({"a":{"state":{"held_locks":[],"declared":{"participant":"p","key":"k","since":1,"extra":2}},"last_seen_ms":)" +
            std::to_string(kNow) + "}}");
  std::ostringstream err;
  auto t = load_sessions(dir.path(), kNow, err);
  EXPECT_EQ(t["a"].state.declared, (Declaration{"p", "k", 1}));
  EXPECT_EQ(t["a"].tools_seen, std::nullopt);
}

TEST(SessionTable, AFailedSaveIsOneLineAndTheOldFileStays) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so nothing can be created beneath
  // it. This makes the save fail for any user, where taking away permissions would not stop root.
  write(dir.path() / "file", "x");
  std::ostringstream err;
  save_sessions(dir.path() / "file" / "data", {{"k", entry_at(1)}}, err);
  const std::string said = err.str();
  EXPECT_TRUE(said.starts_with("orvane-runner: session persistence FAILED: ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

// ------------------------------------------------------------- source checks

class RecordingGate final : public SourceGate {
 public:
  // The answer given to each question; set it before the check runs.
  bool allow = true;
  // One entry for each question, so an empty list proves that the decision was made without the
  // gate.
  std::vector<std::string> asked;
  // Notes the address family, the lowest 8 bits of the address and the path. An IPv4 address
  // ending in .10 asked about for /mcp is noted as "v4:10 /mcp", enough to tell which of several
  // forwarded addresses was picked.
  bool allows(const IpAddress& a, std::string_view path) override {
    asked.push_back((a.family == IpFamily::V4 ? "v4:" : "v6:") + std::to_string(static_cast<unsigned>(a.bits & 0xff)) +
                    " " + std::string(path));
    return allow;
  }
  std::optional<std::chrono::steady_clock::time_point> refresh(std::ostream&) override { return std::nullopt; }
};

// The peer is judged first, and on both listeners it must be loopback, in IPv4, IPv6 or mapped
// form. The local listener stops there. The public one then takes the last forwarded address and
// puts it to the gate.
TEST(SourceCheck, PeerAndForwardedForRules) {
  struct Case {
    const char* name;
    Listener listener;
    std::optional<std::string> peer;
    std::vector<std::string> forwarded;
    bool gate_allows;
    std::optional<std::string> refused;
    std::string asked;  // what the gate was asked, "" when not
  };
  // With several forwarded addresses the last one counts, whether they share a header or come in
  // two, because earlier ones are whatever the client chose to send. "local ignores forwarded" has
  // a gate that would refuse, so its pass shows that the gate has no say there. Text that is no
  // bare address, such as one with a port, is refused before the gate is asked.
  const std::vector<Case> cases = {
      {"no peer", Listener::Local, std::nullopt, {}, true, "source_ip", ""},
      {"outside peer, local", Listener::Local, "10.0.0.1", {}, true, "source_ip", ""},
      {"outside peer, public", Listener::Public, "192.0.2.1", {"160.79.104.10"}, true, "source_ip", ""},
      {"local loopback", Listener::Local, "127.0.0.1", {}, true, std::nullopt, ""},
      {"local ignores forwarded", Listener::Local, "::1", {"192.0.2.9"}, false, std::nullopt, ""},
      {"mapped loopback", Listener::Local, "::ffff:127.0.0.1", {}, true, std::nullopt, ""},
      {"public without forwarded", Listener::Public, "127.0.0.1", {}, true, "missing_forwarded_for", ""},
      {"last of one header", Listener::Public, "127.0.0.1", {"192.0.2.7, 160.79.104.10"}, true, std::nullopt,
       "v4:10 /mcp"},
      {"last of two headers", Listener::Public, "127.0.0.1", {"192.0.2.7", "160.79.104.10"}, true, std::nullopt,
       "v4:10 /mcp"},
      {"a word", Listener::Public, "127.0.0.1", {"proxy"}, true, "source_ip", ""},
      {"a port after the address", Listener::Public, "127.0.0.1", {"160.79.104.10:443"}, true, "source_ip", ""},
      {"gate refuses", Listener::Public, "127.0.0.1", {"198.51.100.3"}, false, "source_ip", "v4:3 /mcp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    r.method = "POST";
    // The query is there to be dropped: the gate is expected to see /mcp alone.
    r.target = "/mcp?x=1";
    r.peer = c.peer;
    // The odd capitals check that the header is found whatever its case.
    for (const auto& f : c.forwarded) r.headers.emplace_back("x-forwarded-FOR", f);
    RecordingGate gate;
    gate.allow = c.gate_allows;
    EXPECT_EQ(source_refusal(r, c.listener, gate), c.refused);
    EXPECT_EQ(gate.asked.empty() ? "" : gate.asked.front(), c.asked);
  }
}

// The local listener compares the host part of both Host and Origin with its loopback names and
// its own bind address, and a missing Host is refused. The public listener leaves Host alone and
// wants an Origin, if one is sent, to be its public URL.
TEST(SourceCheck, HostAndOriginAgainstRebinding) {
  ServerState pub;
  pub.public_config = PublicConfig{"https://node.example", {}};
  ServerState local;
  local.local_host = "127.0.0.5";
  struct Case {
    Listener listener;
    std::optional<std::string> host, origin;
    std::optional<std::string> refused;
  };
  // Ports are ignored on the local listener, so a page served from localhost:3000 may call it. The
  // whole host has to match: a name that merely starts with a loopback address is refused, since
  // whoever owns such a name can point it at this machine. The Origin text "null" counts as an
  // origin and is refused, unlike an absent header.
  const std::vector<Case> cases = {
      {Listener::Local, "127.0.0.1:8091", std::nullopt, std::nullopt},
      {Listener::Local, "localhost", "http://localhost:3000", std::nullopt},
      {Listener::Local, "[::1]:80", "http://127.0.0.1", std::nullopt},
      {Listener::Local, "evil.example.com", std::nullopt, "host"},
      {Listener::Local, "127.0.0.1.evil.example", std::nullopt, "host"},
      {Listener::Local, std::nullopt, std::nullopt, "host"},
      {Listener::Local, "127.0.0.1", "http://evil.example.com", "origin"},
      {Listener::Local, "127.0.0.1", "null", "origin"},
      // The listener's own address; no other loopback text.
      {Listener::Local, "127.0.0.5:9000", "http://127.0.0.5:9000", std::nullopt},
      {Listener::Local, "127.0.0.6:9000", std::nullopt, "host"},
      {Listener::Local, "127.0.0.1", "http://127.0.0.6", "origin"},
      {Listener::Local, "[::ffff:127.0.0.1]:9000", std::nullopt, "host"},
      {Listener::Local, "127.0.0.5.evil.example", std::nullopt, "host"},
      {Listener::Public, "node.example", std::nullopt, std::nullopt},
      {Listener::Public, "anything", "https://node.example", std::nullopt},
      {Listener::Public, "node.example", "https://evil.example.com", "origin"},
      {Listener::Public, "node.example", "http://127.0.0.1", "origin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("-") + " " + c.origin.value_or("-"));
    HttpRequest r;
    if (c.host) r.headers.emplace_back("Host", *c.host);
    if (c.origin) r.headers.emplace_back("origin", *c.origin);
    EXPECT_EQ(origin_refusal(r, c.listener, c.listener == Listener::Public ? pub : local), c.refused);
  }
}

// The source is the peer, a space, and the forwarded values joined with commas. Repeats of one
// source are silent, but the memory of sources is bounded, so after enough others a source is
// logged anew.
TEST(SourceCheck, EachRefusedSourceIsLoggedOnce) {
  RefusalLog refused;
  std::ostringstream err;
  HttpRequest r;
  r.peer = "127.0.0.1";
  // The two forwarded headers have another one between them and carry two kinds of control
  // character: a single byte, and one that takes two bytes in UTF-8.
  r.headers = {{"X-Forwarded-For", "192.0.2.1,\x01 x"}, {"Host", "h"}, {"X-Forwarded-For", "\xc2\x85" + std::string(300, 'a')}};
  for (int i = 0; i < 100; ++i) refused.note(r, "source_ip", Listener::Public, err);
  // 200 characters of source: the control characters are gone, the rest cut.
  const std::string source = "127.0.0.1 192.0.2.1, x,";
  // The readable start is 23 characters long, so 177 of the 300 letters fit before the cut at 200.
  // One line stands for all 100 notes.
  EXPECT_EQ(err.str(), "orvane-runner: refused source_ip on the public listener from " + source +
                           std::string(200 - source.size(), 'a') + "\n");
  // A thousand different sources push the first one out of memory. The log takes the peer as plain
  // text, so it does not matter that the higher numbers make no real addresses.
  for (int i = 0; i < 1000; ++i) {
    HttpRequest other;
    other.peer = "127.0.0." + std::to_string(i);
    refused.note(other, "source_ip", Listener::Local, err);
  }
  err.str("");
  refused.note(r, "source_ip", Listener::Public, err);
  EXPECT_NE(err.str(), "");
  HttpRequest none;
  refused.note(none, "source_ip", Listener::Local, err);
  // Without a peer a question mark is logged; the space after it is the separator before the empty
  // forwarded part.
  EXPECT_TRUE(err.str().ends_with("on the local listener from ? \n")) << err.str();
}

TEST(StartUp, ServeSettingsFromOptionsAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::string public_address, local_address;
    // In seconds; 300 is the default.
    long tick;
  };
  // An absent or unreadable number, such as "6O" with a letter, falls back to 300, and of two
  // --tick options the first wins. The huge value is capped at 50 years of 365 days, 1,576,800,000
  // seconds. --bind sets the local address, not the public one, and gives way to --local in either
  // order.
  const std::vector<Case> cases = {
      {{"serve"}, "127.0.0.1:8092", "127.0.0.1:8091", 300},
      {{"serve", "--tick"}, "127.0.0.1:8092", "127.0.0.1:8091", 300},
      {{"serve", "--tick", "6O"}, "127.0.0.1:8092", "127.0.0.1:8091", 300},
      {{"serve", "--tick", "+10", "--tick", "20"}, "127.0.0.1:8092", "127.0.0.1:8091", 10},
      {{"serve", "--tick", "1"}, "127.0.0.1:8092", "127.0.0.1:8091", 1},
      // Past the clock's range a tick would come back to back.
      {{"serve", "--tick", "999999999999"}, "127.0.0.1:8092", "127.0.0.1:8091", 24L * 365 * 50 * 3600},
      {{"serve", "--bind", "127.0.0.1:1", "--local", "127.0.0.1:2"}, "127.0.0.1:8092", "127.0.0.1:2", 300},
      {{"serve", "--local", "127.0.0.1:2", "--bind", "127.0.0.1:1"}, "127.0.0.1:8092", "127.0.0.1:2", 300},
      {{"serve", "--bind", "127.0.0.1:1", "--public", "0.0.0.0:9", "x"}, "0.0.0.0:9", "127.0.0.1:1", 300},
  };
  for (const Case& c : cases) {
    auto s = serve_settings(c.args, "https://node.example", nullptr);
    ASSERT_OK(s);
    EXPECT_EQ(s->public_address, c.public_address) << c.args.size();
    EXPECT_EQ(s->local_address, c.local_address) << c.args.size();
    EXPECT_EQ(s->tick.count(), c.tick) << c.args.size();
  }
  // All trailing slashes go, so that paths can be appended to the URL without doubling one.
  EXPECT_EQ(serve_settings({"serve"}, "https://node.example//", nullptr)->config.public_url, "https://node.example");
  // A list that is set but blank means no patterns at all; only an unset one brings in the
  // defaults, as the checks below show. Code that treats the two alike would quietly widen or
  // close what may be registered.
  EXPECT_EQ(serve_settings({"serve"}, "https://n", " , ,")->config.redirect_patterns, std::vector<std::string>{});
  EXPECT_EQ(serve_settings({"serve"}, "https://n", "a/* , b")->config.redirect_patterns,
            (std::vector<std::string>{"a/*", "b"}));
  EXPECT_EQ(serve_settings({"serve"}, "https://n", nullptr)->config.redirect_patterns, default_redirect_patterns());
  EXPECT_FALSE(serve_settings({"serve"}, std::nullopt, nullptr).ok());
  // Zero is readable, so it is refused rather than replaced by 300: start-up fails instead of
  // running with a tick the user did not ask for.
  for (const char* zero : {"0", "+0", "00"}) {
    EXPECT_EQ(serve_tick({"serve", "--tick", zero}), std::nullopt) << zero;
    EXPECT_FALSE(serve_settings({"serve", "--tick", zero}, "https://n", nullptr).ok()) << zero;
  }
}

TEST(StartUp, KeepAliveIntervalFromTheServiceManager) {
  // The value is in microseconds and the interval is half of it: 8000000 is 8 s, giving 4 s, which
  // leaves room for one late signal. Half of 1 would round to nothing, so 1 ms is the floor. Zero,
  // negative, unreadable and unset values give 10 s.
  const std::vector<std::pair<const char*, std::chrono::milliseconds>> cases = {
      {"8000000", 4s}, {" 8000000\n", 4s}, {"1", 1ms}, {"0", 10s}, {"", 10s}, {"soon", 10s}, {"-5", 10s}, {nullptr, 10s}};
  for (const auto& [value, interval] : cases) EXPECT_EQ(keepalive_interval(value), interval) << (value ? value : "unset");
}

TEST(StartUp, LocalAddressesAndNodeIds) {
  // The right side is the error, empty when the address is accepted. The address is parsed, not
  // compared as text, so the long spelling of IPv6 loopback passes. The mapped form is refused
  // here although the source check takes it as a peer. A name, a missing port and a port past
  // 65535 share one message.
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"127.0.0.5:9000", ""},
      {"[::1]:8091", ""},
      {"localhost:9000", "expected a numeric loopback address"},
      {"127.0.0.1", "expected a numeric loopback address"},
      {"127.0.0.1:99999", "expected a numeric loopback address"},
      {"10.0.0.1:9000", "the local MCP node must bind to loopback"},
      {"[::2]:9000", "the local MCP node must bind to loopback"},
      {"[::ffff:127.0.0.1]:9000", "the local MCP node must bind to loopback"},
      {"[0:0:0:0:0:0:0:1]:9000", ""},
  };
  for (const auto& [text, error] : addresses) {
    auto r = check_local_bind_address(text);
    EXPECT_EQ(r.ok() ? "" : r.error().text, error) << text;
  }
  const std::string id = "0f3e9c2a-1b4d-4c5e-8f6a-7b8c9d0e1f2a";
  // Capitals, missing dashes, braces and the urn prefix all come out in the one lower-case dashed
  // form, so ids can be compared as strings afterwards.
  for (const std::string& text : {id, std::string("0F3E9C2A1B4D4C5E8F6A7B8C9D0E1F2A"), "{" + id + "}", "urn:uuid:" + id}) {
    auto r = parse_uuid_text(text);
    ASSERT_OK(r) << text;
    EXPECT_EQ(r.value(), id);
  }
  // The second text is one digit short, and the third has the right length but ends in a letter
  // that is not hexadecimal.
  for (const std::string& text : {std::string("not-a-uuid"), id.substr(1), std::string("0f3e9c2a-1b4d-4c5e-8f6a-7b8c9d0e1f2g")})
    EXPECT_FALSE(parse_uuid_text(text).ok()) << text;
}

// ------------------------------------------------------------- worker threads

TEST(DeliveryTick, FirstTickComesWhatIsLeftOfTheTickAfterTheFile) {
  struct Case {
    const char* file;  // null: no file
    std::chrono::milliseconds delay;
  };
  // These strings must outlive the table below, which keeps only pointers into them.
  const std::string past100 = R"({"at_ms":)" + std::to_string(kNow - 100'000) + "}";
  const std::string past400 = R"({"at_ms":)" + std::to_string(kNow - 400'000) + "}";
  const std::string future = R"({"at_ms":)" + std::to_string(kNow + 5) + "}";
  // The delay is the tick less the age of the last one: 300 s - 100 s = 200 s, and an age of 400 s
  // gives 0, not a negative wait. A time 5 ms in the future is held to one full tick, so a clock
  // set back cannot delay the next tick for longer. A fraction, a number too large or a broken
  // file counts as no file, and the tick comes at once.
  const std::vector<Case> cases = {
      {nullptr, 0ms},
      {past100.c_str(), 200s},
      {past400.c_str(), 0ms},
      {future.c_str(), 300s},
      {R"({"at_ms":1.5e12})", 0ms},
      {R"({"at_ms":99999999999999999999})", 0ms},
      {"[1]", 0ms},
      {"{", 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "none");
    TempDir dir;
    if (c.file) write(dir.path() / kTickFile, c.file);
    EXPECT_EQ(first_tick_delay(dir.path(), 300s, kNow), c.delay);
  }
}

// A job that always succeeds and leaves the store alone; its name is the key under which its run
// is recorded.
class FnJob final : public BridgeJob {
 public:
  explicit FnJob(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  JobOutcome run(JobStore&, std::chrono::milliseconds) override { return {"did it", true}; }

 private:
  std::string name_;
};

TEST(DeliveryTick, WritesTheTickFileAndEachJobsRunThenMarksTheSync) {
  TempDir dir;
  testing::TestStore ts{"dev-test"};
  StoreHandle store(std::move(ts.store));
  SyncSchedule sync;
  std::ostringstream err;
  // The jobs are built by a callback that gets the store, so the list is made anew on each tick
  // instead of being kept between them.
  bridge_tick(
      store, dir.path(),
      [](const Store&) {
        JobList l;
        l.push_back(std::make_unique<FnJob>("one"));
        l.push_back(std::make_unique<FnJob>("two"));
        return l;
      },
      sync, kNow, err);
  // The same member and unit that first_tick_delay reads after a restart; the two have to change
  // together.
  EXPECT_EQ(read(dir.path() / kTickFile), R"({"at_ms":1767139200000})");
  EXPECT_FALSE(fsys::exists(dir.path() / (std::string(kTickFile) + ".tmp")));
  const JobRunMap runs = read_job_runs(dir.path());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.at("one").front().message, "did it");
  // The mark tells the scheduler that there are changes to send. Without it, what the jobs did
  // would wait for a pass made for another reason.
  EXPECT_TRUE(sync.changed_since.has_value());

  // A tick file that cannot be written is reported; the jobs still run.
  write(dir.path() / "plain", "x");
  std::ostringstream err2;
  // The data directory given here is a regular file, so the tick file cannot be created under it.
  bridge_tick(store, dir.path() / "plain", [](const Store&) { return JobList{}; }, sync, kNow, err2);
  EXPECT_TRUE(err2.str().starts_with("orvane-runner: qor-stavel tick persistence FAILED: ")) << err2.str();
}

// The local server ends with its parent: when standard input closes, the
// process exits with 0, but only once the store write under way is done.
TEST(ParentWatch, EndsTheProcessAfterTheWriteUnderWay) {
  TempDir dir;
  // The child shows its progress through a file because, after the fork, the parent sees none of
  // the child's memory.
  const fsys::path done = dir.path() / "write-done";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child makes the pipe its standard input and closes both original ends. Its own copy of the
  // write end matters most: left open, it would keep the pipe alive and the end of input would
  // never come.
  if (pid == 0) {
    ::dup2(pipe_fds[0], STDIN_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    testing::TestStore s;
    auto store = std::make_shared<StoreHandle>(std::move(s.store));
    // Set from inside the store call, so once it is seen the writer surely holds the store, and
    // the watch starts while a write is under way.
    std::atomic<bool> holding{false};
    std::thread writer([&] {
      store->with([&](Store&) {
        holding = true;
        // Long enough for the parent to close the pipe while the write is still running. An exit
        // that did not wait for the store would come before the file is made.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(done) << "x";
      });
    });
    while (!holding) std::this_thread::yield();
    watch_parent_stdin(store);
    writer.join();
    // The child never ends by itself, so the exit status seen by the parent can come only from the
    // watch.
    for (;;) ::pause();
  }
  ::close(pipe_fds[0]);
  // Input alone must not end the process or upset the watch; only the close that follows does.
  const char bytes[] = "discarded";
  ASSERT_EQ(::write(pipe_fds[1], bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a proper exit from death by a signal, for which WEXITSTATUS would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file is written at the end of the held store call, so its presence proves that the exit
  // waited.
  EXPECT_TRUE(fsys::exists(done));
}

TEST(SyncScheduler, RulesOfOneCycle) {
  using Clock = std::chrono::steady_clock;
  // Read once, so that "3 s ago" is exactly 3 s at the bounds, however long the loop takes.
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> changed_ago;
    bool wanted;
    std::optional<std::chrono::milliseconds> last_pass_ago;
    std::optional<std::chrono::milliseconds> last_tick_ago;
    std::optional<std::string> probe, published;
    std::string passes;  // n: pass, p: with presence, c: code tasks
  };
  // The bounds are inclusive: changes go at 3 s, a stale pass at 30 s and a tick at 300 s. A due
  // tick gives "pcn": a pass with presence, the code tasks, then a plain pass to send what those
  // tasks changed. A changed probe word gives its own "p" only after a first tick; before that the
  // tick's own "p" already carries it.
  const std::vector<Case> cases = {
      {"first cycle: stale, then the tick", {}, false, {}, {}, {}, {}, "npcn"},
      {"quiet", {}, false, 5s, 10s, {}, {}, ""},
      {"changes 2.5 s old wait", 2500ms, false, 5s, 10s, {}, {}, ""},
      {"changes 3 s old go", 3s, false, 5s, 10s, {}, {}, "n"},
      {"asked for by a tool call", {}, true, 5s, 10s, {}, {}, "n"},
      {"last pass 29 s ago", {}, false, 29s, 10s, {}, {}, ""},
      {"last pass 30 s ago", {}, false, 30s, 10s, {}, {}, "n"},
      {"probe word changed after the first tick", {}, false, 5s, 10s, "down", "alive", "p"},
      {"probe word unchanged", {}, false, 5s, 10s, "alive", "alive", ""},
      {"probe word changed before the first tick", {}, false, 5s, {}, "down", "alive", "pcn"},
      {"a tick due", {}, false, 5s, 300s, {}, {}, "pcn"},
      {"all at once", 4s, true, 31s, 301s, {}, {}, "nnnpcn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncSchedule sync;
    if (c.changed_ago) sync.changed_since = now - *c.changed_ago;
    sync.pass_wanted = c.wanted;
    if (c.last_pass_ago) sync.last_pass = now - *c.last_pass_ago;
    SchedulerState state;
    if (c.last_tick_ago) state.last_tick = now - *c.last_tick_ago;
    state.published_probe_status = c.published;
    std::string passes;
    // The callbacks only note their letter and leave `sync` as it is, so each rule that is due
    // shows up. In "all at once" the change, the request and the stale pass give one n each before
    // the tick's pcn.
    scheduler_cycle(state, sync, now, c.probe, 300s, [&](bool presence) { passes += presence ? 'p' : 'n'; },
                    [&] { passes += 'c'; });
    EXPECT_EQ(passes, c.passes);
    // A pass with presence must also remember the word it published; otherwise the next cycle
    // would see a change again and publish without end.
    if (c.passes.find('p') != std::string::npos) {
      EXPECT_EQ(state.published_probe_status, c.probe);
    }
  }
}

// ------------------------------------------------------------- routes

std::optional<std::string> header_of(const HttpReply& r, std::string_view name) {
  // Compares names exactly and takes the first match, so tests must spell a reply header just as
  // the node writes it.
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

// Calls route_request directly, with no socket and no listener thread. Each test gets its own
// directory, store, key and log, so nothing carries over between tests.
class Routes : public ::testing::Test {
 protected:
  // Declared before `state` so that it is destroyed after it: the store and credential files still
  // have their directory while the state is torn down. The log stands before it for the same
  // reason, as the state keeps a pointer to it.
  TempDir dir;
  std::ostringstream log;
  ServerState state;
  // The clear text of the key made in SetUp, which the tests send as the bearer token.
  std::string key_secret;

  void SetUp() override {
    auto store = open_store(dir.path(), "0f3e9c2a-1b4d-4c5e-8f6a-7b8c9d0e1f2a");
    ASSERT_OK(store) << store.error().text;
    auto keys = AgentKeyStore::load(dir.path(), log);
    ASSERT_OK(keys);
    // The key has to be made before the key store is moved into the shared state below; afterwards
    // `keys` holds only a moved-from value.
    auto made = keys.value().create("writer", {"get_item", "list_items"}, kNow);
    ASSERT_OK(made) << made.error().text;
    key_secret = made.value().secret;
    auto clients = OAuthStore::load(dir.path(), log);
    ASSERT_OK(clients);
    state.store = std::make_shared<StoreHandle>(std::move(store).value());
    state.keys = std::shared_ptr<SharedAgentKeys>(new SharedAgentKeys{{}, std::move(keys).value()});
    state.clients = std::shared_ptr<SharedOAuthClients>(new SharedOAuthClients{{}, std::move(clients).value()});
    state.data_dir = dir.path();
    // The star stands for the port, which lets the OAuth test register its loopback address with
    // port 9.
    state.public_config = PublicConfig{"https://node.example", {"http://127.0.0.1:*/cb"}};
    state.log = &log;
    // Credentials and windows opened at kNow are judged at that same instant, so nothing expires
    // however slowly a test runs.
    state.now_ms = [] { return kNow; };
  }

  // Sends neither Host nor X-Forwarded-For, and requests still reach their routes on both
  // listeners: the source and origin checks are a step apart from route_request and are tested on
  // their own.
  HttpReply send(Listener l, std::string method, std::string target, std::string body = "",
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.peer = "127.0.0.1";
    return route_request(r, state, l);
  }
};

TEST_F(Routes, ByListenerMethodAndPath) {
  struct Case {
    Listener listener;
    const char* method;
    const char* target;
    int status;
    const char* body_start;
  };
  // Discovery exists on the public listener alone, which also answers OPTIONS for any path, even
  // an unknown one. HEAD is not treated as GET, and a query does not change the route. PUT on /mcp
  // gives 401 rather than a complaint about the method, so the credential is checked first.
  const std::vector<Case> cases = {
      {Listener::Local, "GET", "/.well-known/oauth-authorization-server", 404, R"({"error":"not_found"})"},
      {Listener::Public, "GET", "/.well-known/oauth-authorization-server", 200, "{"},
      {Listener::Public, "GET", "/.well-known/oauth-authorization-server/mcp", 200, "{"},
      {Listener::Public, "GET", "/.well-known/oauth-protected-resource/mcp", 200, "{"},
      {Listener::Public, "OPTIONS", "/nowhere", 204, ""},
      {Listener::Local, "OPTIONS", "/nowhere", 404, R"({"error":"not_found"})"},
      {Listener::Local, "GET", "/health?x=1", 200, R"({"device":"0f3e9c2a-1b4d-4c5e-8f6a-7b8c9d0e1f2a","ok":true,"self_probe":null,"version":"0.37.0"})"},
      {Listener::Local, "HEAD", "/health", 404, R"({"error":"not_found"})"},
      {Listener::Local, "GET", "/mcp/health", 404, R"({"error":"not_found"})"},
      {Listener::Local, "GET", "/mcp", 401, R"({"error":"invalid_token"})"},
      {Listener::Local, "PUT", "/mcp", 401, R"({"error":"invalid_token"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpReply r = send(c.listener, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(c.body_start)) << r.body;
  }
}

TEST_F(Routes, CredentialsByListener) {
  const std::string json = "application/json";
  // A ping is the smallest valid call and needs no tool or item, so the status depends on the
  // credential alone.
  auto ping = [&](Listener l, std::string auth) {
    return send(l, "POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"authorization", auth}});
  };
  EXPECT_EQ(ping(Listener::Local, "Bearer " + key_secret).status, 200);
  // Extra spaces around the token are ignored, but the scheme word is matched with its capital, as
  // the next request shows.
  EXPECT_EQ(ping(Listener::Local, "Bearer  " + key_secret + " ").status, 200);
  HttpReply lower = ping(Listener::Local, "bearer " + key_secret);
  EXPECT_EQ(lower.status, 401);
  EXPECT_EQ(header_of(lower, "WWW-Authenticate"), R"(Bearer realm="Orvane")");
  // An agent key is good on the local listener only. The public refusal also names the metadata
  // address, from which a client can find out how to get a token.
  HttpReply key_on_public = ping(Listener::Public, "Bearer " + key_secret);
  EXPECT_EQ(key_on_public.status, 401);
  EXPECT_EQ(header_of(key_on_public, "WWW-Authenticate"),
            R"(Bearer realm="Orvane", resource_metadata="https://node.example/.well-known/oauth-protected-resource")");

  // A keys file that no longer reads stops everything until it reads again.
  const std::string keys_text = read(dir.path() / "mcp-agent-keys.json");
  write(dir.path() / "mcp-agent-keys.json", "{broken");
  // A time 5 s ahead differs from the one the file was loaded with even where the file clock is
  // coarse. The repaired file below gets 10 s, so that it differs once more.
  fsys::last_write_time(dir.path() / "mcp-agent-keys.json", fsys::file_time_type::clock::now() + 5s);
  // Even /health, which needs no credential, answers 503: a node that cannot read its keys should
  // not look healthy.
  for (const char* target : {"/health", "/mcp"}) {
    HttpReply r = send(Listener::Local, "GET", target);
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_EQ(r.body, R"({"error":"temporarily_unavailable"})");
  }
  EXPECT_NE(log.str().find("orvane-runner: credentials: "), std::string::npos);
  write(dir.path() / "mcp-agent-keys.json", keys_text);
  fsys::last_write_time(dir.path() / "mcp-agent-keys.json", fsys::file_time_type::clock::now() + 10s);
  // The repaired file is picked up by the next request, with no restart.
  EXPECT_EQ(send(Listener::Local, "GET", "/health").status, 200);
}

// A code task whose fetch gets no answer holds no lock while it waits:
// /mcp answers meanwhile, and the run is recorded once the answer comes.
TEST_F(Routes, McpAnswersWhileACodeTaskWaitsForItsFetch) {
  std::mutex mu;
  std::condition_variable cv;
  // Plain flags are enough, since both are read and written only while `mu` is held.
  bool asked = false, answer = false;
  test::LoopbackServer silent;
  // Holds the reply back until the test allows it, so the fetch stays open for as long as the ping
  // needs.
  silent.server().Get("/reading", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> hold(mu);
    asked = true;
    cv.notify_all();
    cv.wait(hold, [&] { return answer; });
    res.set_content("{}", "application/json");
  });
  silent.start();
  const char* script = R"({"function":"threshold.reached","params":{"item":"watched","threshold":5}})";
  // The item holds 7 against a threshold of 5, so the task has something to report once the fetch
  // is answered.
  state.store->with([&](Store& s) {
    for (auto [id, extra] : {std::pair{"watched", Row{"result", json::Value(7)}},
                             std::pair{"code", Row{"script", json::parse(script).value()}}}) {
      ASSERT_OK(s.write(id, Rows{{"kind", "item"}, {"type", "task"}, {"deleted", false}, extra}));
    }
  });
  code::CodeTask task{"code", "threshold.reached", json::parse(script).value()["params"], std::nullopt,
                      silent.url("/reading"), std::nullopt};

  // Atomic because the test reads it while the scheduler thread may be setting it. The report has
  // no such guard and may be read only after the join.
  std::atomic<bool> ran{false};
  HttpCodeHost host;
  code::RunReport report;
  std::thread scheduler([&] {
    report = run_code_task(*state.store, host, task);
    ran = true;
  });
  {
    // Waits until the fetch has reached the server. A ping sent earlier could succeed before the
    // task had started and would prove nothing.
    std::unique_lock<std::mutex> hold(mu);
    cv.wait(hold, [&] { return asked; });
  }
  HttpReply ping = send(Listener::Local, "POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                        {{"Authorization", "Bearer " + key_secret}});
  EXPECT_EQ(ping.status, 200);
  // Were the store held during the fetch, the ping could return only after the fetch had given up,
  // and `ran` would be set by then. The answer is released only below, so it cannot explain an
  // early end.
  EXPECT_FALSE(ran) << "the ping waited for the fetch";
  {
    std::lock_guard<std::mutex> hold(mu);
    answer = true;
  }
  cv.notify_all();
  scheduler.join();
  // The whole numbers 5 and 7 are reported as decimals, and the stored run below has to carry the
  // same text.
  EXPECT_EQ(report.message, "threshold 5.0 reached: 7.0");
  // The pointer leads into the store's own data, so the message is copied out while the store is
  // still held.
  const json::Value recorded = state.store->with([](Store& s) {
    const json::Value* v = reads::value_of(s, "code", "last_run");
    return v ? v->at("message") : json::Value(nullptr);
  });
  EXPECT_EQ(recorded, "threshold 5.0 reached: 7.0");
}

// Runs the flow in the order a client must: register, authorize, exchange the code, call /mcp.
// Each step needs a value from the reply before it, so the steps after the first stop the test
// with ASSERT.
TEST_F(Routes, OAuthFlowOnThePublicListener) {
  EXPECT_EQ(send(Listener::Public, "POST", "/oauth/register", "not json").body.substr(0, 35),
            R"({"error":"invalid_client_metadata",)");
  // Opened at kNow, the time the state's clock also gives, so the window is open when the
  // registration arrives.
  ASSERT_OK(open_enrollment_window(dir.path(), 5, std::nullopt, std::nullopt, kNow));
  HttpReply reg = send(Listener::Public, "POST", "/oauth/register",
                       R"({"client_name":"Remote","redirect_uris":["http://127.0.0.1:9/cb"]})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  const std::string client = json::parse(reg.body).value()["client_id"].get<std::string>();
  const std::string secret = json::parse(reg.body).value()["client_secret"].get<std::string>();

  // Only the S256 hash of the verifier is sent here. The token request must bring the word itself,
  // which ties the code to the client that asked for it.
  HttpReply auth = send(Listener::Public, "GET",
                        "/oauth/authorize?response_type=code&client_id=" + client +
                            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&code_challenge_method=S256&code_challenge=" +
                            s256_of("verifier") + "&state=st");
  ASSERT_EQ(auth.status, 302) << auth.body;
  const std::string location = header_of(auth, "Location").value_or("");
  EXPECT_TRUE(location.starts_with("http://127.0.0.1:9/cb?code=")) << location;
  EXPECT_TRUE(location.ends_with("&state=st")) << location;
  // The code is the 64 characters after "code="; the fixed length leaves out the state that
  // follows.
  const std::string code = location.substr(location.find("code=") + 5, 64);

  // The redirect address is the one used to authorize and registered before, port included,
  // encoded because it travels in a form body.
  HttpReply tok = send(Listener::Public, "POST", "/oauth/token",
                       "grant_type=authorization_code&code=" + code + "&client_id=" + client +
                           "&client_secret=" + secret + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&code_verifier=verifier");
  ASSERT_EQ(tok.status, 200) << tok.body;
  EXPECT_EQ(header_of(tok, "Cache-Control"), "no-store");
  const std::string access = json::parse(tok.body).value()["access_token"].get<std::string>();

  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  HttpReply mcp = send(Listener::Public, "POST", "/mcp", init, {{"Authorization", "Bearer " + access}});
  EXPECT_EQ(mcp.status, 200) << mcp.body;
  EXPECT_TRUE(header_of(mcp, "Mcp-Session-Id").has_value());
  // The token is the public listener's only: the local one knows keys.
  EXPECT_EQ(send(Listener::Local, "POST", "/mcp", init, {{"Authorization", "Bearer " + access}}).status, 401);
  // Nothing secret reaches the log.
  EXPECT_EQ(log.str().find(access), std::string::npos);
  EXPECT_EQ(log.str().find(code), std::string::npos);
  EXPECT_EQ(log.str().find(secret), std::string::npos);
  // The log names the client by its id, so an issued token can be traced without writing down the
  // token, the code or the client secret.
  EXPECT_NE(log.str().find("orvane-runner: oauth token issued: client " + client + "\n"), std::string::npos);
}

// Values a request sends reach the log as one plain line each: a line
// feed cannot forge a second line, nor an escape sequence steer a terminal.
TEST_F(Routes, RequestValuesCannotForgeLogLines) {
  ASSERT_OK(open_enrollment_window(dir.path(), 5, std::nullopt, std::nullopt, kNow));
  // Decodes to a line feed followed by text that looks like a real log line, then an escape
  // sequence that clears a screen, and last a control character that takes two bytes in UTF-8.
  const std::string forged = "a%0Aorvane-runner:%20oauth%20token%20issued:%20client%20b%1B%5B2J%C2%9B";
  const std::string tool_call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_items\norvane-runner: tool x ok\u001b]0;t\u0007\u009b","arguments":{}}})";
  struct Case {
    std::string name;
    Listener listener;
    std::string method, target, body;
    std::string line;  // how the line begins
  };
  // Control characters are dropped and the rest is kept, so the forged words stay visible but run
  // on in the same line. The register line also lists the redirects as JSON, where the line break
  // appears as a written-out \r\n, which is harmless because it is ordinary text.
  const std::vector<Case> cases = {
      {"authorize", Listener::Public, "GET",
       "/oauth/authorize?response_type=code&client_id=" + forged + "&redirect_uri=http%3A%2F%2Fx%0D%0Ay", "",
       "orvane-runner: oauth authorize refused: 400 invalid_client (unknown client_id); client aorvane-runner: oauth "
       "token issued: client b[2J redirect http://xy\n"},
      {"token", Listener::Public, "POST", "/oauth/token", "grant_type=authorization_code&code=c&client_id=" + forged,
       "orvane-runner: oauth token refused: 400 invalid_grant (unknown or expired code); client aorvane-runner: oauth "
       "token "
       "issued: client b[2J\n"},
      {"register", Listener::Public, "POST", "/oauth/register",
       R"({"client_name":"n\u001b[1m","redirect_uris":["https://evil.example/\u009b\r\norvane-runner: x"]})",
       "orvane-runner: oauth register refused: 400 invalid_redirect_uri (redirect URI not allowed: "
       "https://evil.example/orvane-runner: x); asked redirect [\"https://evil.example/\\r\\norvane-runner: x\"]\n"},
      {"tool", Listener::Local, "POST", "/mcp", tool_call,
       "orvane-runner: tool list_itemsorvane-runner: tool x ok]0;t by key:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only what this request adds is examined; the log also holds the lines of earlier cases.
    const std::size_t before = log.str().size();
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.listener == Listener::Local) headers.emplace_back("Authorization", "Bearer " + key_secret);
    send(c.listener, c.method, c.target, c.body, headers);
    const std::string added = log.str().substr(before);
    ASSERT_TRUE(added.ends_with("\n")) << added;
    EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
    // Stops before the closing line feed, so there is always a next byte to look at. That byte is
    // needed because the control characters from U+0080 to U+009F are written as 0xC2 and a byte
    // below 0xA0.
    for (std::size_t i = 0; i + 1 < added.size(); ++i) {
      const unsigned char ch = static_cast<unsigned char>(added[i]);
      EXPECT_TRUE(ch >= 0x20 && ch != 0x7f && !(ch == 0xc2 && (unsigned char)added[i + 1] < 0xa0)) << added;
    }
    EXPECT_TRUE(added.starts_with(c.line)) << added;
  }
}

// Without the age check a busy client would bring on a sync pass with each call. The limit matches
// the 30 s after which the scheduler makes a pass unasked.
TEST_F(Routes, ToolCallsAskForASyncPassOnlyWhenTheLastIsThirtySecondsOld) {
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_items","arguments":{}}})";
  for (auto [ago, wanted] : {std::pair{10s, false}, std::pair{31s, true}}) {
    state.sync->pass_wanted = false;
    // The age is measured on the real steady clock, not on the fixed now_ms. The 10 s case
    // therefore leaves 20 s for a slow machine before its result could change.
    state.sync->last_pass = std::chrono::steady_clock::now() - ago;
    EXPECT_EQ(send(Listener::Local, "POST", "/mcp", call, {{"Authorization", "Bearer " + key_secret}}).status, 200);
    EXPECT_EQ(state.sync->pass_wanted, wanted) << ago.count();
  }
}

}  // namespace
}  // namespace orvane::runner
