#include "common/env.h"

#include <cstdlib>

#include "base/text.h"

namespace orvane::runner {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto v = env_text(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace orvane::runner
