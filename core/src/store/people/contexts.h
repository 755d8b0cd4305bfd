// Contexts and their values: the built-in and stored contexts, the values
// people share as current and those agents keep their own
// (store/people/contexts.cpp). Errors are InvalidValue on the field each names;
// nothing is written on a refusal.
#pragma once

#include "store/store.h"

namespace orvane::contexts {

// ctx-place, ctx-weather, ctx-work, then the live stored contexts by id.
std::vector<std::string> context_ids(const Store& store);

// The same over a given snapshot's kind registry.
std::vector<std::string> context_ids_in(const Store& store, const Index& index);

// Built-in, or of kind "context" and not deleted.
bool is_live_context(const Store& store, std::string_view id);

// The context a value belongs to, when the value is live.
std::optional<std::string> context_of_value(const Store& store, std::string_view value);

// Contexts and context values (store/people/contexts.cpp). Errors are
// InvalidValue on the field each names; nothing is written on a refusal.
// Value id -> context id of every live value, built-in ones included.
std::map<std::string, std::string> live_context_values(const Store& store);

// Context id -> the value people share as current, when it still belongs.
std::map<std::string, std::string> current_context_values(const Store& store);

// The live contexts with their values, as the caller's context reader
// sees them (its current values).
std::vector<Context> list_contexts(const Store& store, const Caller& caller);

// The item's context values that are keys of `live`, in byte order.
std::vector<std::string> item_contexts(const Store& store, std::string_view item,
                                       const std::map<std::string, std::string>& live);

Result<void> require_context(const Store& store, std::string_view context);

// The value's context id.
Result<std::string> require_context_value(const Store& store, std::string_view value);

Result<void> require_value_of(const Store& store, std::string_view context, std::optional<std::string_view> value);

// The name trimmed; "empty name" on `field` when nothing is left.
Result<std::string> non_empty(std::string_view name, std::string_view field = "name");

// One write; a built-in context or value gets its kind (and context) with
// its first facts.
Result<void> write_context_entity(Store& store, std::string_view id, Rows rows);

Result<std::string> create_context(Store& store, std::string_view name, std::string_view icon);

Result<void> rename_context(Store& store, std::string_view context, std::string_view name);

Result<void> delete_context(Store& store, std::string_view context);

Result<void> set_context_mode(Store& store, std::string_view context, ContextMode mode);

Result<std::string> create_context_value(Store& store, std::string_view context, std::string_view name);

Result<void> rename_context_value(Store& store, std::string_view value, std::string_view name);

Result<void> delete_context_value(Store& store, std::string_view value);

// Sets the place of a value as a whole: a blank or absent address clears
// it, and so does giving neither coordinate.
Result<void> set_context_value_place(Store& store, std::string_view value, std::optional<std::string_view> address,
                                     std::optional<double> lat, std::optional<double> lon);

// People share one current value per context; agents and services keep
// their own.
Result<void> set_participant_context(Store& store, std::string_view participant, std::string_view context,
                                     std::optional<std::string_view> value);

Result<void> set_current_context(Store& store, std::string_view context, std::optional<std::string_view> value);

}  // namespace orvane::contexts
