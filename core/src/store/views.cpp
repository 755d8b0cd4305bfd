// Saved views and queues: reading a view with the preset its protocol
// follows, the listings and the lookup by id or name, and the writes that
// create a view and set its protocol.
#include <algorithm>

#include "model/filter.h"
#include "store/links.h"
#include "store/store.h"
#include "base/text.h"

namespace orvane {
namespace {

// An absent optional still gets its key, with a null value, so a plain view and a queue give
// objects with the same keys.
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

// Compares whole trimmed texts, each preset's current wording before its former ones, and the
// first match in list order wins. One changed word is enough for no match. The result points into
// the list that queue_presets() gives.
const Preset* followed_preset(std::string_view protocol) {
  const std::string_view wanted = trim_white_space(protocol);
  if (wanted.empty()) return nullptr;
  for (const Preset& p : queue_presets()) {
    if (trim_white_space(p.text) == wanted) return &p;
    for (const std::string& f : p.former)
      if (trim_white_space(f) == wanted) return &p;
  }
  return nullptr;
}

}  // namespace queues

// Checks neither kind nor deletion, so callers that need a live view filter first, as list_views
// does. A missing or unreadable filter or sort leaves the record's default in place instead of
// failing.
SavedView Store::view(std::string_view id) const {
  SavedView v;
  v.id = std::string(id);
  v.name = str_attr(id, "name").value_or("");
  if (const json::Value* f = value_of(id, "filter")) {
    auto r = json::read<Filter>(json::In(*f));
    if (r.ok()) v.filter = std::move(r).value();
  }
  if (auto s = str_view(id, "sort"))
    if (auto word = json::from_word<Sort>(*s)) v.sort = *word;
  v.order = str_attr(id, "order").value_or("");
  v.group = live_group_of(id);

  const Fact* p = log_.winner(id, "protocol");
  // The null that set_view_protocol writes is not a string, so a cleared protocol ends here and
  // the view reads as a plain one.
  if (p && p->v.is_string() && !is_blank(p->v.get_ref<const std::string&>())) {
    const std::string& text = p->v.get_ref<const std::string&>();
    // A stored former wording is shown as the preset's current text. The fact itself is not
    // rewritten, so the time, author and device below still tell of the original write.
    if (const queues::Preset* preset = queues::followed_preset(text)) {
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

std::vector<SavedView> Store::list_views() const {
  std::vector<SavedView> out;
  auto idx = index();
  for (const std::string& id : idx->of_kind("view"))
    if (!is_deleted(id)) out.push_back(view(id));
  // Order keys compare as plain strings, so views without a key come first; the id settles equal
  // keys and keeps the listing stable between calls.
  std::sort(out.begin(), out.end(), [](const SavedView& a, const SavedView& b) {
    return a.order != b.order ? a.order < b.order : a.id < b.id;
  });
  return out;
}

std::vector<SavedView> Store::list_queues() const {
  std::vector<SavedView> out;
  for (SavedView& v : list_views())
    if (v.protocol) out.push_back(std::move(v));
  return out;
}

Result<SavedView> Store::queue(std::string_view id_or_name) const {
  std::vector<SavedView> views = list_views();
  // Puts queues first while both halves keep their order, so a name shared by a queue and a plain
  // view finds the queue.
  std::stable_partition(views.begin(), views.end(), [](const SavedView& v) { return v.protocol.has_value(); });
  // Ids are tried over the whole list before any name, so a view named like another view's id
  // cannot hide it.
  for (SavedView& v : views)
    if (v.id == id_or_name) return std::move(v);
  const std::string wanted = store::lower_text(trim_white_space(id_or_name));
  for (SavedView& v : views)
    if (store::lower_text(v.name) == wanted) return std::move(v);
  return store::invalid("queue", "no view " + std::string(id_or_name) + " (see list_views)");
}

bool Store::is_service(std::string_view participant) const {
  return is_participant(participant) && participant_type(participant) == ParticipantType::Service;
}

bool Store::agent_may_take_queue_item(std::optional<bool> refined, const Item& item) const {
  if (!item.open_decisions.empty()) return false;
  // With `refined` unset or true an unrefined item is refused; with `refined` false the same item
  // goes on to the assignee check.
  if (item.refined == false && refined != false) return false;
  // An assignee who is not a known participant does not block the item.
  if (item.assignee && is_participant(*item.assignee) && participant_type(*item.assignee) == ParticipantType::Human)
    return false;
  return true;
}

template <class SortKey>
Result<std::string> Store::create_view_in(std::string_view name, const Filter& filter, SortKey sort,
                                          std::optional<std::string_view> group) {
  // The group, name and order key are settled before the write, so a refusal here leaves no
  // partial view.
  if (group && !(is_kind(*group, "group") && !is_deleted(*group)))
    return store::invalid("group", "no group " + std::string(*group));
  ORV_ASSIGN(std::string trimmed, non_empty(name));
  ORV_ASSIGN(std::string key, next_key_in(group));
  // One time serves both the new id and its rows.
  const std::int64_t ts = write_time();
  std::string id = new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("view"));
  rows.emplace_back("name", json::Value(std::move(trimmed)));
  rows.emplace_back("filter", filter.to_json());
  rows.emplace_back("sort", json::Value(std::string(sort_word(sort))));
  rows.emplace_back("order", json::Value(std::move(key)));
  if (group) rows.emplace_back("group", json::Value(std::string(*group)));
  ORV_TRY(write_at(id, std::move(rows), ts));
  return id;
}

template <class SortKey>
Result<std::string> Store::create_queue_in(std::string_view name, const Filter& filter, SortKey sort,
                                           std::optional<std::string_view> group, std::string_view protocol) {
  // Checked before the view is written: set_view_protocol takes a blank text as a request to
  // clear, not as an error.
  if (is_blank(protocol)) return store::invalid("protocol", "a queue needs its protocol");
  ORV_ASSIGN(std::string id, create_view_in(name, filter, sort, group));
  ORV_TRY(set_view_protocol(id, protocol));
  return id;
}

// The template bodies are in this file, so other files can link only to the sort types
// instantiated here.
template Result<std::string> Store::create_view_in<Sort>(std::string_view, const Filter&, Sort,
                                                         std::optional<std::string_view>);
template Result<std::string> Store::create_queue_in<Sort>(std::string_view, const Filter&, Sort,
                                                          std::optional<std::string_view>, std::string_view);

Result<void> Store::set_view_protocol(std::string_view view, std::optional<std::string_view> text) {
  if (!is_kind(view, "view") || is_deleted(view)) return store::invalid("view", "no view " + std::string(view));
  if (!text || is_blank(*text)) return w1(view, "protocol", json::Value());
  // Stored as given, outer white space included; followed_preset trims when it compares.
  return w1(view, "protocol", json::Value(std::string(*text)));
}

}  // namespace orvane
