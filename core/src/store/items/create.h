// Helpers of item creation that other operations share.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "store/store.h"

namespace orvane::store {

// The tag trimmed of white space, case and any "#" kept; "empty tag" on
// "tags" when nothing is left.
Result<std::string> normalize_tag(std::string_view text);
// Trimmed and lower-cased, then "#" and six hexadecimal digits; none else.
std::optional<std::string> normalize_color(std::string_view text);

}  // namespace orvane::store

namespace orvane {
struct BaseFields;
}  // namespace orvane

namespace orvane::create {

// From `executor`; the older {"type": "prompt"} counts as an agent.
Executor executor_of(const Store& store, std::string_view id);

// Creating items (store/items/create.cpp). create_item_with refuses release
// steps; item_facts checks the fields and lays down the facts of a new
// item without writing them.
Result<std::string> create_item_with(Store& store, ItemType type, const BaseFields& fields);

Result<Rows> item_facts(const Store& store, ItemType type, const BaseFields& fields);

Result<Executor> assignee_executor(const Store& store, std::string_view participant);

// A live event (built-in holidays included) or an item.
Result<void> require_when_target(const Store& store, std::string_view id);

// CodeChild unless the author is the bridge or one side is neither a bug
// nor a ticket.
Result<void> code_child_check(const Store& store, ItemType child, ItemType parent);

}  // namespace orvane::create
