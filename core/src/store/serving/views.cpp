// Saved views and queues: reading a view with the preset its protocol
// follows, the listings and the lookup by id or name, and the writes that
// create a view and set its protocol.
#include "store/serving/views.h"

#include <algorithm>

#include "base/text.h"
#include "model/filter.h"
#include "store/people/contexts.h"
#include "store/people/agent_keys.h"
#include "store/reads.h"
#include "store/serving/queues.h"
#include "store/items/web_links.h"
#include "store/items/lists.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/people/participants.h"

namespace orvane {
namespace {

template <class T>
json::Value opt(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

std::string_view sort_word(Sort s) { return json::word(s); }

}  // namespace

json::Value SavedView::to_json() const {
  json::Value o = json::Value::object();
  o["id"] = id;
  o["name"] = name;
  o["filter"] = filter.to_json();
  o["sort"] = std::string(sort_word(sort));
  o["order"] = order;
  o["group"] = opt(group);
  o["protocol"] = opt(protocol);
  o["protocol_at"] = opt(protocol_at);
  o["protocol_by"] = opt(protocol_by);
  o["protocol_device"] = opt(protocol_device);
  o["protocol_preset"] = opt(protocol_preset);
  return o;
}

namespace queues {

// Finds the preset whose present or former text equals the protocol, ignoring white space at both
// ends but nothing else. A single changed word makes the protocol the view's own. The first match
// in preset order wins.
const Preset* followed_preset(std::string_view protocol) {
  const std::string_view wanted = trim_white_space(protocol);
  if (wanted.empty()) return nullptr;
  for (const Preset& p : queue_presets()) {
    if (trim_white_space(p.text) == wanted) return &p;
    // A view that still stores an older wording counts as following the preset, and view() then
    // shows the present text.
    for (const std::string& f : p.former)
      if (trim_white_space(f) == wanted) return &p;
  }
  return nullptr;
}

}  // namespace queues

// Does not fail: a fact that is missing or cannot be read leaves the field at its default or
// empty. Callers that need a real, live view must check that themselves.
SavedView views::view(const Store& store, std::string_view id) {
  SavedView v;
  v.id = std::string(id);
  v.name = reads::str_attr(store, id, "name").value_or("");
  if (const json::Value* f = reads::value_of(store, id, "filter")) {
    auto r = json::read<Filter>(json::In(*f));
    // A filter that does not parse leaves the default Filter in place.
    if (r.ok()) v.filter = std::move(r).value();
  }
  if (auto s = reads::str_view(store, id, "sort"))
    if (auto word = json::from_word<Sort>(*s)) v.sort = *word;
  v.order = reads::str_attr(store, id, "order").value_or("");
  v.group = lists::live_group_of(store, id);

  // Takes the whole fact and not just its value, because its time, author and device are reported
  // too.
  const Fact* p = store.log().winner(id, "protocol");
  // A null, blank or non-text protocol leaves all the protocol fields unset, which is what makes
  // this a plain view to list_queues and queue.
  if (p && p->v.is_string() && !is_blank(p->v.get_ref<const std::string&>())) {
    const std::string& text = p->v.get_ref<const std::string&>();
    if (const queues::Preset* preset = queues::followed_preset(text)) {
      // The preset's text replaces the stored one in the result alone; nothing is written.
      // protocol_at, protocol_by and protocol_device still describe the stored fact.
      v.protocol = preset->text;
      v.protocol_preset = std::string(preset->name);
    } else {
      v.protocol = text;
    }
    v.protocol_at = p->ts;
    v.protocol_by = p->by;
    v.protocol_device = p->dev;
  }
  return v;
}

std::vector<SavedView> views::list_views(const Store& store) {
  std::vector<SavedView> out;
  auto idx = store.index();
  for (const Sym& id : idx->of_kind("view"))
    if (!entities::is_deleted(store, id)) out.push_back(views::view(store, id));
  // Order keys compare as text, so "10" sorts before "9". The id breaks ties, giving views with
  // equal keys a fixed order, which std::sort alone would not promise.
  std::sort(out.begin(), out.end(), [](const SavedView& a, const SavedView& b) {
    return a.order != b.order ? a.order < b.order : a.id < b.id;
  });
  return out;
}

std::vector<SavedView> views::list_queues(const Store& store) {
  std::vector<SavedView> out;
  for (SavedView& v : views::list_views(store))
    if (v.protocol) out.push_back(std::move(v));
  return out;
}

Result<SavedView> views::queue(const Store& store, std::string_view id_or_name) {
  std::vector<SavedView> views = views::list_views(store);
  // A stable partition keeps the listing order within each half, so among equal names the first
  // queue wins, and a plain view is found when no queue has the name.
  std::stable_partition(views.begin(), views.end(), [](const SavedView& v) { return v.protocol.has_value(); });
  // Ids are tried over the whole list before any name, so a queue named like another view's id
  // cannot hide that view.
  for (SavedView& v : views)
    if (v.id == id_or_name) return std::move(v);
  // Only the text looked for is trimmed, since create_view_in and rename_view pass names through
  // contexts::non_empty before storing them.
  const std::string wanted = store::lower_text(trim_white_space(id_or_name));
  for (SavedView& v : views)
    if (store::lower_text(v.name) == wanted) return std::move(v);
  return store::invalid("queue", "no view " + std::string(id_or_name) + " (see list_views)");
}

bool views::agent_may_take_queue_item(const Store& store, std::optional<bool> refined, const Item& item) {
  if (!item.open_decisions.empty()) return false;
  // An unrefined item passes when the filter says refined = false; with refined = true or no value
  // it is refused.
  if (item.refined == false && refined != false) return false;
  // An assignee who is an agent, or an id that is no participant, does not rule the item out.
  if (item.assignee && entities::is_participant(store, *item.assignee) &&
      participants::participant_type(store, *item.assignee) == ParticipantType::Human)
    return false;
  return true;
}

template <class SortKey>
Result<std::string> views::create_view_in(Store& store, std::string_view name, const Filter& filter, SortKey sort,
                                          std::optional<std::string_view> group) {
  // The group, name and place are all checked before the write, so a refused call leaves no
  // partial view.
  if (group && !(entities::is_kind(store, *group, "group") && !entities::is_deleted(store, *group)))
    return store::invalid("group", "no group " + std::string(*group));
  ORV_ASSIGN(std::string trimmed, contexts::non_empty(name));
  ORV_ASSIGN(std::string key, lists::next_key_in(store, group));
  // One time serves both the new id and the facts, so the two agree.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("view"));
  rows.emplace_back("name", json::Value(std::move(trimmed)));
  rows.emplace_back("filter", filter.to_json());
  rows.emplace_back("sort", json::Value(std::string(sort_word(sort))));
  rows.emplace_back("order", json::Value(std::move(key)));
  // At the top level the group row is left out rather than written as null.
  if (group) rows.emplace_back("group", json::Value(std::string(*group)));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

template <class SortKey>
Result<std::string> views::create_queue_in(Store& store, std::string_view name, const Filter& filter, SortKey sort,
                                           std::optional<std::string_view> group, std::string_view protocol) {
  // Checked before the view is created, so a blank protocol does not leave a plain view behind.
  if (is_blank(protocol)) return store::invalid("protocol", "a queue needs its protocol");
  ORV_ASSIGN(std::string id, views::create_view_in(store, name, filter, sort, group));
  // Comes second because set_view_protocol accepts nothing but an existing, live view.
  ORV_TRY(views::set_view_protocol(store, id, protocol));
  return id;
}

// The template bodies are in this source file, so other files link against these instantiations.
// Another SortKey would need its own lines here.
template Result<std::string> views::create_view_in<Sort>(Store& store, std::string_view, const Filter&, Sort,
                                                         std::optional<std::string_view>);
template Result<std::string> views::create_queue_in<Sort>(Store& store, std::string_view, const Filter&, Sort,
                                                          std::optional<std::string_view>, std::string_view);

Result<void> views::set_view_protocol(Store& store, std::string_view view, std::optional<std::string_view> text) {
  if (!entities::is_kind(store, view, "view") || entities::is_deleted(store, view))
    return store::invalid("view", "no view " + std::string(view));
  if (!text || is_blank(*text)) return store.w1(view, "protocol", json::Value());
  // Stored as given, outer white space included; followed_preset trims when it compares.
  return store.w1(view, "protocol", json::Value(std::string(*text)));
}

Result<void> views::rename_view(Store& store, std::string_view view, std::string_view name) {
  // The name is checked before the view, so when both are bad the error is about the name.
  ORV_ASSIGN(std::string trimmed, contexts::non_empty(name));
  if (!entities::is_kind(store, view, "view") || entities::is_deleted(store, view))
    return store::invalid("view", "no view " + std::string(view));
  return store.w1(view, "name", json::Value(std::move(trimmed)));
}

Result<void> views::move_view(Store& store, std::string_view view, std::optional<std::string_view> group) {
  if (!entities::is_kind(store, view, "view") || entities::is_deleted(store, view))
    return store::invalid("view", "no view " + std::string(view));
  // Just the view is checked here; the group goes to lists::place_last_in as given.
  return lists::place_last_in(store, view, group);
}

Result<void> views::update_view(Store& store, std::string_view view, const Filter& filter, Sort sort) {
  if (!entities::is_kind(store, view, "view") || entities::is_deleted(store, view))
    return store::invalid("view", "no view " + std::string(view));
  // The rows hold filter and sort alone, so name, place and protocol stay as they were.
  Rows rows;
  rows.emplace_back("filter", filter.to_json());
  rows.emplace_back("sort", json::Value(std::string(sort_word(sort))));
  return store.write(view, std::move(rows));
}

Result<void> views::delete_view(Store& store, std::string_view view) {
  if (!entities::is_kind(store, view, "view") || entities::is_deleted(store, view))
    return store::invalid("view", "no view " + std::string(view));
  // Deletion is one more fact: the others stay and view() can still read them, but listings skip
  // the view and the other writes refuse it. Deleting it a second time is refused as well.
  return store.w1(view, "deleted", json::Value(true));
}

}  // namespace orvane
