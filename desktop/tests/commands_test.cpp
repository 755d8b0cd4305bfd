// The desktop's commands through their table, on real folders, with a
// shell that records what the window would do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/base64.h"
#include "base/digest.h"
#include "base/fact.h"
#include "commands/desktop.h"
#include "commands/info.h"
#include "commands/mirror_commands.h"
#include "log/file_lock.h"
#include "log/fs.h"
#include "support/facts.h"
#include "support/ok.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fsys = std::filesystem;
using orvane::testing::fact;

// Stands in for the window and keeps what it was asked to do. Calls can come from threads other
// than the test's, so the recorded lists are changed under mu. The two fields answer and
// window_refusal let a test choose what the shell replies.
class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    std::lock_guard<std::mutex> hold(mu);
    events.emplace_back(std::string(event), payload);
  }
  void show_main_window() override { ++shown; }
  TextResult<> set_tray_labels(const std::string&, const std::string&) override { return runner::failure("no tray icon"); }
  bool ask(const std::string&, const std::string&, const std::string&, const std::string&) override { return answer; }
  void notify(const Alarm& a) override {
    std::lock_guard<std::mutex> hold(mu);
    notified.push_back(a.key);
  }
  TextResult<> install_update(const PendingUpdate::Update&) override { return runner::failure("no installer"); }
  TextResult<> window_action(WindowAction a) override {
    std::lock_guard<std::mutex> hold(mu);
    if (window_refusal) return runner::failure(*window_refusal);
    windows.push_back(a);
    return {};
  }

  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> notified;
  std::vector<WindowAction> windows;
  // When set, window_action fails with this text and records nothing.
  std::optional<std::string> window_refusal;
  int shown = 0;
  bool answer = false;
};

// Gives each test a fresh folder with a desktop opened on it. Members are destroyed in reverse
// order, so the desktop goes first, then the shell it was given, and the folder last, after
// everything that might still use it.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = open_desktop(dir.str());
    ASSERT_OK(d);
    desk = std::move(d).value();
  }
  // Turns the callback into a plain return value by blocking until the answer comes, on whichever
  // thread that happens. The name must be one that dispatch knows: for an unknown one nobody fills
  // the promise and the wait would not end. Such names are tested by calling dispatch directly.
  Answer call(std::string_view name, std::string_view args = "{}") {
    std::promise<Answer> p;
    auto f = p.get_future();
    EXPECT_TRUE(dispatch(*desk, shell, name, args, [&p](Answer a) { p.set_value(std::move(a)); })) << name;
    return f.get();
  }
  // For calls that must succeed. The result is the JSON text of the value, so a string comes back
  // with its quotes and an empty result as null.
  std::string value(std::string_view name, std::string_view args = "{}") {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  // For calls that must fail. The result is the plain error text, not JSON.
  std::string refusal(std::string_view name, std::string_view args = "{}") {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }
  fsys::path path(const std::string& rel) const { return fsys::path(dir.str()) / rel; }

  TempDir dir;
  RecordingShell shell;
  std::unique_ptr<Desktop> desk;
};

// Writes the argument object by hand from write_fact, so the tests can compare answers with the
// same text. An empty list gives {"facts":[]}.
std::string facts_arg(const std::vector<Fact>& facts) {
  std::string out = "{\"facts\":[";
  for (std::size_t i = 0; i < facts.size(); ++i) out += (i ? "," : "") + write_fact(facts[i]);
  return out + "]}";
}

TEST_F(Commands, StartUpMakesTheThreeFoldersAndRefusesAReadOnlyPlace) {
  for (const char* sub : {"facts", "blobs", "archive"}) EXPECT_TRUE(fsys::is_directory(path(sub))) << sub;
  // A file where the data folder's parent should be: no folder can be made.
  ASSERT_OK(fs::write_synced(path("file").string(), ""));
  // The parent of this path is a regular file, so creating the folder fails even for root, who is
  // not stopped by the permission bits used further down.
  auto blocked = open_desktop(path("file/D"));
  ASSERT_FALSE(blocked.ok());
  // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
  // test. The rest of the message comes from the system and is not compared.
  EXPECT_EQ(blocked.error().text.rfind("fact folder: journal: ", 0), 0u) << blocked.error().text;
  if (::geteuid() == 0) return;  // root writes into read-only folders
  fsys::create_directories(path("ro"));
  ::chmod(path("ro").c_str(), 0555);
  auto d = open_desktop(path("ro/D"));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text.rfind("fact folder: journal: ", 0), 0u) << d.error().text;
  EXPECT_FALSE(fsys::exists(path("ro/D/blobs")));
}

// Covers the whole round of facts: append, hand out, read again and remove.
TEST_F(Commands, FactsGoToOneFilePerDeviceAndComeBackOnce) {
  EXPECT_EQ(value("facts_load"), "[]");
  EXPECT_EQ(value("facts_remove", "{\"facts\":[]}"), "0");
  const Fact a = fact("a b.c", 1, 10, "e1", "title", "x"), b = fact("d2", 1, 11, "e2", "title", "y");
  EXPECT_EQ(value("facts_append", facts_arg({a, b})), "null");
  // The device name becomes the file name, with the space and the dot of "a b.c" each turned into
  // an underscore.
  EXPECT_TRUE(fsys::exists(path("facts/a_b_c.jsonl")));
  EXPECT_TRUE(fsys::exists(path("facts/d2.jsonl")));
  const std::string both = "[" + write_fact(a) + "," + write_fact(b) + "]";
  // facts_new hands out each fact once, so the second call is empty. facts_read and facts_load
  // return the full set however often they are asked, and neither makes old facts new again.
  EXPECT_EQ(value("facts_new"), both);
  EXPECT_EQ(value("facts_new"), "[]");
  EXPECT_EQ(value("facts_read"), both);
  EXPECT_EQ(value("facts_load"), both);
  EXPECT_EQ(value("facts_new"), "[]");
  // Removal compares the whole fact. This one has the device, number and time of a stored fact but
  // the value "z" instead of "y", so nothing is removed and the count is 0.
  EXPECT_EQ(value("facts_remove", facts_arg({fact("d2", 1, 11, "e2", "title", "z")})), "0");
  EXPECT_EQ(value("facts_remove", facts_arg({b})), "1");
}

TEST_F(Commands, ARetriedFlushCountsWhatIsStoredEqualAndRefusesADifferentTwin) {
  const Fact a1 = fact("dev", 1, 10, "e", "title", "x"), a2 = fact("dev", 2, 11, "e", "title", "y");
  ASSERT_EQ(value("facts_append", facts_arg({a1})), "null");
  // The first fact reached the disk before the answer was lost; the page
  // offers both again.
  EXPECT_EQ(value("facts_append", facts_arg({a1, a2})), "null");
  EXPECT_EQ(value("facts_read"), "[" + write_fact(a1) + "," + write_fact(a2) + "]");
  // With both facts already stored, a full repeat still succeeds and leaves the file as it was.
  EXPECT_EQ(value("facts_append", facts_arg({a1, a2})), "null");
  EXPECT_EQ(value("facts_read"), "[" + write_fact(a1) + "," + write_fact(a2) + "]");
  // Another writer under the same device: its own fact 2 differs.
  EXPECT_NE(refusal("facts_append", facts_arg({fact("dev", 2, 11, "e", "title", "other")})).find("another process"),
            std::string::npos);
}

// The device named in device_id is this desktop's own, and its numbers must rise. Rows of other
// devices arrive by synchronization and are taken in whatever order they come.
TEST_F(Commands, APeersRowsComeInAnyOrderWhileTheOwnDeviceKeepsOneWriter) {
  ASSERT_EQ(value("meta_set", "{\"key\":\"device_id\",\"value\":\"me\"}"), "null");
  // The peer's row 16 is stored first and row 7 after it. Both are kept, in order of arrival and
  // not of number.
  const Fact late = fact("peer", 16, 10, "archive:t", "file/x", "y"), summary = fact("peer", 7, 11, "t", "title", "old");
  ASSERT_EQ(value("facts_append", facts_arg({late})), "null");
  EXPECT_EQ(value("facts_append", facts_arg({summary})), "null");
  EXPECT_EQ(value("facts_read"), "[" + write_fact(late) + "," + write_fact(summary) + "]");
  // Offered again while stored out of order: the file's last row of the
  // peer is below them, and still nothing goes in twice.
  EXPECT_EQ(value("facts_append", facts_arg({late})), "null");
  EXPECT_EQ(value("facts_append", facts_arg({summary, late})), "null");
  EXPECT_EQ(value("facts_read"), "[" + write_fact(late) + "," + write_fact(summary) + "]");
  ASSERT_EQ(value("facts_append", facts_arg({fact("me", 2, 12, "e", "title", "x")})), "null");
  // The own device already holds number 2, so a number 1 that is not stored means that somebody
  // else is writing under the same name.
  EXPECT_NE(refusal("facts_append", facts_arg({fact("me", 1, 13, "e", "title", "other")})).find("another process"),
            std::string::npos);
  // A peer's rows offered again (a lost answer, or the runner pulled them
  // into the folder first) are not written twice.
  const Fact p1 = fact("peer", 20, 14, "e", "title", "a"), p2 = fact("peer", 21, 15, "e", "title", "b");
  ASSERT_EQ(value("facts_append", facts_arg({p1})), "null");
  EXPECT_EQ(value("facts_append", facts_arg({p1, p2})), "null");
  EXPECT_EQ(value("facts_read"), "[" + write_fact(fact("me", 2, 12, "e", "title", "x")) + "," + write_fact(late) + "," +
                                     write_fact(summary) + "," + write_fact(p1) + "," + write_fact(p2) + "]");
  // Another process stores the peer's next row, then a row goes: what the
  // file holds now decides.
  const Fact p3 = fact("peer", 22, 16, "e", "title", "c");
  // Written through a second journal object, so the desktop under test has not seen this row go
  // by. It must find it in the file, or the append below would store it twice.
  ASSERT_OK(FileJournal(path("facts").string()).append({p3}));
  EXPECT_EQ(value("facts_append", facts_arg({p3})), "null");
  EXPECT_EQ(value("facts_remove", facts_arg({p2})), "1");
  // p2 was just removed and p3 is stored. Only p2 is written, at the end, which is why it follows
  // p3 in the expected text although its number is lower.
  EXPECT_EQ(value("facts_append", facts_arg({p2, p3})), "null");
  EXPECT_EQ(value("facts_read"), "[" + write_fact(fact("me", 2, 12, "e", "title", "x")) + "," + write_fact(late) + "," +
                                     write_fact(summary) + "," + write_fact(p1) + "," + write_fact(p3) + "," +
                                     write_fact(p2) + "]");
  // A batch its writer left cut short is not stored: offered, it goes in.
  const Fact cut = fact("cut", 3, 16, "e", "title", "c");
  // The leading tab marks a line whose batch was never completed. The append replaces it:
  // afterwards the file holds the fact once, without the tab.
  ASSERT_OK(fs::write_synced(path("facts/cut.jsonl").string(), "\t" + write_fact(cut) + "\n"));
  EXPECT_EQ(value("facts_append", facts_arg({cut})), "null");
  // Compares the raw file, since facts_read would not show a leftover line that it skips.
  EXPECT_EQ(*fs::read_file(path("facts/cut.jsonl").string()), write_fact(cut) + "\n");
}

// Every case must fail while its arguments are read, before the command touches the disk.
TEST_F(Commands, MistypedArgumentsAreRefusedBeforeAnythingChanges) {
  // Besides missing fields and wrong types, the list holds numbers that are negative or not whole,
  // a key given twice, a request object without headers and a request array with three parts where
  // four are the least.
  const std::pair<const char*, const char*> cases[] = {
      {"facts_append", "{}"},
      {"facts_append", "{\"facts\":{}}"},
      {"facts_append", "{\"facts\":[1]}"},
      {"sync_lock_release", "{\"token\":-1}"},
      {"sync_lock_release", "{\"token\":1.5}"},
      {"meta_set", "{\"key\":\"a\"}"},
      {"meta_set", "{\"key\":\"a\",\"key\":\"b\",\"value\":1}"},
      {"notify_schedule", "{\"group\":\"items\",\"alarms\":[{\"key\":\"k\",\"at\":1.5,\"title\":\"t\",\"body\":\"b\"}]}"},
      {"notify_schedule", "{\"group\":\"items\",\"alarms\":[{\"key\":\"k\",\"at\":1,\"body\":\"b\"}]}"},
      {"blob_put", "{\"hash\":7,\"base64\":\"\"}"},
      {"http_execute", "{\"request\":{\"method\":\"GET\",\"url\":\"https://api.github.com/\",\"body\":\"\"}}"},
      {"http_execute", "{\"request\":[\"GET\",\"https://api.github.com/\",[]]}"},
  };
  for (const auto& [name, args] : cases) {
    std::string why = refusal(name, args);
    EXPECT_NE(why.find("invalid args"), std::string::npos) << name << " " << args << ": " << why;
  }
  // The refused meta_set calls created no settings file, and no facts file appeared either.
  EXPECT_FALSE(fsys::exists(path("desktop.json")));
  EXPECT_TRUE(fsys::is_empty(path("facts")));
  // An unknown name makes dispatch return false without calling back. Callers rely on this, as
  // they send their own error for it and would otherwise answer twice.
  EXPECT_FALSE(dispatch(*desk, shell, "quit", "{}", [](Answer) { ADD_FAILURE() << "answered"; }));
}

TEST_F(Commands, BlobsAreCheckedAgainstTheirHashBothWays) {
  const std::string bytes = "attachment bytes";
  const std::string hash = digest::sha256_hex(bytes);
  const std::string b64 = base64::encode(bytes);
  const std::string put = "{\"hash\":\"" + hash + "\",\"base64\":\"" + b64 + "\"}";
  // A blob that is not stored is an ordinary null, not an error.
  EXPECT_EQ(value("blob_get", "{\"hash\":\"" + hash + "\"}"), "null");
  EXPECT_EQ(value("blob_put", put), "null");
  // Storing the same bytes again succeeds and adds nothing, as blob_list shows.
  EXPECT_EQ(value("blob_put", put), "null");
  EXPECT_EQ(value("blob_get", "{\"hash\":\"" + hash + "\"}"), "\"" + b64 + "\"");
  EXPECT_EQ(value("blob_list"), "[\"" + hash + "\"]");

  // One character short of the 64 hexadecimal digits. The next case has the right length but ends
  // in "g", which is no such digit.
  const std::string short_hash(63, 'a');
  EXPECT_EQ(refusal("blob_put", "{\"hash\":\"" + short_hash + "\",\"base64\":\"" + b64 + "\"}"),
            "journal: invalid hash: " + short_hash);
  EXPECT_EQ(refusal("blob_get", "{\"hash\":\"" + std::string(63, 'a') + "g\"}"),
            "journal: invalid hash: " + std::string(63, 'a') + "g");
  // Well formed, so it passes the check of the name and fails on the content.
  const std::string other(64, 'b');
  EXPECT_NE(refusal("blob_put", "{\"hash\":\"" + other + "\",\"base64\":\"" + b64 + "\"}").find("do not have the hash"),
            std::string::npos);
  // "YQ" lacks its padding and is refused as base64 before any hash is compared.
  EXPECT_NE(refusal("blob_put", "{\"hash\":\"" + hash + "\",\"base64\":\"YQ\"}").find("base64"), std::string::npos);
  // A stored file that no longer matches its name is not handed out.
  ASSERT_OK(fs::write_synced(path("blobs/" + other).string(), "changed"));
  EXPECT_NE(refusal("blob_get", "{\"hash\":\"" + other + "\"}").find("does not match"), std::string::npos);
  ASSERT_OK(fs::write_synced(path("blobs/" + hash + ".1.1.tmp").string(), "left over"));
  // Two names are listed, each 64 characters and two quotes, so 2 brackets + 2 * 66 + 1 comma =
  // 135. The damaged file still counts, since listing does not read contents; the .tmp file left
  // in the folder does not.
  EXPECT_EQ(value("blob_list").size(), 2 + 2 * 66u + 1);
}

TEST_F(Commands, ArchiveCopiesKeepToTheirPathRule) {
  const std::string name(32, 'c');
  const std::string good = "archive/T-1/" + name + ".jsonl";
  EXPECT_EQ(value("archive_copy_put", "{\"path\":\"" + good + "\",\"content\":\"one\\n\"}"), "null");
  // The second write is answered like the first but changes nothing: the first content stays.
  EXPECT_EQ(value("archive_copy_put", "{\"path\":\"" + good + "\",\"content\":\"two\\n\"}"), "null");
  EXPECT_EQ(*fs::read_file(path("archive/T-1/" + name + ".jsonl").string()), "one\n");
  const std::string missing = "archive/T-2/" + name + ".jsonl";
  // A well-formed path without a file is left out of the answer, so the caller has to match by
  // path and not by position.
  EXPECT_EQ(value("archive_copies_get", "{\"paths\":[\"" + good + "\",\"" + missing + "\"]}"),
            "[[\"" + good + "\",\"one\\n\"]]");
  // Each path breaks one part of the rule: a dot in the folder name, a folder name of 129
  // characters, a file name of 31 characters instead of 32, another extension, and a step up out
  // of the folder.
  for (const std::string& bad : {"archive/T.1/" + name + ".jsonl", "archive/" + std::string(129, 't') + "/" + name + ".jsonl",
                                 "archive/T-1/" + name.substr(1) + ".jsonl", "archive/T-1/" + name + ".json",
                                 "archive/../" + name + ".jsonl"}) {
    EXPECT_EQ(refusal("archive_copy_put", "{\"path\":\"" + bad + "\",\"content\":\"x\"}"),
              "journal: not an archive file: " + bad);
    // One bad path refuses the whole request, although the other one exists.
    EXPECT_EQ(refusal("archive_copies_get", "{\"paths\":[\"" + good + "\",\"" + bad + "\"]}"),
              "journal: not an archive file: " + bad);
  }
  EXPECT_EQ(value("archive_copies_get", "{\"paths\":[]}"), "[]");
}

TEST_F(Commands, DesktopJsonIsWrittenWholeSortedAndPrivate) {
  EXPECT_EQ(value("meta_get", "{\"key\":\"a\"}"), "null");
  EXPECT_EQ(value("meta_set", "{\"key\":\"z\",\"value\":null}"), "null");
  // Setting null stores no entry, so the file is created with an empty object.
  EXPECT_EQ(*fs::read_file(path("desktop.json").string()), "{}");
  EXPECT_EQ(value("meta_set", "{\"key\":\"a\",\"value\":1}"), "null");
  EXPECT_EQ(*fs::read_file(path("desktop.json").string()), "{\n  \"a\": 1\n}");
  struct stat st{};
  ASSERT_EQ(::stat(path("desktop.json").c_str(), &st), 0);
  // The mode is compared whole: the owner may read and write, and nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(value("meta_set", "{\"key\":\"b\",\"value\":{\"x\":[1,2]}}"), "null");
  EXPECT_EQ(value("meta_get", "{\"key\":\"b\"}"), "{\"x\":[1,2]}");
  // Keys come out sorted with an indent of two spaces, nested values included.
  EXPECT_EQ(*fs::read_file(path("desktop.json").string()), "{\n  \"a\": 1,\n  \"b\": {\n    \"x\": [\n      1,\n      2\n    ]\n  }\n}");

  // A broken file is kept aside, not replaced by one holding a single key.
  ASSERT_OK(fs::write_synced(path("desktop.json").string(), "{\"device_id\": \"d1\", broken"));
  // Reading a broken file finds no value. The caller cannot tell this from a key that was never
  // set.
  EXPECT_EQ(value("meta_get", "{\"key\":\"device_id\"}"), "null");
  // The first write after the damage is refused and names the copy that was put aside. The next
  // one starts a new file, so it holds just the key being set.
  EXPECT_NE(refusal("meta_set", "{\"key\":\"a\",\"value\":2}").find("desktop.json.broken"), std::string::npos);
  EXPECT_EQ(*fs::read_file(path("desktop.json.broken").string()), "{\"device_id\": \"d1\", broken");
  EXPECT_EQ(value("meta_set", "{\"key\":\"a\",\"value\":2}"), "null");
  EXPECT_EQ(*fs::read_file(path("desktop.json").string()), "{\n  \"a\": 2\n}");
}

// The tokens count attempts, not holds: of six attempts in this test, numbers 1, 4 and 6 get the
// lock, and the refused ones use up 2, 3 and 5.
TEST_F(Commands, TheSyncLockIsHeldOnceAndNeverBesideAnotherHolder) {
  EXPECT_EQ(value("sync_lock_acquire"), "1");
  EXPECT_EQ(value("sync_lock_acquire"), "null");  // a second pass waits its turn
  // A token that does not belong to the current hold is accepted without an error but releases
  // nothing, as the next attempt shows.
  EXPECT_EQ(value("sync_lock_release", "{\"token\":7}"), "null");
  EXPECT_EQ(value("sync_lock_acquire"), "null");
  EXPECT_EQ(value("sync_lock_release", "{\"token\":1}"), "null");
  EXPECT_EQ(value("sync_lock_acquire"), "4");
  EXPECT_EQ(value("sync_lock_release", "{\"token\":4}"), "null");
  {
    // This lock is taken on the file itself, as another process would take it, and is let go at
    // the end of the block. The desktop has to ask the file and not just its own record.
    auto other = FileLock::try_acquire(path("sync.lock").string(), LockMode::Exclusive);
    ASSERT_OK(other);
    ASSERT_TRUE(other.value().has_value());
    EXPECT_EQ(value("sync_lock_acquire"), "null");
  }
  EXPECT_EQ(value("sync_lock_acquire"), "6");
  ASSERT_EQ(value("sync_lock_release", "{\"token\":6}"), "null");
  // A sync.lock that cannot be locked at all gives no hold.
  fsys::remove(path("sync.lock"));
  // A folder in the place of the file makes locking impossible. The answer is the same null as for
  // a lock held elsewhere, so the caller does not synchronize.
  fsys::create_directories(path("sync.lock"));
  EXPECT_EQ(value("sync_lock_acquire"), "null");
}

// Drives Clock with given times, so nothing here waits.
TEST(Alarms, EachDueKeyIsShownOnceAndTheLastThousandAreRemembered) {
  auto alarm = [](std::string key, std::int64_t at) { return Alarm{std::move(key), at, "t", "b", std::nullopt}; };
  Clock c;
  c.schedule("items", {alarm("a", 100), alarm("b", 300), alarm("c", 90)});
  c.schedule("nodes", {alarm("a", 100), alarm("d", 95)});
  std::vector<std::string> keys;
  for (auto& a : c.take_due(100)) keys.push_back(a.key);
  // Due alarms come out by time: c at 90, d at 95, a at 100. The key a stands in both groups and
  // is shown once.
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "d", "a"}));
  EXPECT_TRUE(c.take_due(200).empty());
  // Scheduling replaces the group's whole list. The key a is back with a new time but was already
  // shown, so it stays silent; of the two entries for e, the one at 280 puts it ahead of b at 300.
  c.schedule("items", {alarm("a", 250), alarm("b", 300), alarm("e", 290), alarm("e", 280)});
  keys.clear();
  for (auto& a : c.take_due(300)) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"e", "b"}));
  c.schedule("items", {});
  c.schedule("nodes", {alarm("n", 400)});
  EXPECT_EQ(c.take_due(400).size(), 1u);

  Clock many;
  // Shows 1001 keys, k0 to k1000, one at a time. With a memory of 1000 keys the oldest, k0, has
  // dropped out and k1 has not, so of these two just k0 may be shown again.
  for (int i = 0; i <= 1000; ++i) {
    many.schedule("items", {alarm("k" + std::to_string(i), i)});
    ASSERT_EQ(many.take_due(i).size(), 1u);
  }
  many.schedule("items", {alarm("k0", 2000), alarm("k1", 2000)});
  auto again = many.take_due(2000);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].key, "k0");
}

TEST_F(Commands, ADueAlarmIsShownThenNotified) {
  // The first alarm is an object and the second an array of key, time, title, body and address.
  // Both forms are read.
  ASSERT_EQ(value("notify_schedule",
                  "{\"group\":\"items\",\"alarms\":[{\"key\":\"i@1\",\"at\":1,\"title\":\"A <b> & c\",\"body\":\"due\","
                  "\"url\":\"orvane://item/TD-ABC\"},[\"i@2\",5000,\"t\",\"b\",null]]}"),
            "null");
  // The time is passed in, so the step that the alarm thread repeats can be run here without the
  // thread. At 10 the alarm at 1 is due and the one at 5000 is not.
  alarm_tick(*desk->clock, shell, 10);
  EXPECT_EQ(shell.notified, (std::vector<std::string>{"i@1"}));
  ASSERT_EQ(shell.events.size(), 1u);
  // The payload is JSON text, so the key carries its quotes.
  EXPECT_EQ(shell.events[0], (std::pair<std::string, std::string>{"notified", "\"i@1\""}));
  alarm_tick(*desk->clock, shell, 5000);
  EXPECT_EQ(shell.notified.size(), 2u);
}

TEST_F(Commands, DeepLinksWaitForTheInterfaceAndComeForward) {
  forward_open_urls(*desk, shell, deep_links({"--autostart", "orvane://item/TD-ABC", "https://x"}));
  on_notification_tap(*desk, shell, "orvane://item/TD-B");
  // Not a usable link: the window comes up, but no event is sent and nothing is kept for later.
  on_notification_tap(*desk, shell, "orvane:/");
  forward_open_urls(*desk, shell, {});
  // Three calls brought the window up: the forwarded link and the two taps. The call with an empty
  // list did nothing.
  EXPECT_EQ(shell.shown, 3);
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0], (std::pair<std::string, std::string>{"open-url", "[\"orvane://item/TD-ABC\"]"}));
  // Links are also kept for a page that was not yet listening when the events went out. The page
  // collects them once, in order, and the second call finds the list empty.
  EXPECT_EQ(value("launch_urls"), "[\"orvane://item/TD-ABC\",\"orvane://item/TD-B\"]");
  EXPECT_EQ(value("launch_urls"), "[]");
}

TEST_F(Commands, TheCaptionsWindowCommandsReachTheWindowAndItsRefusalComesBack) {
  for (const char* name : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                           "plugin:window|start_dragging"})
    EXPECT_EQ(value(name, "{\"label\":\"main\"}"), "null") << name;
  EXPECT_EQ(shell.windows, (std::vector<WindowAction>{WindowAction::Minimize, WindowAction::ToggleMaximize,
                                                       WindowAction::Close, WindowAction::StartDragging}));
  shell.window_refusal = "no window";
  // The text of the window's refusal reaches the page unchanged.
  EXPECT_EQ(refusal("plugin:window|minimize"), "no window");
  // Only those four of the shell's window commands are served.
  for (const char* name : {"plugin:window|set_title", "plugin:window|Close", "window|close"})
    EXPECT_FALSE(dispatch(*desk, shell, name, "{}", [](Answer) {})) << name;
  EXPECT_EQ(window_action_word(WindowAction::ToggleMaximize), "toggle_maximize");
}

// One request to the listener, and its answer.
std::string ask_listener(int port, const std::string& request) {
  // Sends over a real socket, so the listener sees the same bytes that a browser would send.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return "no connection";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Reads until the other side closes, so this relies on the listener closing the connection after
  // each answer. A connection closed without an answer gives an empty string.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Requests without the right state must neither end the sign-in nor use it up.
TEST_F(Commands, TheLoopbackListenerTakesOnlyTheRedirectOfItsState) {
  const std::string port = value("google_loopback_start", "{\"state\":\"S\"}");
  const int p = std::stoi(port);
  // The wait blocks until the redirect comes, so it runs on a thread of its own while this one
  // plays the browser.
  auto waited = std::async(std::launch::async, [this] { return call("google_loopback_wait"); });
  std::string icon = ask_listener(p, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(icon.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << icon;
  EXPECT_NE(icon.find("Not found."), std::string::npos);
  EXPECT_NE(ask_listener(p, "GET /?state=T&code=c HTTP/1.1\r\n\r\n").find("404 Not Found"), std::string::npos);
  // Even an error is ignored under a foreign state; otherwise any local request could end the
  // sign-in.
  EXPECT_NE(ask_listener(p, "GET /?state=T&error=access_denied HTTP/1.1\r\n\r\n").find("404 Not Found"),
            std::string::npos);
  // A request this long is dropped without an answer, and the listener goes on serving.
  EXPECT_EQ(ask_listener(p, "GET /?x=" + std::string(17000, 'a') + " HTTP/1.1\r\n\r\n"), "");
  // A wait of zero just asks for the state: after all the requests above the sign-in is still
  // open.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  std::string ok = ask_listener(p, "GET /cb?state=S&code=a%2Fb HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
  EXPECT_NE(ok.find("Orvane: Google authorized. You can close this tab and go back to Orvane."), std::string::npos);
  Answer a = waited.get();
  EXPECT_TRUE(a.ok);
  // The page gets the full address as it was requested, with "%2F" left encoded, and takes the
  // code out of it itself.
  EXPECT_EQ(a.text, "\"http://127.0.0.1:" + port + "/cb?state=S&code=a%2Fb\"");
  // The finished sign-in has been used up, so a second wait has nothing to wait for.
  EXPECT_EQ(refusal("google_loopback_wait"), "no Google sign-in waiting");

  // Google's refusal under the expected state ends it too.
  const int p2 = std::stoi(value("google_loopback_start", "{\"state\":\"S2\"}"));
  auto refused = std::async(std::launch::async, [this] { return call("google_loopback_wait"); });
  EXPECT_NE(ask_listener(p2, "GET /?state=S2&error=access_denied HTTP/1.1\r\n\r\n")
                .find("Orvane: Google not authorized. You can close this tab."),
            std::string::npos);
  // For the command this is a success: the redirect arrived. That it carries an error is for the
  // page to read.
  EXPECT_TRUE(refused.get().ok);
}

TEST_F(Commands, CancelEndsAWaitingSignInAtOnce) {
  // With nothing under way, a cancel is not an error.
  EXPECT_EQ(value("google_loopback_cancel"), "null");
  value("google_loopback_start", "{\"state\":\"S\"}");
  // Each wait must hold its sign-in before the cancel comes, or the cancel
  // finds nothing waiting.
  auto until_waited_on = [this] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Polls until the other thread is really inside the wait. The limit of two minutes keeps a
    // failure from hanging the test run.
    while (!desk->google.waited_on() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return desk->google.waited_on();
  };
  auto first = std::async(std::launch::async, [this] { return call("google_loopback_wait"); });
  ASSERT_TRUE(until_waited_on());
  value("google_loopback_start", "{\"state\":\"S\"}");  // replaces the first
  EXPECT_EQ(first.get().text, "canceled");
  auto second = std::async(std::launch::async, [this] { return call("google_loopback_wait"); });
  ASSERT_TRUE(until_waited_on());
  const auto asked = std::chrono::steady_clock::now();
  value("google_loopback_cancel");
  EXPECT_EQ(second.get().text, "canceled");
  // Far inside the sign-in's own limit, and past what a loaded machine takes.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, GoogleSignIn::kLimit / 30);
}

TEST(HttpWorker, OnlyCloudHostsAreCalledAndTheirQueryNeverShows) {
  // An address may lack a path, or go on with a query or a fragment right after the host.
  for (const char* url : {"https://api.dropboxapi.com/2/files", "https://content.dropboxapi.com",
                          "https://www.googleapis.com/drive/v3?x=1", "https://api.github.com#f"})
    EXPECT_TRUE(is_cloud_address(url)) << url;
  // The comparison is strict: plain http, an explicit port even if it is the usual one, capitals
  // in the host, an unlisted host, a listed host as the beginning of a longer one, and no host at
  // all are all refused.
  for (const char* url : {"http://api.dropboxapi.com/2", "https://api.dropboxapi.com:443/2", "https://API.github.com/",
                          "https://example.com/x", "https://api.github.com.example.com/", "https://"})
    EXPECT_FALSE(is_cloud_address(url)) << url;
  auto r = http_execute_worker(HttpRequest{"GET", "https://example.com/x?token=1", {}, "", std::nullopt, false});
  ASSERT_FALSE(r.ok());
  // The message ends before the "?", so a token in the query does not get into an error text or a
  // log.
  EXPECT_EQ(r.error().text, "not a cloud address: https://example.com/x");
}

TEST(HttpWorker, TheBuiltInClientsTokenRequestGainsItsSecret) {
  const std::string token = "https://oauth2.googleapis.com/token";
  // Only the first case is completed. The others differ in one point each: a secret already given,
  // another client, a longer address, another method, or a body handed over as base64.
  struct Case {
    HttpRequest request;
    bool completed;
  } cases[] = {
      {{"POST", token, {}, "code=c&client_id=ID", std::nullopt, false}, true},
      {{"POST", token, {}, "client_id=ID&client_secret=own", std::nullopt, false}, false},
      {{"POST", token, {}, "client_id=OTHER", std::nullopt, false}, false},
      {{"POST", token + "?x", {}, "client_id=ID", std::nullopt, false}, false},
      {{"GET", token, {}, "client_id=ID", std::nullopt, false}, false},
      {{"POST", token, {}, "client_id=ID", std::string("Y2xpZW50X2lkPUlE"), false}, false},
  };
  for (auto& c : cases) {
    HttpRequest r = c.request;
    complete_token_request(r, "ID", "GOCSPX-a b/é");
    // The secret is percent-encoded before it is appended: the space becomes %20, the slash %2F,
    // and "é" the two bytes of its UTF-8 form. In the other cases the body must come out
    // untouched.
    EXPECT_EQ(r.body, c.completed ? c.request.body + "&client_secret=GOCSPX-a%20b%2F%C3%A9" : c.request.body)
        << c.request.body;
  }
}

TEST(HttpWorker, AClosedPortIsNoResponse) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port. It is read back below and closed again, which gives a
  // number on which a connection is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  const int port = ntohs(at.sin_port);
  ::close(fd);  // nobody listens there now
  WorkerSeams seams;
  // Sends connections meant for the named host and port to the loopback port instead. The address
  // itself stays an allowed one, so the request passes the host check and fails at the connection,
  // without any outside network.
  seams.connect_to = {"api.github.com:443:127.0.0.1:" + std::to_string(port)};
  auto r = http_execute_worker(HttpRequest{"GET", "https://api.github.com/x", {}, "", std::nullopt, false}, seams);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("no response: ", 0), 0u) << r.error().text;
}

TEST(HttpWorker, TheRequestReadsAsAnObjectOrAnArrayOfFourToSix) {
  // An unknown key such as "extra" is ignored, and the two optional parts default to no base64
  // body and a text response.
  auto read = [](std::string text) { return read_http_request(json::In(json::parse(text).value())); };
  auto obj = read(R"({"method":"GET","url":"u","headers":[],"body":"","extra":1})");
  ASSERT_OK(obj);
  EXPECT_FALSE(obj->binary_response);
  EXPECT_FALSE(obj->body_base64);
  EXPECT_OK(read(R"(["GET","u",[],""])"));
  EXPECT_OK(read(R"(["GET","u",[["a","b"]],"",null,true])"));
  // Three parts are too few and seven too many. In the object form the headers may be empty but
  // not absent.
  EXPECT_FALSE(read(R"(["GET","u",[]])").ok());
  EXPECT_FALSE(read(R"(["GET","u",[],"",null,true,1])").ok());
  EXPECT_FALSE(read(R"({"method":"GET","url":"u","body":""})").ok());
}

TEST_F(Commands, SessionsAreListedLatestFirstAndOnlyAgentTranscriptsAreRead) {
  const fsys::path home = path("home");
  const fsys::path projects = home / ".claude" / "projects" / "p";
  fsys::create_directories(projects);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("CLAUDE_CONFIG_DIR");
  const std::string transcript = (projects / "s.jsonl").string();
  // One complete line and the beginning of a second, as a transcript looks while its writer is
  // still at work.
  ASSERT_OK(fs::write_synced(transcript,
                             "{\"type\":\"user\",\"uuid\":\"u1\",\"message\":{\"role\":\"user\",\"content\":\"hi\"}}\n{\"type\""));
  auto session = [&](const std::string& id, int updated, const std::string& path) {
    fsys::create_directories(this->path("mirror/" + id));
    json::Value v = {{"session_id", id},   {"cwd", "/w"},          {"transcript_path", path}, {"title", nullptr},
                     {"state", "idle"},    {"started_at", 1},      {"updated_at", updated}};
    ASSERT_OK(fs::write_synced(this->path("mirror/" + id + "/session.json").string(), json::write(v)));
  };
  session("s5", 5, transcript);
  session("s9", 9, transcript);
  // This session points outside the transcript folder. It is still listed, but reading it is
  // refused further down.
  session("s7", 7, "/etc/passwd");
  // A folder without a session.json is passed over, so three sessions are counted and not four.
  fsys::create_directories(path("mirror/junk"));
  json::Value list = json::parse(value("mirror_sessions")).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["session"]["session_id"], "s9");
  EXPECT_EQ(list[1]["session"]["session_id"], "s7");
  EXPECT_EQ(list[2]["session"]["session_id"], "s5");

  json::Value read = json::parse(value("mirror_read", "{\"session\":\"s5\",\"offset\":0}")).value();
  EXPECT_EQ(read["lines"].size(), 1u);
  // The returned offset lies just after the last complete line. The unfinished line is neither
  // returned nor skipped: a later read from this offset gets it once its line end is there.
  const std::string offset = std::to_string(fs::read_file(transcript)->find('\n') + 1);
  EXPECT_EQ(read["offset"].dump(), offset);
  EXPECT_EQ(value("mirror_read", "{\"session\":\"s5\",\"offset\":" + offset + "}"),
            "{\"lines\":[],\"offset\":" + offset + "}");
  EXPECT_NE(refusal("mirror_read", "{\"session\":\"s7\",\"offset\":0}").find("transcript folder"), std::string::npos);
  // The id is used as a folder name, so one with path parts is refused for its form, before
  // anything is looked up.
  EXPECT_EQ(refusal("mirror_read", "{\"session\":\"../s5\",\"offset\":0}"), "bad session id");
  EXPECT_EQ(refusal("mirror_read", "{\"session\":\"nope\",\"offset\":0}"), "no such session");

  EXPECT_EQ(value("mirror_listen", "{\"session\":\"s5\",\"on\":true}"), "null");
  EXPECT_TRUE(fsys::exists(path("mirror/s5/listen")));
  EXPECT_EQ(value("mirror_listen", "{\"session\":\"s5\",\"on\":false}"), "null");
  // Turning it off twice is no error, although the file is gone after the first time.
  EXPECT_EQ(value("mirror_listen", "{\"session\":\"s5\",\"on\":false}"), "null");
  EXPECT_EQ(value("mirror_answer", "{\"session\":\"s5\",\"id\":\"p1\",\"allow\":true}"), "null");
  EXPECT_EQ(*fs::read_file(path("mirror/s5/permission-answer.json").string()), "{\"allow\":true,\"id\":\"p1\"}");
  refusal("mirror_reply", "{\"session\":\"gone\",\"text\":\"x\"}");
}

TEST_F(Commands, ExternalAddressesAreHttpsAndOneArgumentOfTheOpener) {
  // Besides other schemes and a capitalized one, any white space is refused, including the
  // no-break space and the line separator outside ASCII.
  for (const char* url : {"http://x", "HTTPS://x", "https://x y", "https://x\ty", "https://x\n", "https://x\u00a0",
                          "https://x\u2028"})
    EXPECT_EQ(refusal("open_external", json::write(json::Value{{"url", url}})), "only an https address can be opened")
        << url;
  const fsys::path stub = path("opener.sh");
  // The stub writes each of its arguments on a line of its own, which shows where one ends, and
  // leaves with the code in STUB_EXIT, or 0 if that is not set.
  ASSERT_OK(fs::write_synced(stub.string(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit ${STUB_EXIT:-0}\n"));
  ::chmod(stub.c_str(), 0755);
  desk->opener = stub.string();
  // The whole address arrives as one argument with "$(id)" unexpanded, so no shell has read it on
  // the way.
  EXPECT_EQ(value("open_external", "{\"url\":\"https://x/é;$(id)\"}"), "null");
  EXPECT_EQ(*fs::read_file(stub.string() + ".args"), "https://x/é;$(id)\n");
  ::setenv("STUB_EXIT", "3", 1);
  EXPECT_EQ(refusal("open_external", "{\"url\":\"https://\"}"), "the browser could not be opened (exit 3)");
  ::unsetenv("STUB_EXIT");
}

TEST_F(Commands, AutostartIsAnEntryOfTheXdgFolderAndTheQuestionIsAskedOnce) {
  ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
  desk->program = "/opt/orvane/orvane-desktop";
  EXPECT_EQ(value("autostart_get"), "false");
  // The recorded answer plays a user who says yes.
  shell.answer = true;
  const char* ask = "{\"title\":\"t\",\"message\":\"m\",\"yes\":\"Yes\",\"no\":\"No\"}";
  EXPECT_EQ(value("autostart_ask", ask), "true");
  // The first call asked and switched autostart on. The second finds the question already asked
  // and returns null without asking, so null means not asked rather than no.
  EXPECT_EQ(value("autostart_ask", ask), "null");
  EXPECT_EQ(value("autostart_get"), "true");
  EXPECT_NE(fs::read_file(autostart_file().string())->find("Exec=\"/opt/orvane/orvane-desktop\" --autostart\n"),
            std::string::npos);
  EXPECT_EQ(value("autostart_set", "{\"on\":false}"), "false");
  EXPECT_FALSE(fsys::exists(autostart_file()));
  // Switching autostart off removes the entry but keeps the mark that the question was put, so the
  // user is not asked again.
  EXPECT_EQ(value("meta_get", "{\"key\":\"autostart_asked\"}"), "true");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Commands, AnUpdateNeedsAFeedAndAnEmptySlotInstallsNothing) {
  // Nothing has been downloaded, so there is nothing to hand to the shell; its own refusal would
  // read "no installer".
  EXPECT_EQ(refusal("update_install"), "no update downloaded");
  EXPECT_EQ(value("update_check"), "null");  // no settings in this test
  EXPECT_EQ(value("desktop_info").rfind("{\"data_dir\":", 0), 0u);
  EXPECT_NE(value("desktop_info").find(",\"os\":\"linux\",\"runner\":"), std::string::npos);
}

}  // namespace
}  // namespace orvane::desktop
