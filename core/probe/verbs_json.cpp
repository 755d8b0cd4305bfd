// json, fact: one JSON text per input line; the canonical writing or the
// reading error's text.
#include "base/fact.h"
#include "base/json.h"
#include "probe.h"

namespace orvane::probe {
namespace {

int json_verb(const std::vector<std::string>&) {
  return each_line([](const std::string& line) -> std::string {
    auto v = json::parse(line);
    return v.ok() ? json::write(v.value()) : v.error().message;
  });
}

int fact_verb(const std::vector<std::string>&) {
  return each_line([](const std::string& line) -> std::string {
    auto f = read_fact(line);
    return f.ok() ? write_fact(f.value()) : f.error().message;
  });
}

const Verb json_reg("json", "  (one JSON text per line on standard input)", json_verb);
const Verb fact_reg("fact", "  (one fact line per line on standard input)", fact_verb);

}  // namespace
}  // namespace orvane::probe
