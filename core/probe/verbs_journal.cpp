// journal: drives the file journal of a data folder (DIR/facts, created when
// missing) from the shell, so the cross-process rules are tested with real
// processes.
//   append DIR [--batch N] [--stop-inside-write FILE]
//                           fact lines on standard input, N per append (all by
//                           default); with FILE, the first write stops half
//                           done, makes FILE and waits to be killed
//   load DIR                every fact, one line each
//   load-new DIR            one load_new per input line: its facts, then
//                           "end given=G new=N" (N: new to a log kept across calls)
//   remove DIR              fact lines on standard input; "removed N", then "skipped DEV" lines
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/fact.h"
#include "log/file_journal.h"
#include "log/log.h"
#include "probe.h"

namespace orvane::probe {
namespace {

int fail(const std::string& message) {
  std::cerr << "error: " << message << "\n";
  return 1;
}

std::vector<Fact> read_stdin_facts(bool& ok) {
  std::vector<Fact> out;
  std::string line;
  ok = true;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto f = read_fact(line);
    if (!f.ok()) {
      std::cerr << "error: " << f.error().message << "\n";
      ok = false;
      return out;
    }
    out.push_back(std::move(f).value());
  }
  return out;
}

int journal_verb(const std::vector<std::string>& args) {
  if (args.size() < 2) return fail("usage: journal append|load|load-new|remove DIR ...");
  const std::string& op = args[0];
  std::string dir = args[1] + "/facts";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  FileJournal journal(dir);

  if (op == "append") {
    std::size_t batch = 0;
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
      if (args[i] == "--batch") {
        char* end = nullptr;
        batch = std::strtoul(args[i + 1].c_str(), &end, 10);
        if (end == args[i + 1].c_str() || *end != '\0') return fail("--batch takes a number");
      } else if (args[i] == "--stop-inside-write") {
        journal.set_inside_write([ready = args[i + 1]](const std::string&) {
          std::ofstream(ready).flush();
          for (;;) ::pause();
        });
      } else {
        return fail("unknown option: " + args[i]);
      }
    }
    bool ok = true;
    std::vector<Fact> facts = read_stdin_facts(ok);
    if (!ok) return 1;
    if (batch == 0) batch = facts.empty() ? 1 : facts.size();
    for (std::size_t i = 0; i < facts.size(); i += batch) {
      std::vector<Fact> part(facts.begin() + static_cast<std::ptrdiff_t>(i),
                             facts.begin() + static_cast<std::ptrdiff_t>(std::min(facts.size(), i + batch)));
      auto r = journal.append(part);
      if (!r.ok()) return fail(r.error().message());
    }
    return 0;
  }
  if (op == "load") {
    std::string out;
    auto r = journal.load_into([&out](std::vector<Fact>& batch) {
      for (const Fact& f : batch) {
        write_fact_to(out, f);
        out.push_back('\n');
      }
    });
    if (!r.ok()) return fail(r.error().message());
    std::cout << out << std::flush;
    return 0;
  }
  if (op == "load-new") {
    FactLog log;
    std::string line;
    while (std::getline(std::cin, line)) {
      std::string out;
      std::size_t given = 0, fresh = 0;
      auto r = journal.load_new_into([&](std::vector<Fact>& batch) {
        for (Fact& f : batch) {
          ++given;
          write_fact_to(out, f);
          out.push_back('\n');
          fresh += log.apply(std::move(f));
        }
      });
      if (!r.ok()) return fail(r.error().message());
      std::cout << out << "end given=" << given << " new=" << fresh << "\n" << std::flush;
    }
    return 0;
  }
  if (op == "remove") {
    bool ok = true;
    std::vector<Fact> facts = read_stdin_facts(ok);
    if (!ok) return 1;
    auto r = journal.remove(facts);
    if (!r.ok()) return fail(r.error().message());
    std::cout << "removed " << r.value().removed << "\n";
    for (const auto& dev : r.value().skipped) std::cout << "skipped " << dev << "\n";
    return 0;
  }
  return fail("unknown journal operation: " + op);
}

const Verb reg("journal", "append|load|load-new|remove DIR ...  (fact lines on standard input)", journal_verb);

}  // namespace
}  // namespace orvane::probe
