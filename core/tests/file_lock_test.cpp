/*
 * Exercises an advisory lock on a file from two sides: through FileLock in this process and
 * through the flock command in a child process. Each test gets a fresh directory and lock path
 * from the fixture, takes locks on that path, then asks the child whether a shared or exclusive
 * lock is still to be had. A failed open is an error, while a busy lock is a success holding an
 * empty optional, so the tests look at both layers.
 */
#include "log/file_lock.h"
#include "support/ok.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time from sharing a lock file.
    dir_ = fs::temp_directory_path() / ("orvane-lock-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "x.lock").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Asks /usr/bin/flock, another process, whether it could take the lock now.
  bool other_process_can_lock(const char* mode) {
    std::string cmd = std::string("flock -n ") + mode + " '" + path_ + "' true";
    int rc = std::system(cmd.c_str());
    // Any nonzero exit counts as "no", so the shell failing to start flock reads the same as a
    // held lock.
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(FileLockTest, CreatesWithoutTruncatingAndConflictsAsFlockDoes) {
  {
    std::FILE* f = std::fopen(path_.c_str(), "w");
    std::fputs("keep", f);
    std::fclose(f);
  }
  auto ex = FileLock::acquire(path_, LockMode::Exclusive);
  ASSERT_TRUE(ex.ok()) << ex.error().message();
  EXPECT_EQ(fs::file_size(path_), 4u);

  // Inside the process: a second open file conflicts like another process.
  auto again = FileLock::try_acquire(path_, LockMode::Shared);
  ASSERT_OK(again);
  EXPECT_FALSE(again.value().has_value());
  EXPECT_FALSE(other_process_can_lock("-s"));

  ex.value().release();
  EXPECT_FALSE(ex.value().held());
  EXPECT_TRUE(other_process_can_lock("-x"));
}

TEST_F(FileLockTest, SharedLocksCoexistAndKeepExclusiveOut) {
  auto a = FileLock::acquire(path_, LockMode::Shared);
  auto b = FileLock::try_acquire(path_, LockMode::Shared);
  ASSERT_OK(a);
  ASSERT_OK(b);
  ASSERT_TRUE(b.value().has_value());
  EXPECT_TRUE(other_process_can_lock("-s"));
  EXPECT_FALSE(other_process_can_lock("-x"));
  auto c = FileLock::try_acquire(path_, LockMode::Exclusive);
  ASSERT_OK(c);
  EXPECT_FALSE(c.value().has_value());
}

TEST_F(FileLockTest, MovedLockStaysHeldAndEndsWithItsLastOwner) {
  std::optional<FileLock> outer;
  {
    auto l = FileLock::acquire(path_, LockMode::Exclusive);
    ASSERT_OK(l);
    // The moved-from lock dies at the end of this block; its destructor must not unlock what outer
    // now owns.
    outer.emplace(std::move(l.value()));
  }
  EXPECT_TRUE(outer->held());
  EXPECT_FALSE(other_process_can_lock("-x"));
  outer.reset();
  EXPECT_TRUE(other_process_can_lock("-x"));
}

TEST_F(FileLockTest, WaitsForAnotherProcessToLetGo) {
  // The other process holds the lock for a moment; acquire must wait it out.
  std::string cmd = "flock -x '" + path_ + "' sleep 1 & sleep 0.3";
  // The shell returns after 0.3 s while its background child holds the lock for about 1 s, so the
  // try below falls inside that window.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto busy = FileLock::try_acquire(path_, LockMode::Shared);
  ASSERT_OK(busy);
  EXPECT_FALSE(busy.value().has_value());
  auto l = FileLock::acquire(path_, LockMode::Shared);
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_TRUE(l.value().held());
}

TEST_F(FileLockTest, UnopenableLockFileIsAnError) {
  std::string bad = (dir_ / "missing" / "x.lock").string();
  auto l = FileLock::acquire(bad, LockMode::Exclusive);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().kind(), ErrorKind::Journal);
  EXPECT_EQ(l.error().message(), "journal: No such file or directory");
  fs::create_directories(dir_ / "adir");
  // A directory in place of the lock file must give an error, not the empty optional that means
  // busy.
  auto t = FileLock::try_acquire((dir_ / "adir").string(), LockMode::Exclusive);
  EXPECT_FALSE(t.ok());
}

}  // namespace
}  // namespace orvane
