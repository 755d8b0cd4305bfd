// The sign-in pieces both clouds share: PKCE, URL and form encoding, the
// token requests (code exchange and refresh) and the reading of token
// answers. Every request is an HttpRequest for the host; none carries a
// bearer header. Every address is a setting, defaulting to the real
// service, so a host can point a provider at a fake of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "cloud/cloud_api.h"

namespace orvane::cloud {

struct GoogleSettings {
  std::string client_id;
  std::string client_secret;  // may be empty: then it is not sent
  std::uint64_t multipart_limit = 5242880;
  std::string files_url = "https://www.googleapis.com/drive/v3/files";
  std::string upload_url = "https://www.googleapis.com/upload/drive/v3/files";
  std::string changes_url = "https://www.googleapis.com/drive/v3/changes";
  std::string token_url = "https://oauth2.googleapis.com/token";
  std::string auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
};

struct DropboxSettings {
  std::string app_key;
  std::string api_url = "https://api.dropboxapi.com/2";
  std::string content_url = "https://content.dropboxapi.com/2";
  std::string token_url = "https://api.dropboxapi.com/oauth2/token";
  std::string authorize_url = "https://www.dropbox.com/oauth2/authorize";
};

using Form = std::vector<std::pair<std::string, std::string>>;

// 43 to 128 bytes of A-Z a-z 0-9 - . _ ~
bool is_valid_verifier(std::string_view verifier);
// Base64url of the SHA-256 of the verifier, unpadded (43 characters).
std::string pkce_challenge(std::string_view verifier);
// The challenge of a verifier that keeps the rule, else the sync error
// "invalid code_verifier": what an authorization request sends.
Result<std::string> checked_challenge(std::string_view verifier);

namespace google {

// Percent-encoding of every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex).
std::string encode(std::string_view text);
std::string form(const Form& pairs);
HttpRequest post_form(const GoogleSettings& s, const Form& pairs);
// The code exchange with the settings' client id and, when it is not blank,
// its secret. A verifier outside the rule is refused.
Result<HttpRequest> exchange_request(const GoogleSettings& s, std::string_view code, std::string_view verifier,
                                     std::string_view redirect);
// The refresh form; the sync error "Google Drive: access expired, approve
// again" without a refresh token.
Result<HttpRequest> refresh_request(const GoogleSettings& s, const Tokens& tokens);
Result<Tokens> parse_tokens(const HttpResponse& answer, std::int64_t now,
                            const std::optional<std::string>& previous_refresh);

}  // namespace google

namespace dropbox {

std::string form(const Form& pairs);
HttpRequest post_form(const DropboxSettings& s, const Form& pairs);
Result<HttpRequest> exchange_request(const DropboxSettings& s, std::string_view code, std::string_view verifier,
                                     const std::optional<std::string>& redirect);
HttpRequest refresh_request(const DropboxSettings& s, const Tokens& tokens);
// The authorize page's address for a sign-in with offline access; redirect
// and state only when not empty. A verifier outside the rule is refused.
Result<std::string> authorization_url(const DropboxSettings& s, std::string_view verifier, std::string_view redirect,
                                      std::string_view state);
// An answer without refresh token and no previous one is refused: the
// sign-in forgot to ask for offline access.
Result<Tokens> parse_tokens(const HttpResponse& answer, std::int64_t now,
                            const std::optional<std::string>& previous_refresh);

}  // namespace dropbox

}  // namespace orvane::cloud
