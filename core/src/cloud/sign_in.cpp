/*
 * Builds the form-encoded POST requests that trade a code or a refresh token for tokens, and turns
 * the answers into Tokens. Both providers share form_request for what goes out and read_tokens for
 * what comes back, with a TokenRules value carrying the differences. A sign-in uses one verifier
 * twice: its challenge goes with the authorization, the verifier itself with the code exchange.
 * Nothing here sends a request or keeps state between calls, so the caller passes in the time and
 * the earlier refresh token.
 */
#include "cloud/sign_in.h"

#include "base/base64.h"
#include "base/digest.h"
#include "base/text.h"

namespace orvane::cloud {

namespace {

// Used by both the verifier check and encode, so a valid verifier passes through a form unchanged.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

// An expiry in seconds counts from 0 up to ten years; anything else (a
// text, a fraction, a negative or huge number) takes the provider's default.
std::int64_t expires_at(const json::Value& body, std::int64_t now, std::int64_t default_ms) {
  // The bound also keeps the product below from overflowing: 315,360,000 s is 315,360,000,000 ms.
  constexpr std::int64_t kTenYears = 10LL * 365 * 24 * 3600;
  auto it = body.find("expires_in");
  if (it != body.end()) {
    // With now = 1000, an expires_in of 3600 gives 3601000; 0 is accepted and expires at now.
    if (auto s = json::as_i64(*it); s && *s >= 0 && *s <= kTenYears) return now + *s * 1000;
  }
  return now + default_ms;
}

HttpRequest form_request(const std::string& url, const Form& pairs) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = google::form(pairs);
  return r;
}

// Points into `v`, so the result is usable only while `v` lives unchanged; null when the member is
// missing or not a string.
const std::string* text_member(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

struct TokenRules {
  std::string_view refused;  // the text of an answer that is not 200
  std::int64_t default_expiry_ms;
  bool needs_refresh;  // without one, the sign-in forgot offline access
  bool reads_account;  // the cloud names the account ("account_id")
};

Result<Tokens> read_tokens(const HttpResponse& answer, std::int64_t now,
                           const std::optional<std::string>& previous_refresh, const TokenRules& rules) {
  // Checked before parsing, so a refusal whose body is not JSON still reports its status and text.
  if (answer.status != 200)
    return Error::sync(std::string(rules.refused) + " (" + std::to_string(answer.status) + "): " + answer.body);
  ORV_ASSIGN(json::Value body, parse_body(answer));
  // An array or bare value takes the same error as an object without the member; the lookups after
  // this rely on an object.
  const std::string* access = body.is_object() ? text_member(body, "access_token") : nullptr;
  if (!access) return Error::sync("access_token missing");
  Tokens t;
  t.access = *access;
  t.expires_at = expires_at(body, now, rules.default_expiry_ms);
  // The answer's own refresh token wins. If it has none, the previous one is carried over, so the
  // new Tokens can still be refreshed.
  if (const std::string* r = text_member(body, "refresh_token")) {
    t.refresh = *r;
  } else if (previous_refresh) {
    t.refresh = *previous_refresh;
  } else if (rules.needs_refresh) {
    return Error::sync("refresh_token missing (token_access_type=offline forgotten?)");
  }
  if (const std::string* a = text_member(body, "account_id"); a && rules.reads_account) t.account = *a;
  return t;
}

}  // namespace

bool is_valid_verifier(std::string_view verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (unsigned char c : verifier)
    if (!unreserved(c)) return false;
  return true;
}

std::string pkce_challenge(std::string_view verifier) {
  // The raw 32 bytes are encoded, not their hex text, which would give a different challenge.
  auto d = digest::sha256(verifier);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Result<std::string> checked_challenge(std::string_view verifier) {
  if (!is_valid_verifier(verifier)) return Error::sync("invalid code_verifier");
  return pkce_challenge(verifier);
}

namespace google {

std::string encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so a byte above 127 gives a table index from 0 to 15: the bytes C3 A9 become %C3%A9.
  // A space becomes %20, not "+".
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string form(const Form& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    // Encoding both sides keeps a "&" or "=" inside a value from splitting the pair: {"a", "b&c"}
    // gives a=b%26c.
    out.append(encode(pairs[i].first)).append("=").append(encode(pairs[i].second));
  }
  return out;
}

HttpRequest post_form(const GoogleSettings& s, const Form& pairs) { return form_request(s.token_url, pairs); }

Result<HttpRequest> exchange_request(const GoogleSettings& s, std::string_view code, std::string_view verifier,
                                     std::string_view redirect) {
  if (!is_valid_verifier(verifier)) return Error::sync("invalid code_verifier");
  // White space around the code would otherwise be encoded and sent as part of it. The verifier
  // needs no trimming, since the check above admits none.
  Form f = {{"code", trimmed(code)},
            {"client_id", trimmed(s.client_id)},
            {"code_verifier", std::string(verifier)},
            {"redirect_uri", std::string(redirect)},
            {"grant_type", "authorization_code"}};
  if (std::string secret = trimmed(s.client_secret); !secret.empty()) f.emplace_back("client_secret", secret);
  return post_form(s, f);
}

Result<HttpRequest> refresh_request(const GoogleSettings& s, const Tokens& tokens) {
  // parse_tokens accepts a Google answer without a refresh token, so Tokens can arrive here with
  // that field empty.
  if (tokens.refresh.empty()) return Error::sync("Google Drive: access expired, approve again");
  Form f = {{"client_id", s.client_id}, {"refresh_token", tokens.refresh}, {"grant_type", "refresh_token"}};
  if (!s.client_secret.empty()) f.emplace_back("client_secret", s.client_secret);
  return post_form(s, f);
}

Result<Tokens> parse_tokens(const HttpResponse& answer, std::int64_t now,
                            const std::optional<std::string>& previous_refresh) {
  // One hour in milliseconds when the answer gives no usable expiry; a missing refresh token is no
  // error and account_id is ignored.
  return read_tokens(answer, now, previous_refresh, {"Google authorization refused", 3600000, false, false});
}

}  // namespace google

namespace dropbox {

std::string form(const Form& pairs) { return google::form(pairs); }

HttpRequest post_form(const DropboxSettings& s, const Form& pairs) { return form_request(s.token_url, pairs); }

Result<HttpRequest> exchange_request(const DropboxSettings& s, std::string_view code, std::string_view verifier,
                                     const std::optional<std::string>& redirect) {
  if (!is_valid_verifier(verifier)) return Error::sync("invalid code_verifier");
  Form f = {{"code", trimmed(code)},
            {"grant_type", "authorization_code"},
            {"client_id", s.app_key},
            {"code_verifier", std::string(verifier)}};
  // Left out only when absent: an empty string given here is still sent, while authorization_url
  // drops an empty one.
  if (redirect) f.emplace_back("redirect_uri", *redirect);
  return post_form(s, f);
}

HttpRequest refresh_request(const DropboxSettings& s, const Tokens& tokens) {
  return post_form(s, {{"grant_type", "refresh_token"}, {"refresh_token", tokens.refresh}, {"client_id", s.app_key}});
}

Result<std::string> authorization_url(const DropboxSettings& s, std::string_view verifier, std::string_view redirect,
                                      std::string_view state) {
  ORV_ASSIGN(std::string challenge, checked_challenge(verifier));
  // S256 names the hash that pkce_challenge applies, so the two must change together. The offline
  // access type asks for the refresh token that parse_tokens insists on.
  Form f = {{"client_id", s.app_key},
            {"response_type", "code"},
            {"code_challenge", challenge},
            {"code_challenge_method", "S256"},
            {"token_access_type", "offline"}};
  if (!redirect.empty()) f.emplace_back("redirect_uri", std::string(redirect));
  if (!state.empty()) f.emplace_back("state", std::string(state));
  return s.authorize_url + "?" + form(f);
}

Result<Tokens> parse_tokens(const HttpResponse& answer, std::int64_t now,
                            const std::optional<std::string>& previous_refresh) {
  // Four hours in milliseconds by default; a refresh token is required, from the answer or from
  // before, and account_id is kept.
  return read_tokens(answer, now, previous_refresh, {"authorization refused", 14400000, true, true});
}

}  // namespace dropbox

}  // namespace orvane::cloud
