/*
 * Runs self-update end to end against a loopback server, an install root in a temporary folder and
 * packages signed on the spot. A SelfUpdate test sets the feed and the health answer, calls
 * run_update, and then compares the printed line, the `current` link, the version folders and the
 * JSON records. Server threads read the feed, package and health mode while the test changes them,
 * so mu_ guards all three. The plain tests after the fixture cover health answers, record writing,
 * the restart watch and the built program.
 */
#include "support/ok.h"
#include "base/base64.h"
#include "update/update_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "common/build_settings.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Uses the system clock because the records hold times since the epoch, which must compare across
// processes.
std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The new program of a release: a script that says its version, as the
// real program's "--version" does.
std::string program_script(const std::string& version) {
  return "#!/bin/sh\necho 'orvane-runner " + version + " (qor-stavel 2.3.0)'\n";
}

json::Value read_json(const fsys::path& p) { return json::parse(test::read_file(p)).value(); }

std::vector<std::string> folder(const fsys::path& p) {
  // A missing folder gives an empty list, the same as an empty one. Sorting makes comparisons
  // steady, since directory iteration has no fixed order.
  std::vector<std::string> out;
  if (!fsys::exists(p)) return out;
  for (const auto& e : fsys::directory_iterator(p)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A feed, a package and a health route on a loopback server, an install
// root holding 0.37.0 as current, and the settings of one run.
class SelfUpdate : public ::testing::Test {
 protected:
  // RunCurrent answers with the version that the program under `current` prints, Stale keeps
  // answering 0.37.0, and Absent answers 404.
  enum class Health { RunCurrent, Stale, Absent };

  void SetUp() override {
    key_ = std::make_unique<test::MinisignPair>(dir_.path() / "key");
    stranger_ = std::make_unique<test::MinisignPair>(dir_.path() / "stranger");
    root_ = dir_.path() / "root";
    data_ = dir_.path() / "data";

    srv_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(mu_);
      res.set_content(feed_, "application/json");
    });
    srv_.server().Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(mu_);
      res.set_content(package_, "application/octet-stream");
    });
    srv_.server().Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      Health mode;
      {
        // The mode is copied and the lock released before the program runs, so a slow start does
        // not hold up the other routes or the test.
        std::lock_guard<std::mutex> hold(mu_);
        mode = health_;
      }
      if (mode == Health::Absent) {
        res.status = 404;
        return;
      }
      std::string version = "0.37.0";
      if (mode == Health::RunCurrent) {
        // The service manager has started whatever "current" names.
        auto r = test::run_process({(root_ / "current" / "orvane-runner").string()});
        auto words = text_words(r.out);
        // A program that fails, or prints fewer than two words, counts as a service that is not
        // up. From "orvane-runner 0.38.0 (...)" the second word, 0.38.0, becomes the answer.
        if (r.code != 0 || words.size() < 2) {
          res.status = 503;
          return;
        }
        version = std::string(words[1]);
      }
      res.set_content(R"({"self_probe": null, "version": ")" + version + "\"}", "application/json");
    });
    // Routes must be in place before this, and the URLs below can be built only after it, when the
    // port is known.
    srv_.start();

    config_.data_dir = data_;
    config_.feed_url = srv_.url("/latest.json");
    config_.platform_key = "linux-x86_64";
    config_.running_version = "0.37.0";
    config_.install_root = root_;
    config_.health_url = srv_.url("/health");
    // Just key_ is accepted; stranger_ makes signatures that are well formed but must be refused.
    config_.keys = load_update_keys(key_->key_line()).value();
    config_.health_wait = 10s;

    fsys::create_directories(root_ / "versions" / "0.37.0");
    test::write_file(root_ / "versions" / "0.37.0" / "orvane-runner", program_script("0.37.0"));
    // The script has to be executable, since the health route and the tests run it through
    // `current`.
    fsys::permissions(root_ / "versions" / "0.37.0" / "orvane-runner", fsys::perms::owner_all);
    // The link target is relative, which is why the tests compare it with "versions/..." and not
    // with a full path.
    fsys::create_directory_symlink("versions/0.37.0", root_ / "current");
  }

  // An empty signed_version signs with a comment that names no version.
  void offer(const std::string& version, const test::MinisignPair& signer, const std::string& signed_version) {
    std::string package = program_script(version);
    std::string comment = "file:orvane-runner";
    if (!signed_version.empty()) comment += " version:" + signed_version;
    // The feed carries the whole signature file as base64, so its line breaks do not reach the
    // JSON string.
    std::string sig = base64::encode(signer.sign(package, comment));
    // Taken after signing, which runs a separate program, and held while both the package and the
    // feed that describes it are replaced.
    std::lock_guard<std::mutex> hold(mu_);
    package_ = package;
    feed_ = R"({"version": ")" + version + R"(", "platforms": {"linux-x86_64": {"url": ")" + srv_.url("/pkg") +
            R"(", "signature": ")" + sig + "\"}}}";
  }
  // Replaces the feed alone; the package of the last offer stays on the server.
  void set_feed(std::string body) {
    std::lock_guard<std::mutex> hold(mu_);
    feed_ = std::move(body);
  }
  void set_health(Health h) {
    std::lock_guard<std::mutex> hold(mu_);
    health_ = h;
  }

  // Reads the link's own text without resolving it, so it also works when the target does not
  // exist.
  fsys::path current() const { return fsys::read_symlink(root_ / "current"); }

  // Declared first and so destroyed last, after the server and the key pairs that use its folders.
  test::TempDir dir_;
  std::unique_ptr<test::MinisignPair> key_, stranger_;
  test::LoopbackServer srv_;
  std::mutex mu_;
  std::string feed_, package_;
  Health health_ = Health::RunCurrent;
  fsys::path root_, data_;
  UpdateConfig config_;
};

TEST_F(SelfUpdate, CheckModeSaysWhatItWouldDoAndWritesNothing) {
  offer("0.38.0", *key_, "0.38.0");
  std::ostringstream out;
  // The second argument turns on check mode, which describes the update without doing it.
  auto r = run_update(config_, true, out);
  ASSERT_OK(r) << r.error().text;
  EXPECT_EQ(out.str(), "would update 0.37.0 -> 0.38.0 (linux-x86_64): download " + srv_.url("/pkg") +
                           ", verify the signature against 1 embedded key(s), install under " + root_.string() +
                           ", swap current, wait 10 s for " + srv_.url("/health") + " to report 0.38.0\n");
  // Even the data folder must not appear, so no outcome record is written in this mode.
  EXPECT_FALSE(fsys::exists(data_));
  EXPECT_EQ(folder(root_ / "versions"), std::vector<std::string>{"0.37.0"});

  // With the offered version already installed, the finding and the usual outcome line are both
  // printed.
  offer("0.37.0", *key_, "0.37.0");
  out.str("");
  ASSERT_OK(run_update(config_, true, out));
  EXPECT_EQ(out.str(),
            "up to date: already on 0.37.0 (installed 0.37.0)\n"
            "update: up_to_date: already on 0.37.0 (installed 0.37.0)\n");

  set_feed(R"({"version": "0.38.0", "platforms": {}})");
  out.str("");
  r = run_update(config_, true, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "latest.json: no build for linux-x86_64");
  // In check mode a feed error comes back in the result alone, with no outcome line; a real run
  // prints one.
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fsys::exists(data_));
}

TEST_F(SelfUpdate, InstallsSwapsAndKeepsTheOutcome) {
  fsys::create_directories(data_);
  // A skip record for another, older version must not hold back 0.38.0, and a successful update
  // has to remove it.
  test::write_file(data_ / "update-skip.json", R"({"version": "0.36.5", "at": 1})");
  offer("0.38.0", *key_, "0.38.0");
  std::ostringstream out;
  // Taken before the run, so the record's `at` can be checked without knowing its exact value.
  std::int64_t before = wall_ms();
  auto r = run_update(config_, false, out);
  ASSERT_OK(r) << r.error().text;

  EXPECT_EQ(current(), fsys::path("versions/0.38.0"));
  // The replaced version's folder stays beside the new one.
  EXPECT_EQ(folder(root_ / "versions"), (std::vector<std::string>{"0.37.0", "0.38.0"}));
  auto run = test::run_process({(root_ / "current" / "orvane-runner").string()});
  EXPECT_EQ(run.out, "orvane-runner 0.38.0 (qor-stavel 2.3.0)\n");

  json::Value rec = read_json(data_ / "update-result.json");
  EXPECT_EQ(rec["status"], "ok");
  EXPECT_EQ(rec["version"], "0.38.0");
  EXPECT_EQ(rec["previous"], "0.37.0");
  EXPECT_GE(rec["at"].get<std::int64_t>(), before);
  EXPECT_FALSE(fsys::exists(data_ / "update-skip.json"));
  // The printed line and the record must give the same reason, whatever its wording.
  EXPECT_EQ(out.str(), "update: ok: " + rec["reason"].get<std::string>() + "\n");
}

TEST_F(SelfUpdate, RollsBackWhenTheNewVersionNeverReportsAndDoesNotRetryIt) {
  set_health(Health::Stale);
  // With Stale the new version is not reported, and a wait of zero gives up without slowing the
  // test.
  config_.health_wait = 0s;
  offer("0.38.0", *key_, "0.38.0");
  std::ostringstream out;
  auto r = run_update(config_, false, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(current(), fsys::path("versions/0.37.0"));

  json::Value rec = read_json(data_ / "update-result.json");
  EXPECT_EQ(rec["status"], "rolled_back");
  EXPECT_EQ(rec["version"], "0.38.0");
  EXPECT_EQ(rec["previous"], "0.37.0");
  EXPECT_EQ(r.error().text, rec["reason"].get<std::string>());
  // The skip record is a byte-for-byte copy of the result, so the later run can repeat the
  // version, time and reason.
  EXPECT_EQ(test::read_file(data_ / "update-skip.json"), test::read_file(data_ / "update-result.json"));
  EXPECT_EQ(out.str(), "update: rolled_back: " + r.error().text + "\n");

  // The feed still offers 0.38.0: it is not tried again.
  set_health(Health::RunCurrent);
  // The health route would now confirm 0.38.0, so a second attempt would succeed. The failure
  // below therefore shows that the skip record stopped it.
  config_.health_wait = 10s;
  out.str("");
  r = run_update(config_, false, out);
  ASSERT_FALSE(r.ok());
  json::Value again = read_json(data_ / "update-result.json");
  EXPECT_EQ(again["status"], "rolled_back");
  // The time stays that of the real rollback; a run that skips the version does not renew it.
  EXPECT_EQ(again["at"], rec["at"]);
  EXPECT_EQ(again["previous"], "0.37.0");
  // The suffix is added to the reason of the first failure, which stays readable in front of it.
  EXPECT_EQ(again["reason"], rec["reason"].get<std::string>() +
                                 " (not retried: waiting for a release newer than 0.38.0)");
  EXPECT_EQ(current(), fsys::path("versions/0.37.0"));

  // A newer release is tried, and its success clears the skip record (its
  // signed comment names no version).
  offer("0.38.1", *key_, "");
  out.str("");
  ASSERT_OK(run_update(config_, false, out));
  EXPECT_EQ(current(), fsys::path("versions/0.38.1"));
  EXPECT_FALSE(fsys::exists(data_ / "update-skip.json"));
}

TEST_F(SelfUpdate, RefusesWhatIsNotSignedAsTheFeedsVersion) {
  struct Case {
    // The first case has the right version from a key not in the list; the second has the right
    // key but a signed version that differs from the feed's.
    const test::MinisignPair* signer;
    std::string signed_version;
    std::string reason;
  } cases[] = {
      {stranger_.get(), "0.38.0", "signature does not verify against any embedded public key"},
      {key_.get(), "0.39.0",
       "signature: the file is signed as version 0.39.0, not the version the feed offers (0.38.0)"},
  };
  // The second case offers 0.38.0 again after the first one failed and still gets its own reason.
  // A refused signature, unlike a rollback, does not put the version on hold.
  for (const auto& c : cases) {
    offer("0.38.0", *c.signer, c.signed_version);
    std::ostringstream out;
    auto r = run_update(config_, false, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.reason);
    EXPECT_EQ(current(), fsys::path("versions/0.37.0"));
    EXPECT_EQ(folder(root_ / "versions" / "0.38.0"), std::vector<std::string>{});
    // ".download-" is 10 characters long, so this compares the start of each name and finds a
    // download left behind. A shorter name such as "0.37.0" is compared whole.
    for (const auto& name : folder(root_ / "versions")) EXPECT_NE(name.substr(0, 10), ".download-") << name;
    json::Value rec = read_json(data_ / "update-result.json");
    EXPECT_EQ(rec["status"], "failed");
    EXPECT_EQ(rec["version"], "0.38.0");
    // Nothing was swapped, so there is no previous version to name; a rollback does fill this
    // field.
    EXPECT_TRUE(rec["previous"].is_null());
    EXPECT_EQ(rec["reason"], c.reason);
  }
}

TEST_F(SelfUpdate, FeedFailuresAndNoKeysAreRecorded) {
  // A feed without `platforms` gives the same error as one with an empty `platforms`.
  set_feed(R"({"version": "0.38.0"})");
  std::ostringstream out;
  auto r = run_update(config_, false, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(out.str(), "update: failed: latest.json: no build for linux-x86_64\n");
  json::Value rec = read_json(data_ / "update-result.json");
  EXPECT_EQ(rec["status"], "failed");
  // Null although the feed names 0.38.0, because no build was found for this platform.
  EXPECT_TRUE(rec["version"].is_null());
  EXPECT_TRUE(rec["previous"].is_null());

  // The unusable feed is still being served, yet the outcome is "disabled" and a success: the
  // missing keys decide before the feed can.
  config_.keys.clear();
  out.str("");
  ASSERT_OK(run_update(config_, false, out));
  EXPECT_EQ(out.str(),
            "update: disabled: no update public key configured (config/update_public_keys): self-update disabled, "
            "nothing installed\n");
  rec = read_json(data_ / "update-result.json");
  EXPECT_EQ(rec["status"], "disabled");
  // Here the record names the running version, where the failed run above left it null.
  EXPECT_EQ(rec["version"], "0.37.0");
}

TEST_F(SelfUpdate, ADaemonOnlyMachineReportsThroughItsStartRecord) {
  set_health(Health::Absent);  // no HTTP server runs here
  offer("0.38.0", *key_, "0.38.0");
  // The daemon of the old version notices the swap; the service manager
  // starts the new program, whose daemon records its start.
  std::thread restarted([this] {
    // The watch belongs to the old program, whose path lies under versions/0.37.0.
    auto watch = restart_watch(root_, root_ / "versions" / "0.37.0" / "orvane-runner");
    if (!watch) return;
    auto look = watch->last_look;
    // 2000 rounds with a 5 ms pause last at least 10 s, as long as the health wait, so the thread
    // ends even if no swap is seen.
    for (int i = 0; i < 2000; ++i) {
      // The time passed in is made up: 6 s more per round is past the 5 s between looks, so each
      // call reads the link while the test waits just milliseconds.
      look += 6s;
      if (restart_due(*watch, look)) {
        // Stamped when the swap has been noticed, so the start counts as later than the swap.
        EXPECT_OK(write_daemon_health(data_, "0.38.0", wall_ms()));
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  std::ostringstream out;
  auto r = run_update(config_, false, out);
  // Joined before the assertions, because leaving the test with a joinable thread would end the
  // whole process.
  restarted.join();
  ASSERT_OK(r) << r.error().text;
  EXPECT_EQ(current(), fsys::path("versions/0.38.0"));
  EXPECT_EQ(read_json(data_ / "update-result.json")["status"], "ok");
}

TEST(SelfUpdateHealth, WhatCountsAsReported) {
  EXPECT_TRUE(health_answer_reports(R"({"version":"0.38.0","self_probe":null})", "0.38.0"));
  // In turn: another version, a version that is a number, an array, an empty body and an object
  // without a version.
  for (std::string body : {R"({"version":"0.37.0"})", R"({"version":38})", "[]", "", R"({"status":"ok"})"})
    EXPECT_FALSE(health_answer_reports(body, "0.38.0")) << body;

  test::TempDir dir;
  // With no start record in the folder the answer is false, not an error.
  EXPECT_FALSE(daemon_reports(dir.path(), "0.38.0", 0));
  ASSERT_OK(write_daemon_health(dir.path(), "0.38.0", 1000));
  // The last argument is the earliest start that counts, and the bound is inclusive: 1000 passes
  // for 1000, but not for 1001.
  EXPECT_TRUE(daemon_reports(dir.path(), "0.38.0", 1000));
  EXPECT_FALSE(daemon_reports(dir.path(), "0.38.0", 1001));  // a start from before the swap
  // A bound of 0 lets the time pass, so the version alone causes the refusal.
  EXPECT_FALSE(daemon_reports(dir.path(), "0.39.0", 0));
}

TEST(SelfUpdateRecords, WriteFailuresNameTheFolderOrTheFile) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", "x");
  UpdateResult rec{UpdateStatus::Ok, "0.38.0", "0.37.0", 5, std::nullopt};
  // "file" is a regular file, so no folder can be made under it, and the error starts with the
  // folder's path.
  auto r = write_update_result(dir.path() / "file" / "data", rec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind((dir.path() / "file" / "data").string() + ": ", 0), 0u) << r.error().text;

  fsys::create_directories(dir.path() / "d" / "update-result.json.tmp");  // the sibling cannot be written
  r = write_update_result(dir.path() / "d", rec);
  ASSERT_FALSE(r.ok());
  // Here the folder exists and the file is what fails, so the message starts with the file's name.
  EXPECT_EQ(r.error().text.rfind("update-result.json: ", 0), 0u) << r.error().text;

  // A missing data folder is created on the way.
  ASSERT_OK(write_update_result(dir.path() / "new", rec));
  EXPECT_EQ(test::read_file(dir.path() / "new" / "update-result.json"), rec.to_text());
}

TEST(RestartWatch, MadeOnlyForAProgramUnderVersionsAndLooksEveryFiveSeconds) {
  test::TempDir dir;
  fsys::path root = dir.path() / "root";
  fsys::create_directories(root / "versions" / "1.0.0");
  test::write_file(root / "versions" / "1.0.0" / "orvane-runner", "");
  // A program outside the root, as in a build folder, must get no watch even though `current`
  // exists.
  test::write_file(dir.path() / "orvane-runner", "");
  fsys::path inside = root / "versions" / "1.0.0" / "orvane-runner";

  EXPECT_FALSE(restart_watch(root, inside)) << "no current link yet";
  fsys::create_directory_symlink("versions/1.0.0", root / "current");
  EXPECT_FALSE(restart_watch(root, dir.path() / "orvane-runner"));
  EXPECT_FALSE(restart_watch(dir.path() / "missing", inside));
  auto watch = restart_watch(root, inside);
  ASSERT_TRUE(watch);
  // The watch keeps the link's raw text, which later looks are compared with.
  EXPECT_EQ(watch->target, fsys::path("versions/1.0.0"));

  auto t0 = watch->last_look;
  // This look finds no change but still counts, so the next one is due from t0 + 5 s.
  EXPECT_FALSE(restart_due(*watch, t0 + 5s));  // unchanged
  fsys::remove(root / "current");
  // versions/2.0.0 does not exist; a changed link text is enough.
  fsys::create_directory_symlink("versions/2.0.0", root / "current");
  // Just 4 s after the last look, so the link is not read and the change goes unnoticed.
  EXPECT_FALSE(restart_due(*watch, t0 + 9s)) << "looked again within 5 s";
  // 5 s after the last look the link is read again and the new target is seen.
  EXPECT_TRUE(restart_due(*watch, t0 + 10s));

  // The last look was at t0 + 10 s, so the one at t0 + 20 s does read the missing link.
  fsys::remove(root / "current");
  EXPECT_FALSE(restart_due(*watch, t0 + 20s)) << "an unreadable link is no change";
}

// The program as built: its key list ships empty, so self-update reports
// itself disabled and makes no request.
TEST(UpdateCommand, ProgramWithoutKeysIsDisabled) {
  // A build that carries keys would really try to update, so the expectations below hold only for
  // an empty list.
  if (!load_update_keys(builtin_update_keys()).value().empty()) GTEST_SKIP() << "this build carries update keys";
  test::TempDir dir;
  fsys::path data = dir.path() / "data";
  // The data folder and install root point into the temporary folder, so a real installation on
  // the machine is not touched.
  std::map<std::string, std::optional<std::string>> env = {{"ORVANE_DATA_DIR", data.string()},
                                                           {"ORVANE_UPDATE_URL", "http://127.0.0.1:9/latest.json"},
                                                           {"ORVANE_INSTALL_ROOT", (dir.path() / "root").string()}};
  const std::string line =
      "update: disabled: no update public key configured (config/update_public_keys): self-update disabled, "
      "nothing installed\n";
  auto r = test::run_process({test::runner_program(), "update", "--check"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, line);
  // Check mode prints the same line as a real run but leaves no record.
  EXPECT_FALSE(fsys::exists(data));

  // A mistyped option, or one word more, runs no update at all.
  for (std::vector<std::string> args : {std::vector<std::string>{"update", "--chek"},
                                        std::vector<std::string>{"update", "--check", "more"}}) {
    args.insert(args.begin(), test::runner_program());
    r = test::run_process(args, env);
    // Exit code 2 marks wrong usage, apart from the 0 of a disabled update, and nothing goes to
    // standard output.
    EXPECT_EQ(r.code, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fsys::exists(data));
  }

  r = test::run_process({test::runner_program(), "update"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, line);
  // Without --check the outcome is recorded and the data folder is made for it, while the install
  // root stays uncreated.
  EXPECT_EQ(json::parse(test::read_file(data / "update-result.json")).value()["status"], "disabled");
  EXPECT_FALSE(fsys::exists(dir.path() / "root"));
}

}  // namespace
}  // namespace orvane::runner
