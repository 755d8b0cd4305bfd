// Cloud-sync passes of the runner: data folders syncing through the fake
// cloud program on 127.0.0.1, reached over HTTP by the request threads and
// the providers' own requests; and the request channel itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "cloud/batches.h"
#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "cloud_pass.h"
#include "log/fs.h"
#include "request_channel.h"
#include "store_open.h"
#include "fake_cloud/fake_cloud_client.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

using FakeCloud = test::FakeCloudProgram;

// A fault of the fake's: every `every`-th request matching `match`.
json::Value fault(const std::string& action, std::uint64_t every, const std::string& match = "") {
  return json::Value{{"verb", "fault"}, {"do", action}, {"every", every}, {"match", match}};
}

// Throws because gtest's ASSERT macros only work in functions returning void, and this one hands
// back the store.
std::unique_ptr<Store> folder_store(const test::TempDir& dir, const std::string& device) {
  auto s = open_store(dir.path(), device);
  if (!s.ok()) throw std::runtime_error(s.error().text);
  return std::move(s).value();
}

// One pass as the runner runs it; the state saved where the host keeps it.
Result<sync::SyncReport> pass(FakeCloud& cloud, Store& store, std::optional<std::string>& state,
                              std::string* line = nullptr) {
  // The engine and its channel are new for each pass. Only `state` links one pass to the next, so
  // a caller must hand in the same variable for the same folder every time.
  sync::CloudSync engine(std::make_unique<cloud::Dropbox>(cloud.dropbox()),
                         cloud::Tokens{"token-1", store.now() + 3'600'000, "refresh", std::nullopt}, store.now());
  // Must come before the drive below. An empty state makes the pass start from a full listing, as
  // the log lines checked below show.
  engine.with_state(state);
  auto channel = new_request_channel();
  // Overwrites the caller's optional, so the next call resumes from what this pass saved.
  auto r = drive_cloud_sync(store, engine, *channel, [&state](const std::string& s) { state = s; });
  if (line) *line = engine.log_line();
  return r;
}

// A data folder's store whose device wrote n facts.
std::unique_ptr<Store> folder_with(const test::TempDir& dir, const std::string& device, int n) {
  auto s = folder_store(dir, device);
  // Gives n/0 to n/(n-1) on an entity of the device's own, so two folders filled this way never
  // write to the same entity.
  for (int i = 0; i < n; ++i)
    if (!s->w1("e-" + device, "n/" + std::to_string(i), json::Value(i)).ok()) throw std::runtime_error("write");
  return s;
}

// Rebuilds one device's journal text in log order, with a newline after each fact, so it can be
// compared byte for byte with a batch file in the cloud or with another store's copy.
std::string lines_of(const Store& s, const std::string& dev) {
  std::string out;
  for (std::size_t i = 0; i < s.log().size(); ++i)
    if (s.log().at(i).dev == dev) out += write_fact(s.log().at(i)) + "\n";
  return out;
}

TEST(CloudPass, TwoDataFoldersMeetOverHttp) {
  FakeCloud cloud;
  test::TempDir a, b;
  auto d1 = folder_with(a, "d1", 5);
  auto d2 = folder_with(b, "d2", 3);
  std::optional<std::string> s1, s2;

  std::string line;
  auto r1 = pass(cloud, *d1, s1, &line);
  ASSERT_TRUE(r1.ok()) << r1.error().message();
  EXPECT_EQ(r1->facts_pushed, 5u);
  // The whole line is pinned, so a change to its wording or to the number of requests fails here.
  EXPECT_EQ(line,
            "Dropbox sync: 2 requests (full listing), facts 5 pushed / 0 pulled, attachments 0 pushed / 0 pulled, "
            "0 files to retry");
  ASSERT_TRUE(s1);
  EXPECT_NE(s1->find(R"("version":2,"device":"d1","cloud":"Dropbox")"), std::string::npos) << *s1;
  // One range, first to last sequence number: the five facts just pushed are 1 to 5.
  EXPECT_NE(s1->find(R"("vouched":[[1,5]])"), std::string::npos) << *s1;
  // A batch is named by its first and last sequence number, padded to twelve digits, under its
  // device's folder. Facts 1 to 5 make 000000000001-000000000005.
  EXPECT_EQ(cloud.dropbox_files().at("facts/d1/000000000001-000000000005.jsonl"), lines_of(*d1, "d1"));

  // The order matters. d2 pushes its 3 facts and takes d1's 5 here, and only then can d1's second
  // pass find anything to pull. Both end at 5 + 3 = 8.
  ASSERT_TRUE(pass(cloud, *d2, s2).ok());
  auto r3 = pass(cloud, *d1, s1);
  ASSERT_TRUE(r3.ok());
  EXPECT_EQ(r3->facts_pulled, 3u);
  EXPECT_EQ(d1->log().size(), 8u);
  EXPECT_EQ(d2->log().size(), 8u);
  EXPECT_EQ(lines_of(*d1, "d2"), lines_of(*d2, "d2"));

  // What a pass took in is in the data folder's journal: a new process
  // sees it.
  d1.reset();
  // The first store was released before this, so the count comes from the files and not from
  // memory.
  auto again = folder_store(a, "d1");
  EXPECT_EQ(again->log().size(), 8u);
}

TEST(CloudPass, ASyncKilledMidPassLosesNothing) {
  FakeCloud cloud;
  test::TempDir a, b;
  // d2 has published 200 batches; d1 pulls them in a pass the fake slows
  // down.
  {
    auto d2 = folder_store(b, "d2");
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(d2->w1("e-2", "n/" + std::to_string(i), json::Value(i)).ok());
    // Puts each fact in the cloud as a batch of its own, first and last sequence number being
    // equal. That makes 200 separate downloads, enough for a kill to land between them.
    for (std::size_t i = 0; i < d2->log().size(); ++i) {
      const Fact& f = d2->log().at(i);
      cloud.control({{"verb", "put"}, {"path", sync::batch_path("d2", f.seq, f.seq)}, {"text", write_fact(f) + "\n"}});
    }
  }
  const std::string state_file = (a.path() / "state.json").string();
  // Opens the store and reads the state from disk each time, as a new process would. The same
  // steps serve the child that is killed and the pass that follows it.
  auto run_pass = [&]() -> bool {
    auto d1 = folder_store(a, "d1");
    std::optional<std::string> state;
    // No file yet means no pass has saved anything, and the state stays empty.
    if (auto text = fs::read_file(state_file); text.ok()) state = *text;
    sync::CloudSync engine(std::make_unique<cloud::Dropbox>(cloud.dropbox()),
                           cloud::Tokens{"token-1", d1->now() + 3'600'000, "r", std::nullopt}, d1->now());
    engine.with_state(state);
    auto channel = new_request_channel();
    // The state goes to a file because the child's memory is gone once it is killed.
    auto r = drive_cloud_sync(*d1, engine, *channel, [&](const std::string& s) { (void)fs::write_atomic(state_file, s); });
    return r.ok();
  };
  // Delays downloads only, so the listing stays quick and the pass is long just where facts come
  // in.
  cloud.control({{"verb", "fault"}, {"do", "slow"}, {"match", "/files/download"}, {"ms", 100}});
  // Rows of d2 in d1's journal: the pass has taken some in.
  auto pulled = [&a] {
    // Reads the journal files directly, so the parent can watch without opening a second store on
    // the folder the child is using.
    std::size_t n = 0;
    // With an error code the iterator does not throw on a folder that is not there yet: the loop
    // is empty and the count is 0.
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
    // Leaves without running destructors or the rest of the test, since the child holds copies of
    // the fake cloud and the temporary folders that belong to the parent.
    _exit(0);
  }
  // Waits until the first pulled row is on disk, looking every 10 ms up to 2000 times, so about 20
  // seconds at the least before it gives up.
  for (int i = 0; i < 2000 && pulled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // True only if the signal ended the child. Had the pass finished first, the child would have
  // exited by itself and the test would show nothing about an interrupted pass.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the pass ended before it was killed";
  // Some rows must still be missing, or the second pass would have nothing left to recover.
  EXPECT_LT(pulled(), 200u);

  cloud.control({{"verb", "clear"}});
  ASSERT_TRUE(run_pass());
  auto d1 = folder_store(a, "d1");
  std::size_t from_d2 = 0;
  for (std::size_t i = 0; i < d1->log().size(); ++i) from_d2 += d1->log().at(i).dev == "d2";
  // Exactly 200: a row lost at the kill would make it fewer, a row taken in twice would make it
  // more.
  EXPECT_EQ(from_d2, 200u);
}

TEST(CloudPass, ThreeFoldersSyncingAtOnceThroughFaultsConverge) {
  FakeCloud cloud;
  test::TempDir dirs[3];
  const char* devices[3] = {"d1", "d2", "d3"};
  std::vector<std::optional<std::string>> states(3);
  // Each fault on its own period, so they fall on different requests: a
  // 503, a 429, an answer lost after the request took effect, a connection
  // dropped before it did, a slow answer, a change cursor reset.
  cloud.control(fault("status", 9));
  // A wait of 0 keeps the retries from slowing the test.
  cloud.control({{"verb", "fault"}, {"do", "rate_limit"}, {"every", 10}, {"retry_after", 0}});
  cloud.control(fault("lose_answer", 11));
  cloud.control(fault("drop", 13));
  cloud.control({{"verb", "fault"}, {"do", "slow"}, {"every", 7}, {"ms", 30}});
  // Hits only requests that continue from a cursor. In Dropbox's API a reset means the cursor is
  // dead and the listing has to start over.
  cloud.control({{"verb", "fault"},
                 {"do", "status"},
                 {"every", 5},
                 {"match", "list_folder/continue"},
                 {"status", 409},
                 {"body", R"({"error_summary":"reset/..","error":{".tag":"reset"}})"}});
  // Thread i touches only the folder, device and state at index i, and `states` has its full size
  // before any thread starts, so the threads need no lock here. The store closes when the call
  // ends, so each later call reads the folder afresh.
  auto work = [&](int i, int passes, bool writes) {
    auto s = folder_store(dirs[i], devices[i]);
    for (int p = 0; p < passes; ++p) {
      if (writes) {
        // Numbers run on across passes: pass 0 writes n/0 to n/2, pass 5 writes n/15 to n/17, so
        // six passes give 18 facts a device.
        for (int k = 0; k < 3; ++k)
          ASSERT_TRUE(s->w1(std::string("e-") + devices[i], "n/" + std::to_string(p * 3 + k), json::Value(p)).ok());
      }
      (void)pass(cloud, *s, states[i]);  // a pass may fail; the next one goes on
    }
  };
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(work, i, 6, true);
    for (std::thread& t : threads) t.join();
  }
  cloud.control({{"verb", "clear"}});
  // One round is not enough. In the first, d1 syncs before d2 and d3 have pushed what the faults
  // held back, and can only pull it in a later round.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 3; ++i) work(i, 1, false);

  // The union of all three logs, keyed by device and sequence number, which together identify a
  // fact.
  std::map<std::pair<std::string, std::uint64_t>, std::string> all;
  std::vector<std::unique_ptr<Store>> stores;
  for (int i = 0; i < 3; ++i) stores.push_back(folder_store(dirs[i], devices[i]));
  for (auto& s : stores)
    for (std::size_t i = 0; i < s->log().size(); ++i) {
      const Fact& f = s->log().at(i);
      // emplace keeps the entry already there, so `it` points at the first text seen for this key.
      // Two stores holding different text under one key fail on the next line.
      auto [it, fresh] = all.emplace(std::make_pair(f.dev.str(), f.seq), write_fact(f));
      EXPECT_EQ(it->second, write_fact(f));
    }
  for (auto& s : stores) {
    // A store that lacks a fact falls short of the union.
    EXPECT_EQ(s->log().size(), all.size()) << s->device_id();
    std::size_t written = 0;
    // Counts the facts whose device id has two characters, which d1, d2 and d3 have.
    for (const auto& [key, line] : all) written += key.first.size() == 2;
    EXPECT_GE(written, 54u);  // 3 devices x 6 passes x 3 rows, and their notices if any
  }
  // No line twice in a journal.
  for (int i = 0; i < 3; ++i)
    for (const auto& f : std::filesystem::directory_iterator(dirs[i].path() / "facts")) {
      std::ifstream in(f.path());
      std::set<std::string> lines;
      std::string line;
      while (std::getline(in, line))
        if (!line.empty()) {
          EXPECT_TRUE(lines.insert(line).second) << f.path();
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
  // Same steps as pass(), with Google Drive as the provider. It uses EXPECT rather than ASSERT
  // because the lambda returns the log line.
  auto drive_pass = [&](Store& s, std::optional<std::string>& state) {
    sync::CloudSync engine(std::make_unique<cloud::GoogleDrive>(settings),
                           cloud::Tokens{"token-1", s.now() + 3'600'000, "r", std::nullopt}, s.now());
    engine.with_state(state);
    auto channel = new_request_channel();
    auto r = drive_cloud_sync(s, engine, *channel, [&state](const std::string& t) { state = t; });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return engine.log_line();
  };
  EXPECT_NE(drive_pass(*d1, s1).find("(full listing), facts 5 pushed"), std::string::npos);
  drive_pass(*d2, s2);
  // The saved state now holds a cursor, so this pass asks for changes only and finds d2's three
  // facts.
  EXPECT_NE(drive_pass(*d1, s1).find("(changes since the cursor), facts 0 pushed / 3 pulled"), std::string::npos);
  EXPECT_EQ(d1->log().size(), 8u);
  EXPECT_EQ(d2->log().size(), 8u);
  auto files = cloud.drive_files();
  ASSERT_EQ(files.count("facts/d1/000000000001-000000000005.jsonl"), 1u);
  EXPECT_EQ(files.find("facts/d1/000000000001-000000000005.jsonl")->second, lines_of(*d1, "d1"));
  // The stored name carries the whole path with each slash written as %2F, while drive_files()
  // gives it back with slashes.
  EXPECT_EQ(cloud.dump().at("drive").at("files").at(0).at("name"), "facts%2Fd1%2F000000000001-000000000005.jsonl");
}

TEST(CloudPass, AnswersComeBackAsTheyFinish) {
  // A plain function stands in for HTTP, and the URL chooses its behaviour: a 200 ms delay, a
  // failure, or an echo of the URL.
  RequestChannel channel([](const HttpRequest& r) -> RequestResult {
    if (r.url == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (r.url == "gone") return failure("connection refused");
    return HttpResponse::text(r.url == "error" ? 500 : 200, r.url);
  });
  EXPECT_FALSE(channel.receive());  // nothing sent: no wait
  HttpRequest slow, fast, error;
  slow.url = "slow";
  fast.url = "fast";
  error.url = "gone";
  channel.send({1, 0, slow});
  channel.send({2, 0, fast});
  // The slow request went out first, yet tag 2 arrives before tag 1. Requests therefore run side
  // by side, and callers must match answers by tag, not by order of sending.
  auto first = channel.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag, 2u);
  EXPECT_EQ(channel.receive()->tag, 1u);
  channel.send({3, 0, error});
  // A request that could not be made still gives an answer, with the error as its result, so the
  // caller's count of outstanding requests stays right.
  auto failed = channel.receive();
  ASSERT_FALSE(failed->result.ok());
  EXPECT_EQ(failed->result.error().text, "connection refused");
  EXPECT_FALSE(channel.receive());
}

TEST(CloudPass, ARefusedConnectionFailsTheFirstListingAsNetwork) {
  test::TempDir a;
  auto d1 = folder_store(a, "d1");
  // Port 1 on the loopback address normally has no listener, so the connection is refused at once
  // without leaving the machine.
  cloud::DropboxSettings nowhere{"app", "http://127.0.0.1:1/2", "http://127.0.0.1:1/2", "http://127.0.0.1:1/t"};
  sync::CloudSync engine(std::make_unique<cloud::Dropbox>(nowhere),
                         cloud::Tokens{"secret-token", d1->now() + 3'600'000, "", std::nullopt}, d1->now());
  auto channel = new_request_channel();
  auto r = drive_cloud_sync(*d1, engine, *channel, [](const std::string&) {});
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(engine.failure());
  EXPECT_EQ(sync::failure_kind_word(engine.failure()->kind), "network");
  // The token is a text that would appear nowhere else, so finding it in the record or in the
  // message means that it leaked.
  const std::string record = engine.failure()->to_json();
  EXPECT_EQ(record.find("secret-token"), std::string::npos) << record;
  EXPECT_EQ(r.error().message().find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace orvane::runner
