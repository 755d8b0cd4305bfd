/*
 * Checks which source addresses may reach which paths, and how the address lists behind that
 * decision are read, cached and refreshed. load_allowlist starts from the cache files,
 * refresh_allowlist downloads the lists and returns the time of the next refresh, and
 * source_allowed decides from the lists in memory. AllowlistGate joins the three around one list
 * and a clock. The OpenAI list is one part and the two Google lists are another; a part is
 * replaced as a whole or stays as it was. A loopback server plays the publishers, and the tests
 * supply the time, so no test waits.
 */
#include "node/source_allowlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

using test::LoopbackServer;
using test::TempDir;
namespace fsys = std::filesystem;

// For literals known to parse: value() is taken without asking whether parsing worked.
std::vector<IpPrefix> prefixes(std::initializer_list<const char*> texts) {
  std::vector<IpPrefix> out;
  for (const char* t : texts) out.push_back(parse_ip_prefix(t).value());
  return out;
}

IpAddress ip(const char* text) { return parse_ip_address(text).value(); }

TEST(SourceAllowlist, RulesInOrder) {
  TempDir dir;
  // The folder is empty and no sources are given, so the fixed ranges alone are loaded and the
  // test fills in the other lists by hand.
  SourceAllowlist list = load_allowlist(dir.path(), {});
  list.openai = prefixes({"23.102.140.112/28"});
  list.google = prefixes({"8.8.4.0/24", "34.0.0.0/15"});
  list.google_cloud = prefixes({"34.0.0.0/15"});

  struct Case {
    const char* address;
    const char* path;
    bool allowed;
  };
  for (const Case& c : {
           Case{"160.79.104.10", "/oauth/authorize", true},   // fixed: every path
           Case{"100.64.0.1", "/mcp", true},
           Case{"100.128.0.1", "/mcp", false},                // just outside 100.64.0.0/10
           Case{"fd7a:115c:a1e0::5", "/mcp", true},
           Case{"::ffff:127.0.0.1", "/mcp", true},
           Case{"::1", "/health", true},
           Case{"23.102.140.113", "/oauth/authorize", true},  // OpenAI: every path
           Case{"8.8.4.4", "/mcp", true},                     // Google only
           Case{"8.8.4.4", "/oauth/authorize", false},
           Case{"8.8.4.4", "/oauth/authorize?x=1", false},
           Case{"8.8.4.4", "/oauth/authorizex", true},
           Case{"34.0.0.9", "/mcp", false},                   // also Google Cloud
           Case{"192.0.2.7", "/mcp", false},
       }) {
    EXPECT_EQ(source_allowed(list, ip(c.address), c.path), c.allowed) << c.address << " " << c.path;
  }

  // Without the cloud list the Google rule is off altogether.
  list.google_cloud.clear();
  // The same address and path passed above. With no cloud ranges to subtract, a Google address
  // cannot be told from a rented cloud machine, so the rule refuses rather than guesses.
  EXPECT_FALSE(source_allowed(list, ip("8.8.4.4"), "/mcp"));
}

TEST(SourceAllowlist, RangeListReading) {
  struct Case {
    const char* text;
    std::size_t count;  // 0: the error below
    const char* error;
  };
  // Entries that are no object, hold no prefix or do not parse are skipped, so the first text
  // yields 2 of its 5. An entry with both kinds of prefix counts once, and unknown keys are
  // ignored. A text that leaves nothing is an error and not an empty list, so a refresh cannot
  // replace good ranges with none.
  for (const Case& c : {
           Case{R"({"prefixes":[{"ipv4Prefix":"10.0.0.0/8"},7,{"ipv6Prefix":"2001:db8::/32"},{"ipv4Prefix":"x"},{}]})", 2, ""},
           Case{R"({"syncToken":"1","prefixes":[{"ipv4Prefix":"10.0.0.0/8","ipv6Prefix":"2001:db8::/32","scope":"x"}]})", 1, ""},
           Case{R"({"prefixes":[{"ipv4Prefix":"nope"},{"ipv6Prefix":5}]})", 0, "L: no usable prefix"},
           Case{R"({"prefixes":{}})", 0, "L: no usable prefix"},
           Case{R"({"other":[]})", 0, "L: no usable prefix"},
           Case{R"([])", 0, "L: no usable prefix"},
       }) {
    auto r = parse_range_list("L", c.text);
    // The first argument is the list's name and goes in front of the error text.
    if (c.count == 0) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().text, c.error);
    } else {
      ASSERT_OK(r) << c.text << ": " << r.error().text;
      EXPECT_EQ(r->size(), c.count) << c.text;
    }
  }
  auto bad = parse_range_list("Google list", "{not json");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("Google list: ", 0), 0u) << bad.error().text;
  // The JSON parser's message follows the name; its wording is left open, but it must not be
  // empty.
  EXPECT_GT(bad.error().text.size(), std::string("Google list: ").size());
}

TEST(SourceAllowlist, LoadsCachesAndIgnoresBadOnes) {
  TempDir dir;
  test::write_file(dir.path() / "openai-connectors.json", R"({"prefixes":[{"ipv4Prefix":"1.2.3.0/24"}]})");
  test::write_file(dir.path() / "google-goog.json", "{corrupt");
  // google-cloud.json missing
  SourceAllowlist list = load_allowlist(dir.path(), {});
  // The fixed ranges do not depend on the cache files.
  EXPECT_EQ(list.fixed.size(), 5u);
  EXPECT_EQ(list.openai.size(), 1u);
  // A corrupt cache and a missing one both give an empty list, and neither stops the load or the
  // good OpenAI list.
  EXPECT_TRUE(list.google.empty());
  EXPECT_TRUE(list.google_cloud.empty());
  EXPECT_TRUE(source_allowed(list, ip("1.2.3.4"), "/oauth/authorize"));
}

// These texts are served and later compared with the cache files byte for byte. Their 2, 3 and 1
// prefixes are the counts expected in the log lines and lists below.
const std::string kOpenAi = R"({"creationTime":"x","prefixes":[{"ipv4Prefix":"23.102.140.112/28"},{"ipv4Prefix":"13.66.11.96/28"}]})";
const std::string kGoog = R"({"prefixes":[{"ipv4Prefix":"8.8.4.0/24"},{"ipv4Prefix":"34.0.0.0/15"},{"ipv6Prefix":"2001:4860::/32"}]})";
const std::string kCloud = R"({"prefixes":[{"ipv4Prefix":"34.0.0.0/15","service":"Google Cloud"}]})";

// The three published lists served over HTTP, good ones until told otherwise.
class RangeFake {
 public:
  RangeFake() {
    for (const char* path : {"/chatgpt-connectors.json", "/ipranges/goog.json", "/ipranges/cloud.json"}) {
      // The path pointer is captured by value and points to a string literal, so it stays good
      // after the loop.
      srv_.server().Get(path, [this, path](const httplib::Request&, httplib::Response& res) {
        // Requests are handled off the test's thread while the test changes answers and reads
        // counts, so both maps are used under this lock.
        std::lock_guard<std::mutex> g(mu_);
        ++hits_[path];
        auto [status, body] = answers_[path];
        res.status = status;
        res.set_content(body, "application/json");
      });
    }
    // All answers are set before the server starts, so no request meets a path without one.
    answer("/chatgpt-connectors.json", 200, kOpenAi);
    answer("/ipranges/goog.json", 200, kGoog);
    answer("/ipranges/cloud.json", 200, kCloud);
    srv_.start();
  }
  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard<std::mutex> g(mu_);
    answers_[path] = {status, std::move(body)};
  }
  // Indexing the map adds a zero for a path not asked for yet, which is why this method is not
  // const.
  int hits(const std::string& path) {
    std::lock_guard<std::mutex> g(mu_);
    return hits_[path];
  }
  // The order must follow the fields of RangeListSources: OpenAI, Google, Google Cloud.
  RangeListSources sources() {
    return {srv_.url("/chatgpt-connectors.json"), srv_.url("/ipranges/goog.json"), srv_.url("/ipranges/cloud.json")};
  }

 private:
  LoopbackServer srv_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::map<std::string, int> hits_;
};

TEST(SourceAllowlist, RefreshWritesTheCachesAsDownloaded) {
  TempDir dir;
  RangeFake fake;
  SourceAllowlist list = load_allowlist(dir.path(), fake.sources());
  // Loading reads the caches and downloads nothing, so a fresh folder leaves the Google rule off
  // even though sources are set.
  EXPECT_FALSE(source_allowed(list, ip("8.8.4.4"), "/mcp"));

  std::ostringstream err;
  auto now = AllowlistClock::time_point{} + std::chrono::hours(1000);
  // A full day until the next refresh means that both parts succeeded.
  EXPECT_EQ(refresh_allowlist(list, now, err), now + std::chrono::hours(24));
  // The two Google lists share one line, and the 3 is the size of the Google list, without the
  // cloud list's single prefix.
  EXPECT_EQ(err.str(),
            "orvane-runner: OpenAI connector ranges: 2 prefixes\n"
            "orvane-runner: Google service ranges: 3 prefixes\n");
  // The cache holds the download itself and not a rewritten list, so keys the reader ignores, such
  // as "creationTime", survive.
  EXPECT_EQ(test::read_file(dir.path() / "openai-connectors.json"), kOpenAi);
  EXPECT_EQ(test::read_file(dir.path() / "google-goog.json"), kGoog);
  EXPECT_EQ(test::read_file(dir.path() / "google-cloud.json"), kCloud);
  EXPECT_FALSE(fsys::exists(dir.path() / "google-goog.json.tmp"));
  EXPECT_TRUE(source_allowed(list, ip("8.8.4.4"), "/mcp"));
  EXPECT_FALSE(source_allowed(list, ip("8.8.4.4"), "/oauth/authorize?x=1"));

  // The next start begins from the caches.
  SourceAllowlist again = load_allowlist(dir.path(), fake.sources());
  // Read back from disk: this list has not been refreshed.
  EXPECT_EQ(again.openai.size(), 2u);
  EXPECT_EQ(again.google.size(), 3u);
  EXPECT_EQ(again.google_cloud.size(), 1u);
}

TEST(SourceAllowlist, FailedPartKeepsItsListsAndRetriesInAnHour) {
  TempDir dir;
  RangeFake fake;
  auto now = AllowlistClock::time_point{} + std::chrono::hours(1000);
  // The clock refers to now, so moving that variable moves the gate's time; now is declared first
  // and outlives the gate.
  AllowlistGate gate(load_allowlist(dir.path(), fake.sources()), [&] { return now; });
  std::ostringstream err;

  EXPECT_EQ(gate.refresh(err), now + std::chrono::hours(24));
  EXPECT_TRUE(gate.allows(ip("8.8.4.4"), "/mcp"));
  EXPECT_FALSE(gate.allows(ip("8.8.4.4"), "/oauth/authorize?x=1"));

  // A day later: OpenAI good, the cloud list unusable, the Google list new.
  const std::string goog2 = R"({"prefixes":[{"ipv4Prefix":"9.9.9.0/24"}]})";
  fake.answer("/ipranges/goog.json", 200, goog2);
  fake.answer("/ipranges/cloud.json", 200, R"({"prefixes":[{"ipv4Prefix":"bad"}]})");
  now += std::chrono::hours(24);
  err.str("");
  // One failed part is enough to shorten the wait from 24 hours to 1.
  EXPECT_EQ(gate.refresh(err), now + std::chrono::hours(1));
  EXPECT_EQ(err.str(),
            "orvane-runner: OpenAI connector ranges: 2 prefixes\n"
            "orvane-runner: Google service ranges NOT refreshed (Google Cloud list: no usable prefix); "
            "3 prefixes in use\n");
  // The new Google list was good and had one prefix, yet the old three stay. Paired with a cloud
  // list from another day, it could let in cloud addresses that the older list does not name.
  EXPECT_EQ(gate.list().google.size(), 3u);  // both Google lists stay together
  EXPECT_EQ(gate.list().google_cloud.size(), 1u);
  EXPECT_TRUE(gate.allows(ip("8.8.4.4"), "/mcp"));
  // The files stay an old pair as well, so a restart loads the same ranges that are in use now.
  EXPECT_EQ(test::read_file(dir.path() / "google-goog.json"), kGoog);
  EXPECT_EQ(test::read_file(dir.path() / "google-cloud.json"), kCloud);

  // An hour on, a server error: the OpenAI part fails as well, and both
  // parts are downloaded again.
  fake.answer("/chatgpt-connectors.json", 500, "down");
  // Counts are taken just before the refresh, so "+ 1" holds however many downloads came earlier.
  int openai_hits = fake.hits("/chatgpt-connectors.json");
  int goog_hits = fake.hits("/ipranges/goog.json");
  now += std::chrono::hours(1);
  err.str("");
  EXPECT_EQ(gate.refresh(err), now + std::chrono::hours(1));
  EXPECT_EQ(fake.hits("/chatgpt-connectors.json"), openai_hits + 1);
  EXPECT_EQ(fake.hits("/ipranges/goog.json"), goog_hits + 1);
  // The server error is reported by its status; the body "down" is not read as a list. The counts
  // are those still in use.
  EXPECT_EQ(err.str(),
            "orvane-runner: OpenAI connector ranges NOT refreshed (OpenAI list: HTTP 500); 2 prefixes in use\n"
            "orvane-runner: Google service ranges NOT refreshed (Google Cloud list: no usable prefix); "
            "3 prefixes in use\n");
  EXPECT_EQ(test::read_file(dir.path() / "openai-connectors.json"), kOpenAi);

  // Both good again: a day until the next.
  fake.answer("/chatgpt-connectors.json", 200, kOpenAi);
  fake.answer("/ipranges/cloud.json", 200, kCloud);
  now += std::chrono::hours(1);
  // There is no memory of earlier failures: one refresh with both parts good brings back the full
  // day.
  EXPECT_EQ(gate.refresh(err), now + std::chrono::hours(24));
  // The single prefix waiting since the failed day is taken over now that its cloud list is
  // usable.
  EXPECT_EQ(gate.list().google.size(), 1u);
  EXPECT_EQ(test::read_file(dir.path() / "google-goog.json"), goog2);
}

TEST(SourceAllowlist, UnreachableListAndUnwritableCache) {
  TempDir dir;
  RangeFake fake;
  // The data folder is a file: every cache write fails.
  fsys::path not_a_folder = dir.path() / "file";
  test::write_file(not_a_folder, "x");
  RangeListSources sources = fake.sources();
  // Just the Google address is changed, so the OpenAI download works and its part can fail only at
  // the cache.
  sources.google = "http://127.0.0.1:1/ipranges/goog.json";  // nothing listens there
  SourceAllowlist list = load_allowlist(not_a_folder, sources);
  std::ostringstream err;
  auto now = AllowlistClock::time_point{};
  EXPECT_EQ(refresh_allowlist(list, now, err), now + std::chrono::hours(1));
  std::string text = err.str();
  // A good download whose cache cannot be written counts as a failed part. The reason starts with
  // the file name, and the system's own text after it is left open.
  EXPECT_NE(text.find("orvane-runner: OpenAI connector ranges NOT refreshed (openai-connectors.json: "), std::string::npos)
      << text;
  EXPECT_NE(text.find("; 0 prefixes in use\norvane-runner: Google service ranges NOT refreshed (Google list: "),
            std::string::npos)
      << text;
  // The downloaded ranges are not taken into memory when the cache write fails, so the list in use
  // does not run ahead of the one on disk.
  EXPECT_TRUE(list.openai.empty());
}

}  // namespace
}  // namespace orvane::runner
