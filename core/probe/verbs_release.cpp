// release-fetch: drives the release-state reader by hand. Each request is
// printed as one JSON line; its answer {"status","body"} is read from the
// next line of standard input. A refused answer prints its error and the
// same request again; the state read is printed at the end.
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/http.h"
#include "model/release_fetch.h"
#include "probe.h"

namespace orvane::probe {
namespace {

int release_fetch_verb(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: orvane-probe release-fetch REPO VERSION NOW\n";
    return 2;
  }
  ReleaseStateFetch fetch(args[0], args[1], std::strtoll(args[2].c_str(), nullptr, 10));
  std::string line;
  while (auto request = fetch.next_request("probe-token")) {
    std::cout << request->to_json() << std::endl;
    if (!std::getline(std::cin, line)) return 1;
    auto answer = HttpResponse::from_json(line);
    if (!answer.ok()) {
      std::cout << answer.error().message() << std::endl;
      continue;
    }
    if (auto fed = fetch.feed(answer.value()); !fed.ok()) std::cout << fed.error().message() << std::endl;
  }
  std::cout << json::write(fetch.result()->to_json()) << std::endl;
  return 0;
}

const Verb release_fetch_reg("release-fetch", "REPO VERSION NOW  (answers {\"status\",\"body\"} on standard input)",
                             release_fetch_verb);

}  // namespace
}  // namespace orvane::probe
