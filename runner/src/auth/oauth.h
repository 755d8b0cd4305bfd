// The runner's own OAuth 2.1 authorization server for remote MCP clients:
// discovery documents, the one error form, dynamic registration while an
// enrollment window is open, S256 PKCE codes and bearer tokens. Clients are
// kept in "mcp-oauth-clients.json" with their grants repeated in
// "mcp-oauth-grants.json"; only digests of secrets and tokens are stored.
// The HTTP router serves these operations and holds the store's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "common/failure.h"
#include "common/secrets.h"
#include "model/enums.h"

namespace orvane::runner {

inline constexpr std::string_view kClientsFile = "mcp-oauth-clients.json";
inline constexpr std::string_view kGrantsFile = "mcp-oauth-grants.json";
inline constexpr std::int64_t kCodeLifetimeMs = 120000;
inline constexpr std::int64_t kTokenLifetimeS = 31536000;

struct OAuthError {
  std::uint16_t status = 400;
  std::string error;
  std::string error_description;
  json::Value to_json() const;
  bool operator==(const OAuthError&) const = default;
};

json::Value authorization_server_metadata(std::string_view base);
json::Value protected_resource_metadata(std::string_view base);
// The WWW-Authenticate value of a refused "/mcp" request; none: realm only.
std::string bearer_challenge(std::optional<std::string_view> base);
// The public base address without its trailing "/" characters.
std::string public_base(std::string_view address);

// The default redirect allowlist: the assistants' web hosts.
std::vector<std::string> default_redirect_patterns();
// "a, b" split at commas, trimmed, empty parts dropped.
std::vector<std::string> redirect_patterns_from(std::string_view text);
bool redirect_uri_allowed(std::string_view address, const std::vector<std::string>& patterns);

struct Client {
  std::optional<std::string> participant;
  std::string id;  // "orvane-" + 32 hex digits
  std::string name;
  std::vector<std::string> redirect_uris;
  std::optional<std::string> secret_sha256;
  std::optional<std::string> token_sha256;
  std::optional<std::int64_t> token_expires_ms;  // a token past it resolves to nothing
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> last_used_ms;
  std::optional<std::vector<std::string>> granted_tools;
  std::optional<KeyKind> kind;

  static json::JResult<Client> read_json(json::In in);
  bool operator==(const Client&) const = default;
};

std::string clients_text(const std::vector<Client>& clients);
std::string grants_text(const std::vector<Client>& clients);

struct PendingCode {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::int64_t expires_ms = 0;
};

using FormParams = std::unordered_map<std::string, std::string>;

struct TokenOwner {
  std::string id;
  std::string name;
};

class OAuthStore {
 public:
  // Clients without a stored grant get one and both files are written
  // once, with one line on `err`.
  static TextResult<OAuthStore> load(const std::filesystem::path& folder, std::ostream& err);
  TextResult<> save();
  // Loads again when the clients file's time moved; the pending codes stay.
  TextResult<> reload_if_changed(std::ostream& err);

  Result<json::Value, OAuthError> register_client(const std::vector<std::string>& patterns, const json::Value& body,
                                                  std::int64_t now_ms);
  TextResult<bool> revoke(std::string_view id);
  Result<std::string, OAuthError> authorize(const FormParams& query, std::int64_t now_ms);
  Result<json::Value, OAuthError> exchange_code(const FormParams& form, std::int64_t now_ms);
  std::optional<TokenOwner> find_by_token(std::optional<std::string_view> token, std::int64_t now_ms);
  void prune_expired_codes(std::int64_t now_ms);

  const std::vector<Client>& clients() const { return clients_; }
  Client* find(std::string_view id);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::vector<Client> clients_;
  std::unordered_map<std::string, PendingCode> codes_;
  std::optional<FileStamp> seen_;
};

}  // namespace orvane::runner
