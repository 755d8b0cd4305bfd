/*
 * Steps a Google token through renewal without sending anything itself. The caller sends what
 * pending() returns and passes the answer to take(); once pending() has no request, get() builds
 * the reading's own requests, whose answers go through take() as well to catch a 401. Expiry is
 * final: no method clears it.
 */
#include "cloud/google_token.h"

namespace orvane::cloud {

namespace {
constexpr std::int64_t kRenewMarginMs = 60'000;
}  // namespace

GoogleToken::GoogleToken(GoogleSettings settings, Tokens tokens, std::int64_t now, std::string_view service)
    : s_(std::move(settings)), tokens_(std::move(tokens)), service_(service) {
  // With 59,999 ms left the token is due, with 60,000 it is not.
  if (tokens_.expires_at - now < kRenewMarginMs) {
    if (tokens_.refresh.empty()) expired_ = true;
    else renewing_ = true;
  }
}

Result<std::optional<HttpRequest>> GoogleToken::pending() const {
  if (expired_) return Error::sync(expired_text());
  if (!renewing_) return std::optional<HttpRequest>();
  ORV_ASSIGN(HttpRequest r, google::refresh_request(s_, tokens_));
  return std::optional<HttpRequest>(std::move(r));
}

Result<bool> GoogleToken::take(std::uint16_t status, std::string_view body, std::int64_t now) {
  if (renewing_) {
    auto renewed = google::parse_tokens(HttpResponse::text(status, std::string(body)), now, tokens_.refresh);
    if (!renewed.ok()) {
      expired_ = true;
      return Error::sync(expired_text() + " (HTTP " + std::to_string(status) + ")");
    }
    // The new tokens replace the old ones whole, so the account is copied over first.
    renewed.value().account = tokens_.account;
    tokens_ = std::move(renewed).value();
    renewing_ = false;
    renewed_ = true;
    return true;
  }
  if (status != 401) return false;
  // Once per reading: a token Google no longer takes is renewed, else the
  // person must approve again.
  if (tokens_.refresh.empty() || renewed_) {
    expired_ = true;
    return Error::sync(expired_text());
  }
  renewing_ = true;
  return true;
}

HttpRequest GoogleToken::get(std::string url) const {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  r.headers = {{"Authorization", "Bearer " + tokens_.access}};
  return r;
}

}  // namespace orvane::cloud
