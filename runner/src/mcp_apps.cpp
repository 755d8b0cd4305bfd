/*
 * Small helpers that look up items, reshape JSON and end the process once its standard input
 * closes. The JSON readers check each shape before using it and answer an unfit one with an empty
 * optional instead of throwing. Both item functions resolve their id through `item_from_json_id`,
 * so they accept the same ids.
 */
#include "mcp_apps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "store/lookups.h"

namespace orvane::runner {

namespace {

// Null for a missing key and for a value that is no object alike. The pointer leads into `object`
// and is good only while that lives unchanged.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// `_Exit` runs no destructors and no `atexit` handlers and need not flush stdio, hence the flush
// by hand.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

// The text is tried as a full id first, so that wins over a short id of the same spelling. Only
// the `Found` outcome of the short lookup counts, and its id is read from the store again.
std::optional<Item> item_from_json_id(const Store& store, const json::Value& id) {
  if (!id.is_string()) return std::nullopt;
  const std::string& text = id.get_ref<const std::string&>();
  if (auto item = store.get_item(text); item.ok()) return std::move(item).value();
  auto found = lookups::find_by_short_id(store, text);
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

std::optional<std::pair<std::string, json::Value>> item_card_of_args(const Store& store, const json::Value& args,
                                                                     const ItemViewPayload& payload) {
  const json::Value* id = member(args, "id");
  if (!id || !id->is_string() || !payload) return std::nullopt;
  auto item = item_from_json_id(store, *id);
  if (!item) return std::nullopt;
  auto card = payload(store, item->to_json());
  if (!card) return std::nullopt;
  json::Value wrapped = json::Value::object();
  wrapped["item"] = std::move(*card);
  // The first of the pair is the id as the caller wrote it: a short id stays short, even though
  // the item was found by it.
  return std::pair{id->get<std::string>(), std::move(wrapped)};
}

std::optional<IpPrefix> ip_prefix_from_json(const json::Value& entry) {
  const json::Value* text = member(entry, "ipv4Prefix");
  // The IPv6 member is tried only when the IPv4 one is absent or no string; an IPv4 text that
  // fails to parse gives none without looking further.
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
    // Only the exact status or one followed by a colon counts: "open:held" gives an empty list,
    // "open:held:a\nb" gives "a" and "b", and "open:helder" gives none. A line feed at the very
    // end adds no empty entry, but one in the middle of two others does.
    if (s[kHeld.size()] != ':') return std::nullopt;
    std::string_view rest = s.substr(kHeld.size() + 1);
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

json::Value release_message_answer(std::string_view text) {
  json::Value line = json::Value::object();
  line["type"] = "text";
  line["text"] = std::string(text);
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({line});
  out["isError"] = false;
  return out;
}

// Blocks its thread and never returns. Input is read and thrown away; end of file or any read
// error but an interrupted call ends the process.
void watch_parent_stdin(const SharedStore& store) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // With a store the process ends inside the callback, so whatever `with` holds around it is still
  // held at the exit. The call below serves the case of no store.
  if (store) store->with([](Store&) { end_process(); });
  end_process();
}

}  // namespace orvane::runner
