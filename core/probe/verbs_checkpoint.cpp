// checkpoint: writes and opens the checkpoint of a data folder's journal
// (DIR/facts) from the shell, so crashes are tested with real processes.
//   write DIR FILE [--slow MS]  writes it, pausing MS after each chunk
//   loop DIR FILE               writes it again and again until killed
//   open DIR FILE               "checkpoint" or "journal [why]", then every
//                               fact of the fold in order and its conflicts
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "log/file_journal.h"
#include "log/log_checkpoint.h"
#include "probe.h"

namespace orvane::probe {
namespace {

int checkpoint_verb(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    std::cerr << "usage: checkpoint write|loop|open DIR FILE\n";
    return 1;
  }
  const std::string& op = args[0];
  const std::string facts = args[1] + "/facts";
  const std::string& file = args[2];
  if (op == "write" || op == "loop") {
    int slow = args.size() >= 5 && args[3] == "--slow" ? std::stoi(args[4]) : 0;
    checkpoint::WriteHook hook;
    if (slow > 0) hook = [slow](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(slow)); };
    do {
      auto w = checkpoint::write(facts, file, hook);
      if (!w.ok()) {
        std::cerr << "error: " << w.error().message() << "\n";
        return 1;
      }
      if (op == "write") std::cout << "facts " << w.value().facts << " covered " << w.value().covered << "\n";
    } while (op == "loop");
    return 0;
  }
  if (op == "open") {
    FileJournal journal(facts);
    FactLog log;
    log.set_loading(true);
    auto r = checkpoint::load(journal, file, log);
    log.set_loading(false);
    if (!r.ok()) {
      std::cerr << "error: " << r.error().message() << "\n";
      return 1;
    }
    std::string out = r.value().used ? "checkpoint\n" : "journal " + r.value().ignored + "\n";
    for (std::size_t i = 0; i < log.size(); ++i) {
      write_fact_to(out, log.at(i));
      out.push_back('\n');
    }
    out += "conflicts " + std::to_string(log.seq_conflicts().count) + "\n";
    std::cout << out << std::flush;
    return 0;
  }
  std::cerr << "error: unknown checkpoint operation: " << op << "\n";
  return 1;
}

const Verb reg("checkpoint", "write|loop|open DIR FILE [--slow MS]", checkpoint_verb);

}  // namespace
}  // namespace orvane::probe
