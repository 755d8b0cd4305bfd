/*
 * Carries out queued requests against the agent key and OAuth client stores, then brings the
 * node's published state up to date. A pass locks and reloads both stores, vets each request in a
 * fixed chain of checks, and lets std::visit pick the Pass::run overload for those that get
 * through. The answer becomes a "result" row on the request before the next one starts. Last, the
 * keys, clients and enrollment window are compared with what the store already shows, and rows are
 * written just for the differences.
 */
#include "auth/node_requests.h"

#include <variant>

#include "auth/connection_rules.h"
#include "auth/enrollment.h"
#include "base/error.h"
#include "common/log_line.h"
#include "store/people/agent_keys.h"
#include "store/people/participants.h"
#include "tools/catalogue.h"

namespace orvane::runner {

namespace fsys = std::filesystem;
namespace na = node_actions;

namespace {

// Tells OAuth connections from agent keys in one id space: "oauth:orvane-1" names client
// "orvane-1" once these six characters are cut, and an id without them goes to the key store.
constexpr std::string_view kOAuthPrefix = "oauth:";
// Ten minutes, compared with a strict "greater than": a request recorded at 1000 still runs at
// 601000 and is refused at 601001.
constexpr std::int64_t kRequestLifetimeMs = 600000;

bool is_oauth(std::string_view id) { return id.rfind(kOAuthPrefix, 0) == 0; }

// Null for the actions that name no existing key. The pointer leads into the action, so it lives
// no longer than the request.
const std::string* key_id_of(const NodeAction& a) {
  if (auto* b = std::get_if<na::BindConnection>(&a)) return &b->key_id;
  if (auto* r = std::get_if<na::RevokeKey>(&a)) return &r->key_id;
  if (auto* t = std::get_if<na::SetKeyTools>(&a)) return &t->key_id;
  if (auto* n = std::get_if<na::RenameKey>(&a)) return &n->key_id;
  return nullptr;
}

// Two levels of absence: a null pointer means the action has no participant field, an empty
// optional behind it means the field was left unset. The caller looks up a profile just when both
// are present.
const std::optional<std::string>* participant_of(const NodeAction& a) {
  if (auto* o = std::get_if<na::OpenEnrollment>(&a)) return &o->participant;
  if (auto* k = std::get_if<na::AddKey>(&a)) return &k->participant;
  if (auto* b = std::get_if<na::BindConnection>(&a)) return &b->participant;
  return nullptr;
}

std::optional<KeyKind> kind_of(const NodeAction& a) {
  if (auto* o = std::get_if<na::OpenEnrollment>(&a)) return o->key_kind;
  if (auto* k = std::get_if<na::AddKey>(&a)) return k->key_kind;
  return std::nullopt;
}

// Whether a kind fits the participant it is given to: the store's
// invalid-value error on "kind", as its display text.
std::optional<std::string> check_key_kind(const std::optional<Participant>& who, KeyKind kind) {
  // An empty reason means the kind fits. The missing participant comes first because the later
  // branches read who->type.
  std::string_view why;
  if (!who)
    why = "a token with a kind belongs to a participant";
  else if (kind == KeyKind::Agent && who->type == ParticipantType::Human)
    why = "an agent key belongs to an agent, not a human";
  else if (kind == KeyKind::Person && who->type != ParticipantType::Human)
    why = "a person key belongs to a human";
  if (why.empty()) return std::nullopt;
  return Error::invalid_value("kind", std::string(why)).message();
}

NodeResult refused(std::string message) { return NodeResult{false, std::move(message), std::nullopt}; }
NodeResult done(std::string message) { return NodeResult{true, std::move(message), std::nullopt}; }
template <class T>
NodeResult refused_by(const TextResult<T>& r) {
  return refused(r.error().text);
}

// One run overload per action, so a new action type without its own fails to compile at the
// std::visit call. The members refer to data owned outside the struct, and both store locks must
// be held while a Pass is in use.
struct Pass {
  const fsys::path& folder;
  AgentKeyStore& keys;
  OAuthStore& clients;
  std::int64_t now;
  std::ostream& err;
  const std::vector<std::string>& catalogue;

  NodeResult run(const na::OpenEnrollment& a) {
    auto until = open_enrollment_window(folder, a.minutes, a.participant, a.key_kind, now);
    if (!until.ok()) return refused_by(until);
    return done("enrollment window open until " + std::to_string(until.value()));
  }
  NodeResult run(const na::CloseEnrollment&) {
    close_enrollment_window(folder);
    return done("enrollment window closed");
  }
  NodeResult run(const na::AddKey& a) {
    KnownTools t = split_known_tools(a.granted_tools, catalogue);
    auto k = keys.add_with_digest(a.name, t.known, a.key_sha256, a.participant, a.key_kind, now);
    if (!k.ok()) return refused_by(k);
    NodeResult r = done("key " + k->id + " added" + t.suffix);
    r.key_id = k->id;
    return r;
  }
  NodeResult run(const na::BindConnection& a) {
    if (is_oauth(a.key_id)) {
      // The file may have changed since the pass began, and a reload replaces the list, so it has
      // to come before find: a Client pointer taken earlier would dangle.
      if (auto r = clients.reload_if_changed(err); !r.ok()) return refused_by(r);
      Client* c = clients.find(std::string_view(a.key_id).substr(kOAuthPrefix.size()));
      if (!c) return refused("unknown connection");
      auto who = bind_connection_participant(c->participant.has_value(), a.participant);
      if (!who.ok()) return refused_by(who);
      c->participant = who.value();
      if (auto s = clients.save(); !s.ok()) return refused_by(s);
      return done("connection profile updated");
    }
    if (auto r = keys.reload_if_changed(err); !r.ok()) return refused_by(r);
    AgentKey* k = keys.find(a.key_id);
    if (!k) return refused("unknown connection");
    auto who = bind_connection_participant(k->participant.has_value(), a.participant);
    if (!who.ok()) return refused_by(who);
    k->participant = who.value();
    if (auto s = keys.save(); !s.ok()) return refused_by(s);
    return done("connection profile updated");
  }
  NodeResult run(const na::RevokeKey& a) {
    auto removed = is_oauth(a.key_id) ? clients.revoke(std::string_view(a.key_id).substr(kOAuthPrefix.size()))
                                      : keys.revoke(a.key_id);
    if (!removed.ok()) return refused_by(removed);
    // False is not a failure of the store but an id that matched nothing, so it becomes a refusal
    // with its own text.
    return removed.value() ? done("key " + a.key_id + " revoked") : refused("no key " + a.key_id);
  }
  NodeResult run(const na::SetKeyTools& a) {
    KnownTools t = split_known_tools(a.granted_tools, catalogue);
    if (is_oauth(a.key_id)) {
      if (auto r = clients.reload_if_changed(err); !r.ok()) return refused_by(r);
      auto tools = normalize_tool_names(t.known, catalogue);
      if (!tools.ok()) return refused_by(tools);
      Client* c = clients.find(std::string_view(a.key_id).substr(kOAuthPrefix.size()));
      if (!c) return refused("no key " + a.key_id);
      c->granted_tools = tools.value();
      if (auto s = clients.save(); !s.ok()) return refused_by(s);
    } else {
      if (auto s = keys.set_key_tools(a.key_id, t.known, err); !s.ok()) return refused_by(s);
    }
    return done("tools of " + a.key_id + " updated" + t.suffix);
  }
  // Works in three steps: reload the store the id belongs to, clean the name once for both kinds,
  // then find and save. A name the rule rejects is refused before a record is changed.
  NodeResult run(const na::RenameKey& a) {
    if (is_oauth(a.key_id)) {
      if (auto r = clients.reload_if_changed(err); !r.ok()) return refused_by(r);
    } else if (auto r = keys.reload_if_changed(err); !r.ok()) {
      return refused_by(r);
    }
    auto name = clean_connection_name(a.name);
    if (!name.ok()) return refused_by(name);
    if (is_oauth(a.key_id)) {
      Client* c = clients.find(std::string_view(a.key_id).substr(kOAuthPrefix.size()));
      if (!c) return refused("no key " + a.key_id);
      c->name = name.value();
      if (auto s = clients.save(); !s.ok()) return refused_by(s);
    } else {
      AgentKey* k = keys.find(a.key_id);
      if (!k) return refused("no key " + a.key_id);
      k->name = name.value();
      if (auto s = keys.save(); !s.ok()) return refused_by(s);
    }
    return done(a.key_id + " renamed");
  }
};

json::Value key_object(const NodeKey& k, const std::vector<std::string>& catalogue) {
  // A throwaway key lets set_tools work out the removed and usable lists from the grant and the
  // catalogue. The dereference of removed_tools below relies on set_tools having filled it.
  AgentKey derived;
  derived.set_tools(k.granted_tools, catalogue);
  json::Value o = json::Value::object();
  o["name"] = k.name;
  o["granted_tools"] = json::Value(k.granted_tools);
  o["removed_tools"] = json::Value(*derived.removed_tools);
  o["tools"] = json::Value(derived.tools);
  o["created_ms"] = k.created_ms;
  if (k.last_used_ms) o["last_used_ms"] = *k.last_used_ms;
  if (k.participant) o["participant"] = *k.participant;
  if (k.kind) o["kind"] = std::string(json::word(*k.kind));
  return o;
}

bool same_key(const NodeKey& a, const NodeKey& b) {
  if (a.name != b.name || a.granted_tools != b.granted_tools || a.created_ms != b.created_ms ||
      a.participant != b.participant || a.kind != b.kind)
    return false;
  if (a.last_used_ms.has_value() != b.last_used_ms.has_value()) return false;
  if (!a.last_used_ms) return true;
  // The sign is dropped, so the order of the two stamps does not matter. Uses 3599999 ms apart
  // count as the same, 3600000 apart do not; a first use, with no earlier stamp, already differs
  // by the check above.
  std::int64_t gap = *a.last_used_ms - *b.last_used_ms;
  return (gap < 0 ? -gap : gap) < 3600000;  // steady use republishes hourly, not every minute
}

// "key_id" only when a key was made.
json::Value answer_json(const NodeResult& r) {
  json::Value o = json::Value::object();
  o["ok"] = r.ok;
  o["message"] = r.message;
  if (r.key_id) o["key_id"] = *r.key_id;
  return o;
}

json::Value text_or_null(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

}  // namespace

// Returns false early if either store cannot be reloaded, before a request has been looked at, so
// the requests stay unanswered for a later pass.
bool apply_node_requests(StoreHandle& store, const fsys::path& folder, SharedAgentKeys& shared_keys,
                         SharedOAuthClients& shared_clients, const std::optional<std::string>& public_address,
                         std::int64_t now_ms, std::ostream& err) {
  const std::vector<std::string> catalogue = tools::tool_names();
  auto [node, before] = store.with([](Store& s) { return std::make_pair(s.device_id(), s.last_seq()); });

  // A unique_lock because the key store is released before the node state is written; the client
  // lock is held until return.
  std::unique_lock<std::mutex> keys_lock(shared_keys.lock);
  AgentKeyStore& keys = shared_keys.keys;
  if (auto r = keys.reload_if_changed(err); !r.ok()) {
    err << "orvane-runner: agent keys: " << r.error().text << "\n";
    return false;
  }
  std::lock_guard<std::mutex> clients_lock(shared_clients.lock);
  OAuthStore& clients = shared_clients.clients;
  if (auto r = clients.reload_if_changed(err); !r.ok()) {
    err << "orvane-runner: OAuth clients: " << r.error().text << "\n";
    return false;
  }

  // Only requests whose author the store trusts: a fact synced in from
  // anywhere else must not mint a key.
  auto requests =
      store.with([&](Store& s) { return agent_keys::node_requests_to_apply(s, node, catalogue); });
  Pass pass{folder, keys, clients, now_ms, err, catalogue};
  for (const NodeRequest& req : requests) {
    NodeResult answer;
    const std::string* key_id = key_id_of(req.action);
    const bool enrollment = std::holds_alternative<na::OpenEnrollment>(req.action) ||
                            std::holds_alternative<na::CloseEnrollment>(req.action);
    const auto* who = participant_of(req.action);
    std::optional<Participant> participant;
    if (who && *who) participant = store.with([&](Store& s) { return participants::get_participant(s, **who); });
    const auto kind = kind_of(req.action);
    // The first check that matches gives the answer, so an expired request for an unknown profile
    // is answered "unknown profile". Without a public address, enrollment and "oauth:" ids are
    // turned down before anything else.
    if (!public_address && (enrollment || (key_id && is_oauth(*key_id)))) {
      answer = refused("this node only supports agent keys");
    } else if (who && *who && !participant) {
      answer = refused("unknown profile");
    } else if (auto bad = kind ? check_key_kind(participant, *kind) : std::nullopt) {
      answer = refused(*bad);
    } else if (now_ms - req.at > kRequestLifetimeMs) {
      answer = refused("expired: the node did not see it in time");
    } else {
      answer = std::visit([&](const auto& a) { return pass.run(a); }, req.action);
    }
    // Ids and messages can hold text from the request, such as the key id, so both pass through
    // log_safe.
    err << "orvane-runner: device request " << log_safe(req.id) << " " << (answer.ok ? "done" : "refused") << ": "
        << log_safe(answer.message) << "\n";
    store.with([&](Store& s) {
      // Looked up again because the action ran outside this store call. If the request is gone,
      // the result has no place to go; the return leaves the lambda and the loop goes on.
      if (!agent_keys::node_request(s, req.id, catalogue)) {
        err << "orvane-runner: device request " << log_safe(req.id) << ": "
            << log_safe(Error::item_not_found(req.id).message()) << "\n";
        return;
      }
      auto w = s.w1(req.id, "result", answer_json(answer));
      if (!w.ok())
        err << "orvane-runner: device request " << log_safe(req.id) << ": " << log_safe(w.error().message()) << "\n";
    });
  }

  std::vector<std::pair<std::string, NodeKey>> publish;
  // Built after the requests ran, so it shows their effects. A key without a recorded grant is
  // published with an empty list.
  for (const AgentKey& k : keys.keys())
    publish.emplace_back(k.id, NodeKey{k.id, k.name, k.granted_tools.value_or(std::vector<std::string>{}),
                                       k.created_ms, k.last_used_ms, k.participant, k.kind});
  // Without a public address the clients are left out, and the removal loop below then withdraws
  // their rows if some are published.
  if (public_address)
    for (const Client& c : clients.clients())
      publish.emplace_back(std::string(kOAuthPrefix) + c.id,
                           NodeKey{std::string(kOAuthPrefix) + c.id, c.name,
                                   c.granted_tools.value_or(std::vector<std::string>{}), c.created_ms, c.last_used_ms,
                                   c.participant, c.kind});
  keys_lock.unlock();

  std::optional<EnrollmentWindow> window;
  std::optional<std::string> mcp_url;
  if (public_address) {
    window = read_enrollment_window(folder, now_ms);
    std::string base = public_base(*public_address);
    if (!base.empty()) mcp_url = base + "/mcp";
  }

  store.with([&](Store& s) {
    const std::string entity = "node:" + node;
    NodeState published = agent_keys::node_state(s, node, catalogue);
    // A row that was never written and one holding null can both read as no end time, so the log
    // is asked directly; a node's first pass thus records an explicit null.
    const bool has_until = s.log().winner(entity, "enroll_until") != nullptr;
    Rows rows;
    std::optional<std::int64_t> until = window ? std::optional(window->until_ms) : std::nullopt;
    if (until != published.enroll_until || !has_until)
      rows.emplace_back("enroll_until", until ? json::Value(*until) : json::Value());
    // Compared just while a window is open: after it closes the old participant and kind rows
    // stay, and the null end time is what marks it closed.
    if (window) {
      if (window->participant != published.enroll_participant)
        rows.emplace_back("enroll_participant", text_or_null(window->participant));
      if (window->kind != published.enroll_kind)
        rows.emplace_back("enroll_kind",
                          window->kind ? json::Value(std::string(json::word(*window->kind))) : json::Value());
    }
    if (mcp_url != published.mcp_url) rows.emplace_back("mcp_url", text_or_null(mcp_url));
    for (const auto& [id, k] : publish) {
      auto was = std::find_if(published.keys.begin(), published.keys.end(),
                              [&](const NodeKey& p) { return p.id == id; });
      if (was == published.keys.end() || !same_key(*was, k)) rows.emplace_back("agent_key/" + id, key_object(k, catalogue));
    }
    // A null row withdraws a key that was published before and is no longer held.
    for (const NodeKey& p : published.keys)
      if (std::none_of(publish.begin(), publish.end(), [&](const auto& e) { return e.first == p.id; }))
        rows.emplace_back("agent_key/" + p.id, json::Value());
    if (rows.empty()) return;
    auto w = s.write(entity, std::move(rows));
    if (!w.ok()) err << "orvane-runner: node state: " << w.error().message() << "\n";
  });
  return store.with([&](Store& s) { return s.last_seq(); }) != before;
}

}  // namespace orvane::runner
