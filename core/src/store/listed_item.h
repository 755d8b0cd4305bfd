// What a listing builds when its caller reads only a few fields of each
// item: the groups of an Item's fields the builder can leave out, and the
// small row the item list prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/item.h"

namespace orvane {

// Groups of an Item's fields, each built together. Id, type, title, list,
// status, priority and creation time are always built.
enum class ItemPart : std::uint32_t {
  Tags = 1u << 0,          // tags
  Contexts = 1u << 1,      // contexts, inherited_contexts
  Assignee = 1u << 2,      // assignee, executor
  Parent = 1u << 3,        // relations.parent
  Decisions = 1u << 4,     // comments, open_decisions
  Snooze = 1u << 5,        // snooze
  CustomScript = 1u << 6,  // custom_script
  SmartNext = 1u << 7,     // smart_next
  Order = 1u << 10,        // order: the ordering keys (kilobytes each, when long)
  Rest = 1u << 8,          // every other field, but for Detail's
  // With Rest: what neither an item's summary nor serving reads
  // (description but a ticket's, alerts, attachments, runs' results,
  // flags and release steps, waits, triage reasons, ...).
  Detail = 1u << 9,
};

using ItemParts = std::uint32_t;
constexpr ItemParts kAllItemParts = ~ItemParts{0};

constexpr ItemParts operator|(ItemParts a, ItemPart b) { return a | static_cast<ItemParts>(b); }
constexpr bool has_part(ItemParts parts, ItemPart p) { return (parts & static_cast<ItemParts>(p)) != 0; }

// One row of the item list: the fields the runner's list prints, equal to
// those of the fully built item.
struct ListedItem {
  std::string id;
  std::string status;
  std::string title;
  std::optional<Priority> priority;

  bool operator==(const ListedItem&) const = default;
};

// The same row read in place: the id and title are the store's own texts,
// the status one of the fixed status words, so a listing of many items
// copies none of them. Valid while the store lives and forgets nothing.
struct ListedView {
  std::string_view id;
  std::string_view status;
  std::string_view title;
  std::optional<Priority> priority;

  bool operator==(const ListedView&) const = default;
};

}  // namespace orvane
