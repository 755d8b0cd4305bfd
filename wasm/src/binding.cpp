// The core's binding for the web view.
#include <string>
#include <string_view>

#include <emscripten/bind.h>

#include "fact.h"

namespace {

// Reads one journal line and writes it back in the journal's own form, or
// answers the reading error prefixed "error: ".
std::string fact_roundtrip(std::string line) {
  auto fact = orvane::read_fact(std::string_view(line));
  if (!fact.ok()) return "error: " + fact.error().message;
  return orvane::write_fact(fact.value());
}

}  // namespace

EMSCRIPTEN_BINDINGS(orvane) {
  emscripten::function("fact_roundtrip", &fact_roundtrip);
}
