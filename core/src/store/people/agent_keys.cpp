// Agent keys and node requests: what a node publishes of its keys and
// enrollment window, and the requests people record for a node's runner.
#include "store/people/agent_keys.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/digest.h"
#include "base/text.h"
#include "store/reads.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"
#include "store/people/participants.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {
namespace {

// Gives none for a fraction, a text or any other type. Unsigned numbers are tested first because
// they can exceed the signed range: 9223372036854775808 gives none, where a plain cast would turn
// it negative.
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

// The result points into the object, which must outlive it. A member present with null comes back
// as a pointer to null, not as nullptr, so callers have to handle both.
const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// A list of texts, or none when the value is absent or anything else.
std::optional<std::vector<std::string>> text_list(const json::Value* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& e : *v) {
    // One entry of another type spoils the whole list. An empty array is an empty list and not
    // none, a difference granted_tools_of() relies on.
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

// An explicit granted list decides first, then the catalogue less the removed list, then the tools
// list cut down to the catalogue; with none of them the whole catalogue is granted. Absent and
// null both mean that a list was not given.
std::vector<std::string> granted_tools_of(const std::vector<std::string>& catalogue, const json::Value* granted,
                                          const json::Value* removed, const json::Value* tools) {
  // A stored value that is no list of texts grants nothing rather than
  // falling back on the whole catalogue.
  auto unreadable = [](const json::Value* v) { return v && !v->is_null() && !text_list(v); };
  if (unreadable(granted) || unreadable(removed) || unreadable(tools)) return {};
  auto granted_list = text_list(granted);
  auto removed_list = text_list(removed);
  auto allow = text_list(tools).value_or(std::vector<std::string>{});
  // Returned as stored, without a look at the catalogue: an empty list grants nothing, and a tool
  // the catalogue gains later is not added.
  if (granted_list) return *granted_list;
  auto holds = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  std::vector<std::string> out;
  // An empty removed list gives way to a tools list that has entries. With catalogue a, b, c:
  // removed [b] and tools [a] give a, c; removed [] and tools [a] give a; removed [] alone gives
  // all three.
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
  // The order must be that of the alternatives in NodeAction, since index() picks the word.
  // node_request() and kShapes spell out the same words, so a new action has to be added there
  // too.
  static constexpr std::array<std::string_view, 7> kWords = {
      "open_enrollment", "close_enrollment", "add_key", "bind_connection", "revoke_key", "set_key_tools", "rename_key"};
  return kWords[action.index()];
}

}  // namespace store::nodes

// Reads what is stored under "node:" and the node's name: an agent_key/ attribute for a key, plus
// the enrollment values. Key records without an object or a name are left out and unreadable
// values stay none, so one bad entry does not fail the whole state.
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
    // A key without a creation time counts as made at 0, which sorts it before those with a later
    // one.
    k.created_ms = as_i64(member(v, "created_ms")).value_or(0);
    k.last_used_ms = as_i64(member(v, "last_used_ms"));
    k.participant = as_text(member(v, "participant"));
    k.kind = as_kind(member(v, "kind"));
    st.keys.push_back(std::move(k));
  }
  std::stable_sort(st.keys.begin(), st.keys.end(), [](const NodeKey& a, const NodeKey& b) {
    return a.created_ms != b.created_ms ? a.created_ms < b.created_ms : a.id < b.id;
  });
  st.enroll_until = as_i64(reads::value_of(store, entity, "enroll_until"));
  st.enroll_participant = as_text(reads::value_of(store, entity, "enroll_participant"));
  st.enroll_kind = as_kind(reads::value_of(store, entity, "enroll_kind"));
  st.mcp_url = as_text(reads::value_of(store, entity, "mcp_url"));
  return st;
}

// Turns the stored facts of a request back into a typed action. An unknown word, or a missing
// attribute that the action needs, makes the whole request none; optional attributes just stay
// unset.
std::optional<NodeRequest> agent_keys::node_request(const Store& store, std::string_view id,
                                                    const std::vector<std::string>& catalogue) {
  namespace na = node_actions;
  if (!entities::is_kind(store, id, "node_request")) return std::nullopt;
  auto word = as_text(reads::value_of(store, id, "action"));
  if (!word) return std::nullopt;
  auto text = [&](std::string_view attr) { return as_text(reads::value_of(store, id, attr)); };
  auto kind = [&] { return as_kind(reads::value_of(store, id, "key_kind")); };

  NodeRequest r;
  if (*word == "open_enrollment") {
    auto minutes = as_i64(reads::value_of(store, id, "minutes"));
    if (!minutes) return std::nullopt;
    r.action = na::OpenEnrollment{*minutes, text("participant"), kind()};
  } else if (*word == "close_enrollment") {
    r.action = na::CloseEnrollment{};
  } else if (*word == "add_key") {
    auto name = text("name");
    auto digest = text("key_sha256");
    if (!name || !digest || !is_sha256_hex(*digest)) return std::nullopt;
    auto granted = store::nodes::granted_tools_of(catalogue, reads::value_of(store, id, "granted_tools"),
                                                  reads::value_of(store, id, "removed_tools"),
                                                  reads::value_of(store, id, "tools"));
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
    auto granted = store::nodes::granted_tools_of(catalogue, reads::value_of(store, id, "granted_tools"),
                                                  reads::value_of(store, id, "removed_tools"), nullptr);
    r.action = na::SetKeyTools{std::move(*key), std::move(granted)};
  } else if (*word == "rename_key") {
    auto key = text("key_id");
    auto name = text("name");
    if (!key || !name) return std::nullopt;
    r.action = na::RenameKey{std::move(*key), std::move(*name)};
  } else {
    return std::nullopt;
  }

  // The winning kind fact gives the author and the time of the request; request_node_action()
  // writes it together with the other rows.
  const Fact* kind_fact = store.log().winner(id, "kind");
  auto node = text("node");
  if (!kind_fact || !node) return std::nullopt;
  r.id = std::string(id);
  r.node = std::move(*node);
  r.by = kind_fact->by;
  r.at = kind_fact->ts;
  if (const Fact* res = store.log().winner(id, "result")) {
    // Set before the result is parsed, so an answer that cannot be read still marks the request as
    // answered and node_requests_to_apply() does not offer it again.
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
    auto n = reads::str_view(store, id, "node");
    if (!n || *n != node) continue;
    if (auto r = agent_keys::node_request(store, id, catalogue)) out.push_back(std::move(*r));
  }
  // Newest first, and the larger id first at equal times; node_requests_to_apply() depends on this
  // order.
  std::sort(out.begin(), out.end(), [](const NodeRequest& a, const NodeRequest& b) {
    return a.at != b.at ? a.at > b.at : a.id > b.id;
  });
  return out;
}

bool agent_keys::node_request_trusted(const Store& store, const NodeRequest& request) {
  if (request.by == "access_point:" + store.device_id()) return true;
  // For an author other than this device all three must hold: is_human() also turns away archived
  // people, the stored type has to say human in its own right, and a deleted participant does not
  // count.
  return participants::is_human(store, request.by) &&
         participants::stored_participant_type(store, request.by) == ParticipantType::Human && !entities::is_deleted(store, request.by);
}

std::vector<NodeRequest> agent_keys::node_requests_to_apply(const Store& store, std::string_view node,
                                                            const std::vector<std::string>& catalogue) {
  std::vector<NodeRequest> all = agent_keys::node_requests(store, node, catalogue);
  std::vector<NodeRequest> out;
  // Walks the newest-first list backwards, so requests are handed out oldest first: a key renamed
  // at 10 and revoked at 20 is renamed, then revoked. Those with a result are skipped.
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!it->result_at && agent_keys::node_request_trusted(store, *it)) out.push_back(std::move(*it));
  return out;
}

}  // namespace orvane

namespace orvane {

// Checks the whole action against its shape before anything is written, so a refused request
// leaves no facts behind. On success it returns the id of the new request, which node_request()
// can read back.
Result<std::string> agent_keys::request_node_action(Store& store, std::string_view node,
                                                    std::string_view action_json) {
  enum class Member { Text, Minutes, Tools, Digest, Kind };
  struct Shape {
    std::string_view word;
    std::vector<std::pair<std::string_view, Member>> required, optional;
  };
  // removed_tools and tools are not among the members, so a new request can give its tools only as
  // granted_tools, while node_request() still reads the other two from stored facts.
  static const std::array<Shape, 7> kShapes = {{
      {"open_enrollment", {{"minutes", Member::Minutes}}, {{"participant", Member::Text}, {"key_kind", Member::Kind}}},
      {"close_enrollment", {}, {}},
      {"add_key", {{"name", Member::Text}, {"key_sha256", Member::Digest}},
       {{"granted_tools", Member::Tools}, {"participant", Member::Text}, {"key_kind", Member::Kind}}},
      {"bind_connection", {{"key_id", Member::Text}}, {{"participant", Member::Text}}},
      {"revoke_key", {{"key_id", Member::Text}}, {}},
      {"set_key_tools", {{"key_id", Member::Text}, {"granted_tools", Member::Tools}}, {}},
      {"rename_key", {{"key_id", Member::Text}, {"name", Member::Text}}, {}},
  }};
  if (trim_white_space(node).empty()) return orvane::store::invalid("node", "empty node");
  auto parsed = json::parse(action_json);
  if (!parsed.ok() || !parsed.value().is_object()) return orvane::store::invalid("action", "not a JSON object");
  const json::Value& a = parsed.value();
  auto word = as_text(member(a, "action"));
  if (!word) return orvane::store::invalid("action", "no action word");
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes)
    if (s.word == *word) shape = &s;
  if (!shape) return orvane::store::invalid("action", "unknown action " + *word);

  Rows rows;
  rows.emplace_back("kind", json::Value("node_request"));
  rows.emplace_back("node", json::Value(std::string(node)));
  rows.emplace_back("action", json::Value(*word));
  auto take = [&](std::string_view name, Member m, bool required) -> Result<void> {
    // Null is treated like a missing member: a required one is refused, an optional one is dropped
    // and gets no row.
    const json::Value* v = member(a, name);
    if (!v || v->is_null()) {
      if (required) return orvane::store::invalid(name, "missing");
      return {};
    }
    bool fits = false;
    switch (m) {
      case Member::Text: fits = v->is_string() && !trim_white_space(v->get<std::string>()).empty(); break;
      case Member::Minutes: {
        auto n = as_i64(v);
        // From 1 to 60 inclusive: 0, 61, 2.5 and "5" are all refused.
        fits = n && *n >= 1 && *n <= 60;
        break;
      }
      case Member::Tools: fits = text_list(v).has_value(); break;
      case Member::Digest: fits = v->is_string() && is_sha256_hex(v->get<std::string>()); break;
      case Member::Kind: fits = as_kind(v).has_value(); break;
    }
    if (!fits) return orvane::store::invalid(name, "not a valid value");
    rows.emplace_back(std::string(name), *v);
    return {};
  };
  for (const auto& [name, m] : shape->required) ORV_TRY(take(name, m, true));
  for (const auto& [name, m] : shape->optional) ORV_TRY(take(name, m, false));
  // Runs over what the caller sent, not over the shape, to catch members that take() was not asked
  // for. A name in revoke_key is refused here instead of being silently lost.
  for (auto it = a.begin(); it != a.end(); ++it) {
    const std::string& k = it.key();
    bool known = k == "action";
    for (const auto& [name, m] : shape->required) known = known || name == k;
    for (const auto& [name, m] : shape->optional) known = known || name == k;
    if (!known) return orvane::store::invalid(k, "not a member of " + *word);
  }
  // One time serves both the id and the facts, so the time node_request() reads back agrees with
  // the one the id was made for.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

}  // namespace orvane

namespace orvane::store::nodes {

// Builds a key and its digest from 32 bytes that the caller must draw at random. The first of the
// pair is the key in the clear, to be kept out of the log; the second is what the key_sha256
// member takes.
Result<std::pair<std::string, std::string>> agent_key_from_random(std::string_view bytes) {
  if (bytes.size() != 32) return Error::invalid_value("random", "32 random bytes expected");
  // 32 bytes give 64 hexadecimal digits, so with the prefix the key has 68 characters. The digest
  // covers the prefixed text, not the raw bytes, and a later comparison has to hash the same text.
  std::string secret = "ovk_" + digest::hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string sum = digest::sha256_hex(secret);
  return std::pair{std::move(secret), std::move(sum)};
}

}  // namespace orvane::store::nodes
