/*
 * Builds the form POSTs of the device sign-in and reads their answers, keeping no state between
 * calls: the caller passes in the status, the body and the clock. The device code request comes
 * first, and the device_code read from its answer goes into the poll requests. Polling goes on
 * while parse_poll gives "pending" or "slow_down"; the access token of a "done" poll then goes to
 * user_request, whose answer yields the login. Answers pass through api_json first, so a status
 * outside 2xx is an error before a field is looked at.
 */
#include "model/github_device.h"

#include "model/github.h"

namespace orvane::github {

namespace {

// Names and values are both escaped with url_encode, so a "&" or "=" inside a value cannot split
// the pair: {"grant_type", "urn:ietf"} becomes "grant_type=urn%3Aietf". Pairs keep the order
// given.
HttpRequest form_post(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  for (std::size_t i = 0; i < pairs.size(); ++i)
    r.body += (i ? "&" : "") + url_encode(pairs[i].first) + "=" + url_encode(pairs[i].second);
  return r;
}

// Rebuilds an HttpResponse from the plain status and body so that the status check and error texts
// of api_json hold here too.
Result<json::Value> answer_json(int status, std::string_view body) {
  return api_json(HttpResponse::text(static_cast<std::uint16_t>(status), std::string(body)));
}

// The pointer leads into `v` and must not outlive it. A key holding null still gives a pointer;
// only a missing key or a non-object gives nullptr.
const json::Value* member(const json::Value& v, const char* key) {
  return v.is_object() && v.contains(key) ? &v[key] : nullptr;
}

// A value of another type counts as absent, so callers have one case to handle for missing, null
// and mistyped fields.
std::optional<std::string> text_of(const json::Value& v, const char* key) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? std::optional<std::string>(m->get<std::string>()) : std::nullopt;
}

// 0 passes, while -1, 2.5 and "5" all come out as none.
std::optional<std::int64_t> count_of(const json::Value& v, const char* key) {
  const json::Value* m = member(v, key);
  return m && m->is_number_integer() && m->get<std::int64_t>() >= 0 ? std::optional(m->get<std::int64_t>())
                                                                     : std::nullopt;
}

}  // namespace

json::Value DeviceCode::to_json() const {
  return json::Value{{"device_code", device_code}, {"user_code", user_code}, {"verification_uri", verification_uri},
                     {"interval_s", interval_s}, {"expires_at", expires_at}};
}

// Absent parts are left out of the object instead of being written as null.
json::Value DevicePoll::to_json() const {
  json::Value out = {{"state", state}};
  if (interval_s) out["interval_s"] = *interval_s;
  if (tokens) out["tokens"] = *tokens;
  return out;
}

// With origin "X/" the path "/login/device/code" becomes "X/github/login/device/code". An empty
// origin, or an address that is not under the login path, comes back unchanged.
std::string via_relay(std::string_view url, std::string_view origin) {
  const std::string login = std::string(kWebOrigin) + "/login/";
  if (origin.empty() || url.substr(0, login.size()) != login) return std::string(url);
  // Trailing slashes go first, or the join below would give a double slash.
  std::string base(origin);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/github/login/" + std::string(url.substr(login.size()));
}

HttpRequest device_code_request(std::string_view client_id, std::string_view origin) {
  return form_post(via_relay(std::string(kWebOrigin) + "/login/device/code", origin), {{"client_id", std::string(client_id)}});
}

// expires_in is a span in seconds and becomes a point in time: 900 read at now_ms 1000000 gives
// expires_at 1900000. The interval alone may be missing and falls back to 5.
Result<DeviceCode> parse_device_code(int status, std::string_view body, std::int64_t now_ms) {
  ORV_ASSIGN(json::Value v, answer_json(status, body));
  DeviceCode c;
  auto device = text_of(v, "device_code");
  auto user = text_of(v, "user_code");
  auto uri = text_of(v, "verification_uri");
  auto expires = count_of(v, "expires_in");
  if (!device || !user || !uri || !expires) return Error::sync("github: the device code answer lacks a field");
  c.device_code = *device;
  c.user_code = *user;
  c.verification_uri = *uri;
  c.interval_s = count_of(v, "interval").value_or(5);
  c.expires_at = now_ms + *expires * 1000;
  return c;
}

HttpRequest poll_request(std::string_view client_id, std::string_view device_code, std::string_view origin) {
  return form_post(via_relay(std::string(kWebOrigin) + "/login/oauth/access_token", origin),
                   {{"client_id", std::string(client_id)},
                    {"device_code", std::string(device_code)},
                    {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
}

Result<DevicePoll> parse_poll(int status, std::string_view body, std::int64_t now_ms) {
  ORV_ASSIGN(json::Value v, answer_json(status, body));
  DevicePoll p;
  // Looked at before access_token, since an unfinished sign-in arrives as a 2xx answer with an
  // "error" field. The four known codes are states of the poll and not errors, so the caller can
  // act on them; an unknown code ends as an Error.
  if (auto error = text_of(v, "error")) {
    if (*error == "authorization_pending") p.state = "pending";
    else if (*error == "slow_down") p.state = "slow_down", p.interval_s = count_of(v, "interval");
    else if (*error == "expired_token") p.state = "expired";
    else if (*error == "access_denied") p.state = "denied";
    else return Error::sync("github: sign-in refused: " + *error);
    return p;
  }
  auto access = text_of(v, "access_token");
  if (!access) return Error::sync("github: the token answer lacks access_token");
  const auto expires = count_of(v, "expires_in");
  p.state = "done";
  // Without expires_in the token gets a fixed, far-off expires_at, so the key always holds a
  // number. A missing refresh token is written as empty text, and account stays null because this
  // answer is not asked for it.
  p.tokens = json::Value{{"access", *access},
                         {"expires_at", expires ? now_ms + *expires * 1000 : std::int64_t{9007199254740991}},
                         {"refresh", text_of(v, "refresh_token").value_or("")},
                         {"account", nullptr}};
  return p;
}

HttpRequest user_request(std::string_view access) { return api_get(access, "/user"); }

Result<std::string> parse_user(int status, std::string_view body) {
  ORV_ASSIGN(json::Value v, answer_json(status, body));
  auto login = text_of(v, "login");
  if (!login) return Error::sync("github: the user answer lacks login");
  return *login;
}

}  // namespace orvane::github
