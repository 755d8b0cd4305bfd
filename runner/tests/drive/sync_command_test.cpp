// The runner's sync pass as `sync` and `daemon` run it: real programs on
// real data folders against a fake Dropbox over HTTP; and the pieces of
// the pass that a program run cannot pin down.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "cloud/dropbox.h"
#include "common/store_open.h"
#include "drive/change_watch.h"
#include "drive/cloud_pass.h"
#include "drive/request_channel.h"
#include "drive/sync_command.h"
#include "drive/token_files.h"
#include "fake_cloud/fake_cloud_client.h"
#include "store/people/access_points.h"
#include "model/base_fields.h"
#include "store/cloud/archiving.h"
#include "store/items/comments.h"
#include "store/items/create.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using test::FakeCloudProgram;

// In milliseconds. A token file with this expiry needs no refresh, so the pass goes on with the
// access token written there.
constexpr std::int64_t kFarFuture = 4102444800000;  // 2100

// Runs the real program to its end on one data folder. The entries of extra are applied last, so
// they replace what the fake cloud set under the same name.
test::ProcessResult runner(FakeCloudProgram& cloud, const fsys::path& data, std::vector<std::string> args,
                           std::map<std::string, std::optional<std::string>> extra = {}) {
  args.insert(args.begin(), test::runner_program());
  auto env = cloud.runner_env(data);
  for (auto& [k, v] : extra) env[k] = v;
  return test::run_process(args, env);
}

// Overwrites an earlier token file, so tests call it again to put the known access token and a
// chosen expiry back. An expiry of 0 makes the next pass refresh first.
void connect_dropbox(const fsys::path& data, std::int64_t expires_at = kFarFuture) {
  fsys::create_directories(data);
  ASSERT_OK(write_tokens_file(data, CloudKind::Dropbox, {"token-1", expires_at, "d-refresh", std::nullopt}));
}

// Sorted, because a directory iterator gives no fixed order. The error code overload turns a
// missing folder into an empty list instead of an exception.
std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t requests_of(FakeCloudProgram& cloud) { return cloud.dump().at("requests").get<std::uint64_t>(); }

// Groups are 1 the requests, 2 the kind of listing, 3 the facts pushed and 4 the facts pulled.
// Attachments and retries are fixed at 0, so a pass that moves an attachment or leaves a file to
// retry does not match.
const std::regex kPassLine(
    R"(Dropbox sync: (\d+) requests? \((full listing|changes since the cursor)\), facts (\d+) pushed / (\d+) pulled, )"
    R"(attachments 0 pushed / 0 pulled, 0 files to retry\n)");

TEST(SyncCommand, OnDropboxAPassPrintsItsLineAndKeepsItsStatePerDevice) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path data = dir.path() / "a";
  ASSERT_EQ(runner(cloud, data, {"add", "one"}).code, 0);
  connect_dropbox(data);

  auto first = runner(cloud, data, {"sync"});
  ASSERT_EQ(first.code, 0) << first.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first.out, m, kPassLine)) << first.out;
  // Nothing is saved for this device yet, so there is no cursor to continue from.
  EXPECT_EQ(m[2], "full listing");
  EXPECT_GT(std::stoi(m[3]), 0);
  EXPECT_EQ(m[4], "0");
  const auto state = names_in(data / "cloud-sync");
  // One file for one device and one cloud. The device part of the name is made up by the program,
  // so the pattern below pins just the ending.
  ASSERT_EQ(state.size(), 1u);
  EXPECT_TRUE(std::regex_match(state[0], std::regex(R"(.+-dropbox\.json)"))) << state[0];
  EXPECT_FALSE(cloud.dropbox_files().empty());

  auto again = runner(cloud, data, {"sync"});
  ASSERT_EQ(again.code, 0) << again.err;
  ASSERT_TRUE(std::regex_match(again.out, m, kPassLine)) << again.out;
  // The second process can know the cursor only from the state file the first one left. With
  // nothing added in between it pushes 0 facts and keeps to the same file name.
  EXPECT_EQ(m[2], "changes since the cursor");
  EXPECT_EQ(m[3], "0");
  EXPECT_EQ(names_in(data / "cloud-sync"), state);
}

// Archive files the fake's Dropbox served since the last call.
struct Downloads {
  FakeCloudProgram& cloud;
  std::uint64_t seen = 0;
  explicit Downloads(FakeCloudProgram& c) : cloud(c) {
    // A fault that only counts: answered at once, as without it.
    cloud.control({{"verb", "fault"}, {"do", "slow"}, {"ms", 0}, {"match", "/2/files/download"}});
    // The baseline is read after the fault is set up, so downloads made before this object existed
    // are not counted.
    seen = hits();
  }
  std::uint64_t hits() { return cloud.dump().at("faults_hit").get<std::uint64_t>(); }
  // Returns the growth and moves the baseline in one step. With seen at 4 and a counter now at 7
  // it returns 3, and a second call without downloads returns 0.
  std::uint64_t since() {
    const std::uint64_t now = hits();
    return now - std::exchange(seen, now);
  }
};

// Done tickets made in a data folder, each with a comment; their ids.
void make_done_tickets(const fsys::path& data, int n, std::vector<std::string>& tickets) {
  // The store is opened here and closed when the function returns, so it is no longer open in this
  // process when a test starts the runner program on the same folder.
  auto ctx = open_runner_store(data, "runner");
  ASSERT_TRUE(ctx.ok()) << ctx.error().text;
  Store& s = *ctx->store;
  for (int i = 0; i < n; ++i) {
    BaseFields fields;
    fields.title = "done long ago " + std::to_string(i);
    auto ticket = create::create_item_with(s, ItemType::Ticket, fields);
    ASSERT_OK(ticket);
    ASSERT_OK(s.w1(*ticket, "status", json::Value("done")));
    ASSERT_OK(comments::comment(s, *ticket, "", "note " + std::to_string(i)));
    // Handed back through the parameter because the ASSERT macros need a function that returns
    // void. Ids are appended in order, so tickets[0] is the one with "note 0".
    tickets.push_back(*ticket);
  }
}

void archive_in(const fsys::path& data, const std::vector<std::string>& tickets) {
  auto ctx = open_runner_store(data, "runner");
  ASSERT_TRUE(ctx.ok()) << ctx.error().text;
  ASSERT_OK(archiving::archive_items(*ctx->store, tickets));
}

// A fatal failure in here ends this helper alone. Callers wrap it in ASSERT_NO_FATAL_FAILURE so
// that the test stops too.
void sync_ok(FakeCloudProgram& cloud, const fsys::path& data, const std::string& when) {
  auto r = runner(cloud, data, {"sync"});
  ASSERT_EQ(r.code, 0) << when << ": " << r.err;
}

std::size_t archive_files(FakeCloudProgram& cloud) {
  std::size_t n = 0;
  // The comparison adds 1 for a path under archive/ and 0 for others.
  for (const auto& [path, text] : cloud.dropbox_files()) n += path.starts_with("archive/");
  return n;
}

// Whether a journal file of the data folder holds the text.
bool journal_holds(const fsys::path& data, const std::string& text) {
  // Searches the raw text, so callers include the JSON quotes to match a whole string. Without
  // them "note 20" would also be found inside "note 209".
  for (const auto& f : fsys::directory_iterator(data / "facts"))
    if (test::read_file(f.path()).find(text) != std::string::npos) return true;
  return false;
}

// Two data folders on the fake's Dropbox, and the tickets of the first.
struct TwoFolders {
  FakeCloudProgram cloud;
  test::TempDir dir;
  // Must stay below dir: members are initialised in the order they are declared, and both paths
  // are built from it.
  fsys::path a = dir.path() / "a", b = dir.path() / "b";
  std::vector<std::string> tickets;
  TwoFolders() {
    connect_dropbox(a);
    connect_dropbox(b);
  }
};

// Closed tickets archived in one folder whose rows another folder held:
// once both have synced them, a `sync` with nothing new in either
// downloads none of the archive files again.
TEST(SyncCommand, ASyncWithNothingNewFetchesNoArchiveFileAgain) {
  TwoFolders f;
  // Binds the members by position, so a member added to TwoFolders or moved within it must be
  // followed here and in the next test.
  auto& [cloud, dir, a, b, tickets] = f;
  ASSERT_NO_FATAL_FAILURE(make_done_tickets(a, 3, tickets));
  auto sync = [&](const fsys::path& data, const std::string& when) { sync_ok(cloud, data, when); };
  ASSERT_NO_FATAL_FAILURE(sync(a, "a first"));
  // The second folder pulls the ticket rows before they are archived. That way it holds rows of
  // its own that must later leave its journal.
  ASSERT_NO_FATAL_FAILURE(sync(b, "b first"));
  ASSERT_NO_FATAL_FAILURE(archive_in(a, tickets));
  // What one folder uploads reaches the other on that one's next pass, and its answer needs a
  // further round. The alternating rounds let both settle before downloads are counted.
  for (int round = 0; round < 4; ++round) {
    ASSERT_NO_FATAL_FAILURE(sync(a, "a round " + std::to_string(round)));
    ASSERT_NO_FATAL_FAILURE(sync(b, "b round " + std::to_string(round)));
  }
  ASSERT_EQ(archive_files(cloud), tickets.size());
  Downloads downloads(cloud);
  // Each folder is measured directly after its own pass, so a failure names the folder that
  // fetched again. The second round catches a download that comes back every other pass.
  auto quiet = [&](const std::string& when) {
    for (int round = 0; round < 2; ++round) {
      ASSERT_NO_FATAL_FAILURE(sync(a, when));
      EXPECT_EQ(downloads.since(), 0u) << "a, " << when << ", round " << round;
      ASSERT_NO_FATAL_FAILURE(sync(b, when));
      EXPECT_EQ(downloads.since(), 0u) << "b, " << when << ", round " << round;
    }
  };
  ASSERT_NO_FATAL_FAILURE(quiet("nothing new"));
  // One ticket brought back, commented and archived again: its new file is
  // read where its new rows are to leave the journal, then no more.
  {
    // The braces close this store before the runner program opens the folder again.
    auto ctx = open_runner_store(a, "runner");
    ASSERT_TRUE(ctx.ok()) << ctx.error().text;
    ASSERT_OK(archiving::restore_item(*ctx->store, tickets[0]));
    ASSERT_OK(comments::comment(*ctx->store, tickets[0], "", "a later note"));
    ASSERT_OK(archiving::archive_items(*ctx->store, {tickets[0]}));
  }
  std::uint64_t read_b = 0;
  for (int round = 0; round < 4; ++round) {
    ASSERT_NO_FATAL_FAILURE(sync(a, "a after the change"));
    // Drops the downloads of the first folder's pass, so that read_b adds up those of the second
    // folder alone.
    downloads.since();
    ASSERT_NO_FATAL_FAILURE(sync(b, "b after the change"));
    read_b += downloads.since();
  }
  // Also shows that the counter does see downloads, which gives the zeros checked by quiet their
  // meaning.
  EXPECT_GT(read_b, 0u);
  // Archiving the ticket again adds a file and leaves its first one in place: 3 tickets give 3 + 1
  // = 4 files.
  EXPECT_EQ(archive_files(cloud), tickets.size() + 1);
  EXPECT_FALSE(journal_holds(b, "\"a later note\""));
  ASSERT_NO_FATAL_FAILURE(quiet("nothing new after the change"));
}

// More archived tickets than a pass reads the files of to take their rows
// out of the journal: the last ones still leave both folders' journals,
// however many files of earlier tickets are left with rows that stay.
TEST(SyncCommand, TicketsArchivedPastOnePassesShareStillLeaveTheJournal) {
  TwoFolders f;
  auto& [cloud, dir, a, b, tickets] = f;
  // Notes run from "note 0" to "note 209". The first and the last stand for the two ends of the
  // backlog in the checks below.
  ASSERT_NO_FATAL_FAILURE(make_done_tickets(a, 210, tickets));
  ASSERT_NO_FATAL_FAILURE(sync_ok(cloud, a, "a first"));
  ASSERT_NO_FATAL_FAILURE(sync_ok(cloud, b, "b first"));
  // Without this check, the later one that the note has left the second journal would also pass if
  // the note had never arrived there.
  ASSERT_TRUE(journal_holds(b, "\"note 209\""));
  ASSERT_NO_FATAL_FAILURE(archive_in(a, tickets));
  // The rows may leave over several passes. Ten rounds is the limit within which the whole backlog
  // must be gone from both folders.
  for (int round = 0; round < 10; ++round) {
    ASSERT_NO_FATAL_FAILURE(sync_ok(cloud, a, "a round " + std::to_string(round)));
    ASSERT_NO_FATAL_FAILURE(sync_ok(cloud, b, "b round " + std::to_string(round)));
  }
  ASSERT_EQ(archive_files(cloud), tickets.size());
  for (const char* note : {"\"note 0\"", "\"note 209\""}) {
    EXPECT_FALSE(journal_holds(a, note)) << note;
    EXPECT_FALSE(journal_holds(b, note)) << note;
  }
}

TEST(SyncCommand, UsesTheFirstTokenFileThatReadsGoogleDriveFirst) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  struct Case {
    const char* name;
    // No value means no Google file, an empty one asks for a well-formed file from
    // write_tokens_file, and other text is written as it is.
    std::optional<std::string> google_file;
    bool google;
  };
  for (const Case& c : {Case{"both", "", true}, Case{"unreadable google", "{\"access\":", false},
                        Case{"dropbox only", std::nullopt, false}}) {
    const fsys::path data = dir.path() / c.name;
    // Dropbox is connected in each case, so a run that stops at the Google error shows that the
    // Google file was chosen over a usable Dropbox one.
    connect_dropbox(data);
    if (c.google_file && c.google_file->empty())
      ASSERT_OK(write_tokens_file(data, CloudKind::GoogleDrive, {"g", kFarFuture, "gr", std::nullopt}));
    else if (c.google_file)
      test::write_file(data / "google-drive.json", *c.google_file);
    // A blank client id stops a Google Drive pass before any request.
    auto r = runner(cloud, data, {"sync"}, {{"ORVANE_GOOGLE_CLIENT_ID", "  "}});
    if (c.google) {
      EXPECT_EQ(r.code, 1) << c.name;
      EXPECT_EQ(r.err,
                "error: Google Drive is not configured in this build: fill config/google_client_id_desktop (and its "
                "secret) or set ORVANE_GOOGLE_CLIENT_ID\n")
          << c.name;
    } else {
      // A damaged Google file does not stop the pass: the next readable token file, the Dropbox
      // one, is used.
      EXPECT_EQ(r.code, 0) << c.name << r.err;
      EXPECT_TRUE(std::regex_match(r.out, kPassLine)) << c.name << r.out;
    }
  }
}

TEST(SyncCommand, AnotherHolderOfTheSyncLockSkipsThePass) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path data = dir.path() / "a";
  connect_dropbox(data);
  const fsys::path ready = dir.path() / "held";
  // The flock program runs its command once it has the lock, so the file "held" appears when the
  // lock is really taken. The sleep keeps it for 30 s, longer than the 5 s the loop below waits at
  // most, not counting the checks themselves.
  test::Child holder({"flock", "-n", (data / "sync.lock").string(), "-c", "touch " + ready.string() + "; sleep 30"},
                     {}, dir.path());
  for (int i = 0; i < 500 && !fsys::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fsys::exists(ready));

  auto r = runner(cloud, data, {"sync"});
  // A skipped pass is no failure, so scripts that run `sync` see success. The reason goes to both
  // streams, worded differently.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "pass skipped: another process of this folder is syncing\n");
  EXPECT_EQ(r.err, "orvane-runner: another process of this folder is syncing: pass skipped\n");
  EXPECT_FALSE(fsys::exists(data / "cloud-sync"));
  // The lock is taken before the cloud is contacted or state is written. A second process must not
  // move the cursor under the one that is syncing.
  EXPECT_EQ(requests_of(cloud), 0u);
}

TEST(SyncCommand, ASyncLockThatCannotBeTakenFailsThePassInsteadOfSyncingUnlocked) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path data = dir.path() / "a";
  connect_dropbox(data);
  fsys::create_directories(data / "sync.lock");  // cannot be opened for writing
  auto r = runner(cloud, data, {"sync"});
  // A lock that is held by another gives exit code 0, but one that cannot be opened gives 1,
  // because nobody may be syncing at all.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: sync.lock: Is a directory\n");
  EXPECT_FALSE(fsys::exists(data / "cloud-sync"));
  EXPECT_EQ(requests_of(cloud), 0u);
}

TEST(SyncCommand, ARefusedRefreshFailsWithItsRecordAndAGoodOneIsWrittenBack) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path data = dir.path() / "a";
  connect_dropbox(data, 0);  // expired: the pass refreshes first
  cloud.control({{"verb", "tokens"}, {"refuse", true}});
  auto refused = runner(cloud, data, {"sync"});
  EXPECT_EQ(refused.code, 1);
  // The address that follows "token_refresh of" changes with the fake's port, so the message is
  // checked in two parts around it.
  EXPECT_TRUE(refused.err.starts_with("error: Dropbox sync failed: unauthorized at token_refresh of ")) << refused.err;
  EXPECT_NE(refused.err.find(" (HTTP 400 invalid_grant), after 0 successful requests, next attempt in 120 s: "),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  for (std::string secret : {"d-refresh", "token-1"})
    EXPECT_EQ(refused.err.find(secret), std::string::npos) << "a token in the error: " << refused.err;
  // A refused refresh leaves the token file as it was, so the user's connection is still there for
  // the next attempt.
  EXPECT_EQ(read_tokens_file(data, CloudKind::Dropbox)->access, "token-1");

  // Hostile answers to the refresh fail the pass (one the provider takes
  // fails at the listing that follows); nothing crashes and the file
  // still reads.
  for (std::string hostile : {std::string(R"({"access_token":"x","expires_in":1e300,"token_type":"bearer"})"),
                              std::string(R"({"access_token":5,"expires_in":10})"),
                              std::string(R"({"access_token":"x","expires_in":-99999999999999999999})"),
                              "[" + std::string(3 << 20, '['), std::string(3 << 20, 'x')}) {
    // Removes the fault of the round before, so that just one hostile body is waiting at the token
    // endpoint.
    cloud.control({{"verb", "clear"}});
    cloud.control({{"verb", "fault"}, {"match", "POST /oauth2/token"}, {"status", 200}, {"body", hostile}});
    // An answer that was taken may have replaced the file, so it is written again as expired to
    // force another refresh.
    connect_dropbox(data, 0);
    auto r = runner(cloud, data, {"sync"});
    // Two of the bodies are over 3 MB (3 << 20 is 3145728 characters), hence the cut in the
    // failure text.
    EXPECT_EQ(r.code, 1) << hostile.substr(0, 80) << r.err;
    EXPECT_TRUE(r.err.starts_with("error: Dropbox sync failed: ")) << r.err.substr(0, 300);
    EXPECT_TRUE(read_tokens_file(data, CloudKind::Dropbox));
  }

  // A refresh the pass got is kept even when the pass fails after it.
  cloud.control({{"verb", "clear"}});
  cloud.control({{"verb", "tokens"}, {"refuse", false}});
  // Matches the file calls and not the token endpoint: the refresh succeeds and the listing after
  // it fails with 500.
  cloud.control({{"verb", "fault"}, {"match", "/2/files/"}, {"status", 500}, {"body", R"({"error_summary":"internal/"})"}});
  connect_dropbox(data, 0);
  auto failed_later = runner(cloud, data, {"sync"});
  EXPECT_EQ(failed_later.code, 1);
  // The new access token must be on disk although the pass failed. If it were written only at the
  // end of a good pass, it would be lost here.
  EXPECT_NE(read_tokens_file(data, CloudKind::Dropbox)->access, "token-1") << failed_later.err;
  cloud.control({{"verb", "clear"}});
  connect_dropbox(data, 0);
  auto good = runner(cloud, data, {"sync"});
  ASSERT_EQ(good.code, 0) << good.err;
  auto kept = read_tokens_file(data, CloudKind::Dropbox);
  ASSERT_TRUE(kept);
  // The file must hold the token the fake gave out last, not merely a different one.
  EXPECT_EQ(kept->access, cloud.dump().at("dropbox").at("access").get<std::string>());
  EXPECT_NE(kept->access, "token-1");
  // The refresh token the user connected with survives the rewrite of the access token.
  EXPECT_EQ(kept->refresh, "d-refresh");
  EXPECT_GT(kept->expires_at, 0);
  struct stat st {};
  ASSERT_EQ(::stat((data / "dropbox.json").c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read or write the file, since it holds
  // both tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& secret : std::vector<std::string>{"d-refresh", kept->access}) {
    EXPECT_EQ(good.out.find(secret), std::string::npos);
    EXPECT_EQ(good.err.find(secret), std::string::npos);
  }
}

// The token file's expiry at the ends of its range: the lowest time is long
// past (the pass refreshes first), the highest never comes.
TEST(SyncCommand, ATokenFileAtTheEndsOfTimeRefreshesOnlyWhenExpired) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path data = dir.path() / "a";
  // Both ends of the 64-bit range are included because a margin subtracted from the lowest time,
  // or added to the highest, would overflow and turn the answer round.
  const struct {
    std::int64_t expires_at;
    bool refreshes;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), true},
      {0, true},
      {std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_at);
    connect_dropbox(data, c.expires_at);
    // The refreshes of the earlier cases change the token the fake accepts. The last case does not
    // refresh, so without this reset its "token-1" would be refused.
    cloud.control({{"verb", "tokens"}, {"access", "token-1"}});  // the file's
    // The fake keeps the token requests of all cases, so each case compares with the count before
    // its own run.
    const std::size_t forms = cloud.dump().at("token_forms").size();
    auto r = runner(cloud, data, {"sync"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(cloud.dump().at("token_forms").size(), forms + (c.refreshes ? 1 : 0));
    auto kept = read_tokens_file(data, CloudKind::Dropbox);
    ASSERT_TRUE(kept);
    if (c.refreshes) EXPECT_GT(kept->expires_at, 0);
    else EXPECT_EQ(kept->expires_at, c.expires_at);
  }
}

// A line of the daemon's standard output that pulled facts.
bool pulled_some(const std::string& out) {
  // The first digit must be 1 to 9, so "0 pulled" does not match while "10 pulled" does.
  static const std::regex pulled(R"(facts \d+ pushed / [1-9]\d* pulled)");
  return std::regex_search(out, pulled);
}

TEST(DaemonSync, AFactAnotherDevicePushesArrivesOnTheChangeWatchLongBeforeTheTick) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path a = dir.path() / "a", b = dir.path() / "b";
  connect_dropbox(a);
  connect_dropbox(b);
  ASSERT_EQ(runner(cloud, b, {"sync"}).code, 0);
  // A poll waits 5 s at most, so the daemon hears SIGTERM soon.
  cloud.control({{"verb", "longpoll"}, {"answer", "wait"}, {"max_ms", 5000}});

  test::Child daemon({test::runner_program(), "daemon", "300"}, cloud.runner_env(a), dir.path());
  ASSERT_TRUE(daemon.wait_for_err("daemon, tick every 300 s")) << daemon.err();
  auto long_polls = [&cloud] { return cloud.dump().at("long_polls").get<std::uint64_t>(); };
  // Waits until the daemon is really watching. If the other folder pushed earlier, the daemon's
  // first pass could pull the fact and the watch would not be tested.
  for (int i = 0; i < 1000 && long_polls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(long_polls(), 0u) << daemon.err();
  const std::string before = daemon.out();
  EXPECT_FALSE(pulled_some(before)) << before;

  ASSERT_EQ(runner(cloud, b, {"add", "from b"}).code, 0);
  ASSERT_EQ(runner(cloud, b, {"sync"}).code, 0);
  bool arrived = false;
  // Waits about 20 s (1000 times 20 ms, plus the checks), far below the 300 s tick, so an arrival
  // in this time comes from the watch.
  for (int i = 0; i < 1000 && !arrived; ++i) {
    arrived = pulled_some(daemon.out());
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(arrived) << daemon.out() << daemon.err();
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0) << daemon.err();
  // Looks in the store itself, since the daemon's line gives just a number of facts and not which
  // ones came.
  auto listed = runner(cloud, a, {"list"});
  EXPECT_NE(listed.out.find("from b"), std::string::npos) << listed.out;
}

TEST(DaemonSync, ARefusedLongPollPausesTheWatch) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path a = dir.path() / "a";
  connect_dropbox(a);
  // The "reset" answer reaches the daemon as HTTP 409, the status named in its message.
  cloud.control({{"verb", "longpoll"}, {"answer", "reset"}});
  test::Child daemon({test::runner_program(), "daemon", "300"}, cloud.runner_env(a), dir.path());
  EXPECT_TRUE(daemon.wait_for_err("orvane-runner: Dropbox change watch paused: Dropbox long poll: HTTP 409\n"))
      << daemon.err();
  daemon.signal(SIGTERM);
  // The refusal pauses the watch and not the daemon, which still runs until the signal and ends
  // with code 0.
  EXPECT_EQ(daemon.wait(), 0);
}

// The HTTP node's form: the shared store stays usable while the step
// waits for answers, and the step prints only what moved.
TEST(JobsSyncStep, SyncsOverASharedStoreWithoutHoldingItAcrossTheWaits) {
  FakeCloudProgram cloud;
  test::TempDir dir;
  const fsys::path data = dir.path() / "node";
  connect_dropbox(data);
  for (auto& [k, v] : cloud.runner_env(data))
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  // The step runs inside this process and not in a child, so the cloud's settings had to be put in
  // the process environment first, before threads are started.
  auto opened = open_store(data, "dev-node");
  ASSERT_OK(opened) << opened.error().text;
  StoreHandle store(std::move(opened).value());
  store.with([](Store& s) { ASSERT_OK(s.write_at("t-1", {{"kind", "task"}, {"title", "one"}}, s.now())); });
  std::ostringstream err;
  SharedAgentKeys keys;
  SharedOAuthClients clients;
  keys.keys = AgentKeyStore::load(data, err).value();
  clients.clients = OAuthStore::load(data, err).value();
  ProbeSlot probe;
  SyncSchedule schedule;
  // The schedule is set as if a local change had just asked for a pass. The step clears
  // changed_since and fills last_pass, which is checked after it returns.
  schedule.changed_since = std::chrono::steady_clock::now();
  schedule.pass_wanted = true;

  // Every request is held at the fake until the watcher lets it go; each
  // time a new one is seen held there, the store must be free to take.
  cloud.control({{"verb", "fault"}, {"match", ""}, {"do", "hold"}});
  std::atomic<bool> done{false};
  std::atomic<int> requests{0}, store_free{0};
  // A throw on the watcher's thread would end the whole run without a word.
  std::string watcher_failed;
  std::vector<std::thread> takers;  // joined before the store goes
  std::thread watcher([&] {
    // Compares the fake's hit counter with the last value handled: an unchanged counter means no
    // new request is held yet.
    std::uint64_t seen = 0;
    while (!done) {
      std::uint64_t hit = 0;
      try {
        hit = cloud.dump().at("faults_hit").get<std::uint64_t>();
      } catch (const std::exception& e) {
        watcher_failed = e.what();
        return;
      }
      if (hit == seen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      seen = hit;
      ++requests;
      // Shared with the taker because that thread may outlive this round. If the wait runs out, it
      // still writes the flag later, when it gets the store.
      auto got = std::make_shared<std::atomic<bool>>(false);
      // The store is taken on a thread of its own. If the step did hold it, the watcher itself
      // would otherwise block and never release the request.
      takers.emplace_back([&store, got] { store.with([&](Store&) { *got = true; }); });
      // While the request is held only a step that holds the store keeps
      // the taker out; the wait ends well before the client's own minute
      // would give the request up and free the store that way.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!*got && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (*got) ++store_free;
      try {
        // Let go even when the taker did not get in, so a locked store ends in a failed count
        // below and not in a hang.
        cloud.control({{"verb", "release"}});
      } catch (const std::exception& e) {
        watcher_failed = e.what();
        return;
      }
    }
  });
  run_jobs_sync_step(store, data, probe, schedule, {keys, clients, std::nullopt}, true, err);
  // Set after the step has returned. The watcher is joined before the takers because it is the one
  // that adds to their list.
  done = true;
  watcher.join();
  for (std::thread& t : takers) t.join();
  // Read without a lock, which is fine once the watcher's thread has been joined.
  EXPECT_EQ(watcher_failed, "");
  EXPECT_GT(requests.load(), 0);
  // One request during which the store could not be taken is enough to make the two counts differ.
  EXPECT_EQ(store_free.load(), requests.load()) << "the store stayed locked while an answer was awaited";
  EXPECT_TRUE(std::regex_search(err.str(), std::regex(R"(orvane-runner: Dropbox sync: \d+ requests \(full listing\), facts [1-9])")))
      << err.str();
  EXPECT_FALSE(schedule.changed_since);
  EXPECT_TRUE(schedule.last_pass);
  EXPECT_TRUE(fsys::exists(data / "cloud-sync" / "dev-node-dropbox.json"));

  // What the node step wrote goes up with the next pass; once nothing is
  // new, nothing is printed.
  cloud.control({{"verb", "clear"}});
  bool quiet = false;
  // The first of these passes may still have something to push and print. One of the three must
  // print nothing.
  for (int i = 0; i < 3 && !quiet; ++i) {
    err.str("");
    run_jobs_sync_step(store, data, probe, schedule, {keys, clients, std::nullopt}, false, err);
    // The state file saved by the first step is used again, so no later pass may fall back to a
    // full listing.
    EXPECT_EQ(err.str().find("full listing"), std::string::npos) << err.str();
    quiet = err.str().empty();
  }
  EXPECT_TRUE(quiet) << err.str();
  err.str("");

  // A cloud that cannot be built says so.
  ASSERT_OK(write_tokens_file(data, CloudKind::GoogleDrive, {"g", kFarFuture, "r", std::nullopt}));
  ::setenv("ORVANE_GOOGLE_CLIENT_ID", " ", 1);
  // The Google file is now preferred to the Dropbox one, and its blank client id makes the step
  // report a failure in err and return normally.
  run_jobs_sync_step(store, data, probe, schedule, {keys, clients, std::nullopt}, false, err);
  EXPECT_EQ(err.str(),
            "orvane-runner: Google Drive sync FAILED: Google Drive is not configured in this build: fill "
            "config/google_client_id_desktop (and its secret) or set ORVANE_GOOGLE_CLIENT_ID\n");
  // Taken out again because the other tests of this process share its environment.
  for (auto& [k, v] : cloud.runner_env(data)) ::unsetenv(k.c_str());
  ::unsetenv("ORVANE_GOOGLE_CLIENT_ID");
}

// Without its access-point step the engine plans no packs, even on the
// main device.
TEST(SyncPass, TheAccessPointStepDecidesWhetherTheMainDeviceWritesPacks) {
  for (bool step : {false, true}) {
    // A new fake and new folders for each value, so packs written with the step cannot be seen in
    // the run without it.
    FakeCloudProgram cloud;
    test::TempDir dir;
    cloud::DropboxSettings settings;
    settings.app_key = "k";
    settings.api_url = settings.content_url = cloud.url("/2");
    settings.token_url = cloud.url("/oauth2/token");
    auto pass = [&](Store& store, bool with_step) {
      // Each call builds a new engine with no saved state, so its pass starts from a full view of
      // the cloud.
      sync::CloudSync engine(std::make_unique<cloud::Dropbox>(settings),
                             cloud::Tokens{"token-1", kFarFuture, "r", std::nullopt}, store.now());
      if (!with_step) engine.without_access_point_step();
      auto channel = new_request_channel();
      auto r = drive_cloud_sync(store, engine, *channel, [](const std::string&) {});
      EXPECT_OK(r) << r.error().message();
      return engine.log_line();
    };
    auto d2 = open_store(dir.path() / "d2", "d2");
    ASSERT_OK(d2);
    for (int i = 0; i < 1000; ++i)
      ASSERT_OK(d2.value()->write_at("e-d2", {{"n/" + std::to_string(i), json::Value(i)}}, d2.value()->now()));
    // Puts 1000 facts of another device in the cloud as material for a pack. This pass keeps its
    // step in both rounds, so the main device's pass is the one difference.
    pass(*d2.value(), true);

    auto d1 = open_store(dir.path() / "d1", "d1");
    ASSERT_OK(d1);
    ASSERT_OK(access_points::declare_main_capable(*d1.value()));
    // The device is first declared capable and then named as the main one. Both are done in both
    // rounds, so the missing step alone can explain missing packs.
    ASSERT_OK(access_points::set_main_device(*d1.value(), "d1"));
    const std::string line = pass(*d1.value(), step);
    // Compares two booleans, so it fails both when packs are missing with the step and when they
    // appear without it.
    EXPECT_EQ(line.find("packs 1 written") != std::string::npos, step) << line;
    bool packed = false;
    // The log line could be wrong by itself, so the files in the cloud are checked as well.
    for (const auto& [path, file] : cloud.dropbox_files()) packed |= path.starts_with("packs/");
    EXPECT_EQ(packed, step);
  }
}

TEST(SyncPass, FailureRecordsReadAsOneSentence) {
  sync::SyncFailure f;
  f.cloud = "Dropbox";
  f.kind = sync::FailureKind::Server;
  f.step = sync::FailureStep::Download;
  f.target = "facts/d1/1-2.jsonl";
  f.at = 10'000;
  // The wait is next_attempt_at less at, cut down to whole seconds: 130999 - 10000 = 120999 ms
  // reads as "120 s".
  f.next_attempt_at = 130'999;
  f.detail = "boom";
  struct Case {
    std::optional<std::uint16_t> status;
    std::optional<std::string> tag;
    std::uint64_t succeeded;
    std::int64_t next;
    const char* text;
  };
  // The rows cover status alone, status with tag, neither, and tag alone, and "request" against
  // "requests". The last has its next attempt at 5000, before the failure at 10000, and reads "in
  // 0 s" instead of a negative time.
  const Case cases[] = {
      {503, std::nullopt, 1, 130'999,
       "Dropbox sync failed: server at download of facts/d1/1-2.jsonl (HTTP 503), after 1 successful request, next "
       "attempt in 120 s: boom"},
      {409, "reset", 2, 130'999,
       "Dropbox sync failed: server at download of facts/d1/1-2.jsonl (HTTP 409 reset), after 2 successful requests, "
       "next attempt in 120 s: boom"},
      {std::nullopt, std::nullopt, 0, 130'999,
       "Dropbox sync failed: server at download of facts/d1/1-2.jsonl (no response), after 0 successful requests, next "
       "attempt in 120 s: boom"},
      {std::nullopt, "tag", 0, 5'000,
       "Dropbox sync failed: server at download of facts/d1/1-2.jsonl (tag), after 0 successful requests, next attempt "
       "in 0 s: boom"},
  };
  // One record is reused, so each field that differs between cases is set again in every round.
  for (const Case& c : cases) {
    f.status = c.status;
    f.error_tag = c.tag;
    f.succeeded = c.succeeded;
    f.next_attempt_at = c.next;
    EXPECT_EQ(sync_failure_text(f), c.text);
  }
}

TEST(SyncPass, TheStateGoesThroughItsJsonTmpFile) {
  test::TempDir dir;
  std::ostringstream err;
  save_cloud_state(dir.path(), CloudKind::GoogleDrive, "d1", "{\"v\":1}", err);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(test::read_file(dir.path() / "cloud-sync" / "d1-google-drive.json"), "{\"v\":1}");
  EXPECT_EQ(read_cloud_state(dir.path(), CloudKind::GoogleDrive, "d1"), "{\"v\":1}");
  // The full list of names shows that the temporary file is gone after a good save.
  EXPECT_EQ(names_in(dir.path() / "cloud-sync"), std::vector<std::string>{"d1-google-drive.json"});

  // Where the temporary file cannot be written, the old state stays and
  // the pass hears why.
  fsys::create_directories(dir.path() / "cloud-sync" / "d1-google-drive.json.tmp");
  // A folder stands where the temporary file would be opened. The save reports this in err and
  // returns, so a pass is not stopped by a cursor it could not store.
  save_cloud_state(dir.path(), CloudKind::GoogleDrive, "d1", "{\"v\":2}", err);
  EXPECT_TRUE(err.str().starts_with("orvane-runner: Google Drive cursor not saved: ")) << err.str();
  EXPECT_EQ(test::read_file(dir.path() / "cloud-sync" / "d1-google-drive.json"), "{\"v\":1}");
  // State is kept for each cloud apart: the same device has a Google Drive file here and still
  // nothing for Dropbox.
  EXPECT_FALSE(read_cloud_state(dir.path(), CloudKind::Dropbox, "d1"));
}

// The long poll against a server answering what each case needs.
TEST(ChangeWatch, WatchesOnlyADropboxCursorAndHonoursTheBackoff) {
  test::LoopbackServer server;
  std::string answer;
  std::mutex mu;
  // Runs on the server's thread while the test changes the answer, so both sides take the mutex.
  server.server().Post("/2/files/list_folder/longpoll", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(mu);
    EXPECT_EQ(req.body, R"({"cursor":"c-1","timeout":30})");
    // The cursor alone identifies the watch, and the access token must not be sent with it.
    EXPECT_FALSE(req.has_header("Authorization"));
    res.set_content(answer, "application/json");
  });
  server.start();
  ::setenv("ORVANE_DROPBOX_NOTIFY_URL", server.url("/2").c_str(), 1);
  test::TempDir dir;
  std::vector<std::chrono::seconds> slept;
  // Stands in for real sleeping: the requested time is noted and the test goes on at once, even
  // for a backoff of 60 s.
  auto sleep = [&](std::chrono::seconds s) { slept.push_back(s); };
  auto poll = [&] { return dropbox_long_poll(dir.path(), "d1", sleep); };
  std::ostringstream err;

  // Each step below adds one piece (token file, state, cursor) and polls again, so every missing
  // piece is seen to give NoWatch by itself.
  EXPECT_TRUE(std::holds_alternative<NoWatch>(poll())) << "no cloud";
  connect_dropbox(dir.path());
  EXPECT_TRUE(std::holds_alternative<NoWatch>(poll())) << "no state";
  save_cloud_state(dir.path(), CloudKind::Dropbox, "d1", R"({"cursor":null})", err);
  EXPECT_TRUE(std::holds_alternative<NoWatch>(poll())) << "no cursor";
  save_cloud_state(dir.path(), CloudKind::Dropbox, "d1", "{\"cursor\":", err);
  // State that does not parse is an error, not a missing watch, so the daemon can tell the two
  // apart.
  EXPECT_TRUE(std::holds_alternative<WatchError>(poll())) << "a damaged state";
  save_cloud_state(dir.path(), CloudKind::Dropbox, "d1", R"({"cursor":"c-1","other":1})", err);

  struct Case {
    const char* answer;
    bool changes;
    std::vector<std::chrono::seconds> slept;
  };
  for (const Case& c : {Case{R"({"changes":true})", true, {}},
                        Case{R"({"changes":false,"backoff":60})", false, {std::chrono::seconds(60)}},
                        Case{R"({"backoff":-5,"changes":true})", true, {}}, Case{R"([true])", false, {}},
                        Case{R"({"changes":"yes"})", false, {}}}) {
    {
      // The lock must be let go before poll runs. The handler takes the same mutex to answer, so
      // holding it here would leave the poll without its answer.
      std::lock_guard<std::mutex> hold(mu);
      answer = c.answer;
    }
    slept.clear();
    WatchResult w = poll();
    // An answer of the wrong shape is still a result: an array, or "yes" in place of true, counts
    // as no changes. A backoff of 60 gives one sleep of 60 s, and one of -5 gives none.
    ASSERT_TRUE(std::holds_alternative<bool>(w)) << c.answer;
    EXPECT_EQ(std::get<bool>(w), c.changes) << c.answer;
    EXPECT_EQ(slept, c.slept) << c.answer;
  }

  // The Dropbox files are still in place, so NoWatch here comes from the Google file being chosen
  // first.
  ASSERT_OK(write_tokens_file(dir.path(), CloudKind::GoogleDrive, {"g", kFarFuture, "r", std::nullopt}));
  EXPECT_TRUE(std::holds_alternative<NoWatch>(poll())) << "Google Drive has no watch";
  ::unsetenv("ORVANE_DROPBOX_NOTIFY_URL");
}

}  // namespace
}  // namespace orvane::runner
