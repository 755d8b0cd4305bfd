/*
 * Classifies an id by comparing it with the fixed ids first, then with the built-in contexts and
 * context values, without reading any store.
 */
#include "store/system.h"

#include "model/contexts.h"

namespace orvane::store::system {

std::optional<std::string_view> builtin_kind(std::string_view id) {
  if (id == kParticipant) return std::string_view("participant");
  if (id == kSystemList) return std::string_view("list");
  if (builtin_context(id)) return std::string_view("context");
  if (builtin_context_value(id)) return std::string_view("context_value");
  return std::nullopt;
}

}  // namespace orvane::store::system
