// Lists, groups and the ordering keys of the sidebar: which list or group an
// entry stands in, which projects stand in the sidebar on their own, and the
// key a new entry gets when it is placed last in its container.
#include <algorithm>
#include <tuple>

#include "log/fractional.h"
#include "model/lists.h"
#include "store/store.h"

namespace orvane {

namespace {

using store::system::kParticipant;
using store::system::kSystemList;

// The System list sorts after every ordinary entry.
constexpr std::string_view kSystemListKey = "zz";
constexpr std::string_view kSystemListName = "System";
constexpr std::string_view kSystemListColor = "#6b7280";
constexpr std::string_view kListColor = "#8e8e93";

bool is_live_kind(const Store& s, std::string_view id, std::string_view kind) {
  return s.is_kind(id, kind) && !s.is_deleted(id);
}

std::string text_or_empty(const Store& s, std::string_view id, std::string_view attr) {
  auto v = s.str_view(id, attr);
  return v ? std::string(*v) : std::string();
}

struct SidebarEntry {
  std::string id;
  std::string key;  // empty when the entry has none
};

}  // namespace

std::vector<std::string> Store::entities_with_builtins() const {
  std::vector<std::string> out;
  bool system_list = false, system_participant = false;
  for (std::string_view e : log_.entities_with_prefix("")) {
    system_list = system_list || e == kSystemList;
    system_participant = system_participant || e == kParticipant;
    out.emplace_back(e);
  }
  if (!system_list) out.emplace_back(kSystemList);
  if (!system_participant) out.emplace_back(kParticipant);
  return out;
}

std::optional<std::string> Store::order_of(std::string_view id) const {
  if (id == kSystemList) return std::string(kSystemListKey);
  auto o = str_view(id, "order");
  if (!o || o->empty()) return std::nullopt;
  return std::string(*o);
}

std::optional<std::string> Store::live_group_of(std::string_view id) const {
  if (id == kSystemList) return std::nullopt;
  auto g = str_view(id, "group");
  if (!g || !is_live_kind(*this, *g, "group")) return std::nullopt;
  return std::string(*g);
}

bool Store::is_menu_project(std::string_view id) const {
  if (!is_live_project(id)) return false;
  if (status_group(id) == StatusGroup::Closed) return false;
  if (live_list_of(id)) return false;
  for (const std::string& p : members(id, "project/"))
    if (is_live_project(p)) return false;
  return true;
}

std::optional<std::string> Store::entry_key(std::string_view id) const {
  if (id == kSystemList || is_deleted(id)) return std::nullopt;
  if (is_kind(id, "list") || is_kind(id, "view") || is_menu_project(id)) return order_of(id);
  return std::nullopt;
}

Result<std::string> Store::next_key_in(std::optional<std::string_view> group) const {
  // Only lists, views and projects can be entries, so the kind registry of
  // the snapshot stands in for the walk over every entity: the entries
  // come out sorted below either way.
  const auto snapshot = index();
  std::vector<SidebarEntry> entries;
  for (std::string_view kind : {"list", "view", "item"}) {
    for (const std::string& id : snapshot->of_kind(kind)) {
      if (id == kSystemList || is_deleted(id)) continue;
      if (kind == "item" && !is_menu_project(id)) continue;
      const auto g = live_group_of(id);
      if (group ? (!g || *g != *group) : g.has_value()) continue;
      entries.push_back({id, order_of(id).value_or(std::string())});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const SidebarEntry& a, const SidebarEntry& b) {
    return std::tie(a.key, a.id) < std::tie(b.key, b.id);
  });
  std::optional<std::string> greatest;
  for (const SidebarEntry& e : entries) {
    auto key = entry_key(e.id);
    // A malformed key (written by hand, or by an older version) would make
    // key_between refuse, and with it every new entry of the container.
    if (!key || !fractional::validate(*key).ok()) continue;
    if (!greatest || *key >= *greatest) greatest = std::move(key);
  }
  if (!greatest) return fractional::key_between(std::nullopt, std::nullopt);
  return fractional::key_between(std::string_view(*greatest), std::nullopt);
}

std::vector<ListGroup> Store::list_groups() const {
  std::vector<ListGroup> out;
  const auto snapshot = index();
  for (const std::string& id : snapshot->of_kind("group")) {
    if (!is_kind(id, "group") || is_deleted(id)) continue;
    out.push_back(ListGroup{id, text_or_empty(*this, id, "name"), text_or_empty(*this, id, "order")});
  }
  std::sort(out.begin(), out.end(),
            [](const ListGroup& a, const ListGroup& b) { return std::tie(a.order, a.id) < std::tie(b.order, b.id); });
  return out;
}

std::vector<ItemList> Store::list_lists() const {
  const auto snapshot = index();
  std::vector<std::string> ids;
  for (const std::string& id : snapshot->of_kind("list")) ids.push_back(id);
  // The System list exists without facts; the kind registry lists only
  // entities that carry a kind fact.
  if (std::find(ids.begin(), ids.end(), kSystemList) == ids.end()) ids.emplace_back(kSystemList);

  const auto live_values = live_context_values();
  std::vector<ItemList> out;
  for (const std::string& id : ids) {
    if (!is_kind(id, "list") || is_deleted(id)) continue;
    const bool system = id == kSystemList;
    ItemList row;
    row.id = id;
    auto name = str_view(id, "name");
    row.name = name ? std::string(*name) : system ? std::string(kSystemListName) : std::string();
    auto color = str_view(id, "color");
    row.color = color ? std::string(*color) : std::string(system ? kSystemListColor : kListColor);
    row.order = order_of(id).value_or(std::string());
    row.group = live_group_of(id);
    row.contexts = item_contexts(id, live_values);
    out.push_back(std::move(row));
  }
  std::sort(out.begin(), out.end(),
            [](const ItemList& a, const ItemList& b) { return std::tie(a.order, a.id) < std::tie(b.order, b.id); });
  return out;
}

}  // namespace orvane
