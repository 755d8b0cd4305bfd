// The router of the HTTP node and its "/mcp" endpoint. Runs under the
// routing lock, one request at a time; an "/mcp" batch lets go of it while
// it uses the store (ServerState::Routing).
#include "node/http_node.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "auth/oauth.h"
#include "base/text.h"
#include "common/build_settings.h"
#include "common/device_slots.h"
#include "common/form.h"
#include "common/log_line.h"
#include "common/terminal_text.h"
#include "mcp/mcp.h"
#include "mcp/mcp_calls.h"
#include "store/caller_binding.h"
#include "store/reads.h"
#include "store/serving/sessions.h"
#include "store/entities.h"
#include "store/shared_read.h"

namespace orvane::runner {

namespace {

// The sizes are compared first because std::equal takes no end for b and would read past it. The
// casts to unsigned char are needed since std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives a view into the caller's text, so it must not outlive that text. Text of nothing but
// blanks comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::ostream& log_of(ServerState& state) { return *state.log; }

HttpReply not_found() { return json_response(404, json::Value{{"error", "not_found"}}); }

// Who calls "/mcp": an agent key on the local listener, an OAuth token on
// the public one.
struct Principal {
  // For a key with id k1 and name Bob, `id` is "key:k1" and `label` is "key:k1 (Bob)". `id` goes
  // into the session table key, `label` into log lines and the connection context. `subject` is
  // what gets written as the session's "key" attribute: the bare id for an agent key, "oauth:" and
  // the id for a client.
  std::string label, id, name;
  std::vector<std::string> tools;
  std::string subject;
  std::optional<std::string> participant;
  std::optional<KeyKind> kind;

  static Principal make(std::string_view kind_word, std::string_view id, std::string_view name,
                        std::vector<std::string> tools) {
    Principal p;
    p.name = without_controls(name, "?");  // kept as the session's name: a "?" for each control
    p.id = std::string(kind_word) + ":" + std::string(id);
    p.label = p.id + " (" + p.name + ")";
    p.tools = std::move(tools);
    return p;
  }
};

// The listener alone decides which table is searched, so an agent key is not found on the public
// listener, nor an OAuth token on the local one. The table's lock is held until every field has
// been copied into the Principal, because the entry found belongs to the table.
std::optional<Principal> resolve_bearer(ServerState& state, Listener listener, std::string_view bearer,
                                        std::int64_t now) {
  if (bearer.empty()) return std::nullopt;
  if (listener == Listener::Public) {
    std::lock_guard<std::mutex> hold(state.clients->lock);
    auto owner = state.clients->clients.find_by_token(bearer, now);
    if (!owner) return std::nullopt;
    const Client* c = state.clients->clients.find(owner->id);
    if (!c) return std::nullopt;
    // A client without a grant gets an empty tool list, whereas a key without one falls back to
    // its own `tools`.
    Principal p = Principal::make("oauth", c->id, c->name, c->granted_tools.value_or(std::vector<std::string>{}));
    p.subject = "oauth:" + c->id;
    p.participant = c->participant;
    p.kind = c->kind;
    return p;
  }
  std::lock_guard<std::mutex> hold(state.keys->lock);
  auto key = state.keys->keys.find_by_secret(bearer, now);
  if (!key) return std::nullopt;
  Principal p = Principal::make("key", key->id, key->name, key->granted_tools ? *key->granted_tools : key->tools);
  p.subject = key->id;
  p.participant = key->participant;
  p.kind = key->kind;
  return p;
}

// The body as UTF-8 text: the listener kept at most kBodyLimit bytes.
TextResult<std::string> read_request_body(const HttpRequest& request) {
  // The check comes before any parsing, so the JSON and form parsers are handed valid UTF-8 only.
  if (!valid_utf8(request.body)) return failure("stream did not contain valid UTF-8");
  return request.body;
}

// The id is null because these failures concern the whole request, not one message in it.
HttpReply jsonrpc_failure(int status, int code, std::string_view message) {
  return json_response(status, jsonrpc_error(nullptr, code, message));
}

// The fallback stands in for a missing key, for a value that is not a string and for a `v` that is
// not an object, so callers may pass parsed input unchecked.
std::string text_or(const json::Value& v, std::string_view key, std::string_view fallback) {
  if (v.is_object())
    if (auto it = v.find(std::string(key)); it != v.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

// Only an absent field becomes "?"; one sent empty stays empty. This serves the log lines, while
// the OAuth calls get the fields themselves.
std::string field_or(const FormParams& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? "?" : it->second;
}

HttpReply oauth_refusal(const OAuthError& e) { return json_response(e.status, e.to_json()); }

// Needs no bearer, on either listener. The probe is null when no `last_probe` is set.
HttpReply health(ServerState& state) {
  json::Value probe = state.last_probe ? state.last_probe() : json::Value(nullptr);
  std::string device = state.store->with([](Store& s) { return s.device_id(); });
  return json_response(200, json::Value{{"device", device},
                                        {"ok", true},
                                        {"self_probe", std::move(probe)},
                                        {"version", std::string(runner_version())}});
}

// The clients' lock covers only the `authorize` call and is let go before the log is written.
// Success is a 302 to the address the call returned; a refusal is answered here as JSON with the
// error's own status, not redirected.
HttpReply authorize(const HttpRequest& request, ServerState& state, std::int64_t now) {
  const FormParams fields = parse_query(request.target);
  // Both values come straight from the query of a caller not yet checked, so they pass through
  // log_safe before they reach the log.
  const std::string subject =
      "client " + log_safe(field_or(fields, "client_id")) + " redirect " + log_safe(field_or(fields, "redirect_uri"));
  Result<std::string, OAuthError> r = [&] {
    std::lock_guard<std::mutex> hold(state.clients->lock);
    return state.clients->clients.authorize(fields, now);
  }();
  if (r.ok()) {
    log_of(state) << "orvane-runner: oauth authorize ok: " << subject << "\n" << std::flush;
    HttpReply reply = empty_text_response(302);
    reply.headers.emplace_back("Location", r.value());
    return reply;
  }
  const OAuthError& e = r.error();
  log_of(state) << "orvane-runner: oauth authorize refused: " << e.status << " " << e.error << " ("
                << log_safe(e.error_description) << "); " << subject << "\n"
                << std::flush;
  return oauth_refusal(e);
}

HttpReply token(const HttpRequest& request, ServerState& state, std::int64_t now) {
  FormParams fields;
  // A body that is not UTF-8 leaves `fields` empty, and exchange_code then decides on an empty
  // form.
  if (auto body = read_request_body(request); body.ok()) fields = parse_form(body.value());
  const std::string subject = "client " + log_safe(field_or(fields, "client_id"));
  Result<json::Value, OAuthError> r = [&] {
    std::lock_guard<std::mutex> hold(state.clients->lock);
    return state.clients->clients.exchange_code(fields, now);
  }();
  if (r.ok()) {
    log_of(state) << "orvane-runner: oauth token issued: " << subject << "\n" << std::flush;
    HttpReply reply = json_response(200, r.value());
    // The reply carries a token, so no cache may keep it. The log line above names only the
    // client.
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
  }
  const OAuthError& e = r.error();
  log_of(state) << "orvane-runner: oauth token refused: " << e.status << " " << e.error << " ("
                << log_safe(e.error_description) << "); " << subject << "\n"
                << std::flush;
  return oauth_refusal(e);
}

// A body that is not UTF-8 or not JSON ends in a 400 before the client table is locked or touched.
// A non-empty `problem` is the one sign of that failure.
HttpReply register_client(const HttpRequest& request, ServerState& state, std::int64_t now) {
  auto body = read_request_body(request);
  std::string problem;
  json::Value parsed;
  if (!body.ok()) {
    problem = body.error().text;
  } else if (auto p = json::parse(body.value()); !p.ok()) {
    problem = p.error().message;
  } else {
    parsed = std::move(p).value();
  }
  if (!problem.empty())
    return json_response(400, json::Value{{"error", "invalid_client_metadata"}, {"error_description", problem}});
  // Copied before the clients' lock is taken. Without a public configuration the list is empty.
  const std::vector<std::string> patterns =
      state.public_config ? state.public_config->redirect_patterns : std::vector<std::string>{};
  Result<json::Value, OAuthError> r = [&] {
    std::lock_guard<std::mutex> hold(state.clients->lock);
    return state.clients->clients.register_client(patterns, parsed, now);
  }();
  if (r.ok()) {
    const json::Value& a = r.value();
    const json::Value uris = a.is_object() && a.contains("redirect_uris") ? a["redirect_uris"] : json::Value(nullptr);
    log_of(state) << "orvane-runner: oauth register ok: client " << log_safe(text_or(a, "client_id", "?")) << " ("
                  << log_safe(text_or(a, "client_name", "?")) << ") redirect " << log_safe(json::write(uris)) << "\n"
                  << std::flush;
    return json_response(201, a);
  }
  const OAuthError& e = r.error();
  // The refused client's own request is logged, since there is no registered record to show;
  // "null" in the log means it named no redirect_uris or sent something other than an object.
  const json::Value asked =
      parsed.is_object() && parsed.contains("redirect_uris") ? parsed["redirect_uris"] : json::Value(nullptr);
  log_of(state) << "orvane-runner: oauth register refused: " << e.status << " " << e.error << " ("
                << log_safe(e.error_description) << "); asked redirect " << log_safe(json::write(asked)) << "\n"
                << std::flush;
  return oauth_refusal(e);
}

// Looks at every Accept header, where HttpRequest::header would stop at the first. The name is
// matched without regard to case, the media type exactly as written.
bool accepts_event_stream(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (iequals(name, "Accept") && value.find("text/event-stream") != std::string::npos) return true;
  return false;
}

// A message without a text method yields "", which equals no method name, so odd members of a
// batch pass the checks below without special care.
std::string method_of(const json::Value& m) { return text_or(m, "method", ""); }

// The fingerprint depends only on what the catalogue shows the connection,
// which is fixed for a program; building the catalogue for every batch
// would cost more than the rest of a call.
const std::string& fingerprint_for(const ConnectionContext& ctx) {
  static std::mutex mu;  // request threads ask at once
  static std::map<std::string, std::string> known;
  const std::lock_guard<std::mutex> hold(mu);
  // The key is the kind of node and then each tool on its own line: tools a and b on a local node
  // give "local\na\nb". The same tools in another order make a second entry, which costs one more
  // computation and nothing else.
  std::string key = ctx.local_node ? "local" : "public";
  for (const std::string& t : *ctx.granted_tools) key += "\n" + t;
  auto it = known.find(key);
  // The reference returned outlives the lock: std::map does not move its nodes on insertion, and
  // nothing is erased from `known`.
  if (it == known.end()) it = known.emplace(std::move(key), tools_fingerprint(ctx)).first;
  return it->second;
}

// The way back from what `serve` loads into an McpSession: calls may have renamed the session,
// changed its locks or its declaration, and the next request starts from this copy.
AgentSession session_state(const McpSession& s) {
  AgentSession a;
  a.id = s.caller.session();
  a.name = s.caller.session_name();
  a.held_locks.assign(s.caller.own_lock_tokens().begin(), s.caller.own_lock_tokens().end());
  a.declared = s.declared;
  return a;
}

// A tools/call of a tool that only reads.
bool is_read_message(const json::Value& m) {
  // Anything malformed counts as not a read, which sends the batch down the path where it has the
  // store to itself.
  if (method_of(m) != "tools/call" || !m.contains("params") || !m["params"].is_object()) return false;
  const json::Value& params = m["params"];
  if (!params.contains("name") || !params["name"].is_string()) return false;
  // Static so that `args` can refer to it without a copy; a call without arguments is judged as if
  // it had sent an empty object.
  static const json::Value kNone = json::Value::object();
  const json::Value& args = params.contains("arguments") ? params["arguments"] : kNone;
  return is_read_call(params["name"].get_ref<const std::string&>(), args);
}

// Waits, holding the routing lock as the caller does, until no other
// request thread serves the session.
void wait_until_free(ServerState::Routing& routing, const std::string& key) {
  // The caller has already locked the mutex, so it is adopted, not locked again. The wait lets go
  // of it, so other requests may change the session table meanwhile and the caller must look its
  // session up again.
  std::unique_lock<std::mutex> hold(routing.mu, std::adopt_lock);
  routing.freed.wait(hold, [&] { return !routing.busy.count(key); });
  // Leaves the mutex locked for the caller; without this the destructor would unlock it on return.
  hold.release();
}

// Lets go of the routing lock while it lives, the session marked busy.
class Unrouted {
 public:
  // The session is marked busy before the lock is let go, so no other request can slip into it
  // between the two. A null `routing` makes the whole object do nothing.
  Unrouted(ServerState::Routing* routing, std::string key) : routing_(routing), key_(std::move(key)) {
    if (!routing_) return;
    routing_->busy.insert(key_);
    routing_->mu.unlock();
  }
  ~Unrouted() {
    if (!routing_) return;
    // The lock comes first, as it guards `busy`. Being a destructor, this also runs when serving
    // throws, so a session cannot stay busy for good.
    routing_->mu.lock();
    routing_->busy.erase(key_);
    // All are woken because threads waiting for different sessions share this one condition; each
    // checks its own key again.
    routing_->freed.notify_all();
  }
  Unrouted(const Unrouted&) = delete;
  Unrouted& operator=(const Unrouted&) = delete;

 private:
  ServerState::Routing* routing_;
  std::string key_;
};

// Parses the body, picks or creates the session, waits until it is free, serves the messages
// against the store, then saves the session and shapes the reply. With `state.routing` set it is
// entered and left with the routing lock held; the lock is let go only inside wait_until_free and
// while `unrouted` lives.
HttpReply handle_mcp_post(const HttpRequest& request, ServerState& state, const Principal& principal,
                          const std::optional<std::string>& session_id) {
  auto body = read_request_body(request);
  json::Value parsed;
  if (!body.ok()) return jsonrpc_failure(400, -32700, "invalid JSON: " + body.error().text);
  if (auto p = json::parse(body.value()); !p.ok())
    return jsonrpc_failure(400, -32700, "invalid JSON: " + p.error().message);
  else
    parsed = std::move(p).value();

  // Kept because the reply must have the shape of the request: an array of one message is answered
  // with an array of one, a bare message with a bare answer. An empty array leaves no messages
  // and, given a valid session, ends in the 202 below.
  const bool single = !parsed.is_array();
  std::vector<json::Value> messages;
  if (single)
    messages.push_back(std::move(parsed));
  else
    for (auto& m : parsed) messages.push_back(std::move(m));
  const bool has_initialize =
      std::any_of(messages.begin(), messages.end(), [](const json::Value& m) { return method_of(m) == "initialize"; });
  const bool has_tools_list =
      std::any_of(messages.begin(), messages.end(), [](const json::Value& m) { return method_of(m) == "tools/list"; });
  const bool has_call =
      std::any_of(messages.begin(), messages.end(), [](const json::Value& m) { return method_of(m) == "tools/call"; });

  std::int64_t now = state.now_ms();
  // Done before the lookups below, so a session dropped here is answered as unknown.
  expire_sessions(state.sessions, now);

  std::string key;
  std::optional<std::string> created;
  bool implicit = false;
  if (has_initialize) {
    // An initialize always gets a fresh session, even when the request names one. The entry is in
    // the table before eviction runs, so the new session counts towards whatever evict_sessions
    // keeps.
    created = new_uuid_v4();
    key = session_table_key(principal.id, *created);
    state.sessions[key] = SessionEntry{{}, std::nullopt, now};
    evict_sessions(state.sessions);
    save_sessions(state.data_dir, state.sessions, log_of(state));
  } else if (session_id) {
    // The principal's id goes into the key along with the session id, so an id presented by
    // another principal does not lead to this session.
    key = session_table_key(principal.id, *session_id);
    if (!state.sessions.count(key)) return jsonrpc_failure(404, -32001, "unknown session: initialize again");
  } else {
    // Without a session header, all such requests of one principal share a single session. It may
    // have no entry yet, which is why the check after the wait leaves it out.
    implicit = true;
    key = std::string(kImplicitPrefix) + principal.id;
  }
  if (state.routing) {
    wait_until_free(*state.routing, key);
    // Checked a second time because the wait may have let go of the routing lock, and a DELETE or
    // an expiry in another thread can have removed the entry.
    if (!has_initialize && !implicit && !state.sessions.count(key))
      return jsonrpc_failure(404, -32001, "unknown session: initialize again");
  }

  if (has_call) {
    std::lock_guard<std::mutex> hold(state.sync->lock);
    const auto t = std::chrono::steady_clock::now();
    // Calls ask for a pass at most when the last one is 30 seconds old: after 12 seconds nothing
    // is set, after 30 the flag is. The request does not wait for the pass.
    if (!state.sync->last_pass || t - *state.sync->last_pass >= std::chrono::seconds(30)) state.sync->pass_wanted = true;
  }

  SessionEntry entry;
  bool was_absent = false;
  // Copied, not taken out: another thread's save of the table meanwhile
  // keeps it.
  if (auto it = state.sessions.find(key); it != state.sessions.end()) {
    entry = it->second;
  } else {
    was_absent = true;
  }
  // worth_saving compares against this at the end, so it is taken before the name is filled in
  // below.
  const SessionEntry saved = entry;  // as the file holds it
  if (implicit && !entry.state.name) entry.state.name = principal.name;

  ConnectionContext ctx;
  ctx.principal = principal.label;
  // The key's part after its last colon. An implicit session has no id of its own to show, hence
  // the fixed word.
  ctx.session_label = implicit ? std::string("principal") : key.substr(key.rfind(':') + 1);
  ctx.participant = principal.participant;
  ctx.granted_tools = principal.tools;
  ctx.subject = principal.subject;
  ctx.key_kind = principal.kind;
  // Depends on the node's configuration, not on the listener that took this request.
  ctx.local_node = !state.public_config;

  // Each answer as its written text, in pieces.
  std::vector<TextStretches> answers;
  bool stream = false;
  const std::string entity = "session:" + key;
  const std::string_view subject = trim(principal.subject);
  // True only while the stored attribute still differs from the subject, so once it is written
  // later requests skip the write and can be served as shared reads.
  auto key_to_write = [&](const Store& store) {
    return principal.participant && entities::is_participant(store, *principal.participant) && !subject.empty() &&
           reads::str_attr(store, entity, "key") != std::optional<std::string>(std::string(subject));
  };
  // Runs the whole batch. With `shared` it may return false before handling a message; without it,
  // it returns true. It changes `entry`, `answers` and `stream` in place, so a second run must
  // start from restored values.
  auto serve = [&](Store& store, bool shared) {
    McpSession session;
    session.shared_read = shared;
    session.caller.set_session_mode(true);
    session.caller.set_session(key);
    session.caller.set_session_name(entry.state.name ? std::optional<std::string_view>(*entry.state.name)
                                                     : std::nullopt);
    session.caller.set_key_kind(principal.kind);
    session.caller.own_lock_tokens() = std::set<std::string>(entry.state.held_locks.begin(), entry.state.held_locks.end());
    session.declared = entry.state.declared;
    session.data_dir = state.data_dir;
    session.handle = state.store.get();
    session.code_host = state.code_host;
    session.log = state.log;
    // Compared after the batch to learn whether anything was written to the store.
    const std::uint64_t seq_before = store.last_seq();
    // Read beside other readers only when nothing is to be written or taken
    // in first; else the batch runs with the store to itself.
    if (shared && (!store.journal().unchanged_since_load() || key_to_write(store) ||
                   (!sessions::session_surface(store, key) &&
                    session_surface_to_record(store, session, principal.name, ctx))))
      return false;

    // Happens only while the session has no kind in the store. A failure here, as with the key
    // below, is logged and the messages are still served.
    if (implicit && !entities::kind_of(store, entity)) {
      auto labelled = store.as(session.caller, [&] { return sessions::label_session(store, principal.name); });
      if (!labelled.ok())
        log_of(state) << "orvane-runner: fallback session label FAILED: " << labelled.error().message() << "\n"
                      << std::flush;
    }
    if (!sessions::session_surface(store, key)) record_session_surface(store, session, principal.name, ctx);
    if (key_to_write(store)) {
      Rows rows;
      // The kind is added only for an entity the store does not know yet, so an existing one keeps
      // its own.
      if (!entities::kind_of(store, entity)) rows.emplace_back("kind", "session");
      rows.emplace_back("key", std::string(subject));
      auto wrote = store.as(session.caller.as_author(*principal.participant),
                            [&] { return store.write(entity, std::move(rows)); });
      if (!wrote.ok())
        log_of(state) << "orvane-runner: session key FAILED: " << wrote.error().message() << "\n" << std::flush;
    }

    for (const json::Value& m : messages)
      if (auto a = handle_mcp_message_pieces(store, session, m, ctx)) answers.push_back(std::move(*a));

    const std::string& current = fingerprint_for(ctx);
    // These clients are taken to know the current tools: they are listing them now or have just
    // begun. Any other client must be told of a change, which needs an event stream and an answer
    // to send along. Without those `tools_seen` stays old, so a later request can still carry the
    // notice.
    if (has_tools_list || has_initialize || was_absent) {
      entry.tools_seen = current;
    } else if (entry.tools_seen != current && !answers.empty() && accepts_event_stream(request)) {
      stream = true;
      entry.tools_seen = current;
    }
    if (store.last_seq() != seq_before) {
      std::lock_guard<std::mutex> hold(state.sync->lock);
      // A time already set is kept, so it marks the earliest change and not the latest.
      if (!state.sync->changed_since) state.sync->changed_since = std::chrono::steady_clock::now();
    }
    entry.state = session_state(session);
    // The store holds the table key as the session id; the file keeps it.
    return true;
  };
  {
    // Other requests route while this one uses the store; reads share it.
    const Unrouted unrouted(state.routing.get(), key);
    // A single message that is not a read puts the whole batch on the exclusive path, as does a
    // new or implicit session, since those may need writing to the store first.
    const bool reads = state.routing && !has_initialize && !implicit &&
                       std::all_of(messages.begin(), messages.end(), is_read_message);
    // A read that finds it must change the store after all (an archived
    // ticket opened) is served again, from the start, with the store to
    // itself.
    const SessionEntry before = entry;
    // `refused` is asked after serving, while still inside the shared read. A batch that is no
    // read skips the shared attempt altogether.
    if (!reads || !state.store->read([&](Store& store) { return serve(store, true) && !shared_read::refused(); })) {
      // Undoes what the refused attempt left behind; otherwise its answers would be sent twice.
      entry = before;
      answers.clear();
      stream = false;
      state.store->with([&](Store& store) { return serve(store, false); });
    }
  }

  // From here the routing lock is held again, as the table and its file require.
  entry.last_seen_ms = state.now_ms();
  // A created session was written above; an implicit one is written when first used.
  const bool save = was_absent || worth_saving(saved, entry);
  if (!save) entry.last_seen_ms = saved.last_seen_ms;  // as written, so the hour counts from there
  // The table in memory is updated every time, the file only when `save` says so.
  state.sessions[key] = std::move(entry);
  if (save) save_sessions(state.data_dir, state.sessions, log_of(state));

  HttpReply reply;
  if (stream) {
    log_of(state) << "orvane-runner: tools/list_changed sent to " << log_safe(principal.label) << " session "
                  << log_safe(ctx.session_label) << "\n"
                  << std::flush;
    // The notice goes first, then each answer as an event of its own; the empty line is what ends
    // an event.
    std::string text = "event: message\ndata: " + json::write(tools_list_changed_notification()) + "\n\n";
    for (const TextStretches& a : answers) text += "event: message\ndata: " + a.joined() + "\n\n";
    reply.status = 200;
    reply.body = std::move(text);
    reply.content_type = "text/event-stream";
    reply.headers.emplace_back("Cache-Control", "no-cache");
  } else if (!answers.empty()) {
    // One answer alone, as it lies, or the array of them as json::write
    // joins it.
    reply.status = 200;
    reply.content_type = "application/json";
    // A big answer goes out in the pieces it was written in; a small one
    // is joined, which costs next to nothing.
    constexpr std::size_t kSentInPieces = std::size_t{1} << 20;
    // The limit is 1048576 bytes. Only a lone answer to a bare message can go out in pieces,
    // because an array needs brackets and commas between the answers.
    if (answers.size() == 1 && single && answers.front().size() >= kSentInPieces) {
      reply.pieces = std::make_shared<const TextStretches>(std::move(answers.front()));
    } else if (answers.size() == 1 && single) {
      reply.body = answers.front().joined();
    } else {
      std::string body;
      body.push_back('[');
      // Two answers A and B become "[A,B]", and one answer to an array request becomes "[A]".
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i) body.push_back(',');
        for (std::string_view piece : answers[i].pieces) body += piece;
      }
      body.push_back(']');
      reply.body = std::move(body);
    }
  } else {
    // Nothing to answer, as when only notifications were sent.
    reply = empty_text_response(202);
  }
  if (created) reply.headers.emplace_back("Mcp-Session-Id", *created);
  return reply;
}

HttpReply mcp_endpoint(const HttpRequest& request, ServerState& state, Listener listener, std::int64_t now) {
  std::string bearer;
  // "Bearer " is seven characters, hence substr(7). A missing header or another scheme leaves
  // `bearer` empty, which resolve_bearer turns down.
  if (auto auth = request.header("Authorization"); auth && auth->starts_with("Bearer "))
    bearer = std::string(trim(auth->substr(7)));
  auto principal = resolve_bearer(state, listener, bearer, now);
  if (!principal) {
    HttpReply reply = json_response(401, json::Value{{"error", "invalid_token"}});
    reply.headers.emplace_back(
        "WWW-Authenticate",
        bearer_challenge(listener == Listener::Public && state.public_config
                             ? std::optional<std::string_view>(state.public_config->public_url)
                             : std::nullopt));
    return reply;
  }
  std::optional<std::string> session_id;
  if (auto s = request.header("Mcp-Session-Id")) session_id = std::string(*s);
  if (request.method == "POST") return handle_mcp_post(request, state, *principal, session_id);
  if (request.method == "DELETE") {
    if (session_id) {
      // Built with the caller's own id, so a principal can end only its own sessions. Ending an
      // unknown one, or naming none, is also answered with 200.
      state.sessions.erase(session_table_key(principal->id, *session_id));
      save_sessions(state.data_dir, state.sessions, log_of(state));
    }
    return empty_text_response(200);
  }
  HttpReply reply = empty_text_response(405);
  reply.headers.emplace_back("Allow", "POST, DELETE");
  return reply;
}

// `own`: the local listener's numeric IPv4 address, also served.
bool loopback_host(std::string_view host_port, std::string_view own) {
  std::string_view host = host_port;
  // An IPv6 address has colons of its own, so it is read up to its bracket: "[::1]:80" gives
  // "[::1]" with ":80" left over, while "[::1]x" is refused. Other hosts are cut at the first
  // colon, so a bare "::1" becomes empty and is refused. The port itself is not looked at.
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return false;
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || iequals(host, "localhost") || host == "[::1]" || (!own.empty() && host == own);
}

// "scheme://host[:port]" of an address.
std::string_view origin_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  // The search starts behind "://", or its slashes would be taken for the start of the path. With
  // "https" the mark is found at 5 and the search begins at 8.
  const auto slash = url.find('/', scheme + 3);
  return slash == std::string_view::npos ? url : url.substr(0, slash);
}

}  // namespace

std::string_view listener_name(Listener listener) { return listener == Listener::Public ? "public" : "local"; }

// The view points into this request's headers and is good only as long as they are. Of repeated
// headers the first wins.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::string_view HttpRequest::path() const {
  const std::string_view t = target;
  // Without a "?" find gives npos and substr keeps the whole target; "/mcp?x=1" gives "/mcp".
  return t.substr(0, t.find('?'));
}

HttpReply json_response(int status, const json::Value& body) {
  HttpReply r;
  r.status = status;
  r.body = json::write(body);
  r.content_type = "application/json";
  return r;
}

HttpReply empty_text_response(int status) {
  HttpReply r;
  r.status = status;
  return r;
}

bool is_forwarded_for_header(std::string_view name) { return iequals(name, "X-Forwarded-For"); }

FormParams parse_query(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  return parse_form(target.substr(q + 1));
}

// Nothing means the request may go on; otherwise the word names the header that failed.
std::optional<std::string> origin_refusal(const HttpRequest& request, Listener listener, const ServerState& state) {
  if (listener == Listener::Local) {
    auto host = request.header("Host");
    // A web page whose own name was made to resolve to this machine still sends that name as Host,
    // so it is stopped here. A missing Host is refused too, while a missing Origin passes below,
    // since clients other than browsers commonly send none.
    if (!host || !loopback_host(trim(*host), state.local_host)) return "host";
    if (auto origin = request.header("Origin")) {
      const std::string_view o = trim(*origin);
      const auto scheme = o.find("://");
      // This also refuses the "null" that browsers send for an opaque origin.
      if (scheme == std::string_view::npos) return "origin";
      const std::string_view s = o.substr(0, scheme);
      if ((s != "http" && s != "https") || !loopback_host(o.substr(scheme + 3), state.local_host)) return "origin";
    }
    return std::nullopt;
  }
  if (auto origin = request.header("Origin")) {
    // Only the origin part is compared, as browsers send no path. Without a public configuration
    // `want` is empty, and an Origin that is not blank is refused.
    const std::string_view want = state.public_config ? origin_of(state.public_config->public_url) : "";
    if (!iequals(trim(*origin), want)) return "origin";
  }
  return std::nullopt;
}

// The order of checks matters: credentials are reloaded first, so a changed file counts from the
// next request on, then the local listener's paths are narrowed, then the path is matched. A
// failed reload answers 503 for every path, "/health" included.
HttpReply route_request(const HttpRequest& request, ServerState& state, Listener listener) {
  const std::string_view path = request.path();
  const std::int64_t now = state.now_ms();
  std::string problem;
  {
    std::lock_guard<std::mutex> hold(state.clients->lock);
    if (auto r = state.clients->clients.reload_if_changed(log_of(state)); !r.ok()) problem = r.error().text;
  }
  // The two locks are taken one after the other, never together, and the keys are not looked at
  // once the clients have failed.
  if (problem.empty()) {
    std::lock_guard<std::mutex> hold(state.keys->lock);
    if (auto r = state.keys->keys.reload_if_changed(log_of(state)); !r.ok()) problem = r.error().text;
  }
  if (!problem.empty()) {
    log_of(state) << "orvane-runner: credentials: " << problem << "\n" << std::flush;
    return json_response(503, json::Value{{"error", "temporarily_unavailable"}});
  }
  // Stands before the OPTIONS answer, so on the local listener the OAuth paths give 404 for every
  // method.
  if (listener == Listener::Local && path != "/health" && path != "/mcp") return not_found();

  const std::string& m = request.method;
  if (m == "OPTIONS") return empty_text_response(204);
  if (m == "GET" && path == "/health") return health(state);
  const std::string base = state.public_config ? state.public_config->public_url : std::string();
  // Matched by prefix, because clients may append the resource's path to the well-known one.
  if (m == "GET" && path.starts_with("/.well-known/oauth-protected-resource"))
    return json_response(200, protected_resource_metadata(base));
  if (m == "GET" && path.starts_with("/.well-known/oauth-authorization-server"))
    return json_response(200, authorization_server_metadata(base));
  if (m == "GET" && path == "/oauth/authorize") return authorize(request, state, now);
  if (m == "POST" && path == "/oauth/token") return token(request, state, now);
  if (m == "POST" && path == "/oauth/register") return register_client(request, state, now);
  // Taken for any remaining method; mcp_endpoint checks the bearer first and only then sorts out
  // the method, so a caller without one gets 401, not 405.
  if (path == "/mcp") return mcp_endpoint(request, state, listener, now);
  return not_found();
}

}  // namespace orvane::runner
