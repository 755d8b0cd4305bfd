/*
 * Turns item JSON into the card data the embedded page draws, and holds small JSON helpers for the
 * tool layers. For a successful tool result, apps_result_meta binds the reader, finds the item or
 * items in "structuredContent" and passes each to item_view_payload, which gathers one small card
 * for each aspect of the item. Status, links and relations are read from the JSON given, while
 * names, colours and the due time are looked up in the store. A reference that leads nowhere
 * becomes null or is left out, so one stale id does not cost the whole card. The view table ties a
 * tool, its resource address and the page's "data-view" word together.
 */
#include "mcp/mcp_apps.h"

#include <map>

#include "base/json_read.h"
#include "model/item.h"
#include "store/caller_binding.h"
#include "store/items/lists.h"
#include "store/items/lookups.h"
#include "store/people/participants.h"
#include "store/statuses.h"
#include "store/time/time_resolve.h"
#include "store/time/time_zone.h"

namespace orvane::runner {

// The page's text, embedded at build time (mcp_apps_page.html).
extern const std::string_view kItemViewsPage;

namespace {

// Must match the page's root tag byte for byte: item_views_page finds the tag by this text, and
// with no match each view would get the page unchanged.
constexpr std::string_view kLineRoot = "<html data-view=\"line\">";

// The pointer leads into obj, so it holds only while obj lives and the member is not replaced. A
// member that is present but null gives a pointer to a null value, so callers still check the
// type.
const json::Value* member(const json::Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

const std::string* text_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string_view group_color(StatusGroup g) {
  switch (g) {
    case StatusGroup::Preparation: return "#8a9099";
    case StatusGroup::Active: return "#356885";
    case StatusGroup::Validation: return "#7a5af5";
    case StatusGroup::Closed: return "#43986a";
  }
  // Reached only by a value outside the four enumerators; it gets the same grey as Preparation.
  return "#8a9099";
}

// The status row of an item JSON in its type's table; null when the type
// or the status is unknown.
const statuses::StatusDef* status_of(const json::Value& item) {
  // The type is needed beside the status because statuses are looked up in the table of one type.
  const std::string* type = text_member(item, "type");
  const std::string* status = text_member(item, "status");
  if (!type || !status) return nullptr;
  auto t = item_type_from_str(*type);
  if (!t.ok()) return nullptr;
  return statuses::find(*t, *status);
}

// Both arms are made a json::Value so that an absent text becomes JSON null rather than an empty
// string.
json::Value nullable(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

// Returning nullptr here and in the cards below makes a JSON null, not a null pointer: the key
// stays in the payload with the value null.
json::Value status_card(const json::Value& item) {
  const statuses::StatusDef* def = status_of(item);
  if (!def) return nullptr;
  return json::Value{{"id", std::string(def->id)},
                     {"color", std::string(def->color)},
                     {"group", std::string(json::word(def->group))},
                     {"group_color", std::string(group_color(def->group))}};
}

json::Value list_card(const Store& store, const json::Value& item) {
  const std::string* list = text_member(item, "list");
  if (!list) return nullptr;
  // Goes through the lists until the id matches; an id that matches none ends as null.
  for (const ItemList& l : lists::list_lists(store))
    if (l.id == *list) return json::Value{{"id", l.id}, {"name", l.name}, {"color", l.color}};
  return nullptr;
}

// Keeps the order of the item's "projects". Entries that are not text or name no item are skipped,
// so the result can be shorter than the input, and it is an empty array rather than null when
// there is nothing to show.
json::Value projects_card(const Store& store, const json::Value& item) {
  json::Value out = json::Value::array();
  const json::Value* projects = member(item, "projects");
  if (!projects || !projects->is_array()) return out;
  for (const json::Value& p : *projects) {
    if (!p.is_string()) continue;
    auto found = store.get_item(p.get_ref<const std::string&>());
    if (found.ok()) out.push_back({{"id", found->id}, {"name", found->title}, {"color", nullable(found->color)}});
  }
  return out;
}

json::Value assignee_card(const Store& store, const json::Value& item) {
  const std::string* id = text_member(item, "assignee");
  if (!id) return nullptr;
  auto p = participants::get_participant(store, *id);
  if (!p) return nullptr;
  return json::Value{{"id", p->id}, {"name", p->name}, {"type", std::string(json::word(p->type))}, {"color", nullable(p->color)}};
}

// Gives titles only, in the item's order, skipping ids that are not found.
json::Value blockers_card(const Store& store, const json::Value& item) {
  json::Value out = json::Value::array();
  const json::Value* blockers = member(item, "blockers");
  if (!blockers || !blockers->is_array()) return out;
  for (const json::Value& b : *blockers)
    if (b.is_string())
      if (auto found = store.get_item(b.get_ref<const std::string&>()); found.ok()) out.push_back(found->title);
  return out;
}

// Counts for the progress of an item's children. With four child ids of which one is deleted, one
// is closed and two are active, the result is closed 1, total 3.
json::Value children_card(const Store& store, const json::Value& item) {
  std::uint64_t total = 0, closed = 0;
  const json::Value* relations = member(item, "relations");
  const json::Value* children = relations ? member(*relations, "children") : nullptr;
  if (children && children->is_array())
    for (const json::Value& c : *children) {
      if (!c.is_string()) continue;
      auto child = store.get_item(c.get_ref<const std::string&>());
      if (!child.ok() || child->deleted) continue;
      ++total;
      // status_of reads JSON, so the child is converted first. A child whose type or status is
      // unknown still counts in the total but not as closed.
      const json::Value child_json = child->to_json();
      if (const statuses::StatusDef* def = status_of(child_json); def && def->group == StatusGroup::Closed) ++closed;
    }
  return json::Value{{"closed", closed}, {"total", total}};
}

// Held pull requests: one entry for each web link the delivery process holds
// back (held_pr_details reads the link's "pr_status" and "url").
json::Value held_prs_card(const json::Value& item) {
  json::Value out = json::Value::array();
  const json::Value* links = member(item, "web_links");
  if (!links || !links->is_array()) return out;
  for (const json::Value& link : *links)
    if (auto held = held_pr_details(link)) out.push_back(std::move(*held));
  return out;
}

json::Value due_card(const Store& store, const std::string& id) {
  // The item JSON may carry an id the store does not hold; the due time is then null and
  // resolve_time is not asked.
  if (!store.get_item(id).ok()) return nullptr;
  return time_resolve::resolve_time(store, id, time::Output::Due).to_json();
}

}  // namespace

// Built once and kept for the life of the program, so the row pointers handed out by the two
// lookups below stay valid.
const std::vector<AppView>& app_views() {
  static const std::vector<AppView> views = {
      {"get_item", "ui://orvane/item-line", "item_line", "line",
       "An Orvane item on two lines: its status, short id and title, then its row's details."},
      {"show_item", "ui://orvane/item-card", "item_card", "card",
       "An Orvane item on two lines, drawn like its row in a list; its title opens it in Orvane."},
      {"show_items", "ui://orvane/item-list", "item_list", "list",
       "Several Orvane items as one block, each on two lines; a title opens its item in Orvane."},
  };
  return views;
}

const AppView* app_view_of_tool(std::string_view tool) {
  for (const AppView& v : app_views())
    if (v.tool == tool) return &v;
  return nullptr;
}

const AppView* app_view_of_uri(std::string_view uri) {
  for (const AppView& v : app_views())
    if (v.uri == uri) return &v;
  return nullptr;
}

std::string item_views_page(std::string_view view) {
  std::string page(kItemViewsPage);
  // The embedded page already carries the "line" root, so this view needs no replacement.
  if (view == "line") return page;
  const std::string root = "<html data-view=\"" + std::string(view) + "\">";
  // The search resumes after the text just written, so a replacement is not scanned again. Each
  // occurrence of the tag is replaced, not only the first.
  for (std::size_t at = page.find(kLineRoot); at != std::string::npos; at = page.find(kLineRoot, at + root.size()))
    page.replace(at, kLineRoot.size(), root);
  return page;
}

// Only the "id" is required. An object holding just an id the store does not know still gives a
// payload: null status, list, assignee and due, empty projects, blockers and held_prs, and
// children at 0 of 0.
std::optional<json::Value> item_view_payload(const Store& store, const json::Value& item) {
  const std::string* id = text_member(item, "id");
  if (!id) return std::nullopt;
  // Passed through as it stands, whatever its type; null when absent.
  const json::Value* urgent = member(item, "urgent_hidden");
  return json::Value{{"status", status_card(item)},
                     {"list", list_card(store, item)},
                     {"projects", projects_card(store, item)},
                     {"assignee", assignee_card(store, item)},
                     {"blockers", blockers_card(store, item)},
                     {"children", children_card(store, item)},
                     {"due", due_card(store, *id)},
                     {"time_zone", nullable(time_zone::time_zone_name(store))},
                     {"urgent_hidden", urgent ? *urgent : json::Value(nullptr)},
                     {"held_prs", held_prs_card(item)}};
}

// Only the element's id is used: the item is read again from the store, so a shortened list entry
// still gets a complete card.
std::optional<std::pair<std::string, json::Value>> item_card_of_listed(const Store& store,
                                                                       const json::Value& element) {
  const std::string* id = text_member(element, "id");
  if (!id) return std::nullopt;
  auto item = store.get_item(*id);
  if (!item.ok()) return std::nullopt;
  json::Value full = item->to_json();
  // The card is built while full is still whole; only afterwards is full moved into it.
  auto card = item_view_payload(store, full);
  if (!card) return std::nullopt;
  (*card)["item"] = std::move(full);
  return std::make_pair(*id, std::move(*card));
}

std::optional<json::Value> apps_result_meta(Store& store, std::string_view reader, std::string_view tool,
                                            const json::Value& result) {
  const json::Value* structured = member(result, "structuredContent");
  if (!structured || !structured->is_object()) return std::nullopt;
  // An empty reader, as for a connection without a participant, leaves the context reader unset.
  // The lookups run inside store.as so that they are made under this caller.
  Caller reading;
  if (!reader.empty()) reading.set_context_reader(std::string(reader));
  return store.as(reading, [&]() -> std::optional<json::Value> {
    if (tool == "get_item" || tool == "show_item") {
      // The item already stands in the result, so this card does not repeat it, unlike the cards
      // of show_items.
      const json::Value* item = member(*structured, "item");
      if (!item) return std::nullopt;
      auto card = item_view_payload(store, *item);
      if (!card) return std::nullopt;
      return json::Value{{"orvane/card", std::move(*card)}};
    }
    if (tool == "show_items") {
      const json::Value* items = member(*structured, "items");
      if (!items || !items->is_array()) return std::nullopt;
      json::Value cards = json::Value::object();
      // Cards are keyed by item id: an item listed twice has one card, and an id that names
      // nothing has none. An empty list still gives an empty "orvane/cards" object.
      for (const json::Value& e : *items)
        if (auto pair = item_card_of_listed(store, e)) cards[pair->first] = std::move(pair->second);
      return json::Value{{"orvane/cards", std::move(cards)}};
    }
    return std::nullopt;
  });
}

void attach_image_content(json::Value& result) {
  const json::Value* structured = member(result, "structuredContent");
  if (!structured || !structured->is_object()) return;
  const json::Value* attachment = member(*structured, "attachment");
  const std::string* mime = attachment ? text_member(*attachment, "mime_type") : nullptr;
  if (!mime || !(*mime == "image/png" || *mime == "image/jpeg" || *mime == "image/gif" || *mime == "image/webp"))
    return;
  // The placeholder goes into a copy, so "structuredContent" keeps the base64 data while the text
  // element stays short.
  json::Value shown = *structured;
  // Taken before the next line overwrites "content" in the copy.
  const json::Value data = shown.contains("content") ? shown["content"] : json::Value(nullptr);
  shown["content"] = "(the image below; base64 in structuredContent.content)";
  result["content"] = json::Value::array(
      {json::Value{{"type", "text"}, {"text", json::write_pretty(shown)}},
       json::Value{{"type", "image"}, {"data", data}, {"mimeType", *mime}}});
}

std::optional<Item> item_from_json_id(const Store& store, const json::Value& id) {
  if (!id.is_string()) return std::nullopt;
  const std::string& text = id.get_ref<const std::string&>();
  // The full id is tried first, deleted items included; only when it fails is the text read as a
  // short id.
  if (auto item = store.get_item_even_deleted(text); item.ok()) return std::move(item).value();
  auto found = lookups::find_by_short_id(store, text);
  // Only a lookup that ends in Found counts; any other outcome falls through to none.
  if (auto* one = std::get_if<ShortIdLookup::Found>(&found.v)) {
    if (auto item = store.get_item(one->id); item.ok()) return std::move(item).value();
  }
  return std::nullopt;
}

std::optional<json::Value> item_value_of_id(const Store& store, const json::Value& id) {
  auto item = item_from_json_id(store, id);
  if (!item || item->deleted) return std::nullopt;
  json::Value v = item->to_json();
  if (!v.is_object()) return std::nullopt;
  return v;
}

std::optional<std::pair<std::string, json::Value>> item_card_of_args(const Store& store, const json::Value& args) {
  const json::Value* id = member(args, "id");
  if (!id || !id->is_string()) return std::nullopt;
  auto value = item_value_of_id(store, *id);
  if (!value) return std::nullopt;
  auto card = item_view_payload(store, *value);
  if (!card) return std::nullopt;
  // Here "item" holds the card itself, whereas in item_card_of_listed it holds the full item
  // inside the card. The id returned is the argument as given, so a call made with a short id gets
  // that short id back.
  json::Value wrapped = json::Value::object();
  wrapped["item"] = std::move(*card);
  return std::pair{id->get<std::string>(), std::move(wrapped)};
}

std::optional<IpPrefix> ip_prefix_from_json(const json::Value& entry) {
  const json::Value* text = member(entry, "ipv4Prefix");
  // The IPv6 field is tried only when the IPv4 one is missing or not text. An IPv4 text that does
  // not parse gives none, without a second try.
  if (!text || !text->is_string()) text = member(entry, "ipv6Prefix");
  if (!text || !text->is_string()) return std::nullopt;
  auto prefix = parse_ip_prefix(text->get_ref<const std::string&>());
  if (!prefix.ok()) return std::nullopt;
  return prefix.value();
}

std::optional<json::Value> held_pr_details(const json::Value& item) {
  const json::Value* status = member(item, "pr_status");
  if (!status || !status->is_string()) return std::nullopt;
  std::string_view s = status->get_ref<const std::string&>();
  constexpr std::string_view kHeld = "open:held";
  if (s.substr(0, kHeld.size()) != kHeld) return std::nullopt;
  json::Value missing = json::Value::array();
  if (s.size() > kHeld.size()) {
    // Something other than a colon after the prefix is a different status: "open:heldback" gives
    // none, while "open:held" and "open:held:" both give an empty list.
    if (s[kHeld.size()] != ':') return std::nullopt;
    std::string_view rest = s.substr(kHeld.size() + 1);
    // For "open:held:build\nreview" the first pass takes "build" and leaves "review", and the
    // second finds no newline, takes the rest and ends the loop. A final newline adds no empty
    // name, but an empty line between two names does.
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      missing.push_back(std::string(rest.substr(0, nl)));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  const json::Value* url = member(item, "url");
  json::Value out = json::Value::object();
  out["url"] = url ? *url : json::Value(nullptr);
  out["missing"] = std::move(missing);
  return out;
}

// Without "structuredContent", apps_result_meta and attach_image_content find nothing to work on
// in such an answer.
json::Value release_message_answer(std::string_view text) {
  json::Value line = json::Value::object();
  line["type"] = "text";
  line["text"] = std::string(text);
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({line});
  out["isError"] = false;
  return out;
}

}  // namespace orvane::runner
