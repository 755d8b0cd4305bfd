/*
 * Reads the winning fact of an attribute from the store's log, without copying except in str_attr,
 * which turns str_view's result into an owned string.
 */
#include "store/reads.h"

namespace orvane::reads {

// A stored JSON null still gives a non-null pointer; nullptr means no winning fact.
const json::Value* value_of(const Store& store, std::string_view entity, std::string_view attr) {
  const Fact* f = store.log().winner(entity, attr);
  return f ? &f->v.get() : nullptr;
}

std::optional<std::string_view> str_view(const Store& store, std::string_view entity, std::string_view attr) {
  const Fact* f = store.log().winner(entity, attr);
  if (!f) return std::nullopt;
  return f->v.view();
}

std::optional<std::string> str_attr(const Store& store, std::string_view entity, std::string_view attr) {
  if (auto v = str_view(store, entity, attr)) return std::string(*v);
  return std::nullopt;
}

}  // namespace orvane::reads
