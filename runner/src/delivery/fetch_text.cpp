/*
 * Fetches a text by following redirects itself, one request per hop, instead of leaving them to
 * the HTTP layer. That way each new address goes through the same checks as the first, and one
 * deadline covers the whole chain.
 */
#include "delivery/fetch_text.h"

#include <chrono>
#include <memory>

#include "base/text.h"
#include "common/curl_api.h"
#include "common/http.h"

namespace orvane::runner::delivery {

namespace {

constexpr std::chrono::milliseconds kTimeout{60000};
constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxBody = 10485760;

}  // namespace

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

TextResult<std::string> resolve_redirect(const std::string& base, const std::string& location) {
  const TextResult<CurlApi>& loaded = curl_api();
  if (!loaded.ok()) return loaded.failure();
  const CurlApi& curl = *loaded;
  std::unique_ptr<CURLU, decltype(curl.url_cleanup)> u(curl.url(), curl.url_cleanup);
  if (!u) return failure("cannot resolve the redirect's address");
  CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, base.c_str(), 0);
  // Setting a relative address on a handle that already holds one resolves it against that one:
  // /docs/a.txt with Location b.txt gives /docs/b.txt. The base must therefore be set first.
  if (rc == CURLUE_OK) rc = curl.url_set(u.get(), CURLUPART_URL, location.c_str(), 0);
  if (rc != CURLUE_OK) return failure(std::string("invalid redirect address: ") + curl.url_strerror(rc));
  char* out = nullptr;
  rc = curl.url_get(u.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK || out == nullptr) return failure(std::string("invalid redirect address: ") + curl.url_strerror(rc));
  std::string s(out);
  // The text belongs to curl and must go back through its own free, after the copy above is made.
  curl.free(out);
  return s;
}

TextResult<std::string> fetch_text(const std::string& url) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kTimeout;
  std::string at = url;
  for (int hop = 0;; ++hop) {
    // Each hop gets only what is left: after 45 seconds of redirects the next request has 15.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failure("no answer within 60 seconds");
    HttpExchange x;
    x.url = at;  // http_exchange refuses anything but http and https, on every hop
    x.timeout = left;
    x.max_body = kMaxBody;
    ORV_ASSIGN(HttpAnswer a, http_exchange(x));
    // A redirect status without a Location is no hop; it falls through and its body is returned
    // like any other answer below 400.
    if (is_redirect(a.status) && a.location) {
      // Hops 0 to 9 may redirect; a redirect answered at hop 10, the eleventh request, fails.
      if (hop == kMaxRedirects) return failure("more than " + std::to_string(kMaxRedirects) + " redirects");
      ORV_ASSIGN(at, resolve_redirect(at, *a.location));
      continue;
    }
    if (a.status >= 400) return failure("HTTP " + std::to_string(a.status));
    if (!valid_utf8(a.body)) return failure("the answer's body is not valid UTF-8");
    return std::move(a.body);
  }
}

}  // namespace orvane::runner::delivery
