// Lists, groups and the ordering keys of the sidebar: which list or group an
// entry stands in, which projects stand in the sidebar on their own, and the
// key a new entry gets when it is placed last in its container.
#include "model/lists.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/text.h"
#include "log/fractional.h"
#include "model/item.h"
#include "store/people/contexts.h"
#include "store/items/lists.h"
#include "store/items/projects.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/system.h"

namespace orvane {

namespace {

using store::system::kParticipant;
using store::system::kSystemList;

// The System list sorts after every ordinary entry.
constexpr std::string_view kSystemListKey = "zz";
constexpr std::string_view kSystemListName = "System";
constexpr std::string_view kSystemListColor = "#6b7280";
constexpr std::string_view kListColor = "#8e8e93";

// Both tests are needed because deletion is a flag: a deleted group still has its kind, and an id
// may name something of another kind.
bool is_live_kind(const Store& s, std::string_view id, std::string_view kind) {
  return entities::is_kind(s, id, kind) && !entities::is_deleted(s, id);
}

// Copies the text, because reads::str_view gives only a view. A missing attribute and an empty one
// look the same to the caller.
std::string text_or_empty(const Store& s, std::string_view id, std::string_view attr) {
  auto v = reads::str_view(s, id, attr);
  return v ? std::string(*v) : std::string();
}

// One candidate of next_key_in. The id breaks ties between entries that share a key or have none.
struct SidebarEntry {
  std::string id;
  std::string key;  // empty when the entry has none
};

}  // namespace

std::vector<std::string> lists::entities_with_builtins(const Store& store) {
  std::vector<std::string> out;
  bool system_list = false, system_participant = false;
  // The empty prefix matches every entity. The two flags note which built-in ids the log already
  // names, so that neither is added twice.
  for (std::string_view e : store.log().entities_with_prefix("")) {
    system_list = system_list || e == kSystemList;
    system_participant = system_participant || e == kParticipant;
    out.emplace_back(e);
  }
  // Built-in ids are appended and not sorted in, so the result as a whole need not be in id order.
  if (!system_list) out.emplace_back(kSystemList);
  if (!system_participant) out.emplace_back(kParticipant);
  return out;
}

std::optional<std::string> lists::order_of(const Store& store, std::string_view id) {
  // Tested before the attribute is read, so an `order` written to the System list has no effect on
  // its place.
  if (id == kSystemList) return std::string(kSystemListKey);
  auto o = reads::str_view(store, id, "order");
  if (!o || o->empty()) return std::nullopt;
  return std::string(*o);
}

std::optional<std::string> lists::live_group_of(const Store& store, std::string_view id) {
  // The System list stands at the top level even when a `group` was written to it.
  if (id == kSystemList) return std::nullopt;
  auto g = reads::str_view(store, id, "group");
  // An entry whose group was deleted reads as having none, which is how it returns to the top
  // level without being rewritten.
  if (!g || !is_live_kind(store, *g, "group")) return std::nullopt;
  return std::string(*g);
}

// Keeps each project from showing twice: one that stands in a live list, or under another live
// project, is left to that place.
bool lists::is_menu_project(const Store& store, std::string_view id) {
  if (!projects::is_live_project(store, id)) return false;
  // A closed project leaves the sidebar here, and with it stops counting in next_key_in and
  // entry_key.
  if (status::status_group(store, id) == StatusGroup::Closed) return false;
  if (lists::live_list_of(store, id)) return false;
  for (const std::string& p : entities::members(store, id, "project/"))
    if (projects::is_live_project(store, p)) return false;
  return true;
}

std::optional<std::string> lists::entry_key(const Store& store, std::string_view id) {
  // The System list gives no key, so its "zz" can never become the lower bound for a new entry,
  // which would then sort after it.
  if (id == kSystemList || entities::is_deleted(store, id)) return std::nullopt;
  if (entities::is_kind(store, id, "list") || entities::is_kind(store, id, "view") || lists::is_menu_project(store, id))
    return lists::order_of(store, id);
  return std::nullopt;
}

// Gathers the live entries of one container, takes the greatest valid key among them and asks for
// a key above it. Lists, views and menu projects share one sequence, so a new list also lands
// after the views and projects there.
Result<std::string> lists::next_key_in(const Store& store, std::optional<std::string_view> group) {
  // Only lists, views and projects can be entries, so the kind registry of
  // the snapshot stands in for the walk over every entity: the entries
  // come out sorted below either way.
  const auto snapshot = store.index();
  std::vector<SidebarEntry> entries;
  for (std::string_view kind : {"list", "view", "item"}) {
    for (const Sym& id : snapshot->of_kind(kind)) {
      if (id == kSystemList || entities::is_deleted(store, id)) continue;
      // The "item" kind covers every item, so those that are not menu projects are dropped here.
      // Lists and views need no such test.
      if (kind == "item" && !lists::is_menu_project(store, id)) continue;
      const auto g = lists::live_group_of(store, id);
      // With a group given, only entries of that group pass; without one, only entries in no live
      // group. A list whose group was deleted therefore counts at the top level.
      if (group ? (!g || *g != *group) : g.has_value()) continue;
      entries.push_back({id, lists::order_of(store, id).value_or(std::string())});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const SidebarEntry& a, const SidebarEntry& b) {
    return std::tie(a.key, a.id) < std::tie(b.key, b.id);
  });
  std::optional<std::string> greatest;
  for (const SidebarEntry& e : entries) {
    auto key = lists::entry_key(store, e.id);
    // A malformed key (written by hand, or by an older version) would make
    // key_between refuse, and with it every new entry of the container.
    if (!key || !fractional::validate(*key).ok()) continue;
    // Keys compare as plain text. Of two valid keys "a1" and "a2", for example, the second becomes
    // the bound.
    if (!greatest || *key >= *greatest) greatest = std::move(key);
  }
  // An empty container, or one with no valid key, leaves both ends open and gets a starting key.
  if (!greatest) return fractional::key_between(std::nullopt, std::nullopt);
  return fractional::key_between(std::string_view(*greatest), std::nullopt);
}

std::vector<ListGroup> lists::list_groups(const Store& store) {
  std::vector<ListGroup> out;
  const auto snapshot = store.index();
  for (const Sym& id : snapshot->of_kind("group")) {
    if (!entities::is_kind(store, id, "group") || entities::is_deleted(store, id)) continue;
    out.push_back(ListGroup{id, text_or_empty(store, id, "name"), text_or_empty(store, id, "order")});
  }
  std::sort(out.begin(), out.end(),
            [](const ListGroup& a, const ListGroup& b) { return std::tie(a.order, a.id) < std::tie(b.order, b.id); });
  return out;
}

// Builds one row per live list, filling in defaults for what was never written. Nothing is stored,
// so a default shown here is still absent from the log.
std::vector<ItemList> lists::list_lists(const Store& store) {
  const auto snapshot = store.index();
  std::vector<std::string> ids;
  for (const Sym& id : snapshot->of_kind("list")) ids.push_back(id);
  // The System list exists without facts; the kind registry lists only
  // entities that carry a kind fact.
  if (std::find(ids.begin(), ids.end(), kSystemList) == ids.end()) ids.emplace_back(kSystemList);

  // Read once for all rows, since the set of live context values does not depend on the list.
  const auto live_values = contexts::live_context_values(store);
  std::vector<ItemList> out;
  for (const std::string& id : ids) {
    if (!entities::is_kind(store, id, "list") || entities::is_deleted(store, id)) continue;
    const bool system = id == kSystemList;
    ItemList row;
    row.id = id;
    auto name = reads::str_view(store, id, "name");
    // A missing name falls back to "System" for the System list and to an empty text for the
    // others, so callers must expect a nameless list.
    row.name = name ? std::string(*name) : system ? std::string(kSystemListName) : std::string();
    auto color = reads::str_view(store, id, "color");
    row.color = color ? std::string(*color) : std::string(system ? kSystemListColor : kListColor);
    // A list without a key gets an empty one and so sorts before all lists that have a key.
    row.order = lists::order_of(store, id).value_or(std::string());
    row.group = lists::live_group_of(store, id);
    row.contexts = contexts::item_contexts(store, id, live_values);
    out.push_back(std::move(row));
  }
  std::sort(out.begin(), out.end(),
            [](const ItemList& a, const ItemList& b) { return std::tie(a.order, a.id) < std::tie(b.order, b.id); });
  return out;
}

bool lists::is_live_list(const Store& store, std::string_view id) {
  return entities::is_kind(store, id, "list") && !entities::is_deleted(store, id);
}

Result<void> lists::require_list(const Store& store, std::string_view id) {
  if (!lists::is_live_list(store, id)) return store::invalid("list", "list " + std::string(id) + " not found");
  return {};
}

// Every reader of an item's list goes through the same test here, so delete_list need not touch
// the items: their `list` stays written but no longer counts.
std::optional<std::string> lists::live_list_of(const Store& store, std::string_view id) {
  auto l = reads::str_view(store, id, "list");
  if (!l || l->empty()) return std::nullopt;
  if (!entities::is_kind(store, *l, "list") || entities::is_deleted(store, *l)) return std::nullopt;
  return std::string(*l);
}

bool lists::in_inbox(const Store& store, std::string_view id) {
  const ItemType t = entities::type_of(store, id);
  if (t == ItemType::Project || t == ItemType::Triage) return false;
  if (lists::live_list_of(store, id)) return false;
  // An item may belong to several projects, and one live project is enough to keep it out. Status
  // is not asked, so a closed project that is not deleted still holds its items.
  for (const std::string& p : entities::members(store, id, "project/"))
    if (entities::is_item(store, p) && !entities::is_deleted(store, p) && entities::type_of(store, p) == ItemType::Project) return false;
  return true;
}

}  // namespace orvane

namespace orvane {

Result<std::string> lists::create_list(Store& store, std::string_view name, std::string_view color,
                                       std::optional<std::string_view> group) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return store::invalid("name", "empty name");
  // Checked before the key is made: next_key_in would find no entries in an unknown group and
  // still return a key.
  if (group && !is_live_kind(store, *group, "group"))
    return store::invalid("group", "group " + std::string(*group) + " not found");
  ORV_ASSIGN(std::string order, lists::next_key_in(store, group));
  // One time serves both the new id and its rows, so the two agree on when the list was made.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("list"));
  rows.emplace_back("name", json::Value(std::string(trimmed)));
  rows.emplace_back("color", json::Value(std::string(color)));
  rows.emplace_back("order", json::Value(std::move(order)));
  // A top-level list gets no `group` row at all, as there is no earlier value to replace.
  if (group) rows.emplace_back("group", json::Value(std::string(*group)));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

Result<std::string> lists::create_group(Store& store, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return store::invalid("name", "empty name");
  std::optional<std::string> greatest;
  for (const ListGroup& g : lists::list_groups(store)) {
    // list_groups turns a missing key into an empty text; asking order_of again leaves such groups
    // out, so an empty text never becomes the bound.
    if (!lists::order_of(store, g.id)) continue;
    if (!greatest || g.order > *greatest) greatest = g.order;
  }
  // Groups are ordered only among themselves; the keys of lists and views play no part here.
  ORV_ASSIGN(std::string order,
             fractional::key_between(greatest ? std::optional<std::string_view>(*greatest) : std::nullopt, std::nullopt));
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("group"));
  rows.emplace_back("name", json::Value(std::string(trimmed)));
  rows.emplace_back("order", json::Value(std::move(order)));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

Result<void> lists::rename_list(Store& store, std::string_view id, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return store::invalid("name", "empty name");
  // The name is checked first, so a blank name for an unknown list is reported as a name error.
  ORV_TRY(lists::require_list(store, id));
  return store.w1(id, "name", std::string(trimmed));
}

Result<void> lists::recolor_list(Store& store, std::string_view id, std::string_view color) {
  ORV_TRY(lists::require_list(store, id));
  return store.w1(id, "color", std::string(color));
}

Result<void> lists::rename_group(Store& store, std::string_view id, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return store::invalid("name", "empty name");
  if (!is_live_kind(store, id, "group")) return store::invalid("group", "group " + std::string(id) + " not found");
  return store.w1(id, "name", std::string(trimmed));
}

// The caller must make sure that the id is a sidebar entry, as move_list does; only the group is
// checked here.
Result<void> lists::place_last_in(Store& store, std::string_view id, std::optional<std::string_view> group) {
  if (group && !is_live_kind(store, *group, "group"))
    return store::invalid("group", "group " + std::string(*group) + " not found");
  // The entry's own key counts if it already stands in this container, so moving the last entry
  // again gives it a greater key than before.
  ORV_ASSIGN(std::string order, lists::next_key_in(store, group));
  Rows rows;
  // Written even without a group: the null replaces the group named earlier, which would otherwise
  // still hold the entry.
  rows.emplace_back("group", group ? json::Value(std::string(*group)) : json::Value());
  rows.emplace_back("order", json::Value(std::move(order)));
  return store.write(id, std::move(rows));
}

Result<void> lists::move_list(Store& store, std::string_view id, std::optional<std::string_view> group) {
  ORV_TRY(lists::require_list(store, id));
  return lists::place_last_in(store, id, group);
}

Result<void> lists::delete_list(Store& store, std::string_view id) {
  ORV_TRY(lists::require_list(store, id));
  // Only the flag is written. A second deletion fails in require_list, because the list is no
  // longer live.
  return store.w1(id, "deleted", json::Value(true));
}

Result<void> lists::delete_group(Store& store, std::string_view id) {
  if (!is_live_kind(store, id, "group")) return store::invalid("group", "group " + std::string(id) + " not found");
  // The lists inside keep their `order`, so at the top level they sort by those old keys among the
  // entries already there.
  return store.w1(id, "deleted", json::Value(true));
}

std::uint8_t lists::status_column(const Item& item) {
  static constexpr std::array<std::string_view, 6> kColumns = {"post_deploy", "to_deploy", "in_review",
                                                               "in_progress", "ready",     "backlog"};
  const statuses::StatusDef* def = statuses::find(item.type, item.status);
  // Closed is tested before the type, so a closed triage item goes to column 7 and not to 6.
  if (def && def->group == StatusGroup::Closed) return 7;
  if (item.type == ItemType::Triage) return 6;
  // The position in kColumns is the column number: "in_review" stands at index 2 and gives 2.
  // Reordering the array would renumber the board.
  for (std::size_t i = 0; i < kColumns.size(); ++i)
    if (kColumns[i] == item.status) return static_cast<std::uint8_t>(i);
  return 6;
}

}  // namespace orvane
