// The sidebar's containers and the moves inside one: every entry carries a
// fractional key, so a move writes the one key of the moved entry.
#include "store/entities.h"
#include "store/items/sidebar.h"

#include <algorithm>
#include <tuple>

#include "log/fractional.h"
#include "model/lists.h"
#include "store/items/lists.h"
#include "store/items/projects.h"
#include "store/people/contexts.h"
#include "store/reads.h"
#include "store/system.h"

namespace orvane {

namespace {

bool is_live_kind(const Store& s, std::string_view id, std::string_view kind) {
  return entities::is_kind(s, id, kind) && !entities::is_deleted(s, id);
}

// An entry that was never given a key reads as the empty string and so sorts ahead of every entry
// that has one.
std::string key_of(const Store& store, std::string_view id) { return lists::order_of(store, id).value_or(""); }

// The neighbour's key when it has a valid one.
bool valid_key(const Store& store, std::optional<std::string_view> id, std::string& out) {
  // An absent neighbour, one without a key and one whose key fails validation all give false, and
  // `out` is then left untouched. The caller treats the three alike, as an open end.
  if (!id) return false;
  auto k = lists::order_of(store, *id);
  if (!k || !fractional::validate(*k).ok()) return false;
  out = std::move(*k);
  return true;
}

Result<std::string> place_between(Store& store, std::string_view id, std::optional<std::string_view> after,
                                  std::optional<std::string_view> before) {
  std::string lower, upper;
  const bool has_lower = valid_key(store, after, lower);
  bool has_upper = valid_key(store, before, upper);
  // Keys compare as plain strings. With `after` at "a2" and `before` at "a1" there is no room
  // between them, so the upper bound is dropped and the new key only has to follow "a2". Two equal
  // keys are handled the same way.
  if (has_lower && has_upper && lower >= upper) has_upper = false;
  // A missing bound is passed as none, which leaves that side open: no `after` asks for a key
  // ahead of `before`, and neither bound asks for a key with no limits.
  ORV_ASSIGN(std::string key,
             fractional::key_between(has_lower ? std::optional<std::string_view>(lower) : std::nullopt,
                                     has_upper ? std::optional<std::string_view>(upper) : std::nullopt));
  ORV_TRY(store.w1(id, "order", key));
  return key;
}

Result<void> require_live(const Store& store, std::optional<std::string_view> id, std::string_view kind,
                          std::string_view field) {
  // No id passes the check, so optional neighbours can be handed in without testing them first.
  if (id && !is_live_kind(store, *id, kind))
    return store::invalid(field, std::string(kind) + " " + std::string(*id) + " not found");
  return {};
}

bool is_root_project(const Store& store, std::string_view id) {
  if (!projects::is_live_project(store, id)) return false;
  // One live parent project is enough to make this a sub-project. Parents that were deleted do not
  // count, so a project whose parents are all gone is a root again.
  for (const std::string& p : entities::members(store, id, "project/"))
    if (projects::is_live_project(store, p)) return false;
  return true;
}

Result<void> require_filter_holder(const Store& store, std::string_view id) {
  if (lists::is_live_list(store, id) || is_root_project(store, id)) return {};
  return store::invalid("list", "list " + std::string(id) + " not found");
}

}  // namespace

std::vector<sidebar::Container> sidebar::sidebar(const Store& store) {
  // The vector starts with one container without a group, the top level. It holds slot 0 even when
  // it stays empty, and the slots computed below depend on that.
  std::vector<Container> out(1);
  std::vector<std::string> group_ids;
  // The containers and `group_ids` are filled side by side, so a group's position in `group_ids`
  // is always one less than its container's slot.
  for (const ListGroup& g : lists::list_groups(store)) {
    out.push_back(Container{g.id, {}});
    group_ids.push_back(g.id);
  }
  struct Row {
    std::size_t container;
    std::string key, id, kind;
  };
  std::vector<Row> rows;
  const auto snapshot = store.index();
  for (std::string_view kind : {"list", "view", "item"}) {
    for (const Sym& id : snapshot->of_kind(kind)) {
      if (id == store::system::kSystemList || entities::is_deleted(store, id) || !entities::is_kind(store, id, kind)) continue;
      // Of all items, only the projects shown in the menu become entries; tasks, tickets and the
      // rest stop here.
      if (kind == "item" && !lists::is_menu_project(store, id)) continue;
      std::size_t at = 0;
      // An entry with no live group stays at slot 0, so the entries of a deleted group come back
      // to the top level. Otherwise the slot is the group's position plus one: the second group
      // has position 1 and its entries go to container 2.
      if (auto g = lists::live_group_of(store, id)) {
        at = static_cast<std::size_t>(std::find(group_ids.begin(), group_ids.end(), *g) - group_ids.begin()) + 1;
      }
      rows.push_back({at, key_of(store, id), std::string(id), kind == "item" ? "project" : std::string(kind)});
    }
  }
  // One sort over all rows is enough, because handing them out in this order keeps each container
  // sorted as well. The id settles equal or empty keys, so the order does not depend on how the
  // index listed the entries.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return std::tie(a.key, a.id) < std::tie(b.key, b.id); });
  for (Row& r : rows) out[r.container].entries.push_back(Entry{std::move(r.kind), std::move(r.id)});
  return out;
}

json::Value sidebar::to_json(const std::vector<Container>& containers) {
  json::Value out = json::Value::array();
  for (const Container& c : containers) {
    json::Value entries = json::Value::array();
    for (const Entry& e : c.entries) {
      json::Value v = json::Value::object();
      v["kind"] = e.kind;
      v["id"] = e.id;
      entries.push_back(std::move(v));
    }
    json::Value v = json::Value::object();
    // The top level is written with a null group, which is how a reader of the JSON tells it from
    // a group.
    v["group"] = c.group ? json::Value(*c.group) : json::Value();
    v["entries"] = std::move(entries);
    out.push_back(std::move(v));
  }
  return out;
}

Result<std::string> sidebar::reorder_list(Store& store, std::string_view id, std::optional<std::string_view> after,
                                          std::optional<std::string_view> before) {
  ORV_TRY(lists::require_list(store, id));
  // The System list is no entry of any container, so a key would have no neighbours to be measured
  // against.
  if (id == store::system::kSystemList) return store::invalid("list", "the System list keeps its place");
  // The neighbours are not checked for their kind: a container mixes lists, views and projects
  // under one order, so a list may well be placed next to a view.
  return place_between(store, id, after, before);
}

Result<std::string> sidebar::reorder_view(Store& store, std::string_view id, std::optional<std::string_view> after,
                                          std::optional<std::string_view> before) {
  ORV_TRY(require_live(store, id, "view", "view"));
  return place_between(store, id, after, before);
}

Result<std::string> sidebar::reorder_group(Store& store, std::string_view id, std::optional<std::string_view> after,
                                           std::optional<std::string_view> before) {
  ORV_TRY(require_live(store, id, "group", "group"));
  // Groups are ordered among themselves, so unlike the neighbours of a list or view, both of these
  // must be live groups when given. A wrong one is reported under its own field name.
  ORV_TRY(require_live(store, after, "group", "after"));
  ORV_TRY(require_live(store, before, "group", "before"));
  return place_between(store, id, after, before);
}

Result<void> sidebar::add_list_context(Store& store, std::string_view list, std::string_view value) {
  ORV_TRY(lists::require_list(store, list));
  ORV_TRY(contexts::require_context_value(store, value));
  // Each context is an attribute of its own on the list, so a value "home" sets "context/home" to
  // true and the other contexts of the list are not touched.
  return store.w1(list, "context/" + std::string(value), true);
}

Result<void> sidebar::remove_list_context(Store& store, std::string_view list, std::string_view value) {
  ORV_TRY(lists::require_list(store, list));
  // The value is not checked here, so a context that has since been deleted can still be taken off
  // the list.
  return store.w1(list, "context/" + std::string(value), false);
}

json::Value sidebar::StoredFilter::to_json() const {
  json::Value v = json::Value::object();
  v["filter"] = filter ? filter->to_json() : json::Value();
  v["sort"] = sort ? json::Value(std::string(json::word(*sort))) : json::Value();
  return v;
}

Result<sidebar::StoredFilter> sidebar::list_filter(const Store& store, std::string_view id) {
  ORV_TRY(require_filter_holder(store, id));
  StoredFilter out;
  if (const json::Value* f = reads::value_of(store, id, "filter"); f && !f->is_null()) {
    // A stored filter that cannot be read counts as none instead of failing the call, and the sort
    // below is still returned.
    auto r = json::read<Filter>(json::In(*f));
    if (r.ok()) out.filter = std::move(r).value();
  }
  if (auto s = reads::str_view(store, id, "sort")) out.sort = json::from_word<Sort>(*s);
  return out;
}

Result<void> sidebar::set_list_filter(Store& store, std::string_view id, const Filter& filter, Sort sort) {
  ORV_TRY(require_filter_holder(store, id));
  // Filter and sort go out in a single write, so both are replaced together and a new filter is
  // not paired with the earlier sort.
  Rows rows;
  rows.emplace_back("filter", filter.to_json());
  rows.emplace_back("sort", json::Value(std::string(json::word(sort))));
  return store.write(id, std::move(rows));
}

}  // namespace orvane
