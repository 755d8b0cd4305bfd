/*
 * Checks the self-probe from its text helpers up to the full cycle, without touching the real
 * network. The helpers turn a public URL into a health address, a host and a port, and judge the
 * headers that curl printed. Above them, check_public_path looks the host up over HTTP, runs curl
 * with the address pinned and returns one record. At the top, run_probe_cycle repeats a check,
 * carries the outage start in ProbeState and writes self-probe.json. The curl tests change the
 * process-wide PATH and put it back, so they must not share a process with tests running at the
 * same time.
 */
#include "node/self_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "test_support.h"

namespace orvane::runner {
namespace {

using test::LoopbackServer;
using test::TempDir;

TEST(SelfProbe, AddressesOfThePublicUrl) {
  struct Case {
    const char* url;
    const char* health;
    const char* host;
    const char* port;
  };
  // Trailing slashes go before "/health" is added, so ":8443//" gives ":8443/health", while a path
  // such as "/mcp" stays in front. Without a port in the URL the scheme decides: 443 for https, 80
  // for http. A URL without a scheme is still split into host and port.
  for (const Case& c : {
           Case{"https://node.example/", "https://node.example/health", "node.example", "443"},
           Case{"https://node.example/mcp", "https://node.example/mcp/health", "node.example", "443"},
           Case{"https://node.example:8443//", "https://node.example:8443/health", "node.example", "8443"},
           Case{"http://203.0.113.5", "http://203.0.113.5/health", "203.0.113.5", "80"},
           Case{"node.example:9000/x", "node.example:9000/x/health", "node.example", "9000"},
       }) {
    EXPECT_EQ(probe_health_url(c.url), c.health) << c.url;
    EXPECT_EQ(public_host(c.url), c.host) << c.url;
    EXPECT_EQ(public_port(c.url), c.port) << c.url;
  }
  // Documentation names have no public DNS: nothing to probe.
  for (auto [url, wanted] : {std::pair{"https://node.example/", false}, std::pair{"https://example:8443", false},
                             std::pair{"https://node.example.org/", true}, std::pair{"https://examples/", true},
                             std::pair{"https://node.EXAMPLE/", true}}) {
    // The host has to be "example" itself or end in the whole label ".example" to be skipped; the
    // port plays no part. "node.example.org" and "examples" merely contain the word and are
    // probed. The comparison is case-sensitive, so "node.EXAMPLE" is probed too.
    EXPECT_EQ(self_probe_wanted(url), wanted) << url;
  }
}

TEST(SelfProbe, VerdictOfCurlsHeaderDump) {
  // Shows up in the verdict when there was no HTTP answer; the other reasons do not name the URL.
  const std::string url = "https://n.example/health";
  const std::string refused = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nX-Orvane: refused\r\n\r\n";
  struct Case {
    std::string out;
    std::string err;
    ProbeVerdict verdict;
  };
  // A refusal is the good result: status 403 together with the marker header means alive, and a
  // 200 is down even with the marker. Header names match in any case and spaces around name and
  // value are dropped, but the value must be exactly "refused". The last header block counts, so
  // 403 followed by 502 reads as "HTTP 502". A status that is no number, or is out of range like
  // 70000, counts as no answer, and the reason then ends with curl's trimmed error text, which may
  // be empty.
  for (const Case& c : {
           Case{refused, "", {"alive", std::nullopt}},
           // judged on the final block, after an interim one
           Case{"HTTP/1.1 100 Continue\r\n\r\n" + refused, "", {"alive", std::nullopt}},
           Case{"HTTP/2 403\r\nx-orvane :  refused \r\n\r\n", "", {"alive", std::nullopt}},
           Case{"HTTP/1.1 403 Forbidden\r\nX-Orvane: Refused\r\n\r\n", "",
                {"down", "HTTP 403 without the Orvane marker (another service answers)"}},
           Case{"HTTP/1.1 403 Forbidden\r\nServer: other\r\n\r\n", "",
                {"down", "HTTP 403 without the Orvane marker (another service answers)"}},
           Case{"HTTP/1.1 200 OK\r\nX-Orvane: refused\r\n\r\n", "",
                {"down", "reached through the tailnet, not the public path (MagicDNS?)"}},
           Case{"HTTP/1.1 403 Forbidden\r\n\r\nHTTP/1.1 502 Bad Gateway\r\n\r\n", "", {"down", "HTTP 502"}},
           Case{"", "curl: (7) Failed to connect\n", {"down", "no HTTP answer from " + url + ": curl: (7) Failed to connect"}},
           Case{"HTTP/1.1 abc\r\n\r\n", " x ", {"down", "no HTTP answer from " + url + ": x"}},
           Case{"HTTP/1.1 70000\r\n\r\n", "", {"down", "no HTTP answer from " + url + ": "}},
       }) {
    EXPECT_EQ(judge_probe_answer(url, c.out, c.err), c.verdict) << c.out;
  }
}

// A program named "curl" first on the search path: keeps its arguments and
// prints the canned header dump.
class FakeCurl {
 public:
  FakeCurl() {
    // The script writes one argument per line, so a test can compare the whole command line as
    // text. The argument file is overwritten on each run and therefore shows the latest call. The
    // error line is printed on every run, successful answers included, so a test can tell when
    // that text is used and when it is ignored.
    test::write_file(dir_.path() / "curl",
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_CURL_ARGS\"\ncat \"$FAKE_CURL_OUT\"\n"
                     "echo 'curl: canned' >&2\n");
    ::chmod((dir_.path() / "curl").c_str(), 0755);
    // Copied into a string before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes. An unset PATH is kept as an empty string.
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_CURL_ARGS", args_file().c_str(), 1);
    ::setenv("FAKE_CURL_OUT", (dir_.path() / "out").c_str(), 1);
    // Creates the "out" file, so the script has something to print before a test sets its own
    // answer.
    answer("");
  }
  // Runs before dir_ is destroyed, so the search path no longer names the folder by then.
  ~FakeCurl() { ::setenv("PATH", old_path_.c_str(), 1); }
  void answer(const std::string& dump) { test::write_file(dir_.path() / "out", dump); }
  std::string args_file() const { return (dir_.path() / "args").string(); }
  std::string args() const { return test::read_file(args_file()); }

 private:
  // Holds the script, the canned answer and the recorded arguments.
  TempDir dir_;
  std::string old_path_;
};

TEST(SelfProbe, ResolvesThroughPublicDnsAndPinsTheUrlsPort) {
  FakeCurl curl;
  LoopbackServer doh;
  // Counted in the handler, so a reset to zero followed by a probe shows whether that probe asked
  // the resolver.
  std::atomic<int> lookups{0};
  std::string asked, accept;
  std::atomic<int> status{200};
  std::string answer;
  // The handler refers to the local variables, so assigning status or answer later changes the
  // next reply without a new route.
  doh.server().Get("/dns-query", [&](const httplib::Request& req, httplib::Response& res) {
    ++lookups;
    asked = req.get_param_value("name") + " " + req.get_param_value("type");
    accept = req.get_header_value("Accept");
    res.status = status;
    res.set_content(answer, "application/dns-json");
  });
  doh.start();
  ProbeSettings settings{doh.url("/dns-query")};
  std::ostringstream err;

  // The first A record with an address, past an alias.
  answer = R"({"Status":0,"Answer":[{"type":5,"data":"edge.example."},{"type":1,"data":"not an ip"},)"
           R"({"type":1,"data":"203.0.113.9"},{"type":1,"data":"203.0.113.10"}]})";
  curl.answer("HTTP/1.1 403 Forbidden\r\nX-Orvane: refused\r\n\r\n");
  ProbeRecord r = check_public_path("https://node.example:8443/", 0, settings, err);
  EXPECT_EQ(asked, "node.example A");
  EXPECT_EQ(accept, "application/dns-json");
  // --resolve makes curl connect to the address found by public DNS while the URL keeps the host
  // name, so the machine's own resolver cannot send the probe another way. The body goes to
  // /dev/null and the headers to standard output, which leaves nothing but header blocks to judge.
  EXPECT_EQ(curl.args(),
            "--silent\n--show-error\n--max-time\n10\n--output\n/dev/null\n--dump-header\n-\n"
            "--resolve\nnode.example:8443:203.0.113.9\nhttps://node.example:8443/health\n");
  EXPECT_EQ(r.url, "https://node.example:8443/health");
  EXPECT_EQ(r.status, "alive");
  EXPECT_EQ(r.reason, std::nullopt);
  EXPECT_EQ(err.str(), "");
  // Guards the unit: a time in seconds would be a thousand times smaller and fail here.
  EXPECT_GT(r.at_ms, 1700000000000);

  // A literal address asks no resolver.
  lookups = 0;
  r = check_public_path("https://203.0.113.5", 2, settings, err);
  EXPECT_EQ(lookups, 0);
  // The literal serves as both name and address in the pin, and port 443 comes from the scheme.
  EXPECT_NE(curl.args().find("--resolve\n203.0.113.5:443:203.0.113.5\n"), std::string::npos) << curl.args();

  struct Case {
    int status;
    std::string body;
    std::string reason;
  };
  // The HTTP status is looked at before the body, so 500 is reported although "{}" is valid JSON.
  // Unreadable JSON, an answer with just an IPv6 record (type 28) and one without "Answer" all end
  // in the same reason.
  for (const Case& c : {
           Case{500, "{}", "public DNS lookup failed: HTTP 500"},
           Case{200, "not json", "no public A record for node.example"},
           Case{200, R"({"Answer":[{"type":28,"data":"2001:db8::1"}]})", "no public A record for node.example"},
           Case{200, R"({"Status":3})", "no public A record for node.example"},
       }) {
    status = c.status;
    answer = c.body;
    // The stream collects text, so it is emptied to let the exact comparison below see this
    // attempt alone.
    err.str("");
    // Attempts count from 0 and 2 is the last, so attempt 1 still announces another try.
    r = check_public_path("https://node.example/", 1, settings, err);
    EXPECT_EQ(r.status, "down");
    EXPECT_EQ(r.reason, c.reason) << c.body;
    EXPECT_EQ(err.str(), "orvane-runner: self-probe https://node.example/health failed (" + c.reason +
                             "), trying again in 30 s\n");
  }

  // The last attempt leaves the final line to the cycle.
  err.str("");
  // The resolver still gives the last case's empty answer, so this check fails as well; the
  // attempt number is what silences the line.
  r = check_public_path("https://node.example/", 2, settings, err);
  EXPECT_EQ(err.str(), "");

  // Curl's own error fills the reason when no answer came.
  status = 200;
  answer = R"({"Answer":[{"type":1,"data":"203.0.113.9"}]})";
  // An empty dump holds no status line, so the verdict falls back to what the script wrote to
  // standard error.
  curl.answer("");
  r = check_public_path("https://node.example/", 2, settings, err);
  EXPECT_EQ(r.reason, "no HTTP answer from https://node.example/health: curl: canned");
}

TEST(SelfProbe, MissingCurlIsDown) {
  TempDir empty;
  const char* path = std::getenv("PATH");
  std::string old = path ? path : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  std::ostringstream err;
  // A literal address needs no lookup, so the failure comes from starting curl and not from the
  // resolver address given here.
  ProbeRecord r = check_public_path("https://203.0.113.5/", 2, {"http://127.0.0.1:1/dns-query"}, err);
  ::setenv("PATH", old.c_str(), 1);
  // Checked after PATH is restored, since a failed ASSERT leaves the test at once and would skip
  // the restore.
  EXPECT_EQ(r.status, "down");
  ASSERT_TRUE(r.reason);
  // Tests for a prefix; the rest of the reason is left open.
  EXPECT_EQ(r.reason->rfind("could not run curl: ", 0), 0u) << *r.reason;
}

TEST(SelfProbe, CycleKeepsTheOutageStartAndWritesTheFile) {
  TempDir dir;
  ProbeState state;
  std::vector<ProbeRecord> answers;
  std::vector<int> attempts;
  int slept = 0;
  // Hands out the prepared records in order. There must be at least as many as the cycle asks for,
  // because front() on an empty vector is undefined.
  auto check = [&](int attempt) {
    attempts.push_back(attempt);
    ProbeRecord r = answers.front();
    answers.erase(answers.begin());
    return r;
  };
  // Adds up the pauses instead of waiting, so 60 stands for two pauses of 30 s between three
  // checks.
  auto sleep = [&](std::chrono::seconds s) { slept += static_cast<int>(s.count()); };
  const std::string url = "https://n.example/health";
  // The outage start is left empty here; filling it in is the cycle's work.
  auto down = [&](std::int64_t at, const char* why) { return ProbeRecord{at, url, "down", why, std::nullopt}; };
  std::ostringstream err;

  // Three downs: the last decides, the outage starts with it.
  answers = {down(1, "a"), down(2, "b"), down(3, "HTTP 502")};
  ProbeRecord r = run_probe_cycle(check, sleep, dir.path(), state, err);
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(slept, 60);
  // The start is 3, the time of the deciding check, and not 1, when the first check failed.
  EXPECT_EQ(r, (ProbeRecord{3, url, "down", "HTTP 502", 3}));
  EXPECT_EQ(state.get(), r);
  EXPECT_EQ(err.str(), "orvane-runner: self-probe " + url + " DOWN: HTTP 502\n");
  EXPECT_EQ(test::read_file(dir.path() / "self-probe.json"),
            "{\n  \"at_ms\": 3,\n  \"url\": \"https://n.example/health\",\n  \"status\": \"down\",\n"
            "  \"reason\": \"HTTP 502\",\n  \"down_since_ms\": 3\n}");

  // Still down a cycle later: the outage keeps its start.
  answers = {down(10, "x"), down(11, "x"), down(12, "x")};
  // The deciding record is from time 12, but the start is taken over from the record in state,
  // which was already down since 3.
  EXPECT_EQ(run_probe_cycle(check, sleep, dir.path(), state, err).down_since_ms, 3);

  // Alive at the second check: no outage, no reason.
  attempts.clear();
  slept = 0;
  err.str("");
  // An alive record ends the cycle early: two checks, one pause, and the earlier outage start is
  // dropped.
  answers = {down(20, "x"), ProbeRecord{21, url, "alive", std::nullopt, std::nullopt}};
  r = run_probe_cycle(check, sleep, dir.path(), state, err);
  EXPECT_EQ(attempts, (std::vector<int>{0, 1}));
  EXPECT_EQ(slept, 30);
  EXPECT_EQ(r, (ProbeRecord{21, url, "alive", std::nullopt, std::nullopt}));
  EXPECT_EQ(err.str(), "orvane-runner: self-probe " + url + " alive\n");
  // Empty fields are written as null and not left out, so the file has the same five keys in both
  // states.
  EXPECT_EQ(test::read_file(dir.path() / "self-probe.json"),
            "{\n  \"at_ms\": 21,\n  \"url\": \"https://n.example/health\",\n  \"status\": \"alive\",\n"
            "  \"reason\": null,\n  \"down_since_ms\": null\n}");

  // The health route's value: keys in ascending order; null before any.
  EXPECT_EQ(json::write(probe_record_value(state.get())),
            R"({"at_ms":21,"down_since_ms":null,"reason":null,"status":"alive","url":"https://n.example/health"})");
  EXPECT_TRUE(probe_record_value(std::nullopt).is_null());

  // A file that cannot be written is said, and the record still replaced.
  std::filesystem::path file = dir.path() / "f";
  // A plain file stands where the folder should be, so self-probe.json cannot be created inside
  // it.
  test::write_file(file, "");
  err.str("");
  answers = {down(30, "y"), down(31, "y"), down(32, "y")};
  run_probe_cycle(check, sleep, file, state, err);
  EXPECT_NE(err.str().find("orvane-runner: self-probe.json: "), std::string::npos) << err.str();
  EXPECT_EQ(state.get()->at_ms, 32);
  // The alive cycle cleared the old start, so this outage begins at 32 and not at 3.
  EXPECT_EQ(state.get()->down_since_ms, 32);
}

}  // namespace
}  // namespace orvane::runner
