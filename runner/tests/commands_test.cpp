// The command line, run as the real program.
#include <gtest/gtest.h>

#include "commands.h"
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
           {"import", "f.json", "x", "p"}, {"import", "f.json", "--as", "p", "more"}, {"mcp-handover-check2"}}) {
    auto r = run(args, dir.path() / "data");
    EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(r.err, kUsageLine);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << "a usage error touched the data folder";
}

TEST(Commands, WordsNotBuiltYetFailAndSaySo) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"add", "buy", "milk"}, {"list"}, {"sync"}, {"jobs"}, {"jobs", "status"}, {"mcp"}, {"serve"},
           {"serve-local"}, {"daemon"}, {"run-code"}, {"dropbox", "connect"}, {"google-drive", "forget"},
           {"mcp-keys"}, {"mcp-clients"}, {"mcp-enroll"}, {"update", "--check"}, {"mirror"}, {"import", "f.json"},
           {"import", "f.json", "--as", "p"}}) {
    auto r = run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, "error: " + args[0] + " is not available in this build yet\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Commands, EarlyForms) {
  test::TempDir dir;
  auto r = run({"qor-stavel", "status"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "orvane-runner: qor-stavel: qor-stavel is not available in this build yet\n");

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
  EXPECT_EQ(r.err, "error: mcp-handover-check is not available in this build yet\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "h.json"));
}

TEST(Commands, AnArgumentThatIsNotUnicodeIsAPanic) {
  auto r = run({"add", "caf\xe9"});
  EXPECT_EQ(r.code, 101);
  EXPECT_NE(r.err.find("orvane-runner: panic: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::runner
