#include "tools/catalogue.h"

#include <cstdio>
#include <cstdlib>

#include "tools/entries.h"

namespace orvane::tools {

namespace {

// The first entry named `name`; entries that are not objects or carry no
// text name never match.
json::Value* find_entry(json::Array& entries, std::string_view name) {
  for (auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("name");
    if (it != e.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &e;
  }
  return nullptr;
}

// The catalogue is fixed: a missing entry is a fault in its definition.
json::Value& required_entry(json::Array& entries, std::string_view name) {
  json::Value* e = find_entry(entries, name);
  if (!e) {
    std::fprintf(stderr, "tool catalogue: no entry %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *e;
}

}  // namespace

// activity_feed's `filter` takes list_items' arguments, less those that
// only shape a listing, so the two cannot drift apart.
void derive_activity_filter(json::Array& entries) {
  json::Value filter = required_entry(entries, "list_items")["inputSchema"];
  if (auto props = filter.find("properties"); props != filter.end() && props->is_object()) {
    for (const char* key : {"participant", "limit", "sort"}) props->erase(key);
  }
  filter["description"] = "Same item filters as list_items / saved views.";
  required_entry(entries, "activity_feed")["inputSchema"]["properties"]["filter"] = std::move(filter);
}

json::Value tool_definitions() {
  json::Array entries;
  entries.reserve(110);
  append_work_tools(entries);
  append_collaboration_tools(entries);
  append_item_tools(entries);
  append_delivery_tools(entries);
  derive_activity_filter(entries);
  for (auto& e : document_tool_definitions()) entries.push_back(std::move(e));
  return json::Value(std::move(entries));
}

std::vector<std::string> tool_names() {
  std::vector<std::string> names;
  json::Value catalogue = tool_definitions();
  if (!catalogue.is_array()) return names;
  names.reserve(catalogue.size());
  for (const auto& e : catalogue) {
    if (!e.is_object()) continue;
    auto it = e.find("name");
    if (it != e.end() && it->is_string()) names.push_back(it->get<std::string>());
  }
  return names;
}

}  // namespace orvane::tools
