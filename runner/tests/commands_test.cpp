// The command line, run as the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "commands.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

using test::run_process;
using test::runner_program;

// The program ends the usage text with a newline, and the tests compare the whole of stderr.
const std::string kUsageLine = std::string(kUsage) + "\n";

// Runs the real program and collects its exit code and both outputs. `args` is taken by value
// because the program's path is put in front of it.
test::ProcessResult run(std::vector<std::string> args, const std::filesystem::path& data = {}) {
  args.insert(args.begin(), runner_program());
  std::map<std::string, std::optional<std::string>> env;
  if (!data.empty()) env["ORVANE_DATA_DIR"] = data.string();
  // Given no value, so that an address set in the environment of whoever runs the tests cannot
  // reach the program. The bare `serve` case below expects the error for a missing one.
  env["ORVANE_MCP_PUBLIC_URL"] = std::nullopt;
  return run_process(args, env);
}

TEST(Commands, VersionLine) {
  // The third form shows that words after the flag are ignored.
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"version"}, {"--version", "extra"}}) {
    auto r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "orvane-runner 0.37.0 (qor-stavel 2.3.0)\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Commands, WrongFormsPrintTheUsageAndExit2) {
  test::TempDir dir;
  // Covers no word at all, unknown words, wrong case, an empty word, and commands with arguments
  // missing or left over.
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"ADD"}, {"jobs2"}, {""}, {"--help"}, {"add"}, {"import"}, {"import", "f.json", "--as"},
           {"import", "f.json", "x", "p"}, {"import", "f.json", "--as", "p", "more"}, {"mcp-handover-check2"}}) {
    // The path names a folder that nobody has created, so its absence after the loop shows that
    // the forms were refused before the store was opened.
    auto r = run(args, dir.path() / "data");
    EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(r.err, kUsageLine);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << "a usage error touched the data folder";
}

// A tick of 0 would tick back to back: `serve` refuses it as a wrong form,
// before anything else is read or touched.
TEST(Commands, ServeRefusesATickUnderOneSecond) {
  test::TempDir dir;
  // Three spellings of zero: the refusal has to go by the parsed value, not by the text "0".
  for (const char* tick : {"0", "+0", "000"}) {
    auto r = run({"serve", "--public", "127.0.0.1:1", "--tick", tick}, dir.path() / "data");
    EXPECT_EQ(r.code, 2) << tick;
    EXPECT_EQ(r.err, kUsageLine) << tick;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

TEST(Commands, BuiltWordsFailWithTheirOwnErrors) {
  // import, mirror, sync, the cloud commands and the HTTP node are built:
  // their own failures, never "not available".
  test::TempDir dir;
  // Each pair is a command line and the whole of stderr it must give.
  for (auto [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"sync"}, "error: no cloud connected: orvane-runner dropbox connect, or orvane-runner google-drive connect\n"},
           {{"dropbox", "sync"}, "error: usage: orvane-runner dropbox <connect [callback_url] [--replace] | disconnect>\n"},
           {{"google-drive", "forget", "now"},
            "error: usage: orvane-runner google-drive <connect [--replace] [--port N] | forget>\n"},
           {{"mirror"}, "error: usage: orvane-runner mirror hook <Event> | mirror install [--data <dir>]\n"},
           {{"import", "no-such.json"}, "error: no-such.json: No such file or directory\n"},
           {{"import", "no-such.json", "--as", "p"}, "error: no-such.json: No such file or directory\n"},
           {{"serve"}, "error: ORVANE_MCP_PUBLIC_URL is required (the https address at which the assistant's web "
                       "client reaches this server)\n"},
           {{"serve-local", "--local"}, "error: usage: serve-local [--local <loopback-address> | --parent-stdin]\n"}}) {
    auto r = run(args, dir.path() / "data");
    // A known command that fails exits with 1, even where its message is its own usage text. Exit
    // code 2 goes with the general usage line tested above.
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, err);
  }
}

// Holds a device slot's lock from another program, as a second runner
// would, until the object ends.
class HeldSlot {
 public:
  // Starts `flock` in a child and waits until it reports that the lock is taken. Check held()
  // before relying on it, because the constructor gives no other sign of failure.
  explicit HeldSlot(const std::filesystem::path& lock) {
    std::string ready = lock.string() + ".ready";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // so the whole group, sleep included, ends below
      // `flock` runs the shell only once it has the lock, so the ready file cannot appear too
      // early. The sleep then keeps the lock for at most 30 seconds, even if the destructor never
      // runs.
      execlp("flock", "flock", lock.c_str(), "sh", "-c", ("touch " + ready + "; exec sleep 30").c_str(),
             (char*)nullptr);
      // Reached only if `flock` could not be started. Without it the child would go on as a second
      // copy of the test program.
      _exit(127);
    }
    // Looks every 10 ms up to 500 times, about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) usleep(10000);
    held_ = std::filesystem::exists(ready);
  }
  ~HeldSlot() {
    // After a failed fork pid_ is -1, and the negated value would aim the signal at process 1. For
    // a real child the negative number means its whole group, which matters because the sleep
    // inherits the lock and would keep it if only `flock` died.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      // Reaps the child, so no zombie is left behind.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(Commands, AddAndListUnderTheProcessesSlot) {
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "D";

  auto r = run({"list"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "an empty store lists nothing";

  r = run({"add", "buy", "milk"}, data);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  // `add` prints the new item's id and a newline. Dropping the last character leaves the id, which
  // the checks below look for in the list and the journals.
  const std::string first = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.out, first + "\n");
  EXPECT_EQ(first.find_first_of(" \n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(data / "devices" / "0.lock"));
  // The id file holds the bare 36 characters with no newline, so it can be used as it stands in
  // the journal's file name below.
  const std::string dev0 = test::read_file(data / "devices" / "0.id");
  EXPECT_EQ(dev0.size(), 36u);
  EXPECT_EQ(dev0.find('\n'), std::string::npos);

  r = run({"list"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  // The words of `add` are joined with one space, and "(-)" stands for no priority.
  EXPECT_EQ(r.out, first + "  [ready]  buy milk  (-)\n");

  // With slot 0 held elsewhere, the next process writes as slot 1's device.
  std::string second;
  {
    // The lock lasts until the end of this block, so the `list` that follows runs with slot 0 free
    // again.
    HeldSlot other(data / "devices" / "0.lock");
    ASSERT_TRUE(other.held());
    // The leading space belongs to the word and is kept: "call", the joining space and " mum" give
    // two spaces in the list below.
    r = run({"add", "call", " mum"}, data);
    ASSERT_EQ(r.code, 0) << r.err;
    second = r.out.substr(0, r.out.size() - 1);
  }
  const std::string dev1 = test::read_file(data / "devices" / "1.id");
  EXPECT_EQ(dev1.size(), 36u);
  EXPECT_NE(dev1, dev0);
  // A device writes only to the journal named after it, so the second item must be in slot 1's
  // file and absent from slot 0's.
  EXPECT_NE(test::read_file(data / "facts" / (dev1 + ".jsonl")).find(second), std::string::npos);
  EXPECT_EQ(test::read_file(data / "facts" / (dev0 + ".jsonl")).find(second), std::string::npos);

  r = run({"list"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  // Each line is searched for by itself, so the test does not depend on the order of the two
  // items.
  EXPECT_NE(r.out.find(first + "  [ready]  buy milk  (-)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(second + "  [ready]  call  mum  (-)\n"), std::string::npos) << r.out;
}

TEST(Commands, ListLinesInPiecesAreTheLinesOfOnePiece) {
  // Rows of every priority and none, empty and long texts.
  std::vector<ListedItem> rows;
  // The periods 4, 3, 6 and 5 make the empty fields fall on different rows, and the growing
  // lengths give pieces of unequal size. Row 2 gets 2 * 9 = 18 x's, "ready", 2 * 7 = 14 a's and
  // priority 2, which prints as "high".
  for (int i = 0; i < 23; ++i) {
    ListedItem row;
    row.id = "id-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5) * 9, 'x');
    row.status = i % 4 == 0 ? "" : i % 3 ? "ready" : "in_progress";
    row.title = i % 6 == 0 ? "" : "t\u00e9 " + std::string(static_cast<std::size_t>(i) * 7, 'a');
    // Every fifth row, starting with row 0, keeps no priority.
    if (i % 5) row.priority = static_cast<Priority>(i % 4);
    rows.push_back(std::move(row));
  }
  auto joined = [](const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
  };
  // The text made in one piece is the reference for all the other splits.
  const std::string one = joined(list_lines(rows, 1));
  // Row 0 has no status, title or priority. The separators stay, so four spaces stand between the
  // brackets and "(-)".
  EXPECT_EQ(one.substr(0, one.find('\n') + 1), "id-0  []    (-)\n");
  EXPECT_NE(one.find("\nid-2xxxxxxxxxxxxxxxxxx  [ready]  t\u00e9 " + std::string(14, 'a') + "  (high)\n"),
            std::string::npos)
      << one;
  // 0 is treated as 1, 23 is one piece for each row, and 40 asks for more pieces than there are
  // rows and must still return 40.
  for (std::size_t parts : {0u, 2u, 3u, 8u, 23u, 40u}) {
    const std::vector<std::string> pieces = list_lines(rows, parts);
    EXPECT_EQ(pieces.size(), std::max<std::size_t>(parts, 1));
    EXPECT_EQ(joined(pieces), one) << parts << " pieces";
  }
  EXPECT_EQ(joined(list_lines({}, 4)), "");
}

// Facts of another device, laid in the journal as its writer would.
void seed_facts(const std::filesystem::path& data, const std::vector<std::array<std::string, 3>>& facts) {
  // Sequence numbers start at 1 in each call, so a data folder should be seeded only once.
  std::filesystem::create_directories(data / "facts");
  std::string lines;
  std::uint64_t seq = 0;
  for (const auto& [e, a, v] : facts) {
    ++seq;
    // The value goes in as it is and must already be JSON, with its own quotes if it is a string.
    // Entity and attribute are quoted here but not escaped, so they must be plain words. The first
    // fact gets seq 1 and ts 1001.
    lines += R"({"seq":)" + std::to_string(seq) + R"(,"dev":"dev-seed","ts":)" + std::to_string(1000 + seq) +
             R"(,"e":")" + e + R"(","a":")" + a + R"(","v":)" + v + R"(,"by":"access_point:dev-seed"})" + "\n";
  }
  test::write_file(data / "facts" / "dev-seed.jsonl", lines);
}

TEST(Commands, RunCodeRunsTheDueTasksOrOne) {
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "D";
  auto r = run({"run-code"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no code task due\n");

  const std::string item = R"("item")", task = R"("task")";
  // Three tasks: `w` has the result 9, `code` waits for that result to reach 5, and `frost` needs
  // weather data. Only `code` can be completed here.
  seed_facts(data, {{"w", "kind", item},
                    {"w", "type", task},
                    {"w", "result", "9"},
                    {"code", "kind", item},
                    {"code", "type", task},
                    {"code", "script", R"({"function":"threshold.reached","params":{"item":"w","threshold":5}})"},
                    {"frost", "kind", item},
                    {"frost", "type", task},
                    {"frost", "script", R"({"function":"weatherkit.first_frost","params":{"latitude":1,"longitude":2}})"}});
  r = run({"run-code"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  // Both numbers print as decimals although the facts hold the integers 5 and 9. `frost` is not
  // mentioned, so a run without an id passes over it.
  EXPECT_EQ(r.out, "code [threshold.reached] threshold 5.0 reached: 9.0\n");
  r = run({"run-code"}, data);
  EXPECT_EQ(r.out, "no code task due\n") << "the met barrier is closed";

  // One task by id, whatever its due time; further words are ignored.
  r = run({"run-code", "frost", "more"}, data);
  // A task that fails still leaves exit code 0. The failure shows only in the output line.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "frost [weatherkit.first_frost] FAILED: this task reads the weather: Orvane runs it on an iPhone\n");
  r = run({"run-code", "ghost"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  // The brackets are empty because an unknown id has no function to name.
  EXPECT_EQ(r.out, "ghost [] FAILED: item not found: ghost\n");
  // Looks through every journal, because the runner writes under a device of its own and not into
  // the seeded file.
  for (const auto& f : std::filesystem::directory_iterator(data / "facts"))
    EXPECT_EQ(test::read_file(f.path()).find(R"("e":"frost","a":"last_run")"), std::string::npos)
        << "nothing is recorded on a weather task";
}

TEST(Commands, AddFailsWhenTheStoreCannotOpen) {
  test::TempDir dir;
  // A plain file stands where the data folder should be, so no folder can be opened or created at
  // that path.
  test::write_file(dir.path() / "file", "x");
  auto r = run({"add", "x"}, dir.path() / "file");
  EXPECT_EQ(r.code, 1);
  // rfind with position 0 tests for a prefix. The rest of the message is left open.
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Commands, EarlyForms) {
  test::TempDir dir;
  auto r = run({"qor-stavel", "status"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "orvane-runner: qor-stavel: qor-stavel is not available in this build yet\n");

  // The command takes exactly one path, so none and two are both wrong forms and exit with 2. A
  // correct form whose file cannot be used exits with 1, as the next cases show.
  for (auto args : std::vector<std::vector<std::string>>{{"mcp-handover-check"}, {"mcp-handover-check", "a", "b"}}) {
    r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "usage: orvane-runner mcp-handover-check <file>\n");
  }
  r = run({"mcp-handover-check", (dir.path() / "missing").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: No such file or directory\n");

  // Valid JSON with nothing in it, so the file can be read but its content is refused.
  test::write_file(dir.path() / "h.json", "{}");
  r = run({"mcp-handover-check", (dir.path() / "h.json").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: unreadable handover: ", 0), 0u) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "h.json")) << "the check deleted the file";
}

TEST(Commands, AnArgumentThatIsNotUnicodeIsAPanic) {
  // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it, so the argument is
  // not valid text.
  auto r = run({"add", "caf\xe9"});
  EXPECT_EQ(r.code, 101);
  EXPECT_NE(r.err.find("orvane-runner: panic: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::runner
