// Agent keys and node requests: what a node publishes of its keys and
// enrollment window, and the requests people record for a node's runner.
#include "store/people/agent_keys.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/text.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"
#include "store/people/participants.h"
#include "store/store.h"

namespace orvane {
namespace {

std::optional<std::int64_t> as_i64(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> as_text(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<KeyKind> as_kind(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return key_kind_parse(v->get_ref<const std::string&>());
}

const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// A list of texts, or none when the value is absent or anything else.
std::optional<std::vector<std::string>> text_list(const json::Value* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& e : *v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A key digest as the key file keeps it: 64 lower-case hexadecimal digits.
// Anything else could be a key in the clear, which has no place in the log.
bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr std::string_view kNodePrefix = "node:";

}  // namespace

namespace store::nodes {

std::vector<std::string> granted_tools_of(const std::vector<std::string>& catalogue, const json::Value* granted,
                                          const json::Value* removed, const json::Value* tools) {
  // A stored value that is no list of texts grants nothing rather than
  // falling back on the whole catalogue.
  auto unreadable = [](const json::Value* v) { return v && !v->is_null() && !text_list(v); };
  if (unreadable(granted) || unreadable(removed) || unreadable(tools)) return {};
  auto granted_list = text_list(granted);
  auto removed_list = text_list(removed);
  auto allow = text_list(tools).value_or(std::vector<std::string>{});
  if (granted_list) return *granted_list;
  auto holds = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  std::vector<std::string> out;
  if (removed_list && (!removed_list->empty() || allow.empty())) {
    for (const std::string& name : catalogue)
      if (!holds(*removed_list, name)) out.push_back(name);
    return out;
  }
  if (!allow.empty()) {
    for (const std::string& name : allow)
      if (holds(catalogue, name)) out.push_back(name);
    return out;
  }
  return catalogue;
}

std::string_view action_word(const NodeAction& action) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "open_enrollment", "close_enrollment", "add_key", "bind_connection", "revoke_key", "set_key_tools", "rename_key"};
  return kWords[action.index()];
}

}  // namespace store::nodes

NodeState agent_keys::node_state(const Store& store, std::string_view node, const std::vector<std::string>& catalogue) {
  NodeState st;
  st.node = std::string(node);
  const std::string entity = std::string(kNodePrefix) + std::string(node);
  for (const auto& af : store.log().attrs_with_prefix(entity, "agent_key/")) {
    if (!af.attr.starts_with("agent_key/")) break;
    const json::Value& v = af.fact.v;
    if (!v.is_object()) continue;
    auto name = as_text(member(v, "name"));
    if (!name) continue;
    NodeKey k;
    k.id = std::string(af.attr.substr(std::string_view("agent_key/").size()));
    k.name = std::move(*name);
    k.granted_tools = store::nodes::granted_tools_of(catalogue, member(v, "granted_tools"),
                                                     member(v, "removed_tools"), member(v, "tools"));
    k.created_ms = as_i64(member(v, "created_ms")).value_or(0);
    k.last_used_ms = as_i64(member(v, "last_used_ms"));
    k.participant = as_text(member(v, "participant"));
    k.kind = as_kind(member(v, "kind"));
    st.keys.push_back(std::move(k));
  }
  std::stable_sort(st.keys.begin(), st.keys.end(), [](const NodeKey& a, const NodeKey& b) {
    return a.created_ms != b.created_ms ? a.created_ms < b.created_ms : a.id < b.id;
  });
  st.enroll_until = as_i64(store.value_of(entity, "enroll_until"));
  st.enroll_participant = as_text(store.value_of(entity, "enroll_participant"));
  st.enroll_kind = as_kind(store.value_of(entity, "enroll_kind"));
  st.mcp_url = as_text(store.value_of(entity, "mcp_url"));
  return st;
}

std::optional<NodeRequest> agent_keys::node_request(const Store& store, std::string_view id,
                                                    const std::vector<std::string>& catalogue) {
  namespace na = node_actions;
  if (!store.is_kind(id, "node_request")) return std::nullopt;
  auto word = as_text(store.value_of(id, "action"));
  if (!word) return std::nullopt;
  auto text = [&](std::string_view attr) { return as_text(store.value_of(id, attr)); };
  auto kind = [&] { return as_kind(store.value_of(id, "key_kind")); };

  NodeRequest r;
  if (*word == "open_enrollment") {
    auto minutes = as_i64(store.value_of(id, "minutes"));
    if (!minutes) return std::nullopt;
    r.action = na::OpenEnrollment{*minutes, text("participant"), kind()};
  } else if (*word == "close_enrollment") {
    r.action = na::CloseEnrollment{};
  } else if (*word == "add_key") {
    auto name = text("name");
    auto digest = text("key_sha256");
    if (!name || !digest || !is_sha256_hex(*digest)) return std::nullopt;
    auto granted = store::nodes::granted_tools_of(catalogue, store.value_of(id, "granted_tools"),
                                                  store.value_of(id, "removed_tools"), store.value_of(id, "tools"));
    r.action = na::AddKey{std::move(*name), std::move(granted), std::move(*digest), text("participant"), kind()};
  } else if (*word == "bind_connection") {
    auto key = text("key_id");
    if (!key) return std::nullopt;
    r.action = na::BindConnection{std::move(*key), text("participant")};
  } else if (*word == "revoke_key") {
    auto key = text("key_id");
    if (!key) return std::nullopt;
    r.action = na::RevokeKey{std::move(*key)};
  } else if (*word == "set_key_tools") {
    auto key = text("key_id");
    if (!key) return std::nullopt;
    auto granted = store::nodes::granted_tools_of(catalogue, store.value_of(id, "granted_tools"),
                                                  store.value_of(id, "removed_tools"), nullptr);
    r.action = na::SetKeyTools{std::move(*key), std::move(granted)};
  } else if (*word == "rename_key") {
    auto key = text("key_id");
    auto name = text("name");
    if (!key || !name) return std::nullopt;
    r.action = na::RenameKey{std::move(*key), std::move(*name)};
  } else {
    return std::nullopt;
  }

  const Fact* kind_fact = store.log().winner(id, "kind");
  auto node = text("node");
  if (!kind_fact || !node) return std::nullopt;
  r.id = std::string(id);
  r.node = std::move(*node);
  r.by = kind_fact->by;
  r.at = kind_fact->ts;
  if (const Fact* res = store.log().winner(id, "result")) {
    r.result_at = res->ts;
    auto read = json::read<NodeResult>(json::In(res->v));
    if (read.ok()) r.result = std::move(read).value();
  }
  return r;
}

std::vector<NodeRequest> agent_keys::node_requests(const Store& store, std::string_view node,
                                                   const std::vector<std::string>& catalogue) {
  std::vector<NodeRequest> out;
  auto idx = store.index();
  for (const Sym& id : idx->of_kind("node_request")) {
    auto n = store.str_view(id, "node");
    if (!n || *n != node) continue;
    if (auto r = agent_keys::node_request(store, id, catalogue)) out.push_back(std::move(*r));
  }
  std::sort(out.begin(), out.end(), [](const NodeRequest& a, const NodeRequest& b) {
    return a.at != b.at ? a.at > b.at : a.id > b.id;
  });
  return out;
}

bool agent_keys::node_request_trusted(const Store& store, const NodeRequest& request) {
  if (request.by == "access_point:" + store.device_id()) return true;
  return participants::is_human(store, request.by) &&
         store.stored_participant_type(request.by) == ParticipantType::Human && !store.is_deleted(request.by);
}

std::vector<NodeRequest> agent_keys::node_requests_to_apply(const Store& store, std::string_view node,
                                                            const std::vector<std::string>& catalogue) {
  std::vector<NodeRequest> all = agent_keys::node_requests(store, node, catalogue);
  std::vector<NodeRequest> out;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!it->result_at && agent_keys::node_request_trusted(store, *it)) out.push_back(std::move(*it));
  return out;
}

}  // namespace orvane
