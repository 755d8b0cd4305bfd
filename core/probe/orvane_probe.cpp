// orvane-probe: a test tool (not part of the product) that drives the core
// from the shell, so tests can use real processes and real files.
#include <iostream>
#include <map>
#include <string>

#include "probe.h"

namespace orvane::probe {
namespace {
struct Entry {
  const char* usage;
  VerbFn fn;
};
std::map<std::string, Entry>& verbs() {
  static std::map<std::string, Entry> v;
  return v;
}
}  // namespace

Verb::Verb(const char* name, const char* usage, VerbFn fn) { verbs()[name] = {usage, fn}; }

int each_line(std::string (*f)(const std::string& line)) {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << f(line) << '\n';
  std::cout.flush();
  return 0;
}

}  // namespace orvane::probe

int main(int argc, char** argv) {
  using namespace orvane::probe;
  if (argc >= 2) {
    auto it = verbs().find(argv[1]);
    if (it != verbs().end()) return it->second.fn(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::cerr << "usage:\n";
  for (const auto& [name, e] : verbs()) std::cerr << "  orvane-probe " << name << " " << e.usage << "\n";
  return 2;
}
