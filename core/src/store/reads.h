// The basic reads of one attribute's winning fact, which every concern
// reads the log with; what an entity is and when reads through them
// (store/entities.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "store/store.h"

namespace orvane::reads {

// The winning value when it is a text.
std::optional<std::string> str_attr(const Store& store, std::string_view entity, std::string_view attr);
// The same without a copy; valid while the log only grows.
std::optional<std::string_view> str_view(const Store& store, std::string_view entity, std::string_view attr);
// The winning value, or null when the pair has no fact.
const json::Value* value_of(const Store& store, std::string_view entity, std::string_view attr);

}  // namespace orvane::reads
