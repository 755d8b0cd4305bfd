// catalogue: the agent tool catalogue as one compact line; catalogue names:
// its tool names, one a line.
#include <iostream>

#include "base/json.h"
#include "probe.h"
#include "tools/catalogue.h"

namespace orvane::probe {
namespace {

int catalogue_verb(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << json::write(tools::tool_definitions()) << '\n';
  } else if (args.size() == 1 && args[0] == "names") {
    for (const auto& name : tools::tool_names()) std::cout << name << '\n';
  } else {
    std::cerr << "usage: orvane-probe catalogue [names]\n";
    return 2;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

const Verb catalogue_reg("catalogue", "[names]  (the tool catalogue as one line, or its names)", catalogue_verb);

}  // namespace
}  // namespace orvane::probe
