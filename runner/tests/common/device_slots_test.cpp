/*
 * Exercises the lock files that give each runner process its own device slot, the lock that allows
 * one HTTP node per data folder, and the host name lookup. A claim takes the lowest free number n,
 * holds devices/n.lock and reads or creates the id in devices/n.id. The id file outlives the lock,
 * so whoever claims a slot later gets the same device id. Tests that claim again must release
 * first, or the next claim moves on to a higher number.
 */
#include "common/device_slots.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fs = std::filesystem;

// The fixed 4 is the UUID version and [89ab] the variant, so a random string of the right shape
// does not pass.
bool is_uuid_v4(const std::string& s) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

TEST(DeviceSlots, LowestFreeSlotAndItsStableId) {
  test::TempDir dir;
  fs::path data = dir.path() / "nested" / "data";
  auto first = claim_device_slot(data);
  ASSERT_OK(first) << first.error().text;
  EXPECT_EQ(first->number, 0u);
  EXPECT_TRUE(fs::exists(data / "devices" / "0.lock"));
  std::string id_text = test::read_file(data / "devices" / "0.id");
  EXPECT_EQ(id_text.size(), 36u);
  EXPECT_TRUE(is_uuid_v4(id_text)) << id_text;
  EXPECT_EQ(first->device_id, id_text);

  auto second = claim_device_slot(data);
  ASSERT_OK(second);
  EXPECT_EQ(second->number, 1u);
  EXPECT_NE(second->device_id, first->device_id);

  // Copied before the release so that the third claim can be compared with it: the number and the
  // id must both come back.
  std::string first_id = first->device_id;
  first.value().lock.release();
  second.value().lock.release();
  auto third = claim_device_slot(data);
  ASSERT_OK(third);
  EXPECT_EQ(third->number, 0u);
  EXPECT_EQ(third->device_id, first_id);
}

TEST(DeviceSlots, IdFileIsTrimmedOrReplacedWhenBlank) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "devices");
  test::write_file(dir.path() / "devices" / "0.id", "  abc \n");
  auto slot = claim_device_slot(dir.path());
  ASSERT_OK(slot);
  EXPECT_EQ(slot->device_id, "abc");
  // Frees slot 0 for the loop; while it was held, the next claim would get slot 1 and use 1.id
  // instead.
  slot.value().lock.release();

  // Bytes that are not UTF-8 count as blank too. Each round must both return a fresh id and write
  // it back to the file.
  for (std::string blank : {"", " \n\t ", "\xff\xfe"}) {
    test::write_file(dir.path() / "devices" / "0.id", blank);
    slot = claim_device_slot(dir.path());
    ASSERT_OK(slot);
    EXPECT_TRUE(is_uuid_v4(slot->device_id)) << slot->device_id;
    EXPECT_EQ(test::read_file(dir.path() / "devices" / "0.id"), slot->device_id);
    slot.value().lock.release();
  }
}

TEST(DeviceSlots, SeesASlotLockedByAnotherProgram) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "devices");
  // flock(1) holds slot 0 the way another runner would.
  std::string lock = (dir.path() / "devices" / "0.lock").string();
  std::string ready = (dir.path() / "ready").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);  // so the whole group, sleep included, ends below
    // flock runs the shell only once it has the lock, so the file "ready" proves that slot 0 is
    // taken. The lock then lasts as long as the sleep.
    execlp("flock", "flock", lock.c_str(), "sh", "-c", ("touch " + ready + "; exec sleep 30").c_str(), (char*)nullptr);
    // Reached only when flock cannot be started; _exit keeps the child from running the parent's
    // exit handlers.
    _exit(127);
  }
  // Waits at most 500 times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(ready));
  // The claim has to come before the kill, while the other process still holds slot 0.
  auto slot = claim_device_slot(dir.path());
  ::kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_OK(slot) << slot.error().text;
  EXPECT_EQ(slot->number, 1u);
}

TEST(DeviceSlots, AllSlotsHeldFailsAndLeavesNoneClaimed) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Every held slot keeps a lock file open, so the usual soft limit can be too low. The raise is
  // capped by the hard limit, hence the second read before deciding to skip.
  if (lim.rlim_cur < 1200) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 1200);
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 1100) GTEST_SKIP() << "needs 1100 open files, the limit is " << lim.rlim_cur;

  test::TempDir dir;
  std::vector<DeviceSlot> held;
  for (unsigned n = 0; n < kDeviceSlots; ++n) {
    auto s = claim_device_slot(dir.path());
    ASSERT_OK(s) << n << ": " << s.error().text;
    ASSERT_EQ(s->number, n);
    held.push_back(std::move(s).value());
  }
  auto over = claim_device_slot(dir.path());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text, "more than 1024 simultaneous orvane-runner processes");

  // Slot 700 is now the only free one, so the search must pass the held slots 0 to 699 to find it.
  held[700].lock.release();
  auto again = claim_device_slot(dir.path());
  ASSERT_OK(again);
  EXPECT_EQ(again->number, 700u);
}

TEST(DeviceSlots, FailsWithTheSystemsTextWhenDevicesCannotBeMade) {
  test::TempDir dir;
  // A regular file where the data folder should be makes it impossible to create "devices" below
  // it.
  test::write_file(dir.path() / "file", "x");
  auto s = claim_device_slot(dir.path() / "file");
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().text.empty());
}

TEST(HttpNodeLock, OneNodePerDataFolder) {
  test::TempDir dir;
  auto first = lock_http_node(dir.path() / "d");
  ASSERT_OK(first) << first.error().text;
  auto second = lock_http_node(dir.path() / "d");
  ASSERT_FALSE(second.ok());
  // rfind with position 0 tests for a prefix; the system's own text follows it and may vary.
  EXPECT_EQ(second.error().text.rfind("an HTTP MCP node is already running or cannot lock its data: ", 0), 0u)
      << second.error().text;
  first.value().release();
  EXPECT_OK(lock_http_node(dir.path() / "d"));
}

TEST(HostName, VariablesFirstThenTheCommand) {
  ::setenv("COMPUTERNAME", "  \t", 1);
  ::setenv("HOSTNAME", " box-7 \n", 1);
  EXPECT_EQ(host_name(), std::optional<std::string>("box-7"));
  ::setenv("COMPUTERNAME", " win ", 1);
  EXPECT_EQ(host_name(), std::optional<std::string>("win"));
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
  auto expected = test::run_process({"hostname"});
  // Trims the end: for "box\n" the last kept index is 2, so 3 characters stay. Blank output gives
  // npos + 1, which is 0, and so an empty name.
  std::string name = expected.out.substr(0, expected.out.find_last_not_of(" \n") + 1);
  if (expected.code == 0 && !name.empty()) {
    EXPECT_EQ(host_name(), std::optional<std::string>(name));
  }
  // Started ahead and read later, or never read: the command is waited
  // for either way, and no child is left behind.
  {
    HostNameLookup ahead;
    if (expected.code == 0 && !name.empty()) {
      EXPECT_EQ(ahead.take(), std::optional<std::string>(name));
    }
    // A result can be taken once; a second take gives nullopt.
    EXPECT_EQ(ahead.take(), std::nullopt);
  }
  { HostNameLookup unread; }
  // waitpid(-1) fails with ECHILD only when the process has no children at all, running or
  // unreaped. errno is cleared first so that an old value cannot pass for it.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace orvane::runner
