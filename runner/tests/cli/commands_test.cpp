// The command line, run as the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "common/terminal_text.h"
#include "test_support.h"

namespace orvane::runner {
namespace {

using test::run_process;
using test::runner_program;

const std::string kUsageLine = std::string(kUsage) + "\n";

test::ProcessResult run(std::vector<std::string> args, const std::filesystem::path& data = {}) {
  args.insert(args.begin(), runner_program());
  std::map<std::string, std::optional<std::string>> env;
  if (!data.empty()) env["ORVANE_DATA_DIR"] = data.string();
  env["ORVANE_MCP_PUBLIC_URL"] = std::nullopt;
  return run_process(args, env);
}

TEST(Commands, VersionLine) {
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"version"}, {"--version", "extra"}}) {
    auto r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "orvane-runner 0.37.0 (qor-stavel 2.3.0)\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Commands, WrongFormsPrintTheUsageAndExit2) {
  test::TempDir dir;
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"ADD"}, {"jobs2"}, {""}, {"--help"}, {"add"}, {"import"}, {"import", "f.json", "--as"},
           {"import", "f.json", "x", "p"}, {"import", "f.json", "--as", "p", "more"}, {"mcp-handover-check2"},
           // Unknown words and options of every command: refused before it
           // runs, never taken for the default.
           {"daemon", "abc"}, {"daemon", "-5"}, {"daemon", "5m"}, {"daemon", "60", "more"}, {"update", "--chek"},
           {"update", "--check", "more"}, {"list", "--all"}, {"sync", "now"}, {"jobs", "statsu"},
           {"run-code", "id", "more"}, {"mcp", "--stdio"}, {"serve", "--publik", "a:1"},
           {"serve", "--tick", "5", "extra"}}) {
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
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, err);
  }
}

// Holds a device slot's lock from another program, as a second runner
// would, until the object ends.
class HeldSlot {
 public:
  explicit HeldSlot(const std::filesystem::path& lock) {
    std::string ready = lock.string() + ".ready";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // so the whole group, sleep included, ends below
      execlp("flock", "flock", lock.c_str(), "sh", "-c", ("touch " + ready + "; exec sleep 30").c_str(),
             (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) usleep(10000);
    held_ = std::filesystem::exists(ready);
  }
  ~HeldSlot() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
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
  const std::string first = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.out, first + "\n");
  EXPECT_EQ(first.find_first_of(" \n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(data / "devices" / "0.lock"));
  const std::string dev0 = test::read_file(data / "devices" / "0.id");
  EXPECT_EQ(dev0.size(), 36u);
  EXPECT_EQ(dev0.find('\n'), std::string::npos);

  r = run({"list"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, first + "  [ready]  buy milk  (-)\n");

  // With slot 0 held elsewhere, the next process writes as slot 1's device.
  std::string second;
  {
    HeldSlot other(data / "devices" / "0.lock");
    ASSERT_TRUE(other.held());
    r = run({"add", "call", " mum"}, data);
    ASSERT_EQ(r.code, 0) << r.err;
    second = r.out.substr(0, r.out.size() - 1);
  }
  const std::string dev1 = test::read_file(data / "devices" / "1.id");
  EXPECT_EQ(dev1.size(), 36u);
  EXPECT_NE(dev1, dev0);
  EXPECT_NE(test::read_file(data / "facts" / (dev1 + ".jsonl")).find(second), std::string::npos);
  EXPECT_EQ(test::read_file(data / "facts" / (dev0 + ".jsonl")).find(second), std::string::npos);

  r = run({"list"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(first + "  [ready]  buy milk  (-)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(second + "  [ready]  call  mum  (-)\n"), std::string::npos) << r.out;
}

TEST(Commands, ListLinesInPiecesAreTheLinesOfOnePiece) {
  // Rows of every priority and none, empty and long texts.
  std::vector<ListedItem> rows;
  for (int i = 0; i < 23; ++i) {
    ListedItem row;
    row.id = "id-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5) * 9, 'x');
    row.status = i % 4 == 0 ? "" : i % 3 ? "ready" : "in_progress";
    row.title = i % 6 == 0 ? "" : "t\u00e9 " + std::string(static_cast<std::size_t>(i) * 7, 'a');
    if (i % 5) row.priority = static_cast<Priority>(i % 4);
    rows.push_back(std::move(row));
  }
  auto joined = [](const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
  };
  const std::string one = joined(list_lines(rows, 1));
  EXPECT_EQ(one.substr(0, one.find('\n') + 1), "id-0  []    (-)\n");
  EXPECT_NE(one.find("\nid-2xxxxxxxxxxxxxxxxxx  [ready]  t\u00e9 " + std::string(14, 'a') + "  (high)\n"),
            std::string::npos)
      << one;
  for (std::size_t parts : {0u, 2u, 3u, 8u, 23u, 40u}) {
    const std::vector<std::string> pieces = list_lines(rows, parts);
    EXPECT_EQ(pieces.size(), std::max<std::size_t>(parts, 1));
    EXPECT_EQ(joined(pieces), one) << parts << " pieces";
  }
  // The same rows read in place print the same lines.
  std::vector<ListedView> views;
  for (const ListedItem& r : rows) views.push_back({r.id, r.status, r.title, r.priority});
  for (std::size_t parts : {1u, 3u, 40u}) EXPECT_EQ(joined(list_lines(views, parts)), one) << parts << " pieces";
  // Written in rounds of rows: the same lines, whatever the round's size.
  for (std::size_t per_round : {0u, 1u, 4u, 22u, 23u, 100u}) {
    std::string written;
    write_list_lines(views, per_round, [&written](std::string_view piece) { written += piece; });
    EXPECT_EQ(written, one) << per_round << " rows a round";
  }
  std::size_t writes = 0;
  write_list_lines(std::vector<ListedView>{}, 4, [&writes](std::string_view) { ++writes; });
  write_list_lines(listing::ListedViews(), 4, [&writes](std::string_view) { ++writes; });
  EXPECT_EQ(writes, 0u);
  EXPECT_EQ(joined(list_lines(std::vector<ListedItem>{}, 4)), "");
  EXPECT_EQ(joined(list_lines(std::vector<ListedView>{}, 4)), "");
}

// Facts of another device, laid in the journal as its writer would.
void seed_facts(const std::filesystem::path& data, const std::vector<std::array<std::string, 3>>& facts) {
  std::filesystem::create_directories(data / "facts");
  std::string lines;
  std::uint64_t seq = 0;
  for (const auto& [e, a, v] : facts) {
    ++seq;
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
  EXPECT_EQ(r.out, "code [threshold.reached] threshold 5.0 reached: 9.0\n");
  r = run({"run-code"}, data);
  EXPECT_EQ(r.out, "no code task due\n") << "the met barrier is closed";

  // One task by id, whatever its due time; a run that fails is reported
  // in its line, an id that names no task is the command's failure.
  r = run({"run-code", "frost"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "frost [weatherkit.first_frost] FAILED: this task reads the weather: Orvane runs it on an iPhone\n");
  r = run({"run-code", "ghost"}, data);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: item not found: ghost\n");
  for (const auto& f : std::filesystem::directory_iterator(data / "facts"))
    EXPECT_EQ(test::read_file(f.path()).find(R"("e":"frost","a":"last_run")"), std::string::npos)
        << "nothing is recorded on a weather task";
}

TEST(Commands, AddFailsWhenTheStoreCannotOpen) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", "x");
  auto r = run({"add", "x"}, dir.path() / "file");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir.path() / "file" / "devices").string() + ": Not a directory\n");
  EXPECT_EQ(r.out, "");

  // The journal's folders are named too.
  for (const char* sub : {"facts", "blobs", "archive"}) {
    const std::filesystem::path data = dir.path() / (std::string("with-") + sub);
    std::filesystem::create_directories(data);
    test::write_file(data / sub, "x");
    r = run({"add", "x"}, data);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: journal: " + (data / sub).string() + ": Not a directory\n");
  }
}

// A device file that cannot be read or written: the error names the file.
TEST(Commands, AJournalFileThatFailsIsNamed) {
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "D";
  ASSERT_EQ(run({"add", "x"}, data).code, 0);
  std::filesystem::path file;
  for (const auto& f : std::filesystem::directory_iterator(data / "facts"))
    if (f.path().extension() == ".jsonl") file = f.path();
  ASSERT_FALSE(file.empty());
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  auto r = run({"add", "y"}, data);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: journal: " + file.string() + ": Is a directory\n");
}

// A journal folder this user may not read: the error names it.
TEST(Commands, UnreadableJournalIsNamed) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "D";
  ASSERT_EQ(run({"add", "x"}, data).code, 0);
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(data, fs::perms::all);
  fs::permissions(data / "devices", fs::perms::all);
  for (const auto& f : fs::directory_iterator(data / "devices")) fs::permissions(f.path(), fs::perms::all);
  fs::permissions(data / "facts", fs::perms::owner_all);
  // That user may not read the thread sanitizer's suppressions in a
  // checkout of mode 0700, and the sanitizer would end the run on it: its
  // options go, and a report would still show in the error output.
  auto r = run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", runner_program(), "list"},
                       {{"ORVANE_DATA_DIR", data.string()},
                        {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                        {"TSAN_OPTIONS", std::nullopt}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: journal: " + (data / "facts").string() + ": Permission denied\n");
}

// Refusals the command line reports as failures: exit 1 with their text.
TEST(Commands, RefusedRequestsFailWithTheirText) {
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "D";
  ASSERT_EQ(run({"add", "x"}, data).code, 0);
  for (auto [args, at, err] : std::vector<std::tuple<std::vector<std::string>, std::filesystem::path, std::string>>{
           {{"mcp-keys", "revoke", "kdeadbeef"}, data, "error: No such key.\n"},
           {{"mcp-clients", "revoke", "x"}, data, "error: No such client.\n"},
           {{"mcp-clients", "revoke", "x"}, dir.path() / "never-made", "error: No such client.\n"},
           {{"run-code", "ghost"}, data, "error: item not found: ghost\n"},
           {{"mcp-enroll", "5", "more"}, data, "error: usage: mcp-enroll [minutes] | --close\n"}}) {
    auto r = run(args, at);
    EXPECT_EQ(r.code, 1) << args[0] << " " << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never-made"));
}

// Text from agents and peers reaches the terminal escaped: one row an item,
// no control sequence, accents and emoji as they are; the journal keeps
// the bytes.
TEST(Commands, ListShowsControlCharactersEscaped) {
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "D";
  const std::string title = "a\nb \x1b]52;c;aGk=\x07 \x1b[31mred\t\x7f \xc2\x9b caf\u00e9 \U0001F389";
  auto r = run({"add", title}, data);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string id = r.out.substr(0, r.out.size() - 1);
  // A peer's title, as its journal line holds it.
  seed_facts(data, {{"peer", "kind", R"("item")"}, {"peer", "type", R"("task")"},
                    {"peer", "title", R"("x\u001b[2J\u009d0;t\u0007\r\nforged  [ready]  y")"}});
  r = run({"list"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(id + "  [ready]  a\\nb \\x1b]52;c;aGk=\\x07 \\x1b[31mred\\t\\x7f \\u009b caf\u00e9 \U0001F389  (-)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("peer  [ready]  x\\x1b[2J\\u009d0;t\\x07\\r\\nforged  [ready]  y  (-)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_EQ(r.out.find_first_of(std::string("\x1b\x07\r\x7f", 4)), std::string::npos) << r.out;
  bool kept = false;
  for (const auto& f : std::filesystem::directory_iterator(data / "facts"))
    kept = kept || test::read_file(f.path()).find(R"(\u001b]52;c;aGk=\u0007)") != std::string::npos;
  EXPECT_TRUE(kept) << "the journal holds the title as written";
}

TEST(Commands, TerminalTextEscapesControlsOnly) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"plain text", "plain text"},
           {"caf\u00e9 \U0001F389 \u00a0\u2028", "caf\u00e9 \U0001F389 \u00a0\u2028"},  // not controls
           {"a\nb\r\tc", "a\\nb\\r\\tc"},
           {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
           {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
           {"\u0080\u009b\u009f\u00a0", "\\u0080\\u009b\\u009f\u00a0"},
           {"\x9b\xc2 \xff\xe2\x82", "\\x9b\\xc2 \\xff\\xe2\\x82"},  // not UTF-8: byte by byte
           {"back\\slash", "back\\slash"}}) {
    EXPECT_EQ(terminal_text(in), out) << in;
    if (in.find('\n') == std::string::npos) {
      EXPECT_EQ(terminal_lines(in + "\n" + in), out + "\n" + out) << in;
    }
  }
  EXPECT_EQ(without_controls("a\x1b[1m\u009bb\n\u00e9"), "a[1mb\u00e9");
}

// The catch-all behind the listings' own escaping: what any path writes
// through std::cout or std::cerr, line feeds kept, a C1 control cut
// between two writes included.
TEST(Commands, TerminalStreamsEscapeEveryWrite) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    TerminalStreams terminal;
    std::cout << "a\x1b[31m" << '\xc2';
    std::cout << "\x9b" << "\u00e9\n";
    std::cerr << "e\x07\xc2" << "\xa0" << std::endl;
  }
  std::cout << "\x1b";  // the streams are given back as they were
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\\x1b[31m\\u009b\u00e9\n\x1b");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "e\\x07\u00a0\n");
}

// A listing escaped field by field goes past the filter unchanged, in its
// place among the other writes; a 0xC2 held from before is still decided.
TEST(Commands, EscapedTextPassesTheStreamsFilterInOrder) {
  testing::internal::CaptureStdout();
  {
    TerminalStreams terminal;
    std::cout << "a\x1b";
    TerminalStreams::write_escaped(std::cout, terminal_text("b\x1b\u00e9") + "\n");
    std::cout << "c" << '\xc2';
    TerminalStreams::write_escaped(std::cout, "\x9b");
    std::cout << "d\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\\x1bb\\x1b\u00e9\nc\\u009bd\n");
  std::ostringstream plain;
  TerminalStreams::write_escaped(plain, "no filter\n");
  EXPECT_EQ(plain.str(), "no filter\n");
}

// An open that skips lines it cannot read says so, once a file.
TEST(Commands, SkippedJournalLinesAreTold) {
  test::TempDir dir;
  const std::filesystem::path data = dir.path() / "D";
  seed_facts(data, {{"w", "kind", R"("item")"}, {"w", "type", R"("task")"}, {"w", "title", R"("kept")"}});
  std::string lines = test::read_file(data / "facts" / "dev-seed.jsonl");
  test::write_file(data / "facts" / "dev-seed.jsonl", "not a fact\n\n" + lines + "{\"seq\":9,\"dev\":\n");
  auto r = run({"list"}, data);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "w  [ready]  kept  (-)\n");
  EXPECT_EQ(r.err, "orvane-runner: " + (data / "facts" / "dev-seed.jsonl").string() +
                       ": skipped 2 line(s) that do not read as facts\n");
  test::write_file(data / "facts" / "dev-seed.jsonl", lines);
  r = run({"list"}, data);
  EXPECT_EQ(r.err, "") << "a whole journal opens without a word";
}

TEST(Commands, EarlyForms) {
  test::TempDir dir;
  test::ProcessResult r;
  for (auto args : std::vector<std::vector<std::string>>{{"mcp-handover-check"}, {"mcp-handover-check", "a", "b"}}) {
    r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "usage: orvane-runner mcp-handover-check <file>\n");
  }
  r = run({"mcp-handover-check", (dir.path() / "missing").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: No such file or directory\n");

  test::write_file(dir.path() / "h.json", "{}");
  r = run({"mcp-handover-check", (dir.path() / "h.json").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: unreadable handover: ", 0), 0u) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "h.json")) << "the check deleted the file";
}

TEST(Commands, AnArgumentThatIsNotUnicodeIsAPanic) {
  auto r = run({"add", "caf\xe9"});
  EXPECT_EQ(r.code, 101);
  EXPECT_NE(r.err.find("orvane-runner: panic: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::runner
