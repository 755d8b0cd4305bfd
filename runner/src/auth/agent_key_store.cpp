/*
 * Keeps the agent keys as a list in memory and writes the whole list to one JSON file after a
 * change. Loading also turns keys without a stored grant into the new shape. Adding a key, setting
 * its tools and revoking it change the list and then save; a look-up compares digests, so the list
 * holds no secret. seen_ is the stamp of the file as this store last read or wrote it, and
 * reload_if_changed compares against it to notice another writer.
 */
#include "auth/agent_key_store.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "auth/connection_rules.h"
#include "base/text.h"
#include "log/fs.h"
#include "store/people/agent_keys.h"
#include "tools/catalogue.h"
#include "tools/grants.h"

namespace orvane::runner {

namespace fsys = std::filesystem;
using Ordered = nlohmann::ordered_json;

namespace {

// The tool names of the releases before grants were stored per key.
constexpr std::array<std::string_view, 88> kEarlierTools = {
    "whats_next", "release", "snooze", "report_run", "wake", "find_by_web_link", "list_events",
    "list_calendar_events", "wait_for_event", "stop_waiting_for_event", "set_status", "search", "name_session",
    "mark_done", "find_by_short_id", "list_activity", "add_web_link", "add_relation", "remove_relation", "comment",
    "request_decision", "resolve_decision", "withdraw_decision", "suggest_change", "withdraw_suggestion",
    "accept_suggestion", "accept_all_suggestions", "refuse_suggestion", "list_suggestions", "pending_suggestions",
    "suggestion_stats", "learning_context", "list_learning_rules", "add_learning_rule", "update_learning_rule",
    "delete_learning_rule", "list_learning_feedback", "finish_consolidation", "finish_pass", "triage_procedure",
    "list_items", "replace_assistant_calendar", "list_features", "set_feature", "plan_procedure", "line_to_item",
    "smart_next_procedure", "set_smart_score", "list_contexts", "set_context", "delete_context_value",
    "rename_context_value", "focus_status", "enter_focus", "extend_focus", "exit_focus", "create_context_value",
    "list_lists", "create_list", "reorder", "list_views", "list_queues", "queue_protocol", "queue_items",
    "queue_next", "list_statuses", "create_participant", "rename_participant", "recolor_participant", "get_item",
    "archive_items", "restore_item", "show_item", "show_items", "set_github_repository", "set_stavel",
    "request_stavel_check", "resolve_time", "list_participants", "create_item", "update_item", "delete_item",
    "decide_triage", "set_type", "list_release_notes", "list_triage_decisions", "code_library", "run_code_task"};

// The order of these lines is the order in the file, since ordered_json keeps insertion order. An
// absent optional field is left out, except last_used_ms, which is written as null. A new field
// has to be added both here and in read_json, or the next save loses it.
Ordered key_json(const AgentKey& k) {
  Ordered o = Ordered::object();
  o["id"] = k.id;
  o["name"] = k.name;
  o["key_sha256"] = k.key_sha256;
  o["tools"] = k.tools;
  if (k.removed_tools) o["removed_tools"] = *k.removed_tools;
  if (k.granted_tools) o["granted_tools"] = *k.granted_tools;
  o["created_ms"] = k.created_ms;
  o["last_used_ms"] = k.last_used_ms ? Ordered(*k.last_used_ms) : Ordered(nullptr);
  if (k.participant) o["participant"] = *k.participant;
  if (k.kind) o["kind"] = std::string(json::word(*k.kind));
  return o;
}

// Capitals pass too; add_with_digest lowers them before it stores the digest.
bool is_hex_digest(std::string_view d) {
  return d.size() == 64 && std::all_of(d.begin(), d.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

// Walks the catalogue and not the old list, so the result has catalogue order and drops old names
// the catalogue no longer has. A tool newer than the old list is left out of the base from which
// load works out an old key's grant.
std::vector<std::string> earlier_catalogue(const std::vector<std::string>& catalogue) {
  std::vector<std::string> out;
  for (const std::string& name : catalogue)
    if (std::find(kEarlierTools.begin(), kEarlierTools.end(), name) != kEarlierTools.end()) out.push_back(name);
  return out;
}

// With the catalogue a, b, c and the grant a, c, the removed list is b and the legacy list is a,
// c. A granted name that the catalogue lacks stays in granted_tools but reaches neither of the
// other two lists.
void AgentKey::set_tools(const std::vector<std::string>& granted, const std::vector<std::string>& catalogue) {
  std::vector<std::string> removed = tool_names_filtered(catalogue, granted);
  if (removed.empty()) {
    tools.clear();
  } else {
    tools = tool_names_filtered(catalogue, removed);
    // An empty legacy list already stands for every tool, so a key that may call none gets a
    // placeholder entry to keep the two apart.
    if (tools.empty()) tools = {"-"};
  }
  removed_tools = std::move(removed);
  granted_tools = granted;
}

json::JResult<AgentKey> AgentKey::read_json(json::In in) {
  AgentKey k;
  ORV_TRY(json::read_struct(
      in, "AgentKey",
      {json::req("id", k.id), json::req("name", k.name), json::req("key_sha256", k.key_sha256),
       json::def("tools", k.tools), json::opt("removed_tools", k.removed_tools),
       json::opt("granted_tools", k.granted_tools), json::req("created_ms", k.created_ms),
       json::opt("last_used_ms", k.last_used_ms), json::opt("participant", k.participant),
       json::opt("kind", k.kind)}));
  return k;
}

std::string agent_keys_text(const std::vector<AgentKey>& keys) {
  Ordered list = Ordered::array();
  for (const AgentKey& k : keys) list.push_back(key_json(k));
  return list.dump(2);
}

TextResult<AgentKeyStore> AgentKeyStore::load(const fsys::path& folder, std::ostream& err) {
  AgentKeyStore s;
  s.folder_ = folder;
  const fsys::path path = s.path();
  auto text = fs::read_file_if_exists(path.string());
  // Only a missing file counts as empty. One that cannot be read or parsed fails the load, so a
  // damaged file is not taken for an empty list and then overwritten by a save.
  if (!text.ok()) return failure(text.error().text());
  if (text.value()) {
    auto keys = json::read_text<std::vector<AgentKey>>(*text.value());
    if (!keys.ok()) return failure(path.string() + ": " + keys.error().message);
    s.keys_ = std::move(keys).value();
  }
  const std::vector<std::string> catalogue = tools::tool_names();
  bool changed = false;
  for (AgentKey& k : s.keys_) {
    // The presence of the grant marks the new shape, so a stored empty grant is kept and not
    // worked out again.
    if (k.granted_tools) continue;
    const json::Value tools = json::Value(k.tools);
    const json::Value removed = k.removed_tools ? json::Value(*k.removed_tools) : json::Value();
    // The null pointer tells a key without a removed list from one whose removed list is empty.
    auto grant = store::nodes::granted_tools_of(earlier_catalogue(catalogue), nullptr,
                                                k.removed_tools ? &removed : nullptr, &tools);
    k.set_tools(grant, catalogue);
    changed = true;
  }
  // Set before the save below, which replaces it on success. If that save fails, the keys still
  // carry their grants in memory and the next load converts them again.
  s.seen_ = file_stamp(path);
  if (changed) {
    auto saved = s.save();
    if (saved.ok())
      err << "orvane-runner: agent keys: stored as the tools granted to each key (ORV-N7WN)\n";
    else
      err << "orvane-runner: agent keys: could not save the new shape: " << saved.error().text << "\n";
  }
  return s;
}

TextResult<> AgentKeyStore::save() {
  auto w = write_file_atomic(path(), agent_keys_text(keys_));
  if (!w.ok()) return w;
  // Taken after the write, so that this store's own save does not look like another process's
  // change.
  seen_ = file_stamp(path());
  return {};
}

TextResult<> AgentKeyStore::reload_if_changed(std::ostream& err) {
  auto now = file_stamp(path());
  if (now == seen_) return {};
  // Works on a separate store, so a failed load leaves both the list and the stamp alone and the
  // next call tries again.
  auto fresh = load(folder_, err);
  if (!fresh.ok()) return std::move(fresh).failure();
  keys_ = std::move(fresh.value().keys_);
  // The load may itself have saved converted keys; its stamp covers that write and avoids a second
  // reload.
  seen_ = fresh.value().seen_;
  return {};
}

std::optional<AgentKey> AgentKeyStore::find_by_secret(std::string_view secret, std::int64_t now_ms) {
  if (secret.empty()) return std::nullopt;
  const std::string digest = sha256_hex(secret);
  for (AgentKey& k : keys_) {
    if (k.key_sha256 != digest) continue;
    // Copied before the stamp is set, so the caller sees the previous last use and not this one.
    AgentKey copy = k;
    // A use exactly 60000 ms after the last stamp writes nothing; one at 60001 ms does. This
    // spares a rewrite of the whole file on each call.
    if (!k.last_used_ms || now_ms - *k.last_used_ms > 60000) {
      k.last_used_ms = now_ms;
      (void)save();  // the look-up stands even when the stamp is not written
    }
    return copy;
  }
  return std::nullopt;
}

TextResult<AgentKey> AgentKeyStore::add_with_digest(std::string_view name, const std::vector<std::string>& requested,
                                                    std::string_view digest,
                                                    const std::optional<std::string>& participant,
                                                    std::optional<KeyKind> kind, std::int64_t now_ms) {
  if (kind && !participant) return failure("a key with a kind belongs to a participant");
  const std::vector<std::string> catalogue = tools::tool_names();
  auto tools = normalize_tool_names(requested, catalogue);
  if (!tools.ok()) return std::move(tools).failure();
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return failure("a key needs a name");
  if (!is_hex_digest(digest)) return failure("the key's digest must be a SHA-256 in hex");
  // One spelling for each digest added here, so the same digest sent in capitals is found as a
  // duplicate.
  const std::string lowered = ascii_lower(digest);
  for (const AgentKey& k : keys_)
    if (k.key_sha256 == lowered) return failure("this key is already known");
  AgentKey k;
  k.id = "k" + random_uuid_simple().substr(0, 8);
  k.name = first_chars(trimmed, 100);
  k.key_sha256 = lowered;
  k.created_ms = now_ms;
  k.participant = participant;
  k.kind = kind;
  // The names were checked and sorted above, so the stored grant is in alphabetical order, not in
  // the order asked for.
  k.set_tools(tools.value(), catalogue);
  keys_.push_back(k);
  auto saved = save();
  if (!saved.ok()) {
    keys_.pop_back();  // a key that is not on disk must not answer either
    return std::move(saved).failure();
  }
  return k;
}

TextResult<NewAgentKey> AgentKeyStore::create(std::string_view name, const std::vector<std::string>& requested,
                                              std::int64_t now_ms) {
  // The secret leaves only through the returned NewAgentKey; add_with_digest is handed its digest.
  // A key made this way has neither participant nor kind.
  std::string secret = "ovk_" + random_hex64();
  auto k = add_with_digest(name, requested, sha256_hex(secret), std::nullopt, std::nullopt, now_ms);
  if (!k.ok()) return std::move(k).failure();
  return NewAgentKey{std::move(k).value(), std::move(secret)};
}

TextResult<> AgentKeyStore::set_key_tools(std::string_view id, const std::vector<std::string>& requested,
                                          std::ostream& err) {
  // Must come before find: a reload replaces the list, and a pointer taken earlier would dangle.
  // It also keeps the save below from writing over changes another process has made.
  auto r = reload_if_changed(err);
  if (!r.ok()) return r;
  const std::vector<std::string> catalogue = tools::tool_names();
  auto tools = normalize_tool_names(requested, catalogue);
  if (!tools.ok()) return std::move(tools).failure();
  AgentKey* k = find(id);
  if (!k) return failure("no key " + std::string(id));
  k->set_tools(tools.value(), catalogue);
  return save();
}

TextResult<bool> AgentKeyStore::revoke(std::string_view id) {
  const std::size_t before = keys_.size();
  std::erase_if(keys_, [&](const AgentKey& k) { return k.id == id; });
  auto saved = save();
  if (!saved.ok()) return std::move(saved).failure();
  // The sizes tell whether the id was there. The save runs either way, which is why run_mcp_keys
  // looks the id up first.
  return keys_.size() < before;
}

// The pointer goes into the vector, so adding or revoking a key, or a reload, can invalidate it.
AgentKey* AgentKeyStore::find(std::string_view id) {
  for (AgentKey& k : keys_)
    if (k.id == id) return &k;
  return nullptr;
}

}  // namespace orvane::runner
