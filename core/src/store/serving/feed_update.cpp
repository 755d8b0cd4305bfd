// The test that lets a kept what's-next answer be rebuilt only at the
// items a write touched.
#include "store/serving/feed_update.h"

#include <algorithm>
#include <array>

#include "store/entities.h"
#include "store/index.h"

namespace orvane::serving {

namespace {

// Attributes whose facts an item's own row reads and no other row does,
// for an item with no relation. "kind" and "type" only as the item is
// made: a type written later may turn it into a container.
constexpr std::array<std::string_view, 19> kOwnAttributes = {
    "assignee", "available", "color",        "deleted",    "description", "due",   "estimated_minutes",
    "executor", "list",      "lock_by",      "lock_session", "lock_until", "priority", "prompt",
    "snooze",   "source",    "source_url",   "status",     "title"};
constexpr std::array<std::string_view, 3> kOwnPrefixes = {"context/", "order/", "tag/"};

bool own_attribute(std::string_view a) {
  if (std::find(kOwnAttributes.begin(), kOwnAttributes.end(), a) != kOwnAttributes.end()) return true;
  return std::any_of(kOwnPrefixes.begin(), kOwnPrefixes.end(), [a](std::string_view p) { return a.starts_with(p); });
}

// A container whose own facts alone give its state: no row of it is ever
// served, so what it shows of its items moves no row. A milestone's status
// comes from its children, and with it the rank of items in its release.
bool plain_container(const Store& store, std::string_view id) {
  if (!entities::is_item(store, id)) return false;
  const ItemType t = entities::type_of(store, id);
  return is_container_type(t) && t != ItemType::Milestone;
}

// A parent or project membership: only towards such a container (or none).
bool upward_to_plain_container(const Store& store, const Fact& f) {
  const std::string_view a = f.a;
  if (a.starts_with("project/")) return plain_container(store, a.substr(8));
  if (a != "parent") return false;
  if (f.v.is_null()) return true;
  const std::optional<std::string_view> parent = f.v.view();
  return parent && (parent->empty() || plain_container(store, *parent));
}

}  // namespace

bool is_container_type(ItemType t) {
  return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release || t == ItemType::Feature;
}

std::optional<std::vector<std::string>> items_touched_alone(const Store& store, const KeptFeed& kept) {
  const FactLog& log = store.log();
  // Each fact taken in moves the version by one; a rollback or a refold
  // moves it more than the count of facts it leaves.
  if (!kept.snapshot || log.size() <= kept.facts || log.version() < kept.version ||
      log.version() - kept.version != log.size() - kept.facts)
    return std::nullopt;
  std::vector<std::string> touched;
  std::vector<char> made;  // whether the batch names the item's kind or type
  for (std::size_t at = kept.facts; at < log.size(); ++at) {
    const Fact& f = log.at(at);
    const std::string_view e = f.e, a = f.a;
    auto it = std::find(touched.begin(), touched.end(), e);
    if (it == touched.end()) {
      // A write that touches many entities is no write to follow row by row.
      if (touched.size() >= 64) return std::nullopt;
      touched.emplace_back(e);
      made.push_back(0);
      it = touched.end() - 1;
    }
    if (a == "kind" || a == "type") made[static_cast<std::size_t>(it - touched.begin())] = 1;
  }
  const auto now_index = store.index();
  for (std::size_t i = 0; i < touched.size(); ++i) {
    const std::string& id = touched[i];
    if (entities::kind_of(store, id) != std::optional<std::string>("item")) return std::nullopt;
    if (is_container_type(entities::type_of(store, id))) return std::nullopt;
    // A kind or type written to an item that stood already could change
    // what it is to the rows around it.
    if (made[i] && !kept.snapshot->short_code(id).empty()) return std::nullopt;
    for (const Fact& f : log.facts_of(id)) {
      const std::string_view a = f.a;
      if (a == "kind" || a == "type") continue;
      if (!own_attribute(a) && !upward_to_plain_container(store, f)) return std::nullopt;
    }
    if (!now_index->children_of(id).empty() || !now_index->blocked_items(id).empty() ||
        !now_index->implementation_blocks(id).empty() || !now_index->related_from(id).empty() ||
        !now_index->duplicates(id).empty())
      return std::nullopt;
  }
  return touched;
}

}  // namespace orvane::serving
