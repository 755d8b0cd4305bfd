/*
 * Carries out HTTP requests for the web interface, but only to a fixed list of cloud hosts.
 * read_http_request decodes the request; http_execute_worker checks its address, adds the client
 * secret to a matching token request and sends it. Redirects are followed here one by one, so that
 * each target passes the same host check before anything is sent there. One time limit covers the
 * whole chain, and the final answer comes back as text or base64.
 */
#include "commands/http_worker.h"

#include <array>
#include <chrono>
#include <memory>

#include "base/base64.h"
#include "base/text.h"
#include "cloud/sign_in.h"
#include "commands/google_signin.h"
#include "common/curl_api.h"
#include "common/form.h"
#include "common/http.h"

namespace orvane::desktop {

using runner::failure;

namespace {

// Hosts are compared whole: a subdomain needs its own entry, and "github.com:443" does not match
// "github.com".
constexpr std::array<std::string_view, 7> kCloudHosts = {
    "api.dropboxapi.com",    "content.dropboxapi.com", "notify.dropboxapi.com", "oauth2.googleapis.com",
    "www.googleapis.com",    "github.com",             "api.github.com"};
constexpr std::string_view kTokenEndpoint = "https://oauth2.googleapis.com/token";
constexpr int kMostHops = 10;
// A long poll waits up to eight minutes; a stalled connection gives up long
// before that.
constexpr std::chrono::seconds kConnectLimit{30};
constexpr std::chrono::seconds kTotalLimit{600};

std::string_view host_of(std::string_view url) {
  url.remove_prefix(8);
  return url.substr(0, url.find_first_of("/?#"));
}

// A redirect's target against the address it answered.
TextResult<std::string> resolve(const std::string& base, const std::string& location) {
  const auto& loaded = runner::curl_api();
  if (!loaded.ok()) return loaded.failure();
  const runner::CurlApi& curl = *loaded;
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl.url(), curl.url_cleanup);
  if (curl.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl.url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return failure("a redirect to an address that does not read: " + location);
  char* out = nullptr;
  if (curl.url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr)
    return failure("a redirect to an address that does not read: " + location);
  std::string text(out);
  // The string was allocated by curl, so curl's own free must release it, after the copy.
  curl.free(out);
  return text;
}

// Headers that must not follow a redirect to another host; names are lowered first because header
// names ignore case.
bool is_credential(std::string_view name) {
  std::string n = ascii_lower(name);
  return n == "authorization" || n == "cookie" || n == "proxy-authorization" || n == "dropbox-api-select-user";
}

}  // namespace

bool is_cloud_address(std::string_view url) {
  if (!url.starts_with("https://")) return false;
  const std::string_view host = host_of(url);
  for (std::string_view h : kCloudHosts)
    if (host == h) return true;
  return false;
}

// Cuts the address at the first "?", which keeps values carried in the query out of the error
// text.
std::string not_a_cloud_address(std::string_view url) {
  return "not a cloud address: " + std::string(url.substr(0, url.find('?')));
}

json::JResult<HttpRequest> read_http_request(json::In in) {
  HttpRequest r;
  // In array form the last two of the six fields, body_base64 and binary_response, may be left
  // off.
  if (in.is_array() && (in.size() < 4 || in.size() > 6))
    return json::invalid_length(in.size(), "an HttpRequest of 4 to 6 elements");
  ORV_TRY(json::read_struct(
      in, "HttpRequest",
      {json::req("method", r.method), json::req("url", r.url),
       json::field_with("headers", json::Presence::Required, r.headers, read_http_headers), json::req("body", r.body),
       json::field_with("body_base64", json::Presence::Defaulted, r.body_base64,
                        [](json::In v) { return json::read<std::optional<std::string>>(v); }),
       json::def("binary_response", r.binary_response)}));
  return r;
}

// Appends the secret only to a POST to the exact token endpoint whose form names this build's
// client id. Every other request passes unchanged, including one that brings its own
// client_secret.
void complete_token_request(HttpRequest& request, std::string_view client_id, std::string_view client_secret) {
  if (client_id.empty() || client_secret.empty()) return;
  if (request.method != "POST" || request.url != kTokenEndpoint || request.body_base64) return;
  const auto form = runner::parse_form(request.body);
  if (form.count("client_secret")) return;
  auto id = form.find("client_id");
  if (id == form.end() || id->second != client_id) return;
  // The body already holds client_id, so it is not empty and a leading "&" is right. Encoding
  // keeps reserved characters in the secret from splitting the form.
  request.body += "&client_secret=" + cloud::google::encode(client_secret);
}

TextResult<HttpResponse> http_execute_worker(HttpRequest request, const WorkerSeams& seams) {
  if (!is_cloud_address(request.url)) return failure(not_a_cloud_address(request.url));
  complete_token_request(request, google_client_id(), google_client_secret());
  runner::HttpExchange x;
  x.method = request.method;
  x.url = request.url;
  x.headers = std::move(request.headers);
  // When both bodies are given, body_base64 wins and body is ignored.
  if (request.body_base64) {
    auto bytes = base64::decode_strict(*request.body_base64);
    if (!bytes.ok()) return failure("invalid base64: " + bytes.error().message);
    x.body = std::move(bytes).value();
  } else {
    x.body = std::move(request.body);
  }
  x.timeout = kTotalLimit;
  x.connect_timeout = kConnectLimit;
  x.connect_to = seams.connect_to;
  x.ca_file = seams.ca_file;

  const auto started = std::chrono::steady_clock::now();
  for (int hop = 0;; ++hop) {
    auto answer = runner::http_exchange(x);
    if (!answer.ok()) {
      const std::string& why = answer.error().text;
      // A request the client refuses to build was never sent.
      if (why.starts_with("invalid ")) return answer.failure();
      return failure("no response: " + why);
    }
    runner::HttpAnswer& a = answer.value();
    // A redirect status without a usable Location is handed back like any other answer, and so are
    // error statuses: they are not failures here.
    const bool redirect = (a.status == 301 || a.status == 302 || a.status == 303 || a.status == 307 ||
                           a.status == 308) &&
                          a.location && !a.location->empty();
    if (!redirect) {
      HttpResponse out;
      out.status = a.status;
      out.location = std::move(a.location);
      // Only a 200 is returned as base64; an error body stays readable text even when binary was
      // asked for.
      if (a.status == 200 && request.binary_response)
        out.body_base64 = base64::encode(a.body);
      else
        out.body = utf8_lossy(a.body);
      return out;
    }
    // hop starts at 0, so ten redirects are followed and an eleventh fails.
    if (hop + 1 > kMostHops) return failure("no response: more than " + std::to_string(kMostHops) + " redirects");
    ORV_ASSIGN(std::string next, resolve(x.url, *a.location));
    if (!is_cloud_address(next)) return failure(not_a_cloud_address(next));
    // Must run while x.url still holds the old address. Headers removed here stay off for later
    // hops, even if the chain returns to the first host.
    if (host_of(next) != host_of(x.url))
      std::erase_if(x.headers, [](const auto& h) { return is_credential(h.first); });
    // A 303 turns any method into GET, 301 and 302 only a POST; 307 and 308 repeat method and
    // body. Headers describing the dropped body go with it.
    if (a.status == 303 || ((a.status == 301 || a.status == 302) && x.method == "POST")) {
      x.method = "GET";
      x.body.clear();
      std::erase_if(x.headers, [](const auto& h) {
        std::string n = ascii_lower(h.first);
        return n == "content-type" || n == "content-length";
      });
    }
    x.url = std::move(next);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // After 590 seconds spent, the next hop gets 10. Stopping at the limit itself keeps that
    // remainder above zero.
    if (spent >= kTotalLimit) return failure("no response: the redirects took longer than the time limit");
    x.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTotalLimit) - spent;
  }
}

}  // namespace orvane::desktop
