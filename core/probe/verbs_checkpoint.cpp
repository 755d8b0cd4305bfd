// checkpoint: writes and opens the checkpoint of a data folder's journal
// (DIR/facts) from the shell, so crashes are tested with real processes.
//   write DIR FILE [--slow MS]  writes it, pausing MS after each chunk
//   loop DIR FILE               writes it again and again until killed
//   open DIR FILE               "checkpoint" or "journal [why]", then every
//                               fact of the fold in order and its conflicts
//   hold DIR FILE DEV           opens it and keeps the journal, as a serving
//                               process does: "open BYTES_ON_RECEIPT DIGESTED",
//                               then for each line read, the journal's new
//                               lines taken in and one fact of DEV appended
//                               with the line as its value ("appended")
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "log/file_journal.h"
#include "log/log_checkpoint.h"
#include "probe.h"

namespace orvane::probe {
namespace {

int checkpoint_verb(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    std::cerr << "usage: checkpoint write|loop|open DIR FILE, or hold DIR FILE DEV\n";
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
  FileJournal journal(facts);
  FactLog log;
  // The log of the journal through the checkpoint; told on a failure.
  auto opened = [&]() -> std::optional<checkpoint::LoadReport> {
    log.set_loading(true);
    auto r = checkpoint::load(journal, file, log);
    log.set_loading(false);
    if (r.ok()) return r.value();
    std::cerr << "error: " << r.error().message() << "\n";
    return std::nullopt;
  };
  if (op == "open") {
    auto r = opened();
    if (!r) return 1;
    std::string out = r->used ? "checkpoint\n" : "journal " + r->ignored + "\n";
    for (std::size_t i = 0; i < log.size(); ++i) {
      write_fact_to(out, log.at(i));
      out.push_back('\n');
    }
    out += "conflicts " + std::to_string(log.seq_conflicts().count) + "\n";
    std::cout << out << std::flush;
    return 0;
  }
  if (op == "hold" && args.size() == 4) {
    const std::string& dev = args[3];
    auto r = opened();
    if (!r) return 1;
    std::cout << "open " << r->by_receipt << " " << r->digested << std::endl;
    std::string line;
    for (int n = 1; std::getline(std::cin, line); ++n) {
      auto in = journal.load_new_into([&log](std::vector<Fact>& b) { log.apply_all(std::move(b)); });
      Fact f;
      auto top = log.tops().find(dev);
      f.seq = (top == log.tops().end() ? 0 : top->second) + 1;
      f.dev = dev;
      f.ts = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
      f.e = "held-" + std::to_string(n);
      f.a = "title";
      f.v = json::Value(line);
      f.by = "access_point:" + dev;
      auto out = in.ok() ? journal.append({f}) : Result<void>(in.error());
      if (!out.ok()) {
        std::cerr << "error: " << out.error().message() << "\n";
        return 1;
      }
      std::cout << "appended" << std::endl;
    }
    return 0;
  }
  std::cerr << "error: unknown checkpoint operation: " << op << "\n";
  return 1;
}

const Verb reg("checkpoint", "write|loop|open DIR FILE [--slow MS] | hold DIR FILE DEV", checkpoint_verb);

}  // namespace
}  // namespace orvane::probe
