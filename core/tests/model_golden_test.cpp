// The model's records against the fixture files of tests/golden: each input
// is read, written back and compared byte for byte with what the file
// expects (or with the reading error), in process and through orvane-probe.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../probe/probe.h"

namespace orvane::probe {
namespace {
// The map is built on the first call, so a RecordType constructed during static initialisation in
// another source file finds it ready, whatever order the files initialise in. Registering a name
// twice keeps the later function.
std::map<std::string, RoundtripFn>& table() {
  static std::map<std::string, RoundtripFn> t;
  return t;
}
}  // namespace

// The record files of the probe register here instead of with the probe.
RecordType::RecordType(const char* name, RoundtripFn fn) { table()[name] = fn; }

}  // namespace orvane::probe

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string type;
  std::string input;
  std::string expected;
  bool error = false;
  bool read_back = true;  // the written text reads back to itself
  // Number of the "< " line, not of the answer, so a failure message points at the input.
  int line = 0;
};

// A "@ " line sets the type for the inputs after it, a "< " line opens a case and the next answer
// line closes it. For example "@ T", "< a", "> b" gives type T, input "a", expected "b". A file
// that can't be opened gives an empty list.
std::vector<Case> read_cases(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Case> cases;
  std::string type, text;
  std::optional<Case> pending;
  int n = 0;
  while (std::getline(in, text)) {
    ++n;
    // An empty line is skipped, so an empty input has to be written as "< " with its trailing
    // space.
    if (text.empty() || text[0] == '#') continue;
    if (text.rfind("@ ", 0) == 0) {
      type = text.substr(2);
    } else if (text.rfind("< ", 0) == 0) {
      // The check doesn't stop the loop: the new input replaces the unanswered one.
      EXPECT_FALSE(pending) << file << ":" << n << ": an input without its answer before it";
      pending = Case{type, text.substr(2), "", false, true, n};
    } else if (pending && (text == "=" || text.rfind("> ", 0) == 0 || text.rfind("~ ", 0) == 0 ||
                           text.rfind("! ", 0) == 0)) {
      pending->expected = text == "=" ? pending->input : text.substr(2);
      pending->error = text[0] == '!';
      // "~ " gives an expected text that need not read back to itself, and "! " gives an error
      // text, which isn't a record.
      pending->read_back = text[0] == '=' || text[0] == '>';
      cases.push_back(*pending);
      pending.reset();
    } else {
      // An answer with no input waiting for it ends up here too.
      ADD_FAILURE() << file << ":" << n << ": not a fixture line: " << text;
    }
  }
  EXPECT_FALSE(pending) << file << ": ends with an input without its answer";
  return cases;
}

std::vector<fs::path> fixture_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(ORVANE_GOLDEN_DIR))
    if (e.path().extension() == ".golden") files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the order of the test instances steady.
  std::sort(files.begin(), files.end());
  return files;
}

class Golden : public ::testing::TestWithParam<fs::path> {};

TEST_P(Golden, ReadsAndWritesEachRecordByteForByte) {
  auto cases = read_cases(GetParam());
  // Without this, an unreadable or empty fixture file would pass by comparing nothing.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    auto it = probe::table().find(c.type);
    if (it == probe::table().end()) {
      ADD_FAILURE() << GetParam().filename() << ":" << c.line << ": no record type " << c.type;
      continue;
    }
    std::string got = it->second(c.input);
    EXPECT_EQ(got, c.expected) << GetParam().filename() << ":" << c.line << " (" << c.type << ")";
    // What is written reads back to itself.
    if (c.read_back) {
      EXPECT_EQ(it->second(got), got) << GetParam().filename() << ":" << c.line << " read back";
    }
  }
}

// The same fixtures through the shell: `orvane-probe record TYPE` answers
// one line per input line.
TEST_P(Golden, ProbeRecordAnswersFromTheShell) {
  const char* bin = std::getenv("ORVANE_BIN");
  if (!bin) GTEST_SKIP() << "ORVANE_BIN is not set";
  auto cases = read_cases(GetParam());
  // The pointers refer into cases, which must stay unchanged from here on. Each list keeps file
  // order, so the nth output line answers the nth input.
  std::map<std::string, std::vector<const Case*>> by_type;
  for (const auto& c : cases) by_type[c.type].push_back(&c);
  fs::path dir = fs::temp_directory_path() / ("orvane-golden-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& [type, list] : by_type) {
    fs::path in = dir / "in", out = dir / "out";
    {
      // The inner block closes the stream, which flushes the inputs to disk before the command
      // reads them.
      std::ofstream f(in);
      for (const auto* c : list) f << c->input << "\n";
    }
    std::string cmd = std::string("'") + bin + "/orvane-probe' record '" + type + "' < '" + in.string() + "' > '" +
                      out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    std::string line;
    for (const auto* c : list) {
      ASSERT_TRUE(std::getline(f, line)) << type << ": no answer for line " << c->line;
      EXPECT_EQ(line, c->expected) << GetParam().filename() << ":" << c->line << " (" << type << ")";
    }
    // One further read has to fail, or the probe wrote a line that no input asked for.
    EXPECT_FALSE(std::getline(f, line)) << type << ": more answers than inputs";
  }
  fs::remove_all(dir);
}

// The file stem becomes the test name, so it may hold only ASCII letters, digits and underscores,
// and two fixtures can't share one.
INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::ValuesIn(fixture_files()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           return info.param.stem().string();
                         });

}  // namespace
}  // namespace orvane
