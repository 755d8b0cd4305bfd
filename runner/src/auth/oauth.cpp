/*
 * Runs the OAuth authorization code flow with PKCE for clients of the MCP endpoint and keeps those
 * clients in two files. register_client adds a client while an enrollment window is open,
 * authorize hands it a short-lived code, exchange_code trades that code for a bearer token, and
 * find_by_token maps a presented token back to its client. Clients, with hashes of their secrets
 * and tokens, and their tool grants are saved to disk; pending codes live in memory alone.
 * Pointers into the client list are handed out, so a change to that list can end their use.
 */
#include "auth/oauth.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "auth/connection_rules.h"
#include "auth/enrollment.h"
#include "base/base64.h"
#include "base/text.h"
#include "log/fs.h"
#include "tools/catalogue.h"
#include "tools/grants.h"

namespace orvane::runner {

namespace fsys = std::filesystem;
using Ordered = nlohmann::ordered_json;

namespace {

// The assistants' web hosts a connector redirects back to.
constexpr std::string_view kDefaultRedirectPatterns[] = {
    "https://claude.ai/*",
    "https://claude.com/*",
    "https://chatgpt.com/*",
};

OAuthError oauth_error(std::uint16_t status, std::string_view code, std::string description) {
  return OAuthError{status, std::string(code), std::move(description)};
}

OAuthError no_window() {
  return oauth_error(403, "access_denied",
                     "No enrollment window is open. On the machine running Orvane: `orvane-runner mcp-enroll 5`, "
                     "then connect again within 5 minutes.");
}

// A missing parameter reads as empty text, so callers need not tell the two apart. The reference
// points into the map or at a static, which is why it can be returned; the map has to outlive it.
const std::string& param(const FormParams& p, const std::string& name) {
  static const std::string kEmpty;
  auto it = p.find(name);
  return it == p.end() ? kEmpty : it->second;
}

// Leaves out the dot, slash and other separators, so a star inside a host stands for part of one
// label and cannot stretch over several.
bool middle_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Where the path of an address starts: the first "/" after "scheme://".
std::size_t path_start(std::string_view address) {
  std::size_t scheme = address.find("://");
  std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  return address.find('/', from);
}

// Three forms: no star means exact equality, a star at the end means a prefix match, and a star
// elsewhere stands for one or more middle_char characters.
bool pattern_allows(std::string_view address, std::string_view pattern) {
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return address == pattern;
  if (star == pattern.size() - 1 || pattern.back() == '*') {
    std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    // A free tail only once the host is closed by the path's first "/":
    // "https://host*" must not admit "https://host.attacker.example/".
    std::size_t slash = path_start(prefix);
    if (slash == std::string_view::npos) return address == pattern;
    return address.starts_with(prefix);
  }
  std::string_view prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
  if (address.size() <= prefix.size() + suffix.size()) return false;
  if (!address.starts_with(prefix) || !address.ends_with(suffix)) return false;
  std::string_view middle = address.substr(prefix.size(), address.size() - prefix.size() - suffix.size());
  return std::all_of(middle.begin(), middle.end(), middle_char);
}

// Form encoding, where a space becomes "+" and other bytes outside the plain set become "%" and
// two hex digits: "/" is 0x2F, so c >> 4 gives 2, c & 15 gives 15, and the output is "%2F".
std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The challenge a PKCE client derives from its verifier: SHA-256 in the URL form of base64 without
// padding. The 32 digest bytes encode to 44 characters, one of them "=", which leaves 43 to
// compare.
std::string s256(std::string_view verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  std::string b = base64::encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

Ordered optional_text(const std::optional<std::string>& t) { return t ? Ordered(*t) : Ordered(nullptr); }
Ordered optional_ms(const std::optional<std::int64_t>& t) { return t ? Ordered(*t) : Ordered(nullptr); }

// Ordered JSON keeps the fields in the order set here. Participant, grant and kind are left out
// when unset, while the other optional fields are written as null.
Ordered client_json(const Client& c) {
  Ordered o = Ordered::object();
  if (c.participant) o["participant"] = *c.participant;
  o["id"] = c.id;
  o["name"] = c.name;
  o["redirect_uris"] = c.redirect_uris;
  o["secret_sha256"] = optional_text(c.secret_sha256);
  o["token_sha256"] = optional_text(c.token_sha256);
  o["token_expires_ms"] = optional_ms(c.token_expires_ms);
  o["created_ms"] = c.created_ms;
  o["last_used_ms"] = optional_ms(c.last_used_ms);
  if (c.granted_tools) o["granted_tools"] = *c.granted_tools;
  if (c.kind) o["kind"] = std::string(json::word(*c.kind));
  return o;
}

// A file's text: none when it does not exist.
TextResult<std::optional<std::string>> read_optional(const fsys::path& path) {
  auto t = fs::read_file_if_exists(path.string());
  if (!t.ok()) return failure(t.error().text());
  return std::move(t).value();
}

}  // namespace

json::Value OAuthError::to_json() const {
  json::Value o = json::Value::object();
  o["error"] = error;
  o["error_description"] = error_description;
  return o;
}

std::string public_base(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

json::Value authorization_server_metadata(std::string_view base_in) {
  const std::string base = public_base(base_in);
  json::Value o = json::Value::object();
  o["authorization_endpoint"] = base + "/oauth/authorize";
  o["code_challenge_methods_supported"] = json::Value::array({"S256"});
  o["grant_types_supported"] = json::Value::array({"authorization_code"});
  o["issuer"] = base;
  o["registration_endpoint"] = base + "/oauth/register";
  o["response_types_supported"] = json::Value::array({"code"});
  o["scopes_supported"] = json::Value::array({"mcp"});
  o["token_endpoint"] = base + "/oauth/token";
  o["token_endpoint_auth_methods_supported"] = json::Value::array({"client_secret_post", "none"});
  return o;
}

json::Value protected_resource_metadata(std::string_view base_in) {
  const std::string base = public_base(base_in);
  json::Value o = json::Value::object();
  o["authorization_servers"] = json::Value::array({base});
  o["resource"] = base + "/mcp";
  return o;
}

std::string bearer_challenge(std::optional<std::string_view> base) {
  std::string out = "Bearer realm=\"Orvane\"";
  if (base) out += ", resource_metadata=\"" + public_base(*base) + "/.well-known/oauth-protected-resource\"";
  return out;
}

std::vector<std::string> default_redirect_patterns() {
  return {std::begin(kDefaultRedirectPatterns), std::end(kDefaultRedirectPatterns)};
}

std::vector<std::string> redirect_patterns_from(std::string_view text) { return split_comma_list(text); }

bool redirect_uri_allowed(std::string_view address, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return pattern_allows(address, p); });
}

json::JResult<Client> Client::read_json(json::In in) {
  Client c;
  ORV_TRY(json::read_struct(
      in, "Client",
      {json::opt("participant", c.participant), json::req("id", c.id), json::req("name", c.name),
       json::req("redirect_uris", c.redirect_uris), json::opt("secret_sha256", c.secret_sha256),
       json::opt("token_sha256", c.token_sha256), json::opt("token_expires_ms", c.token_expires_ms),
       json::req("created_ms", c.created_ms), json::opt("last_used_ms", c.last_used_ms),
       json::opt("granted_tools", c.granted_tools), json::opt("kind", c.kind)}));
  return c;
}

std::string clients_text(const std::vector<Client>& clients) {
  Ordered list = Ordered::array();
  for (const Client& c : clients) list.push_back(client_json(c));
  return list.dump(2);
}

std::string grants_text(const std::vector<Client>& clients) {
  nlohmann::json grants = nlohmann::json::object();  // keys in byte order
  for (const Client& c : clients) grants[c.id] = c.granted_tools.value_or(std::vector<std::string>{});
  return grants.dump(2);
}

// Reads both files, settles one grant per client and writes both back if they did not already
// agree. A missing file counts as empty; one that cannot be read or parsed fails the load, so a
// damaged file is not overwritten with an empty list.
TextResult<OAuthStore> OAuthStore::load(const fsys::path& folder, std::ostream& err) {
  const std::vector<std::string> catalogue = tools::tool_names();
  OAuthStore s;
  s.folder_ = folder;
  const fsys::path clients_path = folder / kClientsFile, grants_path = folder / kGrantsFile;
  auto clients_text = read_optional(clients_path);
  if (!clients_text.ok()) return std::move(clients_text).failure();
  if (clients_text.value()) {
    auto list = json::read_text<std::vector<Client>>(*clients_text.value());
    if (!list.ok()) return failure(clients_path.string() + ": " + list.error().message);
    s.clients_ = std::move(list).value();
  }
  std::map<std::string, std::vector<std::string>> grants;
  auto grants_file = read_optional(grants_path);
  if (!grants_file.ok()) return std::move(grants_file).failure();
  if (grants_file.value()) {
    auto g = json::read_text<std::map<std::string, std::vector<std::string>>>(*grants_file.value());
    if (!g.ok()) return failure(grants_path.string() + ": " + g.error().message);
    grants = std::move(g).value();
  }
  bool changed = false;
  for (Client& c : s.clients_) {
    // The grants file wins over the list in the client's own record, and the default covers a
    // client that has neither.
    auto entry = grants.find(c.id);
    std::vector<std::string> granted;
    if (entry != grants.end())
      granted = entry->second;
    else if (c.granted_tools)
      granted = *c.granted_tools;
    else
      granted = tools::without_release_tools(catalogue);  // a default grant never opens the release tools
    // Marks a save as due when the two files disagree or one lacks the grant; the size check
    // further down catches grants left over from clients that no longer exist.
    if (entry == grants.end() || !c.granted_tools || *c.granted_tools != granted) changed = true;
    c.granted_tools = std::move(granted);
  }
  s.seen_ = file_stamp(clients_path);
  if (changed || s.clients_.size() != grants.size()) {
    auto saved = s.save();
    if (saved.ok())
      err << "orvane-runner: OAuth clients: stored as the tools granted to each client (ORV-N7WN)\n";
    else
      err << "orvane-runner: OAuth clients: could not save the new shape: " << saved.error().text << "\n";
  }
  return s;
}

// Grants go first because reload_if_changed watches the clients file alone: whoever sees its new
// stamp finds the matching grants already in place. The stamp is then recorded so that this store
// does not reload its own write.
TextResult<> OAuthStore::save() {
  auto g = write_file_atomic(folder_ / kGrantsFile, grants_text(clients_));
  if (!g.ok()) return g;
  auto c = write_file_atomic(folder_ / kClientsFile, clients_text(clients_));
  if (!c.ok()) return c;
  seen_ = file_stamp(folder_ / kClientsFile);
  return {};
}

// Replaces the list and the stamp just after a load that worked, so a broken file leaves the
// current clients in use. Pending codes are not touched and outlast a reload; pointers from find
// do not.
TextResult<> OAuthStore::reload_if_changed(std::ostream& err) {
  if (file_stamp(folder_ / kClientsFile) == seen_) return {};
  auto fresh = load(folder_, err);
  if (!fresh.ok()) return std::move(fresh).failure();
  clients_ = std::move(fresh.value().clients_);
  seen_ = fresh.value().seen_;
  return {};
}

Result<json::Value, OAuthError> OAuthStore::register_client(const std::vector<std::string>& patterns,
                                                            const json::Value& body, std::int64_t now_ms) {
  if (!read_enrollment_window(folder_, now_ms)) return fail(no_window());
  std::vector<std::string> uris;
  // Entries that are not strings are skipped, but one disallowed address refuses the whole
  // registration.
  if (body.is_object()) {
    auto it = body.find("redirect_uris");
    if (it != body.end() && it->is_array())
      for (const auto& u : *it)
        if (u.is_string()) uris.push_back(u.get<std::string>());
  }
  if (uris.empty()) return fail(oauth_error(400, "invalid_redirect_uri", "redirect_uris is required"));
  for (const std::string& u : uris)
    if (!redirect_uri_allowed(u, patterns))
      return fail(oauth_error(400, "invalid_redirect_uri", "redirect URI not allowed: " + u));
  // A client counts as public just when it asks for "none"; a missing or non-text value gets it a
  // secret.
  const bool is_public = body.is_object() && body.contains("token_endpoint_auth_method") &&
                         body["token_endpoint_auth_method"].is_string() &&
                         body["token_endpoint_auth_method"].get<std::string>() == "none";
  std::optional<std::string> secret;
  if (!is_public) secret = random_hex64();

  Client c;
  const std::vector<std::string> catalogue = tools::tool_names();
  auto window = read_enrollment_window(folder_, now_ms);
  // A window tied to a participant starts the client with read-only tools, without the release
  // ones; otherwise it gets the whole catalogue apart from those.
  if (window && window->participant) {
    c.participant = window->participant;
    c.kind = window->kind;
    c.granted_tools = tools::without_release_tools(tools::read_only_tools());
  } else {
    c.granted_tools = tools::without_release_tools(catalogue);
  }
  c.id = "orvane-" + random_uuid_simple();
  std::string name = "MCP client";
  if (body.is_object() && body.contains("client_name") && body["client_name"].is_string())
    name = body["client_name"].get<std::string>();
  c.name = first_chars(name, 100);
  c.redirect_uris = uris;
  // The record keeps just the hash, so the answer below is the one place the secret can be read.
  if (secret) c.secret_sha256 = sha256_hex(*secret);
  c.created_ms = now_ms;
  clients_.push_back(c);
  auto saved = save();
  if (!saved.ok()) {
    clients_.pop_back();  // a client the files do not hold is no client
    return fail(oauth_error(500, "server_error", saved.error().text));
  }
  json::Value answer = json::Value::object();
  answer["client_id"] = c.id;
  answer["client_name"] = c.name;
  // Seconds here, milliseconds in the record: 1700000000123 becomes 1700000000.
  answer["client_id_issued_at"] = now_ms / 1000;
  answer["redirect_uris"] = json::Value(c.redirect_uris);
  answer["grant_types"] = json::Value::array({"authorization_code"});
  answer["response_types"] = json::Value::array({"code"});
  answer["token_endpoint_auth_method"] = secret ? "client_secret_post" : "none";
  if (secret) {
    answer["client_secret"] = *secret;
    answer["client_secret_expires_at"] = 0;
  }
  return answer;
}

// Saves even when nothing matched; the size before the erase tells whether a client was removed.
TextResult<bool> OAuthStore::revoke(std::string_view id) {
  const std::size_t before = clients_.size();
  std::erase_if(clients_, [&](const Client& c) { return c.id == id; });
  auto saved = save();
  if (!saved.ok()) return std::move(saved).failure();
  return clients_.size() < before;
}

// The pointer leads into the client vector, so registering, revoking or reloading can invalidate
// it.
Client* OAuthStore::find(std::string_view id) {
  for (Client& c : clients_)
    if (c.id == id) return &c;
  return nullptr;
}

// The redirect must equal a registered address exactly; patterns play a part at registration
// alone. Errors come back to the caller as values and are not sent to the redirect address.
Result<std::string, OAuthError> OAuthStore::authorize(const FormParams& query, std::int64_t now_ms) {
  if (!read_enrollment_window(folder_, now_ms)) return fail(no_window());
  const Client* c = find(param(query, "client_id"));
  if (!c) return fail(oauth_error(400, "invalid_client", "unknown client_id"));
  const std::string& redirect = param(query, "redirect_uri");
  if (std::find(c->redirect_uris.begin(), c->redirect_uris.end(), redirect) == c->redirect_uris.end())
    return fail(oauth_error(400, "invalid_request", "redirect_uri was not registered"));
  if (param(query, "response_type") != "code")
    return fail(oauth_error(400, "unsupported_response_type", "only response_type=code"));
  const std::string& challenge = param(query, "code_challenge");
  if (param(query, "code_challenge_method") != "S256" || challenge.empty())
    return fail(oauth_error(400, "invalid_request", "S256 PKCE is required"));
  std::string code = random_hex64();
  prune_expired_codes(now_ms);
  // Client, redirect and challenge are stored with the code because exchange_code must match all
  // three.
  codes_[code] = PendingCode{c->id, redirect, challenge, now_ms + kCodeLifetimeMs};
  // An address that already has a query such as "?x=1" gets "&code=" instead of "?code=". The code
  // is hex and needs no encoding, while state comes from the caller and does: "a b" goes back as
  // "a+b".
  std::string to = redirect + (redirect.find('?') != std::string::npos ? "&" : "?") + "code=" + code;
  const std::string& state = param(query, "state");
  if (!state.empty()) to += "&state=" + form_encode(state);
  return to;
}

Result<json::Value, OAuthError> OAuthStore::exchange_code(const FormParams& form, std::int64_t now_ms) {
  if (param(form, "grant_type") != "authorization_code")
    return fail(oauth_error(400, "unsupported_grant_type", "only authorization_code"));
  auto it = codes_.find(param(form, "code"));
  if (it == codes_.end()) return fail(oauth_error(400, "invalid_grant", "unknown or expired code"));
  // Moved out before the erase, since the iterator is dead afterwards and the checks below still
  // need the values.
  PendingCode pending = std::move(it->second);
  codes_.erase(it);  // one attempt per code, whatever follows
  if (pending.expires_ms <= now_ms) return fail(oauth_error(400, "invalid_grant", "unknown or expired code"));
  if (param(form, "client_id") != pending.client_id || param(form, "redirect_uri") != pending.redirect_uri)
    return fail(oauth_error(400, "invalid_grant", "code issued to another client or redirect"));
  if (s256(param(form, "code_verifier")) != pending.code_challenge)
    return fail(oauth_error(400, "invalid_grant", "PKCE verification failed"));
  // Looked up again because the client may have been revoked after the code was issued.
  Client* c = find(pending.client_id);
  if (!c) return fail(oauth_error(400, "invalid_client", "client revoked"));
  // A client without a stored hash is public and is held to PKCE alone.
  if (c->secret_sha256 && sha256_hex(param(form, "client_secret")) != *c->secret_sha256)
    return fail(oauth_error(401, "invalid_client", "wrong client secret"));
  std::string token = random_hex64();
  // Kept for the rollback. A client has one token slot, so a successful exchange ends the previous
  // token.
  const auto old_token = c->token_sha256;
  const auto old_expiry = c->token_expires_ms;
  c->token_sha256 = sha256_hex(token);
  // The lifetime constant is in seconds and the record in milliseconds; expires_in below gives the
  // seconds unchanged.
  c->token_expires_ms = now_ms + kTokenLifetimeS * 1000;
  auto saved = save();
  if (!saved.ok()) {
    // The new token is never handed out: the one the client holds stays good.
    c->token_sha256 = old_token;
    c->token_expires_ms = old_expiry;
    return fail(oauth_error(500, "server_error", saved.error().text));
  }
  json::Value answer = json::Value::object();
  answer["access_token"] = token;
  answer["expires_in"] = kTokenLifetimeS;
  answer["scope"] = "mcp";
  answer["token_type"] = "Bearer";
  return answer;
}

// Hashes the presented token and looks for the client that stores the same digest. The token ends
// at the very millisecond recorded, and an ended one gives the same empty answer as an unknown
// one.
std::optional<TokenOwner> OAuthStore::find_by_token(std::optional<std::string_view> token, std::int64_t now_ms) {
  if (!token) return std::nullopt;
  const std::string digest = sha256_hex(*token);
  for (Client& c : clients_) {
    if (!c.token_sha256 || *c.token_sha256 != digest) continue;
    // A token issued without a recorded end is treated as ended.
    if (!c.token_expires_ms || now_ms >= *c.token_expires_ms) return std::nullopt;
    TokenOwner owner{c.id, c.name};
    // Stamps at most once a minute per client, so steady traffic does not rewrite both files on
    // each request: a last use at 0 is left alone at 60000 and renewed at 60001.
    if (!c.last_used_ms || now_ms - *c.last_used_ms > 60000) {
      c.last_used_ms = now_ms;
      (void)save();  // the token still resolves when the stamp is not written
    }
    return owner;
  }
  return std::nullopt;
}

// Uses the same boundary as exchange_code: a code whose end equals now_ms is already expired.
void OAuthStore::prune_expired_codes(std::int64_t now_ms) {
  std::erase_if(codes_, [&](const auto& entry) { return entry.second.expires_ms <= now_ms; });
}

}  // namespace orvane::runner
