// record TYPE: one JSON text per input line; the record written back, or the
// reading error's text.
#include <iostream>
#include <map>

#include "probe.h"

namespace orvane::probe {
namespace {

std::map<std::string, RoundtripFn>& records() {
  static std::map<std::string, RoundtripFn> r;
  return r;
}

RoundtripFn chosen = nullptr;

int record_verb(const std::vector<std::string>& args) {
  auto it = args.empty() ? records().end() : records().find(args[0]);
  if (it == records().end()) {
    std::cerr << "usage: orvane-probe record TYPE; types:";
    for (const auto& [name, fn] : records()) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
  }
  chosen = it->second;
  return each_line([](const std::string& line) { return chosen(line); });
}

const Verb record_reg("record", "TYPE  (one JSON text per line on standard input)", record_verb);

}  // namespace

RecordType::RecordType(const char* name, RoundtripFn fn) { records()[name] = fn; }

}  // namespace orvane::probe
