// Cloud-sync passes of the runner: data folders syncing through the fake
// cloud program on 127.0.0.1, reached over HTTP by the request threads and
// the providers' own requests; and the request channel itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "cloud/batches.h"
#include "cloud/blobs.h"
#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "cloud/packs.h"
#include "cloud/sign_in.h"
#include "common/store_open.h"
#include "drive/cloud_pass.h"
#include "drive/request_channel.h"
#include "fake_cloud/fake_cloud_client.h"
#include "log/fs.h"
#include "store/people/access_points.h"
#include "store/cloud/presences.h"
#include "model/base_fields.h"
#include "store/cloud/archiving.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "support/ok.h"
#include "support/thread_sanitizer.h"
#include "test_support.h"
#include "store/cloud/keepers.h"

namespace orvane::runner {
namespace {

using FakeCloud = test::FakeCloudProgram;

// A fault of the fake's: every `every`-th request matching `match`.
json::Value fault(const std::string& action, std::uint64_t every, const std::string& match = "") {
  // Only builds the command. Nothing is faulted until the value is passed to FakeCloud::control,
  // so a test can choose the moment.
  return json::Value{{"verb", "fault"}, {"do", action}, {"every", every}, {"match", match}};
}

// Throws instead of using a gtest ASSERT, because those macros expand to a plain return and so
// work only in functions returning void. gtest reports the exception as a failure of the running
// test.
std::unique_ptr<Store> folder_store(const test::TempDir& dir, const std::string& device) {
  auto s = open_store(dir.path(), device);
  if (!s.ok()) throw std::runtime_error(s.error().text);
  return std::move(s).value();
}

// A data folder's store whose device wrote n facts.
std::unique_ptr<Store> folder_with(const test::TempDir& dir, const std::string& device, int n) {
  // The rows go under the entity "e-<device>" as n/0 up to n/(n-1), so folders filled for
  // different devices never write the same entity. With n = 0 the loop writes nothing and the
  // caller gets just the opened store.
  auto s = folder_store(dir, device);
  for (int i = 0; i < n; ++i)
    if (!s->w1("e-" + device, "n/" + std::to_string(i), json::Value(i)).ok()) throw std::runtime_error("write");
  return s;
}

// Rows of one device in the order this log holds them, each ended by a newline. That is also the
// text of a batch file, so the result can be compared with a file in the cloud or with another
// store's rows. The comparison is sensitive to order.
std::string lines_of(const Store& s, const std::string& dev) {
  std::string out;
  for (std::size_t i = 0; i < s.log().size(); ++i)
    if (s.log().at(i).dev == dev) out += write_fact(s.log().at(i)) + "\n";
  return out;
}

// The fake's Drive or its Dropbox, as the pass's provider.
std::unique_ptr<cloud::CloudApi> provider_of(FakeCloud& cloud, bool drive) {
  if (drive) return std::make_unique<cloud::GoogleDrive>(cloud.drive());
  return std::make_unique<cloud::Dropbox>(cloud.dropbox());
}

// A pass with any provider; the engine kept for its log line and failure.
struct Pass {
  // pass_over sets the engine before anything else happens; line() dereferences it, so a Pass made
  // by hand must not be asked for its line.
  std::unique_ptr<sync::CloudSync> engine;
  // Starts as an error, so a Pass that was never driven cannot be taken for a successful one.
  Result<sync::SyncReport> result = Error::sync("not run");
  std::string line() const { return engine->log_line(); }
};

// Each call builds a new engine and a new request channel, as separate processes would. What one
// pass remembers for the next travels only through `state`: it is handed to the engine at the
// start and overwritten whenever the pass saves. Passing the same variable again continues from
// the cursor; passing an empty one starts with a full listing.
Pass pass_over(std::unique_ptr<cloud::CloudApi> api, Store& store, std::optional<std::string>& state,
               std::optional<Presence> presence = std::nullopt) {
  Pass p;
  // The tokens expire one hour (3'600'000 ms) after the store's own clock, and the engine gets the
  // same clock as its present time, so the access token is current when the pass starts.
  p.engine = std::make_unique<sync::CloudSync>(
      std::move(api), cloud::Tokens{"token-1", store.now() + 3'600'000, "r", std::nullopt}, store.now());
  p.engine->with_state(state);
  if (presence) p.engine->with_presence(*presence);
  auto channel = new_request_channel();
  // The callback may run before a later step fails, so `state` can have moved on even when the
  // result is an error. Tests that run a pass after a failed one depend on the state it left.
  p.result = drive_cloud_sync(store, *p.engine, *channel, [&state](const std::string& s) { state = s; });
  return p;
}

// A Dropbox pass as the runner runs it; the state saved where the host
// keeps it.
Result<sync::SyncReport> pass(FakeCloud& cloud, Store& store, std::optional<std::string>& state,
                              std::string* line = nullptr) {
  // The engine dies with `p` at the end of this function, so callers that need its errors or notes
  // afterwards use pass_over. The log line is copied out first, and is filled in for a failed pass
  // too.
  Pass p = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), store, state);
  if (line) *line = p.line();
  // A member of a local is not moved implicitly on return, so without std::move the result would
  // be copied.
  return std::move(p.result);
}

std::size_t rows_of(const Store& s, const std::string& dev) {
  std::size_t n = 0;
  // The comparison is a bool and adds 1 for a match and 0 otherwise.
  for (std::size_t i = 0; i < s.log().size(); ++i) n += s.log().at(i).dev == dev;
  return n;
}

// Lines written twice in any journal file of a data folder.
std::size_t repeated_journal_lines(const test::TempDir& dir) {
  // Counts the surplus copies: a line found three times in one file adds 2. The set is made anew
  // for each file, so the same line in two different journal files is not counted.
  std::size_t twice = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.path() / "facts")) {
    std::ifstream in(f.path());
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) twice += !lines.insert(line).second;
  }
  return twice;
}

// Three passes carry everything across: d1 pushes its 5 facts, d2 pushes 3 and takes in those 5,
// and d1's second pass brings the 3 back, so both logs end at 5 + 3 = 8.
TEST(CloudPass, TwoDataFoldersMeetOverHttp) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d1 = folder_with(a, "d1", 5);
  auto d2 = folder_with(b, "d2", 3);
  std::optional<std::string> s1, s2;

  std::string line;
  auto r1 = pass(cloud, *d1, s1, &line);
  ASSERT_OK(r1) << r1.error().message();
  EXPECT_EQ(r1->facts_pushed, 5u);
  // Five facts share one batch file, so the pass needs just two requests: the listing and one
  // upload. The text is compared whole, so any change of wording in the log line shows up here.
  EXPECT_EQ(line,
            "Dropbox sync: 2 requests (full listing), facts 5 pushed / 0 pulled, attachments 0 pushed / 0 pulled, "
            "0 files to retry");
  ASSERT_TRUE(s1);
  EXPECT_NE(s1->find(R"("version":2,"device":"d1","cloud":"Dropbox")"), std::string::npos) << *s1;
  // The vouched range has both ends included and matches the sequence numbers in the batch file's
  // name below, 1 to 5.
  EXPECT_NE(s1->find(R"("vouched":[[1,5]])"), std::string::npos) << *s1;
  EXPECT_EQ(cloud.dropbox_files().at("facts/d1/000000000001-000000000005.jsonl"), lines_of(*d1, "d1"));

  ASSERT_OK(pass(cloud, *d2, s2));
  auto r3 = pass(cloud, *d1, s1);
  ASSERT_OK(r3);
  EXPECT_EQ(r3->facts_pulled, 3u);
  EXPECT_EQ(d1->log().size(), 8u);
  EXPECT_EQ(d2->log().size(), 8u);
  // Compares whole lines, so a row has to arrive byte for byte as its own device wrote it, and in
  // the same order.
  EXPECT_EQ(lines_of(*d1, "d2"), lines_of(*d2, "d2"));

  // What a pass took in is in the data folder's journal: a new process
  // sees it.
  d1.reset();
  auto again = folder_store(a, "d1");
  EXPECT_EQ(again->log().size(), 8u);
}

TEST(CloudPass, ASyncKilledMidPassLosesNothing) {
  if (kThreadSanitizer) GTEST_SKIP() << "forks a process running threads";
  for (bool drive : {false, true}) {
    SCOPED_TRACE(drive ? "drive" : "dropbox");
    FakeCloud cloud;
    test::TempDir a, b;
    // d2 has published 200 batches; d1 pulls them in a pass the fake slows
    // down.
    {
      // This store is closed at the end of the block, before the fork, so the child does not
      // inherit it.
      auto d2 = folder_store(b, "d2");
      for (int i = 0; i < 200; ++i) ASSERT_OK(d2->w1("e-2", "n/" + std::to_string(i), json::Value(i)));
      for (std::size_t i = 0; i < d2->log().size(); ++i) {
        const Fact& f = d2->log().at(i);
        // The files are put into the cloud directly, one for each fact, because a pass of d2 would
        // join many facts into one batch. Separate files mean separate downloads, and the kill
        // needs a point between them.
        cloud.control({{"verb", "put"},
                     {"cloud", drive ? "drive" : "dropbox"},
                     {"path", sync::batch_path("d2", f.seq, f.seq)},
                     {"text", write_fact(f) + "\n"}});
      }
    }
    // The sync state lives on disk here, not in a variable, since the child's memory goes with it.
    // The parent's later pass continues from whatever the child saved last.
    const std::string state_file = (a.path() / "state.json").string();
    // Opens its own store, engine and channel on each call, because it runs once in the child and
    // once in the parent. Everything is closed again when it returns.
    auto run_pass = [&]() -> bool {
      auto d1 = folder_store(a, "d1");
      std::optional<std::string> state;
      if (auto text = fs::read_file(state_file); text.ok()) state = *text;
      std::unique_ptr<cloud::CloudApi> api;
      if (drive) api = std::make_unique<cloud::GoogleDrive>(cloud.drive());
      else api = std::make_unique<cloud::Dropbox>(cloud.dropbox());
      sync::CloudSync engine(std::move(api),
                             cloud::Tokens{"token-1", d1->now() + 3'600'000, "r", std::nullopt}, d1->now());
      engine.with_state(state);
      auto channel = new_request_channel();
      // The kill can fall in the middle of a save, so the state goes through write_atomic and not
      // through a plain overwrite.
      auto r = drive_cloud_sync(*d1, engine, *channel, [&](const std::string& s) { (void)fs::write_atomic(state_file, s); });
      return r.ok();
    };
    // Adds 100 ms to each file download and leaves other requests alone. One after another, 200
    // downloads would take 20 seconds, which leaves plenty of time to stop the child partway.
    cloud.control({{"verb", "fault"}, {"do", "slow"}, {"match", drive ? "alt=media" : "/files/download"}, {"ms", 100}});
    // Rows of d2 in d1's journal: the pass has taken some in.
    auto pulled = [&a] {
      // Reads the journal files directly instead of opening a store, since the child has the
      // folder open and is writing to it.
      std::size_t n = 0;
      // The facts folder may not exist yet when the parent first looks. With the error code the
      // iterator then starts at its end and the count is 0, where the other constructor would
      // throw.
      std::error_code ec;
      for (const auto& f : std::filesystem::recursive_directory_iterator(a.path() / "facts", ec)) {
        std::ifstream in(f.path());
        for (std::string line; std::getline(in, line);) n += line.find(R"("dev":"d2")") != std::string::npos;
      }
      return n;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      run_pass();
      // Leaves without running destructors or exit handlers. Returning instead would carry the
      // child on through the rest of the tests, and its copies of the TempDirs would clean up
      // folders the parent still uses.
      _exit(0);
    }
    // Waits for the first pulled row to reach the disk, at most 2000 x 10 ms = 20 seconds, so the
    // kill comes after the pass began taking rows in.
    for (int i = 0; i < 2000 && pulled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child, SIGKILL);
    int status = 0;
    // Collecting the child also makes sure it is gone before its folder is opened again. A child
    // that had already reached _exit(0) reports a normal exit even though it was sent a signal,
    // which is what the next assertion tells apart.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the pass ended before it was killed";
    // Fewer than 200 rows on disk shows that the kill really cut the work short, so the pass below
    // has something left to do.
    EXPECT_LT(pulled(), 200u);

    // Lifts the slowdown, so the second pass runs at full speed.
    cloud.control({{"verb", "clear"}});
    ASSERT_TRUE(run_pass());
    auto d1 = folder_store(a, "d1");
    std::size_t from_d2 = 0;
    for (std::size_t i = 0; i < d1->log().size(); ++i) from_d2 += d1->log().at(i).dev == "d2";
    // Exactly 200 covers both directions: a lost row would make it fewer, a row taken in again
    // after the kill would make it more.
    EXPECT_EQ(from_d2, 200u);
  }
}

TEST(CloudPass, ThreeFoldersSyncingAtOnceThroughFaultsConverge) {
  for (bool drive : {false, true}) {
    SCOPED_TRACE(drive ? "drive" : "dropbox");
    FakeCloud cloud;
    test::TempDir dirs[3];
    const char* devices[3] = {"d1", "d2", "d3"};
    // One state for each folder. Each thread uses only the element at its own index and the vector
    // is not resized, so no lock is needed.
    std::vector<std::optional<std::string>> states(3);
    // Each fault on its own period, so they fall on different requests: a
    // 503, a 429, an answer lost after the request took effect, a
    // connection dropped before it did, a slow answer, a change cursor
    // that expired, Drive's 403 rate limit (Dropbox takes it as a failed
    // file).
    cloud.control(fault("status", 9));
    // With retry_after 0 the limit is answered without asking for a wait, which keeps the many
    // passes quick.
    cloud.control({{"verb", "fault"}, {"do", "rate_limit"}, {"every", 10}, {"retry_after", 0}});
    cloud.control(fault("lose_answer", 11));
    cloud.control(fault("drop", 13));
    cloud.control(fault("drive_rate_limit", 17));
    cloud.control({{"verb", "fault"}, {"do", "slow"}, {"every", 7}, {"ms", 30}});
    if (drive) {
      // An expired change cursor looks different at each cloud: Drive answers 410, Dropbox a 409
      // whose error is tagged reset. The match limits the fault to the requests that carry a
      // cursor.
      cloud.control({{"verb", "fault"}, {"do", "status"}, {"every", 5}, {"match", "/drive/v3/changes?"},
                     {"status", 410}, {"body", R"({"error":{"code":410,"message":"Invalid page token"}})"}});
    } else {
      cloud.control({{"verb", "fault"}, {"do", "status"}, {"every", 5}, {"match", "list_folder/continue"},
                     {"status", 409}, {"body", R"({"error_summary":"reset/..","error":{".tag":"reset"}})"}});
    }
    // Full listings naming every file twice, a changes feed a write behind.
    const std::string which = drive ? "drive" : "dropbox";
    cloud.control({{"verb", "listing"}, {"cloud", which}, {"repeat", true}});
    cloud.control({{"verb", "lag"}, {"cloud", which}, {"versions", 1}});
    // On Drive, d1 uploads through resumable sessions, the others in one
    // multipart request.
    auto api = [&cloud, drive](int i) -> std::unique_ptr<cloud::CloudApi> {
      if (!drive) return std::make_unique<cloud::Dropbox>(cloud.dropbox());
      cloud::GoogleSettings settings = cloud.drive();
      // Low enough that d1's uploads go over it and take the resumable route. The check on
      // resumable_uploads at the end of the test depends on it.
      if (i == 0) settings.multipart_limit = 100;
      return std::make_unique<cloud::GoogleDrive>(settings);
    };
    // The store is opened at the start and closed on return, so the threads have let go of all
    // folders before the later calls open them again. A failed ASSERT in here ends only this call,
    // not the test.
    auto work = [&](int i, int passes, bool writes) {
      auto s = folder_store(dirs[i], devices[i]);
      for (int p = 0; p < passes; ++p) {
        if (writes) {
          // The names run on over the passes: p * 3 + k goes from 0 to 17 for p = 0..5 and k =
          // 0..2, so each device writes 18 different attributes and overwrites none.
          for (int k = 0; k < 3; ++k)
            ASSERT_OK(s->w1(std::string("e-") + devices[i], "n/" + std::to_string(p * 3 + k), json::Value(p)));
        }
        (void)pass_over(api(i), *s, states[i]);  // a pass may fail; the next one goes on
      }
    };
    {
      std::vector<std::thread> threads;
      for (int i = 0; i < 3; ++i) threads.emplace_back(work, i, 6, true);
      // All three threads must finish before the faults are cleared, or some passes would run
      // under other conditions than intended.
      for (std::thread& t : threads) t.join();
    }
    // Ends the faults, the repeated listings and the lag together, so the rounds that follow can
    // settle what the disturbed passes left undone.
    cloud.control({{"verb", "clear"}});
    // These passes run one after another and write nothing new. What d3 first publishes in one
    // round can reach d1 and d2 only in the next, so a single round would not be enough.
    for (int round = 0; round < 3; ++round)
      for (int i = 0; i < 3; ++i) work(i, 1, false);

    // The union of the three logs, keyed by device and sequence number, which together identify a
    // fact.
    std::map<std::pair<std::string, std::uint64_t>, std::string> all;
    std::vector<std::unique_ptr<Store>> stores;
    for (int i = 0; i < 3; ++i) stores.push_back(folder_store(dirs[i], devices[i]));
    for (auto& s : stores)
      for (std::size_t i = 0; i < s->log().size(); ++i) {
        const Fact& f = s->log().at(i);
        // emplace keeps the entry already there, so the first store to show a fact sets its text,
        // and the line below compares every later copy with that.
        auto [it, fresh] = all.emplace(std::make_pair(f.dev.str(), f.seq), write_fact(f));
        EXPECT_EQ(it->second, write_fact(f));
      }
    for (auto& s : stores) {
      // `all` contains every row seen in any of the stores, so a store with fewer rows than `all`
      // is missing something another one has.
      EXPECT_EQ(s->log().size(), all.size()) << s->device_id();
      std::size_t written = 0;
      // Counts only rows whose device id is two characters long, as d1, d2 and d3 are, so rows
      // under a longer id do not help to reach the minimum.
      for (const auto& [key, line] : all) written += key.first.size() == 2;
      EXPECT_GE(written, 54u);  // 3 devices x 6 passes x 3 rows, and their notices if any
    }
    // No line twice in a journal.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(repeated_journal_lines(dirs[i]), 0u) << devices[i];
    if (drive) {
      // Shows that the small limit given to d1 took effect. Without this the test could pass with
      // multipart uploads alone.
      EXPECT_GT(cloud.dump().at("drive").at("resumable_uploads").get<int>(), 0);
    }
  }
}

TEST(CloudPass, OverGoogleDriveOverHttp) {
  FakeCloud cloud;
  const cloud::GoogleSettings settings = cloud.drive();
  test::TempDir a, b;
  auto d1 = folder_with(a, "d1", 5);
  auto d2 = folder_with(b, "d2", 3);
  std::optional<std::string> s1, s2;
  // Returns the log line, so it can only use EXPECT: an ASSERT needs a function returning void.
  // The error is read only when there is one.
  auto drive_pass = [&](Store& s, std::optional<std::string>& state) {
    sync::CloudSync engine(std::make_unique<cloud::GoogleDrive>(settings),
                           cloud::Tokens{"token-1", s.now() + 3'600'000, "r", std::nullopt}, s.now());
    engine.with_state(state);
    auto channel = new_request_channel();
    auto r = drive_cloud_sync(s, engine, *channel, [&state](const std::string& t) { state = t; });
    EXPECT_OK(r) << (r.ok() ? "" : r.error().message());
    return engine.log_line();
  };
  // s1 is still empty, so there is no cursor and the pass lists everything. The later pass of d1
  // continues from the state saved here and asks only for changes.
  EXPECT_NE(drive_pass(*d1, s1).find("(full listing), facts 5 pushed"), std::string::npos);
  drive_pass(*d2, s2);
  EXPECT_NE(drive_pass(*d1, s1).find("(changes since the cursor), facts 0 pushed / 3 pulled"), std::string::npos);
  EXPECT_EQ(d1->log().size(), 8u);
  EXPECT_EQ(d2->log().size(), 8u);
  auto files = cloud.drive_files();
  // Drive lets several files carry the same name, so a path can appear here more than once. The
  // count is checked before find is used, as find would return just one of them.
  ASSERT_EQ(files.count("facts/d1/000000000001-000000000005.jsonl"), 1u);
  EXPECT_EQ(files.find("facts/d1/000000000001-000000000005.jsonl")->second, lines_of(*d1, "d1"));
  // The fake stores the whole path as one file name with its slashes written as %2F, while
  // drive_files() gives the path back in its plain form.
  EXPECT_EQ(cloud.dump().at("drive").at("files").at(0).at("name"), "facts%2Fd1%2F000000000001-000000000005.jsonl");
}

TEST(CloudPass, ListingsThatRepeatOrMissEntriesAndACursorReset) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d2 = folder_with(b, "d2", 2);
  std::optional<std::string> s1, s2;
  ASSERT_OK(pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d2, s2).result);
  // Written after the first pass, so these two rows go up in a second batch file, numbered 3 to 4.
  // Two separate files are needed to hide one and show the other.
  for (int i = 2; i < 4; ++i) ASSERT_OK(d2->w1("e-d2", "n/" + std::to_string(i), json::Value(i)));
  ASSERT_OK(pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d2, s2).result);
  const std::string first = "facts/d2/000000000001-000000000002.jsonl";
  const std::string second = "facts/d2/000000000003-000000000004.jsonl";
  ASSERT_EQ(cloud.dropbox_files().count(second), 1u);

  // Every entry listed twice, and the first batch left out.
  cloud.control({{"verb", "listing"}, {"cloud", "dropbox"}, {"repeat", true}, {"hide", {first}}});
  auto d1 = folder_with(a, "d1", 0);
  auto p1 = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d1, s1);
  ASSERT_OK(p1.result) << p1.result.error().message();
  // Only rows 3 and 4 arrive, and once each although their file is listed twice. d1 now holds
  // later rows of d2 without the earlier ones.
  EXPECT_EQ(p1.result->facts_pulled, 2u);
  EXPECT_EQ(rows_of(*d1, "d2"), 2u);
  EXPECT_EQ(repeated_journal_lines(a), 0u);

  // The cursor that listing gave is reset: the next pass lists in full
  // and finds what the first listing missed.
  cloud.control({{"verb", "clear"}});
  // A count of 1 makes the fake refuse the saved cursor once. Continuing from that cursor would
  // not bring up the hidden batch again, as it did not change; only a new full listing does.
  cloud.control({{"verb", "reset"}, {"count", 1}});
  auto p2 = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d1, s1);
  ASSERT_OK(p2.result) << p2.result.error().message();
  EXPECT_NE(p2.line().find("(full listing)"), std::string::npos) << p2.line();
  EXPECT_EQ(rows_of(*d1, "d2"), 4u);
  // Taken in late, below rows already held: in another order, the same rows.
  auto sorted = [](const std::string& text) {
    // A multiset keeps equal lines apart, so a row taken in twice would still make the comparison
    // fail, which a set would hide.
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  EXPECT_EQ(sorted(lines_of(*d1, "d2")), sorted(lines_of(*d2, "d2")));
  EXPECT_EQ(repeated_journal_lines(a), 0u);
}

TEST(CloudPass, ALaggingDriveChangesFeedBringsTheRestLater) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d1 = folder_with(a, "d1", 1);
  auto d2 = folder_with(b, "d2", 0);
  std::optional<std::string> s1, s2;
  auto drive = [&cloud] { return std::make_unique<cloud::GoogleDrive>(cloud.drive()); };
  // Gives d1 a change cursor before d2 writes anything. Without it the later pass would do a full
  // listing and the lag of the changes feed would not come into play.
  ASSERT_OK(pass_over(drive(), *d1, s1).result);
  for (int round = 0; round < 3; ++round) {
    ASSERT_OK(d2->w1("e-d2", "n/" + std::to_string(round), json::Value(round)));
    // One pass for each fact, so the cloud sees three separate changes and the feed can be behind
    // by some of them.
    ASSERT_OK(pass_over(drive(), *d2, s2).result);
  }
  cloud.control({{"verb", "lag"}, {"cloud", "drive"}, {"versions", 2}});
  auto behind = pass_over(drive(), *d1, s1);
  ASSERT_OK(behind.result) << behind.result.error().message();
  EXPECT_NE(behind.line().find("(changes since the cursor)"), std::string::npos) << behind.line();
  // Only says that something is still missing, without fixing how many rows the lagging feed lets
  // through.
  EXPECT_LT(rows_of(*d1, "d2"), 3u);

  cloud.control({{"verb", "clear"}});
  auto caught_up = pass_over(drive(), *d1, s1);
  ASSERT_OK(caught_up.result);
  // The pass that was behind must have saved a cursor that does not skip the changes it was not
  // shown. Had it moved past them, this pass would start after them and the rows would never
  // arrive.
  EXPECT_EQ(lines_of(*d1, "d2"), lines_of(*d2, "d2"));
  EXPECT_EQ(repeated_journal_lines(a), 0u);
}

TEST(CloudPass, RateLimitsOverHttpSlowThePassDownAndItEnds) {
  // Each cloud's way of saying it: Dropbox's 429, Drive's 429 and its 403
  // rateLimitExceeded, with the wait named in the answer.
  struct Case {
    const char* name;
    bool drive;
    const char* action;
  };
  for (const Case& c : {Case{"dropbox 429", false, "rate_limit"}, Case{"drive 429", true, "rate_limit"},
                        Case{"drive 403", true, "drive_rate_limit"}}) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    test::TempDir a;
    auto d1 = folder_with(a, "d1", 3);
    std::optional<std::string> s1;
    // The first two requests are refused, each answer naming a wait of one second. After that the
    // fake answers normally.
    cloud.control({{"verb", "fault"}, {"do", c.action}, {"count", 2}, {"retry_after", 1}});
    // The steady clock does not jump when the system time is adjusted, so the measured wait can be
    // relied on.
    const auto start = std::chrono::steady_clock::now();
    // One branch has to be turned into a unique_ptr<CloudApi> explicitly: pointers to GoogleDrive
    // and to Dropbox have no common type, and the conditional would not compile.
    auto p = pass_over(c.drive ? std::unique_ptr<cloud::CloudApi>(std::make_unique<cloud::GoogleDrive>(cloud.drive()))
                               : std::make_unique<cloud::Dropbox>(cloud.dropbox()),
                       *d1, s1);
    ASSERT_OK(p.result) << p.result.error().message();
    EXPECT_EQ(p.result->facts_pushed, 3u);
    EXPECT_NE(p.line().find("slowed down by 2 rate limits"), std::string::npos) << p.line();
    // Both faults were really met, so the pass did not finish early by avoiding them.
    EXPECT_EQ(cloud.dump().at("faults_hit"), 2);
    // The wait the answer named was kept before asking again.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(CloudPass, ABatchOverTheMultipartLimitGoesUpResumable) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d1 = folder_with(a, "d1", 5);
  auto d2 = folder_with(b, "d2", 0);
  std::optional<std::string> s1, s2;
  // A copy of the settings, so the low limit applies to d1's pass alone. d2 reads the file below
  // with the ordinary ones, since the way a file went up must not matter to its reader.
  cloud::GoogleSettings small = cloud.drive();
  small.multipart_limit = 200;  // the five rows are larger
  auto p = pass_over(std::make_unique<cloud::GoogleDrive>(small), *d1, s1);
  ASSERT_OK(p.result) << p.result.error().message();
  EXPECT_EQ(p.result->facts_pushed, 5u);
  EXPECT_GE(cloud.dump().at("drive").at("resumable_uploads").get<int>(), 1);
  auto files = cloud.drive_files();
  ASSERT_EQ(files.count("facts/d1/000000000001-000000000005.jsonl"), 1u);
  EXPECT_EQ(files.find("facts/d1/000000000001-000000000005.jsonl")->second, lines_of(*d1, "d1"));
  ASSERT_OK(pass_over(std::make_unique<cloud::GoogleDrive>(cloud.drive()), *d2, s2).result);
  EXPECT_EQ(lines_of(*d2, "d1"), lines_of(*d1, "d1"));
}

TEST(CloudPass, TheMainDeviceWritesAPackAndANewDeviceReadsIt) {
  FakeCloud cloud;
  test::TempDir a, b, c;
  auto d2 = folder_store(b, "d2");
  // The pass further down writes a pack from these rows, so there have to be many; the handful
  // used in the other tests would not show it.
  for (int i = 0; i < 1000; ++i) ASSERT_OK(d2->w1("e-d2", "n/" + std::to_string(i), json::Value(i)));
  std::optional<std::string> s1, s2, s3;
  ASSERT_OK(pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d2, s2).result);
  // Taken from the log instead of assuming 1000, so the later comparison holds even if the store
  // added rows of its own.
  const std::uint64_t d2_rows = rows_of(*d2, "d2");
  ASSERT_GE(d2_rows, 1000u);

  auto d1 = folder_store(a, "d1");
  ASSERT_OK(access_points::declare_main_capable(*d1));
  // d1 is made the main device before its pass, because the pass of the main device is the one
  // that writes packs. d3, which is not, reports 0 written.
  ASSERT_OK(access_points::set_main_device(*d1, "d1"));
  auto p1 = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d1, s1);
  ASSERT_OK(p1.result) << p1.result.error().message();
  EXPECT_NE(p1.line().find("packs 1 written / 0 read"), std::string::npos) << p1.line();
  // The pack is filed under d2, the device whose rows it contains, although d1 wrote it.
  ASSERT_EQ(cloud.dropbox_files().count(packs::path("d2", 1)), 1u);

  auto d3 = folder_store(c, "d3");
  auto p3 = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d3, s3);
  ASSERT_OK(p3.result) << p3.result.error().message();
  EXPECT_NE(p3.line().find("packs 0 written / 1 read"), std::string::npos) << p3.line();
  EXPECT_EQ(rows_of(*d3, "d2"), d2_rows);
  // Rows read out of a pack must equal the ones d2 wrote, line by line and in the same order.
  EXPECT_EQ(lines_of(*d3, "d2"), lines_of(*d2, "d2"));
}

TEST(CloudPass, AnAvatarAndAPresenceTravelWithThePass) {
  for (bool drive : {false, true}) {
    SCOPED_TRACE(drive ? "drive" : "dropbox");
    FakeCloud cloud;
    auto api = [&cloud, drive] { return provider_of(cloud, drive); };
    test::TempDir a, b;
    auto d1 = folder_store(a, "d1");
    auto d2 = folder_store(b, "d2");
    // The length is given because the text contains a zero byte, at which the one-argument
    // constructor would stop. The space after \xff matters as well: a directly following "a" is a
    // hex digit and would be read as part of the escape.
    const std::string bytes("\x89PNG\r\n\x1a\n\x00\xff avatar", 17);
    const std::string hash = blobs::content_hash(bytes);
    // The bytes are stored under their hash and the avatar row below holds only that hash. The
    // pass therefore has two things to carry: the row as a fact and the bytes as a blob.
    ASSERT_OK(keepers::put_blob(*d1, hash, bytes));
    ASSERT_OK(d1->w1("participant-x", "kind", json::Value("participant")));
    ASSERT_OK(d1->w1("participant-x", "avatar", json::Value(hash)));
    Presence here;
    here.device = "d1";
    here.at = d1->now();
    here.version = "1.0.0";
    here.role = "runner";
    std::optional<std::string> s1, s2;
    auto p1 = pass_over(api(), *d1, s1, here);
    ASSERT_OK(p1.result) << p1.result.error().message();
    EXPECT_EQ(p1.result->blobs_pushed, 1u);

    auto p2 = pass_over(api(), *d2, s2);
    ASSERT_OK(p2.result) << p2.result.error().message();
    EXPECT_EQ(p2.result->blobs_pulled, 1u);
    auto held = keepers::blobs(*d2).read(hash);
    // Two things are checked: that the read worked and that the store has the blob at all. This is
    // also why the bytes are reached through two dereferences.
    ASSERT_TRUE(held.ok() && *held);
    EXPECT_EQ(**held, bytes);
    const PresenceMap& seen = presences::presence_map(*d2);
    ASSERT_EQ(seen.count("d1"), 1u);
    // Compares the whole presence, so time, version and role have to survive the journey too, not
    // just the device's name.
    EXPECT_EQ(seen.at("d1").second, here);
  }
}

// A blob file damaged on this device's disk never goes up under its name;
// once another device puts the good bytes in the cloud, they replace it.
TEST(CloudPass, ADamagedBlobStaysHomeAndTheCloudsGoodCopyMendsIt) {
  for (bool drive : {false, true}) {
    SCOPED_TRACE(drive ? "drive" : "dropbox");
    FakeCloud cloud;
    auto api = [&cloud, drive] { return provider_of(cloud, drive); };
    test::TempDir a, b;
    auto d1 = folder_store(a, "d1");
    auto d2 = folder_store(b, "d2");
    // 12 letters and spaces plus two bytes given as escapes make 14. The explicit length is needed
    // for the zero byte among them.
    const std::string bytes("avatar bytes\x00\x01", 14);
    const std::string hash = blobs::content_hash(bytes);
    // Both devices hold the blob and refer to it from a participant of their own, so either could
    // be the one to upload it. Only the copy of d1 is damaged below.
    for (Store* s : {d1.get(), d2.get()}) {
      ASSERT_OK(keepers::put_blob(*s, hash, bytes));
      const std::string who = "participant-" + s->device_id();
      ASSERT_TRUE(s->w1(who, "kind", json::Value("participant")).ok());
      ASSERT_TRUE(s->w1(who, "avatar", json::Value(hash)).ok());
    }
    // Overwritten behind the store's back: the file keeps its name, the hash of the good bytes,
    // while its content no longer fits it.
    const std::filesystem::path file = a.path() / "blobs" / hash;
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << "torn"; }
    auto in_cloud = [&] {
      if (!drive) return cloud.dropbox_files().count("blobs/" + hash);
      return cloud.drive_files().count("blobs/" + hash);
    };

    std::optional<std::string> s1, s2;
    auto p1 = pass_over(api(), *d1, s1);
    ASSERT_TRUE(p1.result.ok()) << p1.result.error().message();
    // The pass as a whole succeeds. A blob that fails its check is held back and reported through
    // blob_errors().
    EXPECT_EQ(p1.result->blobs_pushed, 0u);
    EXPECT_EQ(in_cloud(), 0u);
    EXPECT_EQ(p1.engine->blob_errors(),
              std::vector<std::string>{"blob " + hash + ": content does not match its hash, not uploaded"});

    auto p2 = pass_over(api(), *d2, s2);
    ASSERT_TRUE(p2.result.ok()) << p2.result.error().message();
    EXPECT_EQ(p2.result->blobs_pushed, 1u);
    // d1 already has a file under this hash, yet it downloads one: having the name is not enough
    // when the content does not match.
    auto p3 = pass_over(api(), *d1, s1);
    ASSERT_TRUE(p3.result.ok()) << p3.result.error().message();
    EXPECT_EQ(p3.result->blobs_pulled, 1u);
    EXPECT_TRUE(p3.engine->blob_errors().empty());
    std::ifstream in(file, std::ios::binary);
    // Read straight from the disk, so this sees the mended file itself and not something a store
    // keeps in memory.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_EQ(in_cloud(), 1u);
  }
}

// Another writer under d2's id put a file in the cloud whose first row is
// d2's row 1 with other content: the pass takes the new row, keeps the row
// it holds, and names the sequence conflict.
TEST(CloudPass, ARowThatComesAgainWithOtherContentIsASequenceConflict) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d1 = folder_store(a, "d1");
  auto d2 = folder_with(b, "d2", 1);
  std::optional<std::string> s1, s2;
  // d2 publishes its row 1 and d1 takes it in before the other file appears, so d1 already holds
  // the original when the conflicting row arrives.
  ASSERT_OK(pass(cloud, *d2, s2));
  ASSERT_OK(pass(cloud, *d1, s1));
  ASSERT_EQ(rows_of(*d1, "d2"), 1u);
  Fact twin = d2->log().at(d2->log().size() - 1);
  // The conflict depends on the row having sequence number 1, so this is checked before the copies
  // are made from it.
  ASSERT_EQ(twin.seq, 1u);
  // Copied before twin's value is changed, so `next` keeps the value 0 and differs from d2's row
  // only in its sequence number and attribute.
  Fact next = twin;
  twin.v = json::Value("written by another process");
  next.seq = 2;
  next.a = "n/other";
  // The file name covers rows 1 to 2 and so differs from that of the batch already uploaded, 1 to
  // 1. The pass sees it as a new file and downloads it.
  cloud.control({{"verb", "put"},
                 {"path", "facts/d2/000000000001-000000000002.jsonl"},
                 {"text", write_fact(twin) + "\n" + write_fact(next) + "\n"}});

  auto p = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d1, s1);
  ASSERT_TRUE(p.result.ok()) << p.result.error().message();
  EXPECT_EQ(rows_of(*d1, "d2"), 2u);
  // The first content held wins: n/0 is still 0 and not the text from the other file.
  EXPECT_EQ(d1->log().winner("e-d2", "n/0")->v, json::Value(0));
  EXPECT_EQ(d1->log().seq_conflicts().count, 1u);
  EXPECT_EQ(p.engine->seq_conflict_note(),
            "1 fact arrived under a device and sequence number already held with other content, and was left out: "
            "two writers share a device id");
  // What the folder keeps is d2's own row, in a new process too.
  d1.reset();
  auto again = folder_store(a, "d1");
  // The reopened folder has d2's original row 1 followed by the new row 2. The rejected row was
  // therefore not written to the journal either.
  EXPECT_EQ(lines_of(*again, "d2"), write_fact(d2->log().at(d2->log().size() - 1)) + "\n" + write_fact(next) + "\n");
}

// A device whose copy of an archive file was damaged on its disk before it
// read the file from the cloud: the cloud's good text replaces the copy, so
// the rows that then leave its journal can be read back from it.
TEST(CloudPass, ADamagedArchiveCopyIsMendedFromTheCloud) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d1 = folder_store(a, "d1");
  BaseFields fields;
  fields.title = "done long ago";
  auto ticket = create::create_item_with(*d1, ItemType::Ticket, fields);
  ASSERT_OK(ticket);
  ASSERT_TRUE(d1->w1(*ticket, "status", json::Value("done")).ok());
  ASSERT_OK(archiving::archive_items(*d1, {*ticket}));
  std::optional<std::string> s1, s2;
  for (int i = 0; i < 3; ++i) ASSERT_OK(pass(cloud, *d1, s1));
  std::string path, text;
  // Copies the path and text of an archive file out of the loop. If there were several, the last
  // one would remain.
  for (const auto& [p, t] : cloud.dropbox_files())
    if (p.starts_with("archive/")) std::tie(path, text) = std::tie(p, t);
  // An empty path would mean that the passes uploaded no archive file, and the steps below would
  // have nothing to damage.
  ASSERT_FALSE(path.empty());

  // Inside the data folder the archive file has the same relative path as in the cloud. The
  // damaged copy, the first half of the text, is put there before d2's store is opened for the
  // first time.
  const std::filesystem::path copy = b.path() / path;
  std::filesystem::create_directories(copy.parent_path());
  { std::ofstream(copy, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2); }
  {
    auto d2 = folder_store(b, "d2");
    for (int i = 0; i < 3; ++i) ASSERT_OK(pass(cloud, *d2, s2));
    std::ifstream in(copy, std::ios::binary);
    // The local file must be the full text from the cloud again, although a file was already
    // present at that path.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  // A new process, without the cloud: the ticket's rows come back from the
  // copy.
  auto d2 = folder_store(b, "d2");
  auto opened = archiving::open_archived(*d2, *ticket);
  ASSERT_OK(opened);
  // Two separate answers: ASSERT_OK says the call did not fail, this one that it found the ticket
  // in the archive.
  EXPECT_TRUE(*opened);
  EXPECT_EQ(d2->log().winner(*ticket, "title")->v, "done long ago");
}

// Whether a journal file of the data folder holds the text.
bool journal_holds(const test::TempDir& dir, const std::string& text) {
  // Looks at the raw files, since the question is what lies in the journal on disk and not what a
  // store would answer. The callers include the JSON quotes in the text, so only a complete string
  // value matches.
  for (const auto& f : std::filesystem::directory_iterator(dir.path() / "facts")) {
    std::ifstream in(f.path(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos) return true;
  }
  return false;
}

// A ticket archived, brought back, commented and archived again while both
// stores stay open across the passes (as `serve` and the daemon keep
// theirs): by the store itself, after both reopened, or by another process
// on its folder. Its rows leave both journals each way, as they do for a
// process opened afresh, and the archive still gives them.
TEST(CloudPass, ATicketArchivedAgainLeavesTheJournalsOfStoresKeptOpen) {
  enum class Back { Here, AfterReopening, ByAnotherProcess };
  for (const Back back : {Back::Here, Back::AfterReopening, Back::ByAnotherProcess}) {
    SCOPED_TRACE(back == Back::Here ? "here" : back == Back::AfterReopening ? "after reopening" : "by another process");
    FakeCloud cloud;
    test::TempDir a, b;
    auto d1 = folder_store(a, "d1");
    auto d2 = folder_store(b, "d2");
    std::optional<std::string> s1, s2;
    BaseFields fields;
    fields.title = "done long ago";
    auto ticket = create::create_item_with(*d1, ItemType::Ticket, fields);
    ASSERT_OK(ticket);
    ASSERT_OK(d1->w1(*ticket, "status", json::Value("done")));
    ASSERT_OK(comments::comment(*d1, *ticket, "", "first note"));
    // d1 goes first in each round, so what it publishes can reach d2 within the same round. A
    // failed ASSERT in here leaves just this lambda, so each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    auto rounds = [&](int n) {
      for (int i = 0; i < n; ++i) {
        ASSERT_OK(pass(cloud, *d1, s1));
        ASSERT_OK(pass(cloud, *d2, s2));
      }
    };
    ASSERT_NO_FATAL_FAILURE(rounds(1));
    // The note must first have reached d2's journal, or its absence after archiving would prove
    // nothing.
    ASSERT_TRUE(journal_holds(b, "\"first note\""));
    ASSERT_OK(archiving::archive_items(*d1, {*ticket}));
    ASSERT_NO_FATAL_FAILURE(rounds(4));
    ASSERT_FALSE(journal_holds(a, "\"first note\""));
    ASSERT_FALSE(journal_holds(b, "\"first note\""));
    if (back == Back::AfterReopening) {
      // Both stores are closed before either folder is opened again, as after a restart of both
      // sides.
      d1.reset();
      d2.reset();
      d1 = folder_store(a, "d1");
      d2 = folder_store(b, "d2");
    }
    {
      // In the third case this is a second store on the same folder with the same device id while
      // d1 stays open. It is closed at the end of the block, before d1 refreshes and takes up what
      // was written.
      std::unique_ptr<Store> other = back == Back::ByAnotherProcess ? folder_store(a, "d1") : nullptr;
      Store& there = other ? *other : *d1;
      ASSERT_OK(archiving::restore_item(there, *ticket));
      ASSERT_OK(comments::comment(there, *ticket, "", "second note"));
      ASSERT_OK(archiving::archive_items(there, {*ticket}));
    }
    if (back == Back::ByAnotherProcess) {
      ASSERT_OK(d1->refresh());
    }
    // Archiving alone does not take the rows out: the restored note is in a's journal again, and
    // it is the passes below that have to clear it.
    ASSERT_TRUE(journal_holds(a, "\"first note\""));
    ASSERT_NO_FATAL_FAILURE(rounds(6));
    for (const auto* dir : {&a, &b})
      for (const char* note : {"\"first note\"", "\"second note\""})
        EXPECT_FALSE(journal_holds(*dir, note)) << (dir == &a ? "a " : "b ") << note;
    // A newly opened store has nothing in memory from before, so the title it finds can only come
    // from what lies in the folder.
    d2.reset();
    auto fresh = folder_store(b, "d2");
    auto opened = archiving::open_archived(*fresh, *ticket);
    ASSERT_OK(opened);
    EXPECT_TRUE(*opened);
    EXPECT_EQ(fresh->log().winner(*ticket, "title")->v, "done long ago");
  }
}

TEST(CloudPass, PathLikeNamesInTheFolderTouchNothingOutsideTheDataFolder) {
  for (bool drive : {false, true}) {
    SCOPED_TRACE(drive ? "drive" : "dropbox");
    FakeCloud cloud;
    test::TempDir outer;
    // The data folder sits one level down, so that a path climbing out of it lands where the test
    // can see it: "blobs/../../x" would end up as x beside "data".
    const std::filesystem::path data = outer.path() / "data";
    std::filesystem::create_directories(data);
    auto d1 = open_store(data, "d1");
    ASSERT_OK(d1);
    // A well-formed row, so its content gives no reason to turn it down. If one of the batch paths
    // were accepted, device x would appear in the log.
    const std::string row = R"({"seq":1,"dev":"x","ts":1798751912326,"e":"e-x","a":"n/0","v":0,"by":"access_point:x"})";
    for (const char* name :
         {"facts/../../x/000000000001-000000000001.jsonl", "facts/d2/../../x/000000000001-000000000001.jsonl",
          "presence/../x.json", "presence/../../x.json", "blobs/../../x", "packs/../../x/000000000001.jsonl.gz",
          "archive/../../x/y.jsonl"})
      cloud.control({{"verb", "put"}, {"cloud", drive ? "drive" : "dropbox"}, {"path", name}, {"text", row + "\n"}});
    std::optional<std::string> s1;
    auto p = drive ? pass_over(std::make_unique<cloud::GoogleDrive>(cloud.drive()), **d1, s1)
                   : pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), **d1, s1);
    // The odd names do not make the pass fail; it goes on without them.
    ASSERT_OK(p.result) << p.result.error().message();
    EXPECT_EQ(rows_of(**d1, "x"), 0u);
    // Only the data folder is in the outer folder, and no "x" inside it.
    std::vector<std::string> outside;
    for (const auto& e : std::filesystem::directory_iterator(outer.path())) outside.push_back(e.path().filename());
    // Anything written beside the data folder would appear as a second name here.
    EXPECT_EQ(outside, std::vector<std::string>{"data"});
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
      EXPECT_NE(e.path().filename(), "x") << e.path();
  }
}

TEST(CloudPass, ADriveUploadWhoseAnswerWasLostEndsAsOneFile) {
  FakeCloud cloud;
  cloud.control({{"verb", "clock"}, {"ms", 1798761600000}});  // 2027-01-01
  // Affects one multipart upload only: the fake stores the file, but the client never hears of it
  // and has to treat the upload as failed.
  cloud.control({{"verb", "fault"}, {"do", "lose_answer"}, {"match", "uploadType=multipart"}, {"count", 1}});
  test::TempDir a;
  auto d1 = folder_with(a, "d1", 5);
  std::optional<std::string> s1;
  auto drive = [&cloud] { return std::make_unique<cloud::GoogleDrive>(cloud.drive()); };
  const std::string name = "facts/d1/000000000001-000000000005.jsonl";
  EXPECT_FALSE(pass_over(drive(), *d1, s1).result.ok());  // the answer never came
  ASSERT_EQ(cloud.drive_files().count(name), 1u);             // but the file landed
  // The same bytes sent again under the name, as a retry would.
  cloud.control({{"verb", "put"}, {"cloud", "drive"}, {"path", name}, {"text", lines_of(*d1, "d1")}});
  ASSERT_EQ(cloud.drive_files().count(name), 2u);
  // These passes find two files with the same name and the same content, and both have to succeed
  // although d1's state never recorded the upload.
  for (int i = 0; i < 2; ++i) {
    auto p = pass_over(drive(), *d1, s1);
    ASSERT_OK(p.result) << p.result.error().message();
  }
  const json::Value files = cloud.dump().at("drive").at("files");
  ASSERT_EQ(files.size(), 1u) << json::write(files);
  EXPECT_EQ(files.at(0).at("text"), lines_of(*d1, "d1"));
  EXPECT_EQ(files.at(0).at("created"), "2027-01-01T00:00:01.000Z");  // the older one stays
  // After the failed first pass, d1 ends up vouching for rows 1 to 5 in the end, as it would after
  // an upload that went well.
  EXPECT_NE(s1->find(R"("vouched":[[1,5]])"), std::string::npos) << *s1;
}

TEST(CloudPass, BrokenAnswersFailThePassOrTheFileAndLoseNothing) {
  // Listing answers a service or a proxy might give instead of JSON.
  const std::vector<std::pair<int, std::string>> listings = {
      {200, "<html><body>Service Unavailable</body></html>"},
      {200, R"({"entries":5,"cursor":7,"has_more":"yes"})"},
      {200, R"({"entries":[{".tag":"file","path_display":"/facts/d2/000000000001-)"},
      {500, "<html>Internal error</html>"},
      {200, R"([1,2,3])"},
  };
  for (const auto& [status, body] : listings) {
    SCOPED_TRACE(body);
    FakeCloud cloud;
    test::TempDir a, b;
    auto d2 = folder_with(b, "d2", 2);
    std::optional<std::string> s1, s2;
    // d2 publishes its rows before the fault is set, so the broken answer meets d1's listing and
    // not this one.
    ASSERT_OK(pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d2, s2).result);
    auto d1 = folder_with(a, "d1", 1);
    // With a count of 1 only the first listing request is spoiled, so the pass after the next one
    // below meets a healthy cloud.
    cloud.control({{"verb", "fault"}, {"match", "/files/list_folder"}, {"count", 1}, {"status", status}, {"body", body}});
    (void)pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d1, s1);
    // Continues with the s1 left by the disturbed pass. Had a cursor from the broken answer been
    // saved there, d2's rows could be skipped for good.
    auto p = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d1, s1);
    ASSERT_OK(p.result) << p.result.error().message();
    // Both directions recover: d2's rows have arrived here, and the next line checks that d1's own
    // row has gone up.
    EXPECT_EQ(lines_of(*d1, "d2"), lines_of(*d2, "d2"));
    EXPECT_EQ(cloud.dropbox_files().count("facts/d1/000000000001-000000000001.jsonl"), 1u);
  }
  // Batch files that do not read: each fails alone, the good one arrives.
  FakeCloud cloud;
  test::TempDir a, b;
  auto d2 = folder_with(b, "d2", 1);
  std::optional<std::string> s1, s2;
  ASSERT_OK(pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d2, s2).result);
  // Three ways to be unreadable: d3 is not JSON at all, d4 names rows 1 to 2 but has a single row
  // without a closing newline, and d5 has a word where the sequence number belongs.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"facts/d3/000000000001-000000000001.jsonl", "<html>not a batch</html>\n"},
      {"facts/d4/000000000001-000000000002.jsonl", R"({"seq":1,"dev":"d4","ts":1,"e":"e","a":"n","v":1,"by":"x"})"},
      {"facts/d5/000000000001-000000000001.jsonl", R"({"seq":"one","dev":"d5"})" "\n"},
  };
  for (const auto& [path, text] : bad) cloud.control({{"verb", "put"}, {"path", path}, {"text", text}});
  auto d1 = folder_with(a, "d1", 0);
  auto p = pass_over(std::make_unique<cloud::Dropbox>(cloud.dropbox()), *d1, s1);
  // A file that does not read leaves the pass itself successful and is listed in file_errors()
  // instead.
  ASSERT_OK(p.result) << p.result.error().message();
  EXPECT_EQ(lines_of(*d1, "d2"), lines_of(*d2, "d2"));
  EXPECT_EQ(rows_of(*d1, "d3") + rows_of(*d1, "d5"), 0u);
  std::set<std::string> failed;
  for (const auto& e : p.engine->file_errors()) failed.insert(e.path);
  EXPECT_EQ(failed.count("facts/d3/000000000001-000000000001.jsonl"), 1u);
  EXPECT_EQ(failed.count("facts/d4/000000000001-000000000002.jsonl"), 1u);
  EXPECT_EQ(failed.count("facts/d5/000000000001-000000000001.jsonl"), 1u);
}

// The fake's sign-in and change watch, asked the way the providers ask.
TEST(FakeCloudProgram, TokenEndpointsAndTheLongPoll) {
  FakeCloud cloud;
  const std::string verifier(50, 'v');
  // Registers a sign-in code together with the challenge made from the verifier. The exchange has
  // to present that same verifier, which is how the fake tells a right request from a wrong one.
  cloud.control({{"verb", "code"}, {"cloud", "drive"}, {"code", "c-1"}, {"challenge", cloud::pkce_challenge(verifier)}});
  cloud.control({{"verb", "code"}, {"cloud", "dropbox"}, {"code", "c-2"}, {"challenge", cloud::pkce_challenge(verifier)}});
  struct Case {
    const char* name;
    // A function and not a finished request, so each request is built when its turn comes in the
    // loop.
    std::function<HttpRequest()> request;
    int status;
    const char* has;
  };
  const cloud::Tokens old{"a", 0, "r-old", std::nullopt};
  // The order matters. The wrong verifier uses up c-1, so the second case fails even with the
  // right one, and the Dropbox code has to be exchanged before its refresh token "refresh-c-2" can
  // be used.
  const std::vector<Case> cases = {
      {"drive code, wrong verifier",
       [&] { return *cloud::google::exchange_request(cloud.drive(), "c-1", std::string(50, 'w'), "http://127.0.0.1:1/"); },
       400, "invalid_grant"},
      {"drive code used twice",
       [&] { return *cloud::google::exchange_request(cloud.drive(), "c-1", verifier, "http://127.0.0.1:1/"); }, 400,
       "invalid_grant"},
      {"dropbox code",
       [&] { return *cloud::dropbox::exchange_request(cloud.dropbox(), "c-2", verifier, std::nullopt); }, 200,
       R"("refresh_token":"refresh-c-2")"},
      {"dropbox refresh, the issued token", [&] { return cloud::dropbox::refresh_request(cloud.dropbox(), {"a", 0, "refresh-c-2", {}}); },
       200, R"("access_token":"token-)"},
      {"dropbox refresh, another token", [&] { return cloud::dropbox::refresh_request(cloud.dropbox(), old); }, 400,
       "invalid_grant"},
      {"drive refresh", [&] { return *cloud::google::refresh_request(cloud.drive(), old); }, 200, R"("expires_in":14400)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = perform_request(c.request());
    // A 400 still counts as ok here, since an answer did arrive. The result is an error only when
    // the request itself could not be carried out.
    ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_NE(r->body.find(c.has), std::string::npos) << r->body;
  }
  // The same refresh request got a 200 in the last case above, so the refusal comes from this
  // switch alone.
  cloud.control({{"verb", "tokens"}, {"cloud", "drive"}, {"refuse", true}});
  auto refused = perform_request(*cloud::google::refresh_request(cloud.drive(), old));
  ASSERT_OK(refused);
  EXPECT_EQ(refused->status, 400);

  // The long poll answers as soon as another device writes.
  auto poll = [&cloud](const std::string& cursor) {
    HttpRequest r;
    r.method = "POST";
    r.url = cloud.url("/notify/2/files/list_folder/longpoll");
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json::write(json::Value{{"cursor", cursor}, {"timeout", 30}});
    return perform_request(r);
  };
  // The write comes 300 ms later, so the poll is normally already waiting and has to be woken by
  // it. The allowed waiting time is 30 seconds.
  std::thread writer([&cloud] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cloud.control({{"verb", "put"}, {"path", "facts/d9/000000000001-000000000001.jsonl"}, {"text", "{}\n"}});
  });
  auto changed = poll("v0");
  // Joined before the assertion, because a failing ASSERT returns at once, and destroying a thread
  // that can still be joined ends the whole program.
  writer.join();
  ASSERT_OK(changed);
  EXPECT_EQ(changed->body, R"({"changes":true})");
  cloud.control({{"verb", "longpoll"}, {"answer", "backoff"}, {"backoff", 2}});
  EXPECT_EQ(poll("v1")->body, R"({"backoff":2,"changes":false})");
  cloud.control({{"verb", "longpoll"}, {"answer", "reset"}});
  EXPECT_EQ(poll("v1")->status, 409);
  // Caps the wait at 200 ms, so that a poll without any change comes back quickly instead of using
  // its 30 seconds.
  cloud.control({{"verb", "longpoll"}, {"answer", "wait"}, {"max_ms", 200}});
  EXPECT_EQ(poll("v1")->body, R"({"changes":false})");
  EXPECT_THROW(cloud.control({{"verb", "no such verb"}}), std::runtime_error);
}

TEST(CloudPass, AnswersComeBackAsTheyFinish) {
  // The channel is given this function in place of real HTTP, so the test decides by the URL how
  // long an answer takes and whether it fails.
  RequestChannel channel([](const HttpRequest& r) -> RequestResult {
    if (r.url == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (r.url == "gone") return failure("connection refused");
    return HttpResponse::text(r.url == "error" ? 500 : 200, r.url);
  });
  EXPECT_FALSE(channel.receive());  // nothing sent: no wait
  HttpRequest slow, fast, error;
  slow.url = "slow";
  fast.url = "fast";
  // This URL takes the failure branch: the request gets no HTTP answer at all, unlike a response
  // with an error status.
  error.url = "gone";
  channel.send({1, 0, slow});
  channel.send({2, 0, fast});
  auto first = channel.receive();
  ASSERT_TRUE(first);
  // Answers are matched to requests by tag, not by order: 2 overtakes 1, which sleeps for 200 ms.
  EXPECT_EQ(first->tag, 2u);
  EXPECT_EQ(channel.receive()->tag, 1u);
  channel.send({3, 0, error});
  auto failed = channel.receive();
  ASSERT_FALSE(failed->result.ok());
  EXPECT_EQ(failed->result.error().text, "connection refused");
  // All three answers have been collected, so nothing is outstanding and receive returns empty
  // again instead of blocking.
  EXPECT_FALSE(channel.receive());
}

TEST(CloudPass, ARefusedConnectionFailsTheFirstListingAsNetwork) {
  test::TempDir a;
  auto d1 = folder_store(a, "d1");
  // All addresses point to port 1 of the local machine, where normally nothing listens, so the
  // connection is refused at once without leaving the machine.
  cloud::DropboxSettings nowhere{"app", "http://127.0.0.1:1/2", "http://127.0.0.1:1/2", "http://127.0.0.1:1/t"};
  sync::CloudSync engine(std::make_unique<cloud::Dropbox>(nowhere),
                         cloud::Tokens{"secret-token", d1->now() + 3'600'000, "", std::nullopt}, d1->now());
  auto channel = new_request_channel();
  // The state is not needed afterwards, so the callback discards it.
  auto r = drive_cloud_sync(*d1, engine, *channel, [](const std::string&) {});
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(engine.failure());
  EXPECT_EQ(sync::failure_kind_word(engine.failure()->kind), "network");
  const std::string record = engine.failure()->to_json();
  // The failure record and the error message may end up in logs, so the access token must not
  // appear in either.
  EXPECT_EQ(record.find("secret-token"), std::string::npos) << record;
  EXPECT_EQ(r.error().message().find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace orvane::runner
