/*
 * Tests how the pinned program is fetched, verified, installed and run, with a local server as the
 * release host. Some tests start the runner executable and judge its exit code and output; others
 * call the run functions in this process, often with /bin/sh in the program's place when just the
 * process handling matters. One test joins the parts: an installed program reads a release from
 * this process's store over a socket. The last ties the packed archive to the digests the runner
 * carries. ORVANE_BIN must be set, and the release origin is passed in an environment variable.
 */
#include "delivery/pinned_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "delivery/instance_files.h"
#include "delivery/store_socket.h"
#include "support/test_store.h"
#include "support/ok.h"
#include "test_support.h"

namespace orvane::runner::delivery {
namespace {

namespace fsys = std::filesystem;
using test::LoopbackServer;

constexpr const char* kArchiveName = "qor-stavel-v2.3.0-x86_64-unknown-linux-gnu.tar.gz";

std::string bin_dir() { return std::getenv("ORVANE_BIN"); }

// Overwrites whatever stands at the path, which lets tests swap an installed program for a script.
// The mode is set afterwards because a newly written file is not executable by default.
void write_script(const fsys::path& path, const std::string& body) {
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// The release origin: the archive's address redirects to where the bytes
// are, as the code host's downloads do; every request is kept.
struct ReleaseHost {
  // Guards archive and requests, which the server's handlers and the test both use.
  std::mutex lock;
  std::string archive = test::read_file(QOR_STAVEL_ARCHIVE);
  std::vector<std::pair<std::string, std::string>> requests;  // path, User-Agent
  // Last, so it is stopped first: its handlers use the members above.
  LoopbackServer srv;

  ReleaseHost() {
    srv.server().Get(R"(/o/q/releases/download/v2\.3\.0/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.status = 302;
      // The address has no host, so the client must resolve it against the one it just asked.
      res.set_header("Location", "/files/" + req.matches[1].str());
    });
    srv.server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      // keep() takes the same non-recursive mutex, so it has to finish before the guard below is
      // made; the other order would deadlock.
      keep(req);
      std::lock_guard g(lock);
      if (req.matches[1] != kArchiveName) {
        res.status = 404;
        return;
      }
      res.set_content(archive, "application/gzip");
    });
    // An origin whose release is gone.
    srv.server().Get("/o/gone/releases/download/v2.3.0/" + std::string(kArchiveName),
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    srv.start();
  }
  void keep(const httplib::Request& req) {
    std::lock_guard g(lock);
    requests.emplace_back(req.path, req.get_header_value("User-Agent"));
  }
  std::size_t count() {
    std::lock_guard g(lock);
    return requests.size();
  }
  std::string origin() { return srv.url("/o/q"); }
};

// Runs the runner's qor-stavel command as a child process with args appended unchanged. The data
// folder and the release origin reach it through the environment, so neither shows up in the
// command line under test. The child gets 30 seconds.
test::ProcessResult runner(const fsys::path& data, ReleaseHost& host, const std::vector<std::string>& args,
                           const fsys::path& cwd = {}) {
  std::vector<std::string> argv{test::runner_program(), "qor-stavel"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv, {{"ORVANE_DATA_DIR", data.string()}, {kReleaseOriginVariable, host.origin()}},
                           std::chrono::seconds(30), cwd);
}

// Tells whether an install left its temporary folder behind. The bin folder must exist, since the
// directory iterator throws otherwise; rfind from position 0 is a test for the prefix.
bool install_folder_left(const fsys::path& data) {
  for (const auto& e : fsys::directory_iterator(data / "qor-stavel" / "bin"))
    if (e.path().filename().string().rfind(".install-", 0) == 0) return true;
  return false;
}

TEST(PinnedProgram, InstalledFromThePinnedArchiveAndKeptOnlyAsBuilt) {
  test::TempDir dir;
  const fsys::path data = dir.path() / "D";
  const fsys::path program = data / "qor-stavel" / "bin" / "qor-stavel";
  ReleaseHost host;

  auto r = runner(data, host, {"--version"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "qor-stavel 2.3.0\n");
  EXPECT_EQ(r.err, "");
  // An assertion that ends the test, because the next checks index both requests.
  ASSERT_EQ(host.count(), 2u) << "one GET of the archive and its redirect";
  const std::string archive_path = std::string("/o/q/releases/download/v2.3.0/") + kArchiveName;
  EXPECT_EQ(host.requests[0], std::make_pair(archive_path, std::string("orvane-runner/0.37.0")));
  EXPECT_EQ(host.requests[1], std::make_pair(std::string("/files/") + kArchiveName, std::string("orvane-runner/0.37.0")));
  const std::string installed = test::read_file(program);
  EXPECT_EQ(installed, test::read_file(bin_dir() + "/qor-stavel")) << "the package's own program";
  EXPECT_FALSE(install_folder_left(data));

  // In place and unchanged: nothing is fetched again.
  r = runner(data, host, {"--version"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(host.count(), 2u);

  // A changed file, or another program placed there by hand that even
  // answers a version of the same major, is replaced before the run.
  for (std::string hand : {"append", "script"}) {
    // A byte added to the end of an executable normally does not stop it from running, so asking
    // this file for its version would not reveal the change; comparing its contents does.
    if (hand == "append") test::write_file(program, installed + "x");
    else write_script(program, "echo qor-stavel 2.9.0");
    std::size_t before = host.count();
    r = runner(data, host, {"--version"});
    EXPECT_EQ(r.code, 0) << hand << ": " << r.err;
    EXPECT_EQ(r.out, "qor-stavel 2.3.0\n") << hand;
    // Each repair is a full download again: the archive's address and the redirect's target.
    EXPECT_EQ(host.count(), before + 2) << hand;
    EXPECT_EQ(test::read_file(program), installed) << hand;
  }

  // An archive with one byte changed installs nothing: the old file stays.
  write_script(program, "echo qor-stavel 2.9.0");
  const std::string hand_placed = test::read_file(program);
  {
    std::lock_guard g(host.lock);
    // Flips a single bit and keeps the length, so a size check would not notice. The lock is
    // needed because the handler reads the same string.
    host.archive[host.archive.size() / 2] ^= 0x01;
  }
  r = runner(data, host, {"--version"});
  EXPECT_EQ(r.code, 2);
  // The script placed by hand would have printed "qor-stavel 2.9.0"; empty output shows it was not
  // run after the failed install.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("orvane-runner: qor-stavel: ") + kArchiveName +
                       ": not the archive config/qor-stavel-archives pins; nothing installed\n");
  EXPECT_EQ(test::read_file(program), hand_placed);
  EXPECT_FALSE(install_folder_left(data));
}

TEST(PinnedProgram, DownloadFailuresNameTheAddress) {
  test::TempDir dir;
  ReleaseHost host;
  const std::string address = host.origin() + "/releases/download/v2.3.0/" + kArchiveName;
  {
    std::lock_guard g(host.lock);
    host.archive.clear();
  }
  // The origin is given with a trailing slash, yet the address in the expected message has a
  // single slash before "releases": the slash is not doubled when the address is built.
  auto r = test::run_process({test::runner_program(), "qor-stavel", "--version"},
                             {{"ORVANE_DATA_DIR", (dir.path() / "D").string()},
                              {kReleaseOriginVariable, host.srv.url("/o/gone/")}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "orvane-runner: qor-stavel: " + host.srv.url("/o/gone/releases/download/v2.3.0/") + kArchiveName +
                       ": HTTP 404\n");
  EXPECT_FALSE(fsys::exists(dir.path() / "D" / "qor-stavel" / "bin" / "qor-stavel"));
}

// The pass-through: the rest of the command line as given, the runner's
// current folder, and the program's own exit code.
TEST(PinnedProgram, PassThroughRunsInTheCurrentFolderWithItsExitCode) {
  test::TempDir dir;
  const fsys::path data = dir.path() / "D";
  ReleaseHost host;
  fsys::create_directories(dir.path() / "work" / "cfg");
  test::write_file(dir.path() / "work" / "cfg" / "config.toml", "schema = 1\n");
  test::write_file(dir.path() / "work" / "cfg" / "config.instance.toml", "");
  // The --file path is relative and resolves from the work folder, which is passed as the child's
  // current folder.
  auto r = runner(data, host, {"doctor", "--json", "--file", "cfg/config.toml", "--host", "h"}, dir.path() / "work");
  EXPECT_EQ(r.code, 1) << r.err;  // the configuration is not valid: the program's own 1
  EXPECT_NE(r.out.find("\"state\":\"invalid\""), std::string::npos) << r.out;

  r = runner(data, host, {"no-such-command"});
  EXPECT_EQ(r.code, 2);
  // Exit code 2 is also what a failed install gives, so the start of stderr is what tells that the
  // program itself answered. It carries no "orvane-runner:" prefix.
  EXPECT_EQ(r.err.rfind("usage: qor-stavel", 0), 0u) << r.err;
}

// A bridge run end to end: installed in this process, handed the store
// token as the jobs hand it, it reads the release in flight through this process's socket from
// the instance files the runner writes.
TEST(PinnedProgram, ABridgeRunReachesTheTrackerThroughTheStoreSocket) {
  test::TempDir dir;
  const fsys::path data = dir.path() / "D";
  ReleaseHost host;
  testing::TestStore t{"dev-test"};
  // The items go in before the store is moved into its handle below. The release is linked to
  // "proj", the same id the instance files name as their project.
  t.item("proj", "project");
  t.item("rel-1", "release", {{"title", "Release web v1.2.0"}, {"project/proj", true}});
  StoreHandle store(std::move(t.store));
  std::ostringstream err;
  auto socket = StoreSocket::start(store, data, store_socket_token(), err);
  // Starting can succeed and still hold no socket, so both are checked.
  ASSERT_TRUE(socket.ok() && socket->has_value()) << err.str();
  const std::string configuration =
      "schema = 1\n[product]\nname = \"web\"\n[tracker]\nkind = \"orvane\"\n[release]\nangles = []\n"
      "[review]\nangles = []\n";
  const std::string settings =
      "schema = 1\n[owner]\ntracker_user = \"ada\"\n[product]\nrepository = \"o/r\"\n"
      "[tracker]\nservice_identity = \"qor-stavel\"\nteam = \"Core\"\n";
  // Uses the same data folder as the socket above. The settings passed in name neither project nor
  // socket; both are added to the [tracker] table on writing, and that is how the program finds
  // its way back to this process.
  ASSERT_OK(write_project_instance(data, "PFX", "proj", configuration, settings));
  auto config = project_config_path(data, "PFX");
  ASSERT_OK(config);

  ::setenv(kReleaseOriginVariable, host.origin().c_str(), 1);
  const EnvPairs token{{kStoreTokenVariable, store_socket_token()}};
  auto run = run_pinned_program(data, {"release", "status", "--json", "--file", config->string()}, token);
  ::unsetenv(kReleaseOriginVariable);
  ASSERT_OK(run);
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  // v1.2.0 occurs nowhere in the test's data but in the title of rel-1.
  EXPECT_EQ(run->stdout_text, R"({"in_flight":true,"release":"rel-1","version":"v1.2.0"})" "\n");
  EXPECT_EQ(host.count(), 2u);

  // Another token: the tracker refuses, exit 2.
  run = run_pinned_program(data, {"release", "status", "--json", "--file", config->string()},
                           {{kStoreTokenVariable, store_socket_token()}, {kStoreTokenVariable, "forged"}});
  // The token variable is given twice and the later value, "forged", is the one the program gets.
  // The run still counts as ok: a non-zero exit is a result, not an error.
  ASSERT_OK(run);
  EXPECT_EQ(run->exit_code, 2);
  EXPECT_EQ(run->stderr_text, "the tracker refused release_in_flight: the store token is missing or wrong\n");
}

TEST(PinnedProgram, ExitCodesOfAnInheritingRun) {
  test::TempDir dir;
  // Exit codes pass through unchanged from 0 to 255. A program ended by a signal gives a flat 1,
  // whichever signal it was, not the shell's 128 plus the signal number.
  for (auto [script, want] : std::vector<std::pair<std::string, int>>{
           {"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -KILL $$", 1}, {"kill -TERM $$", 1}}) {
    auto code = run_inheriting(ProgramCommand{"/bin/sh", {"-c", script}, dir.path(), {}});
    ASSERT_OK(code) << script;
    EXPECT_EQ(*code, want) << script;
  }
  // A program that cannot be started has no exit code, so this is an error that carries the path
  // and the system's text.
  auto missing = run_inheriting(ProgramCommand{dir.path() / "none", {}, {}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, (dir.path() / "none").string() + ": No such file or directory");
}

TEST(PinnedProgram, ATimeLimitEndsTheWholeGroup) {
  test::TempDir dir;
  const fsys::path pid_file = dir.path() / "pid";
  const auto start = std::chrono::steady_clock::now();
  // The shell puts a sleep in the background, stores its process id from $! and waits, so two
  // processes are alive when the one-second limit strikes.
  auto run = run_program(ProgramCommand{"/bin/sh", {"-c", "sleep 30 & echo $! > " + pid_file.string() + "; wait"}, {}, {}},
                         std::chrono::seconds(1));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().text, "/bin/sh: timed out after 1 s");
  // Ten seconds leaves room for a slow machine but stays far below the sleep's 30. The sleep
  // inherits the shell's output, so a reader waiting for its end could hang that long if the shell
  // alone were killed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The program's own child went with it.
  const std::string pid = test::read_file(pid_file);
  // echo ended the id with a newline, which must not become part of the path.
  const fsys::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string stat = fsys::exists(proc / "stat") ? test::read_file(proc / "stat") : "";
    // A killed process can stay as a zombie until its new parent collects it, and that counts as
    // gone. In the stat file the state letter follows the name's closing parenthesis. The loop
    // allows about two seconds: 100 rounds of 20 ms.
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the background sleep outlived the limit";
}

TEST(PinnedProgram, CommandEnvironmentAndCapturedOutput) {
  test::TempDir dir;
  const fsys::path data = dir.path() / "D";
  // The order must match the pointers in given below, which are paired with these names by index.
  const char* vars[] = {"QOR_STAVEL_APP_PRIVATE_KEY_PATH", "QOR_STAVEL_APP_PRIVATE_KEY", "QOR_STAVEL_QUEUE_TOKEN"};
  struct Case {
    // No value means the variable is unset for the case; among the wanted values it means the
    // child must not have it.
    std::optional<std::string> key_path, key, queue;
    std::optional<std::string> want_key_path, want_queue;
  };
  // With neither path nor key, the default path is filled in, and a path of blanks counts as none.
  // A key given directly suppresses the default, so the third case has no path at all. A path that
  // was set is kept even beside a key.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "/etc/orvane/qor-stavel-app.pem", std::nullopt},
      {" \t", std::nullopt, std::nullopt, "/etc/orvane/qor-stavel-app.pem", std::nullopt},
      {std::nullopt, "PEM", "tok", std::nullopt, "tok"},
      {"/k.pem", "PEM", std::nullopt, "/k.pem", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string>* given[] = {&c.key_path, &c.key, &c.queue};
    for (int i = 0; i < 3; ++i) {
      if (*given[i]) ::setenv(vars[i], (*given[i])->c_str(), 1);
      else ::unsetenv(vars[i]);
    }
    auto command = pinned_program_command("/bin/sh", data);
    ASSERT_OK(command);
    // The shell takes the program's place, so its output shows the folder and environment the real
    // one would get. pwd comes first, which gives every line of env a newline before it for the
    // searches below.
    command->args = {"-c", "pwd; env"};
    command->env.emplace_back("USER", "first");
    command->env.emplace_back("USER", "second");
    auto run = run_program(*command, std::chrono::seconds(10));
    ASSERT_OK(run);
    EXPECT_EQ(run->exit_code, 0);
    const std::string& out = run->stdout_text;
    EXPECT_EQ(out.rfind((data / "qor-stavel").string() + "\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nXDG_STATE_HOME=" + (data / "qor-stavel" / "state").string() + "\n"), std::string::npos);
    EXPECT_TRUE(fsys::is_directory(data / "qor-stavel" / "state"));
    // When a name is listed twice, the later entry wins and the child sees it once.
    EXPECT_NE(out.find("\nUSER=second\n"), std::string::npos);
    EXPECT_EQ(out.find("USER=first"), std::string::npos);
    // The leading newline keeps a name from matching the tail of a longer one, and the "=" keeps
    // it from matching a longer name's start. The 2 added to the name's length skips exactly these
    // two characters.
    auto value_of = [&](const std::string& name) -> std::optional<std::string> {
      auto at = out.find("\n" + name + "=");
      if (at == std::string::npos) return std::nullopt;
      at += name.size() + 2;
      return out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_EQ(value_of("QOR_STAVEL_APP_PRIVATE_KEY_PATH"), c.want_key_path);
    EXPECT_EQ(value_of("QOR_STAVEL_QUEUE_TOKEN"), c.want_queue);
  }
  // The variables belong to the whole test process and would otherwise leak into later tests.
  for (const char* v : vars) ::unsetenv(v);

  // Octal 377 and 300 are the bytes FF and C0, neither of which can occur in UTF-8. Each becomes
  // one U+FFFD in its own stream, and the exit code 3 is kept.
  auto run = run_program(ProgramCommand{"/bin/sh", {"-c", "printf 'a\\377b'; printf 'e\\300' >&2; exit 3"}, {}, {}},
                         std::chrono::seconds(10));
  ASSERT_OK(run);
  EXPECT_EQ(run->exit_code, 3);
  // The literal is split because a hex escape takes as many digits as follow, and b is one.
  EXPECT_EQ(run->stdout_text, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(run->stderr_text, "e\xEF\xBF\xBD");
  run = run_program(ProgramCommand{"/bin/sh", {"-c", "kill -KILL $$"}, {}, {}}, std::chrono::seconds(10));
  ASSERT_OK(run);
  // Unlike run_inheriting, which gives 1 here, a captured run reports a death by signal as no exit
  // code.
  EXPECT_EQ(run->exit_code, std::nullopt);
}

TEST(PinnedProgram, VersionAnswers) {
  test::TempDir dir;
  const fsys::path p = dir.path() / "prog";
  // The answer is trimmed at both ends, then "qor-stavel" and one space are taken off, so a second
  // space stays in the result. A failing exit, another name or a byte that is not UTF-8 gives no
  // version. 3.1.0 is returned as it is: nothing here compares it with the pinned version.
  for (auto [body, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"echo '  qor-stavel 3.1.0  '", "3.1.0"},
           {"echo 'qor-stavel  2.3.0'", " 2.3.0"},
           {"echo 'qor-stavel 2.3.0'; exit 1", std::nullopt},
           {"echo 'other 2.3.0'", std::nullopt},
           {"printf 'qor-stavel 2.3.0\\377'", std::nullopt},
       }) {
    write_script(p, body);
    EXPECT_EQ(pinned_program_version(p), want) << body;
  }
  EXPECT_EQ(pinned_program_version(dir.path() / "none"), std::nullopt);
}

// The build's pack: the same program always gives the same bytes, with no
// owner, time or name of the machine that packed it.
TEST(PinnedArchive, PackedReproduciblyAndOnlyOfThePinnedVersion) {
  test::TempDir dir;
  const std::string script = QOR_STAVEL_PACK_SCRIPT;
  const std::string program = bin_dir() + "/qor-stavel";
  // Two separate output folders, so the second pack cannot simply find the first one's file.
  for (const char* out : {"a", "b"}) {
    auto r = test::run_process({"sh", script, program, "x86_64-unknown-linux-gnu", (dir.path() / out).string()});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const std::string a = test::read_file(dir.path() / "a" / kArchiveName);
  EXPECT_EQ(a, test::read_file(dir.path() / "b" / kArchiveName));
  EXPECT_EQ(a, test::read_file(QOR_STAVEL_ARCHIVE)) << "the build's own archive is this pack";
  // Digest, two spaces and file name, the line format sha256sum writes.
  const std::string line = digest::sha256_hex(a) + "  " + kArchiveName + "\n";
  EXPECT_EQ(test::read_file(dir.path() / "a" / "config" / "qor-stavel-archives"), line);
  EXPECT_EQ(std::string(kPinnedArchives), line) << "the runner pins the archive built";
  EXPECT_EQ(std::string(kPinnedProgramDigest), digest::sha256_hex(test::read_file(program)));
  // A gzip header has ten fixed bytes, and the checks below index into it.
  ASSERT_GE(a.size(), 10u);
  // Byte 3 holds the flags, and bit 0x08 says that a file name follows the header.
  EXPECT_EQ(a[3] & 0x08, 0) << "gzip kept a file name";
  // Bytes 4 to 7 are the modification time; zero means none is recorded.
  EXPECT_EQ(a.substr(4, 4), std::string(4, '\0')) << "gzip kept a time";
  // Numeric owners print as 0/0 whatever names the machine has for them, and the full time shows
  // the seconds.
  auto listing = test::run_process({"tar", "--numeric-owner", "--full-time", "-tvzf", (dir.path() / "a" / kArchiveName).string()});
  ASSERT_EQ(listing.code, 0) << listing.err;
  // Sorted names, owner 0/0, the epoch as their time.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < listing.out.size();) {
    std::size_t nl = listing.out.find('\n', at);
    lines.push_back(listing.out.substr(at, nl - at));
    // Counts on tar ending each line with a newline, the last one included.
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << listing.out;
  EXPECT_TRUE(lines[0].ends_with(" qor-stavel-v2.3.0-x86_64-unknown-linux-gnu/")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" qor-stavel-v2.3.0-x86_64-unknown-linux-gnu/qor-stavel")) << lines[1];
  for (const std::string& l : lines) {
    EXPECT_NE(l.find(" 0/0 "), std::string::npos) << l;
    EXPECT_NE(l.find(" 1970-01-01 00:00:00 "), std::string::npos) << l;
  }

  // The pack runs the program it is given and compares the answer, so a script that says 2.3.1 is
  // enough to be refused, and no archive appears in the output folder.
  write_script(dir.path() / "other", "echo qor-stavel 2.3.1");
  auto r = test::run_process({"sh", script, (dir.path() / "other").string(), "x86_64-unknown-linux-gnu",
                              (dir.path() / "c").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("answers \"qor-stavel 2.3.1\", not \"qor-stavel 2.3.0\""), std::string::npos) << r.err;
  EXPECT_FALSE(fsys::exists(dir.path() / "c" / kArchiveName));
}

}  // namespace
}  // namespace orvane::runner::delivery
