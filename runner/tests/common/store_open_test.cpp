#include "common/store_open.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "base/parallel.h"
#include "cloud/archive_files.h"
#include "cloud/blobs.h"
#include "cloud/copies.h"
#include "common/build_settings.h"
#include "log/file_journal.h"
#include "log/fs.h"
#include "log/log_checkpoint.h"
#include "model/recurrence.h"
#include "model/when.h"
#include "support/ok.h"
#include "support/thread_sanitizer.h"
#include "test_support.h"
#include "store/reads.h"
#include "store/time/time_zone.h"
#include "store/time/series_repair.h"
#include "store/cloud/keepers.h"
#include "store/releases/release_host.h"
#include "store/entities.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;

// Sets or clears TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value) ::setenv("TZ", value, 1);
    else ::unsetenv("TZ");
  }
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  std::optional<std::string> old_;
};

TEST(StoreOpen, MakesItsFoldersAndTakesTheZoneFromTz) {
  test::TempDir dir;
  {
    ScopedTz tz("Europe/Paris");
    EXPECT_EQ(time_zone_name(), "Europe/Paris");
    auto store = open_store(dir.path(), "dev-a");
    ASSERT_OK(store) << store.error().text;
    EXPECT_EQ(time_zone::time_zone_name(*store.value()), "Europe/Paris");
  }
  for (const char* sub : {"facts", "blobs", "archive"}) EXPECT_TRUE(fsys::is_directory(dir.path() / sub)) << sub;

  ScopedTz unknown("Nowhere/Atlantis");
  auto store = open_store(dir.path(), "dev-a");
  ASSERT_OK(store) << store.error().text;
  EXPECT_NE(time_zone::time_zone_name(*store.value()), "Nowhere/Atlantis");
}

TEST(StoreOpen, BlobsAndArchiveCopiesAreFilesOfTheDataFolder) {
  test::TempDir dir;
  auto store = open_store(dir.path(), "dev-a");
  ASSERT_OK(store) << store.error().text;
  const std::string bytes = "attachment";
  const std::string hash = blobs::content_hash(bytes);
  ASSERT_OK(keepers::put_blob(*store.value(), hash, bytes));
  EXPECT_TRUE(fsys::is_regular_file(dir.path() / "blobs" / hash));
  const std::string text = "{\"archive\":1}\n";
  const std::string path = "archive/T-1/" + archive::content_hash(text) + ".jsonl";
  ASSERT_TRUE(copies::keep(keepers::archive_copies(*store.value()), path, text));
  EXPECT_TRUE(fsys::is_regular_file(dir.path() / path));
}

TEST(StoreOpen, FoldersThatCannotBeMadeAreJournalErrors) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", "x");
  auto store = open_store(dir.path() / "file", "dev-a");
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().text.rfind("journal: ", 0), 0u) << store.error().text;

  auto ctx = open_device_store(dir.path() / "file");
  EXPECT_FALSE(ctx.ok());
}

TEST(StoreOpen, AFailedOpeningLeavesNoSlotClaimed) {
  test::TempDir dir;
  fsys::create_directories(dir.path() / "devices");
  test::write_file(dir.path() / "facts", "not a folder");
  auto ctx = open_device_store(dir.path());
  ASSERT_FALSE(ctx.ok());
  auto slot = claim_device_slot(dir.path());
  ASSERT_OK(slot) << slot.error().text;
  EXPECT_EQ(slot->number, 0u);
}

// A runner records itself under its device as an access point with its
// role, host and slot; opening again the same way writes nothing.
TEST(StoreOpen, ARunnerRecordsItsAccessPoint) {
  test::TempDir dir;
  const char* old = std::getenv("HOSTNAME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("HOSTNAME", "  box-1 ", 1);
  std::string device;
  std::size_t facts = 0;
  {
    auto ctx = open_runner_store(dir.path(), "runner");
    ASSERT_OK(ctx) << ctx.error().text;
    device = ctx->slot.device_id;
    const std::string e = "access_point:" + device;
    EXPECT_EQ(reads::str_attr(*ctx->store, e, "kind"), "access_point");
    EXPECT_EQ(reads::str_attr(*ctx->store, e, "role"), "runner");
    EXPECT_EQ(reads::str_attr(*ctx->store, e, "host"), "box-1");
    EXPECT_EQ(*reads::value_of(*ctx->store, e, "slot"), 0);
    facts = ctx->store->log().size();
    ctx->release();
  }
  {
    auto ctx = open_runner_store(dir.path(), "runner");
    ASSERT_OK(ctx) << ctx.error().text;
    EXPECT_EQ(ctx->slot.device_id, device);
    EXPECT_EQ(ctx->store->log().size(), facts);
    ctx->release();
  }
  if (saved) ::setenv("HOSTNAME", saved->c_str(), 1);
  else ::unsetenv("HOSTNAME");
}

// 50,000 facts of one device, more than an open parses before it writes the
// checkpoint again.
void write_big_journal(const fsys::path& facts) {
  fsys::create_directories(facts);
  std::string lines;
  const std::string pad(160, 'x');
  for (int i = 1; i <= 50000; ++i)
    lines += "{\"seq\":" + std::to_string(i) + ",\"dev\":\"dev-z\",\"ts\":" + std::to_string(1000 + i) +
             ",\"e\":\"item-" + std::to_string(i % 500) + "\",\"a\":\"title\",\"v\":\"" + pad + std::to_string(i) +
             "\",\"by\":\"p\"}\n";
  ASSERT_GT(lines.size(), std::size_t{8} << 20);
  test::write_file(facts / "dev-z.jsonl", lines);
}

// The checkpoint's writer, a child of the opening process, holds none of its
// locks: the device slot freed right after the open is free at once.
TEST(StoreOpen, TheCheckpointWriterHoldsNoSlot) {
  if (kThreadSanitizer) GTEST_SKIP() << "the sanitizer's own thread keeps the open from forking its writer";
  test::TempDir dir;
  const char* old = std::getenv("XDG_CACHE_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(write_big_journal(dir.path() / "facts"));
  {
    auto ctx = open_device_store(dir.path());
    ASSERT_OK(ctx) << ctx.error().text;
    EXPECT_EQ(ctx->slot.number, 0u);
    ctx->release();
  }
  auto again = claim_device_slot(dir.path());
  ASSERT_OK(again) << again.error().text;
  EXPECT_EQ(again->number, 0u);
  again->lock.release();
  EXPECT_TRUE(wait_for_checkpoint_writer());  // a child wrote it
  auto file = checkpoint_file(dir.path());
  ASSERT_TRUE(file);
  EXPECT_TRUE(fsys::exists(*file));
  if (saved) ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

// An open that had to parse a big journal leaves a checkpoint in the cache
// folder; the next open reads only what came since, and the daemon's renewal
// writes again only past its threshold.
TEST(StoreOpen, ABigOpenWritesTheCheckpointTheNextOneUses) {
  if (kThreadSanitizer) GTEST_SKIP() << "the sanitizer's own thread keeps the open from forking its writer";
  test::TempDir dir;
  const char* old = std::getenv("XDG_CACHE_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  const fsys::path facts = dir.path() / "facts";
  ASSERT_NO_FATAL_FAILURE(write_big_journal(facts));
  auto file = checkpoint_file(dir.path());
  ASSERT_TRUE(file);
  EXPECT_EQ(fsys::path(*file).parent_path(), dir.path() / "cache" / "orvane");
  {
    // The walks' workers run, as after any earlier walk: the open ends
    // them so that a child can write the checkpoint.
    parallel::run_parts(4, [](std::size_t) {});
    ASSERT_GT(parallel::pool::workers(), 0u);
    auto store = open_store(dir.path(), "dev-a");
    ASSERT_OK(store) << store.error().text;
    EXPECT_TRUE(wait_for_checkpoint_writer());  // written by a child
    EXPECT_TRUE(fsys::exists(*file));
  }
  const std::string line =
      "{\"seq\":50001,\"dev\":\"dev-z\",\"ts\":99999,\"e\":\"item-7\",\"a\":\"title\",\"v\":\"new\",\"by\":\"p\"}\n";
  {
    std::ofstream(facts / "dev-z.jsonl", std::ios::app | std::ios::binary) << line;
    FileJournal journal(facts.string());
    FactLog log;
    auto r = checkpoint::load(journal, *file, log);
    ASSERT_OK(r);
    EXPECT_TRUE(r.value().used) << r.value().ignored;
    EXPECT_EQ(r.value().parsed, checkpoint::uncovered_bytes(facts.string(), *file));
    auto store = open_store(dir.path(), "dev-a");
    ASSERT_OK(store) << store.error().text;
    EXPECT_EQ(reads::str_attr(*store.value(), "item-7", "title"), "new");
    EXPECT_EQ(store.value()->log().size(), 50001u);
  }
  const std::string before = fs::read_file(*file).value();
  renew_checkpoint(dir.path(), std::uint64_t{1} << 20, nullptr);
  EXPECT_EQ(fs::read_file(*file).value(), before);
  renew_checkpoint(dir.path(), 1, nullptr);
  EXPECT_EQ(checkpoint::uncovered_bytes(facts.string(), *file), 0u);
  if (saved) ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

// At opening the store gets the program's release notes, and each repair the
// series pass could not write is told on one line of the runner's own, once
// per opening; a later opening with room for the writes repairs it.
TEST(StoreOpen, ReleaseNotesAndUnrepairedSeriesAreToldAtOpening) {
  test::TempDir dir;
  {
    auto store = open_store(dir.path() / "data", "dev-a");
    ASSERT_OK(store) << store.error().text;
    ASSERT_TRUE(release_host::release_notes_text(*store.value()));
    EXPECT_EQ(release_host::release_notes_text(*store.value())->second, runner_version());
  }

  const std::map<std::string, std::optional<std::string>> env{{"HOME", (dir.path() / "home").string()},
                                                              {"ORVANE_DATA_DIR", (dir.path() / "data").string()}};
  fsys::create_directories(dir.path() / "home");
  auto run = [&](std::optional<std::uintmax_t> file_limit) {
    std::string command = "exec \"$0\" list";
    // The signal ignored, so a write past the limit fails with EFBIG.
    if (file_limit) command = "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(*file_limit) + ":" +
                              std::to_string(*file_limit) + " \"$0\" list";
    return test::run_process({"bash", "-c", command, test::runner_program()}, env);
  };
  test::ProcessResult first = run(std::nullopt);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err.find("not repaired"), std::string::npos) << first.err;

  // Another device left one series split in two open occurrences.
  const std::string rule = json::write(Recurrence{1, RecurrenceUnit::Day, RecurrenceBase::Due, {}}.to_json());
  const std::int64_t due = 1699693200000, t1 = 1699000000000;
  std::string lines;
  std::uint64_t seq = 0;
  auto fact = [&](const char* e, std::string a, const std::string& v, std::int64_t ts) {
    lines += "{\"seq\":" + std::to_string(++seq) + ",\"dev\":\"dev-old\",\"ts\":" + std::to_string(ts) +
             ",\"e\":\"" + e + "\",\"a\":\"" + a + "\",\"v\":" + v + ",\"by\":\"p\"}\n";
  };
  for (const char* e : {"first", "split-1", "split-2"}) {
    fact(e, "kind", R"("item")", t1);
    fact(e, "type", R"("task")", t1);
    fact(e, "recurrence", rule, t1);
    fact(e, "due", json::write(time::When::fixed(due, due).to_json()), t1);
  }
  fact("first", "status", R"("done")", t1 + 1);
  fact("first", "completion/" + std::to_string(due), R"({"done_at":5})", t1 + 1);
  for (const char* e : {"split-1", "split-2"}) {
    fact(e, "previous", R"("first")", t1 + 2);
    fact(e, "occurrence", "1", t1 + 2);
    fact(e, "status", R"("ready")", t1 + 2);
  }
  test::write_file(dir.path() / "data" / "facts" / "dev-old.jsonl", lines);

  // No room to write: the store still opens and says so, on one line.
  std::uintmax_t own = 0;
  for (const auto& entry : fsys::directory_iterator(dir.path() / "data" / "facts"))
    if (entry.path().filename() != "dev-old.jsonl") own = std::max(own, entry.file_size());
  for (int opening = 0; opening < 2; ++opening) {
    test::ProcessResult full = run(own);
    EXPECT_EQ(full.code, 0) << full.err;
    // The error names the device file the repair could not write.
    fsys::path own_file;
    for (const auto& entry : fsys::directory_iterator(dir.path() / "data" / "facts"))
      if (entry.path().extension() == ".jsonl" && entry.path().filename() != "dev-old.jsonl") own_file = entry.path();
    EXPECT_EQ(full.err, "orvane-runner: recurring series split series not repaired: journal: " + own_file.string() +
                            ": File too large\n");
  }
  test::ProcessResult room = run(std::nullopt);
  EXPECT_EQ(room.code, 0) << room.err;
  EXPECT_EQ(room.err, "");
  auto store = open_store(dir.path() / "data", "dev-check");
  ASSERT_OK(store) << store.error().text;
  EXPECT_NE(entities::is_deleted(*store.value(), "split-1"), entities::is_deleted(*store.value(), "split-2"));
  EXPECT_TRUE(series_repair::migration_errors(*store.value()).empty());
}

}  // namespace
}  // namespace orvane::runner
