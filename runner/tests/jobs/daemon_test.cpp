/*
 * Runs the real runner program as a daemon and checks what can be seen from outside: its notify
 * messages, output files, job records, exit code and device slot. NotifySocket plays the service
 * manager and must be bound before Background starts the program, or early messages would be lost.
 * The test then waits for two recorded passes, sends SIGTERM and reads the files only once the
 * process has ended. Smaller tests cover the tick argument and a start that fails. Waiting is done
 * by polling up to a limit, so a daemon that hangs makes a test fail and not block.
 */
#include "jobs/daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <map>
#include <set>
#include <thread>

#include "base/json.h"
#include "common/device_slots.h"
#include "common/job_runs.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Without a number the tick is 300 s. A leading plus and zero are accepted, and a number too large
// for 64 bits is held at 50 years, 1576800000 s, where a suffix, a minus sign, an empty text or a
// further argument gives none.
TEST(Daemon, TickArgument) {
  // None: a wrong form, which the command line refuses with its usage.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::int64_t> seconds;
  } cases[] = {{{"daemon"}, 300},
               {{"daemon", "+60"}, 60},
               {{"daemon", "0"}, 0},
               {{"daemon", "99999999999999999999999"}, 50LL * 365 * 24 * 3600},
               {{"daemon", "5m"}, std::nullopt},
               {{"daemon", "-5"}, std::nullopt},
               {{"daemon", "abc"}, std::nullopt},
               {{"daemon", ""}, std::nullopt},
               {{"daemon", "+"}, std::nullopt},
               {{"daemon", "7", "x"}, std::nullopt}};
  for (const auto& c : cases) {
    const auto tick = daemon_tick(c.args);
    EXPECT_EQ(tick ? std::optional<std::int64_t>(tick->count()) : std::nullopt, c.seconds) << c.args.back();
  }
}

// The service manager's end of sd_notify: a datagram socket, read all the
// time as the manager does (a sender blocks once the socket's queue is full).
class NotifySocket {
 public:
  explicit NotifySocket(const fsys::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct then supplies the
    // terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind the notify socket");
    // Started last, because the thread uses the bound descriptor straight away.
    reader_ = std::thread([this] {
      while (!done_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop look at done_ again even when no message comes, so the
        // destructor's join can finish.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> hold(mu_);
        // A set keeps one copy of each text, so repeated watchdog messages do not pile up.
        seen_.insert(std::string(buf, static_cast<std::size_t>(n)));
      }
    });
  }
  ~NotifySocket() {
    // The order matters: flag, join, then close. The reader may still be polling the descriptor
    // until the join returns.
    done_ = true;
    reader_.join();
    ::close(fd_);
  }
  // The messages seen so far, once every wanted one came or the limit passed.
  std::set<std::string> wait_for(const std::set<std::string>& wanted, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(mu_);
        bool all = true;
        for (const auto& w : wanted) all = all && seen_.count(w);
        if (all || std::chrono::steady_clock::now() >= deadline) return seen_;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  const fsys::path& path() const { return path_; }

 private:
  fsys::path path_;
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::set<std::string> seen_;
  std::thread reader_;
};

// The program in the background, its output in files.
class Background {
 public:
  Background(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
             const fsys::path& out, const fsys::path& err) {
    std::vector<std::string> lines = test::child_environment(env);
    // These arrays only point into lines and argv, which must stay unchanged until the spawn call
    // returns. Both end with a null pointer, as the call requires.
    std::vector<char*> envp, args;
    for (auto& s : lines) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // No PATH search is made, so the first argument must be a path to the program. The error comes
    // back as the return value and not in errno.
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  // Ends and reaps a child that is still running, for instance when an assertion left the test
  // early.
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // To be called only before wait() has given a code; after that pid_ no longer names the child.
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit code, or none when it did not end within the limit.
  std::optional<int> wait(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its number may be given to another process, so the destructor
        // must not signal it.
        pid_ = -1;
        // A death by signal is given as 128 plus its number, so SIGTERM without a handler would
        // show as 143 and not 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

bool eventually(const std::function<bool()>& test, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last try after the limit, in case the condition came true during the final sleep.
  return test();
}

TEST(Daemon, TicksRecordsItsJobsTalksToTheServiceManagerAndStopsOnSigterm) {
  test::TempDir dir;
  fsys::path data = dir.path() / "D";
  fsys::create_directories(data);
  // An array is not a valid configuration for this job, so it fails on each pass without any
  // network, and the failed runs give the test something to count.
  test::write_file(data / "sentry.json", "[]");
  NotifySocket notify(dir.path() / "notify.sock");

  // The tick is one second and the watchdog interval 200000 µs, 0.2 s, so both show up quickly.
  // The variables without a value are taken out of the child's environment, so settings of the
  // machine running the tests cannot switch on other jobs.
  Background daemon({test::runner_program(), "daemon", "1"},
                    {{"ORVANE_DATA_DIR", data.string()},
                     {"NOTIFY_SOCKET", notify.path().string()},
                     {"WATCHDOG_USEC", "200000"},
                     {"WATCHDOG_PID", std::nullopt},
                     {"QOR_STAVEL_APP_ID", std::nullopt},
                     {"ORVANE_SENTRY_TOKEN", std::nullopt},
                     {"ORVANE_POSTHOG_KEY", std::nullopt},
                     {"ORVANE_INSTALL_ROOT", (dir.path() / "no-root").string()}},
                    dir.path() / "out", dir.path() / "err");

  auto seen = notify.wait_for({"READY=1", "WATCHDOG=1"}, 30s);
  EXPECT_TRUE(seen.count("READY=1"));
  EXPECT_TRUE(seen.count("WATCHDOG=1"));
  // Two ticks: the second pass was recorded over the first.
  EXPECT_TRUE(eventually([&] { return read_job_runs(data)["sentry"].size() >= 2; }, 30s));

  daemon.signal(SIGTERM);
  auto code = daemon.wait(30s);
  ASSERT_TRUE(code) << "the daemon did not stop on SIGTERM";
  EXPECT_EQ(*code, 0);

  std::string err = test::read_file(dir.path() / "err");
  std::string device = test::read_file(data / "devices" / "0.id");
  // rfind with position 0 matches only at the very start, so these two lines must come first while
  // later output stays free.
  EXPECT_EQ(err.rfind("orvane-runner: daemon, tick every 1 s, device " + device + "\n"
                      "orvane-runner: orvane-runner 0.37.0 (qor-stavel 2.3.0); daemon jobs: none (no QOR_STAVEL_APP_ID)\n",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("job sentry: FAILED " + (data / "sentry.json").string() + ": invalid length 0"),
            std::string::npos);
  EXPECT_NE(err.find("orvane-runner: daemon stopped\n"), std::string::npos) << err;
  // Every tick runs the code tasks; this folder has none.
  EXPECT_EQ(test::read_file(dir.path() / "out").rfind("no code task due\nno code task due\n", 0), 0u);
  auto runs = read_job_runs(data)["sentry"];
  // Stops here if nothing was recorded, as the next line reads the first entry.
  ASSERT_FALSE(runs.empty());
  EXPECT_FALSE(runs[0].ok);
  EXPECT_FALSE(fsys::exists(data / "job-runs.json.tmp"));

  json::Value health = json::parse(test::read_file(data / "daemon-health.json")).value();
  EXPECT_EQ(health["version"], "0.37.0");

  // The reader thread may take the last datagram from the socket only after the daemon has exited,
  // so this waits as well.
  EXPECT_TRUE(notify.wait_for({"STOPPING=1"}, 30s).count("STOPPING=1"));

  auto slot = claim_device_slot(data);  // the daemon's slot is free again
  ASSERT_OK(slot);
  // Number 0 is the slot whose id file was read above; getting it again shows that the daemon no
  // longer holds it.
  EXPECT_EQ(slot->number, 0u);
}

TEST(Daemon, AStartFailureEndsWithItsError) {
  test::TempDir dir;
  // A regular file stands where the data folder should be, so the daemon cannot set itself up
  // there.
  test::write_file(dir.path() / "file", "x");
  auto r = test::run_process({test::runner_program(), "daemon", "1"},
                             {{"ORVANE_DATA_DIR", (dir.path() / "file").string()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace orvane::runner
