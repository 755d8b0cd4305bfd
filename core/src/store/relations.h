// The words of the relation kinds, for the tools and the bindings.
#pragma once

#include <array>
#include <string_view>

#include "base/json_read.h"
#include "store/store.h"

namespace orvane::json {
template <>
struct EnumWords<Store::RelationKind> {
  static constexpr std::array<std::string_view, 4> words = {"blocked_by", "parent", "related_to", "duplicate_of"};
};
}  // namespace orvane::json

namespace orvane::relations {
// Whether `target` is reached from `start` through `blocked_by/` members,
// depth first, each id once.
bool blocks_reach(const Store& s, std::string_view start, std::string_view target);
}  // namespace orvane::relations
