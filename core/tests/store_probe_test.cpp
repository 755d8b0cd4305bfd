// orvane-probe's store verbs as a real process over a real data folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fact.h"
#include "base/json.h"

namespace orvane {
namespace {

// One finished run. A status of -1 means that the process could not be started or did not exit by
// itself; `out` holds standard output and standard error together, in the order they were written
// to the shared pipe.
struct ProbeRun {
  int status = -1;
  std::string out;
};

// Runs the command through the shell, so `args` must already be quoted for it.
ProbeRun probe(const std::string& args) {
  const char* bin = std::getenv("ORVANE_BIN");
  ProbeRun r;
  if (!bin) return r;
  const std::string cmd = std::string(bin) + "/orvane-probe store " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reading on until `fread` returns 0 takes in output longer than the buffer, and keeps the child
  // from blocking on a full pipe before `pclose` waits for it.
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  // The wait status packs more than the exit code; a process ended by a signal has no exit code
  // and is given -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Single quotes let the JSON's double quotes and spaces through the shell untouched. The text
// itself must hold no single quote.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(ProbeStore, CreateGetListAndRawWrites) {
  if (!std::getenv("ORVANE_BIN")) GTEST_SKIP() << "ORVANE_BIN is not set";
  // The process id keeps runs at the same time apart, and clearing the folder first removes what
  // an earlier process with that id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("orvane-probe-store-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Each later call repeats these options: the same device keeps the writes in one journal, and
  // the fixed time makes the timestamps exact.
  const std::string d = dir.string() + " --device dev-a --now 1700000000000";

  ProbeRun created = probe(d + " create task " +
                      quoted(R"({"title":"Buy milk","tags":[" home "],"legacy_ids":["ab-1"," AB-1"]})"));
  ASSERT_EQ(created.status, 0) << created.out;
  // The first line printed is the new id; 36 characters is the length of a UUID written as text.
  const std::string id = created.out.substr(0, created.out.find('\n'));
  ASSERT_EQ(id.size(), 36u) << created.out;

  // The journal file holds the creation's facts, in order, at one time.
  std::ifstream in(dir / "facts" / "dev-a.jsonl");
  std::vector<Fact> facts;
  for (std::string line; std::getline(in, line);) {
    auto f = read_fact(line);
    ASSERT_TRUE(f.ok()) << line;
    facts.push_back(std::move(f).value());
  }
  // " home " is trimmed to `tag/home`, while "ab-1" and " AB-1" both become AB-1 and leave a
  // single fact, so three given values make two of the eight facts.
  const char* attrs[] = {"kind", "type", "title", "status", "order/inbox", "deleted", "tag/home", "legacy_id/AB-1"};
  ASSERT_EQ(facts.size(), 8u);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(facts[i].a, attrs[i]);
    EXPECT_EQ(facts[i].e, id);
    EXPECT_EQ(facts[i].ts, 1700000000000);
    EXPECT_EQ(facts[i].seq, i + 1);
    EXPECT_EQ(facts[i].by, "access_point:dev-a");
  }

  ProbeRun got = probe(d + " get " + id);
  ASSERT_EQ(got.status, 0) << got.out;
  auto item = json::parse(got.out);
  ASSERT_TRUE(item.ok()) << got.out;
  EXPECT_EQ(item.value().at("title").get<std::string>(), "Buy milk");
  EXPECT_EQ(item.value().at("status").get<std::string>(), "ready");
  const std::string short_id = item.value().at("short_id").get<std::string>();
  EXPECT_EQ(short_id.size(), 7u);  // "TD-" and four characters

  ProbeRun by_code = probe(d + " get " + short_id);
  ASSERT_EQ(by_code.status, 0) << by_code.out;
  EXPECT_EQ(json::parse(by_code.out).value().at("id").get<std::string>(), id);

  // The value is JSON, so a text needs its own double quotes inside the shell's single ones.
  ASSERT_EQ(probe(d + " write " + id + " status '\"done\"'").status, 0);
  ProbeRun listed = probe(d + " list");
  ASSERT_EQ(listed.status, 0) << listed.out;
  std::istringstream lines(listed.out);
  std::vector<std::string> rows;
  for (std::string l; std::getline(lines, l);) rows.push_back(l);
  // One row although the item was written twice: the list has a row per item, not per fact.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::parse(rows[0]).value().at("status").get<std::string>(), "done");

  ProbeRun missing = probe(d + " get TD-ZZZZ");
  EXPECT_EQ(missing.status, 1);
  // The whole output is compared, which also shows that nothing is printed besides the error.
  EXPECT_EQ(missing.out, "error: item_not_found: item not found: TD-ZZZZ\n");
  ProbeRun bad = probe(d + " create release_step '{\"title\":\"x\"}'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("a release step is created under its release, with its kind and candidate"),
            std::string::npos)
      << bad.out;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane
